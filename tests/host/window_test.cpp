// zelvo-host's main window on a real X server (an Xvfb of the test's own): while the card's first
// dialog is up the window shows its title, status and counters. Skips (saying why) when Xvfb or
// xdotool is missing or the server does not start.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern char **environ;

namespace {

// Starts `args` with its output thrown away, in this process's environment with the "NAME=value"
// entries of `env` in place of the inherited ones of the same names; the process id, or -1.
pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
{
    std::vector<std::string> entries = env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string &given : env)
            replaced = replaced || entry.compare(0, given.find('=') + 1, given, 0, given.find('=') + 1) == 0;
        if (!replaced)
            entries.push_back(entry);
    }
    std::vector<char *> argv, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : entries)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// What a shell command prints, or empty.
std::string output_of(const std::string &command)
{
    std::string text;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr)
            text += buffer;
        pclose(pipe);
    }
    return text;
}

bool on_path(const char *program)
{
    return !output_of(std::string("command -v ") + program + " 2>/dev/null").empty();
}

// An Xvfb on the first free display; display is empty when it did not start.
struct XServer {
    pid_t pid = -1;
    std::string display;
    XServer()
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        fcntl(ready[0], F_SETFD, FD_CLOEXEC);
        pid = spawn({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1024x768x24",
                     "-nolisten", "tcp"});
        close(ready[1]);
        std::string number;
        pollfd p{ready[0], POLLIN, 0};
        char c;
        while (pid > 0 && poll(&p, 1, 10000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(ready[0]);
        if (!number.empty())
            display = ":" + number;
    }
    ~XServer() { stop(pid); }
};

// The id of the visible window named exactly `name` on `display`, or 0.
unsigned long window_named(const std::string &display, const std::string &name)
{
    const std::string ids = output_of("DISPLAY=" + display + " xdotool search --onlyvisible --name '^" +
                                      name + "$' 2>/dev/null");
    return std::strtoul(ids.c_str(), nullptr, 10);
}

// The pixels of `window` that differ from its top left corner's (its background).
int drawn_pixels(unsigned long window)
{
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
    if (image.isNull())
        return 0;
    const QRgb background = image.pixel(0, 0);
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            drawn += image.pixel(x, y) != background ? 1 : 0;
    return drawn;
}

TEST(HostWindow, ShowsItsContentsWhileTheCardsFirstDialogIsUp)
{
    for (const char *tool : {"Xvfb", "xdotool"})
        if (!on_path(tool))
            GTEST_SKIP() << tool << " is not installed";
    XServer x;
    if (x.display.empty())
        GTEST_SKIP() << "Xvfb did not start";
    char pattern[] = "/tmp/zelvo-host-window-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const char *tools = std::getenv("ZELVO_TOOLS_DIR");
    const std::string host = std::string(tools ? tools : ZELVO_BINARY_DIR "/tools") + "/zelvo-host/zelvo-host";
    // No scripted user: the card waits on its first dialog for a person.
    const pid_t pid = spawn({host, "--force"}, {"DISPLAY=" + x.display, "QT_QPA_PLATFORM=xcb",
                                                "ZELVO_WINDIR=" + dir + "/windows", "TMPDIR=" + dir});
    ASSERT_GT(pid, 0);

    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", x.display.c_str());
    static int argc = 1;
    static char name[] = "test_host";
    static char *argv[] = {name, nullptr};
    auto app = std::make_unique<QGuiApplication>(argc, argv);

    // The card's intro dialog ("Zelvo") comes up over the main window ("Kestrin"); the window's
    // contents follow its first paint. Looked for every 50 ms, for 10 s at most.
    unsigned long dialog = 0, window = 0;
    int drawn = 0;
    for (int tries = 0; tries < 200 && drawn == 0; ++tries) {
        usleep(50000);
        dialog = dialog ? dialog : window_named(x.display, "Zelvo");
        window = window ? window : window_named(x.display, "Kestrin");
        if (dialog != 0 && window != 0)
            drawn = drawn_pixels(window);
    }
    const bool dialog_still_up = window_named(x.display, "Zelvo") != 0;
    app.reset();
    stop(pid);
    std::system(("rm -rf '" + dir + "'").c_str());
    ASSERT_NE(dialog, 0u) << "the card's first dialog never came up";
    ASSERT_NE(window, 0u) << "the main window was never shown";
    EXPECT_TRUE(dialog_still_up);
    // The title, the status line and four counter rows: well over a few hundred pixels of text.
    EXPECT_GT(drawn, 500) << "the main window shows nothing while the card's dialog is up";
}

}  // namespace
