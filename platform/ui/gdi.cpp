// Drawing (GDI) over QPainter and QFont: fonts and their underlined copies, pens, pattern brushes
// from monochrome bitmaps, rectangles on a control while it paints, system colours.
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "platform/ui/font_map.h"
#include "platform/ui/text_codec.h"
#include "platform/ui/window_table.h"

namespace zelvo::plat {

// Backs Windows-style drawing handles with Qt objects. A handle is a plain pointer: created fonts,
// pens, brushes, bitmaps and contexts each sit in a registry set while they live, and stock
// objects are statics told apart by a flag. Drawing runs from GetDC through selecting a pen and
// brush to ReleaseDC, and the selected objects stay the caller's to delete. Deleting an object
// also clears the controls or contexts that still refer to it. Fonts owned by a dialog go only
// through drop_dialog_font.
struct GdiObject {
    enum class Kind { Pen, Brush, Bitmap };
    explicit GdiObject(Kind k, bool is_stock = false, bool is_empty = false, COLORREF c = 0)
        : kind(k), stock(is_stock), empty(is_empty), color(c) {}
    Kind kind;
    bool stock;
    bool empty;                      // the null pen and the null brush
    COLORREF color;
    int width = 1;
    bool pattern = false;
    std::array<uint8_t, 8> rows{};   // pattern brushes: the top-left 8x8 bits
    int bitmap_width = 0, bitmap_height = 0;
    std::vector<uint8_t> bits;       // bitmaps: rows padded to 16 bits
};

// One drawing session, from GetDC to ReleaseDC. The painter may be painting on scratch, so scratch
// is declared first and thus destroyed last. The pen and brush are borrowed, not owned.
struct WindowDC {
    HWND window = nullptr;
    QImage scratch;                  // outside a paint nothing shows: drawing lands here
    QPainter painter;
    HGDIOBJ pen = nullptr;
    HGDIOBJ brush = nullptr;
    COLORREF text_color = 0;
    COLORREF background_color = 0xFFFFFF;
};

namespace {

// Stock objects never enter objects(), so DeleteObject refuses them and live_gdi_objects does not
// count them.
GdiObject stock_null_brush(GdiObject::Kind::Brush, true, true);
GdiObject stock_white_brush(GdiObject::Kind::Brush, true, false, 0xFFFFFF);
GdiObject stock_black_brush(GdiObject::Kind::Brush, true, false, 0x000000);
GdiObject stock_null_pen(GdiObject::Kind::Pen, true, true);
GdiObject stock_white_pen(GdiObject::Kind::Pen, true, false, 0xFFFFFF);
GdiObject stock_black_pen(GdiObject::Kind::Pen, true, false, 0x000000);

std::set<GdiObject *> &objects()
{
    static std::set<GdiObject *> live;
    return live;
}

std::set<ZelvoFont *> &fonts()
{
    static std::set<ZelvoFont *> live;
    return live;
}

std::set<WindowDC *> &contexts()
{
    static std::set<WindowDC *> live;
    return live;
}

bool is_object(HGDIOBJ object)
{
    return object != nullptr && (object->stock || objects().count(object) != 0);
}

// Red is in the low byte: 0x0000FF is pure red and 0xFF0000 pure blue.
QColor to_qcolor(COLORREF c)
{
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

COLORREF from_qcolor(const QColor &c)
{
    return RGB(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
}

// A pattern's tile is 8x8 logical pixels: on a scaled screen the painter's scale to the device
// enlarges it with the rest of the drawing, so each bit covers a whole logical pixel.
QBrush brush_for(const WindowDC &dc, const GdiObject &brush)
{
    if (!brush.pattern)
        return QBrush(to_qcolor(brush.color));
    QImage tile(8, 8, QImage::Format_RGB32);
    QRgb text = to_qcolor(dc.text_color).rgb();
    QRgb background = to_qcolor(dc.background_color).rgb();
    // A set bit takes the background colour and a clear bit the text colour, both as they stand in
    // the context when the fill is drawn. The high bit is the leftmost pixel, so a row of 0xF0
    // gives four background pixels, then four in the text colour.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            tile.setPixel(x, y, (brush.rows[y] & (0x80 >> x)) ? background : text);
    return QBrush(tile);
}

LOGFONT describe(const char *face, int point_size)
{
    LOGFONT description{};
    // A negative height holds points, which is how CreateFontIndirect reads it back: 8 points is
    // stored as -8 and becomes 8 points again.
    description.height = static_cast<int16_t>(-point_size);
    description.weight = 400;
    // The structure starts zeroed and the copy stops one byte short, so a long face name is cut
    // but still terminated.
    std::strncpy(description.face_name, face != nullptr ? face : "", sizeof description.face_name - 1);
    return description;
}

}  // namespace

// ---- fonts ----------------------------------------------------------------------------------

QFont font_for_face(const char *face, int point_size)
{
    QFont font;
    QString name = from_1252(face);
    if (name.isEmpty() || name.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("Helv"), Qt::CaseInsensitive) == 0) {
        font.setFamilies({QStringLiteral("Sans Serif")});
        font.setStyleHint(QFont::SansSerif);
    } else {
        font.setFamilies({name});
    }
    // QFont accepts only sizes above zero, so anything else becomes 8 points.
    font.setPointSize(point_size > 0 ? point_size : 8);
    return font;
}

void dialog_base_units(const QFont &font, int &base_x, int &base_y)
{
    QFontMetrics metrics(font);
    int sample = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The sample has 52 letters, so dividing by 26 gives twice the average width, and adding 1
    // before halving rounds it. A sample of 338 pixels gives 13, then 14 / 2 = 7 for an average of
    // 6.5.
    base_x = (sample / 26 + 1) / 2;
    base_y = metrics.height();
    // Both units stay above zero even if the font yields no usable metrics.
    if (base_x <= 0)
        base_x = 6;
    if (base_y <= 0)
        base_y = 13;
}

HFONT make_dialog_font(HWND dialog, const QFont &font, const char *face, int point_size)
{
    // The owner marks the font as the dialog's: DeleteObject then refuses it and live_gdi_objects
    // leaves it out.
    auto *made = new ZelvoFont{font, describe(face, point_size), dialog};
    fonts().insert(made);
    return made;
}

void drop_dialog_font(HFONT font)
{
    // Erasing doubles as the check, so a null or already dropped handle is ignored.
    if (font != nullptr && fonts().erase(font) != 0)
        delete font;
}

bool is_live_font(HFONT font)
{
    return font != nullptr && fonts().count(font) != 0;
}

HFONT CreateFontIndirect(const LOGFONT *description)
{
    if (description == nullptr)
        return nullptr;
    // The face name is terminated in a copy, so the caller's structure stays untouched and the
    // stored description matches what was used.
    LOGFONT copy = *description;
    copy.face_name[sizeof copy.face_name - 1] = '\0';
    QFont font = font_for_face(copy.face_name, 8);
    // Here -12 means 12 points and 16 means 16 pixels; 0 keeps the 8 points passed above.
    if (copy.height < 0)
        font.setPointSize(-copy.height);
    else if (copy.height > 0)
        font.setPixelSize(copy.height);
    // A weight of 0 keeps the font's default; others are held to 100 to 900, so 950 becomes 900.
    if (copy.weight > 0)
        font.setWeight(static_cast<QFont::Weight>(std::clamp<int>(copy.weight, 100, 900)));
    font.setItalic(copy.italic != 0);
    font.setUnderline(copy.underline != 0);
    font.setStrikeOut(copy.strike_out != 0);
    auto *made = new ZelvoFont{font, copy, nullptr};
    fonts().insert(made);
    return made;
}

bool GetObject(HFONT font, LOGFONT *description)
{
    if (!is_live_font(font) || description == nullptr)
        return false;
    *description = font->description;
    return true;
}

bool DeleteObject(HFONT font)
{
    if (!is_live_font(font) || font->owner_dialog != nullptr)
        return false;   // a dialog's own font goes with the dialog
    // Controls must forget the font before it is freed. Otherwise a later font allocated at the
    // same address would pass is_live_font, and GetFont would report it for a control that never
    // received it.
    for (HWND dialog : live_dialogs()) {
        WindowRecord *d = dialog_record(dialog);
        for (HWND control : d->controls) {
            WindowRecord *c = control_record(control);
            if (c != nullptr && c->font == font)
                c->font = nullptr;   // the control keeps showing its copy
        }
    }
    fonts().erase(font);
    delete font;
    return true;
}

HFONT GetFont(HWND window)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr)
        return nullptr;
    if (w->kind == WindowKind::Dialog)
        return w->dialog_font;
    if (w->kind != WindowKind::Control)
        return nullptr;
    // A control without a live font of its own reports its dialog's font.
    if (is_live_font(w->font))
        return w->font;
    WindowRecord *d = dialog_record(w->parent);
    return d != nullptr ? d->dialog_font : nullptr;
}

