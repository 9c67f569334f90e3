// Stored registrations as text for people and for standard tools (CSV, JSON lines).
#include "tools/zelvo-service/listing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace zelvo::service {
namespace {

// Windows-1252 code points of 0x80..0x9F (0 where the code page has none: shown as U+FFFD).
constexpr uint16_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool is_utf8(const std::string &text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<uint8_t>(text[i]);
        int follow = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (follow < 0 || (follow == 1 && c < 0xC2))
            return false;
        if (i + follow >= text.size() && follow > 0)
            return false;
        for (int k = 1; k <= follow; ++k)
            if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += follow + 1;
    }
    return true;
}

void append_code_point(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string name_of(const StoredRow &row)
{
    if (!row.well_formed)
        return "(not a transfer record)";
    std::string name = row.fields[1];
    if (!row.fields[3].empty())
        name += (name.empty() ? "" : " ") + row.fields[3];
    return to_utf8(name);
}

// Display width of UTF-8 text (one column per code point).
size_t width_of(const std::string &text)
{
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

// UTF-8 text safe to print on a terminal: control characters (C0, DEL and C1, which a caller
// could use to send escape sequences to the operator's terminal or to break the table's lines)
// are shown as \xHH.
std::string for_terminal(const std::string &utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<uint8_t>(utf8[i]);
        unsigned shown = 0x100;
        if (c < 0x20 || c == 0x7F)
            shown = c;
        else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<uint8_t>(utf8[i + 1]) < 0xA0)
            shown = static_cast<uint8_t>(utf8[++i]);   // U+0080..U+009F
        if (shown == 0x100) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", shown);
        out += escape;
    }
    return out;
}

std::string to_utf8(const std::string &bytes)
{
    if (is_utf8(bytes))
        return bytes;
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<uint8_t>(ch);
        if (c >= 0x80 && c < 0xA0)
            append_code_point(out, CP1252_HIGH[c - 0x80] ? CP1252_HIGH[c - 0x80] : 0xFFFD);
        else
            append_code_point(out, c);
    }
    return out;
}

std::string csv_quote(const std::string &text)
{
    const std::string utf8 = to_utf8(text);
    if (utf8.find_first_of(",\"\r\n") == std::string::npos)
        return utf8;
    std::string out = "\"";
    for (char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string json_quote(const std::string &text)
{
    const std::string utf8 = to_utf8(text);
    std::string out = "\"";
    for (char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<uint8_t>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<uint8_t>(c)));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

void print_table(const std::vector<StoredRow> &rows, std::ostream &out)
{
    const std::vector<std::string> heads = {"ID", "RECEIVED", "IDENTITY", "NAME", "CITY", "BYTES"};
    std::vector<std::vector<std::string>> cells;
    for (const auto &row : rows)
        cells.push_back({std::to_string(row.id), for_terminal(to_utf8(row.received_at)),
                         for_terminal(to_utf8(row.identity)), for_terminal(name_of(row)),
                         row.well_formed ? for_terminal(to_utf8(row.fields[7])) : "",
                         std::to_string(row.raw.size())});
    std::vector<size_t> widths;
    for (const auto &head : heads)
        widths.push_back(head.size());
    for (const auto &line : cells)
        for (size_t i = 0; i < line.size(); ++i)
            widths[i] = std::max(widths[i], width_of(line[i]));
    auto print_line = [&](const std::vector<std::string> &line) {
        std::string text;
        for (size_t i = 0; i < line.size(); ++i) {
            text += line[i];
            if (i + 1 < line.size())
                text += std::string(widths[i] - width_of(line[i]) + 2, ' ');
        }
        out << text << '\n';
    };
    print_line(heads);
    for (const auto &line : cells)
        print_line(line);
}

void print_csv(const std::vector<StoredRow> &rows, std::ostream &out)
{
    out << "id,received_at,identity";
    for (const char *column : FIELD_COLUMNS)
        out << ',' << column;
    out << "\r\n";
    for (const auto &row : rows) {
        out << row.id << ',' << csv_quote(row.received_at) << ',' << csv_quote(row.identity);
        for (int i = 0; i < RECORD_FIELDS; ++i)
            out << ',' << (row.well_formed ? csv_quote(row.fields[i]) : std::string());
        out << "\r\n";
    }
}

void print_json_lines(const std::vector<StoredRow> &rows, std::ostream &out)
{
    for (const auto &row : rows) {
        out << "{\"id\":" << row.id << ",\"received_at\":" << json_quote(row.received_at)
            << ",\"identity\":" << json_quote(row.identity) << ",\"peer\":" << json_quote(row.peer)
            << ",\"well_formed\":" << (row.well_formed ? "true" : "false");
        if (row.well_formed) {
            out << ",\"fields\":{";
            for (int i = 0; i < RECORD_FIELDS; ++i)
                out << (i ? "," : "") << '"' << FIELD_COLUMNS[i] << "\":" << json_quote(row.fields[i]);
            out << '}';
        }
        out << ",\"raw\":" << json_quote(row.raw) << "}\n";
    }
}

}  // namespace zelvo::service
