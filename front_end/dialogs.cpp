// The intro, method, outside-line, status, problem, success and reminder dialogs; the dial string;
// the hand-off to ZELVO_TRANSMIT and the status callback that carries the user's Cancel.
#include "front_end/dialogs.h"

#include <initializer_list>

#include "front_end/library.h"
#include "front_end/resources/strings.h"
#include "front_end/session_steps.h"
#include "platform/files/files.h"
#include "platform/resources/resources.h"
#include "platform/ui/ui.h"
#include "zelvsys.h"

namespace plat = zelvo::plat;

namespace {

// Control identifiers
constexpr int id_intro_text = 167, id_intro_benefits = 168;
constexpr int id_method_text = 166;
// The last two form the range given to CheckRadioButton, so their numbers must stay adjacent, with
// the "1" choice first.
constexpr int id_prefix = 143, id_wait_for_tone = 170, id_dial_one = 159, id_no_dial_one = 160;
constexpr int id_status_text = 141, id_cancel = plat::IDCANCEL;
// The same number as id_status_text, which is harmless because the two controls sit in different
// dialogs.
constexpr int id_error_text = 141;
constexpr int id_outcome_text = 167;

// Dialog resources
constexpr int intro_dialog = 103, method_dialog = 106, problem_dialog = 108, success_dialog = 109,
              line_dialog = 110, status_dialog_resource = 111, reminder_dialog = 113;

// Null whenever no status window is up, including after a failed creation; the code that uses it
// tests for that.
HWND status_dialog = nullptr;
// Set by the Cancel button in INFODLGPROC and consumed by USERINFO, which passes it on and clears
// it.
int16_t abort_requested = 0;
// Never null: set_transmit_function puts ZELVO_TRANSMIT back when it is given null, so the
// hand-off calls it without a test.
TransmitFunction transmit = ZELVO_TRANSMIT;

// Keeps the low 16 bits, where Windows puts the control's identifier; the bits above carry the
// notification code. 0x0001006A gives 0x6A, which is 106.
int16_t command_id(WPARAM wparam) { return static_cast<int16_t>(wparam & 0xFFFF); }

SessionRecord *record_of(LPARAM lparam) { return reinterpret_cast<SessionRecord *>(lparam); }

// Puts `value` in place of "%1" in the text of a control.
void complete_text(HWND dialog, int id, const char *value)
{
    // Starts empty so that the substitution has a terminated string even if nothing is read from
    // the control.
    char text[256] = "";
    plat::GetDlgItemText(dialog, id, text, sizeof text);
    // The limit of 255 leaves one byte of the buffer for the terminator. The marker is used up by
    // this step, so each control is completed once, when its dialog opens.
    substitute_arg(1, text, value ? value : "", 255);
    plat::SetDlgItemText(dialog, id, text);
}

// WM_COMMAND does not bring the record along, so it is stored with the window; LINEDLGPROC reads
// it back through kept_record. Only the pointer is stored, so the record must outlive the dialog.
void keep_record(HWND dialog, LPARAM lparam) { plat::SetWindowLong(dialog, plat::DWL_USER, lparam); }

SessionRecord *kept_record(HWND dialog)
{
    return reinterpret_cast<SessionRecord *>(plat::GetWindowLong(dialog, plat::DWL_USER));
}

// The WM_INITDIALOG handlers that call this return 0 afterwards. Returning nonzero would let
// Windows set the focus itself and undo this choice.
void focus(HWND dialog, int id) { plat::SetFocus(plat::GetDlgItem(dialog, id)); }

// A dialog whose buttons end it with their own identifier; others are left to the platform.
int16_t end_on_buttons(HWND dialog, WPARAM wparam, std::initializer_list<int> buttons)
{
    // The identifier of the button doubles as the dialog's result, so callers compare the return
    // value of the show functions with the same command constants.
    const int16_t id = command_id(wparam);
    for (int button : buttons) {
        if (id == button) {
            plat::EndDialog(dialog, id);
            return 1;
        }
    }
    return 0;
}

int16_t show(int resource, ZELVO_DLGPROC proc, HWND owner, SessionRecord *record)
{
    // Checked first because the instance that holds the dialog resources comes from the record.
    if (!record)
        return plat::DIALOG_FAILED;
    return plat::DialogBoxParam(record->instance, resource, owner, proc, reinterpret_cast<LPARAM>(record));
}

// Every way out of the hand-off takes the status window down and deletes the transfer file.
struct HandOffGuard {
    // Points at the caller's text without copying it, so the record's file name must not change
    // during the hand-off.
    const char *transfer_file;
    ~HandOffGuard()
    {
        close_status_window();
        plat::delete_file(transfer_file);
    }
};

}  // namespace

