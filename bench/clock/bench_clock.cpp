// Measures, on the real clock with a QApplication present (offscreen), the processor time of
// _WaitMillis(2000) against Qt's own blocking event loop waiting as long in the same run, the cost
// of a 2-second _TimerCheck polling loop, and how soon a byte arriving on a watched descriptor is
// seen by such a loop. Usage: bench_clock [RUNS] (default 5); figures are min/median/max over runs.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/clock/time_source.h"
#include "services/clock/clock.h"

#include "bench/common/spread.h"

namespace {

constexpr double kGoalPercent = 0.05;   // of one core, for a 2-second wait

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

// Processor time of `wait` as a percentage of one core over its wall time.
template <typename Wait>
double percent_of_core(Wait wait) {
    const double c0 = cpu_ms(), w0 = wall_ms();
    wait();
    return 100.0 * (cpu_ms() - c0) / (wall_ms() - w0);
}

void print(const char *what, const Spread &s, const char *unit) { ::print(what, s, unit, 36); }

}  // namespace

int main(int argc, char **argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 1 || runs > 50) runs = 5;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::vector<double> qt_loop, wait, timer_loop, mean_latency, worst_latency;
    int fds[2];
    if (pipe(fds) != 0)
        return 1;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    for (int run = 0; run < runs; ++run) {
        // Qt's own blocking event loop, two seconds: the floor a wait can reach.
        qt_loop.push_back(percent_of_core([] {
            QEventLoop loop;
            QTimer::singleShot(2000, &loop, &QEventLoop::quit);
            loop.exec();
        }));

        // A plain two-second wait.
        wait.push_back(percent_of_core([] { _WaitMillis(2000); }));

        // A timer of two seconds polled until it expires, as the response waits do.
        timer_loop.push_back(percent_of_core([] {
            _TimerReset();
            const int16_t slot = _TimerStart(200);
            while (_TimerCheck(slot) != TIMER_EXPIRED) {
            }
        }));

        // The same loop on a watched pipe: how soon a byte written by another thread is seen.
        zelvo::plat::watch_descriptor(fds[0]);
        double worst = 0, total = 0;
        const int bytes = 20;
        for (int i = 0; i < bytes; ++i) {
            double written_at = 0;
            std::thread writer([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(37 + i * 3));
                written_at = wall_ms();
                (void)!write(fds[1], "x", 1);
            });
            _TimerReset();
            const int16_t slot = _TimerStart(1000);
            char byte;
            while (read(fds[0], &byte, 1) != 1 && _TimerCheck(slot) != TIMER_EXPIRED) {
            }
            const double seen_at = wall_ms();
            writer.join();
            worst = std::max(worst, seen_at - written_at);
            total += seen_at - written_at;
        }
        _TimerReset();
        zelvo::plat::unwatch_descriptor(fds[0]);
        mean_latency.push_back(total / bytes);
        worst_latency.push_back(worst);
    }

    std::printf("bench_clock: %d runs, QApplication (%s)\n", runs, qPrintable(app.platformName()));
    const Spread qt = spread(qt_loop), w = spread(wait);
    print("Qt's blocking loop, 2 s", qt, "% of a core");
    print("_WaitMillis(2000)", w, "% of a core");
    print("_TimerCheck loop, 2 s timer", spread(timer_loop), "% of a core");
    print("byte seen after arrival, mean", spread(mean_latency), "ms");
    print("byte seen after arrival, worst", spread(worst_latency), "ms");
    std::printf("goal: _WaitMillis(2000) at most %.2f%% of a core (median %.4f%%: %s)\n", kGoalPercent,
                w.median, w.median <= kGoalPercent ? "met" : "NOT MET");
    return 0;
}
