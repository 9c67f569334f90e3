// The clock services: the real source (55 ms ticks and milliseconds from a clock that never
// steps, anchored once to local time since midnight; a date kept in the process; an idle hook that
// sleeps in Qt's dispatcher or in poll() until something happens), the virtual clock of the tests,
// and the descriptors the idle hook watches.
#include "platform/clock/time_source.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <vector>

#include "platform/clock/messages.h"

namespace zelvo::plat {

namespace {

constexpr int64_t TICKS_PER_DAY = 1573040;
constexpr int64_t MS_PER_DAY = 86400000;
constexpr int64_t US_PER_DAY = MS_PER_DAY * 1000;
// Turns in a row that may end at once on bytes nobody takes before the descriptor is left out.
constexpr int UNREAD_TURNS_BEFORE_LEFT_OUT = 2;

int32_t ticks_of(int64_t day_ms) {
    return static_cast<int32_t>(std::clamp<int64_t>(day_ms * TICKS_PER_DAY / MS_PER_DAY, 0,
                                                    TICKS_PER_DAY - 1));
}

// The first millisecond of the day that reads as `ticks`.
uint64_t day_ms_of(int32_t ticks) {
    const int64_t t = std::clamp<int64_t>(ticks, 0, TICKS_PER_DAY - 1);
    return static_cast<uint64_t>((t * MS_PER_DAY + TICKS_PER_DAY - 1) / TICKS_PER_DAY);
}

// Microseconds from `now_us` (since midnight) until the day reads `ticks`: forward through
// midnight, 0 when that time passed less than half a day ago.
uint64_t us_until_ticks(int64_t now_us, int32_t ticks) {
    const int64_t target = static_cast<int64_t>(day_ms_of(ticks)) * 1000;
    const int64_t ahead = ((target - now_us) % US_PER_DAY + US_PER_DAY) % US_PER_DAY;
    return ahead > US_PER_DAY / 2 ? 0 : static_cast<uint64_t>(ahead);
}

std::chrono::sys_days days_of(DosDate d) {
    return std::chrono::sys_days{std::chrono::year{d.year} / std::chrono::month{unsigned(d.month)} /
                                 std::chrono::day{unsigned(d.day)}};
}

bool valid(DosDate d) {
    return std::chrono::year_month_day{std::chrono::year{d.year} / std::chrono::month{unsigned(d.month)} /
                                       std::chrono::day{unsigned(d.day)}}
        .ok();
}

struct Watched {
    int fd;
    int waiting = 0;        // bytes waiting when the last turn ended
    int unread_turns = 0;   // turns in a row that ended with bytes waiting here, none taken
    bool hung = false;      // the other side closed: it stays readable with nothing to read
};

std::vector<Watched> &watched() {
    static std::vector<Watched> list;
    return list;
}

Watched *find_watched(int fd) {
    for (Watched &w : watched())
        if (w.fd == fd)
            return &w;
    return nullptr;
}

int bytes_waiting(int fd) {
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : 0;
}

// The descriptors to wait on: one whose bytes nobody took over the last turns, or whose other
// side has gone, is left out, so that it does not end every sleep at once.
std::vector<pollfd> descriptors_to_wait_on() {
    std::vector<pollfd> fds;
    for (Watched &w : watched()) {
        if (::fcntl(w.fd, F_GETFD) < 0)
            continue;
        if (w.hung) {
            pollfd probe{w.fd, POLLIN, 0};
            if (::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)))
                continue;
            w.hung = false;
            w.unread_turns = 0;
        }
        if (bytes_waiting(w.fd) < w.waiting)
            w.unread_turns = 0;   // someone took bytes
        if (w.unread_turns >= UNREAD_TURNS_BEFORE_LEFT_OUT)
            continue;
        fds.push_back({w.fd, POLLIN, 0});
    }
    return fds;
}

// Notes, once a turn is over, which descriptors have bytes waiting.
void note_turn_end(std::vector<pollfd> &fds) {
    if (fds.empty())
        return;
    for (pollfd &p : fds)
        p.revents = 0;
    if (::poll(fds.data(), fds.size(), 0) < 0)
        return;
    for (const pollfd &p : fds) {
        Watched *w = find_watched(p.fd);
        if (!w)
            continue;
        if (!(p.revents & (POLLIN | POLLERR | POLLHUP))) {
            w->waiting = 0;
            w->unread_turns = 0;
            continue;
        }
        w->waiting = bytes_waiting(p.fd);
        if (w->waiting == 0 && (p.revents & (POLLHUP | POLLERR)))
            w->hung = true;
        else
            ++w->unread_turns;
    }
}

// Sleeps until a host event, bytes on a watched descriptor, or `max_wait_ms`: in Qt's event
// dispatcher when a QCoreApplication runs on this thread, else in poll(). Bytes already waiting
// end the turn without sleeping.
void sleep_until_something(int32_t max_wait_ms) {
    std::vector<pollfd> fds = descriptors_to_wait_on();
    const bool ready = !fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0;
    if (!ready && max_wait_ms > 0) {
        std::vector<int> numbers;
        numbers.reserve(fds.size());
        for (const pollfd &p : fds)
            numbers.push_back(p.fd);
        if (!WaitMessage(numbers.data(), numbers.size(), max_wait_ms))
            ::poll(fds.data(), fds.size(), max_wait_ms);
    }
    note_turn_end(fds);
}

class RealClocks : public SystemClocks {
public:
    uint64_t steady_us() override {
        struct timespec now {};
        clock_gettime(CLOCK_BOOTTIME, &now);
        return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
    }
    int64_t wall_us() override {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    }
};

