// bench_transmit: a whole ZELVO_TRANSMIT of a 600-byte record at 2400 bit/s through zelvo-modem
// and zelvo-service, timed, against the sum of the run's own waits (the one-second pauses, the
// escape's guard time, the modem's answer delay) and the line time the exchange needs. The line is
// full duplex: within one phase (the host writes, then reads until it writes again) the bytes of
// the two directions overlap (a command and its echo), so a phase needs the line time of the
// larger direction. A perfect run therefore has a ratio of 1.0 or a little more, never less.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "include/zelvsys.h"
#include "platform/comm/comm.h"
#include "tools/zelvo-host/rig.h"

namespace plat = zelvo::plat;

namespace {

constexpr long kRate = 2400;
constexpr long kConnectMs = 1000;
constexpr double kGoalRatio = 1.03;

// The termios driver, counting the bytes that cross the line each way, and per phase the larger of
// the two directions.
class CountingDriver : public plat::CommDriver {
public:
    long written = 0, read = 0;
    long phases = 0;
    long line_bytes = 0;   // the sum over the phases of the larger direction
    // Ends the phase under way.
    void end_phase() {
        if (phase_written == 0 && phase_read == 0) return;
        line_bytes += phase_written > phase_read ? phase_written : phase_read;
        ++phases;
        phase_written = phase_read = 0;
    }
    plat::CommDriver &real = plat::termios_comm_driver();
    int16_t OpenComm(const char *n, uint16_t i, uint16_t o) override { return real.OpenComm(n, i, o); }
    int16_t CloseComm(int16_t c) override { return real.CloseComm(c); }
    int16_t GetCommState(int16_t c, plat::DCB *d) override { return real.GetCommState(c, d); }
    int16_t SetCommState(const plat::DCB *d) override { return real.SetCommState(d); }
    uint16_t GetCommError(int16_t c, plat::COMSTAT *s) override { return real.GetCommError(c, s); }
    int16_t ReadComm(int16_t c, void *b, int16_t n) override {
        int16_t got = real.ReadComm(c, b, n);
        read += got < 0 ? -got : got;
        phase_read += got < 0 ? -got : got;
        return got;
    }
    int16_t WriteComm(int16_t c, const void *b, int16_t n) override {
        // A write after something was read starts the next phase.
        if (phase_read > 0) end_phase();
        int16_t put = real.WriteComm(c, b, n);
        written += put < 0 ? -put : put;
        phase_written += put < 0 ? -put : put;
        return put;
    }
    int16_t FlushComm(int16_t c, int16_t q) override { return real.FlushComm(c, q); }
    int32_t EscapeCommFunction(int16_t c, int16_t f) override { return real.EscapeCommFunction(c, f); }
    uint16_t *SetCommEventMask(int16_t c, uint16_t m) override { return real.SetCommEventMask(c, m); }
    bool EnableCommNotification(int16_t c, HWND w, int16_t i, int16_t o) override {
        return real.EnableCommNotification(c, w, i, o);
    }

private:
    long phase_written = 0, phase_read = 0;
};

int16_t quiet(intptr_t) { return 0; }

// A 600-byte transfer record: the sample registration with its company name filled out.
std::string record_of_600_bytes() {
    std::vector<std::string> fields = zelvo::host::sample_fields();
    std::string line = zelvo::host::transfer_record(fields);
    fields[4] += std::string(600 - line.size(), 'x');
    return zelvo::host::transfer_record(fields);
}

}  // namespace

int main(int argc, char **argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    if (runs < 1 || runs > 20) runs = 3;
    std::string record = record_of_600_bytes();
    // The run's own waits on the way: one second after opening the port, one after the set-up
    // command; the modem's answer delay; before the hang-up's escape one second of quiet, after
    // it one second (which also covers the modem's guard time); 250 ms before ATH.
    const double waits = 1.0 + 1.0 + kConnectMs / 1000.0 + 1.0 + 1.0 + 0.25;
    std::printf("record %zu bytes, line %ld bit/s; prescribed waits %.2f s\n", record.size(), kRate,
                waits);
    std::printf("%4s %8s %8s %7s %9s %9s %9s %7s\n", "run", "written", "read", "phases", "line s",
                "sum s", "measured", "ratio");
    std::vector<double> ratios;
    for (int run = 1; run <= runs; ++run) {
        zelvo::host::Rig rig;
        zelvo::host::RigOptions options;
        options.rate = kRate;
        options.modem_args = {"--connect-ms", std::to_string(kConnectMs)};
        std::string error;
        if (!rig.start(options, &error)) {
            std::fprintf(stderr, "bench_transmit: %s\n", error.c_str());
            return 1;
        }
        std::string path = rig.dir() + "/record.txt";
        zelvo::host::write_file(path, record);
        CountingDriver counting;
        plat::set_comm_driver(&counting);
        auto start = std::chrono::steady_clock::now();
        int16_t result = ZELVO_TRANSMIT(nullptr, nullptr, quiet, 2, path.c_str(), "5551234", "ZELVO",
                                        1, 50, 1, kRate, 2, 200, 0);
        double measured =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        plat::set_comm_driver(nullptr);
        counting.end_phase();
        if (result != 0) {
            std::fprintf(stderr, "bench_transmit: run %d ended with %d\n%s", run, result,
                         rig.logs().c_str());
            return 1;
        }
        double line = counting.line_bytes * 10.0 / kRate;
        double sum = waits + line;
        double ratio = measured / sum;
        ratios.push_back(ratio);
        std::printf("%4d %8ld %8ld %7ld %9.2f %9.2f %9.2f %7.3f\n", run, counting.written,
                    counting.read, counting.phases, line, sum, measured, ratio);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio min %.3f, median %.3f, max %.3f (goal: at most %.2f)\n", ratios.front(),
                ratios[ratios.size() / 2], ratios.back(), kGoalRatio);
    return 0;
}
