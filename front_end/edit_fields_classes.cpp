// The form's character classes: which typed characters a field takes, and the capitalisation of
// names and addresses.
#include "front_end/edit_fields.h"

#include <cstring>

#include "front_end/text_encoding.h"

using namespace text_encoding;

namespace {

constexpr char zip_extras[] = "- ";
constexpr char phone_extras[] = "-()/. xX";

bool in_set(const char *set, unsigned char c) { return c != 0 && std::strchr(set, c) != nullptr; }

bool capitalises(uint16_t char_class) { return char_class == 3 || char_class == 5; }

}  // namespace

const FormField *find_field(const FormField *table, int control)
{
    if (!table)
        return nullptr;
    for (const FormField *entry = table; entry->control != 0; ++entry)
        if (entry->control == control)
            return entry;
    return nullptr;
}

bool class_accepts(uint16_t char_class, unsigned char c)
{
    switch (char_class) {
    case 2:   // zip or postal code
        return !is_graphic(c) || is_digit(c) || is_letter(c) || in_set(zip_extras, c);
    case 3:   // names and places: letters only among the graphic characters
        return !is_graphic(c) || is_letter(c);
    case 4:   // ages
        return is_digit(c) || (is_control(c) && !is_space(c)) || c >= 0x80;
    case 6:   // phone
        return !is_graphic(c) || is_digit(c) || in_set(phone_extras, c);
    default:  // 5 (company, addresses) and anything else
        return true;
    }
}

bool starts_word(const char *text, int caret)
{
    if (!text || caret <= 0 || static_cast<size_t>(caret) > std::strlen(text))
        return true;
    const char before = text[caret - 1];
    return before == ' ' || before == '-' || before == ',' || before == '.';
}

int typed_character(uint16_t char_class, unsigned char c, const char *text, int caret)
{
    if (!class_accepts(char_class, c))
        return -1;
    if (capitalises(char_class) && starts_word(text, caret))
        return upper_1252(c);
    return c;
}
