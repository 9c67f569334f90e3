// The registration form's field tables at work on the record alone: the record's fields by
// offset, the separator blanking and the required-field check.
#include "front_end/form.h"

char *record_field(SessionRecord *record, uint16_t field)
{
    return reinterpret_cast<char *>(record) + field;
}

const char *record_field(const SessionRecord *record, uint16_t field)
{
    return reinterpret_cast<const char *>(record) + field;
}

void blank_separators(char *text)
{
    if (!text)
        return;
    for (; *text; ++text)
        if (*text == ':' || *text == ',' || *text == ';')
            *text = ' ';
}

const FormField *first_missing_in(const SessionRecord *record, const FormField *table)
{
    if (!record || !table)
        return nullptr;
    for (const FormField *entry = table; entry->control != 0; ++entry)
        if (entry->label != 0 && record_field(record, entry->value_field)[0] == '\0')
            return entry;
    return nullptr;
}
