// The prompt and outcome dialogs around the form, the outside-line prefix and the dial string, and
// the hand-off to the transmission with its status window and callback.
#pragma once
#include <cstddef>
#include <cstdint>
#include "front_end/session_record.h"
#include "zelvdlg.h"

// The dial string: the prefix's dial characters and a comma when there are any, "1" when asked,
// then the modem number. The prefix is cut so that the modem number always fits `size`.
void build_dial_string(const char *prefix, bool dial_one, const char *modem_number, char *out,
                       size_t size);
// How many prefix characters fit beside the comma, the "1" and the modem number in dial_string.
int prefix_limit(const char *modem_number);

// The string-table entry of the error text for a transmission result ("Generic error." for any
// result without a text of its own), and the size its text is loaded with.
uint16_t error_text_entry(int16_t result);
constexpr size_t error_text_size = 49;

// The status window while a transmission runs (null otherwise), and the user's pending Cancel.
HWND status_dialog_window();
bool abort_pending();
// Opens the status window (dialog 111) owned by `owner` and clears a pending Cancel; closes it.
HWND open_status_window(HWND owner, SessionRecord *record);
void close_status_window();

// The transmission the hand-off calls; tests put their own in place (null: ZELVO_TRANSMIT again).
using TransmitFunction = int16_t (*)(HINSTANCE, HWND, ZELVO_PROGRESSPROC, int16_t, const char *,
                                     const char *, const char *, int16_t, int16_t, int16_t, int32_t,
                                     int16_t, int16_t, int16_t);
void set_transmit_function(TransmitFunction transmit);
