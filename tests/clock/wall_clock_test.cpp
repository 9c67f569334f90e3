// The real source's rules over clocks the test controls: the tick count is anchored once to local
// time, so a wall-clock step (summer time beginning or ending, a clock set back or forward by
// hand) in the middle of a wait or a ttrap time limit moves nothing, and midnight still moves the
// date exactly once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "platform/clock/time_source.h"
#include "services/clock/clock.h"
#include "services/modem/response.h"

using namespace zelvo::plat;

namespace {

constexpr int64_t kSecond = 1000000;   // microseconds

// The system's clocks as the test moves them: both run on together; the wall clock also steps.
class ControlledClocks : public SystemClocks {
public:
    explicit ControlledClocks(int64_t wall_seconds) : wall_(wall_seconds * kSecond) {}
    uint64_t steady_us() override { return steady_; }
    int64_t wall_us() override { return wall_; }
    void pass(int64_t us) {
        steady_ += static_cast<uint64_t>(us);
        wall_ += us;
    }
    void step_wall(int64_t us) { wall_ += us; }

private:
    uint64_t steady_ = 86400 * kSecond;   // a machine up for a day
    int64_t wall_;
};

// The anchored source over those clocks. Each idle call lets 10 ms pass; once `step_after_ms`
// have passed, the wall clock steps by `step_us` (0: no step).
class SteppingSource : public TimeSource {
public:
    SteppingSource(int64_t wall_seconds, int64_t step_us, uint32_t step_after_ms)
        : clocks_(wall_seconds), inner_(make_anchored_time_source(clocks_)), step_us_(step_us),
          step_after_ms_(step_after_ms) {}
    TimeOfDay bios_time_of_day() override { return inner_->bios_time_of_day(); }
    DosDate get_date() override { return inner_->get_date(); }
    void set_date(DosDate date) override { inner_->set_date(date); }
    uint32_t current_time_ms() override { return inner_->current_time_ms(); }
    uint32_t ms_until_ticks(int32_t ticks) override { return inner_->ms_until_ticks(ticks); }
    void idle(int32_t) override {
        clocks_.pass(10000);
        passed_ms_ += 10;
        if (!stepped_ && step_us_ != 0 && passed_ms_ >= step_after_ms_) {
            clocks_.step_wall(step_us_);
            stepped_ = true;
        }
    }
    using TimeSource::idle;
    bool stepped() const { return stepped_; }
    void step_wall(int64_t us) { clocks_.step_wall(us); }

private:
    ControlledClocks clocks_;
    std::unique_ptr<TimeSource> inner_;
    int64_t step_us_;
    uint32_t step_after_ms_;
    uint32_t passed_ms_ = 0;
    bool stepped_ = false;
};

class WallClock : public testing::Test {
protected:
    void SetUp() override {
        if (const char *tz = std::getenv("TZ")) saved_tz_ = tz, had_tz_ = true;
        _TimerReset();
    }
    void TearDown() override {
        _TimerReset();
        _ModemReleaseBuffers();
        set_time_source(nullptr);
        if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    static void use_zone(const char *zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::string saved_tz_;
    bool had_tz_ = false;
};

bool same_date(DosDate a, DosDate b) { return a.year == b.year && a.month == b.month && a.day == b.day; }

struct WallStep {
    const char *what;
    const char *zone;
    int64_t start;          // wall clock, seconds since the epoch
    int64_t step_seconds;   // a step of the wall clock itself after one second (0: none)
};

void PrintTo(const WallStep &s, std::ostream *out) { *out << s.what; }

// Summer time in Berlin ends at 01:00 UTC on 25 October 2026 (local time goes from 03:00 back to
// 02:00) and begins at 01:00 UTC on 29 March 2026 (from 02:00 on to 03:00); both starts lie one
// second before. The other two step the wall clock itself by an hour.
const WallStep wall_steps[] = {
    {"SummerTimeEnds", "Europe/Berlin", 1792889999, 0},
    {"SummerTimeBegins", "Europe/Berlin", 1774745999, 0},
    {"ClockSetBackAnHour", "UTC", 1781092800, -3600},
    {"ClockSetForwardAnHour", "UTC", 1781092800, 3600},
};

class WallClockStep : public WallClock, public testing::WithParamInterface<WallStep> {
protected:
    std::unique_ptr<SteppingSource> source() {
        const WallStep &s = GetParam();
        use_zone(s.zone);
        auto made = std::make_unique<SteppingSource>(s.start, s.step_seconds * kSecond, 1000);
        set_time_source(made.get());
        return made;
    }
};

// Local time jumps by an hour one second into each wait; each still lasts its own length on the
// steady clock.
TEST_P(WallClockStep, TwoSecondWaitLastsTwoSeconds) {
    auto clock = source();
    const uint32_t start = clock->current_time_ms();
    _WaitMillis(2000);
    const uint32_t spent = clock->current_time_ms() - start;
    EXPECT_GE(spent, 2000u);
    EXPECT_LE(spent, 2010u);
}

TEST_P(WallClockStep, TtrapTimeLimitLastsItsTicks) {
    auto clock = source();
    const DosDate date = clock->get_date();
    const uint32_t start = clock->current_time_ms();
    EXPECT_EQ(ttrap(200, "NEVER", static_cast<const char *>(nullptr)), WAIT_TIMED_OUT);
    // 200 hundredths are 36 ticks of 54.9 ms: 1977 ms, give or take the tick under way.
    const uint32_t spent = clock->current_time_ms() - start;
    EXPECT_GE(spent, 1977u - 55u);
    EXPECT_LE(spent, 1977u + 55u);
    // No day passed, whichever way local time jumped.
    EXPECT_TRUE(same_date(clock->get_date(), date));
}

INSTANTIATE_TEST_SUITE_P(Steps, WallClockStep, testing::ValuesIn(wall_steps),
                         [](const auto &info) { return std::string(info.param.what); });

// The first reading gives local time since midnight, as the wall clock shows it then.
TEST_F(WallClock, FirstReadingIsLocalTimeSinceMidnight) {
    use_zone("Europe/Berlin");
    SteppingSource clock(1792889990, 0, 0);   // 02:59:50 summer time, 25 October 2026
    const int64_t ms = (2 * 3600 + 59 * 60 + 50) * 1000LL;
    EXPECT_EQ(clock.bios_time_of_day().ticks, ms * 1573040 / 86400000);
    EXPECT_TRUE(same_date(clock.get_date(), {2026, 10, 25}));
}

// Midnight passes during a wait: the date moves on once. The wall clock then set back an hour
// (to the evening before) neither moves the date back nor forward again, and the count goes on.
TEST_F(WallClock, MidnightMovesTheDateOnceAndAStepBackDoesNotUndoIt) {
    use_zone("Europe/Berlin");
    SteppingSource clock(1774994399, 0, 0);   // 23:59:59 summer time, 31 March 2026
    set_time_source(&clock);
    EXPECT_TRUE(same_date(clock.get_date(), {2026, 3, 31}));
    EXPECT_EQ(ttrap(200, "NEVER", static_cast<const char *>(nullptr)), WAIT_TIMED_OUT);
    EXPECT_TRUE(same_date(clock.get_date(), {2026, 4, 1}));
    const int32_t after_midnight = _BiosTicks();
    EXPECT_GE(after_midnight, 0);
    EXPECT_LT(after_midnight, 36);   // about one second into the day

    clock.step_wall(-3600 * kSecond);
    const uint32_t start = clock.current_time_ms();
    EXPECT_EQ(ttrap(200, "NEVER", static_cast<const char *>(nullptr)), WAIT_TIMED_OUT);
    EXPECT_GE(clock.current_time_ms() - start, 1977u - 55u);
    EXPECT_LE(clock.current_time_ms() - start, 1977u + 55u);
    EXPECT_TRUE(same_date(clock.get_date(), {2026, 4, 1}));
    EXPECT_GT(_BiosTicks(), after_midnight + 30);
}

// A process that reads nothing for two days sees the flag once; the date still moves two days
// in all, one of them by the flag's reader. Read first, the date moves on by itself and no flag
// follows.
TEST_F(WallClock, MidnightsPassedUnseenMoveTheDateOnceEach) {
    use_zone("UTC");
    ControlledClocks clocks(1781092800);   // noon, 10 June 2026
    auto source = make_anchored_time_source(clocks);
    set_time_source(source.get());
    EXPECT_FALSE(source->bios_time_of_day().midnight);
    clocks.pass(2 * 86400 * kSecond);
    EXPECT_EQ(_BiosTicks(), -1);   // the flag, once; its reader adds a day
    EXPECT_NE(_BiosTicks(), -1);
    EXPECT_TRUE(same_date(source->get_date(), {2026, 6, 12}));

    clocks.pass(86400 * kSecond);
    EXPECT_TRUE(same_date(source->get_date(), {2026, 6, 13}));
    EXPECT_NE(_BiosTicks(), -1);
    EXPECT_TRUE(same_date(source->get_date(), {2026, 6, 13}));
}

// The time until a tick count comes round, through midnight, and 0 for one just passed.
TEST_F(WallClock, MillisecondsUntilATickCount) {
    use_zone("UTC");
    ControlledClocks clocks(1781136000 - 1);   // 23:59:59
    auto source = make_anchored_time_source(clocks);
    const int32_t now = source->bios_time_of_day().ticks;
    EXPECT_EQ(source->ms_until_ticks(now), 0u);
    EXPECT_EQ(source->ms_until_ticks(now - 100), 0u);
    EXPECT_GE(source->ms_until_ticks(0), 1000u - 55u);    // midnight, a second away
    EXPECT_LE(source->ms_until_ticks(0), 1000u);
    EXPECT_GE(source->ms_until_ticks(18), 1000u + 18 * 54u);
    EXPECT_LE(source->ms_until_ticks(18), 1000u + 18 * 55u);
}

}  // namespace
