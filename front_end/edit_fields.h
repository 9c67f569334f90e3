// The form's edit fields: the window procedure put in front of each text field, which filters
// typed characters by the field's character class, capitalises names and addresses and draws the
// field as a dotted line.
#pragma once
#include <cstdint>
#include "front_end/form.h"
#include "zelvdlg.h"

// The first entry of the table whose control is `control`, or null.
const FormField *find_field(const FormField *table, int control);

// Whether a character class takes a Windows-1252 byte.
bool class_accepts(uint16_t char_class, unsigned char c);
// Whether the character before the caret starts a word: none there (caret at the start), or a
// space, '-', ',' or '.'.
bool starts_word(const char *text, int caret);

// What a typed byte becomes in a field of `char_class` whose text is `text` with the caret at
// `caret`: the byte (capitalised where the class asks for it), or -1 when it is refused.
int typed_character(uint16_t char_class, unsigned char c, const char *text, int caret);

// Paints a field's frame over in the window colour and draws its bottom row as a dotted line.
void draw_field_underline(HWND control);

// Each row of the underline pattern: two pixels of the text colour, two of the background.
constexpr uint8_t underline_pattern_byte = 0x33;
