// Dialog items: finding them, their texts and check states, enabling, focus and tab stops, class
// names, the per-window words, window procedures (and the edit control's own one, which every
// typed, composed or pasted character goes through), SendMessage.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <cstring>

#include "platform/ui/font_map.h"
#include "platform/ui/text_codec.h"
#include "platform/ui/window_table.h"

namespace zelvo::plat {

namespace {

// Gives back the count without the terminator, so a result of size - 1 can mean the text was cut:
// "Hello" into a buffer of 4 stores "Hel" and gives 3.
int copy_out(const std::string &text, char *buffer, int size)
{
    // Has to come before the cast below: with size 0, size - 1 is -1, which as a size_t is huge,
    // and the whole text would be copied.
    if (buffer == nullptr || size <= 0)
        return 0;
    size_t length = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

// An edit control and a host window are asked for their live text. The other kinds answer from the
// record, which keeps the text as it was set, so a static control still reads back the "&" its
// label does not show.
std::string window_text(const WindowRecord &w)
{
    if (w.kind == WindowKind::Control && w.control_kind == ControlKind::Edit)
        return to_1252(static_cast<QLineEdit *>(w.widget.data())->text());
    if (w.kind == WindowKind::Host)
        return to_1252(w.widget->windowTitle());
    return w.text;
}

// Takes a null record, so callers can pass a lookup straight in. Control kinds other than radio
// buttons and check boxes give null, and check requests on them do nothing.
QAbstractButton *check_button(WindowRecord *c)
{
    if (c == nullptr || (c->control_kind != ControlKind::RadioButton &&
                         c->control_kind != ControlKind::CheckBox))
        return nullptr;
    return static_cast<QAbstractButton *>(c->widget.data());
}

// Characters a field without ES_AUTOHSCROLL refuses: those that would not fit its visible width.
bool fits_visible_width(EditControl *edit, const QString &text)
{
    // The style needs the frame width to work out the contents rectangle. Text margins and 2 more
    // pixels come off that: contents 100 wide without margins leave 98, so a text of 98 pixels
    // fits and one of 99 is refused.
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
    QRect area = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    QMargins margins = edit->textMargins();
    int width = area.width() - margins.left() - margins.right() - 2;
    return edit->fontMetrics().horizontalAdvance(text) <= width;
}

}  // namespace

// ---- edit controls --------------------------------------------------------------------------

void EditControl::paint_self()
{
    // Draws only inside a paint event. The call arrives by way of the window procedure, so a
    // replacement procedure can draw before or after passing WM_PAINT on.
    if (current_paint != nullptr)
        QLineEdit::paintEvent(current_paint);
}

// Sends each character to the control's window procedure as one WM_CHAR, exactly as a typed
// key: a character Windows-1252 cannot hold is refused with a beep, never stored as "?".
void EditControl::type_characters(const QString &text)
{
    // Copied to a local because a procedure may destroy this control; after such a call the loop
    // uses only the local handle to find out.
    HWND self = handle;
    for (QChar c : text) {
        // Looked up again for each character, since the previous one may have removed the control
        // or installed another procedure.
        WindowRecord *record = control_record(self);
        if (record == nullptr || record->wndproc == nullptr)
            return;   // the control went away while a character was handled
        unsigned char b = char_to_1252(c);
        if (b == 0) {
            MessageBeep(0);
            continue;
        }
        CallWindowProc(record->wndproc, self, WM_CHAR, b, 1);
    }
}

// Pasted text is typed one character at a time, so the length limit, upper-casing and replaced
// procedures apply to it as to keys. A text that is too long is therefore not refused whole: the
// characters that fit go in. The first accepted one replaces a selection.
void EditControl::paste_text(const QString &text)
{
    if (isReadOnly())
        return;
    // A one-line field cannot hold line breaks or TABs: each becomes a blank.
    QString typed;
    // Blanks are put in one for one, so "a\r\nb" becomes "a", two blanks and "b". Without this
    // step the loop below would refuse these characters as control characters.
    for (QChar c : text)
        typed.append(c == u'\r' || c == u'\n' || c == u'\t' ? QChar(u' ') : c);
    // Paired with the release after the loop. The loop ends with break and not return, so the
    // release is reached even when the control has gone.
    hold_beeps();
    // Turns null when the control is destroyed, which the procedure may do while it handles a
    // character. Calling type_characters for one character at a time lets this be checked before
    // each call.
    QPointer<EditControl> guard = this;
    for (QChar c : typed) {
        if (guard.isNull())
            break;
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            MessageBeep(0);   // other control characters are refused
        else
            type_characters(QString(c));
    }
    release_held_beeps();
}

// Sorts keys into four cases, in this order: paste, Backspace, keys that QLineEdit handles itself,
// and characters. Paste, Backspace and characters reach the window procedure as WM_CHAR; the rest
// do not.
void EditControl::keyPressEvent(QKeyEvent *event)
{
    note_modifiers(event->modifiers());
    // Tested first because the paste shortcut would otherwise go to QLineEdit, which inserts the
    // clipboard text without any WM_CHAR.
    if (event->matches(QKeySequence::Paste)) {
        event->accept();
        paste_text(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
        return;
    }
    QString text = event->text();
    // Backspace carries a control code as its text and would fail the character test below, so it
    // is sent as WM_CHAR 8 here. Nothing of the control is touched after the call, as the
    // procedure may have destroyed it.
    if (event->key() == Qt::Key_Backspace) {
        event->accept();
        HWND self = handle;
        if (WindowRecord *c = control_record(self); c != nullptr && c->wndproc != nullptr)
            CallWindowProc(c->wndproc, self, WM_CHAR, 8, 1);
        return;
    }
    // Only the first character decides whether the key is typing; the loop below drops control
    // characters later in the text. Alt is not among the excluded modifiers, so a character
    // produced with Alt is still typed.
    bool characters = !text.isEmpty() && text[0].unicode() >= 0x20 && text[0].unicode() != 0x7F &&
                      !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    if (!characters) {
        QLineEdit::keyPressEvent(event);   // cursor keys, Delete, clipboard keys, undo
        return;
    }
    event->accept();
    QString printable;
    for (QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            printable.append(c);
    type_characters(printable);
}

void EditControl::inputMethodEvent(QInputMethodEvent *event)
{
    // The text being composed shows as the toolkit shows it; the committed text is typed.
    QInputMethodEvent preedit(event->preeditString(), event->attributes());
    // This copy carries no commit string. Passing the original event on would let QLineEdit insert
    // the committed text itself, past the window procedure.
    QLineEdit::inputMethodEvent(&preedit);
    event->accept();
    if (event->commitString().isEmpty() || isReadOnly())
        return;
    // The start counts from the cursor: with the cursor at 5, a start of -2 and a length of 2,
    // characters 3 and 4 are selected. A start before the text is moved to 0.
    if (event->replacementLength() > 0) {
        // The commit takes the place of text next to the cursor: the first character typed
        // replaces the selection, as typing over a selection does.
        int start = cursorPosition() + event->replacementStart();
        start = std::clamp(start, 0, static_cast<int>(this->text().size()));
        setSelection(start, event->replacementLength());
    }
    type_characters(event->commitString());
}

void EditControl::mouseReleaseEvent(QMouseEvent *event)
{
    // The middle button pastes the X11 selection: through the procedure as any paste.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (event->button() == Qt::MiddleButton && clipboard->supportsSelection() && !isReadOnly() &&
        rect().contains(event->position().toPoint())) {
        // With no selection left, the text goes in at the clicked position and does not replace
        // what was selected before.
        deselect();
        setCursorPosition(cursorPositionAt(event->position().toPoint()));
        paste_text(clipboard->text(QClipboard::Selection));
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void EditControl::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu is a child of the control, so it goes too if the control is destroyed while the
    // menu is open. The guarded pointer is then null and the delete at the end does nothing.
    QPointer<QMenu> menu = createStandardContextMenu();
    for (QAction *action : menu->actions()) {
        if (action->objectName() != QLatin1String("edit-paste"))
            continue;
        // The built-in paste must be cut off first; otherwise one click would paste twice, once
        // without the window procedure.
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        QObject::connect(action, &QAction::triggered, this,
                         [this] { paste_text(QGuiApplication::clipboard()->text(QClipboard::Clipboard)); });
    }
    menu->exec(event->globalPos());
    delete menu.data();
}

// Painting goes through the window procedure so that a replacement can take part. A control
// without a record or procedure is painted by QLineEdit directly.
void EditControl::paintEvent(QPaintEvent *event)
{
    WindowRecord *c = control_record(handle);
    if (c == nullptr || c->wndproc == nullptr) {
        QLineEdit::paintEvent(event);
        return;
    }
    // Lends the event to paint_self for the length of the call. It is valid only during this
    // paint, so the pointer is cleared straight afterwards.
    current_paint = event;
    CallWindowProc(c->wndproc, handle, WM_PAINT, 0, 0);
    current_paint = nullptr;
}

// The edit control's own procedure, and the one a replacement passes messages on to. Messages it
// does not handle go to control_window_proc. A refused WM_CHAR gives 0 just like an accepted one.
int32_t edit_window_proc(HWND control, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    WindowRecord *c = control_record(control);
    if (c == nullptr || c->control_kind != ControlKind::Edit)
        return 0;
    auto *edit = static_cast<EditControl *>(c->widget.data());
    switch (message) {
    case WM_CHAR: {
        unsigned char ch = static_cast<unsigned char>(wparam);
        // Checked here too, because WM_CHAR can also come from SendMessage, and QLineEdit's
        // read-only state stops the user but not calls to insert or backspace.
        if (edit->isReadOnly())
            return 0;
        if (ch == 8) {
            edit->backspace();
            return 0;
        }
        if (ch < 0x20 || ch == 0x7F)
            return 0;
        QChar typed = char_from_1252(ch);
        // A letter whose capital is outside Windows-1252 stays as typed: "é" becomes "É", but the
        // capital of the micro sign is a Greek letter, so the sign is kept.
        if (c->style & ES_UPPERCASE) {
            QChar upper = typed.toUpper();
            if (char_to_1252(upper) != 0)
                typed = upper;
        }
        // The outcome is worked out on a copy, so a refusal leaves text and selection alone.
        // Selected text counts as gone: with a limit of 5 and "cd" selected in "abcde", typing "X"
        // gives "abXe", 4 characters, and is accepted.
        QString after = edit->text();
        if (edit->hasSelectedText())
            after.replace(edit->selectionStart(), edit->selectedText().size(), typed);
        else
            after.insert(edit->cursorPosition(), typed);
        if (after.size() > edit->maxLength())
            return 0;
        if (!(c->style & ES_AUTOHSCROLL) && !fits_visible_width(edit, after))
            return 0;
        edit->insert(QString(typed));
        return 0;
    }
    // Outside a paint event QLineEdit cannot draw, so a WM_PAINT sent by a program only schedules
    // a repaint, which comes back here through paintEvent.
    case WM_PAINT:
        if (edit->in_paint())
            edit->paint_self();
        else
            edit->update();
        return 0;
    // 0 asks for the largest limit, not for an empty field; anything above 32767 is brought down
    // to it.
    case EM_LIMITTEXT: {
        int limit = wparam == 0 || wparam > 32767 ? 32767 : static_cast<int>(wparam);
        edit->setMaxLength(limit);
        return 0;
    }
    // End in the high half, start in the low half: a selection from 2 to 5 gives 0x00050002.
    // Without a selection both halves hold the cursor position.
    case EM_GETSEL: {
        int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
        int end = edit->hasSelectedText() ? edit->selectionEnd() : start;
        return static_cast<int32_t>((static_cast<uint32_t>(end) << 16) | static_cast<uint16_t>(start));
    }
    // The halves are read as signed, so 0xFFFF is -1 and stands for the end of the text: lparam
    // 0xFFFF0000 selects everything. An end before the start gives a negative length, which
    // QLineEdit takes as a selection running backwards.
    case EM_SETSEL: {
        int length = static_cast<int>(edit->text().size());
        int start = static_cast<int16_t>(lparam & 0xFFFF);
        int end = static_cast<int16_t>((lparam >> 16) & 0xFFFF);
        if (start < 0 || start > length)
            start = length;
        if (end < 0 || end > length)
            end = length;
        if (start == end)
            edit->setCursorPosition(start);
        else
            edit->setSelection(start, end - start);
        return 0;
    }
    default:
        return control_window_proc(control, message, wparam, lparam);
    }
}

// Handles what the control kinds have in common. The text functions called here work on the record
// and send no message, so WM_GETTEXT and WM_SETTEXT cannot loop back into this procedure.
int32_t control_window_proc(HWND control, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    WindowRecord *c = control_record(control);
    if (c == nullptr)
        return 0;
    switch (message) {
    case WM_GETTEXT:
        return GetWindowText(control, reinterpret_cast<char *>(lparam), static_cast<int>(wparam));
    case WM_SETTEXT:
        return SetWindowText(control, reinterpret_cast<const char *>(lparam)) ? 1 : 0;
    case WM_SETFONT:
        SetFont(control, reinterpret_cast<HFONT>(wparam), lparam != 0);
        return 0;
    case BM_GETCHECK: {
        QAbstractButton *b = check_button(c);
        return b != nullptr && b->isChecked() ? 1 : 0;
    }
    case BM_SETCHECK: {
        QAbstractButton *b = check_button(c);
        if (b != nullptr)
            b->setChecked(wparam != 0);
        return 0;
    }
    default:
        return 0;
    }
}

// ---- items and texts ------------------------------------------------------------------------

HWND GetDlgItem(HWND dialog, int id)
{
    WindowRecord *d = dialog_record(dialog);
    if (d == nullptr)
        return nullptr;
    // When several controls share an id, the first in the dialog's order is found. The id is
    // compared as 16 bits, so -1 looks for 65535.
    for (HWND c : d->controls) {
        WindowRecord *r = control_record(c);
        if (r != nullptr && r->id == static_cast<uint16_t>(id))
            return c;
    }
    return nullptr;
}

int GetDlgCtrlID(HWND control)
{
    WindowRecord *c = control_record(control);
    return c != nullptr ? c->id : 0;
}

HWND GetParent(HWND window)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr)
        return nullptr;
    // The stored parent handle is given only while that window still has a record.
    return window_record(w->parent) != nullptr ? w->parent : nullptr;
}

int GetWindowText(HWND window, char *buffer, int size)
{
    // Emptied before the lookup, so a caller that ignores the result reads an empty string for an
    // unknown window.
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
    WindowRecord *w = window_record(window);
    if (w == nullptr || w->kind == WindowKind::Desktop)
        return 0;
    return copy_out(window_text(*w), buffer, size);
}

// Length of the full text without the terminator; a buffer for GetWindowText needs one more.
int GetWindowTextLength(HWND window)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr || w->kind == WindowKind::Desktop)
        return 0;
    return static_cast<int>(window_text(*w).size());
}

