// The dialog manager: dialogs built from templates (sizes in dialog units of the template font),
// modal and modeless runs, ending and destroying, and the dialog keyboard (Tab, Enter, Esc, arrows).
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <map>
#include <vector>
#include <string_view>

#include "platform/answers/environment.h"
#include "platform/ui/font_map.h"
#include "platform/ui/icon.h"
#include "platform/ui/text_codec.h"
#include "platform/ui/window_table.h"

namespace zelvo::plat {

namespace {

// Several tables may share one module (both libraries linked into one program).
using Tables = std::vector<std::span<const DialogTemplate>>;

// A function-local static is built on the first call, so the map is ready even when a table is
// registered during static initialisation.
std::map<HINSTANCE, Tables> &dialog_tables()
{
    static std::map<HINSTANCE, Tables> tables;
    return tables;
}

// Whether the user's last input was a key (or nothing yet) rather than a mouse press: a dialog
// opened from the keyboard shows where its focus is.
bool keyboard_input_last = true;

// Watches every key event so that GetKeyState sees the modifiers of the input being handled.
class ModifierWatch : public QObject {
public:
    using QObject::QObject;
    // Installed on the application object, so it sees an event before the receiver does. It only
    // records state and returns false throughout, which lets the event travel on.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            keyboard_input_last = true;
        else if (event->type() == QEvent::MouseButtonPress)
            keyboard_input_last = false;
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            auto *key = static_cast<QKeyEvent *>(event);
            Qt::KeyboardModifiers modifiers = key->modifiers();
            // The release of Shift can still carry the Shift flag; without this step Shift would
            // count as held until the next key event.
            if (event->type() == QEvent::KeyRelease && key->key() == Qt::Key_Shift)
                modifiers &= ~Qt::ShiftModifier;
            note_modifiers(modifiers);
        }
        return false;
    }
};

// Static texts show "&x" as "x" and "&&" as "&" unless the control has SS_NOPREFIX.
QString static_display_text(const std::string &text, uint32_t style)
{
    QString shown = from_1252(text.c_str());
    if (style & SS_NOPREFIX)
        return shown;
    QString out;
    // A '&' is dropped and the character after it is copied untested, so "&Name" gives "Name" and
    // "A&&B" gives "A&B". A lone '&' at the very end has nothing to mark and stays.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] == u'&' && i + 1 < shown.size())
            ++i;
        out.append(shown[i]);
    }
    return out;
}

// A horizontal unit is a quarter of base_x and a vertical one an eighth of base_y; the added 2 and
// 4 are half the divisor, so sizes round to nearest. With base_x 6, 7 units are (42 + 2) / 4 = 11
// pixels; with base_y 13, 14 units are (182 + 4) / 8 = 23.
int to_px_x(const WindowRecord &dialog, int units) { return (units * dialog.base_x + 2) / 4; }
int to_px_y(const WindowRecord &dialog, int units) { return (units * dialog.base_y + 4) / 8; }

// The kinds whose widget is a QAbstractButton. build_dialog relies on this for its cast, so a kind
// added here must have such a widget.
bool is_button(ControlKind kind)
{
    return kind == ControlKind::PushButton || kind == ControlKind::DefPushButton ||
           kind == ControlKind::RadioButton || kind == ControlKind::CheckBox;
}

// The range [first, last) of the group around control `index` (WS_GROUP starts a group).
std::pair<size_t, size_t> group_range(const WindowRecord &dialog, size_t index)
{
    // `index` must be a valid position in controls. The control's own WS_GROUP is tested first, so
    // a control that starts a group is its own `first`. With WS_GROUP on controls 2 and 6, index 4
    // gives [2, 6). Without any flag the range runs to the ends of the list, and handles without a
    // record are passed over.
    size_t first = index;
    while (first > 0) {
        WindowRecord *c = control_record(dialog.controls[first]);
        if (c != nullptr && (c->style & WS_GROUP))
            break;
        --first;
    }
    size_t last = index + 1;
    while (last < dialog.controls.size()) {
        WindowRecord *c = control_record(dialog.controls[last]);
        if (c != nullptr && (c->style & WS_GROUP))
            break;
        ++last;
    }
    return {first, last};
}

// Returns the number of controls when the handle is not in the dialog; run_mnemonic reads that
// value as "no starting point".
size_t index_in_dialog(const WindowRecord &dialog, HWND control)
{
    for (size_t i = 0; i < dialog.controls.size(); ++i)
        if (dialog.controls[i] == control)
            return i;
    return dialog.controls.size();
}