HWND status_dialog_window() { return status_dialog; }
bool abort_pending() { return abort_requested != 0; }

HWND open_status_window(HWND owner, SessionRecord *record)
{
    // Taking down an earlier window first keeps the single handle from being overwritten while its
    // window is still open.
    close_status_window();
    // Creates a modeless dialog and returns at once, so the transmission can run while the window
    // is showing. It also means DestroyWindow, and not EndDialog, has to remove it.
    status_dialog = plat::CreateDialogParam(record->instance, status_dialog_resource, owner, INFODLGPROC,
                                            reinterpret_cast<LPARAM>(record));
    abort_requested = 0;
    return status_dialog;
}

void close_status_window()
{
    if (status_dialog)
        plat::DestroyWindow(status_dialog);
    // Forgetting the handle makes a second call harmless; opening a window and the hand-off's
    // guard both call this function.
    status_dialog = nullptr;
}

void set_transmit_function(TransmitFunction function) { transmit = function ? function : ZELVO_TRANSMIT; }

// ---- dialog procedures ------------------------------------------------------------------------

extern "C" int16_t INTRODLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case plat::WM_INITDIALOG: {
        keep_record(dialog, lparam);
        const SessionRecord *record = record_of(lparam);
        // With no record the placeholder is replaced by nothing, so "%1" does not show on screen.
        complete_text(dialog, id_intro_text, record ? record->product_name : "");
        complete_text(dialog, id_intro_benefits, record ? record->company_name : "");
        focus(dialog, command_register_now);
        center_dialog(dialog);
        return 0;
    }
    case plat::WM_COMMAND:
        return end_on_buttons(dialog, wparam, {command_register_now, command_register_later});
    case plat::WM_CLOSE:
        // Closing the window counts as choosing to register later, so the caller needs no separate
        // case for it.
        plat::EndDialog(dialog, command_register_later);
        return 1;
    default:
        return 0;
    }
}

extern "C" int16_t METHODDIALOGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case plat::WM_INITDIALOG: {
        keep_record(dialog, lparam);
        const SessionRecord *record = record_of(lparam);
        complete_text(dialog, id_method_text, record ? record->product_name : "");
        focus(dialog, command_send);
        center_dialog(dialog);
        return 0;
    }
    case plat::WM_COMMAND:
        return end_on_buttons(dialog, wparam, {command_send, command_print, command_register_later});
    case plat::WM_CLOSE:
        plat::EndDialog(dialog, command_register_later);
        return 1;
    default:
        return 0;
    }
}

