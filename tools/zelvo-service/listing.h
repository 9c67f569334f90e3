// Printing stored registrations: an aligned table, CSV with a header line, JSON lines.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "tools/zelvo-service/store.h"

namespace zelvo::service {

// The record's 8-bit text as UTF-8: kept when it already is UTF-8, else read as Windows-1252.
std::string to_utf8(const std::string &bytes);
// UTF-8 text with its control characters (C0, DEL, C1) shown as \xHH, safe for a terminal.
std::string for_terminal(const std::string &utf8);
std::string csv_quote(const std::string &text);
std::string json_quote(const std::string &text);

void print_table(const std::vector<StoredRow> &rows, std::ostream &out);
void print_csv(const std::vector<StoredRow> &rows, std::ostream &out);
void print_json_lines(const std::vector<StoredRow> &rows, std::ostream &out);

}  // namespace zelvo::service
