// Windows-1252 <-> Unicode: Latin-1 everywhere except 0x80-0x9F, which this table maps.
#include "platform/ui/text_codec.h"

#include <array>

namespace zelvo::plat {

namespace {

// 0x80 to 0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr std::array<char16_t, 32> high_controls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

QChar char_from_1252(unsigned char c)
{
    if (c >= 0x80 && c <= 0x9F) {
        char16_t u = high_controls[c - 0x80];
        // Byte 0x80 gives U+20AC. Byte 0x81 has a 0 in the table and becomes U+0081, which
        // char_to_1252 can turn back into the same byte.
        return QChar(u != 0 ? u : char16_t(c));
    }
    return QChar(char16_t(c));
}

unsigned char char_to_1252(QChar c)
{
    char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return static_cast<unsigned char>(u);
    // The position in the table gives the byte: U+2013 is found at index 22, so the result is 0x80
    // + 22 = 0x96.
    for (size_t i = 0; i < high_controls.size(); ++i)
        if (high_controls[i] == u && u != 0)
            return static_cast<unsigned char>(0x80 + i);
    // U+0081 passes here, but U+0080 does not, because byte 0x80 already stands for another
    // character.
    if (u >= 0x80 && u <= 0x9F && high_controls[u - 0x80] == 0)
        return static_cast<unsigned char>(u);   // an undefined byte passed through unchanged
    return 0;
}

// Null gives an empty string, just as empty text does.
QString from_1252(const char *text)
{
    QString out;
    if (text == nullptr)
        return out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        out.append(char_from_1252(*p));
    return out;
}

std::string to_1252(const QString &text)
{
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (QChar c : text) {
        unsigned char b = char_to_1252(c);
        // A 0 from char_to_1252 means failure unless the character is itself U+0000, which is kept
        // as a zero byte. The loop sees UTF-16 units, so a character stored as a surrogate pair
        // becomes two question marks.
        out.push_back(b != 0 || c.unicode() == 0 ? static_cast<char>(b) : '?');
    }
    return out;
}

}  // namespace zelvo::plat