extern "C" int16_t LINEDLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case plat::WM_INITDIALOG: {
        keep_record(dialog, lparam);
        const SessionRecord *record = record_of(lparam);
        // Every showing starts the same: no prefix, wait for the tone, dial the "1".
        plat::SetDlgItemText(dialog, id_prefix, "");
        // Stops typing at the number of characters that fit beside the modem number.
        // build_dial_string makes its own cut as well and does not rely on this limit.
        plat::SendDlgItemMessage(dialog, id_prefix, plat::EM_LIMITTEXT,
                                 static_cast<WPARAM>(prefix_limit(record ? record->modem_number : "")), 0);
        plat::CheckDlgButton(dialog, id_wait_for_tone, plat::BST_CHECKED);
        plat::CheckRadioButton(dialog, id_dial_one, id_no_dial_one, id_dial_one);
        focus(dialog, id_prefix);
        center_dialog(dialog);
        return 0;
    }
    case plat::WM_COMMAND:
        if (command_id(wparam) == command_continue) {
            if (SessionRecord *record = kept_record(dialog)) {
                char prefix[256] = "";
                plat::GetDlgItemText(dialog, id_prefix, prefix, sizeof prefix);
                // The controls are read before EndDialog, while they still exist. A prefix of "9-"
                // with the "1" chosen and modem number 5551234 gives "9,15551234": the dash is
                // dropped and a comma follows the prefix.
                build_dial_string(prefix, plat::IsDlgButtonChecked(dialog, id_dial_one) == plat::BST_CHECKED,
                                  record->modem_number, record->dial_string, sizeof record->dial_string);
                // The box and the field have opposite senses: ticked stores 0, clear stores 1.
                // send_registration turns a 1 into the value 8 in the last argument of the
                // transmission.
                record->blind_dial =
                    plat::IsDlgButtonChecked(dialog, id_wait_for_tone) == plat::BST_CHECKED ? 0 : 1;
            }
            plat::EndDialog(dialog, command_continue);
            return 1;
        }
        return 0;
    case plat::WM_CLOSE:
        // Leaves the dial string and the blind_dial setting as they were, because only Continue
        // stores them.
        plat::EndDialog(dialog, command_register_later);
        return 1;
    default:
        return 0;
    }
}

extern "C" int16_t INFODLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case plat::WM_INITDIALOG:
        keep_record(dialog, lparam);
        focus(dialog, id_cancel);
        center_dialog(dialog);
        return 0;
    case plat::WM_COMMAND:
        if (command_id(wparam) != id_cancel)
            return 0;
        [[fallthrough]];
    case plat::WM_CLOSE:
        // The abort reaches the services library at its next progress report; the window stays
        // until the hand-off takes it down.
        if (HWND cancel = plat::GetDlgItem(dialog, id_cancel); cancel && plat::IsWindowEnabled(cancel)) {
            // Runs only while the button is enabled, and then disables it, so one status window
            // can raise at most one abort however often the user clicks or closes.
            abort_requested = 1;
            plat::EnableWindow(cancel, false);
        }
        // Reports the message as handled even when the button is already disabled, so closing does
        // not remove the window during the transmission.
        return 1;
    default:
        return 0;
    }
}

extern "C" int16_t FAILUREDLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case plat::WM_INITDIALOG:
        // Here lparam is the error text itself and not a record, so record_of must not be used on
        // it.
        plat::SetDlgItemText(dialog, id_error_text, lparam ? reinterpret_cast<const char *>(lparam) : "");
        focus(dialog, command_send);
        center_dialog(dialog);
        return 0;
    case plat::WM_COMMAND:
        return end_on_buttons(dialog, wparam, {command_send, command_print, command_register_later});
    case plat::WM_CLOSE:
        plat::EndDialog(dialog, command_register_later);
        return 1;
    default:
        return 0;
    }
}

extern "C" int16_t SUCCESSDLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case plat::WM_INITDIALOG: {
        const SessionRecord *record = record_of(lparam);
        complete_text(dialog, id_outcome_text, record ? record->product_name : "");
        focus(dialog, command_print);
        center_dialog(dialog);
        return 0;
    }
    case plat::WM_COMMAND:
        return end_on_buttons(dialog, wparam, {command_print, command_continue});
    case plat::WM_CLOSE:
        // Closing gives a result that is not among this dialog's two buttons, whereas the reminder
        // dialog treats closing as Continue.
        plat::EndDialog(dialog, command_register_later);
        return 1;
    default:
        return 0;
    }
}

