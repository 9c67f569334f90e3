// Dialog 107, "Hardware Configuration": shows the collected summary and lets the user refuse to
// have it sent.
#include <cstring>

#include "front_end/hardware_summary.h"
#include "front_end/library.h"
#include "front_end/session_steps.h"
#include "platform/ui/ui.h"
#include "zelvdlg.h"

namespace plat = zelvo::plat;

namespace {

// A check box whose caption is also a text template: the company name is put into it when the
// dialog opens.
constexpr int id_do_not_send = 139;
constexpr int hardware_dialog = 107;

// Pairs a static control with the record text it shows. The lambdas capture nothing, so they
// convert to plain function pointers and the table can be constexpr.
struct SummaryRow {
    int control;
    const char *(*text)(const SessionRecord &);
};

// clang-format off
constexpr SummaryRow summary_rows[] = {
    {126, [](const SessionRecord &r) -> const char * { return r.cpu_text; }},
    {127, [](const SessionRecord &r) -> const char * { return r.coprocessor_text; }},
    {128, [](const SessionRecord &r) -> const char * { return r.memory_text; }},
    {129, [](const SessionRecord &r) -> const char * { return r.display_text; }},
    {130, [](const SessionRecord &r) -> const char * { return r.hard_drives_text; }},
    {131, [](const SessionRecord &r) -> const char * { return r.floppy_drives_text; }},
    {132, [](const SessionRecord &r) -> const char * { return r.other_drives_text; }},
    {133, [](const SessionRecord &r) -> const char * { return r.parallel_ports_text; }},
    {134, [](const SessionRecord &r) -> const char * { return r.printer_text; }},
    {135, [](const SessionRecord &r) -> const char * { return r.serial_ports_text; }},
    {136, [](const SessionRecord &r) -> const char * { return r.mouse_text; }},
    {137, [](const SessionRecord &r) -> const char * { return r.dos_version_text; }},
    {138, [](const SessionRecord &r) -> const char * { return r.windows_version_text; }},
};
// clang-format on

SessionRecord *kept_record(HWND dialog)
{
    // Null until WM_INITDIALOG has stored the pointer, so the caller tests it before writing.
    return reinterpret_cast<SessionRecord *>(plat::GetWindowLong(dialog, plat::DWL_USER));
}

}  // namespace

// Shows texts that are already collected and asks the survey nothing, so collect_hardware_summary
// has to fill the record first.
extern "C" int16_t DETECTDLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case plat::WM_INITDIALOG: {
        plat::SetWindowLong(dialog, plat::DWL_USER, lparam);
        const SessionRecord *record = reinterpret_cast<const SessionRecord *>(lparam);
        if (record)
            for (const SummaryRow &row : summary_rows)
                plat::SetDlgItemText(dialog, row.control, row.text(*record));
        // The caption is read from the control, filled in and written back, so its wording stays
        // in the dialog resource. Without a record the name put in is empty.
        char text[256] = "";
        plat::GetDlgItemText(dialog, id_do_not_send, text, sizeof text);
        substitute_arg(1, text, record ? record->company_name : "", 255);
        plat::SetDlgItemText(dialog, id_do_not_send, text);
        center_dialog(dialog);
        return 1;
    }
    case plat::WM_COMMAND:
        if ((wparam & 0xFFFF) == plat::IDOK) {
            if (SessionRecord *record = kept_record(dialog)) {
                // A checked box means no, so the value is inverted: checked stores 0 and '0',
                // unchecked 1 and '1'. The number and the code character must change together, as
                // both carry the same choice.
                const bool refused = plat::IsDlgButtonChecked(dialog, id_do_not_send) == plat::BST_CHECKED;
                record->send_configuration = refused ? 0 : 1;
                record->codes[code_send_configuration] = refused ? '0' : '1';
            }
            plat::EndDialog(dialog, 1);
            return 1;
        }
        return 0;
    // Closing does not read the box, so the record keeps the choice it had before: after
    // collect_hardware_summary, that is to send. The different result lets the caller tell this
    // from OK, which ends with 1.
    case plat::WM_CLOSE:
        plat::EndDialog(dialog, command_register_later);
        return 1;
    default:
        return 0;
    }
}

// A null record is answered with DIALOG_FAILED before its instance is read. Otherwise the result
// is 1 for OK, command_register_later for closing, or whatever DialogBoxParam returns when the
// dialog cannot open.
int16_t show_hardware_dialog(HWND owner, SessionRecord *record)
{
    if (!record)
        return plat::DIALOG_FAILED;
    return plat::DialogBoxParam(record->instance, hardware_dialog, owner, DETECTDLGPROC,
                                reinterpret_cast<LPARAM>(record));
}
