// Status reporting and message texts: the status channel (callback or the library's own window),
// detail levels, info-code mode, the message string table and the $-codes.
#pragma once
#include <cstdint>
#include <span>
#include "platform/resources/resources.h"
#include "zelvo_types.h"

void _StatusOpen(HWND owner, int16_t detail_level, ZELVO_PROGRESSPROC callback);
void _StatusClose();
int16_t _StatusReport(int16_t level, int16_t number, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int16_t _SubstituteCode(char *text, const char *code, const char *value);

namespace zelvo::sys {
// The value texts of the ten $-codes ("$P", "$B", ...), set by the run as it goes.
void set_status_value(const char *code, const char *value);
bool status_channel_open();       // for the end-of-run checks
bool info_code_mode();
// The message string table (registered under the library's instance handle at library start).
std::span<const plat::StringEntry> message_table();
// The status window while the channel shows one (null otherwise).
HWND status_window();
// The control of the status window that shows the texts.
constexpr int STATUS_TEXT_ID = 4321;
}
