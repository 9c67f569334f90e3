// Stand-ins for session steps whose code is not in the tree yet: each acts as a dialog that cannot
// be created (a result that is none of the command codes) or a step that failed.
//
// Whoever implements one of these deletes its stand-in here in the same commit:
//   hardware_summary:  collect_hardware_summary, show_hardware_dialog
//   form:              show_registration_form, show_required_dialog
//   dialogs:           show_intro_dialog, show_method_dialog, show_line_dialog,
//                      show_success_dialog, show_reminder_dialog, error_text_for,
//                      send_registration
#include "front_end/session_steps.h"

namespace {
constexpr int16_t not_created = -1;   // none of the command codes
}

int16_t show_hardware_dialog(HWND, SessionRecord *) { return not_created; }
int16_t show_registration_form(HWND, SessionRecord *) { return not_created; }
int16_t show_required_dialog(HWND, SessionRecord *) { return not_created; }
int16_t show_intro_dialog(HWND, SessionRecord *) { return not_created; }
int16_t show_method_dialog(HWND, SessionRecord *) { return not_created; }
int16_t show_line_dialog(HWND, SessionRecord *) { return not_created; }
int16_t show_success_dialog(HWND, SessionRecord *) { return not_created; }
int16_t show_reminder_dialog(HWND, SessionRecord *) { return not_created; }
int16_t error_text_for(HWND, int16_t, SessionRecord *) { return not_created; }
int16_t send_registration(HWND, SessionRecord *) { return not_created; }
