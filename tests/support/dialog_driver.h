// A scripted user for dialog tests: queue what to do when a dialog (by template number or name)
// or a message box is shown; the action runs inside the dialog's own loop. Every modal dialog
// that nobody handles, or that stays open too long, is ended so that a test never hangs.
#pragma once
#include <QObject>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/scripted_user.h"
#include "platform/ui/ui.h"

namespace zelvo::test {

struct ShownDialog {
    uint16_t number;        // template number; 0 for a named template or a message box
    std::string name;       // template name
    std::string caption;
    std::string text;       // a message box's text
    bool message_box;
    bool modal;
};

// The result a dialog is ended with when nothing handled it (none of the command codes).
constexpr int16_t UNHANDLED_RESULT = -2;
constexpr int16_t TIMED_OUT_RESULT = -3;

class DialogDriver {
public:
    using Action = std::function<void(HWND dialog)>;

    explicit DialogDriver(int watchdog_ms = 5000);
    ~DialogDriver();
    DialogDriver(const DialogDriver &) = delete;
    DialogDriver &operator=(const DialogDriver &) = delete;

    // Each queued action is used once, by the first dialog that matches, in queue order.
    void on_dialog(uint16_t number, Action action);
    void on_dialog(const std::string &name, Action action);
    void on_message_box(Action action);

    const std::vector<ShownDialog> &shown() const { return shown_; }
    int unhandled() const { return unhandled_; }
    int timeouts() const { return timeouts_; }
    int pending_actions() const;

    // What a test reads and does on a dialog.
    static std::string text(HWND dialog, int id);
    static std::string caption(HWND dialog);
    static int focus_id(HWND dialog);   // -1 when the focus is not on a control of the dialog
    static bool type(HWND dialog, int id, const std::string &text);
    static bool click(HWND dialog, int id);
    static bool key(HWND dialog, plat::Key key, bool shift = false);
    static bool close(HWND dialog);
    static bool end(HWND dialog, int16_t result);

private:
    struct Entry {
        bool message_box;
        uint16_t number;
        std::string name;
        Action action;
        bool used = false;
    };
    static void on_shown(HWND dialog, void *self);
    void handle(HWND dialog);

    std::vector<Entry> queue_;
    std::vector<ShownDialog> shown_;
    int unhandled_ = 0;
    int timeouts_ = 0;
    int watchdog_ms_;
    QObject timers_;   // owns the scheduled actions; they die with the driver
};

}  // namespace zelvo::test
