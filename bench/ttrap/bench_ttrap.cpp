// Benchmark of the response wait on a real pseudo-terminal, against baselines measured in the same
// run: (a) processor time while ttrap waits 5 seconds for a text that never comes, against Qt's own
// blocking event loop waiting as long; (b) the delay from the other side writing the last byte of
// the expected text to ttrap returning, against a bare poll+read loop on the same pty, rounds of
// the two interleaved. A QApplication is present unless --no-qt is given.
// Usage: bench_ttrap [--no-qt] [RUNS] (default 3); figures are min/median/max over runs.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include "platform/profile/profile.h"
#include "services/modem/response.h"
#include "services/serial/serial.h"

#include "bench/common/spread.h"

namespace {

constexpr double kGoalCpuPercent = 0.05;   // of one core while ttrap waits
constexpr double kGoalP99Ratio = 1.2;      // ttrap's p99 against the bare loop's p99
constexpr int kRounds = 300;               // replies per receiver and run

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

template <typename Wait>
double percent_of_core(Wait wait) {
    const double c0 = cpu_seconds(), w0 = now_seconds();
    wait();
    return 100.0 * (cpu_seconds() - c0) / (now_seconds() - w0);
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * (v.size() - 1) + 0.5)];
}

void print(const char *what, const Spread &s, const char *unit) { ::print(what, s, unit, 34); }

// A bare reader of the same pty: poll until readable, read, until the text ends in "OK".
bool bare_wait_for_ok(int fd) {
    char last[2] = {0, 0};
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) return false;
        char buffer[64];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i) {
            last[0] = last[1];
            last[1] = buffer[i];
        }
        if (last[0] == 'O' && last[1] == 'K') return true;
    }
}

}  // namespace

int main(int argc, char **argv) {
    bool with_qt = true;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-qt") == 0) with_qt = false;
        else if (std::strcmp(argv[i], "--qt") == 0) with_qt = true;
        else runs = std::atoi(argv[i]);
    }
    if (runs < 1 || runs > 20) runs = 3;
    std::unique_ptr<QApplication> app;
    if (with_qt) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app = std::make_unique<QApplication>(argc, argv);
    }

    char dir[] = "/tmp/zelvo-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    setenv("ZELVO_WINDIR", dir, 1);
    int master = -1, slave = -1;
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
    zelvo::plat::WriteProfileString("ports", "COM1", name);
    if (_CommOpen("1", 9600, 'N', 8, 1) != 0) {
        std::fprintf(stderr, "cannot open %s\n", name);
        return 1;
    }
    // The bare reader reads the line through its own descriptor, raw and non-blocking like the
    // port's.
    int bare = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (bare < 0) return 1;

    std::vector<double> qt_cpu, ttrap_cpu, ttrap_p50, ttrap_p99, bare_p50, bare_p99, ratio;
    for (int run = 0; run < runs; ++run) {
        // (a) Waiting for nothing, and Qt's own loop waiting as long.
        if (with_qt)
            qt_cpu.push_back(percent_of_core([] {
                QEventLoop loop;
                QTimer::singleShot(5000, &loop, &QEventLoop::quit);
                loop.exec();
            }));
        int16_t result = 0;
        ttrap_cpu.push_back(percent_of_core(
            [&] { result = ttrap(500, "NEVER", static_cast<const char *>(nullptr)); }));
        if (result != WAIT_TIMED_OUT) std::fprintf(stderr, "idle wait gave %d\n", result);

        // (b) Delay from the last byte to the return, ttrap and the bare loop taking turns.
        std::vector<double> by_ttrap, by_bare;
        std::atomic<int> go{0};
        std::atomic<double> last_byte_at{0};
        std::thread writer([&] {
            std::mt19937 random(7 + run);
            for (int i = 1; i <= 2 * kRounds; ++i) {
                while (go.load() < i) std::this_thread::yield();
                usleep(3000 + random() % 7000);
                (void)!write(master, "\r\nO", 3);
                usleep(1000);
                last_byte_at.store(now_seconds());
                (void)!write(master, "K", 1);
            }
        });
        for (int i = 1; i <= 2 * kRounds; ++i) {
            // The reader not on turn must not see this reply: the pty has one input queue.
            go.store(i);
            const bool ttrap_turn = i % 2 == 1;
            bool seen;
            if (ttrap_turn) seen = ttrap(200, "OK", static_cast<const char *>(nullptr)) == 0;
            else seen = bare_wait_for_ok(bare);
            const double returned = now_seconds();
            if (!seen) {
                std::fprintf(stderr, "round %d: no reply seen\n", i);
                continue;
            }
            (ttrap_turn ? by_ttrap : by_bare).push_back((returned - last_byte_at.load()) * 1000.0);
        }
        writer.join();
        ttrap_p50.push_back(quantile(by_ttrap, 0.5));
        ttrap_p99.push_back(quantile(by_ttrap, 0.99));
        bare_p50.push_back(quantile(by_bare, 0.5));
        bare_p99.push_back(quantile(by_bare, 0.99));
        ratio.push_back(ttrap_p99.back() / bare_p99.back());
    }

    std::printf("bench_ttrap: %d runs, %s, %d replies per reader and run\n", runs,
                with_qt ? "QApplication (offscreen)" : "no Qt application", kRounds);
    if (with_qt) print("Qt's blocking loop, 5 s", spread(qt_cpu), "% of a core");
    const Spread cpu = spread(ttrap_cpu);
    print("ttrap waiting 5 s for nothing", cpu, "% of a core");
    print("last byte -> return, bare p50", spread(bare_p50), "ms");
    print("last byte -> return, bare p99", spread(bare_p99), "ms");
    print("last byte -> return, ttrap p50", spread(ttrap_p50), "ms");
    print("last byte -> return, ttrap p99", spread(ttrap_p99), "ms");
    const Spread r = spread(ratio);
    print("ttrap p99 / bare p99", r, "");
    std::printf("goal: ttrap waiting at most %.2f%% of a core (median %.4f%%: %s)\n", kGoalCpuPercent,
                cpu.median, cpu.median <= kGoalCpuPercent ? "met" : "NOT MET");
    std::printf("goal: p99 at most %.1f times the bare loop's (median %.2f: %s)\n", kGoalP99Ratio,
                r.median, r.median <= kGoalP99Ratio ? "met" : "NOT MET");

    _ModemReleaseBuffers();
    _CommClose();
    close(bare);
    close(master);
    close(slave);
    std::string cleanup = std::string(dir);
    unlink((cleanup + "/WIN.INI").c_str());
    unlink((cleanup + "/win.ini").c_str());
    rmdir(dir);
    return 0;
}
