// The transfer record: the registration as one TAB-separated line of 42 fields ended by CR LF,
// written into the file the transmission sends.
#pragma once
#include <cstdint>
#include "front_end/session_record.h"

enum TransferRecordResult : int16_t {
    transfer_written = 0,
    transfer_not_created = 1,
    transfer_write_failed = 2,
};

// The twelve characters of the system code (no terminator): the first characters of the two
// survey answers, then the hardware codes when the summary may be sent, else ten 'X'. Stores the
// two survey characters into `codes` first.
void build_system_code(SessionRecord *record, char (&code)[code_count]);

int16_t write_transfer_record(SessionRecord *record);