// Ticks and date from the steady clock, anchored to local time at the first reading.
class AnchoredTimeSource : public TimeSource {
public:
    explicit AnchoredTimeSource(SystemClocks &clocks) : clocks_(clocks) {}

    TimeOfDay bios_time_of_day() override {
        const int64_t since = us_since_anchor_midnight();
        const int64_t day = since / US_PER_DAY;
        // The flag goes up once however many midnights passed since the last reading; the days
        // beyond the one its reader adds are added here, so the date stays right.
        const bool midnight = day > last_day_;
        if (midnight)
            offset_days_ += static_cast<long>(day - last_day_ - 1);
        last_day_ = day;
        return {ticks_of(since % US_PER_DAY / 1000), midnight};
    }

    DosDate get_date() override {
        // As DOS reading its clock for the date: midnights nobody saw yet move the date now and
        // raise no flag later.
        const int64_t day = us_since_anchor_midnight() / US_PER_DAY;
        if (day > last_day_) {
            offset_days_ += static_cast<long>(day - last_day_);
            last_day_ = day;
        }
        const std::chrono::year_month_day ymd{anchor_date_ + std::chrono::days{offset_days_}};
        return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))};
    }

    void set_date(DosDate date) override {
        anchor();
        if (valid(date))
            offset_days_ = (days_of(date) - anchor_date_).count();
    }

    uint32_t current_time_ms() override { return static_cast<uint32_t>(clocks_.steady_us() / 1000); }

    uint32_t ms_until_ticks(int32_t ticks) override {
        const uint64_t us = us_until_ticks(us_since_anchor_midnight() % US_PER_DAY, ticks);
        return static_cast<uint32_t>((us + 999) / 1000);
    }

    void idle(int32_t max_wait_ms) override { sleep_until_something(max_wait_ms); }

private:
    // Local time since midnight and the local date, read once; from then on only the steady
    // clock counts.
    void anchor() {
        if (anchored_)
            return;
        anchor_steady_us_ = clocks_.steady_us();
        const int64_t wall = clocks_.wall_us();
        const time_t seconds = static_cast<time_t>(wall / 1000000);
        struct tm local {};
        localtime_r(&seconds, &local);
        const int64_t second_of_day =
            std::min(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 86399);
        anchor_day_us_ = second_of_day * 1000000 + wall % 1000000;
        anchor_date_ = days_of({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
        anchored_ = true;
    }

    int64_t us_since_anchor_midnight() {
        anchor();
        return anchor_day_us_ + static_cast<int64_t>(clocks_.steady_us() - anchor_steady_us_);
    }

    SystemClocks &clocks_;
    bool anchored_ = false;
    uint64_t anchor_steady_us_ = 0;
    int64_t anchor_day_us_ = 0;          // local time since midnight at the anchor
    std::chrono::sys_days anchor_date_{};
    int64_t last_day_ = 0;               // days after the anchor's day at the last reading
    long offset_days_ = 0;               // the process's date minus the anchor's date
};

TimeSource *g_installed = nullptr;

}  // namespace

SystemClocks &system_clocks() {
    static RealClocks clocks;
    return clocks;
}

TimeSource &real_time_source() {
    static AnchoredTimeSource source(system_clocks());
    return source;
}

std::unique_ptr<TimeSource> make_anchored_time_source(SystemClocks &clocks) {
    return std::make_unique<AnchoredTimeSource>(clocks);
}

TimeSource &time_source() { return g_installed ? *g_installed : real_time_source(); }

void set_time_source(TimeSource *source) { g_installed = source; }

void watch_descriptor(int fd) {
    if (fd < 0)
        return;
    std::vector<Watched> &list = watched();
    if (std::none_of(list.begin(), list.end(), [fd](const Watched &w) { return w.fd == fd; }))
        list.push_back({fd});
}

void unwatch_descriptor(int fd) {
    std::vector<Watched> &list = watched();
    std::erase_if(list, [fd](const Watched &w) { return w.fd == fd; });
}

void descriptor_read(int fd) {
    if (Watched *w = find_watched(fd))
        w->unread_turns = 0;
}

VirtualClock::VirtualClock(DosDate date, int32_t start_ticks, uint32_t step_ms)
    : date_(date), day_ms_(day_ms_of(start_ticks)), step_ms_(step_ms) {}

TimeOfDay VirtualClock::bios_time_of_day() {
    const TimeOfDay reading{ticks_of(static_cast<int64_t>(day_ms_)), midnight_};
    midnight_ = false;
    return reading;
}

DosDate VirtualClock::get_date() { return date_; }

void VirtualClock::set_date(DosDate date) { date_ = date; }

uint32_t VirtualClock::current_time_ms() { return static_cast<uint32_t>(ms_); }

uint32_t VirtualClock::ms_until_ticks(int32_t ticks) {
    const uint64_t us = us_until_ticks(static_cast<int64_t>(day_ms_) * 1000, ticks);
    return static_cast<uint32_t>((us + 999) / 1000);
}

void VirtualClock::idle(int32_t max_wait_ms) {
    (void)max_wait_ms;
    ++idle_calls_;
    advance(step_ms_);
}

void VirtualClock::advance(uint32_t ms) {
    ms_ += ms;
    day_ms_ += ms;
    if (day_ms_ >= static_cast<uint64_t>(MS_PER_DAY)) {
        day_ms_ %= static_cast<uint64_t>(MS_PER_DAY);
        midnight_ = true;
    }
}

void VirtualClock::set_ticks(int32_t ticks) { day_ms_ = day_ms_of(ticks); }

void VirtualClock::raise_midnight_flag() { midnight_ = true; }

}  // namespace zelvo::plat