// An auto radio button: checking it clears the other radio buttons of its group.
void check_radio_in_group(HWND control)
{
    WindowRecord *c = control_record(control);
    if (c == nullptr)
        return;
    WindowRecord *dialog = dialog_record(c->parent);
    if (dialog == nullptr)
        return;
    auto [first, last] = group_range(*dialog, index_in_dialog(*dialog, control));
    for (size_t i = first; i < last && i < dialog->controls.size(); ++i) {
        WindowRecord *other = control_record(dialog->controls[i]);
        // The clicked button is set again too: with auto-exclusion off, a click on a checked radio
        // button has just unchecked it, and this puts the check back. setChecked does not emit
        // clicked, so button_clicked is not entered a second time.
        if (other != nullptr && other->control_kind == ControlKind::RadioButton)
            static_cast<QAbstractButton *>(other->widget.data())->setChecked(other->handle == control);
    }
}

// Reached from the clicked signal and, for arrow keys, straight from dialog_key. The radio group
// is brought up to date before the command goes out, so its receiver sees the new choice. The
// command may destroy the control, so nothing touches the record after it.
void button_clicked(HWND control)
{
    WindowRecord *c = control_record(control);
    if (c == nullptr)
        return;
    if (c->control_kind == ControlKind::RadioButton)
        check_radio_in_group(control);
    send_command(c->parent, c->id, control);
}

bool is_push_button(ControlKind kind)
{
    return kind == ControlKind::PushButton || kind == ControlKind::DefPushButton;
}

// The dialog's own default push button (its DEFPUSHBUTTON), or null.
WindowRecord *template_default_button(const WindowRecord &dialog)
{
    for (HWND h : dialog.controls)
        if (WindowRecord *c = control_record(h); c != nullptr && c->control_kind == ControlKind::DefPushButton)
            return c;
    return nullptr;
}

// The button drawn as the default follows the focus: a push button with the focus is the
// default while it has it; with the focus anywhere else the dialog's own default is again.
void follow_default_button(WindowRecord &dialog, HWND focus)
{
    WindowRecord *f = control_record(focus);
    WindowRecord *drawn = f != nullptr && is_push_button(f->control_kind) ? f : template_default_button(dialog);
    // Each push button is set, not just the new one, so the former default loses its frame. When
    // there is no button to draw, `drawn` is null and they all end up plain.
    for (HWND h : dialog.controls) {
        WindowRecord *c = control_record(h);
        if (c != nullptr && is_push_button(c->control_kind))
            static_cast<QPushButton *>(c->widget.data())->setDefault(c == drawn);
    }
}

// Focus that arrived by keyboard is drawn on the control that has it; a mouse press hides it.
void show_focus_mark(WindowRecord &dialog, bool shown)
{
    // This window attribute is what Qt styles consult when they decide whether to paint a focus
    // frame. No change means no repaint; otherwise just the focused control needs one.
    if (dialog.widget->testAttribute(Qt::WA_KeyboardFocusChange) == shown)
        return;
    dialog.widget->setAttribute(Qt::WA_KeyboardFocusChange, shown);
    if (WindowRecord *f = control_record(dialog_focus(dialog.handle)))
        f->widget->update();
}

// Moves the focus by keyboard (Tab, arrows, mnemonics): the focus mark shows.
void keyboard_focus(WindowRecord &dialog, HWND control)
{
    // The mark goes on before the focus moves, so the control that receives it is already painted
    // with the frame.
    show_focus_mark(dialog, true);
    SetFocus(control);
}

// The character of a key that can be a mnemonic (a letter or digit), upper-cased; 0 for others.
QChar mnemonic_char(int key)
{
    // Qt key codes up to 0xFF equal the Latin-1 character, while Tab, Enter, arrows and the like
    // lie far above. The space is left out because it presses the focused button.
    if (key <= 0x20 || key > 0xFF)
        return QChar();
    QChar c(static_cast<char16_t>(key));
    return c.isLetterOrNumber() ? c.toUpper() : QChar();
}

