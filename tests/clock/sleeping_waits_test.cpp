// The waits on the real clock sleep until something happens instead of polling: a wait or a timer
// takes a few turns of the idle hook whatever its length; a byte on a watched descriptor or a host
// event ends a sleep long before its limit; bytes nobody reads and a line whose other side has
// gone do not turn the sleep into a spin. Each runs without and with a Qt application.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <pty.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "platform/clock/time_source.h"
#include "services/clock/clock.h"
#include "services/modem/response.h"

using namespace zelvo::plat;

namespace {

// The real source, counting the idle hook's turns.
class CountingSource : public TimeSource {
public:
    TimeOfDay bios_time_of_day() override { return real_.bios_time_of_day(); }
    DosDate get_date() override { return real_.get_date(); }
    void set_date(DosDate date) override { real_.set_date(date); }
    uint32_t current_time_ms() override { return real_.current_time_ms(); }
    uint32_t ms_until_ticks(int32_t ticks) override { return real_.ms_until_ticks(ticks); }
    void idle(int32_t max_wait_ms) override {
        ++turns;
        real_.idle(max_wait_ms);
    }
    using TimeSource::idle;
    int turns = 0;

private:
    TimeSource &real_ = real_time_source();
};

class SleepingWaits : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            static int argc = 1;
            static char name[] = "test_clock";
            static char *argv[] = {name, nullptr};
            app = std::make_unique<QCoreApplication>(argc, argv);
            QCoreApplication::processEvents();   // what the start posted
        }
        set_time_source(&clock);
        _TimerReset();
    }
    void TearDown() override {
        _TimerReset();
        _ModemReleaseBuffers();
        set_time_source(nullptr);
        app.reset();
    }
    static uint32_t now_ms() { return real_time_source().current_time_ms(); }

    std::unique_ptr<QCoreApplication> app;
    CountingSource clock;
};

// Polling every few milliseconds would take dozens of turns.
TEST_P(SleepingWaits, WaitTakesAFewTurnsWhateverItsLength) {
    _WaitMillis(300);
    EXPECT_LE(clock.turns, 4);
    const int after_short = clock.turns;
    _WaitMillis(1500);   // longer than the heartbeat: one more turn
    EXPECT_LE(clock.turns - after_short, 5);
}

// A timer that has run out and that nobody collects during the wait cannot run out again: the
// wait still sleeps.
TEST_P(SleepingWaits, RunOutTimerNobodyCollectsDoesNotMakeTheWaitSpin) {
    const int16_t slot = _TimerStart(0);
    ASSERT_GE(slot, 0);
    _WaitMillis(300);
    EXPECT_LE(clock.turns, 4);
    EXPECT_EQ(_TimerCheck(slot), TIMER_EXPIRED);
}

TEST_P(SleepingWaits, TtrapTimeLimitTakesAFewTurns) {
    EXPECT_EQ(ttrap(100, "NEVER", static_cast<const char *>(nullptr)), WAIT_TIMED_OUT);
    EXPECT_LE(clock.turns, 6);
}

// The other side writes while the idle hook sleeps with a limit far away: the sleep ends on the
// byte, which is still there for its reader.
TEST_P(SleepingWaits, ByteOnAWatchedDescriptorEndsTheSleep) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    watch_descriptor(fds[0]);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)!write(fds[1], "K", 1);
    });
    const uint32_t start = now_ms();
    clock.idle(30000);
    const uint32_t slept = now_ms() - start;
    writer.join();
    EXPECT_LT(slept, 30000u);
    int waiting = 0;
    ASSERT_EQ(ioctl(fds[0], FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 1);
    unwatch_descriptor(fds[0]);
    close(fds[0]);
    close(fds[1]);
}

// A host event posted from elsewhere ends the sleep and is delivered in it.
TEST(SleepingWaitWithQt, HostEventEndsTheSleepAndIsDelivered) {
    int argc = 1;
    char name[] = "test_clock";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QCoreApplication::processEvents();
    CountingSource clock;
    set_time_source(&clock);
    std::atomic<bool> delivered{false};
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QMetaObject::invokeMethod(&app, [&] { delivered = true; }, Qt::QueuedConnection);
    });
    const uint32_t start = real_time_source().current_time_ms();
    clock.idle(30000);
    const uint32_t slept = real_time_source().current_time_ms() - start;
    poster.join();
    set_time_source(nullptr);
    EXPECT_LT(slept, 30000u);
    EXPECT_TRUE(delivered);
}

// Bytes that wait and that nobody takes end two turns at once; after that the wait sleeps to its
// end. The same for a terminal whose other side has closed (readable with nothing to read).
TEST_P(SleepingWaits, UnreadBytesDoNotMakeTheWaitSpin) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    watch_descriptor(fds[0]);
    _WaitMillis(300);
    EXPECT_LE(clock.turns, 6);
    int waiting = 0;
    ASSERT_EQ(ioctl(fds[0], FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 1);
    unwatch_descriptor(fds[0]);
    close(fds[0]);
    close(fds[1]);
}

TEST_P(SleepingWaits, LineWhoseOtherSideClosedDoesNotMakeTheWaitSpin) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    close(master);
    watch_descriptor(slave);
    _WaitMillis(300);
    EXPECT_LE(clock.turns, 6);
    unwatch_descriptor(slave);
    close(slave);
}

// The bytes a reader takes keep the descriptor watched: every byte of a reply that comes in
// pieces is seen, each without waiting for the limit.
TEST_P(SleepingWaits, ReaderThatTakesBytesKeepsBeingWoken) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    watch_descriptor(fds[0]);
    std::thread writer([&] {
        for (char c : std::string("OK\r\n")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            (void)!write(fds[1], &c, 1);
        }
    });
    std::string got;
    const uint32_t start = now_ms();
    while (got.size() < 4 && now_ms() - start < 30000) {
        clock.idle(30000);
        char c;
        while (read(fds[0], &c, 1) == 1) got.push_back(c);
    }
    writer.join();
    EXPECT_EQ(got, "OK\r\n");
    EXPECT_LE(clock.turns, 12);
    unwatch_descriptor(fds[0]);
    close(fds[0]);
    close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(Host, SleepingWaits, testing::Bool(),
                         [](const auto &info) { return info.param ? "WithQt" : "WithoutQt"; });

}  // namespace