// A null text counts as empty. Text set here does not pass through WM_CHAR, so an edit control
// applies neither ES_UPPERCASE nor the visible-width check to it.
bool SetWindowText(HWND window, const char *text)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr || w->kind == WindowKind::Desktop)
        return false;
    std::string value = text != nullptr ? text : "";
    QString shown = from_1252(value.c_str());
    if (w->kind == WindowKind::Dialog || w->kind == WindowKind::Host) {
        w->text = value;
        w->widget->setWindowTitle(shown);
        return true;
    }
    switch (w->control_kind) {
    case ControlKind::Edit:
        static_cast<QLineEdit *>(w->widget.data())->setText(shown);
        return true;
    case ControlKind::Static: {
        w->text = value;
        QString display = shown;
        // Each "&" is dropped and the character after it kept, whatever it is: "Save && E&xit"
        // shows as "Save & Exit". A lone "&" at the end stays.
        if (!(w->style & SS_NOPREFIX)) {
            display.clear();
            for (qsizetype i = 0; i < shown.size(); ++i) {
                if (shown[i] == u'&' && i + 1 < shown.size())
                    ++i;
                display.append(shown[i]);
            }
        }
        static_cast<QLabel *>(w->widget.data())->setText(display);
        return true;
    }
    case ControlKind::GroupBox:
        w->text = value;
        w->widget->setProperty("title", shown);
        return true;
    default:
        w->text = value;
        // The "&" is left in, because Qt buttons mark the shortcut letter with it as Windows does.
        static_cast<QAbstractButton *>(w->widget.data())->setText(shown);
        return true;
    }
}

