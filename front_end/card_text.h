// The printed registration card: 56 lines of text written into a private temporary file, printed
// through ZELVO_PRINT and deleted again.
#pragma once
#include <cstdint>
#include <string>
#include "front_end/session_record.h"

enum CardTextResult : int16_t {
    card_not_created = 1,   // no temporary file could be made or opened
    card_write_failed = 2,  // a write failed; the file is gone
};

// The card as it is written: lines ended by LF CR, none after the last.
std::string format_card_text(SessionRecord *record);

// Writes the card, prints it with the Print Setup dialog offered, deletes the file. 1 or 2 as
// above, otherwise ZELVO_PRINT's result (0 printed).
int16_t write_card_text(SessionRecord *record);

// Tests: called with the card file's path after it is written and before it is printed.
void on_card_file_written(void (*hook)(const char *path, void *context), void *context);
