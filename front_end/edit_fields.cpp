// The form's edit field procedure: character classes with their beeps, the capitalisation of
// names and addresses, and the dotted underline drawn in place of the field's frame.
#include "front_end/edit_fields.h"

#include <cstring>

#include "platform/ui/ui.h"

namespace plat = zelvo::plat;

void draw_field_underline(HWND control)
{
    plat::HWINDC dc = plat::GetDC(control);
    if (!dc)
        return;

    // The control's bottom-right corner in its own client coordinates.
    plat::RECT frame{};
    plat::GetWindowRect(control, &frame);
    plat::POINT corner{frame.right, frame.bottom};
    plat::ScreenToClient(control, &corner);

    // 1. Paint the frame over in the window background colour.
    plat::HPEN pen = plat::CreatePen(plat::PS_SOLID, 1, plat::GetSysColor(plat::COLOR_WINDOW));
    plat::HGDIOBJ old_pen = plat::SelectObject(dc, pen);
    plat::HGDIOBJ old_brush = plat::SelectObject(dc, plat::GetStockObject(plat::NULL_BRUSH));
    plat::Rectangle(dc, 0, 0, corner.x, corner.y);
    // The toolkit's frame is two pixels deep (a line and its inner shade): paint both over.
    plat::Rectangle(dc, 1, 1, corner.x - 1, corner.y - 1);

    // 2. The bottom pixel row in the two-on, two-off pattern.
    uint8_t bits[16];
    std::memset(bits, underline_pattern_byte, sizeof bits);
    plat::HBITMAP bitmap = plat::CreateBitmap(8, 8, 1, 1, bits);
    plat::HBRUSH brush = plat::CreatePatternBrush(bitmap);
    plat::SelectObject(dc, brush);
    plat::SelectObject(dc, plat::GetStockObject(plat::NULL_PEN));
    plat::Rectangle(dc, 0, corner.y - 1, corner.x, corner.y + 1);

    // 3. Give back what was taken.
    plat::SelectObject(dc, old_pen);
    plat::SelectObject(dc, old_brush);
    plat::DeleteObject(pen);
    plat::DeleteObject(brush);
    plat::DeleteObject(bitmap);
    plat::ReleaseDC(control, dc);
}

extern "C" int32_t ZELVEDITPROC(HWND control, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    if (!plat::IsWindow(control))
        return 0;
    SessionRecord *record = dialog_record(plat::GetParent(control));
    if (!record || !record->saved_edit_proc)
        return 0;
    const ZELVO_WNDPROC own_proc = record->saved_edit_proc;

    const FormField *entry = find_field(record->field_table, plat::GetDlgCtrlID(control));
    if (entry && message == plat::WM_PAINT) {
        const int32_t result = plat::CallWindowProc(own_proc, control, message, wparam, lparam);
        if (!record->ctl3d_active)
            draw_field_underline(control);
        return result;
    }
    if (entry && message == plat::WM_CHAR) {
        char text[255];
        plat::GetWindowText(control, text, sizeof text);
        const auto selection = static_cast<uint32_t>(plat::SendMessage(control, plat::EM_GETSEL, 0, 0));
        const int caret = static_cast<int>(selection & 0xFFFF);
        const int typed = typed_character(entry->char_class, static_cast<unsigned char>(wparam & 0xFF),
                                          text, caret);
        if (typed < 0 || wparam > 0xFF) {
            plat::MessageBeep(0);
            return 0;
        }
        wparam = static_cast<WPARAM>(typed);
    }
    return plat::CallWindowProc(own_proc, control, message, wparam, lparam);
}
