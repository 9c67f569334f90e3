// Window handles: each handle names one record; handles are never reused, so a destroyed window's
// handle stays "not a window" for good.
#include "platform/ui/window_table.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <map>
#include <memory>
#include <set>

namespace zelvo::plat {

namespace {

// Ties a widget back to its handle: register_window sets this property, handle_of reads it and
// forget_window clears it, so all three must use the same key.
constexpr const char *handle_property = "zelvo_window_handle";

struct Table {
    std::map<uintptr_t, std::unique_ptr<WindowRecord>> records;
    // Only ever counts up, so the first window gets 0x1000 and the next 0x1001. No handle comes
    // back, and map order is creation order.
    uintptr_t next = 0x1000;
};

Table &table()
{
    static Table t;
    return t;
}

DialogShownHook shown_hook = nullptr;
void *shown_context = nullptr;

std::set<HINSTANCE> &three_d_modules()
{
    // Never destroyed: library exit code may still switch the look off at process end.
    static auto *modules = new std::set<HINSTANCE>;
    return *modules;
}

}  // namespace

// A lookup can change the table: it erases a record whose widget is gone. Don't call it while
// iterating over the records, and don't keep the returned pointer across code that may destroy the
// window.
WindowRecord *window_record(HWND window)
{
    auto &records = table().records;
    auto it = records.find(reinterpret_cast<uintptr_t>(window));
    if (it == records.end())
        return nullptr;
    WindowRecord *record = it->second.get();
    // A Desktop record counts as live without a widget; for the other kinds a null widget means
    // the window is gone.
    if (record->kind != WindowKind::Desktop && record->widget.isNull()) {
        records.erase(it);   // the widget went away under us (a host window the host deleted)
        return nullptr;
    }
    return record;
}

WindowRecord *dialog_record(HWND window)
{
    WindowRecord *record = window_record(window);
    return record != nullptr && record->kind == WindowKind::Dialog ? record : nullptr;
}

WindowRecord *control_record(HWND window)
{
    WindowRecord *record = window_record(window);
    return record != nullptr && record->kind == WindowKind::Control ? record : nullptr;
}

// The property alone is not proof of a live window, so the handle read from it is looked up again
// before it is given out.
HWND handle_of(const QWidget *widget)
{
    if (widget == nullptr)
        return nullptr;
    QVariant value = widget->property(handle_property);
    if (!value.isValid())
        return nullptr;
    HWND handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(value.toULongLong()));
    return window_record(handle) != nullptr ? handle : nullptr;
}

HWND register_window(WindowKind kind, QWidget *widget, HWND parent)
{
    Table &t = table();
    uintptr_t key = t.next++;
    auto record = std::make_unique<WindowRecord>();
    HWND handle = reinterpret_cast<HWND>(key);
    record->handle = handle;
    record->kind = kind;
    record->widget = widget;
    record->parent = parent;
    // A null widget suits only the Desktop kind, because window_record drops any other record
    // without a widget on first lookup.
    if (widget != nullptr)
        widget->setProperty(handle_property, QVariant::fromValue<qulonglong>(key));
    t.records.emplace(key, std::move(record));
    return handle;
}

// Drops the record but leaves the widget undeleted. Searching the map directly rather than through
// window_record makes an unknown handle a plain no-op.
void forget_window(HWND window)
{
    auto &records = table().records;
    auto it = records.find(reinterpret_cast<uintptr_t>(window));
    if (it == records.end())
        return;
    // Without the property cleared, a widget that outlives its record would still carry the old
    // handle.
    if (!it->second->widget.isNull())
        it->second->widget->setProperty(handle_property, QVariant());
    records.erase(it);
}

// The result is a copy of the handles, so a caller may close dialogs while walking it, but should
// look each one up again before use.
std::vector<HWND> live_dialogs()
{
    std::vector<HWND> dialogs;
    for (auto &[key, record] : table().records)
        if (record->kind == WindowKind::Dialog && !record->widget.isNull())
            dialogs.push_back(record->handle);
    return dialogs;
}