void SetFont(HWND window, HFONT font, bool redraw)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr || w->kind != WindowKind::Control)
        return;
    WindowRecord *d = dialog_record(w->parent);
    // A null or dead handle puts the control back on its dialog's font; if there is none, nothing
    // changes.
    HFONT chosen = is_live_font(font) ? font : (d != nullptr ? d->dialog_font : nullptr);
    if (chosen == nullptr)
        return;
    // A null record means "uses the dialog's font", so choosing that font explicitly is stored the
    // same way.
    w->font = chosen == (d != nullptr ? d->dialog_font : nullptr) ? nullptr : chosen;
    // The widget receives its own QFont value, which is why the handle can be deleted while the
    // text keeps its look.
    w->widget->setFont(chosen->font);
    if (redraw)
        w->widget->update();
}

// Counts what callers created and have not yet deleted. Stock objects, dialog fonts and drawing
// contexts are left out.
int live_gdi_objects()
{
    int count = static_cast<int>(objects().size());
    for (ZelvoFont *f : fonts())
        if (f->owner_dialog == nullptr)
            ++count;
    return count;
}

// ---- pens, bitmaps, brushes -----------------------------------------------------------------

HPEN CreatePen(int style, int width, COLORREF color)
{
    auto *pen = new GdiObject(GdiObject::Kind::Pen);
    // An empty pen makes Rectangle skip the outline and use its other fill size.
    pen->empty = style == PS_NULL;
    pen->width = width > 0 ? width : 1;
    pen->color = color;
    objects().insert(pen);
    return pen;
}