// The letter after the single '&' of a control's text (upper-cased), or none.
QChar mnemonic_of(const WindowRecord &c)
{
    // In an edit control '&' is ordinary content, and with SS_NOPREFIX it is shown as it stands,
    // so neither can name a mnemonic.
    if (c.control_kind == ControlKind::Edit || (c.control_kind == ControlKind::Static && (c.style & SS_NOPREFIX)))
        return QChar();
    QString text = from_1252(c.text.c_str());
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] != u'&')
            return text[i + 1].toUpper();
        // Stepping over the second '&' keeps it from being taken as a marker: "Save && E&xit"
        // yields X.
        ++i;   // "&&" is a plain '&'
    }
    return QChar();
}

// Runs the control whose mnemonic is `letter`, searching after the focus and wrapping: a button
// is clicked (a radio button or check box gets the focus first), a static text or group box
// gives the focus to the next control that takes it. False when no control has that mnemonic.
bool run_mnemonic(WindowRecord &dialog, HWND focus, QChar letter)
{
    size_t count = dialog.controls.size();
    size_t start = index_in_dialog(dialog, focus);
    for (size_t step = 1; step <= count; ++step) {
        // With 5 controls and the focus on 3 the order is 4, 0, 1, 2, 3, so the focused control
        // comes last and can still answer to its own letter. Without a focus in the dialog, start
        // equals count and the order is 0 to 4.
        size_t i = start >= count ? step - 1 : (start + step) % count;
        WindowRecord *c = control_record(dialog.controls[i]);
        // A disabled or hidden match does not end the search, so another control with the same
        // letter can answer. isHidden is false for a control that is merely waiting for its dialog
        // to be shown, which isVisible would not tell apart.
        if (c == nullptr || mnemonic_of(*c) != letter || !c->widget->isEnabled() || c->widget->isHidden())
            continue;
        if (c->control_kind == ControlKind::Static || c->control_kind == ControlKind::GroupBox) {
            // This search runs to the end of the list without wrapping. The letter counts as used
            // even when no control follows that can take the focus.
            for (size_t j = i + 1; j < count; ++j) {
                WindowRecord *next = control_record(dialog.controls[j]);
                if (next != nullptr && next->control_kind != ControlKind::Static &&
                    next->control_kind != ControlKind::GroupBox && next->widget->isEnabled() &&
                    !next->widget->isHidden()) {
                    keyboard_focus(dialog, next->handle);
                    if (next->control_kind == ControlKind::Edit)
                        static_cast<QLineEdit *>(next->widget.data())->selectAll();
                    return true;
                }
            }
            return true;
        }
        HWND target = c->handle;
        keyboard_focus(dialog, target);
        // Moving the focus can run code that destroys the control, so the record is looked up
        // again by handle. Only buttons get this far: edit controls have no mnemonic, and static
        // texts and group boxes returned above. click() toggles a check box and leads to
        // button_clicked through the signal.
        if (WindowRecord *live = control_record(target))
            static_cast<QAbstractButton *>(live->widget.data())->click();
        return true;
    }
    return false;
}

// Makes the bare widget as a child of the dialog; build_dialog registers it, places it and fills
// in the text of static and edit controls. An unlisted kind gives null, and build_dialog leaves
// that control out.
QWidget *make_control(DialogWidget *dialog, const ControlTemplate &t)
{
    QString text = from_1252(t.text);
    switch (t.kind) {
    case ControlKind::Static: {
        auto *label = new QLabel(dialog);
        // Plain text keeps Qt from reading something that looks like markup as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        Qt::Alignment horizontal = (t.style & SS_CENTER)  ? Qt::AlignHCenter
                                   : (t.style & SS_RIGHT) ? Qt::AlignRight
                                                          : Qt::AlignLeft;
        label->setAlignment(horizontal | Qt::AlignTop);
        label->setFocusPolicy(Qt::NoFocus);
        return label;
    }
    case ControlKind::Edit: {
        auto *edit = new EditControl(dialog);
        edit->setFrame((t.style & WS_BORDER) != 0);
        edit->setReadOnly((t.style & ES_READONLY) != 0);
        edit->setFocusPolicy(Qt::StrongFocus);
        edit->setAcceptDrops(false);   // a drop would put text in past the window procedure
        return edit;
    }
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto *button = new QPushButton(text, dialog);
        // Push buttons in a QDialog are auto-default unless told otherwise and would claim the
        // default frame by themselves; follow_default_button decides that here.
        button->setAutoDefault(false);
        button->setDefault(t.kind == ControlKind::DefPushButton);
        button->setFocusPolicy(Qt::StrongFocus);
        return button;
    }
    case ControlKind::RadioButton: {
        auto *radio = new QRadioButton(text, dialog);
        // Qt's own exclusion covers all radio buttons of one parent, so choosing in one group
        // would clear the others. check_radio_in_group does it within the WS_GROUP range instead.
        radio->setAutoExclusive(false);
        radio->setFocusPolicy(Qt::StrongFocus);
        return radio;
    }
    case ControlKind::CheckBox: {
        auto *check = new QCheckBox(text, dialog);
        check->setFocusPolicy(Qt::StrongFocus);
        return check;
    }
    case ControlKind::GroupBox: {
        auto *group = new QGroupBox(text, dialog);
        // The box is a sibling of the controls it surrounds, not their parent, so mouse events
        // have to pass through it.
        group->setAttribute(Qt::WA_TransparentForMouseEvents);
        group->setFocusPolicy(Qt::NoFocus);
        return group;
    }
    }
    return nullptr;
}

