// Window and screen rectangles, moving windows, message boxes, beeps, the Shift key, the message
// loop over Qt's event processing, and the host's QWidget <-> window handle bridge.
#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/answers/environment.h"
#include "platform/ui/font_map.h"
#include "platform/ui/text_codec.h"
#include "platform/ui/window_table.h"
#include "zelvo_host.h"

namespace zelvo::plat {

namespace {

int beeps = 0;
// While this is above zero, MessageBeep only counts into held_beeps and makes no sound.
int beep_hold = 0;    // nesting depth of hold_beeps
int held_beeps = 0;   // beeps asked for while held
// Written by note_modifiers and read by GetKeyState, which therefore reports the last noted state
// and does not ask the keyboard.
Qt::KeyboardModifiers seen_modifiers;
std::optional<POINT> desktop_override;

// The size set by set_desktop_size wins, then the primary screen. Without a GUI application or a
// screen the answer is 640 by 480, so callers get a usable rectangle in every case.
QRect screen_rect()
{
    if (desktop_override)
        return QRect(0, 0, desktop_override->x, desktop_override->y);
    QGuiApplication *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    QScreen *screen = app != nullptr ? QGuiApplication::primaryScreen() : nullptr;
    return screen != nullptr ? screen->geometry() : QRect(0, 0, 640, 480);
}

// The desktop is registered on the first call and keeps that handle. Its record has no widget, so
// the geometry functions must test for WindowKind::Desktop before they use w->widget.
HWND desktop_handle()
{
    static HWND desktop = register_window(WindowKind::Desktop, nullptr, nullptr);
    return desktop;
}

// RECT edges on the right and bottom lie one past the last pixel, whereas QRect::right() is the
// last pixel itself. A QRect at left 10 with width 100 gives right 110, not 109.
RECT to_rect(const QRect &r)
{
    return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// The message box's procedure: OK, Esc and a close request all answer IDOK.
int16_t message_box_proc(HWND box, uint16_t message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        RECT screen{}, own{};
        GetWindowRect(GetDesktopWindow(), &screen);
        GetWindowRect(box, &own);
        int width = own.right - own.left, height = own.bottom - own.top;
        // A 200 pixel box on a 640 pixel screen starts at x = 220. The lower bound of 0 keeps the
        // top left corner visible when the box is larger than the screen.
        MoveWindow(box, std::max(0, (screen.right - width) / 2), std::max(0, (screen.bottom - height) / 2),
                   width, height, false);
        return 1;
    }
    case WM_COMMAND:
        if (wparam == IDOK || wparam == IDCANCEL) {
            EndDialog(box, IDOK);
            return 1;
        }
        return 0;
    case WM_CLOSE:
        EndDialog(box, IDOK);
        return 1;
    default:
        return 0;
    }
}

}  // namespace

void note_modifiers(Qt::KeyboardModifiers modifiers)
{
    seen_modifiers = modifiers;
}

// ---- geometry -------------------------------------------------------------------------------

bool GetWindowRect(HWND window, RECT *rect)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr || rect == nullptr)
        return false;
    if (w->kind == WindowKind::Desktop) {
        *rect = to_rect(screen_rect());
        return true;
    }
    QWidget *widget = w->widget;
    // A top-level window is measured with its frame. A child's own position is relative to its
    // parent, so its origin is mapped to the screen instead.
    if (widget->isWindow())
        *rect = to_rect(widget->frameGeometry());
    else
        *rect = to_rect(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
    return true;
}

bool GetClientRect(HWND window, RECT *rect)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr || rect == nullptr)
        return false;
    QSize size = w->kind == WindowKind::Desktop ? screen_rect().size() : w->widget->size();
    *rect = RECT{0, 0, size.width(), size.height()};
    return true;
}

bool ScreenToClient(HWND window, POINT *point)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr || point == nullptr)
        return false;
    // The desktop's origin is the screen's, so the point is already right and stays as it is.
    if (w->kind == WindowKind::Desktop)
        return true;
    QPoint p = w->widget->mapFromGlobal(QPoint(point->x, point->y));
    *point = POINT{p.x(), p.y()};
    return true;
}