HBITMAP CreateBitmap(int width, int height, int planes, int bits_per_pixel, const void *bits)
{
    if (width <= 0 || height <= 0 || planes != 1 || bits_per_pixel != 1 || width > 4096 || height > 4096)
        return nullptr;
    auto *bitmap = new GdiObject(GdiObject::Kind::Bitmap);
    bitmap->bitmap_width = width;
    bitmap->bitmap_height = height;
    // Bytes per row, rounded up to 16 bits: a width of 8 takes 2 bytes, a width of 17 takes 4.
    size_t stride = static_cast<size_t>((width + 15) / 16 * 2);
    bitmap->bits.assign(stride * static_cast<size_t>(height), 0);
    // The caller's buffer must hold stride * height bytes with rows padded the same way, 16 bytes
    // for an 8x8 bitmap. Without a buffer the bits stay zero.
    if (bits != nullptr)
        std::memcpy(bitmap->bits.data(), bits, bitmap->bits.size());
    objects().insert(bitmap);
    return bitmap;
}

HBRUSH CreatePatternBrush(HBITMAP bitmap)
{
    if (!is_object(bitmap) || bitmap->kind != GdiObject::Kind::Bitmap)
        return nullptr;
    // The brush takes its own copy of the bits, so the bitmap may be deleted as soon as this
    // returns.
    auto *brush = new GdiObject(GdiObject::Kind::Brush);
    brush->pattern = true;
    size_t stride = static_cast<size_t>((bitmap->bitmap_width + 15) / 16 * 2);
    // A smaller bitmap repeats to fill the 8x8 tile.
    for (int y = 0; y < 8; ++y) {
        uint8_t row = 0;
        const uint8_t *source = &bitmap->bits[static_cast<size_t>(y % bitmap->bitmap_height) * stride];
        for (int x = 0; x < 8; ++x) {
            // With a bitmap 3 pixels wide, tile column 7 reads source column 1, which is bit 0x40,
            // and sets bit 0x01 of the tile row.
            int sx = x % bitmap->bitmap_width;
            if (source[sx / 8] & (0x80 >> (sx % 8)))
                row |= static_cast<uint8_t>(0x80 >> x);
        }
        brush->rows[static_cast<size_t>(y)] = row;
    }
    objects().insert(brush);
    return brush;
}