int16_t send_to_dialog(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    WindowRecord *record = dialog_record(dialog);
    if (record == nullptr || record->dlgproc == nullptr)
        return 0;
    ZELVO_DLGPROC proc = record->dlgproc;   // the record may be gone when the call returns
    return proc(dialog, message, wparam, lparam);
}

void send_command(HWND dialog, int id, HWND control)
{
    // The id is cut to 16 bits without sign extension: -1 arrives as 65535, and 65537 as 1.
    send_to_dialog(dialog, WM_COMMAND, static_cast<WPARAM>(static_cast<uint16_t>(id)),
                   reinterpret_cast<LPARAM>(control));
}

// There is one hook at a time: a new one replaces the old, and null removes it. The context is
// handed back as given and must stay valid while the hook is set.
void set_dialog_shown_hook(DialogShownHook hook, void *context)
{
    shown_hook = hook;
    shown_context = context;
}

bool dialog_shown_hook_set()
{
    return shown_hook != nullptr;
}

void notify_dialog_shown(HWND dialog)
{
    if (shown_hook != nullptr)
        shown_hook(dialog, shown_context);
}

bool dialog_is_modal(HWND dialog)
{
    WindowRecord *record = dialog_record(dialog);
    return record != nullptr && record->modal;
}

uint16_t dialog_template_number(HWND dialog)
{
    WindowRecord *record = dialog_record(dialog);
    return record != nullptr ? record->template_number : 0;
}

// The text belongs to the record, so copy it if it must outlive the dialog. A handle that is no
// live dialog gives an empty string, not null.
const char *dialog_template_name(HWND dialog)
{
    WindowRecord *record = dialog_record(dialog);
    return record != nullptr ? record->template_name.c_str() : "";
}

// Changes only what later apply_module_style calls choose; widgets already styled keep their look.
// Repeating the same setting has no effect.
void set_3d_look(HINSTANCE module, bool on)
{
    if (on)
        three_d_modules().insert(module);
    else
        three_d_modules().erase(module);
}

bool has_3d_look(HINSTANCE module)
{
    return three_d_modules().count(module) != 0;
}

namespace {

// The application's style draws a focused push button just like the default one, and the
// default follows the focus: a keyboard user could not tell where Tab went. This style adds the
// focus frame inside a push button whose focus came by keyboard, as on radio buttons.
class FocusMarkStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        // The button is drawn first so that the focus frame lands on top of it.
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element != CE_PushButton || !(option->state & State_HasFocus) ||
            !(option->state & State_KeyboardFocusChange))
            return;
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(*option);
        // Three pixels in on each side: an 80 by 24 button gets a 74 by 18 frame.
        focus.rect = option->rect.adjusted(3, 3, -3, -3);
        focus.backgroundColor = option->palette.button().color();
        drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
};

}  // namespace

// Call this once the controls exist: in Qt a widget's style does not pass to its children, so each
// present descendant is set here and later ones are missed.
void apply_module_style(QWidget *widget, HINSTANCE module)
{
    // One shared instance of each style serves all widgets. setStyle takes no ownership, so the
    // application object owns them, and QPointer turns null if one is deleted, which makes the
    // next call build a new one.
    static QPointer<QStyle> bevelled;
    static QPointer<QStyle> flat;
    if (!has_3d_look(module)) {
        if (flat.isNull()) {
            flat = new FocusMarkStyle();
            flat->setParent(qApp);
        }
        widget->setStyle(flat);
        for (QWidget *child : widget->findChildren<QWidget *>())
            child->setStyle(flat);
        return;
    }
    if (bevelled.isNull()) {
        bevelled = QStyleFactory::create(QStringLiteral("Windows"));
        // If Qt cannot supply this style, the widgets keep the one they have.
        if (bevelled.isNull())
            return;
        bevelled->setParent(qApp);
    }
    widget->setStyle(bevelled);
    for (QWidget *child : widget->findChildren<QWidget *>())
        child->setStyle(bevelled);
}

}  // namespace zelvo::plat