void show_dialog(HWND handle)
{
    WindowRecord *d = dialog_record(handle);
    if (d == nullptr)
        return;
    QWidget *w = d->widget;
    w->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        w->raise();   // the offscreen platform has no stacking to change
    w->activateWindow();
    QApplication::setActiveWindow(w);
    WindowRecord *focus = control_record(d->focus);
    // No control is remembered on a first showing unless the focus was set during WM_INITDIALOG;
    // then the first tab stop takes it. Later showings return to the control that had it last.
    if (focus == nullptr) {
        HWND first = GetNextDlgTabItem(handle, nullptr, false);
        focus = control_record(first);
        d->focus = first;
    }
    // The last kind of input decides about the focus mark on the first showing only; afterwards
    // keys and mouse presses inside the dialog keep it current.
    if (!d->shown_once)
        show_focus_mark(*d, keyboard_input_last);
    if (focus != nullptr)
        focus->widget->setFocus(Qt::OtherFocusReason);
    // Called directly because setFocus sends no FocusIn when the control already has the focus,
    // and then the event filter would not set the default button.
    follow_default_button(*d, d->focus);
    if (!d->shown_once) {
        // Set before the notification, so that showing the dialog again from within it does not
        // notify twice.
        d->shown_once = true;
        notify_dialog_shown(handle);
    }
}

