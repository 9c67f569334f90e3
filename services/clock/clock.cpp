// Ticks, timers and waiting: the tick reader that advances the date at midnight, the ten
// countdown timers kept in ticks of 55 ms, and the waits that keep the host's messages running.
#include "services/clock/clock.h"

#include <algorithm>
#include <climits>
#include "platform/clock/time_source.h"

namespace {

constexpr int TIMER_SLOTS = 10;
constexpr int32_t SLOT_FREE = -1;
constexpr int32_t MAX_TIMER_TICKS = 65543;   // one hour of ticks
// A host that posts events without end still gets its waits back after this many rounds.
constexpr int MAX_PUMP_ROUNDS = 64;
// The longest the idle hook sleeps without a look at the clock and the port.
constexpr int32_t HEARTBEAT_MS = 1000;

struct TimerTable {
    int32_t slots[TIMER_SLOTS] = {SLOT_FREE, SLOT_FREE, SLOT_FREE, SLOT_FREE, SLOT_FREE,
                                  SLOT_FREE, SLOT_FREE, SLOT_FREE, SLOT_FREE, SLOT_FREE};
    int32_t last_reading = 0;
    int16_t initialised = 0;
};

TimerTable g_timers;

// What the innermost wait under way asks of the idle hook: the end of a _WaitMillis on the
// millisecond clock, or no sleep at all while _TimerCheck pumps for a timer that has run out
// already (its answer is known; only the messages are due).
struct WaitState {
    bool end_set = false;
    uint32_t end = 0;
    bool no_sleep = false;
};

WaitState g_wait;

// Sets the state for as long as a wait runs; a wait inside it (from a dispatched message) puts
// the outer one's back when it is over.
struct WaitStateGuard {
    WaitState outer;
    explicit WaitStateGuard(WaitState state) : outer(g_wait) { g_wait = state; }
    WaitStateGuard(const WaitStateGuard &) = delete;
    WaitStateGuard &operator=(const WaitStateGuard &) = delete;
    ~WaitStateGuard() { g_wait = outer; }
};

// Milliseconds until the first running timer can run out, -1 when none runs. A timer that has run
// out already and waits to be collected cannot run out again.
int32_t ms_to_next_timer() {
    if (!g_timers.initialised)
        return -1;
    int32_t fewest = -1;
    for (int32_t slot : g_timers.slots) {
        if (slot == SLOT_FREE || slot == 0)
            continue;
        if (fewest < 0 || slot < fewest)
            fewest = slot;
    }
    if (fewest < 0)
        return -1;
    const int32_t due = static_cast<int32_t>((int64_t(g_timers.last_reading) + fewest) % TICKS_PER_DAY);
    const uint32_t ms = zelvo::plat::time_source().ms_until_ticks(due);
    return ms > uint32_t(HEARTBEAT_MS) ? HEARTBEAT_MS : static_cast<int32_t>(ms);
}

// How long the idle hook may sleep: until the end of the wait under way, the first timer that can
// run out or the heartbeat, whichever comes first.
int32_t idle_limit_ms() {
    if (g_wait.no_sleep)
        return 0;
    int32_t limit = HEARTBEAT_MS;
    if (g_wait.end_set) {
        const uint32_t left = g_wait.end - zelvo::plat::time_source().current_time_ms();
        limit = left > uint32_t(INT32_MAX) ? 0 : std::min<int32_t>(limit, static_cast<int32_t>(left));
    }
    const int32_t timer = ms_to_next_timer();
    if (timer >= 0)
        limit = std::min(limit, timer);
    return limit;
}

// A reading that is not the midnight marker (a second reading after the date moved on).
int32_t read_ticks_again() {
    int32_t reading = _BiosTicks();
    for (int tries = 0; reading == -1 && tries < 3; ++tries)
        reading = _BiosTicks();
    return reading == -1 ? 0 : reading;
}

// Lowers every running slot by the ticks elapsed since the last reading; a slot that reaches 0
// has run out and stays so until it is collected.
void update_slots() {
    const int32_t elapsed = _TimerElapsed();
    for (int32_t &slot : g_timers.slots) {
        if (slot == SLOT_FREE || slot == 0)
            continue;
        slot = slot > elapsed ? slot - elapsed : 0;
    }
}

bool is_last_day_of_month(int year, int month, int day) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day >= 31)
        return true;
    if (day == 30 && (month == 4 || month == 6 || month == 9 || month == 11))
        return true;
    return month == 2 && (day >= 29 || (day == 28 && !leap));
}

}  // namespace

int32_t _BiosTicks() {
    // 1. The time of day and the midnight flag.
    const zelvo::plat::TimeOfDay now = zelvo::plat::time_source().bios_time_of_day();
    // 2. Midnight passed: the date moves on and this reading is dropped.
    if (now.midnight) {
        _AdvanceDosDate();
        return -1;
    }
    // 3. The ticks since midnight.
    return now.ticks;
}

void _AdvanceDosDate() {
    zelvo::plat::TimeSource &source = zelvo::plat::time_source();
    // 1. Today.
    zelvo::plat::DosDate date = source.get_date();
    // 2. and 3. The next calendar day.
    if (is_last_day_of_month(date.year, date.month, date.day)) {
        date.day = 1;
        if (++date.month > 12) {
            date.month = 1;
            ++date.year;
        }
    } else {
        ++date.day;
    }
    // 4. Set it.
    source.set_date(date);
}

