// The card's 8-bit text: Windows-1252, the code page the record and the INI file hold. Character
// classes of the C locale (128 to 255 belong to none), upper-casing that knows the code page, and
// the conversion to and from Unicode for text that crosses to the window system.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace text_encoding {

// C-locale classes of a byte; every byte from 128 to 255 is in none of them.
bool is_letter(unsigned char c);
bool is_digit(unsigned char c);
bool is_space(unsigned char c);        // space, tab, line feed, vertical tab, form feed, return
bool is_control(unsigned char c);      // 0 to 31 and 127
bool is_punctuation(unsigned char c);  // printable, neither letter, digit nor space
bool is_graphic(unsigned char c);      // letter, digit or punctuation

// Upper case of a Windows-1252 byte: a-z, the accented small letters (é gives É), š, œ, ž, ÿ.
// Bytes without an upper-case form in the code page come back unchanged.
unsigned char upper_1252(unsigned char c);

// The Unicode code point of a Windows-1252 byte (the five unassigned bytes map to U+FFFD).
char32_t unicode_of_1252(unsigned char c);
// The Windows-1252 byte of a code point, or -1 when the code page cannot hold it.
int byte_of_unicode(char32_t code_point);

// UTF-8 of a Windows-1252 text.
std::string utf8_from_1252(std::string_view text);
// Windows-1252 of a UTF-8 text; false (and `out` holds what could be converted, with '?' for
// the rest) when a character cannot be held or the UTF-8 is malformed.
bool utf8_to_1252(std::string_view utf8, std::string &out);

}  // namespace text_encoding
