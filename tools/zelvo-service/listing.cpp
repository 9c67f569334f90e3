// Stored registrations as text for people and for standard tools (CSV, JSON lines).
#include "tools/zelvo-service/listing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace zelvo::service {
namespace {

// Windows-1252 code points of 0x80..0x9F. The five bytes the code page leaves undefined keep
// their C1 code point (as Windows itself maps them), so a listing escapes them as the byte.
constexpr uint16_t CP1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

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
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char ch : bytes) {
        const auto c = static_cast<uint8_t>(ch);
        append_code_point(out, c >= 0x80 && c < 0xA0 ? CP1252_HIGH[c - 0x80] : c);
    }
    return out;
}

std::string spreadsheet_safe(const std::string &text)
{
    // A spreadsheet reads a cell starting with one of these as a formula (or, for - and +, as
    // the start of one); a leading apostrophe makes it plain text and is not shown.
    if (!text.empty() && std::string_view("=+-@").find(text[0]) != std::string_view::npos)
        return "'" + text;
    return text;
}

std::string csv_quote(const std::string &text) { return csv_field(to_utf8(text)); }

std::string csv_field(const std::string &utf8)
{
    const std::string cell = spreadsheet_safe(for_terminal(utf8));
    if (cell.find_first_of(",\"\r\n") == std::string::npos && (cell.empty() || cell[0] != '\''))
        return cell;
    std::string out = "\"";
    for (char c : cell) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

namespace {

void append_json_escape(std::string &out, unsigned code)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", code);
    out += escape;
}

// Appends one character of a JSON string: quote, backslash and controls (C0, DEL, C1) escaped.
void append_json_char(std::string &out, unsigned code, std::string_view utf8)
{
    switch (code) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
        if (code < 0x20 || (code >= 0x7F && code < 0xA0))
            append_json_escape(out, code);
        else
            out += utf8;
    }
}

}  // namespace

std::string json_quote(const std::string &text) { return json_string(to_utf8(text)); }

std::string json_string(const std::string &utf8)
{
    std::string out = "\"";
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Only code points below U+0800 can be controls; longer sequences are copied as they are.
        const bool pair = length == 2 && i + 1 < utf8.size();
        const unsigned code = length == 1 ? lead
                              : pair      ? ((lead & 0x1Fu) << 6) | (static_cast<uint8_t>(utf8[i + 1]) & 0x3Fu)
                                          : 0x800;
        append_json_char(out, code, std::string_view(utf8).substr(i, length));
        i += length;
    }
    return out + "\"";
}

std::string json_bytes(const std::string &bytes)
{
    std::string out = "\"";
    for (char ch : bytes) {
        const auto c = static_cast<uint8_t>(ch);
        if (c >= 0x80)
            append_json_escape(out, c);
        else
            append_json_char(out, c, std::string_view(&ch, 1));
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
        out << ",\"raw\":" << json_bytes(row.raw) << "}\n";
    }
}

}  // namespace zelvo::service