// Builds the dialog and sends WM_INITDIALOG; null when it cannot be made.
HWND build_dialog(HINSTANCE module, const DialogTemplate &t, HWND owner, ZELVO_DLGPROC proc,
                  LPARAM param, bool modal)
{
    // The application must exist before the first widget is made, since Qt ends the process
    // otherwise.
    if (proc == nullptr || !ensure_application())
        return nullptr;
    WindowRecord *owner_record = window_record(owner);
    QWidget *owner_widget = owner_record != nullptr ? owner_record->widget.data() : nullptr;
    // The owner may itself be a control, but a dialog needs a top-level window as its Qt parent.
    // The handle stored as owner is still the one passed in.
    if (owner_widget != nullptr)
        owner_widget = owner_widget->window();

    auto *widget = new DialogWidget(owner_widget);
    HWND handle = register_window(WindowKind::Dialog, widget, owner_record ? owner : nullptr);
    widget->handle = handle;
    WindowRecord *d = dialog_record(handle);
    d->dlgproc = proc;
    d->module = module;
    d->modal = modal;
    d->template_number = t.name == nullptr ? t.number : 0;
    d->template_name = t.name != nullptr ? t.name : "";
    d->text = t.caption != nullptr ? t.caption : "";

    QFont font = font_for_face(t.font_face, t.point_size > 0 ? t.point_size : 8);
    widget->setFont(font);
    d->dialog_font = make_dialog_font(handle, font, t.font_face, t.point_size > 0 ? t.point_size : 8);
    // The base units come from the template's font and must be set before the first to_px_x or
    // to_px_y call below, as every size and position depends on them.
    dialog_base_units(font, d->base_x, d->base_y);

    // CustomizeWindowHint turns off the decorations Qt would add by default, so the title and the
    // close button appear only when the template's style asks for them.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (t.style & WS_CAPTION)
        flags |= Qt::WindowTitleHint;
    if (t.style & WS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    widget->setWindowFlags(flags);
    widget->setWindowTitle(from_1252(t.caption));
    widget->setWindowIcon(product_icon());
    widget->setFixedSize(to_px_x(*d, t.cx), to_px_y(*d, t.cy));
    QPoint origin(to_px_x(*d, t.x), to_px_y(*d, t.y));
    // Template positions count from the top left of the owner's window; with DS_ABSALIGN or
    // without an owner they are screen positions. With base_x 6, x = 20 is 30 pixels, so an owner
    // whose contents start at 400 puts the dialog at 430.
    if (owner_widget != nullptr && !(t.style & DS_ABSALIGN))
        origin = owner_widget->mapToGlobal(origin);
    widget->move(origin);

    for (const ControlTemplate &ct : t.controls) {
        QWidget *control = make_control(widget, ct);
        if (control == nullptr)
            continue;
        HWND ch = register_window(WindowKind::Control, control, handle);
        WindowRecord *c = control_record(ch);
        c->id = ct.id;
        c->control_kind = ct.kind;
        c->style = ct.style;
        c->text = ct.text != nullptr ? ct.text : "";
        c->wndproc = ct.kind == ControlKind::Edit ? edit_window_proc : control_window_proc;
        if (ct.kind == ControlKind::Edit) {
            static_cast<EditControl *>(control)->handle = ch;
            static_cast<EditControl *>(control)->setText(from_1252(ct.text));
        } else if (ct.kind == ControlKind::Static) {
            static_cast<QLabel *>(control)->setText(static_display_text(c->text, ct.style));
        }
        // The lambda holds the handle, not the record, so a click on a control that has been
        // forgotten finds no record and does nothing. With the dialog widget as context, the
        // connection ends when that widget does.
        if (is_button(ct.kind))
            QObject::connect(static_cast<QAbstractButton *>(control), &QAbstractButton::clicked,
                             widget, [ch] { button_clicked(ch); });
        control->setGeometry(to_px_x(*d, ct.x), to_px_y(*d, ct.y), to_px_x(*d, ct.cx),
                             to_px_y(*d, ct.cy));
        control->setEnabled(!(ct.style & WS_DISABLED));
        // Through this filter the dialog sees a control's keys before the control does, and learns
        // of focus changes and mouse presses.
        control->installEventFilter(widget);
        // Qt stacks later siblings on top, so a box listed after its controls would be painted
        // over them.
        if (ct.kind == ControlKind::GroupBox)
            control->lower();
        // The list keeps template order, on which group ranges, arrow keys and the mnemonic search
        // depend.
        d->controls.push_back(ch);
    }
    widget->installEventFilter(widget);
    apply_module_style(widget, module);

    HWND first = GetNextDlgTabItem(handle, nullptr, false);
    // All controls exist by now, so the procedure can reach them by id. A nonzero answer accepts
    // `first` as the focus; zero leaves the focus as the procedure set it. The message can destroy
    // the dialog or single controls, so both are looked up again afterwards.
    int16_t answer = send_to_dialog(handle, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    d = dialog_record(handle);
    if (d == nullptr)
        return nullptr;   // destroyed while it initialised
    if (answer != 0 && control_record(first) != nullptr)
        SetFocus(first);
    return handle;
}

// Takes the dialog apart: WM_DESTROY first, then the handles of its controls and itself.
void destroy_dialog(HWND handle, bool delete_now)
{
    WindowRecord *d = dialog_record(handle);
    if (d == nullptr)
        return;
    send_to_dialog(handle, WM_DESTROY, 0, 0);
    // The procedure may have destroyed the dialog from within WM_DESTROY; then the inner call has
    // done the work and there is nothing left to take apart.
    d = dialog_record(handle);
    if (d == nullptr)
        return;
    // When a modal dialog is destroyed while it runs, this lets run_modal out of its loop; it then
    // finds no record and returns DIALOG_FAILED.
    if (d->loop != nullptr)
        d->loop->quit();
    d->ended = true;
    // What is needed later is copied out first, because the record must not be used once
    // forget_window has run.
    QPointer<QWidget> widget = d->widget;
    HFONT font = d->dialog_font;
    std::vector<HWND> controls = d->controls;
    for (HWND c : controls)
        forget_window(c);
    forget_window(handle);
    drop_dialog_font(font);
    if (!widget.isNull()) {
        widget->hide();
        // run_modal asks for immediate deletion once its loop has ended. DestroyWindow may be
        // called from inside an event or signal of this very widget, so there the deletion waits
        // for the event loop.
        if (delete_now)
            delete widget.data();
        else
            widget->deleteLater();
    }
}

}  // namespace

// ---- DialogWidget ---------------------------------------------------------------------------

void DialogWidget::closeEvent(QCloseEvent *event)
{
    // Qt must not close the window itself: the request goes to the dialog procedure, and the
    // dialog stays open until EndDialog or DestroyWindow is called.
    event->ignore();
    HWND dialog = handle;
    if (send_to_dialog(dialog, WM_CLOSE, 0, 0) != 0 || dialog_record(dialog) == nullptr)
        return;
    // Unhandled: the dialog's default answer to a close request is the Cancel command.
    HWND cancel = GetDlgItem(dialog, IDCANCEL);
    // A disabled Cancel button refuses the request with a beep. A dialog without one still gets
    // the IDCANCEL command, with a null control.
    if (cancel != nullptr && !IsWindowEnabled(cancel)) {
        MessageBeep(0);
        return;
    }
    send_command(dialog, IDCANCEL, cancel);
}

void DialogWidget::keyPressEvent(QKeyEvent *event)
{
    if (dialog_key(handle, event->key(), event->modifiers()))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

bool DialogWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Returning true keeps the key from the control. A key that dialog_key declines, such as a
        // plain letter in an edit control, goes on to it.
        if (dialog_key(handle, key->key(), key->modifiers())) {
            key->accept();
            return true;
        }
    } else if (event->type() == QEvent::FocusIn && watched != this) {
        HWND control = handle_of(static_cast<QWidget *>(watched));
        WindowRecord *d = dialog_record(handle);
        if (d != nullptr && control != nullptr) {
            // Remembered so that show_dialog can give the focus back to the same control. The
            // dialog also filters itself, and its own FocusIn is excluded above because it is not
            // a control.
            d->focus = control;
            follow_default_button(*d, control);
        }
    } else if (event->type() == QEvent::MouseButtonPress) {
        if (WindowRecord *d = dialog_record(handle))
            show_focus_mark(*d, false);
    }
    return QDialog::eventFilter(watched, event);
}

