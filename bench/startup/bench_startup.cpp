// Process start -> first dialog painted: zelvo-host --force and zelvo-host --demo against a
// minimal Qt program that shows one QDialog, run in turn under one X server (Xvfb, when it
// starts; Qt's offscreen platform otherwise). A preloaded probe takes the time of the first
// paint of a dialog and ends the program; the figures are min/median/max over the runs and the
// ratio of medians to the minimal program's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

long long now_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

struct Program {
    const char *name;
    std::vector<std::string> argv;
    double goal;                 // ratio to the minimal program; 0: the baseline
    std::vector<double> ms;
    int failures = 0;
};

// An X server for the runs: Xvfb on the first free display, which it names when it is ready.
struct XServer {
    pid_t pid = -1;
    std::string display;
    bool start()
    {
        int ready[2];
        if (pipe(ready) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(ready[1], 3);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
                   "tcp", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        std::string number;
        pollfd p{ready[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(ready[0]);
        if (number.empty()) {
            stop();
            return false;
        }
        display = ":" + number;
        return true;
    }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~XServer() { stop(); }
};

// One run of `program` in a fresh private directory; the milliseconds to its first dialog, or
// -1 when it painted none within 30 s.
double run_once(const Program &program, const std::string &display)
{
    char pattern[] = "/tmp/zelvo-bench-startup-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return -1;
    const std::string dir = pattern;
    const std::string stamp = dir + "/first-paint";
    mkdir((dir + "/runtime").c_str(), 0700);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        bool drop = false;
        for (const char *name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "ZELVO_", "TMPDIR=",
                                 "XDG_RUNTIME_DIR=", "LD_PRELOAD="})
            drop = drop || entry.rfind(name, 0) == 0;
        if (!drop)
            env.push_back(entry);
    }
    env.push_back(display.empty() ? "QT_QPA_PLATFORM=offscreen" : "DISPLAY=" + display);
    env.push_back("LD_PRELOAD=" ZELVO_PROBE);
    env.push_back("ZELVO_FIRST_PAINT_FILE=" + stamp);
    env.push_back("ZELVO_WINDIR=" + dir + "/windows");
    env.push_back("TMPDIR=" + dir);
    env.push_back("XDG_RUNTIME_DIR=" + dir + "/runtime");
    std::vector<char *> argp, envp;
    std::vector<std::string> argv = program.argv;
    for (std::string &a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const long long started = now_ns();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < 30000 && !ended; ++waited) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            usleep(1000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    long long painted = 0;
    std::ifstream(stamp) >> painted;
    usleep(50000);   // the demo's tools end with the host (they are told by the kernel)
    std::system(("rm -rf '" + dir + "'").c_str());
    return painted > 0 ? (painted - started) / 1e6 : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv)
{
    int runs = 15;
    bool offscreen = false;
    std::string host = ZELVO_HOST;
    std::string other;   // another build of zelvo-host, measured in the same rounds
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--offscreen")
            offscreen = true;
        else if (arg == "--host" && i + 1 < argc)
            host = argv[++i];
        else if (arg == "--compare" && i + 1 < argc)
            other = argv[++i];
        else {
            std::printf("Usage: bench_startup [--runs N] [--offscreen] [--host PATH] [--compare PATH]\n");
            return arg == "--help" ? 0 : 2;
        }
    }
    XServer x;
    const bool on_x = !offscreen && x.start();
    // Without a display zelvo-host's own scripted user answers; its first dialog is the same.
    std::vector<Program> programs = {
        {"minimal Qt dialog", {ZELVO_MINIMAL}, 0, {}},
        {"zelvo-host --force", {host, "--force"}, 1.2, {}},
        {"zelvo-host --demo", {host, "--demo"}, 1.5, {}},
    };
    if (!other.empty()) {
        programs.push_back({"compared --force", {other, "--force"}, 1.2, {}});
        programs.push_back({"compared --demo", {other, "--demo"}, 1.5, {}});
    }
    std::printf("Process start -> first dialog painted, %d runs each, on %s\n", runs,
                on_x ? ("Xvfb " + x.display).c_str() : "the offscreen platform");
    // One warm-up run each (libraries into the page cache), not counted.
    for (Program &p : programs)
        run_once(p, on_x ? x.display : "");
    for (int r = 0; r < runs; ++r)
        for (size_t k = 0; k < programs.size(); ++k) {
            Program &p = programs[(k + r) % programs.size()];   // the order turns every round
            const double ms = run_once(p, on_x ? x.display : "");
            if (ms < 0)
                ++p.failures;
            else
                p.ms.push_back(ms);
        }
    const double base = programs[0].ms.empty() ? 0 : median(programs[0].ms);
    const double base_min =
        programs[0].ms.empty() ? 0 : *std::min_element(programs[0].ms.begin(), programs[0].ms.end());
    // The ratio of medians is the figure; the ratio of minima shows it with the least noise of a
    // busy machine.
    std::printf("%-22s %9s %9s %9s %8s %8s %6s\n", "program", "min ms", "median", "max ms", "ratio",
                "(of min)", "goal");
    int missed = 0;
    for (const Program &p : programs) {
        if (p.ms.empty()) {
            std::printf("%-22s no dialog painted in %d runs\n", p.name, p.failures);
            ++missed;
            continue;
        }
        const double m = median(p.ms);
        const double ratio = base > 0 ? m / base : 0;
        const double low = *std::min_element(p.ms.begin(), p.ms.end());
        char goal[16] = "";
        if (p.goal > 0)
            std::snprintf(goal, sizeof goal, "%.2f", p.goal);
        std::printf("%-22s %9.1f %9.1f %9.1f %8.2f %8.2f %6s%s\n", p.name, low, m,
                    *std::max_element(p.ms.begin(), p.ms.end()), ratio, base_min > 0 ? low / base_min : 0, goal,
                    p.goal > 0 && ratio > p.goal ? "  MISSED" : "");
        if (p.failures > 0)
            std::printf("%-22s (%d runs painted no dialog)\n", "", p.failures);
    }
    return missed == 0 ? 0 : 1;
}
