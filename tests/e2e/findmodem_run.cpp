// A helper of the clock-change test: calls ZELVO_FINDMODEM on COM1 only at 1200 bit/s, where a
// pseudo-terminal that never answers stands for a port without a modem, again and again until
// local time has left summer time and one more call has run. One line per call: its result, the
// local time and summer-time flag at its start and end, and the seconds it took on the steady
// clock. With --qt a QCoreApplication is present.
#include <pty.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include "include/zelvsys.h"
#include "platform/profile/profile.h"

namespace {

struct Moment {
    char text[16];
    int dst;
};

Moment local_now() {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    Moment m{};
    std::strftime(m.text, sizeof m.text, "%H:%M:%S", &local);
    m.dst = local.tm_isdst;
    return m;
}

double steady_seconds() {
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char **argv) {
    std::unique_ptr<QCoreApplication> app;
    if (argc > 1 && std::strcmp(argv[1], "--qt") == 0)
        app = std::make_unique<QCoreApplication>(argc, argv);
    char dir[] = "/tmp/zelvo-findmodem-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    setenv("ZELVO_WINDIR", dir, 1);
    int master = -1, slave = -1;
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 2;
    if (!zelvo::plat::WriteProfileString("ports", "COM1", name)) return 2;

    bool crossed = false;
    int status = 0;
    for (int call = 1; call <= 12; ++call) {
        const Moment start = local_now();
        const double began = steady_seconds();
        int16_t port = 1;
        int32_t rate = 1200;
        const int16_t result = ZELVO_FINDMODEM(&port, &rate, 1);
        const double took = steady_seconds() - began;
        const Moment end = local_now();
        std::printf("call %d: result %d port %d, %s dst %d -> %s dst %d, %.2f s\n", call, result,
                    port, start.text, start.dst, end.text, end.dst, took);
        std::fflush(stdout);
        if (crossed) break;
        if (start.dst > 0 && end.dst == 0) crossed = true;
        if (end.dst == 0 && !crossed) {
            status = 3;   // never saw summer time: the clock did not start where asked
            break;
        }
    }
    std::printf(crossed ? "crossed the change\n" : "did not cross the change\n");
    close(master);
    close(slave);
    std::string base(dir);
    unlink((base + "/win.ini").c_str());
    unlink((base + "/WIN.INI").c_str());
    rmdir(dir);
    return crossed ? status : 3;
}