bool ClientToScreen(HWND window, POINT *point)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr || point == nullptr)
        return false;
    if (w->kind == WindowKind::Desktop)
        return true;
    QPoint p = w->widget->mapToGlobal(QPoint(point->x, point->y));
    *point = POINT{p.x(), p.y()};
    return true;
}

HWND GetDesktopWindow()
{
    return desktop_handle();
}

// The size is copied, so the caller's POINT need not outlive the call. It affects whatever asks
// for the desktop's rectangle, including the centring of message boxes.
void set_desktop_size(const POINT *size)
{
    if (size != nullptr)
        desktop_override = *size;
    else
        desktop_override.reset();
}

bool MoveWindow(HWND window, int x, int y, int width, int height, bool repaint)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr || w->kind == WindowKind::Desktop || width < 0 || height < 0)
        return false;
    QWidget *widget = w->widget;
    if (widget->isWindow()) {
        // Width and height include the frame, as GetWindowRect gives them.
        QRect frame = widget->frameGeometry(), inner = widget->geometry();
        // Qt sizes a window without its frame, so the frame's share is taken off. If the frame
        // adds 8 pixels, a requested width of 200 leaves 192 for the client area; a request
        // smaller than the frame gives 0.
        int client_w = std::max(0, width - (frame.width() - inner.width()));
        int client_h = std::max(0, height - (frame.height() - inner.height()));
        // A dialog's fixed size sets its minimum and maximum too, so a plain resize to another
        // size would be held back by the old limits.
        if (QSize(client_w, client_h) != widget->size()) {
            if (w->kind == WindowKind::Dialog)
                widget->setFixedSize(client_w, client_h);
            else
                widget->resize(client_w, client_h);
        }
        widget->move(x, y);
    } else {
        // For a child, x and y are relative to its parent, and there is no frame to subtract.
        widget->setGeometry(x, y, width, height);
    }
    if (repaint)
        widget->update();
    return true;
}

// ---- message boxes, beeps, keys -------------------------------------------------------------

int MessageBox(HWND owner, const char *text, const char *caption, unsigned)
{
    if (!modal_dialog_can_be_answered() || !ensure_application())
        return 0;
    std::string body = text != nullptr ? text : "";
    std::string title = caption != nullptr ? caption : "Error";

    // Size the box for its text: lines wrap at about 220 dialog units.
    QFont font = font_for_face("MS Sans Serif", 8);
    int base_x = 0, base_y = 0;
    dialog_base_units(font, base_x, base_y);
    QFontMetrics metrics(font);
    // A dialog unit is a quarter of base_x across and an eighth of base_y down. With base_x 7 the
    // text wraps at 220 * 7 / 4 = 385 pixels.
    int wrap_px = 220 * base_x / 4;
    // The height of 100000 is only ample room, so that the wrapped text alone decides how tall the
    // result is.
    QRect needed = metrics.boundingRect(QRect(0, 0, wrap_px, 100000), Qt::TextWordWrap,
                                        from_1252(body.c_str()));
    // Both conversions round up, because rounding down could cut the text. With base_x 7, 101
    // pixels give (404 + 6) / 7 = 58 units.
    auto units_x = [&](int px) { return static_cast<int16_t>((px * 4 + base_x - 1) / base_x); };
    auto units_y = [&](int px) { return static_cast<int16_t>((px * 8 + base_y - 1) / base_y); };
    // Those 58 units become 62 with the spare 4, above the minimum of 60. The box is then 82 units
    // wide and the 50 unit button starts at (82 - 50) / 2 = 16.
    int16_t text_cx = static_cast<int16_t>(std::max<int>(units_x(needed.width()) + 4, 60));
    int16_t text_cy = static_cast<int16_t>(std::max<int>(units_y(needed.height()) + 2, 8));
    int16_t box_cx = static_cast<int16_t>(text_cx + 20);
    int16_t button_y = static_cast<int16_t>(10 + text_cy + 8);

    // The templates hold bare pointers into body and title, so both strings must stay unchanged
    // until run_modal returns.
    const ControlTemplate controls[] = {
        {NO_ID, ControlKind::Static, body.c_str(), 10, 10, text_cx, text_cy, SS_NOPREFIX},
        {IDOK, ControlKind::DefPushButton, "OK", static_cast<int16_t>((box_cx - 50) / 2), button_y, 50, 14,
         WS_TABSTOP | WS_GROUP},
    };
    const DialogTemplate box{0,        nullptr, title.c_str(), 0, 0, box_cx,
                             static_cast<int16_t>(button_y + 14 + 8), "MS Sans Serif", 8,
                             DS_MODALFRAME | WS_CAPTION | WS_SYSMENU, controls};
    int16_t answer = run_modal(nullptr, box, owner, message_box_proc, 0);
    return answer == DIALOG_FAILED ? 0 : answer;
}