// QDialog's version would hide the dialog and finish it; here a rejection becomes the Cancel
// command and the procedure decides.
void DialogWidget::reject()
{
    send_command(handle, IDCANCEL, GetDlgItem(handle, IDCANCEL));
}

// ---- keyboard -------------------------------------------------------------------------------

bool dialog_key(HWND dialog, int key, Qt::KeyboardModifiers modifiers)
{
    note_modifiers(modifiers);
    WindowRecord *d = dialog_record(dialog);
    if (d == nullptr)
        return false;
    HWND focus = dialog_focus(dialog);
    WindowRecord *f = control_record(focus);

    // A letter with Alt, or alone where the focused control takes no characters, is a mnemonic.
    if (QChar letter = mnemonic_char(key); !letter.isNull() && !(modifiers & (Qt::ControlModifier | Qt::MetaModifier))) {
        bool takes_characters = f != nullptr && f->control_kind == ControlKind::Edit;
        // Outside an edit control a letter is used up even when no mnemonic matches. Inside one,
        // only Alt with a letter is tried, and without a match it goes on to the control.
        if ((modifiers & Qt::AltModifier) || !takes_characters)
            return run_mnemonic(*d, focus, letter) || !takes_characters;
    }
    // Shift is left out of this test so that Shift+Tab gets through.
    if (modifiers & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier))
        return false;

    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        // Shift+Tab usually arrives as Key_Backtab, but may come as Key_Tab with the Shift
        // modifier; both go backwards.
        bool backwards = key == Qt::Key_Backtab || (modifiers & Qt::ShiftModifier);
        HWND next = GetNextDlgTabItem(dialog, focus, backwards);
        WindowRecord *n = control_record(next);
        if (n != nullptr) {
            keyboard_focus(*d, next);
            if (n->control_kind == ControlKind::Edit)
                static_cast<QLineEdit *>(n->widget.data())->selectAll();
        }
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // A push button with the focus answers Enter; else the default push button; else IDOK.
        WindowRecord *button = nullptr;
        if (f != nullptr && (f->control_kind == ControlKind::PushButton ||
                             f->control_kind == ControlKind::DefPushButton))
            button = f;
        // Skipped when the focused button was taken. A focused radio button or check box does not
        // answer Enter itself, so the dialog's default button does.
        for (size_t i = 0; button == nullptr && i < d->controls.size(); ++i) {
            WindowRecord *c = control_record(d->controls[i]);
            if (c != nullptr && c->control_kind == ControlKind::DefPushButton)
                button = c;
        }
        if (button == nullptr) {
            send_command(dialog, IDOK, GetDlgItem(dialog, IDOK));
            return true;
        }
        // A disabled default button ends the matter with a beep; Enter does not fall back to IDOK.
        if (!button->widget->isEnabled()) {
            MessageBeep(0);
            return true;
        }
        send_command(dialog, button->id, button->handle);
        return true;
    }
    case Qt::Key_Escape: {
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        if (cancel != nullptr && !IsWindowEnabled(cancel)) {
            MessageBeep(0);
            return true;
        }
        send_command(dialog, IDCANCEL, cancel);
        return true;
    }
    case Qt::Key_Up:
    case Qt::Key_Left:
    case Qt::Key_Down:
    case Qt::Key_Right: {
        // Elsewhere the arrows are declined, so an edit control can move its cursor with them.
        if (f == nullptr || f->control_kind != ControlKind::RadioButton)
            return false;
        bool backwards = key == Qt::Key_Up || key == Qt::Key_Left;
        size_t index = index_in_dialog(*d, focus);
        auto [first, last] = group_range(*d, index);
        size_t count = last - first;
        for (size_t step = 1; step < count; ++step) {
            // Wraps within the group. With group [2, 6) and the focus on 2, Up gives 2 + (0 + 4 -
            // 1) % 4 = 5, and Down from 5 gives 2 + (3 + 1) % 4 = 2. Adding count before
            // subtracting step keeps the unsigned value from going below zero. Steps stop short of
            // count, so the starting button is never chosen again.
            size_t i = backwards ? first + (index - first + count - step) % count
                                 : first + (index - first + step) % count;
            WindowRecord *c = control_record(d->controls[i]);
            if (c != nullptr && c->control_kind == ControlKind::RadioButton && c->widget->isEnabled()) {
                HWND target = c->handle;
                keyboard_focus(*d, target);
                // Moving with an arrow also selects: the check moves and the command is sent as
                // for a click. The command may destroy the dialog, so the loop is left without
                // reading `d` again.
                button_clicked(target);
                break;
            }
        }
        return true;
    }
    default:
        return false;
    }
}