int32_t _TimerElapsed() {
    const int32_t last = g_timers.last_reading;
    // 1. A reading.
    const int32_t reading = _BiosTicks();
    // 2. The same day: a plain difference (negative when the clock was set back).
    if (reading != -1 && (reading >= last || last < TICKS_AT_22H)) {
        g_timers.last_reading = reading;
        return reading - last;
    }
    // 3. Midnight passed: a second reading, one day of ticks added.
    const int32_t second = read_ticks_again();
    g_timers.last_reading = second;
    return second - last + TICKS_PER_DAY;
}

int16_t _TimerStart(int32_t hundredths) {
    // 1. First use: all slots free, the clock starts from this reading.
    if (!g_timers.initialised) {
        for (int32_t &slot : g_timers.slots)
            slot = SLOT_FREE;
        int32_t reading = _BiosTicks();
        if (reading == -1)
            reading = read_ticks_again();
        g_timers.last_reading = reading;
        g_timers.initialised = 1;
    } else {
        // 2. Bring the others up to date, so that the new slot counts from its own start.
        update_slots();
    }
    // 3. The lowest free slot.
    int16_t slot = -1;
    for (int16_t i = 0; i < TIMER_SLOTS; ++i)
        if (g_timers.slots[i] == SLOT_FREE) {
            slot = i;
            break;
        }
    if (slot < 0)
        return -1;
    // 4. Hundredths to ticks, cut toward zero; a negative duration runs out at once instead of
    //    marking the slot free.
    const int64_t ticks = hundredths <= 0 ? 0 : int64_t(hundredths) * 10 / 55;
    // 5. At most one hour.
    g_timers.slots[slot] = ticks >= MAX_TIMER_TICKS ? MAX_TIMER_TICKS : static_cast<int32_t>(ticks);
    return slot;
}

int16_t _TimerCheck(int16_t slot) {
    if (slot < 0 || slot >= TIMER_SLOTS)
        return -1;
    // 1. Keep the host's messages running; for a timer that has run out already, without
    //    sleeping.
    {
        WaitStateGuard pumping({g_wait.end_set, g_wait.end, g_timers.slots[slot] == 0});
        _PumpMessages();
    }
    // 2. Bring the slots up to date.
    update_slots();
    // 3. Run out: collect it.
    if (g_timers.slots[slot] == 0) {
        g_timers.slots[slot] = SLOT_FREE;
        return TIMER_EXPIRED;
    }
    return TIMER_RUNNING;
}

void _TimerStop(int16_t slot) {
    if (slot < 0 || slot >= TIMER_SLOTS)
        return;
    g_timers.slots[slot] = SLOT_FREE;
}

void _TimerReset() {
    // The table as after load: every slot free, no reading taken, not initialised.
    for (int32_t &slot : g_timers.slots)
        slot = SLOT_FREE;
    g_timers.last_reading = 0;
    g_timers.initialised = 0;
}

void _WaitMillis(int32_t ms) {
    zelvo::plat::TimeSource &source = zelvo::plat::time_source();
    // 1. The millisecond count at entry.
    const uint32_t start = source.current_time_ms();
    if (ms <= 0)
        return;
    // 2. Until that many milliseconds have passed, take and dispatch the host's messages; the
    //    idle hook sleeps until the end at the latest.
    WaitStateGuard end({true, start + static_cast<uint32_t>(ms), false});
    while (source.current_time_ms() - start < static_cast<uint32_t>(ms)) {
        zelvo::plat::MSG msg{};
        if (_PeekMessageIdle(&msg, nullptr, 0, 0, zelvo::plat::PM_REMOVE)) {
            zelvo::plat::TranslateMessage(&msg);
            zelvo::plat::DispatchMessage(&msg);
        }
    }
}

void _WaitSeconds(int16_t seconds) {
    // Counted in 32 bits: a count of more than 32 seconds still waits that long.
    if (seconds > 0)
        _WaitMillis(int32_t(seconds) * 1000);
}

void _PumpMessages() {
    zelvo::plat::MSG msg{};
    for (int round = 0; round < MAX_PUMP_ROUNDS &&
                        _PeekMessageIdle(&msg, nullptr, 0, 0, zelvo::plat::PM_REMOVE);
         ++round) {
        zelvo::plat::TranslateMessage(&msg);
        zelvo::plat::DispatchMessage(&msg);
    }
}

bool _PeekMessageIdle(zelvo::plat::MSG *msg, HWND window, uint16_t first, uint16_t last,
                      uint16_t remove) {
    if (zelvo::plat::PeekMessage(msg, window, first, last, remove))
        return true;
    // The queue is empty: sleep until something happens or a wait or timer is due.
    zelvo::plat::time_source().idle(idle_limit_ms());
    return false;
}

namespace zelvo::sys {

int running_timers() {
    int running = 0;
    for (int32_t slot : g_timers.slots)
        if (slot != SLOT_FREE)
            ++running;
    return running;
}

}  // namespace zelvo::sys
