// The answers and counters kept between runs in the session's INI file, the saturating counter
// increment and the bypass-limit test.
#pragma once
#include <cstdint>
#include "front_end/session_record.h"
#include "zelvdlg.h"

// Reads every answer key into the record (cut to each field's width), then defaults both survey
// answers to "X" when empty.
void read_answers(SessionRecord *record);
// Writes the answers the form edits; an empty field is written as an empty value.
void write_answers(const SessionRecord *record);
// Sets the three counters from the file (0 when missing).
void read_counters(CounterRecord *counters, const SessionRecord *record);
// Writes the three counters as unsigned decimal numbers.
void write_counters(const CounterRecord *counters, const SessionRecord *record);
// Adds one unless the counter is already 32767 or more.
void bump_counter(uint16_t *counter);
// 1 when times_bypassed is below the threshold, else 0.
int16_t below_bypass_threshold(const CounterRecord *counters, uint16_t threshold);

// The value a counter's stored text stands for: its leading decimal digits; 0 for a text without
// digits or with a minus sign; 65535 for a number above 65535.
uint16_t counter_from_text(const char *text);
