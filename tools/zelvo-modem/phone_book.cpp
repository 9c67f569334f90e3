// Phone book look-up of a dialed number.
#include "tools/zelvo-modem/phone_book.h"

namespace zelvo::modem {

namespace {

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

Dialed look_up(const Options &options, const std::string &digits)
{
    Dialed dialed;
    // Length of the best match so far. "*" counts as 0, so an entry with digits replaces it
    // wherever it stands in the book. With 5551234 dialed, "1234" beats "34"; of two equal entries
    // the first stays.
    size_t best = 0;
    for (const auto &entry : options.book) {
        const bool any = entry.digits == "*";
        if ((any && !dialed.found) || (!any && ends_with(digits, entry.digits) && entry.digits.size() > best)) {
            dialed.entry = entry;
            dialed.found = true;
            best = any ? 0 : entry.digits.size();
        }
    }
    dialed.fault = options.all_fault;
    if (dialed.found && dialed.entry.fault.kind != FaultKind::None)
        dialed.fault = dialed.entry.fault;
    // Runs last because a fault set for the number overrides both faults above, even when no entry
    // matched.
    for (const auto &[number, fault] : options.number_faults)
        if (ends_with(digits, number))
            dialed.fault = fault;
    return dialed;
}

}  // namespace zelvo::modem