int GetDlgItemText(HWND dialog, int id, char *buffer, int size)
{
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
    HWND item = GetDlgItem(dialog, id);
    return item != nullptr ? GetWindowText(item, buffer, size) : 0;
}

bool SetDlgItemText(HWND dialog, int id, const char *text)
{
    HWND item = GetDlgItem(dialog, id);
    return item != nullptr && SetWindowText(item, text);
}

bool CheckDlgButton(HWND dialog, int id, unsigned check)
{
    QAbstractButton *b = check_button(control_record(GetDlgItem(dialog, id)));
    if (b == nullptr)
        return false;
    // There is no third state: each value other than BST_UNCHECKED checks the button.
    b->setChecked(check != BST_UNCHECKED);
    return true;
}

unsigned IsDlgButtonChecked(HWND dialog, int id)
{
    QAbstractButton *b = check_button(control_record(GetDlgItem(dialog, id)));
    return b != nullptr && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

bool CheckRadioButton(HWND dialog, int first, int last, int check)
{
    WindowRecord *d = dialog_record(dialog);
    if (d == nullptr)
        return false;
    for (HWND c : d->controls) {
        WindowRecord *r = control_record(c);
        QAbstractButton *b = check_button(r);
        // Both ends of the range count. Check boxes with an id in the range are set or cleared as
        // well, since check_button accepts them.
        if (b != nullptr && r->id >= first && r->id <= last)
            b->setChecked(r->id == check);
    }
    return true;
}

// Gives back whether the window was disabled before, not whether the call worked. Qt counts a
// control inside a disabled parent as disabled too.
bool EnableWindow(HWND window, bool enable)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr || w->widget.isNull())
        return false;
    bool was_disabled = !w->widget->isEnabled();
    w->widget->setEnabled(enable);
    return was_disabled;
}

