// Windows-1252 character classes, upper-casing and the conversion to and from Unicode.
#include "front_end/text_encoding.h"

#include <array>

namespace text_encoding {
namespace {

// Code points of the bytes 0x80 to 0x9F; the rest of the code page equals Latin-1.
constexpr std::array<char32_t, 32> high_controls = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,  // 88-8F
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,  // 98-9F
};

// Picks the shortest form by range and does not check for surrogates or values above 0x10FFFF, so
// the caller must pass a valid code point. For example 0x20AC takes the three-byte branch and
// gives E2 82 AC.
void append_utf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at `pos`; gives -1 for a malformed one.
long next_code_point(std::string_view s, size_t &pos)
{
    // The caller must ensure pos is below s.size(). The lead byte is consumed even when decoding
    // fails, so a loop over the text always moves forward.
    const auto lead = static_cast<unsigned char>(s[pos++]);
    if (lead < 0x80)
        return lead;
    int extra;
    char32_t cp;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        return -1;
    }
    for (int i = 0; i < extra; ++i) {
        if (pos >= s.size())
            return -1;
        const auto c = static_cast<unsigned char>(s[pos]);
        // The byte that breaks the sequence is not consumed and is decoded next as a new lead: E2
        // 41 gives -1, then 'A'.
        if ((c & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (c & 0x3F);
        ++pos;
    }
    // Indexed by the number of continuation bytes, this rejects overlong forms: C0 80 decodes to
    // 0, below the 0x80 a two-byte sequence must reach.
    constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    return static_cast<long>(cp);
}

}  // namespace

// These class tests cover ASCII only; a byte from 0x80 up fails all of them, so an accented letter
// is neither a letter nor punctuation here.
bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }
bool is_punctuation(unsigned char c) { return c > ' ' && c < 0x7F && !is_letter(c) && !is_digit(c); }
bool is_graphic(unsigned char c) { return c > ' ' && c < 0x7F; }

unsigned char upper_1252(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 0x20);
    // Subtracting 0x20 from 0xF7 would give the multiplication sign 0xD7. 0xFF is left to the
    // switch because its capital lies at 0x9F, not at 0xDF.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)   // à..þ except the division sign
        return static_cast<unsigned char>(c - 0x20);
    switch (c) {
    case 0x9A: return 0x8A;   // š
    case 0x9C: return 0x8C;   // œ
    case 0x9E: return 0x8E;   // ž
    case 0xFF: return 0x9F;   // ÿ
    default: return c;
    }
}

char32_t unicode_of_1252(unsigned char c)
{
    if (c >= 0x80 && c <= 0x9F)
        return high_controls[c - 0x80];
    return c;
}

int byte_of_unicode(char32_t cp)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    // The table holds 0xFFFD for unassigned bytes, so without this test the search would match the
    // first of them and return 0x81.
    if (cp == 0xFFFD)
        return -1;
    for (size_t i = 0; i < high_controls.size(); ++i)
        if (high_controls[i] == cp)
            return static_cast<int>(0x80 + i);
    return -1;
}

// An unassigned byte such as 0x81 becomes U+FFFD, which utf8_to_1252 turns into '?', so such bytes
// do not survive a round trip.
std::string utf8_from_1252(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        append_utf8(out, unicode_of_1252(static_cast<unsigned char>(c)));
    return out;
}

// Gives false when anything was replaced by '?', but out still holds the whole converted text.
// Because out is cleared first, utf8 must not view its contents. Empty input gives true.
bool utf8_to_1252(std::string_view utf8, std::string &out)
{
    out.clear();
    bool whole = true;
    size_t pos = 0;
    while (pos < utf8.size()) {
        const long cp = next_code_point(utf8, pos);
        const int byte = cp < 0 ? -1 : byte_of_unicode(static_cast<char32_t>(cp));
        if (byte < 0) {
            whole = false;
            out += '?';
        } else {
            out += static_cast<char>(byte);
        }
    }
    return whole;
}

}  // namespace text_encoding
