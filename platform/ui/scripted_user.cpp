// The scripted user: real Qt key and mouse events sent to the widgets of our windows.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "platform/ui/scripted_user.h"
#include "platform/ui/text_codec.h"
#include "platform/ui/window_table.h"

namespace zelvo::plat {

namespace {

// The events go out synchronously through sendEvent, so a handler may have destroyed the target by
// the time the press returns. The guard then reads null and the release is dropped instead of
// going to a dead widget.
void send_key(QWidget *target, int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    QPointer<QWidget> guard = target;
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(target, &press);
    if (guard.isNull())
        return;
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(target, &release);
}

// A dialog passes its keys to the control that dialog_focus names, or takes them itself when that
// gives no record. Any other kind of window gets its own widget. The result is null for an unknown
// handle or a widget already gone.
QWidget *key_target(HWND window)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr || w->widget.isNull())
        return nullptr;
    if (w->kind == WindowKind::Dialog) {
        WindowRecord *focus = control_record(dialog_focus(window));
        return focus != nullptr ? focus->widget.data() : w->widget.data();
    }
    return w->widget;
}

}  // namespace

bool type_text(HWND control, const char *text)
{
    WindowRecord *c = control_record(control);
    if (c == nullptr || text == nullptr)
        return false;
    SetFocus(control);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        // The record is looked up again for each character because the previous key may have
        // closed the dialog. In that case the result is false although part of the text has been
        // typed.
        WindowRecord *live = control_record(control);
        if (live == nullptr)
            return false;
        QChar ch = char_from_1252(*p);
        // Backspace needs its own branch: its Qt key code is not its character value, so the cast
        // below would give 8 instead of Qt::Key_Backspace.
        if (*p == '\b') {
            send_key(live->widget, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
            continue;
        }
        // Qt numbers ASCII letter keys by their capitals, so 'a' (0x61) is sent as key 0x41 with
        // the text "a". Beyond ASCII there is no such match: byte 0x80 becomes U+20AC, sent as
        // Key_unknown, and only the text carries the character.
        int key = ch.unicode() < 0x80 ? int(ch.toUpper().unicode()) : int(Qt::Key_unknown);
        send_key(live->widget, key, Qt::NoModifier, QString(ch));
    }
    return true;
}

bool press_key(HWND window, Key key, bool shift)
{
    QWidget *target = key_target(window);
    if (target == nullptr)
        return false;
    int code = Qt::Key_unknown;
    QString text;
    switch (key) {
    case Key::Enter: code = Qt::Key_Return; text = QStringLiteral("\r"); break;
    case Key::Escape: code = Qt::Key_Escape; text = QString(QChar(0x1B)); break;
    // Qt reports Shift+Tab as a key of its own, Backtab, so the modifier alone would not look like
    // a real keyboard.
    case Key::Tab: code = shift ? Qt::Key_Backtab : Qt::Key_Tab; text = QStringLiteral("\t"); break;
    case Key::Up: code = Qt::Key_Up; break;
    case Key::Down: code = Qt::Key_Down; break;
    case Key::Left: code = Qt::Key_Left; break;
    case Key::Right: code = Qt::Key_Right; break;
    case Key::Space: code = Qt::Key_Space; text = QStringLiteral(" "); break;
    case Key::Backspace: code = Qt::Key_Backspace; text = QStringLiteral("\b"); break;
    case Key::Home: code = Qt::Key_Home; break;
    case Key::End: code = Qt::Key_End; break;
    }
    Qt::KeyboardModifiers modifiers = shift ? Qt::ShiftModifier : Qt::NoModifier;
    QPointer<QWidget> guard = target;
    if (shift) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
        QCoreApplication::sendEvent(target, &down);
    }
    // The Shift press above can itself destroy the target, hence the test before the main key is
    // sent.
    if (!guard.isNull())
        send_key(target, code, modifiers, text);
    if (shift) {
        // The Shift release goes to whatever now has the focus, as a keyboard's would.
        QWidget *now = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : guard.data();
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
        // With no widget left to take the release, the recorded modifiers are cleared directly, so
        // GetKeyState(VK_SHIFT) gives 0 afterwards.
        if (now != nullptr)
            QCoreApplication::sendEvent(now, &up);
        else
            note_modifiers(Qt::NoModifier);
    }
    return true;
}

bool click(HWND control)
{
    WindowRecord *c = control_record(control);
    // Text, edit fields, group boxes and disabled buttons are refused before the focus moves, so a
    // false result here has changed nothing.
    if (c == nullptr || c->control_kind == ControlKind::Static || c->control_kind == ControlKind::Edit ||
        c->control_kind == ControlKind::GroupBox || !c->widget->isEnabled())
        return false;
    QWidget *button = c->widget;
    QPointer<QWidget> guard = button;
    // The click lands in the middle: a 75 by 23 button is hit at (37.5, 11.5).
    QPointF local(button->width() / 2.0, button->height() / 2.0);
    QPointF global = button->mapToGlobal(local);
    SetFocus(control);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &press);
    // A press that destroys the button still counts as a click.
    if (guard.isNull())
        return true;
    // The buttons argument is the state after the event, so it names the left button for the press
    // and none for the release.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(button, &release);
    return true;
}

bool request_close(HWND window)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr || w->widget.isNull() || !w->widget->isWindow())
        return false;
    // close() sends a close event that the window may refuse, so true means only that it was
    // asked.
    w->widget->close();
    return true;
}

void process_events()
{
    if (QCoreApplication::instance() == nullptr)
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // processEvents leaves deferred deletions alone, so widgets given to deleteLater are destroyed
    // by this extra call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace zelvo::plat
