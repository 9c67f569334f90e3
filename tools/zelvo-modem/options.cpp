// zelvo-modem's command line and phone book file.
#include "tools/zelvo-modem/options.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/common/cli.h"

namespace zelvo::modem {

namespace {

const char kTool[] = "zelvo-modem";

// The ranges and defaults in this text are typed by hand; keep them in step with parse_options()
// and with the defaults in Options.
const char kUsage[] =
    "Usage: zelvo-modem [options]\n"
    "\n"
    "A Hayes-compatible modem on a pseudo-terminal. It prints the terminal's path as the first\n"
    "line on standard output (\"zelvo-modem: line at /dev/pts/N\"); map a COM port to that path\n"
    "(WIN.INI [ports] COM1=/dev/pts/N) or open it with minicom or screen. Dialed numbers are\n"
    "looked up in the phone book and connected to TCP addresses; data then flows at the pace\n"
    "of the line rate.\n"
    "\n"
    "Commands: AT with A/, E, V, Q, X, M, L, H, O, Z, I, S, &F (and other & commands accepted),\n"
    "D with T or P, \",\" pauses and \";\"; \"+++\" with guard times escapes to command mode.\n"
    "\n"
    "Options (each as --option VALUE or --option=VALUE):\n"
    "  --link PATH            also make PATH a symbolic link to the terminal (removed at exit);\n"
    "                         PATH must not exist, or be a link an earlier run left\n"
    "  --book NUMBER=HOST:PORT  a phone book entry; NUMBER matches the dialed digits' end\n"
    "                         (prefixes such as 9, stay out of the match); \"*\" matches any\n"
    "  --book-file FILE       phone book lines \"NUMBER HOST:PORT [FAULT]\" (# starts a comment)\n"
    "  --rate N               the line rate in bit/s, shown after CONNECT (default 9600)\n"
    "  --fault [NUMBER=]FAULT a fault for one number or for every call:\n"
    "                         busy, no-dial-tone, no-carrier (no answer), drop:N (carrier lost\n"
    "                         after N data bytes), noise:N (a random byte toward the service\n"
    "                         after every N bytes), noise-in:N (the same toward the terminal)\n"
    "  --echo-escape          echo the \"+\" characters of an escape back to the terminal while\n"
    "                         connected, as some modems do\n"
    "  --telnet               open every call with telnet option negotiation, as serial-to-TCP\n"
    "                         bridges do, and skip the far side's negotiation at the start\n"
    "  --pause-ms N           length of a \",\" in the dial string (default 2000)\n"
    "  --connect-ms N         time from dialing to the answer (default 1000)\n"
    "  --seed N               seed of the noise bytes (default 1)\n"
    "  --verbose              log every command on standard error\n"
    "  --help                 this text\n"
    "  --version              the version\n"
    "\n"
    "Example:\n"
    "  zelvo-modem --link /tmp/zelvo-com1 --book 5551234=127.0.0.1:7414 --rate 2400\n";

// Handled in one switch with cli::kHelp and cli::kVersion, so these values must differ from both.
enum Id { kLink, kBook, kBookFile, kRate, kFault, kEchoEscape, kTelnet, kPauseMs, kConnectMs, kSeed, kVerbose };

// The middle field is true for an option that takes a value. An Id missing from the switch in
// parse_options() would reach its default case and be ignored without a message.
constexpr cli::Option kTable[] = {
    {"link", true, kLink},         {"book", true, kBook},          {"book-file", true, kBookFile},
    {"rate", true, kRate},         {"fault", true, kFault},        {"echo-escape", false, kEchoEscape},
    {"telnet", false, kTelnet},    {"pause-ms", true, kPauseMs},   {"connect-ms", true, kConnectMs},
    {"seed", true, kSeed},         {"verbose", false, kVerbose},
};

// Pairs empty options with the status from fail_usage(); main() sees that there are no options and
// exits with that status.
ParsedOptions usage_error(const std::string &message) { return {std::nullopt, cli::fail_usage(kTool, message)}; }

// A number option's value into `out`; false (and `out` untouched) when it is not in range.
bool number(const std::string &value, long low, long high, long &out)
{
    const auto parsed = cli::parse_long(value, low, high);
    if (parsed)
        out = *parsed;
    return parsed.has_value();
}

// Reads a phone book file into `options`; the error text when a line is not understood.
std::optional<std::string> read_book_file(const std::string &path, Options &options)
{
    // Entries are appended as their lines are read, so after an error `options` holds those from
    // earlier lines. parse_options() then returns no options at all, and the partial book is
    // dropped.
    std::ifstream file(path);
    if (!file)
        return "cannot read the phone book " + path;
    std::string text;
    int line_number = 0;
    while (std::getline(file, text)) {
        // Counted before blank lines are skipped, so the number in a message matches the line in
        // the file.
        ++line_number;
        // Cuts at the first # wherever it stands, so a number in the file can't contain that
        // character, although digits_of() would keep it.
        if (const size_t hash = text.find('#'); hash != std::string::npos)
            text.erase(hash);
        std::istringstream words(text);
        std::string number, address, fault;
        // Blank lines and lines holding only a comment have no first word and are passed over.
        if (!(words >> number))
            continue;
        // A missing word leaves its string empty. An empty address is refused by parse_entry() for
        // want of a colon, while an empty fault means that the line sets none. Words after the
        // third are ignored.
        words >> address >> fault;
        auto entry = parse_entry(number, address);
        const std::string where = path + ":" + std::to_string(line_number) + ": ";
        if (!entry)
            return where + "needs NUMBER HOST:PORT [FAULT]";
        if (!fault.empty()) {
            auto f = parse_fault(fault);
            if (!f)
                return where + "unknown fault '" + fault + "'";
            entry->fault = *f;
        }
        options.book.push_back(*entry);
    }
    return std::nullopt;
}

}  // namespace

// Splits at the first colon into a name and a count: "drop:500" gives kind Drop with count 500.
// Returns nothing for an unknown name or a bad count.
std::optional<Fault> parse_fault(const std::string &text)
{
    Fault fault;
    const size_t colon = text.find(':');
    // Without a colon the length is npos, and substr() then takes the whole text.
    const std::string name = text.substr(0, colon);
    if (colon != std::string::npos) {
        char *end = nullptr;
        fault.count = std::strtol(text.c_str() + colon + 1, &end, 10);
        // The number must run to the end of the text and be at least 1. "drop:5x" stops at the x,
        // and "drop:" reads as 0, so both are refused.
        if (*end != '\0' || fault.count < 1)
            return std::nullopt;
    }
    // A count must be there exactly when the kind needs one: "busy:3" and a bare "drop" both fall
    // through to the refusal.
    const bool counted = colon != std::string::npos;
    if (name == "busy" && !counted) fault.kind = FaultKind::Busy;
    else if (name == "no-dial-tone" && !counted) fault.kind = FaultKind::NoDialTone;
    else if (name == "no-carrier" && !counted) fault.kind = FaultKind::NoCarrier;
    else if (name == "drop" && counted) fault.kind = FaultKind::Drop;
    else if (name == "noise" && counted) fault.kind = FaultKind::Noise;
    else if (name == "noise-in" && counted) fault.kind = FaultKind::NoiseIn;
    else return std::nullopt;
    return fault;
}

// Gives numbers one common form, since dial(), parse_entry() and --fault all pass theirs through
// here. An entry for "555-1234" is stored as 5551234, and dialing "9,555-1234" yields 95551234.
std::string digits_of(const std::string &text)
{
    std::string digits;
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#')
            digits += c;
    return digits;
}

std::optional<Entry> parse_entry(const std::string &number, const std::string &address)
{
    // Searching from the right keeps colons inside the host: "::1:7414" splits into host "::1" and
    // port "7414". A missing colon, empty host or empty port is refused.
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size())
        return std::nullopt;
    Entry entry;
    entry.digits = number == "*" ? "*" : digits_of(number);
    // Text with no digits, * or # would leave an empty pattern, so it is refused here instead of
    // being stored.
    if (entry.digits.empty())
        return std::nullopt;
    entry.host = address.substr(0, colon);
    // Kept as text without a check; a port that can't be resolved shows up only when connect_to()
    // runs for a dialed call.
    entry.port = address.substr(colon + 1);
    return entry;
}