HGDIOBJ GetStockObject(int which)
{
    switch (which) {
    case WHITE_BRUSH: return &stock_white_brush;
    case BLACK_BRUSH: return &stock_black_brush;
    case NULL_BRUSH: return &stock_null_brush;
    case WHITE_PEN: return &stock_white_pen;
    case BLACK_PEN: return &stock_black_pen;
    case NULL_PEN: return &stock_null_pen;
    default: return nullptr;
    }
}

bool DeleteObject(HGDIOBJ object)
{
    if (object == nullptr || object->stock || objects().erase(object) == 0)
        return false;
    for (WindowDC *dc : contexts()) {   // a context never keeps a dangling selection
        // The replacements are the defaults GetDC selects, not whatever was selected earlier.
        if (dc->pen == object)
            dc->pen = &stock_black_pen;
        if (dc->brush == object)
            dc->brush = &stock_white_brush;
    }
    delete object;
    return true;
}

COLORREF GetSysColor(int which)
{
    // Without a QApplication there is no application palette to ask, so one is derived from white.
    QPalette palette = QCoreApplication::instance() != nullptr && qobject_cast<QApplication *>(qApp)
                           ? QApplication::palette()
                           : QPalette(Qt::white);
    switch (which) {
    case COLOR_WINDOW: return from_qcolor(palette.color(QPalette::Base));
    case COLOR_WINDOWTEXT: return from_qcolor(palette.color(QPalette::Text));
    case COLOR_BTNFACE: return from_qcolor(palette.color(QPalette::Button));
    default: return 0;
    }
}

// ---- drawing contexts -----------------------------------------------------------------------

HWINDC GetDC(HWND window)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr || w->widget.isNull())
        return nullptr;
    auto *dc = new WindowDC;
    dc->window = window;
    dc->pen = &stock_black_pen;
    dc->brush = &stock_white_brush;
    dc->text_color = GetSysColor(COLOR_WINDOWTEXT);
    dc->background_color = GetSysColor(COLOR_WINDOW);
    // Only an edit control that is inside its paint event is drawn on directly, since Qt allows
    // painting on a widget only then.
    auto *edit = w->kind == WindowKind::Control && w->control_kind == ControlKind::Edit
                     ? static_cast<EditControl *>(w->widget.data())
                     : nullptr;
    if (edit != nullptr && edit->in_paint()) {
        dc->painter.begin(edit);
    } else {
        // A widget with no width or height still gets a 1x1 image, because a painter cannot begin
        // on a null one.
        dc->scratch = QImage(std::max(1, w->widget->width()), std::max(1, w->widget->height()),
                             QImage::Format_RGB32);
        dc->painter.begin(&dc->scratch);
        // What is drawn on scratch is discarded at release, so a repaint is requested to give the
        // control a real paint event.
        w->widget->update();
    }
    dc->painter.setRenderHint(QPainter::Antialiasing, false);
    contexts().insert(dc);
    return dc;
}

int ReleaseDC(HWND, HWINDC dc)
{
    // Erasing first makes a second release of the same context return 0 instead of freeing it
    // again.
    if (dc == nullptr || contexts().erase(dc) == 0)
        return 0;
    // The painter must finish before its target, possibly scratch, is destroyed.
    dc->painter.end();
    delete dc;
    return 1;
}

