// The clock services: the real source (local time in 55 ms ticks with a midnight flag, the system
// date moved by an offset kept in the process, CLOCK_MONOTONIC, and an idle hook that pumps Qt
// events and yields on poll()), the virtual clock of the tests, and the descriptors it watches.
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
constexpr int SHORT_YIELD_MS = 2;
constexpr int LONG_YIELD_MS = 20;
constexpr int QUIET_YIELDS_BEFORE_LONG = 10;

uint64_t monotonic_us() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}

int32_t ticks_of(int64_t day_ms) {
    return static_cast<int32_t>(std::clamp<int64_t>(day_ms * TICKS_PER_DAY / MS_PER_DAY, 0,
                                                    TICKS_PER_DAY - 1));
}

// The first millisecond of the day that reads as `ticks`.
uint64_t day_ms_of(int32_t ticks) {
    const int64_t t = std::clamp<int64_t>(ticks, 0, TICKS_PER_DAY - 1);
    return static_cast<uint64_t>((t * MS_PER_DAY + TICKS_PER_DAY - 1) / TICKS_PER_DAY);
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
    int pending = -1;   // bytes waiting at the last yield that ended on this descriptor
    bool hung = false;  // the other side closed: it stays readable with nothing to read
};

std::vector<Watched> &watched() {
    static std::vector<Watched> list;
    return list;
}

// The descriptors to wait on: a descriptor whose waiting bytes nobody took since the last yield
// is left out, so that unread input does not turn the waits into a spin.
std::vector<pollfd> descriptors_to_wait_on() {
    std::vector<pollfd> fds;
    for (Watched &w : watched()) {
        int waiting = -1;
        if (w.pending > 0 && ::ioctl(w.fd, FIONREAD, &waiting) == 0 && waiting >= w.pending) {
            w.pending = waiting;
            continue;
        }
        w.pending = -1;
        if (::fcntl(w.fd, F_GETFD) < 0)
            continue;
        if (w.hung) {
            pollfd probe{w.fd, POLLIN, 0};
            if (::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)))
                continue;
            w.hung = false;
        }
        fds.push_back({w.fd, POLLIN, 0});
    }
    return fds;
}

// Notes which descriptors have bytes waiting once a yield is over.
void note_readable(std::vector<pollfd> &fds) {
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0)
        return;
    for (const pollfd &p : fds) {
        if (!(p.revents & (POLLIN | POLLERR | POLLHUP)))
            continue;
        int waiting = 0;
        if (::ioctl(p.fd, FIONREAD, &waiting) != 0)
            waiting = 0;
        for (Watched &w : watched())
            if (w.fd == p.fd) {
                w.pending = waiting;
                w.hung = waiting == 0 && (p.revents & (POLLHUP | POLLERR));
            }
    }
}

// Hands the processor back on poll(): short yields while things happen, longer ones once the wait
// has been quiet for a while, so that a long wait costs well under 1% of a core where each
// wake-up is dear. A byte on a watched descriptor ends any yield at once; host events wait for the
// end of the yield (waiting inside Qt's dispatcher instead costs several times more per wake-up).
void yield_processor() {
    static int quiet_yields = 0;
    const int ms = quiet_yields < QUIET_YIELDS_BEFORE_LONG ? SHORT_YIELD_MS : LONG_YIELD_MS;
    std::vector<pollfd> fds = descriptors_to_wait_on();
    const uint64_t before = monotonic_us();
    ::poll(fds.data(), fds.size(), ms);
    // A yield that ran its whole length was quiet; one ended early by something was not.
    if (monotonic_us() - before + 500 >= uint64_t(ms) * 1000)
        ++quiet_yields;
    else
        quiet_yields = 0;
    note_readable(fds);
}

class RealTimeSource : public TimeSource {
public:
    TimeOfDay bios_time_of_day() override {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        struct tm local {};
        localtime_r(&now.tv_sec, &local);
        const int64_t seconds = std::min(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 86399);
        const int64_t day_ms = seconds * 1000 + now.tv_nsec / 1000000;
        const int key = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
        const bool midnight = last_day_ != 0 && key != last_day_;
        last_day_ = key;
        // The reader of the flag advances the date itself; hold back the day the system date
        // already moved on, so that the two together move it once.
        if (midnight)
            --offset_days_;
        return {ticks_of(day_ms), midnight};
    }

    DosDate get_date() override {
        const std::chrono::year_month_day ymd{today() + std::chrono::days{offset_days_}};
        return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))};
    }

    void set_date(DosDate date) override {
        if (valid(date))
            offset_days_ = (days_of(date) - today()).count();
    }

    uint32_t current_time_ms() override {
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t ms = uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
        return static_cast<uint32_t>(ms);
    }

    void idle() override {
        MSG msg{};
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            return;
        yield_processor();
    }

private:
    static std::chrono::sys_days today() {
        time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        return days_of({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
    }

    int last_day_ = 0;        // yyyymmdd of the last time-of-day reading
    long offset_days_ = 0;    // the process's date minus the system date
};

TimeSource *g_installed = nullptr;

}  // namespace

TimeSource &real_time_source() {
    static RealTimeSource source;
    return source;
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

void VirtualClock::idle() {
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
