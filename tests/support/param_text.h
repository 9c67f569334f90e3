// Short, stable descriptions of test parameters: texts quoted with their control characters shown
// as escapes and cut after 40 characters, so that test names never carry raw bytes or addresses.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

namespace zelvo::test {

// A text as a quoted literal; a null pointer shows as null.
inline std::string brief_text(const char *text, size_t length)
{
    if (text == nullptr)
        return "null";
    constexpr size_t shown = 40;
    std::string out = "\"";
    for (size_t i = 0; i < length && i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    if (length > shown)
        out += "... (" + std::to_string(length) + " bytes)";
    return out;
}

inline std::string brief_text(const char *text)
{
    return brief_text(text, text != nullptr ? std::strlen(text) : 0);
}

inline std::string brief_text(const std::string &text)
{
    return brief_text(text.data(), text.size());
}

// A text as part of a test name: letters and digits kept, '%' spelled Pct, the rest left out.
inline std::string name_part(const char *text, size_t longest = 20)
{
    std::string out;
    for (const char *s = text != nullptr ? text : ""; *s != '\0' && out.size() < longest; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c == '%')
            out += "Pct";
        else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            out += static_cast<char>(c);
    }
    return out;
}

}  // namespace zelvo::test
