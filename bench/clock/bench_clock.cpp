// Measures the processor time of _WaitMillis(2000) and of a 2-second _TimerCheck polling loop on
// the real clock with a QApplication present (offscreen), and how soon a byte arriving on a
// watched descriptor is seen by such a loop. Goal: under 20 ms of CPU for a 2-second wait.
#include <QApplication>
#include <QByteArray>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "platform/clock/time_source.h"
#include "services/clock/clock.h"

namespace {

double cpu_ms() {
    struct timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double wall_ms() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void report(const char *what, double cpu, double wall) {
    std::printf("%-34s wall %7.1f ms  cpu %6.2f ms  (%.2f%% of a core)  %s\n", what, wall, cpu,
                100.0 * cpu / wall, cpu < wall / 100.0 ? "ok" : "OVER 1%");
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // 1. A plain two-second wait.
    double c0 = cpu_ms(), w0 = wall_ms();
    _WaitMillis(2000);
    report("_WaitMillis(2000)", cpu_ms() - c0, wall_ms() - w0);

    // 2. A timer of two seconds polled until it expires, as the response waits do.
    _TimerReset();
    c0 = cpu_ms();
    w0 = wall_ms();
    int16_t slot = _TimerStart(200);
    long checks = 0;
    while (_TimerCheck(slot) != TIMER_EXPIRED)
        ++checks;
    report("_TimerCheck loop, 2 s timer", cpu_ms() - c0, wall_ms() - w0);
    std::printf("%-34s %ld checks\n", "", checks);

    // 3. The same loop on a watched pipe: how soon a byte written by another thread is seen.
    int fds[2];
    if (pipe(fds) != 0)
        return 1;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    zelvo::plat::watch_descriptor(fds[0]);
    double worst = 0, total = 0;
    const int rounds = 20;
    for (int i = 0; i < rounds; ++i) {
        double written_at = 0;
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(37 + i * 3));
            written_at = wall_ms();
            (void)!write(fds[1], "x", 1);
        });
        _TimerReset();
        slot = _TimerStart(1000);
        char byte;
        while (read(fds[0], &byte, 1) != 1 && _TimerCheck(slot) != TIMER_EXPIRED) {
        }
        const double seen_at = wall_ms();
        writer.join();
        const double latency = seen_at - written_at;
        worst = latency > worst ? latency : worst;
        total += latency;
    }
    _TimerReset();
    zelvo::plat::unwatch_descriptor(fds[0]);
    std::printf("%-34s mean %.2f ms  worst %.2f ms over %d bytes\n", "byte seen after arrival",
                total / rounds, worst, rounds);
    return 0;
}
