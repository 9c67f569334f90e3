// zelvo-stamp-demo: writes a stamp into an INI file in the Windows directory, reads it back, then
// runs three timers and a wait on the real clock and shows what they cost.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/clock/time_source.h"
#include "platform/module/module.h"
#include "platform/profile/profile.h"
#include "services/clock/clock.h"
#include "tools/common/cli.h"
#include "zelvsys.h"

namespace {

// Processor time used so far by the whole process, in milliseconds: 2 s and 500000000 ns give
// 2500.0. Callers subtract two readings, so only the difference counts.
double cpu_ms() {
    struct timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Returns 0 so that main can hand the result on as its exit status.
int usage() {
    std::puts("Usage: zelvo-stamp-demo [VALUE]\n"
              "Writes VALUE (default: the current time) as the stamp \"LastRun\" of zelvo-demo.ini\n"
              "in the Windows directory ($ZELVO_WINDIR, else $XDG_CONFIG_HOME/zelvo, else\n"
              "~/.config/zelvo), reads it back, and runs timers on the real clock.\n"
              "Options: --help (this text), --version.\n"
              "Example:\n"
              "  ZELVO_WINDIR=/tmp/zelvo-try zelvo-stamp-demo \"first run\"");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const char *tool = "zelvo-stamp-demo";
    const auto parsed = zelvo::cli::parse(tool, {}, {argv + 1, argv + argc});
    if (!parsed)
        return 2;
    // The first option decides and ends the run: whatever is not help is taken as the version
    // request, so a further option needs its own test before that.
    for (const auto &option : parsed->options) {
        if (option.first == zelvo::cli::kHelp)
            return usage();
        zelvo::cli::print_version(tool);
        return 0;
    }
    if (parsed->operands.size() > 1)
        return zelvo::cli::fail_usage(tool, "takes at most one VALUE");

    // 1. A stamp written and read back.
    const std::string dir = zelvo::plat::windows_directory();
    if (dir.empty()) {
        std::fprintf(stderr, "zelvo-stamp-demo: the Windows directory cannot be created\n");
        return 1;
    }
    // A longer operand is cut to 95 characters, which still exceeds the 80 named below, so cutting
    // cannot make an overlong value pass as a short one.
    char value[96];
    if (!parsed->operands.empty()) {
        std::snprintf(value, sizeof value, "%s", parsed->operands.front().c_str());
    } else {
        time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        std::strftime(value, sizeof value, "%Y-%m-%d %H:%M:%S", &local);
    }
    const char *ini = "zelvo-demo.ini";
    std::printf("Windows directory: %s\n", dir.c_str());
    const int16_t written = ZELVO_STAMP(ini, "LastRun", value);
    if (written == ZELVO_ERR_TOO_LONG) {
        std::printf("ZELVO_STAMP: the value is longer than 80 characters (111); nothing written\n");
    } else {
        std::printf("ZELVO_STAMP(%s, LastRun, \"%s\") = %d%s\n", ini, value, written,
                    written ? "" : "  (the file could not be written)");
    }
    char back[80];
    // Reads back even when the write failed; the text shown then does not come from this run.
    const int16_t read = ZELVO_READSTAMP(ini, "LastRun", back);
    std::printf("ZELVO_READSTAMP(%s, LastRun) = %d, \"%s\"\n", ini, read, back);
    std::printf("  file: %s\n", zelvo::plat::profile_path(ini).c_str());

    // 2. The clock: the tick count since midnight and the date.
    const int32_t ticks = _BiosTicks();
    const zelvo::plat::DosDate date = zelvo::plat::time_source().get_date();
    // The double constant keeps the product out of 32-bit arithmetic, which would overflow above
    // 24855 ticks. With 1573040 ticks to the day, 786520 ticks print as 43200.0 s.
    std::printf("BIOS ticks since midnight: %d (%.1f s); date %04d-%02d-%02d\n", ticks,
                ticks * 86400.0 / 1573040.0, date.year, date.month, date.day);

    // 3. Three timers polled together until all have run out.
    _TimerReset();
    const int32_t durations[] = {50, 100, 150};   // hundredths of a second
    int16_t slots[3];
    for (int i = 0; i < 3; ++i)
        slots[i] = _TimerStart(durations[i]);
    zelvo::plat::TimeSource &clock = zelvo::plat::time_source();
    // Taken after the timers have started, so the times printed leave out the starting itself.
    // Unsigned subtraction stays right if the counter wraps once: from 4294967290 to 10 is 16 ms.
    const uint32_t start = clock.current_time_ms();
    const double cpu_start = cpu_ms();
    int left = 3;
    while (left > 0) {
        for (int i = 0; i < 3; ++i) {
            if (slots[i] < 0 || _TimerCheck(slots[i]) != TIMER_EXPIRED)
                continue;
            // Integer division drops the fraction: 50 hundredths are 500 / 55 = 9 ticks, 100 give
            // 18 and 150 give 27. The slot number must be printed before it is overwritten.
            std::printf("timer %d (%d hundredths = %d ticks) ran out after %u ms\n", slots[i],
                        durations[i], durations[i] * 10 / 55, clock.current_time_ms() - start);
            // Marks the timer as reported, so later rounds skip it and left falls only once for
            // it.
            slots[i] = -1;
            --left;
        }
    }
    std::printf("  the polling loop used %.1f ms of processor time\n", cpu_ms() - cpu_start);

    // 4. A plain wait.
    const uint32_t wait_start = clock.current_time_ms();
    const double wait_cpu = cpu_ms();
    _WaitMillis(500);
    std::printf("_WaitMillis(500) returned after %u ms, using %.1f ms of processor time\n",
                clock.current_time_ms() - wait_start, cpu_ms() - wait_cpu);
    _TimerReset();
    // Only the stamp decides the exit status; the timer and wait figures are just shown.
    return written == 1 && read == ZELVO_OK ? 0 : 1;
}
