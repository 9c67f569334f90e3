// Inside the dialog platform only: the record behind each window handle, the Qt widgets that
// stand in for dialogs and edit controls, and the helpers the platform's files share.
#pragma once
#include <QDialog>
#include <QEventLoop>
#include <QFont>
#include <QLineEdit>
#include <QPointer>
#include <string>
#include <vector>
#include "platform/ui/ui.h"

struct ZelvoFont {
    QFont font;
    zelvo::plat::LOGFONT description{};
    HWND owner_dialog = nullptr;   // the dialog's own font, given back with the dialog
};

namespace zelvo::plat {

enum class WindowKind { Dialog, Control, Host, Desktop };

struct WindowRecord {
    HWND handle = nullptr;
    WindowKind kind = WindowKind::Host;
    QPointer<QWidget> widget;
    HWND parent = nullptr;            // a control's dialog, a dialog's owner

    // controls
    uint16_t id = 0;
    ControlKind control_kind = ControlKind::Static;
    uint32_t style = 0;
    ZELVO_WNDPROC wndproc = nullptr;
    intptr_t user_data = 0;
    HFONT font = nullptr;             // set by SetFont; null: the dialog's font
    std::string text;                 // the text as given (with '&' prefixes)

    // dialogs
    ZELVO_DLGPROC dlgproc = nullptr;
    intptr_t dialog_user = 0;
    std::vector<HWND> controls;       // template order
    uint16_t template_number = 0;
    std::string template_name;
    HINSTANCE module = nullptr;
    HFONT dialog_font = nullptr;
    int base_x = 4, base_y = 8;       // pixels per 4 horizontal and 8 vertical dialog units
    bool modal = false;
    bool ended = false;
    bool shown_once = false;
    int16_t result = 0;
    QEventLoop *loop = nullptr;
    HWND focus = nullptr;             // the control that has (or will get) the focus
};

// The live record of a handle, or null (never made, destroyed, or its widget is gone).
WindowRecord *window_record(HWND window);
WindowRecord *dialog_record(HWND window);    // only when `window` is a live dialog
WindowRecord *control_record(HWND window);   // only when `window` is a live control
// The handle registered for a widget, or null.
HWND handle_of(const QWidget *widget);
HWND register_window(WindowKind kind, QWidget *widget, HWND parent);
void forget_window(HWND window);
// The dialogs made and not yet destroyed, oldest first.
std::vector<HWND> live_dialogs();

// Calls the dialog procedure (0 when there is none or the dialog is gone).
int16_t send_to_dialog(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam);
void send_command(HWND dialog, int id, HWND control);
// The default procedure of non-edit controls: texts, checks and fonts.
int32_t control_window_proc(HWND control, uint16_t message, WPARAM wparam, LPARAM lparam);

// The focus inside `dialog`, as Qt sees it or as last set.
HWND dialog_focus(HWND dialog);
// Keyboard handling of a dialog (Tab, Enter, Esc, arrows); true when the key was used.
bool dialog_key(HWND dialog, int key, Qt::KeyboardModifiers modifiers);
void note_modifiers(Qt::KeyboardModifiers modifiers);

// While a paste runs, the beeps of its refused characters are held and sound once at its end.
void hold_beeps();
void release_held_beeps();

// Every window a modal or modeless dialog shows goes through here.
void notify_dialog_shown(HWND dialog);
// true while a dialog-shown hook is installed (a scripted user answers the dialogs).
bool dialog_shown_hook_set();

// Runs a dialog from a template that need not be registered (message boxes).
int16_t run_modal(HINSTANCE module, const DialogTemplate &tmpl, HWND owner, ZELVO_DLGPROC proc,
                  LPARAM param);

// The style (3-D or not) of dialogs made from templates of `module`.
void apply_module_style(QWidget *widget, HINSTANCE module);

// A dialog window: close requests and keys go to the dialog procedure.
class DialogWidget : public QDialog {
public:
    explicit DialogWidget(QWidget *owner) : QDialog(owner) {}
    HWND handle = nullptr;
protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
public:
    void reject() override;
};

// An edit control: every character that reaches its text (typed, committed by an input method or
// pasted) and every paint goes through the control's window procedure.
class EditControl : public QLineEdit {
public:
    explicit EditControl(QWidget *parent) : QLineEdit(parent) {}
    HWND handle = nullptr;
    QPaintEvent *current_paint = nullptr;
    bool in_paint() const { return current_paint != nullptr; }
    void paint_self();                          // the control's own painting
    void key_self(QKeyEvent *event) { QLineEdit::keyPressEvent(event); }
    // Pastes `text` one character at a time through the procedure; one beep for all it refused.
    void paste_text(const QString &text);
protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
private:
    void type_characters(const QString &text);
};

}  // namespace zelvo::plat
