// The registration form engine and the procedures of dialogs 104 (the full form) and 105 (the
// required information): filling and reading the controls through a field table, the underlined
// labels of required fields, the missing-field check and Enter moving on to the next field.
#include "front_end/form.h"

#include <cstring>

#include "front_end/library.h"
#include "front_end/resources/strings.h"
#include "front_end/session_steps.h"
#include "platform/resources/resources.h"
#include "platform/ui/ui.h"
#include "zelvdlg.h"

namespace plat = zelvo::plat;

namespace {

// The first entry of full_form_table. WM_INITDIALOG of dialog 104 gives this control the focus
// itself, so it has to name a control that dialog contains.
constexpr int id_first_name = 101;

// Folds only a to z, so the result does not depend on the locale. The loop stops at the shorter
// name's end and the last comparison then demands that both end there: "Button" equals "BUTTON",
// while "BUTTONS" leaves 'S' against the terminator and fails.
bool same_class_name(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b) {
        const char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
        const char y = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 32) : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

// The low word holds the control id and the high word the notification code, which is dropped. The
// id is taken as signed: 0xFFFF gives -1.
int16_t command_id(WPARAM wparam) { return static_cast<int16_t>(wparam & 0xFFFF); }

// A pasted text can bring line breaks and TABs into a one-line answer. The INI file cannot keep
// such a value (the answer would not be saved) and the card would break its lines there, so
// each becomes a blank.
void blank_line_breaks(char *text)
{
    // One character replaces one, so the text keeps its length and still fits its record field; a
    // CR LF pair becomes two blanks.
    for (; *text; ++text)
        if (*text == '\r' || *text == '\n' || *text == '\t')
            *text = ' ';
}

// Releasing comes first because it needs the controls and the record still reachable through the
// dialog. It does not save anything: callers run read_form before this.
void end_form(HWND dialog, const FormField *table, int16_t result)
{
    release_form(dialog, table);
    plat::EndDialog(dialog, result);
}

}  // namespace

// Messages sent before WM_INITDIALOG has stored the pointer find null here, so callers treat null
// as nothing to do. The dialog borrows the record and never frees it.
SessionRecord *dialog_record(HWND dialog)
{
    if (!dialog)
        return nullptr;
    return reinterpret_cast<SessionRecord *>(plat::GetWindowLong(dialog, plat::DWL_USER));
}

// Needs the record already in the user data word and returns 0 without it. Table entries whose
// control is absent from the dialog are skipped.
int16_t fill_form(HWND dialog, const FormField *table)
{
    SessionRecord *record = dialog_record(dialog);
    if (!record)
        return 0;
    // Set before the loop swaps any window procedure, so the record already names its table when
    // ZELVEDITPROC can first be called.
    record->field_table = table;
    for (const FormField *entry = table; entry->control != 0; ++entry) {
        HWND control = plat::GetDlgItem(dialog, entry->control);
        if (!control)
            continue;
        // Points into the record itself. The buttons of one radio group share the same value
        // field.
        char *value = record_field(record, entry->value_field);

        // 1. A caption is kept only for a button the user leaves chosen.
        if (entry->kind == field_radio && entry->text_field != no_field)
            record_field(record, entry->text_field)[0] = '\0';

        // 2. The underlined copy of the dialog's font, made once per form.
        if (!record->underline_font) {
            // Copies the dialog font's description and changes only the underline, so labels keep
            // their face and size. If a call fails, underline_font stays null, the next entry
            // tries again, and labels meanwhile keep their plain font.
            plat::LOGFONT font{};
            plat::HFONT dialog_font = plat::GetFont(dialog);
            if (dialog_font && plat::GetObject(dialog_font, &font)) {
                font.underline = 1;
                record->underline_font = plat::CreateFontIndirect(&font);
            }
        }

        // 3. Required fields have their label underlined.
        if (entry->label != 0 && record->underline_font)
            if (HWND label = plat::GetDlgItem(dialog, entry->label))
                plat::SetFont(label, record->underline_font, false);

        // max_length counts the terminator, so the limit sent is one less: the initial, with width
        // 2, takes one typed character.
        if (entry->kind == field_text) {
            // 4. Length limit, the field procedure in front of the control's own, the value.
            plat::SendMessage(control, plat::EM_LIMITTEXT, entry->max_length - 1, 0);
            // Only the first text field's procedure is saved, and release_form puts that one back
            // into every text field, so all of them must share it. The test also keeps a later
            // fill from saving ZELVEDITPROC as the original.
            if (!record->saved_edit_proc)
                record->saved_edit_proc =
                    reinterpret_cast<ZELVO_WNDPROC>(plat::GetWindowLong(control, plat::GWL_WNDPROC));
            plat::SetWindowLong(control, plat::GWL_WNDPROC, reinterpret_cast<intptr_t>(&ZELVEDITPROC));
            plat::SetWindowText(control, value);
        } else if (entry->kind == field_radio) {
            // 5. The saved digit checks its button.
            const bool chosen = value[0] == static_cast<char>('0' + entry->radio_value);
            // Both states are set explicitly. With child1 holding "3", button 173 is checked and
            // 171, 172 and 174 are cleared; an empty value checks none of them.
            plat::CheckDlgButton(dialog, entry->control, chosen ? plat::BST_CHECKED : plat::BST_UNCHECKED);
        }
    }
    return 1;
}