bool IsWindowEnabled(HWND window)
{
    WindowRecord *w = window_record(window);
    return w != nullptr && !w->widget.isNull() && w->widget->isEnabled();
}

// ---- focus and tab stops --------------------------------------------------------------------

HWND dialog_focus(HWND dialog)
{
    WindowRecord *d = dialog_record(dialog);
    if (d == nullptr)
        return nullptr;
    // Qt's focus widget counts only when it is a control of this dialog; otherwise the control the
    // dialog last recorded is given, if it still exists.
    HWND qt_focus = handle_of(QApplication::focusWidget());
    WindowRecord *f = control_record(qt_focus);
    if (f != nullptr && f->parent == dialog)
        return qt_focus;
    return control_record(d->focus) != nullptr ? d->focus : nullptr;
}

HWND SetFocus(HWND window)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr || w->widget.isNull())
        return nullptr;
    // Read before the record changes: while Qt has no focus widget, GetFocus answers from the
    // dialog's recorded focus, which would already be the new control.
    HWND previous = GetFocus();
    if (w->kind == WindowKind::Control) {
        WindowRecord *d = dialog_record(w->parent);
        if (d != nullptr)
            d->focus = window;
    }
    w->widget->setFocus(Qt::OtherFocusReason);
    return previous;
}