// ---- the calls ------------------------------------------------------------------------------

bool ensure_application()
{
    static ModifierWatch *watch = nullptr;
    if (QCoreApplication::instance() == nullptr) {
        // Without a display and without a chosen platform Qt would end the host's process.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return false;
        // QApplication keeps references to argc and argv for its whole life, so they must be
        // static.
        static int argc = 1;
        static char name[] = "zelvo";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    // The host may already have an application object without widget support; dialogs cannot be
    // made under it.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) == nullptr)
        return false;
    if (watch == nullptr) {
        watch = new ModifierWatch(qApp);
        qApp->installEventFilter(watch);
    }
    return true;
}

// Only the span is stored, so the templates must outlive their registration. Registering the same
// array again replaces its entry, for instance with a new length, instead of adding a duplicate.
void register_dialog_templates(HINSTANCE module, std::span<const DialogTemplate> templates)
{
    Tables &tables = dialog_tables()[module];
    for (auto &table : tables)
        if (table.data() == templates.data()) {
            table = templates;
            return;
        }
    tables.push_back(templates);
}

const DialogTemplate *find_dialog_template(HINSTANCE module, ResourceId id)
{
    auto found = dialog_tables().find(module);
    if (found == dialog_tables().end())
        return nullptr;
    for (const auto &table : found->second) {
        for (const DialogTemplate &t : table) {
            // A named id matches named templates only, without regard to ASCII case, and a
            // numbered id matches only templates without a name. The first match in order of
            // registration wins, and the pointer leads into the registered array itself.
            if (id.name != nullptr) {
                if (t.name != nullptr && qstricmp(t.name, id.name) == 0)
                    return &t;
            } else if (t.name == nullptr && t.number == id.number) {
                return &t;
            }
        }
    }
    return nullptr;
}

int16_t run_modal(HINSTANCE module, const DialogTemplate &tmpl, HWND owner, ZELVO_DLGPROC proc,
                  LPARAM param)
{
    HWND handle = build_dialog(module, tmpl, owner, proc, param, true);
    if (handle == nullptr)
        return DIALOG_FAILED;
    WindowRecord *d = dialog_record(handle);
    // EndDialog may already have been called during WM_INITDIALOG; then the dialog is never shown
    // and its result is returned at once.
    if (!d->ended) {
        d->widget->setWindowModality(Qt::ApplicationModal);
        show_dialog(handle);
        d = dialog_record(handle);
        // Showing can run code that ends or destroys the dialog. At that point no loop is there to
        // quit, so starting one now would wait for an end that has already happened.
        if (d != nullptr && !d->ended) {
            QEventLoop loop;
            d->loop = &loop;
            loop.exec();
            d = dialog_record(handle);
            // The loop lives on this stack frame, so the record must not keep its address once
            // exec has returned.
            if (d != nullptr)
                d->loop = nullptr;
        }
    }
    if (d == nullptr)
        return DIALOG_FAILED;   // destroyed instead of ended
    // Read before destroy_dialog, which forgets the record.
    int16_t result = d->result;
    destroy_dialog(handle, true);
    return result;
}

int16_t DialogBoxParam(HINSTANCE module, ResourceId id, HWND owner, ZELVO_DLGPROC proc, LPARAM param)
{
    const DialogTemplate *t = find_dialog_template(module, id);
    if (t == nullptr || proc == nullptr || !modal_dialog_can_be_answered())
        return DIALOG_FAILED;
    return run_modal(module, *t, owner, proc, param);
}

HWND CreateDialogParam(HINSTANCE module, ResourceId id, HWND owner, ZELVO_DLGPROC proc, LPARAM param)
{
    const DialogTemplate *t = find_dialog_template(module, id);
    if (t == nullptr || proc == nullptr)
        return nullptr;
    HWND handle = build_dialog(module, *t, owner, proc, param, false);
    // Without WS_VISIBLE the dialog is complete but hidden until ShowWindow is called.
    if (handle != nullptr && (t->style & WS_VISIBLE))
        show_dialog(handle);
    return handle;
}

// Ends the dialog without destroying it. A modal one is taken apart by run_modal after its loop
// returns; a modeless one is hidden and keeps its handle until DestroyWindow.
bool EndDialog(HWND dialog, int16_t result)
{
    WindowRecord *d = dialog_record(dialog);
    if (d == nullptr)
        return false;
    d->ended = true;
    d->result = result;
    // There is no loop yet during WM_INITDIALOG; run_modal then notices the `ended` flag instead.
    if (d->loop != nullptr)
        d->loop->quit();
    if (!d->modal)
        d->widget->hide();
    return true;
}

bool DestroyWindow(HWND window)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr)
        return false;
    if (w->kind == WindowKind::Dialog) {
        destroy_dialog(window, false);
        return true;
    }
    if (w->kind == WindowKind::Control) {
        WindowRecord *d = dialog_record(w->parent);
        // Taken off the dialog's list first, so later walks over its controls do not meet a dead
        // handle.
        if (d != nullptr)
            std::erase(d->controls, window);
        QPointer<QWidget> widget = w->widget;
        forget_window(window);
        if (!widget.isNull()) {
            widget->hide();
            widget->deleteLater();
        }
        return true;
    }
    return false;   // host windows and the screen belong to others
}

bool IsWindow(HWND window)
{
    return window_record(window) != nullptr;
}

bool ShowWindow(HWND window, bool show)
{
    WindowRecord *w = window_record(window);
    if (w == nullptr || w->widget.isNull())
        return false;
    bool was_visible = w->widget->isVisible();
    // Dialogs go through show_dialog so that focus, default button and the first-showing notice
    // are dealt with. The result is whether the window was visible before, not whether the call
    // succeeded.
    if (w->kind == WindowKind::Dialog && show)
        show_dialog(window);
    else
        w->widget->setVisible(show);
    return was_visible;
}

bool IsWindowVisible(HWND window)
{
    WindowRecord *w = window_record(window);
    return w != nullptr && !w->widget.isNull() && w->widget->isVisible();
}

void UpdateWindow(HWND window)
{
    WindowRecord *w = window_record(window);
    // repaint draws before it returns, whereas the update() used by InvalidateRect only queues a
    // paint for the event loop.
    if (w != nullptr && !w->widget.isNull() && w->widget->isVisible())
        w->widget->repaint();
}

void InvalidateRect(HWND window)
{
    WindowRecord *w = window_record(window);
    if (w != nullptr && !w->widget.isNull())
        w->widget->update();
}

}  // namespace zelvo::plat
