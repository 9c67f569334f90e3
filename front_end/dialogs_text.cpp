// The dial string built from the outside-line prefix, and the error text entry of a transmission
// result.
#include "front_end/dialogs.h"

#include <cstring>

#include "front_end/resources/strings.h"

namespace {

// clang-format off
struct ErrorText { int16_t result; uint16_t entry; };
constexpr ErrorText error_texts[] = {
    // result  entry
    {101, string_error_file},       // "File I/O error."
    {102, string_error_generic},    // "Generic error."
    {103, string_error_ports},      // "Cannot find COM ports."
    {104, string_error_no_modem},   // "Cannot find a modem."
    {105, string_error_memory},     // "Memory allocation error."
    {106, string_error_connect},    // "Can't connect to server."
    {107, string_error_log_on},     // "Can't log on to server."
    {108, string_error_transmit},   // "Can't transmit to server."
    {109, string_error_hang_up},    // "Can't hang up the phone."
    {110, string_error_abort},      // "User Abort."
};
// clang-format on

// Characters a modem dials: digits, the tone keys and the pause and wait-for-tone modifiers. Any
// other character would change the dial command, so it is left out.
bool is_dial_character(char c)
{
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == ',' || c == 'W' || c == 'w';
}

}  // namespace

int prefix_limit(const char *modem_number)
{
    const int room = static_cast<int>(sizeof(SessionRecord::dial_string)) - 1 - 2 -
                     static_cast<int>(modem_number ? std::strlen(modem_number) : 0);
    return room > 0 ? room : 0;
}

void build_dial_string(const char *prefix, bool dial_one, const char *modem_number, char *out,
                       size_t size)
{
    if (!out || size == 0)
        return;
    out[0] = '\0';
    if (!modem_number)
        modem_number = "";
    const size_t number_length = std::strlen(modem_number);
    const size_t reserved = number_length + (dial_one ? 1 : 0);

    // 1-2. The prefix and its pause, cut so that the rest fits.
    size_t length = 0;
    if (prefix && reserved + 2 < size) {
        const size_t prefix_room = size - 1 - reserved - 1;
        for (const char *p = prefix; *p && length < prefix_room; ++p)
            if (is_dial_character(*p))
                out[length++] = *p;
        if (length > 0)
            out[length++] = ',';
    }
    // 3. The long-distance "1".
    if (dial_one && length + 1 < size)
        out[length++] = '1';
    out[length] = '\0';
    // 4. The number itself.
    std::strncat(out, modem_number, size - 1 - length);
}

uint16_t error_text_entry(int16_t result)
{
    for (const ErrorText &text : error_texts)
        if (text.result == result)
            return text.entry;
    return string_error_generic;
}