HWND GetFocus()
{
    HWND qt_focus = handle_of(QApplication::focusWidget());
    if (qt_focus != nullptr)
        return qt_focus;
    // Before a dialog is shown (while it initialises) Qt has no focus widget yet.
    std::vector<HWND> dialogs = live_dialogs();
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        WindowRecord *d = dialog_record(*it);
        // Dialogs that have ended are passed over, as are those whose recorded control is gone.
        if (d != nullptr && !d->ended && control_record(d->focus) != nullptr)
            return d->focus;
    }
    return nullptr;
}

// Walks the controls in dialog order and wraps round at the ends. A control that is not in the
// dialog is treated like none.
HWND GetNextDlgTabItem(HWND dialog, HWND control, bool previous)
{
    WindowRecord *d = dialog_record(dialog);
    if (d == nullptr)
        return nullptr;
    size_t count = d->controls.size();
    if (count == 0)
        return nullptr;
    size_t start = count;   // no control: the walk begins before the first (or after the last)
    for (size_t i = 0; i < count; ++i)
        if (d->controls[i] == control)
            start = i;
    // With four controls, forward from index 3 goes to (3 + 1) % 4 = 0, and back from 0 to (0 + 4
    // - 1) % 4 = 3; adding count keeps the unsigned value from going below zero. The last step
    // reaches the start itself, so a sole tab stop is its own successor.
    for (size_t step = 1; step <= count; ++step) {
        size_t i;
        if (start == count)
            i = previous ? count - step : step - 1;
        else
            i = previous ? (start + count - step) % count : (start + step) % count;
        WindowRecord *c = control_record(d->controls[i]);
        // isHidden and not isVisible: before the dialog is shown none of its controls is visible,
        // yet those not hidden explicitly must be found.
        if (c != nullptr && (c->style & WS_TABSTOP) && c->widget->isEnabled() && !c->widget->isHidden())
            return c->handle;
    }
    return nullptr;
}