// Overwrites the record in place, for the table's entries only. A radio group with no button
// checked keeps its old digit, while its caption stays as fill_form emptied it.
int16_t read_form(HWND dialog, const FormField *table)
{
    SessionRecord *record = dialog_record(dialog);
    if (!record)
        return 0;
    for (const FormField *entry = table; entry->control != 0; ++entry) {
        if (!plat::GetDlgItem(dialog, entry->control))
            continue;
        char *value = record_field(record, entry->value_field);
        if (entry->kind == field_text) {
            // Here the width is passed whole, since the count includes the terminator: 50 reads at
            // most 49 characters. The two passes below then turn "Dallas, TX" into "Dallas" and
            // "TX" with two blanks between.
            plat::GetDlgItemText(dialog, entry->control, value, entry->max_length);
            blank_separators(value);
            blank_line_breaks(value);
        } else if (entry->kind == field_radio &&
                   plat::IsDlgButtonChecked(dialog, entry->control) == plat::BST_CHECKED) {
            // The value is the chosen button's digit alone.
            value[0] = static_cast<char>('0' + entry->radio_value);
            value[1] = '\0';
            if (entry->text_field != no_field)
                plat::GetDlgItemText(dialog, entry->control, record_field(record, entry->text_field),
                                     caption_width);
        }
    }
    return 1;
}

// Undoes fill_form's changes to the controls without touching the answers. Running it again does
// no harm to the state: the font is deleted once and the same procedure is put back.
void release_form(HWND dialog, const FormField *table)
{
    SessionRecord *record = dialog_record(dialog);
    if (!record)
        return;
    for (const FormField *entry = table; entry->control != 0; ++entry) {
        HWND control = plat::GetDlgItem(dialog, entry->control);
        if (!control)
            continue;
        // Labels let go of the underlined font before it is deleted below; otherwise they would
        // hold the handle of a deleted object.
        if (entry->label != 0)
            if (HWND label = plat::GetDlgItem(dialog, entry->label))
                plat::SetFont(label, nullptr, false);
        if (entry->kind == field_text && record->saved_edit_proc)
            plat::SetWindowLong(control, plat::GWL_WNDPROC,
                                reinterpret_cast<intptr_t>(record->saved_edit_proc));
    }
    // The null also tells WM_DESTROY that the form has been released, and makes the next fill_form
    // build a font from its own dialog.
    if (record->underline_font) {
        plat::DeleteObject(record->underline_font);
        record->underline_font = nullptr;
    }
}

// Looks at the record, not at the controls, so read_form must run first for typed text to count.
// With no record the answer is null, the same as when nothing is missing.
const FormField *first_missing_required(HWND dialog, const FormField *table)
{
    return first_missing_in(dialog_record(dialog), table);
}

void report_missing_field(HWND dialog, uint16_t label)
{
    SessionRecord *record = dialog_record(dialog);
    if (!record)
        return;
    char name[255] = "";
    plat::GetDlgItemText(dialog, label, name, sizeof name);
    // The field is named by its own label, less a final colon: "City:" becomes "City". The length
    // test keeps an empty label from indexing before the buffer.
    const size_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == ':')
        name[length - 1] = '\0';

    char message[257] = "";
    plat::LoadString(record->instance, string_missing_field, message, sizeof message);
    substitute_arg(1, message, name, 256);
    plat::MessageBox(dialog, message, record->product_name, plat::MB_OK);
}

// Does nothing unless the focus is on a direct child of the dialog. If the walk comes back to its
// start or runs out of controls, the focus stays where it was.
void move_to_next_field(HWND dialog, bool backwards)
{
    HWND start = plat::GetFocus();
    if (!start || plat::GetParent(start) != dialog)
        return;
    HWND control = start;
    // A dialog has far fewer tab stops than this; the bound only guards the walk.
    for (int steps = 0; steps < 1024; ++steps) {
        control = plat::GetNextDlgTabItem(dialog, control, backwards);
        if (!control || control == start)
            return;
        char class_name[32] = "";
        plat::GetClassName(control, class_name, sizeof class_name);
        // Radio buttons and check boxes have the class BUTTON too, so Enter passes over them as
        // well as the push buttons.
        if (!same_class_name(class_name, "BUTTON")) {
            plat::SetFocus(control);
            return;
        }
    }
}

