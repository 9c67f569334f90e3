// The clock services the waits of the services library poll: the BIOS time of day with its
// midnight flag, the DOS date, the millisecond clock, and the idle hook that pumps the host's
// messages and hands the processor back. The real source is the default; tests install a
// virtual clock that advances when the idle hook runs.
#pragma once
#include <cstdint>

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
    // Dispatches pending host events; when there were none, yields for a short bounded time
    // (until a watched descriptor is readable or an event arrives, at most a few ms).
    virtual void idle() = 0;
};

// The source in use (the real one unless a test installed another).
TimeSource &time_source();
// Installs `source` (null puts the real one back). The caller keeps ownership.
void set_time_source(TimeSource *source);

// The real source: local time since midnight, the system date (a set date is kept in the
// process as an offset), CLOCK_MONOTONIC, Qt event processing when a QCoreApplication exists.
TimeSource &real_time_source();

// Descriptors the idle hook waits on (the open serial port), so that a byte that arrives ends
// the yield at once. Watching the same descriptor twice is harmless.
void watch_descriptor(int fd);
void unwatch_descriptor(int fd);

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
    void idle() override;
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
