// Inside the dialog platform only: template fonts, dialog base units and the dialog's own font handle.
#pragma once
#include <QFont>
#include "platform/ui/ui.h"

namespace zelvo::plat {

// "MS Sans Serif" (and an empty face) map to the system's sans-serif face.
QFont font_for_face(const char *face, int point_size);
// Pixels per 4 horizontal (base_x) and per 8 vertical (base_y) dialog units of `font`.
void dialog_base_units(const QFont &font, int &base_x, int &base_y);
HFONT make_dialog_font(HWND dialog, const QFont &font, const char *face, int point_size);
void drop_dialog_font(HFONT font);
bool is_live_font(HFONT font);

}  // namespace zelvo::plat
