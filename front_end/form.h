// The registration form: the field table that binds each control of dialogs 104 and 105 to a field
// of the session record, and the engine that fills, reads and checks the form through it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include "front_end/session_record.h"

enum FieldKind : uint16_t { field_text = 1, field_radio = 2 };

// A field of the record, as its offset in SessionRecord; no_field for none.
constexpr uint16_t no_field = 0xFFFF;
#define RECORD_FIELD(name) static_cast<uint16_t>(offsetof(SessionRecord, name))

struct FormField {
    uint16_t control;       // dialog control; 0 ends the table
    uint16_t label;         // static label of the field, 0 if none; nonzero makes it required
    uint16_t kind;          // field_text or field_radio
    uint16_t max_length;    // width of the value field, terminator included
    uint16_t value_field;   // the record field that holds the value
    uint16_t char_class;    // character class of a text field, 0 for radio buttons
    uint16_t radio_value;   // for a radio button, the number stored when it is chosen
    uint16_t text_field;    // for a radio button, the record field of the chosen caption
};

// Width of the caption fields of the radio groups (sex1_text ... child1_text).
constexpr size_t caption_width = sizeof(SessionRecord::sex1_text);

// clang-format off
inline constexpr FormField full_form_table[] = {
    // control label kind         max  value_field                   class radio text_field
    {101, 146, field_text,   50, RECORD_FIELD(first_name), 3, 0, no_field},
    {102,   0, field_text,    2, RECORD_FIELD(initial),    3, 0, no_field},
    {103, 147, field_text,   50, RECORD_FIELD(last_name),  3, 0, no_field},
    {105,   0, field_text,  100, RECORD_FIELD(company),    5, 0, no_field},
    {106, 148, field_text,  100, RECORD_FIELD(address1),   5, 0, no_field},
    {107,   0, field_text,  100, RECORD_FIELD(address2),   5, 0, no_field},
    {108, 149, field_text,   50, RECORD_FIELD(city),       3, 0, no_field},
    {109, 150, field_text,   50, RECORD_FIELD(state),      3, 0, no_field},
    {110, 151, field_text,   16, RECORD_FIELD(zip),        2, 0, no_field},
    {154,   0, field_text,   50, RECORD_FIELD(country),    3, 0, no_field},
    {111,   0, field_text,   32, RECORD_FIELD(phone),      6, 0, no_field},
    {113,   0, field_text,    4, RECORD_FIELD(age1),       4, 0, no_field},
    {116,   0, field_text,    4, RECORD_FIELD(age2),       4, 0, no_field},
    {117,   0, field_text,    4, RECORD_FIELD(age3),       4, 0, no_field},
    {118,   0, field_text,    4, RECORD_FIELD(age4),       4, 0, no_field},
    {114,   0, field_radio,  10, RECORD_FIELD(sex1),       0, 1, RECORD_FIELD(sex1_text)},
    {115,   0, field_radio,  10, RECORD_FIELD(sex1),       0, 2, RECORD_FIELD(sex1_text)},
    {119,   0, field_radio,  10, RECORD_FIELD(sex2),       0, 1, RECORD_FIELD(sex2_text)},
    {120,   0, field_radio,  10, RECORD_FIELD(sex2),       0, 2, RECORD_FIELD(sex2_text)},
    {121,   0, field_radio,  10, RECORD_FIELD(sex3),       0, 1, RECORD_FIELD(sex3_text)},
    {122,   0, field_radio,  10, RECORD_FIELD(sex3),       0, 2, RECORD_FIELD(sex3_text)},
    {123,   0, field_radio,  10, RECORD_FIELD(sex4),       0, 1, RECORD_FIELD(sex4_text)},
    {124,   0, field_radio,  10, RECORD_FIELD(sex4),       0, 2, RECORD_FIELD(sex4_text)},
    {171,   0, field_radio,  10, RECORD_FIELD(child1),     0, 1, RECORD_FIELD(child1_text)},
    {172,   0, field_radio,  10, RECORD_FIELD(child1),     0, 2, RECORD_FIELD(child1_text)},
    {173,   0, field_radio,  10, RECORD_FIELD(child1),     0, 3, RECORD_FIELD(child1_text)},
    {174,   0, field_radio,  10, RECORD_FIELD(child1),     0, 4, RECORD_FIELD(child1_text)},
    {  0,   0, 0,             0, 0,                        0, 0, no_field},
};

// Entries 1, 3, 5, 6, 7, 8, 9 and 10 of the full table.
inline constexpr FormField required_form_table[] = {
    full_form_table[0], full_form_table[2], full_form_table[4], full_form_table[5],
    full_form_table[6], full_form_table[7], full_form_table[8], full_form_table[9],
    {0, 0, 0, 0, 0, 0, 0, no_field},
};
// clang-format on

// The record's text at a field offset of the table.
char *record_field(SessionRecord *record, uint16_t field);
const char *record_field(const SessionRecord *record, uint16_t field);

// Every ':', ',' and ';' becomes a space, in place.
void blank_separators(char *text);

// The first required entry (one with a label) whose value is empty in `record`, or null.
const FormField *first_missing_in(const SessionRecord *record, const FormField *table);

// The dialog engine; the record is the one in the dialog's user data word.
int16_t fill_form(HWND dialog, const FormField *table);
int16_t read_form(HWND dialog, const FormField *table);
void release_form(HWND dialog, const FormField *table);
const FormField *first_missing_required(HWND dialog, const FormField *table);
void report_missing_field(HWND dialog, uint16_t label);
void move_to_next_field(HWND dialog, bool backwards);

// The record kept in a dialog's user data word, or null.
SessionRecord *dialog_record(HWND dialog);