HGDIOBJ SelectObject(HWINDC dc, HGDIOBJ object)
{
    if (dc == nullptr || contexts().count(dc) == 0 || !is_object(object))
        return nullptr;
    HGDIOBJ previous = nullptr;
    // Pen and brush are separate slots, and the previous one is returned so the caller can select
    // it again. A bitmap changes neither and yields null.
    if (object->kind == GdiObject::Kind::Pen) {
        previous = dc->pen;
        dc->pen = object;
    } else if (object->kind == GdiObject::Kind::Brush) {
        previous = dc->brush;
        dc->brush = object;
    }
    return previous;
}

// Right and bottom are exclusive. For 0, 0, 10, 10 a one-pixel pen draws on pixels 0 and 9 and the
// fill covers 1 to 8; with an empty pen the fill covers 0 to 8.
bool Rectangle(HWINDC dc, int left, int top, int right, int bottom)
{
    if (dc == nullptr || contexts().count(dc) == 0 || right <= left || bottom <= top)
        return false;
    QPainter &p = dc->painter;
    bool outline = dc->pen != nullptr && !dc->pen->empty;
    // With a pen the interior lies inside the outline; without one the fill stops one pixel short
    // of the right and bottom edges.
    QRect fill = outline ? QRect(QPoint(left + 1, top + 1), QPoint(right - 2, bottom - 2))
                         : QRect(QPoint(left, top), QPoint(right - 2, bottom - 2));
    // A rectangle 2 pixels wide has no interior under a pen, so its fill is invalid and skipped.
    // The fill comes before the outline, so a wide pen covers its edge.
    if (dc->brush != nullptr && !dc->brush->empty && fill.isValid())
        p.fillRect(fill, brush_for(*dc, *dc->brush));
    if (outline) {
        // The outline is laid down as four filled bands in the window's own (logical) pixels, so
        // a one-unit pen covers one whole logical pixel on a scaled screen too; a QPen of width 1
        // would be one device pixel there. A wider pen is centred on the edge pixels.
        QColor colour = to_qcolor(dc->pen->color);
        int depth = dc->pen->width;
        // Pixels the pen reaches beyond the edge: none for widths 1 and 2, one for 3. With left 0
        // and right 10, a width of 3 covers -1 to 1 and 8 to 10.
        int outside = (depth - 1) / 2;
        QRect outer(QPoint(left - outside, top - outside), QPoint(right - 1 + outside, bottom - 1 + outside));
        p.fillRect(QRect(outer.left(), outer.top(), outer.width(), depth), colour);
        // QRect's bottom and right are inclusive, hence the + 1: with a bottom of 10 and a depth
        // of 3 the band starts at 8.
        p.fillRect(QRect(outer.left(), outer.bottom() - depth + 1, outer.width(), depth), colour);
        p.fillRect(QRect(outer.left(), outer.top(), depth, outer.height()), colour);
        p.fillRect(QRect(outer.right() - depth + 1, outer.top(), depth, outer.height()), colour);
    }
    return true;
}

bool FillRect(HWINDC dc, const RECT *rect, HBRUSH brush)
{
    if (dc == nullptr || contexts().count(dc) == 0 || rect == nullptr || !is_object(brush) ||
        brush->kind != GdiObject::Kind::Brush)
        return false;
    // Unlike Rectangle, this uses the brush passed in, draws no outline and fills up to right - 1
    // and bottom - 1. An empty brush paints nothing yet counts as success.
    if (!brush->empty)
        dc->painter.fillRect(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top),
                             brush_for(*dc, *brush));
    return true;
}

COLORREF SetTextColor(HWINDC dc, COLORREF color)
{
    if (dc == nullptr || contexts().count(dc) == 0)
        return 0;
    // In the drawing here the text colour matters only to pattern brushes, and only to fills made
    // after the change.
    COLORREF previous = dc->text_color;
    dc->text_color = color;
    return previous;
}

COLORREF SetBkColor(HWINDC dc, COLORREF color)
{
    if (dc == nullptr || contexts().count(dc) == 0)
        return 0;
    // The old colour is returned so the caller can restore it; the 0 given for an unknown context
    // is also the value of black.
    COLORREF previous = dc->background_color;
    dc->background_color = color;
    return previous;
}

}  // namespace zelvo::plat