// Returns either the options, or none together with the exit status: 0 after --help or --version,
// otherwise that of the error.
ParsedOptions parse_options(const std::vector<std::string> &args)
{
    const auto parsed = cli::parse(kTool, kTable, args);
    if (!parsed)
        return {std::nullopt, 2};
    // Checked before the options are walked, so a stray argument is an error even next to --help.
    if (!parsed->operands.empty())
        return usage_error("takes no arguments, only options: '" + parsed->operands.front() + "'");
    Options options;
    // Taken in the order given. --book and --book-file both append to one book, so their entries
    // keep the order of the command line; a repeated single setting keeps its last value.
    for (const auto &[id, value] : parsed->options) {
        switch (id) {
        case cli::kHelp:
            std::cout << kUsage;
            return {std::nullopt, 0};
        case cli::kVersion:
            cli::print_version(kTool);
            return {std::nullopt, 0};
        case kLink: options.link = value; break;
        case kVerbose: options.verbose = true; break;
        case kTelnet: options.telnet = true; break;
        case kEchoEscape: options.echo_escape = true; break;
        case kBook: {
            const size_t eq = value.find('=');
            auto entry = eq == std::string::npos ? std::nullopt : parse_entry(value.substr(0, eq), value.substr(eq + 1));
            if (!entry)
                return usage_error("--book needs NUMBER=HOST:PORT, not '" + value + "'");
            options.book.push_back(*entry);
            break;
        }
        case kBookFile:
            // An empty optional means success, so the branch runs only when there is an error
            // text.
            if (auto error = read_book_file(value, options))
                return usage_error(*error);
            break;
        case kRate:
            if (!number(value, 300, 1000000, options.rate))
                return usage_error("--rate needs a rate in bit/s from 300 to 1000000");
            break;
        case kFault: {
            // With a number in front the fault is for that number, as in "5551234=drop:500"; a
            // bare "busy" goes to all_fault.
            const size_t eq = value.find('=');
            auto fault = parse_fault(eq == std::string::npos ? value : value.substr(eq + 1));
            if (!fault)
                return usage_error("unknown fault '" + value + "' (busy, no-dial-tone, no-carrier, drop:N, noise:N, noise-in:N)");
            if (eq == std::string::npos)
                options.all_fault = *fault;
            else if (const std::string digits = digits_of(value.substr(0, eq)); !digits.empty())
                options.number_faults[digits] = *fault;
            else
                return usage_error("--fault NUMBER=FAULT needs a number, not '" + value + "'");
            break;
        }
        case kPauseMs:
            if (!number(value, 0, 60000, options.pause_ms))
                return usage_error("--pause-ms needs a number from 0 to 60000");
            break;
        case kConnectMs:
            if (!number(value, 0, 120000, options.connect_ms))
                return usage_error("--connect-ms needs a number from 0 to 120000");
            break;
        case kSeed: {
            long seed = 0;
            // The upper bound is the largest 32-bit signed value, so the cast to unsigned below
            // keeps the number as given.
            if (!number(value, 0, 0x7FFFFFFF, seed))
                return usage_error("--seed needs a number");
            options.seed = static_cast<unsigned>(seed);
            break;
        }
        default: break;
        }
    }
    // The status is unused when options are present. Modem keeps a reference to the Options it is
    // given, so main() has to hold this result until run() returns.
    return {options, 0};
}

}  // namespace zelvo::modem
