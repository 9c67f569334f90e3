// The clock sources themselves: the virtual clock's ticks and midnight flag, the real source's
// time of day, process-local date and monotonic milliseconds, and the idle hook's watched pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <unistd.h>

#include "platform/clock/time_source.h"

using namespace zelvo::plat;

namespace {

TEST(VirtualClock, TicksFollowMillisecondsAndWrapAtMidnight) {
    VirtualClock clock({1997, 3, 1}, 1441954, 0);
    EXPECT_EQ(clock.bios_time_of_day().ticks, 1441954);
    clock.advance(55);
    EXPECT_EQ(clock.bios_time_of_day().ticks, 1441955);
    clock.set_ticks(1573039);
    TimeOfDay before = clock.bios_time_of_day();
    EXPECT_EQ(before.ticks, 1573039);
    EXPECT_FALSE(before.midnight);
    clock.advance(200);
    TimeOfDay after = clock.bios_time_of_day();
    EXPECT_TRUE(after.midnight);
    EXPECT_LT(after.ticks, 5);
    EXPECT_FALSE(clock.bios_time_of_day().midnight);   // raised once
    // The date waits for the reader of the flag to move it.
    EXPECT_EQ(clock.get_date().day, 1);
}

TEST(VirtualClock, IdleAdvancesByItsStep) {
    VirtualClock clock({1997, 3, 1}, 0, 25);
    clock.idle();
    clock.idle();
    EXPECT_EQ(clock.current_time_ms(), 50u);
    EXPECT_EQ(clock.idle_calls(), 2);
}

TEST(RealTimeSource, TimeOfDayMatchesLocalTime) {
    TimeSource &real = real_time_source();
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    const long seconds = local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec;
    const long expected = seconds * 1573040L / 86400L;
    const TimeOfDay reading = real.bios_time_of_day();
    ASSERT_GE(reading.ticks, 0);
    ASSERT_LT(reading.ticks, 1573040);
    // Within a few seconds of the wall clock (ignoring a midnight between the two readings).
    if (seconds > 10 && seconds < 86390) {
        EXPECT_NEAR(reading.ticks, expected, 100);
    }
}

TEST(RealTimeSource, SetDateMovesOnlyTheProcessDate) {
    TimeSource &real = real_time_source();
    const DosDate today = real.get_date();
    real.set_date({1996, 12, 31});
    DosDate moved = real.get_date();
    EXPECT_EQ(moved.year, 1996);
    EXPECT_EQ(moved.month, 12);
    EXPECT_EQ(moved.day, 31);
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    EXPECT_GE(local.tm_year + 1900, 2024);   // the system clock is untouched
    real.set_date({1997, 2, 30});            // no such day: ignored
    EXPECT_EQ(real.get_date().day, 31);
    real.set_date(today);
    EXPECT_EQ(real.get_date().year, today.year);
    EXPECT_EQ(real.get_date().day, today.day);
}

TEST(RealTimeSource, MillisecondsNeverGoBack) {
    TimeSource &real = real_time_source();
    uint32_t last = real.current_time_ms();
    for (int i = 0; i < 1000; ++i) {
        uint32_t now = real.current_time_ms();
        EXPECT_LE(now - last, 1000u);   // unsigned: a step back would show as a huge difference
        last = now;
    }
}

// A watched pipe with a byte waiting ends the yield; one whose byte nobody reads does not make
// every later yield return at once, and the byte stays for its reader.
TEST(RealTimeSource, IdleWatchesDescriptorsWithoutEatingInput) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    watch_descriptor(fds[0]);
    watch_descriptor(fds[0]);   // harmless
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    TimeSource &real = real_time_source();
    for (int i = 0; i < 5; ++i)
        real.idle();
    char byte = 0;
    EXPECT_EQ(read(fds[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    unwatch_descriptor(fds[0]);
    real.idle();
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