// Ends with command_register_later when put off; on command_register_now the result is 1 if a
// required answer is missing and 0 if the form is complete.
extern "C" int16_t REGISTERDLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case plat::WM_INITDIALOG:
        // Must precede fill_form, which finds the record through this word.
        plat::SetWindowLong(dialog, plat::DWL_USER, lparam);
        fill_form(dialog, full_form_table);
        plat::SetFocus(plat::GetDlgItem(dialog, id_first_name));
        center_dialog(dialog);
        return 0;   // the focus is set
    case plat::WM_COMMAND:
        switch (command_id(wparam)) {
        case command_register_later:
            read_form(dialog, full_form_table);
            end_form(dialog, full_form_table, command_register_later);
            return 1;
        case plat::IDOK:
            // Enter arrives as IDOK and only moves the focus. A negative key state means Shift is
            // down, which walks backwards.
            move_to_next_field(dialog, plat::GetKeyState(plat::VK_SHIFT) < 0);
            return 1;
        case command_register_now:
            read_form(dialog, full_form_table);
            // The check is evaluated before end_form starts, on the record read_form has just
            // updated.
            end_form(dialog, full_form_table, first_missing_required(dialog, full_form_table) ? 1 : 0);
            return 1;
        default:
            return 0;
        }
    case plat::WM_CLOSE:
        // Closing the form puts the registration off, keeping what was typed.
        read_form(dialog, full_form_table);
        end_form(dialog, full_form_table, command_register_later);
        return 1;
    // A font still present means the window is going away without end_form, so the release happens
    // here.
    case plat::WM_DESTROY:
        if (SessionRecord *record = dialog_record(dialog); record && record->underline_font)
            release_form(dialog, full_form_table);
        return 0;
    default:
        return 0;
    }
}

// Unlike dialog 104, this one stays open on command_register_now until nothing required is
// missing, and then ends with that command as its result.
extern "C" int16_t REQUIREDDLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case plat::WM_INITDIALOG: {
        plat::SetWindowLong(dialog, plat::DWL_USER, lparam);
        fill_form(dialog, required_form_table);
        const FormField *missing = first_missing_required(dialog, required_form_table);
        if (missing)
            plat::SetFocus(plat::GetDlgItem(dialog, missing->control));
        center_dialog(dialog);
        // Returns 0 when the focus was set here; 1 lets the dialog manager choose the first
        // control.
        return missing ? 0 : 1;
    }
    case plat::WM_COMMAND:
        switch (command_id(wparam)) {
        case command_register_later:
            read_form(dialog, required_form_table);
            end_form(dialog, required_form_table, command_register_later);
            return 1;
        case plat::IDOK:
            move_to_next_field(dialog, plat::GetKeyState(plat::VK_SHIFT) < 0);
            return 1;
        case command_register_now: {
            read_form(dialog, required_form_table);
            // The record holds every answer, so the whole form is checked.
            const FormField *missing = first_missing_required(dialog, full_form_table);
            if (!missing) {
                end_form(dialog, required_form_table, command_register_now);
                return 1;
            }
            // Each labelled entry of the full table is also in required_form_table, so the label
            // and control exist in this dialog. A new required field has to be added to both. The
            // focus is set after the message box closes, since the box takes it while open.
            report_missing_field(dialog, missing->label);
            plat::SetFocus(plat::GetDlgItem(dialog, missing->control));
            return 1;
        }
        default:
            return 0;
        }
    case plat::WM_CLOSE:
        read_form(dialog, required_form_table);
        end_form(dialog, required_form_table, command_register_later);
        return 1;
    case plat::WM_DESTROY:
        if (SessionRecord *record = dialog_record(dialog); record && record->underline_font)
            release_form(dialog, required_form_table);
        return 0;
    default:
        return 0;
    }
}

// The record travels as the parameter of WM_INITDIALOG. It must not be null, as its instance is
// read here, and must outlive the dialog.
int16_t show_registration_form(HWND owner, SessionRecord *record)
{
    return plat::DialogBoxParam(record->instance, 104, owner, REGISTERDLGPROC,
                                reinterpret_cast<LPARAM>(record));
}

// The same preconditions hold as for the full form. Answers already in the record appear in the
// fields, so only the gaps need typing.
int16_t show_required_dialog(HWND owner, SessionRecord *record)
{
    return plat::DialogBoxParam(record->instance, 105, owner, REQUIREDDLGPROC,
                                reinterpret_cast<LPARAM>(record));
}