extern "C" int16_t REMINDERDLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case plat::WM_INITDIALOG: {
        const SessionRecord *record = record_of(lparam);
        complete_text(dialog, id_outcome_text, record ? record->product_name : "");
        focus(dialog, command_continue);
        center_dialog(dialog);
        return 0;
    }
    case plat::WM_COMMAND:
        return end_on_buttons(dialog, wparam, {command_print, command_continue});
    case plat::WM_CLOSE:
        plat::EndDialog(dialog, command_continue);
        return 1;
    default:
        return 0;
    }
}

// ---- the status callback and the hand-off -----------------------------------------------------

extern "C" int16_t USERINFO(intptr_t value)
{
    // 1. A message number becomes the status text.
    if (value != 0) {
        char text[256] = "";
        ZELVO_CODETOSTRING(static_cast<int32_t>(value), text);
        // Cuts the message to at most 80 characters for the status line.
        text[80] = '\0';
        if (status_dialog)
            plat::SetDlgItemText(status_dialog, id_status_text, text);
    }
    // 2. A pending Cancel goes on to the services library.
    if (abort_requested) {
        // Also reached when `value` is 0, so a Cancel is passed on even by a report that brings no
        // text. Clearing the flag afterwards keeps one click from aborting twice.
        ZELVO_ABORT();
        abort_requested = 0;
    }
    return 0;
}

int16_t send_registration(HWND owner, SessionRecord *record)
{
    if (!record)
        return -1;
    // 1. The record once more.
    write_transfer_record(record);
    // Set up before the window opens so that it covers everything after it. Its destructor runs
    // once the transmission has returned its result, so the file exists for as long as it is being
    // sent.
    HandOffGuard guard{record->transfer_file};

    // 2-4. The status window, message numbers to the callback, no Cancel pending.
    open_status_window(owner, record);
    // Comes before the transmission starts, because USERINFO expects numbers that it can turn into
    // text.
    ZELVO_INFOCODES(1);
    abort_requested = 0;

    // 5. The transmission.
    return transmit(record->instance, owner, USERINFO, 2, record->transfer_file,
                          record->dial_string, record->product_code, 2, 50, 1, 2400, 2, 200,
                          record->blind_dial ? 8 : 0);
    // 6-7. The guard destroys the status window and deletes the file.
}

int16_t error_text_for(HWND owner, int16_t result, SessionRecord *record)
{
    if (!record)
        return plat::DIALOG_FAILED;
    char text[error_text_size] = "";
    // A result of 104 loads "Cannot find a modem."; one without an entry of its own loads the
    // generic text. The buffer takes up to 48 characters and the terminator.
    plat::LoadString(record->instance, error_text_entry(result), text, sizeof text);
    // The dialog is modal, so the local text stays valid until it closes. The result is the chosen
    // button's command, or command_register_later if the window is closed.
    return plat::DialogBoxParam(record->instance, problem_dialog, owner, FAILUREDLGPROC,
                                reinterpret_cast<LPARAM>(text));
}

int16_t show_intro_dialog(HWND owner, SessionRecord *record)
{
    return show(intro_dialog, INTRODLGPROC, owner, record);
}
int16_t show_method_dialog(HWND owner, SessionRecord *record)
{
    return show(method_dialog, METHODDIALOGPROC, owner, record);
}
int16_t show_line_dialog(HWND owner, SessionRecord *record)
{
    // Has to end with command_continue before send_registration is called if the dial string is to
    // reflect the user's choices.
    return show(line_dialog, LINEDLGPROC, owner, record);
}
int16_t show_success_dialog(HWND owner, SessionRecord *record)
{
    return show(success_dialog, SUCCESSDLGPROC, owner, record);
}
int16_t show_reminder_dialog(HWND owner, SessionRecord *record)
{
    return show(reminder_dialog, REMINDERDLGPROC, owner, record);
}
