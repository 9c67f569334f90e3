// A scripted user for the card's dialogs: one step per dialog shown, in the order they appear.
// Each step acts on its dialog (types, clicks, presses keys) and ends it. An unexpected dialog is
// noted and closed, and a watchdog ends whatever is still open after a time limit, so a test never
// hangs. Also saves a picture of a dialog when ZELVO_SCREENSHOT_DIR names a directory.
#pragma once
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <unistd.h>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/scripted_user.h"
#include "platform/ui/ui.h"
#include "platform/ui/window_table.h"

namespace card_test {

namespace plat = zelvo::plat;

constexpr uint16_t message_box = 0;       // the template number a message box reports
constexpr int16_t ended_by_watchdog = -77;

class CardScript {
public:
    using Action = std::function<void(HWND dialog)>;

    explicit CardScript(int time_limit_ms = 20000)
    {
        plat::ensure_application();
        plat::set_dialog_shown_hook(&CardScript::shown, this);
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [this] { end_everything(); });
        watchdog.start(time_limit_ms);
    }
    ~CardScript()
    {
        plat::set_dialog_shown_hook(nullptr, nullptr);
        watchdog.stop();
    }
    CardScript(const CardScript &) = delete;
    CardScript &operator=(const CardScript &) = delete;

    // The next dialog shown must be `number`; `action` runs once its loop is running.
    CardScript &then(uint16_t number, Action action)
    {
        steps.push_back({number, std::move(action)});
        return *this;
    }

    std::vector<uint16_t> shown_dialogs;     // every dialog shown, modeless ones included
    std::vector<uint16_t> unexpected;        // dialogs that had no step waiting for them
    bool timed_out = false;
    bool all_steps_done() const { return steps.empty(); }

private:
    struct Step {
        uint16_t number;
        Action action;
    };

    static void shown(HWND dialog, void *context)
    {
        auto *self = static_cast<CardScript *>(context);
        QTimer::singleShot(0, [self, dialog] { self->run(dialog); });
    }

    void run(HWND dialog)
    {
        if (!plat::IsWindow(dialog))
            return;
        const uint16_t number = plat::dialog_template_number(dialog);
        shown_dialogs.push_back(number);
        if (!steps.empty() && steps.front().number == number) {
            Step step = std::move(steps.front());
            steps.pop_front();
            step.action(dialog);
            return;
        }
        if (number == 111)   // the modeless status window lives on its own
            return;
        unexpected.push_back(number);
        plat::EndDialog(dialog, ended_by_watchdog);
    }

    void end_everything()
    {
        timed_out = true;
        const std::vector<HWND> open = plat::live_dialogs();
        for (auto it = open.rbegin(); it != open.rend(); ++it)
            plat::EndDialog(*it, ended_by_watchdog);
        watchdog.start(1000);   // nested loops end one by one
    }

    std::deque<Step> steps;
    QTimer watchdog;
};

// A temporary directory of this test alone, made the process's $TMPDIR while it lives: the
// transfer file has one fixed name, so tests running side by side must not share a directory.
class PrivateTmpdir {
public:
    PrivateTmpdir()
    {
        if (const char *old = std::getenv("TMPDIR")) {
            had_old = true;
            old_value = old;
        }
        char pattern[] = "/tmp/zelvo-card-test-XXXXXX";
        if (::mkdtemp(pattern))
            path = pattern;
        if (!path.empty())
            ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~PrivateTmpdir()
    {
        if (had_old)
            ::setenv("TMPDIR", old_value.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    PrivateTmpdir(const PrivateTmpdir &) = delete;
    PrivateTmpdir &operator=(const PrivateTmpdir &) = delete;
    std::string path;

private:
    bool had_old = false;
    std::string old_value;
};

inline HWND item(HWND dialog, int id) { return plat::GetDlgItem(dialog, id); }

inline std::string text_of(HWND dialog, int id)
{
    char text[512] = "";
    plat::GetDlgItemText(dialog, id, text, sizeof text);
    return text;
}

inline QWidget *widget_of(HWND window)
{
    plat::WindowRecord *record = plat::window_record(window);
    return record ? record->widget.data() : nullptr;
}

// Types Unicode text into a control as key presses (for characters outside Windows-1252).
inline void type_unicode(HWND control, const QString &text)
{
    plat::SetFocus(control);
    if (QWidget *widget = widget_of(control))
        for (QChar c : text) {
            QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
}

inline void click(HWND dialog, int id) { plat::click(plat::GetDlgItem(dialog, id)); }

// Saves a picture of the dialog as <dir>/<name>.png when ZELVO_SCREENSHOT_DIR is set.
inline void screenshot(HWND dialog, const std::string &name)
{
    const char *dir = std::getenv("ZELVO_SCREENSHOT_DIR");
    QWidget *widget = widget_of(dialog);
    if (!dir || !*dir || !widget)
        return;
    plat::process_events();
    widget->grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

}  // namespace card_test
