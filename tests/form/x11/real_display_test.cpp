// The card on a real X server: Xvfb with a keyboard layout that has dead keys, keys pressed with
// xdotool, Qt on its xcb platform composing them as a desktop does. Composed characters go
// through each field's class filter and capitalisation with their beeps; Tab moves the drawn
// focus and the default button, and Enter gives that button. Skips (saying why) when Xvfb,
// xdotool or setxkbmap is missing or the server does not start.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "dialogs/card_script.h"
#include "front_end/dialogs.h"
#include "front_end/form.h"
#include "front_end/library.h"
#include "front_end/session_steps.h"

extern char **environ;

namespace {

using namespace card_test;

// Runs a program to its end with its output thrown away; true when it exits with 0.
bool run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return failed == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool on_path(const char *program) { return run({"sh", "-c", std::string("command -v ") + program}); }

// An Xvfb of this test alone, on the first free display it finds (it writes the number to a pipe).
class XServer {
public:
    XServer()
    {
        for (const char *tool : {"Xvfb", "xdotool", "setxkbmap"})
            if (!on_path(tool)) {
                why_not = std::string(tool) + " is not installed";
                return;
            }
        int fds[2];
        if (pipe(fds) != 0) {
            why_not = "no pipe for Xvfb's display number";
            return;
        }
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const std::string fd = std::to_string(fds[1]);
        // -noreset: the keyboard layout set below stays when a client disconnects.
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24",
                                         "-nolisten", "tcp", "-noreset"};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int failed = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (failed != 0) {
            pid = -1;
            close(fds[0]);
            why_not = "Xvfb cannot be started";
            return;
        }
        std::string number;
        pollfd wait_for{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&wait_for, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            why_not = "Xvfb did not start a display within 10 s";
            return;
        }
        display = ":" + number;
        if (!run({"setxkbmap", "-display", display, "-layout", "us", "-variant", "intl"}))
            why_not = "setxkbmap cannot set the US international layout (dead keys)";
    }
    ~XServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    pid_t pid = -1;
    std::string display;
    std::string why_not;   // empty when the server runs
};

XServer *server = nullptr;

class FormOnX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new XServer;
        if (!server->why_not.empty())
            return;
        setenv("DISPLAY", server->display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Qt's own compose support, with the compose table of a UTF-8 locale.
        setenv("QT_IM_MODULE", "compose", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (!server->why_not.empty())
            GTEST_SKIP() << "no X server for the card: " << server->why_not;
        ASSERT_TRUE(plat::ensure_application());
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        std::memset(&record, 0, sizeof record);
        record.instance = library_instance;
        init_session_record(&record);
    }
    SessionRecord record;
};

// Presses keys (X keysym names) with xdotool on the window that has the X input focus, while
// this process goes on handling its events.
bool press_keys(const QStringList &keys)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                                                          QStringLiteral("30")} + keys);
    if (!xdotool.waitForStarted(5000))
        return false;
    if (!QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 10000))
        return false;
    return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

struct DeadKeyCase {
    const char *what;
    int control;
    QStringList keys;
    const char *shown;   // Windows-1252
    int beeps;
};

TEST_F(FormOnX11, DeadKeysComposeThroughTheFieldClasses)
{
    const DeadKeyCase cases[] = {
        {"circumflex e in First Name", 101, {"dead_circumflex", "e", "v", "e"}, "\xCAve", 0},
        {"acute space in Last Name", 103, {"o", "dead_acute", "space", "n", "e", "i", "l"}, "Oneil", 1},
        {"w circumflex (not in Windows-1252) in City", 108, {"p", "dead_circumflex", "w", "e"}, "Pe", 1},
        {"zip letters and a comma", 110, {"k", "1", "a", "comma", "dead_grave", "a"}, "K1A\xC0", 1},
    };
    std::vector<std::string> shown(std::size(cases));
    std::vector<int> beeps(std::size(cases), -1);
    bool active = false, keys_sent = true;
    CardScript script(60000);
    script.then(104, [&](HWND d) {
        QWidget *dialog = widget_of(d);
        active = QTest::qWaitForWindowActive(dialog, 5000);
        run({"xdotool", "windowfocus", "--sync", std::to_string(dialog->winId())});
        for (size_t i = 0; i < std::size(cases); ++i) {
            const DeadKeyCase &c = cases[i];
            plat::SetFocus(item(d, c.control));
            plat::process_events();
            plat::reset_beep_count();
            keys_sent = press_keys(c.keys) && keys_sent;
            // The server has the keys; let them all arrive before reading the field (a field
            // that never shows the expected text is read after the wait and fails below).
            (void)QTest::qWaitFor([&] { return text_of(d, c.control) == c.shown; }, 3000);
            plat::process_events();
            shown[i] = text_of(d, c.control);
            beeps[i] = plat::beep_count();
        }
        screenshot(d, "104-form-x11-dead-keys");
        click(d, 162);
    });
    EXPECT_EQ(show_registration_form(nullptr, &record), 162);
    ASSERT_TRUE(active) << "the form never became the active window";
    ASSERT_TRUE(keys_sent) << "xdotool failed";
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(shown[i], cases[i].shown) << cases[i].what;
        EXPECT_EQ(beeps[i], cases[i].beeps) << cases[i].what;
    }
    EXPECT_STREQ(record.first_name, "\xCAve");
    EXPECT_STREQ(record.last_name, "Oneil");
    EXPECT_STREQ(record.city, "Pe");
}

TEST_F(FormOnX11, TabMovesTheDrawnFocusAndTheDefaultButtonAndEnterGivesIt)
{
    bool active = false, on_continue = false, continue_default = false, print_default = true, mark = false;
    bool picture_changed = false;
    CardScript script(60000);
    script.then(109, [&](HWND d) {
        QWidget *dialog = widget_of(d);
        active = QTest::qWaitForWindowActive(dialog, 5000);
        run({"xdotool", "windowfocus", "--sync", std::to_string(dialog->winId())});
        QWidget *button = widget_of(item(d, 145));
        const QImage before = button->grab().toImage();
        (void)press_keys({"Tab"});
        on_continue = QTest::qWaitFor([&] { return plat::GetFocus() == item(d, 145); }, 3000);
        continue_default = static_cast<QPushButton *>(button)->isDefault();
        print_default = static_cast<QPushButton *>(widget_of(item(d, 124)))->isDefault();
        mark = dialog->testAttribute(Qt::WA_KeyboardFocusChange);
        plat::process_events();
        picture_changed = button->grab().toImage() != before;
        screenshot(d, "109-x11-tab-to-continue");
        (void)press_keys({"Return"});
    });
    EXPECT_EQ(show_success_dialog(nullptr, &record), 145);
    EXPECT_TRUE(active);
    EXPECT_TRUE(on_continue);
    EXPECT_TRUE(continue_default);
    EXPECT_FALSE(print_default);
    EXPECT_TRUE(mark);
    EXPECT_TRUE(picture_changed) << "Continue looks the same with and without the focus";
    EXPECT_FALSE(script.timed_out);
}

}  // namespace
