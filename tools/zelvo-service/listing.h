// Printing stored registrations: an aligned table, CSV with a header line, JSON lines.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "tools/zelvo-service/store.h"

namespace zelvo::service {

// The record's 8-bit text (Windows-1252, the card's code page) as UTF-8, byte for character:
// bytes that were meant as UTF-8 show as the Windows-1252 characters they are ("ZoÃ«").
std::string to_utf8(const std::string &bytes);
// UTF-8 text with its control characters (C0, DEL, C1) shown as \xHH, safe for a terminal.
std::string for_terminal(const std::string &utf8);
// A cell a spreadsheet would take as a formula (leading =, +, - or @) made plain text with a
// leading apostrophe.
std::string spreadsheet_safe(const std::string &text);
// One CSV field of 8-bit text: as UTF-8, controls escaped, formulas neutralised, quoted as
// RFC 4180 wants.
std::string csv_quote(const std::string &text);
// The same for text that already is UTF-8.
std::string csv_field(const std::string &utf8);
// A JSON string of 8-bit text, read as Windows-1252.
std::string json_quote(const std::string &text);
// A JSON string of UTF-8 text; controls (C0, DEL, C1) escaped as \u00XX.
std::string json_string(const std::string &utf8);
// A JSON string of the exact bytes: each byte one character U+0000..U+00FF, so bytes 0x80 and
// above read \u0080..\u00ff and controls are escaped.
std::string json_bytes(const std::string &bytes);

void print_table(const std::vector<StoredRow> &rows, std::ostream &out);
void print_csv(const std::vector<StoredRow> &rows, std::ostream &out);
void print_json_lines(const std::vector<StoredRow> &rows, std::ostream &out);

}  // namespace zelvo::service
