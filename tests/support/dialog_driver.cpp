// The scripted user of the dialog tests: runs queued actions on dialogs as they are shown.
#include "support/dialog_driver.h"

#include <QTimer>

namespace zelvo::test {

DialogDriver::DialogDriver(int watchdog_ms) : watchdog_ms_(watchdog_ms)
{
    plat::ensure_application();
    // The hook hands this driver back as its context pointer, so the driver must stay at one
    // address while it is registered.
    plat::set_dialog_shown_hook(&DialogDriver::on_shown, this);
}

DialogDriver::~DialogDriver()
{
    // Cleared before the members go, so that a dialog shown later does not call into a destroyed
    // driver. timers_ is destroyed after this and takes the timers still waiting with it.
    plat::set_dialog_shown_hook(nullptr, nullptr);
}

void DialogDriver::on_dialog(uint16_t number, Action action)
{
    queue_.push_back(Entry{false, number, {}, std::move(action)});
}

void DialogDriver::on_dialog(const std::string &name, Action action)
{
    queue_.push_back(Entry{false, 0, name, std::move(action)});
}

void DialogDriver::on_message_box(Action action)
{
    queue_.push_back(Entry{true, 0, {}, std::move(action)});
}

int DialogDriver::pending_actions() const
{
    int count = 0;
    for (const Entry &e : queue_)
        count += e.used ? 0 : 1;
    return count;
}

void DialogDriver::on_shown(HWND dialog, void *self)
{
    static_cast<DialogDriver *>(self)->handle(dialog);
}

void DialogDriver::handle(HWND dialog)
{
    ShownDialog seen;
    seen.number = plat::dialog_template_number(dialog);
    seen.name = plat::dialog_template_name(dialog);
    seen.caption = caption(dialog);
    // A dialog with neither a template number nor a name counts as a message box. The next line
    // depends on this flag, since the text is read for message boxes alone.
    seen.message_box = seen.number == 0 && seen.name.empty();
    seen.text = seen.message_box ? text(dialog, plat::NO_ID) : std::string();
    seen.modal = plat::dialog_is_modal(dialog);
    shown_.push_back(seen);

    Entry *match = nullptr;
    for (Entry &e : queue_) {
        if (e.used)
            continue;
        // A message box fits only a message box entry. For other dialogs an entry with a name is
        // compared by name, and an entry without one by number.
        bool fits = seen.message_box ? e.message_box
                                     : !e.message_box && (e.name.empty() ? e.number == seen.number : e.name == seen.name);
        if (fits) {
            match = &e;
            break;
        }
    }
    if (match != nullptr) {
        // Marked when the dialog is shown, not when the action runs, so a second dialog shown
        // before the timer fires moves on to the next entry.
        match->used = true;
        // The timer gets its own copy, because a later on_dialog call can reallocate queue_ and
        // leave match pointing at nothing.
        Action action = match->action;
        // A zero timer waits until the dialog's loop runs. By then the dialog may be gone, hence
        // the IsWindow test.
        QTimer::singleShot(0, &timers_, [dialog, action] {
            if (plat::IsWindow(dialog))
                action(dialog);
        });
    } else if (seen.modal) {
        // A dialog that is not modal does not block its caller, so it is left open and not
        // counted.
        ++unhandled_;
        QTimer::singleShot(0, &timers_, [dialog] { plat::EndDialog(dialog, UNHANDLED_RESULT); });
    }
    if (seen.modal) {
        // Armed for handled dialogs too, since an action may leave its dialog open. A dialog that
        // closed in time is not counted.
        QTimer::singleShot(watchdog_ms_, &timers_, [this, dialog] {
            if (plat::IsWindow(dialog)) {
                ++timeouts_;
                plat::EndDialog(dialog, TIMED_OUT_RESULT);
            }
        });
    }
}

std::string DialogDriver::text(HWND dialog, int id)
{
    char buffer[1024];
    plat::GetDlgItemText(dialog, id, buffer, sizeof buffer);
    return buffer;
}

std::string DialogDriver::caption(HWND dialog)
{
    char buffer[256];
    plat::GetWindowText(dialog, buffer, sizeof buffer);
    return buffer;
}

int DialogDriver::focus_id(HWND dialog)
{
    HWND focus = plat::GetFocus();
    // Only a direct child of the dialog counts; focus on a window nested deeper gives -1.
    if (focus == nullptr || plat::GetParent(focus) != dialog)
        return -1;
    return plat::GetDlgCtrlID(focus);
}

bool DialogDriver::type(HWND dialog, int id, const std::string &text)
{
    HWND control = plat::GetDlgItem(dialog, id);
    return control != nullptr && plat::type_text(control, text.c_str());
}

bool DialogDriver::click(HWND dialog, int id)
{
    HWND control = plat::GetDlgItem(dialog, id);
    return control != nullptr && plat::click(control);
}

bool DialogDriver::key(HWND dialog, plat::Key key, bool shift)
{
    return plat::press_key(dialog, key, shift);
}

bool DialogDriver::close(HWND dialog)
{
    return plat::request_close(dialog);
}

bool DialogDriver::end(HWND dialog, int16_t result)
{
    return plat::EndDialog(dialog, result);
}

}  // namespace zelvo::test
