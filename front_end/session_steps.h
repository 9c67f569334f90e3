// The steps a registration session calls: the hardware survey, the dialogs, the transfer record,
// the hand-off to the transmission and the printed card, behind one table that tests replace.
#pragma once
#include <cstdint>
#include "front_end/session_record.h"

// The real steps, each defined by the code that owns it. A dialog's show operation gives the
// command code that ended it; a dialog that cannot be created gives a value that is none of the
// command codes.
void collect_hardware_summary(SessionRecord *record);
int16_t show_hardware_dialog(HWND owner, SessionRecord *record);   // dialog 107, result unused
int16_t show_intro_dialog(HWND owner, SessionRecord *record);      // dialog 103: 161 or 162
int16_t show_registration_form(HWND owner, SessionRecord *record); // dialog 104: 0, 1 or 162
int16_t show_required_dialog(HWND owner, SessionRecord *record);   // dialog 105: 161 or 162
int16_t show_method_dialog(HWND owner, SessionRecord *record);     // dialog 106: 123, 124, 162
int16_t show_line_dialog(HWND owner, SessionRecord *record);       // dialog 110, builds dial_string
int16_t write_transfer_record(SessionRecord *record);              // 0 written, 1 not created, 2 write failed
int16_t send_registration(HWND owner, SessionRecord *record);      // ZELVO_TRANSMIT's result
int16_t show_success_dialog(HWND owner, SessionRecord *record);    // dialog 109: 124 or 145
int16_t error_text_for(HWND owner, int16_t result, SessionRecord *record); // dialog 108: 123, 124, 162
int16_t write_card_text(SessionRecord *record);                    // 0 printed, nonzero failed
int16_t show_reminder_dialog(HWND owner, SessionRecord *record);   // dialog 113: 124 or 145

struct SessionSteps {
    void (*collect_hardware_summary)(SessionRecord *record);
    int16_t (*hardware_dialog)(HWND owner, SessionRecord *record);
    int16_t (*intro_dialog)(HWND owner, SessionRecord *record);
    int16_t (*registration_form)(HWND owner, SessionRecord *record);
    int16_t (*required_dialog)(HWND owner, SessionRecord *record);
    int16_t (*method_dialog)(HWND owner, SessionRecord *record);
    int16_t (*line_dialog)(HWND owner, SessionRecord *record);
    int16_t (*write_transfer_record)(SessionRecord *record);
    int16_t (*send_registration)(HWND owner, SessionRecord *record);
    int16_t (*success_dialog)(HWND owner, SessionRecord *record);
    int16_t (*error_text_for)(HWND owner, int16_t result, SessionRecord *record);
    int16_t (*write_card_text)(SessionRecord *record);
    int16_t (*reminder_dialog)(HWND owner, SessionRecord *record);
};

// The table of the real step functions.
inline constexpr SessionSteps default_session_steps = {
    ::collect_hardware_summary, show_hardware_dialog, show_intro_dialog,
    show_registration_form,     show_required_dialog, show_method_dialog,
    show_line_dialog,           ::write_transfer_record, ::send_registration,
    show_success_dialog,        ::error_text_for,     ::write_card_text,
    show_reminder_dialog,
};

// The table the session calls.
const SessionSteps &session_steps();
// Tests: put another table in place (null puts the default back). Gives the previous table.
const SessionSteps *set_session_steps(const SessionSteps *steps);