int GetClassName(HWND window, char *buffer, int size)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr) {
        if (buffer != nullptr && size > 0)
            buffer[0] = '\0';
        return 0;
    }
    std::string name;
    switch (w->kind) {
    case WindowKind::Dialog: name = "#32770"; break;
    case WindowKind::Desktop: name = "#32769"; break;
    case WindowKind::Host: name = w->widget->metaObject()->className(); break;
    case WindowKind::Control:
        // Group boxes answer "BUTTON" along with the push, radio and check buttons, as they do on
        // Windows.
        name = w->control_kind == ControlKind::Edit     ? "EDIT"
               : w->control_kind == ControlKind::Static ? "STATIC"
                                                        : "BUTTON";
        break;
    }
    return copy_out(name, buffer, size);
}

// ---- per-window words and procedures --------------------------------------------------------

intptr_t GetWindowLong(HWND window, int index)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr)
        return 0;
    switch (index) {
    case DWL_USER: return w->kind == WindowKind::Dialog ? w->dialog_user : 0;
    case GWL_WNDPROC: return w->kind == WindowKind::Control ? reinterpret_cast<intptr_t>(w->wndproc) : 0;
    case GWL_ID: return w->kind == WindowKind::Control ? w->id : 0;
    case GWL_USERDATA: return w->user_data;
    default: return 0;
    }
}

// The previous value lets a caller that replaces a procedure keep the old one and pass messages to
// it with CallWindowProc. 0 can also mean a refusal. GWL_ID can be read but not set.
intptr_t SetWindowLong(HWND window, int index, intptr_t value)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr)
        return 0;
    intptr_t previous = 0;
    switch (index) {
    case DWL_USER:
        if (w->kind != WindowKind::Dialog)
            return 0;
        previous = w->dialog_user;
        w->dialog_user = value;
        return previous;
    case GWL_WNDPROC:
        if (w->kind != WindowKind::Control || value == 0)
            return 0;   // a control always keeps a procedure
        previous = reinterpret_cast<intptr_t>(w->wndproc);
        w->wndproc = reinterpret_cast<ZELVO_WNDPROC>(value);
        return previous;
    case GWL_USERDATA:
        previous = w->user_data;
        w->user_data = value;
        return previous;
    default:
        return 0;
    }
}

int32_t CallWindowProc(ZELVO_WNDPROC proc, HWND window, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    if (proc == nullptr)
        return 0;
    return proc(window, message, wparam, lparam);
}

// Runs the procedure installed at this moment and returns when it has finished. Host and desktop
// windows have none here and give 0.
intptr_t SendMessage(HWND window, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr)
        return 0;
    if (w->kind == WindowKind::Dialog)
        return send_to_dialog(window, message, wparam, lparam);
    if (w->kind == WindowKind::Control && w->wndproc != nullptr)
        return CallWindowProc(w->wndproc, window, message, wparam, lparam);
    return 0;
}

intptr_t SendDlgItemMessage(HWND dialog, int id, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    HWND item = GetDlgItem(dialog, id);
    return item != nullptr ? SendMessage(item, message, wparam, lparam) : 0;
}

// True means queued, not handled. SendMessage looks the handle up again on delivery, so a message
// for a window destroyed meanwhile is dropped. Only the argument values are kept: memory that
// lparam points to must last until then.
bool PostMessage(HWND window, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    if (window_record(window) == nullptr || !ensure_application())
        return false;
    QMetaObject::invokeMethod(
        qApp, [=] { SendMessage(window, message, wparam, lparam); }, Qt::QueuedConnection);
    return true;
}

}  // namespace zelvo::plat
