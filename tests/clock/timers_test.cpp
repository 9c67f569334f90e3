// Ticks, timers and waits on the virtual clock: conversions, the slot table, midnight, the clock
// set back, the date advance, and the waits.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "platform/clock/time_source.h"
#include "services/clock/clock.h"

using namespace zelvo::plat;

namespace {

// A virtual clock whose time moves only when the test moves it.
class ClockTest : public testing::Test {
protected:
    VirtualClock clock{{1996, 12, 31}, 1000, 0};
    void SetUp() override {
        set_time_source(&clock);
        _TimerReset();
    }
    void TearDown() override {
        _TimerReset();
        set_time_source(nullptr);
    }
};

bool same_date(DosDate a, DosDate b) { return a.year == b.year && a.month == b.month && a.day == b.day; }

struct Conversion {
    int32_t hundredths;
    int32_t ticks;
};

void PrintTo(const Conversion &c, std::ostream *out)
{
    *out << "{" << c.hundredths << " hundredths -> " << c.ticks << " ticks}";
}

class TimerConversion : public ClockTest, public testing::WithParamInterface<Conversion> {};

// The timer runs exactly its ticks: one tick short it still runs, at its ticks it has expired.
TEST_P(TimerConversion, RunsExactlyItsTicks) {
    const Conversion c = GetParam();
    const int16_t slot = _TimerStart(c.hundredths);
    ASSERT_EQ(slot, 0);
    if (c.ticks > 0) {
        clock.set_ticks(1000 + c.ticks - 1);
        EXPECT_EQ(_TimerCheck(slot), TIMER_RUNNING);
    }
    clock.set_ticks(1000 + c.ticks);
    EXPECT_EQ(_TimerCheck(slot), TIMER_EXPIRED);
    EXPECT_EQ(zelvo::sys::running_timers(), 0);
}

INSTANTIATE_TEST_SUITE_P(Hundredths, TimerConversion,
                         testing::Values(Conversion{0, 0}, Conversion{5, 0}, Conversion{6, 1},
                                         Conversion{100, 18}, Conversion{200, 36}, Conversion{300, 54},
                                         Conversion{360000, 65454}, Conversion{400000, 65543},
                                         Conversion{2147483647, 65543}, Conversion{-20, 0}),
                         [](const auto &info) {
                             const int32_t h = info.param.hundredths;
                             return (h < 0 ? "Minus" + std::to_string(-static_cast<int64_t>(h))
                                           : std::to_string(h)) + "Hundredths";
                         });

TEST_F(ClockTest, EleventhTimerGetsNoSlotAndAFreedSlotIsReusedLowestFirst) {
    for (int16_t i = 0; i < 10; ++i)
        ASSERT_EQ(_TimerStart(1000), i);
    EXPECT_EQ(_TimerStart(1000), -1);
    EXPECT_EQ(zelvo::sys::running_timers(), 10);
    _TimerStop(7);
    _TimerStop(3);
    _TimerStop(-1);   // ignored
    _TimerStop(10);   // ignored
    EXPECT_EQ(zelvo::sys::running_timers(), 8);
    EXPECT_EQ(_TimerStart(1000), 3);
    EXPECT_EQ(_TimerStart(1000), 7);
    EXPECT_EQ(_TimerStart(1000), -1);
}

TEST_F(ClockTest, FreeSlotReadsAsRunning) {
    EXPECT_EQ(_TimerCheck(4), TIMER_RUNNING);
    const int16_t slot = _TimerStart(0);
    EXPECT_EQ(_TimerCheck(slot), TIMER_EXPIRED);
    EXPECT_EQ(_TimerCheck(slot), TIMER_RUNNING);   // collected: free again
    EXPECT_EQ(_TimerCheck(-1), -1);
    EXPECT_EQ(_TimerCheck(10), -1);
}

TEST_F(ClockTest, ResetFreesEverySlotAndRestartsTheClock) {
    _TimerStart(100);
    _TimerStart(100);
    _TimerReset();
    EXPECT_EQ(zelvo::sys::running_timers(), 0);
    clock.set_ticks(500000);
    const int16_t slot = _TimerStart(100);   // counts from this reading, not from 1000
    EXPECT_EQ(slot, 0);
    clock.set_ticks(500017);
    EXPECT_EQ(_TimerCheck(slot), TIMER_RUNNING);
    clock.set_ticks(500018);
    EXPECT_EQ(_TimerCheck(slot), TIMER_EXPIRED);
}

// A reading below the last one means midnight only when the last one was taken at 22:00 or later.
TEST_F(ClockTest, ReadingBelowTheLastCountsAsMidnightFromTwentyTwoHours) {
    struct Case {
        int32_t last;
        int32_t next;
        int32_t elapsed;
    };
    const Case cases[] = {
        {1441953, 1441000, 1441000 - 1441953},
        {1441954, 1441000, 1441000 - 1441954 + 1573040},
        {1441954, 1441954, 0},
        {1573039, 0, 1},
    };
    for (const Case &c : cases) {
        _TimerReset();
        clock.set_ticks(c.last);
        _TimerStart(100);
        clock.set_ticks(c.next);
        EXPECT_EQ(_TimerElapsed(), c.elapsed) << c.last << " then " << c.next;
    }
}

// After a reset the last reading is 0 again, as after load: the next elapsed count runs from
// midnight, not from the reading before the reset.
TEST_F(ClockTest, ResetForgetsTheLastReading) {
    clock.set_ticks(500000);
    _TimerStart(100);
    _TimerReset();
    clock.set_ticks(600000);
    EXPECT_EQ(_TimerElapsed(), 600000);
}

// Midnight passed and someone else took the flag: the second reading counts, with a day added.
TEST_F(ClockTest, MidnightCrossingWithoutFlagAddsADay) {
    clock.set_ticks(1572000);
    _TimerStart(10000);
    clock.set_ticks(100);
    EXPECT_EQ(_TimerElapsed(), 100 - 1572000 + 1573040);
    EXPECT_TRUE(same_date(clock.get_date(), {1996, 12, 31}));   // the flag was not seen here
    EXPECT_EQ(_TimerElapsed(), 0);
}

// The midnight flag seen by a reading: the date moves on once and one day of ticks is added.
TEST_F(ClockTest, MidnightFlagAdvancesDateOnceAndAddsADay) {
    clock.set_ticks(1572000);
    _TimerStart(10000);
    clock.raise_midnight_flag();
    clock.set_ticks(100);
    EXPECT_EQ(_TimerElapsed(), 1140);
    EXPECT_TRUE(same_date(clock.get_date(), {1997, 1, 1}));
    EXPECT_EQ(_TimerElapsed(), 0);
    EXPECT_TRUE(same_date(clock.get_date(), {1997, 1, 1}));
}

// A morning reading also accepts the flag (the day changed since the last reading).
TEST_F(ClockTest, MidnightFlagAfterMorningReading) {
    clock.set_ticks(500000);
    _TimerStart(10000);
    clock.raise_midnight_flag();
    clock.set_ticks(600000);
    EXPECT_EQ(_TimerElapsed(), 600000 - 500000 + 1573040);
    EXPECT_TRUE(same_date(clock.get_date(), {1997, 1, 1}));
}

// The virtual clock running through midnight raises the flag: a timer waiting across it expires
// on time and the date moves once.
TEST_F(ClockTest, TimerRunsThroughMidnight) {
    clock.set_ticks(1573000);
    const int16_t slot = _TimerStart(500);   // 90 ticks
    clock.advance(4000);                     // 72 ticks, past midnight
    EXPECT_EQ(_TimerCheck(slot), TIMER_RUNNING);
    EXPECT_TRUE(same_date(clock.get_date(), {1997, 1, 1}));
    clock.advance(1000);                     // 90 ticks in all
    EXPECT_EQ(_TimerCheck(slot), TIMER_EXPIRED);
    EXPECT_TRUE(same_date(clock.get_date(), {1997, 1, 1}));
}

// Clock set back in the morning: a negative difference; running slots grow by it.
TEST_F(ClockTest, ClockSetBackLengthensRunningTimers) {
    clock.set_ticks(500000);
    const int16_t slot = _TimerStart(5500);   // 1000 ticks
    clock.set_ticks(400000);
    EXPECT_EQ(_TimerCheck(slot), TIMER_RUNNING);
    clock.set_ticks(400000 + 100999);
    EXPECT_EQ(_TimerCheck(slot), TIMER_RUNNING);
    clock.set_ticks(400000 + 101000);
    EXPECT_EQ(_TimerCheck(slot), TIMER_EXPIRED);
}

TEST_F(ClockTest, ElapsedIsNegativeWhenClockSetBackInTheMorning) {
    clock.set_ticks(500000);
    _TimerStart(100);
    clock.set_ticks(400000);
    EXPECT_EQ(_TimerElapsed(), -100000);
    EXPECT_TRUE(same_date(clock.get_date(), {1996, 12, 31}));
}

// A timer that has run out stays run out when the clock is then set back.
TEST_F(ClockTest, RunOutTimerStaysRunOutWhenClockSetBack) {
    clock.set_ticks(500000);
    const int16_t short_one = _TimerStart(100);   // 18 ticks
    const int16_t long_one = _TimerStart(100000);
    clock.set_ticks(500018);
    EXPECT_EQ(_TimerCheck(long_one), TIMER_RUNNING);   // brings the short one to 0
    clock.set_ticks(300000);
    EXPECT_EQ(_TimerCheck(short_one), TIMER_EXPIRED);
}

TEST_F(ClockTest, NewTimerStartedLaterRunsItsWholeDuration) {
    const int16_t first = _TimerStart(100000);
    EXPECT_EQ(_TimerCheck(first), TIMER_RUNNING);
    clock.advance(2000);                      // two seconds with nobody looking
    const int16_t second = _TimerStart(100);  // 18 ticks from now
    ASSERT_EQ(second, 1);
    clock.set_ticks(1000 + 36 + 17);
    EXPECT_EQ(_TimerCheck(second), TIMER_RUNNING);
    clock.set_ticks(1000 + 36 + 18);
    EXPECT_EQ(_TimerCheck(second), TIMER_EXPIRED);
}

TEST_F(ClockTest, FirstStartReadsAgainAfterMidnightFlag) {
    clock.raise_midnight_flag();
    clock.set_ticks(50);
    const int16_t slot = _TimerStart(100);
    EXPECT_TRUE(same_date(clock.get_date(), {1997, 1, 1}));
    clock.set_ticks(50 + 17);
    EXPECT_EQ(_TimerCheck(slot), TIMER_RUNNING);
    clock.set_ticks(50 + 18);
    EXPECT_EQ(_TimerCheck(slot), TIMER_EXPIRED);
}

struct DateStep {
    DosDate from;
    DosDate to;
};

TEST_F(ClockTest, AdvanceDosDateGoesToTheNextCalendarDay) {
    const DateStep steps[] = {
        {{1996, 12, 31}, {1997, 1, 1}}, {{1996, 2, 28}, {1996, 2, 29}}, {{1996, 2, 29}, {1996, 3, 1}},
        {{1997, 2, 28}, {1997, 3, 1}},  {{1997, 4, 30}, {1997, 5, 1}},  {{1997, 5, 30}, {1997, 5, 31}},
        {{1997, 5, 31}, {1997, 6, 1}},  {{1997, 6, 30}, {1997, 7, 1}},  {{1997, 9, 30}, {1997, 10, 1}},
        {{1997, 11, 30}, {1997, 12, 1}}, {{1997, 1, 15}, {1997, 1, 16}}, {{2000, 2, 28}, {2000, 2, 29}},
        {{2100, 2, 28}, {2100, 3, 1}},
    };
    for (const DateStep &s : steps) {
        clock.set_date(s.from);
        _AdvanceDosDate();
        const DosDate got = clock.get_date();
        EXPECT_TRUE(same_date(got, s.to)) << s.from.year << "-" << s.from.month << "-" << s.from.day
                                          << " gave " << got.year << "-" << got.month << "-" << got.day;
    }
}

TEST_F(ClockTest, BiosTicksGivesMinusOneOnceAtMidnight) {
    clock.set_ticks(1234);
    EXPECT_EQ(_BiosTicks(), 1234);
    clock.raise_midnight_flag();
    EXPECT_EQ(_BiosTicks(), -1);
    EXPECT_TRUE(same_date(clock.get_date(), {1997, 1, 1}));
    EXPECT_EQ(_BiosTicks(), 1234);
}

class WaitTest : public testing::Test {
protected:
    VirtualClock clock{{1997, 3, 1}, 1000, 10};
    void SetUp() override { set_time_source(&clock); }
    void TearDown() override { set_time_source(nullptr); }
};

TEST_F(WaitTest, ZeroOrNegativeWaitReturnsWithoutDispatching) {
    _WaitMillis(0);
    _WaitMillis(-5);
    _WaitSeconds(0);
    EXPECT_EQ(clock.idle_calls(), 0);
    EXPECT_EQ(clock.current_time_ms(), 0u);
}

TEST_F(WaitTest, WaitMillisRunsAtLeastItsCountYieldingEachTurn) {
    _WaitMillis(95);
    EXPECT_GE(clock.current_time_ms(), 95u);
    EXPECT_LT(clock.current_time_ms(), 105u);
    EXPECT_EQ(clock.idle_calls(), 10);
}

TEST_F(WaitTest, WaitSecondsCountsBeyondSixteenBits) {
    _WaitSeconds(1);
    EXPECT_EQ(clock.current_time_ms(), 1000u);
    _WaitSeconds(70);   // 70000 ms does not fit in 16 bits
    EXPECT_EQ(clock.current_time_ms(), 71000u);
}

TEST_F(WaitTest, WaitSurvivesTheMillisecondCounterWrapping) {
    clock.advance(0xFFFFFFFFu - 20);
    const uint32_t start = clock.current_time_ms();
    _WaitMillis(50);
    EXPECT_GE(clock.current_time_ms() - start, 50u);
    EXPECT_LT(clock.current_time_ms() - start, 60u);
}

// With a Qt application present, the waits and timer checks deliver the host's events.
TEST(HostEvents, WaitsAndTimerChecksDeliverQtEvents) {
    int argc = 1;
    char name[] = "test_clock";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    VirtualClock clock{{1997, 3, 1}, 1000, 10};
    set_time_source(&clock);
    int fired = 0;
    QTimer::singleShot(0, [&] { ++fired; });
    _WaitMillis(30);
    EXPECT_EQ(fired, 1);
    QTimer::singleShot(0, [&] { ++fired; });
    _TimerReset();
    const int16_t slot = _TimerStart(1000);
    _TimerCheck(slot);
    EXPECT_EQ(fired, 2);
    QTimer::singleShot(0, [&] { ++fired; });
    _PumpMessages();
    EXPECT_EQ(fired, 3);
    // A host that keeps posting work still gets _PumpMessages back.
    QTimer busy;
    busy.setInterval(0);
    int busy_rounds = 0;
    QObject::connect(&busy, &QTimer::timeout, [&] { ++busy_rounds; });
    busy.start();
    _PumpMessages();
    EXPECT_GT(busy_rounds, 0);
    busy.stop();
    _TimerReset();
    set_time_source(nullptr);
}

}  // namespace