void MessageBeep(unsigned)
{
    if (beep_hold > 0) {
        ++held_beeps;
        return;
    }
    ++beeps;
    // The count goes up even without a QApplication; only the sound needs one.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr)
        QApplication::beep();
}

// Holds nest, and only the outermost one clears the count, so an inner hold does not lose beeps
// already asked for.
void hold_beeps()
{
    if (beep_hold++ == 0)
        held_beeps = 0;
}

// However many beeps were held, the outermost release makes one: three held calls raise beep_count
// by 1. The depth is already 0 when MessageBeep is called, so that beep is not held again. A
// release without a hold does nothing.
void release_held_beeps()
{
    if (beep_hold == 0 || --beep_hold > 0)
        return;
    if (held_beeps > 0)
        MessageBeep(0);
    held_beeps = 0;
}

int beep_count()
{
    return beeps;
}

void reset_beep_count()
{
    beeps = 0;
}

int16_t GetKeyState(int virtual_key)
{
    Qt::KeyboardModifier wanted = virtual_key == VK_SHIFT     ? Qt::ShiftModifier
                                  : virtual_key == VK_CONTROL ? Qt::ControlModifier
                                                              : Qt::NoModifier;
    if (wanted == Qt::NoModifier)
        return 0;
    // In 16 bits, -32768 is the high bit alone, which makes the result negative. Keys other than
    // Shift and Control give 0.
    return (seen_modifiers & wanted) ? static_cast<int16_t>(-32768) : 0;
}

// ---- the message loop -----------------------------------------------------------------------

bool IsDialogMessage(HWND dialog, MSG *msg)
{
    if (msg == nullptr || dialog_record(dialog) == nullptr)
        return false;
    // A control matches because GetParent gives its dialog.
    return msg->hwnd == dialog || GetParent(msg->hwnd) == dialog;
}

void wait_for_messages(int max_ms)
{
    if (max_ms < 0)
        max_ms = 0;
    // Without an application there are no events, but sleeping still keeps a polling caller from
    // spinning.
    if (QCoreApplication::instance() == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(max_ms));
        return;
    }
    // Pending work is done first, so a wait of 0 (or a negative one) still makes one pass without
    // blocking.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (max_ms == 0)
        return;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // WaitForMoreEvents has no time limit of its own. The timer's timeout is an event too, so it
    // wakes the loop after max_ms at the latest if nothing else has.
    timer.start(max_ms);
    // This is a single pass, so the first event to arrive can end the wait early.
    loop.processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace zelvo::plat

// ---- the host's bridge ------------------------------------------------------------------------

HWND zelvo_window_from_widget(QWidget *widget)
{
    using namespace zelvo::plat;
    if (widget == nullptr)
        return nullptr;
    // A widget that already has a handle keeps it; registering it again would give one widget two
    // records.
    HWND known = handle_of(widget);
    return known != nullptr ? known : register_window(WindowKind::Host, widget, nullptr);
}

QWidget *zelvo_widget_from_window(HWND window)
{
    // The desktop handle also gives null, as it has no widget, and so does a record whose widget
    // has been destroyed.
    zelvo::plat::WindowRecord *w = zelvo::plat::window_record(window);
    return w != nullptr ? w->widget.data() : nullptr;
}
