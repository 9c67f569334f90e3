// Benchmark of the response wait on a real pseudo-terminal: (a) processor time used while ttrap
// waits 5 seconds for a text that never comes, (b) the delay from the other side writing the
// last byte of the expected text to ttrap returning. With --qt a QApplication is present.
#include <pty.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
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

namespace {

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

}  // namespace

int main(int argc, char **argv) {
    bool with_qt = argc > 1 && std::strcmp(argv[1], "--qt") == 0;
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

    // (a) Waiting for nothing.
    double cpu0 = cpu_seconds(), wall0 = now_seconds();
    int16_t result = ttrap(500, "NEVER", static_cast<const char *>(nullptr));
    double cpu = cpu_seconds() - cpu0, wall = now_seconds() - wall0;
    std::printf("idle wait%s: result %d, %.3f s waited, %.4f s processor time = %.3f%% of one core\n",
                with_qt ? " (QApplication)" : "", result, wall, cpu, 100.0 * cpu / wall);

    // (b) Delay from the last byte to the return.
    constexpr int rounds = 200;
    std::vector<double> delays;
    std::atomic<int> go{0};
    std::atomic<double> last_byte_at{0};
    std::thread writer([&] {
        std::mt19937 random(7);
        for (int i = 1; i <= rounds; ++i) {
            while (go.load() < i) std::this_thread::yield();
            usleep(3000 + random() % 7000);
            (void)!write(master, "\r\nO", 3);
            usleep(1000);
            last_byte_at.store(now_seconds());
            (void)!write(master, "K", 1);
        }
    });
    for (int i = 1; i <= rounds; ++i) {
        go.store(i);
        int16_t r = ttrap(200, "OK", static_cast<const char *>(nullptr));
        double returned = now_seconds();
        if (r != 0) {
            std::fprintf(stderr, "round %d: result %d\n", i, r);
            continue;
        }
        delays.push_back((returned - last_byte_at.load()) * 1000.0);
    }
    writer.join();
    std::sort(delays.begin(), delays.end());
    if (!delays.empty()) {
        auto at = [&](double q) { return delays[static_cast<size_t>(q * (delays.size() - 1))]; };
        std::printf("last byte to return over %zu rounds: median %.3f ms, p90 %.3f ms, max %.3f ms\n",
                    delays.size(), at(0.5), at(0.9), delays.back());
    }
    _ModemReleaseBuffers();
    _CommClose();
    close(master);
    close(slave);
    std::string cleanup = std::string(dir);
    unlink((cleanup + "/WIN.INI").c_str());
    unlink((cleanup + "/win.ini").c_str());
    rmdir(dir);
    return 0;
}
