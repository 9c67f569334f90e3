// The clock services the waits of the services library poll: the BIOS time of day with its
// midnight flag, the DOS date, the millisecond clock, and the idle hook that sleeps until the host
// or the serial port has something, or a given time has passed. The real source is the default;
// tests install a virtual clock that advances when the idle hook runs.
#pragma once
#include <cstdint>
#include <memory>

namespace zelvo::plat {

struct TimeOfDay {
    int32_t ticks;   // 55 ms ticks since midnight, 0..1573039
    bool midnight;   // the day changed since the previous reading (raised once)
};

struct DosDate {
    int year;
    int month;
    int day;
};

class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual TimeOfDay bios_time_of_day() = 0;
    virtual DosDate get_date() = 0;
    virtual void set_date(DosDate date) = 0;     // moves a date kept in the process only
    virtual uint32_t current_time_ms() = 0;      // GetCurrentTime: monotonic milliseconds
    // Milliseconds from now until the time of day reads `ticks`, counting on through midnight;
    // 0 when it has just passed (up to half a day ago).
    virtual uint32_t ms_until_ticks(int32_t ticks) = 0;
    // Hands the processor back: sleeps until a host event arrives (and delivers it), a watched
    // descriptor has bytes, or `max_wait_ms` have passed; 0 only looks. Returns at once when a
    // watched descriptor has bytes its reader takes.
    virtual void idle(int32_t max_wait_ms) = 0;
    // The same for a short while (a few milliseconds).
    void idle() { idle(SHORT_IDLE_MS); }

    static constexpr int32_t SHORT_IDLE_MS = 20;
};

// The source in use (the real one unless a test installed another).
TimeSource &time_source();
// Installs `source` (null puts the real one back). The caller keeps ownership.
void set_time_source(TimeSource *source);

// The real source: the tick count and the milliseconds from a clock that never steps
// (CLOCK_BOOTTIME), anchored once to local time since midnight at the first reading, so that a
// wall-clock step (daylight saving, a user, NTP) moves nothing that is running; the midnight flag
// is raised once when that count passes the next midnight, and its reader moves the date on. The
// date is the local date of that first reading, kept in the process: moved by set_date, and, as
// DOS reading its clock, by midnights that passed unseen when it is read (no flag then follows). The idle hook sleeps in Qt's
// event dispatcher when a QCoreApplication runs on this thread, else in poll().
TimeSource &real_time_source();

// The system's clocks as the real source reads them.
class SystemClocks {
public:
    virtual ~SystemClocks() = default;
    virtual uint64_t steady_us() = 0;   // never steps; counts on through a suspend
    virtual int64_t wall_us() = 0;      // the wall clock, since the epoch: it may step at any time
};
SystemClocks &system_clocks();

// A source with the real source's rules over `clocks` (local time by the TZ rules in force),
// for tests that step the wall clock under it. Its idle hook is the real one.
std::unique_ptr<TimeSource> make_anchored_time_source(SystemClocks &clocks);

// Descriptors the idle hook waits on (the open serial port), so that a byte that arrives ends
// the sleep at once. Watching the same descriptor twice is harmless. Bytes that wait on a
// descriptor and that nobody takes end two sleeps at once; after that the descriptor is left out
// until its reader takes bytes (descriptor_read, or fewer bytes waiting), so that unread input
// does not turn the waits into a spin.
void watch_descriptor(int fd);
void unwatch_descriptor(int fd);
void descriptor_read(int fd);

// A clock for tests: time moves only by `step_ms` at each idle() call (and by advance()).
// The time of day follows from the starting point; when it passes midnight the counter wraps and
// the midnight flag is raised, and the date moves only when the reader advances it (set_date),
// as with the BIOS and DOS.
class VirtualClock : public TimeSource {
public:
    VirtualClock(DosDate date, int32_t start_ticks, uint32_t step_ms = 10);
    TimeOfDay bios_time_of_day() override;
    DosDate get_date() override;
    void set_date(DosDate date) override;
    uint32_t current_time_ms() override;
    uint32_t ms_until_ticks(int32_t ticks) override;
    // Moves time on by the step whatever `max_wait_ms` is.
    void idle(int32_t max_wait_ms) override;
    using TimeSource::idle;
    void advance(uint32_t ms);
    // Sets the time of day directly, as a user moving the clock would (no midnight flag).
    void set_ticks(int32_t ticks);
    // Raises the midnight flag for the next reading, as a BIOS whose counter just wrapped.
    void raise_midnight_flag();
    int idle_calls() const { return idle_calls_; }

private:
    DosDate date_;
    uint64_t day_ms_;      // milliseconds since midnight, below one day
    uint64_t ms_ = 0;
    uint32_t step_ms_;
    bool midnight_ = false;
    int idle_calls_ = 0;
};

}  // namespace zelvo::plat
