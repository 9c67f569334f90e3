// Response matching on the scripted line and the virtual clock: which pattern wins, the receive
// window, time limits, the heartbeat, the abort flag, what is given back, and the line readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "platform/clock/time_source.h"
#include "platform/comm/scripted_line.h"
#include "services/clock/clock.h"
#include "services/common/allocator.h"
#include "services/common/run_flags.h"
#include "services/modem/response.h"
#include "services/serial/serial.h"
#include "services/status/status.h"
#include "zelvsys.h"

namespace plat = zelvo::plat;

namespace {

// The callbacks have no context argument, so they leave what they receive in these three
// variables. SetUp resets them, so one test's calls don't count in the next.
std::vector<std::string> texts;        // what the status callback received as text
std::vector<intptr_t> codes;           // what it received in info-code mode
int abort_at_call = -1;                // the callback sets the abort flag at this call

// In text mode the value is a pointer to characters. The text is copied at once, so the later
// comparison doesn't depend on how long the sender keeps it.
int16_t text_callback(intptr_t value) {
    texts.emplace_back(reinterpret_cast<const char *>(value));
    return 0;
}

// The code is stored before the count is compared, so abort_at_call counts from 1, and its resting
// value of -1 matches no call. The flag is raised from inside the callback, which puts the abort
// in the middle of a running wait.
int16_t code_callback(intptr_t value) {
    codes.push_back(value);
    if (static_cast<int>(codes.size()) == abort_at_call) zelvo::sys::run_flags().abort_flag = 1;
    return 0;
}

// ttrap with the patterns of a list (up to eleven), ended by a null pointer.
int16_t trap(int32_t limit, const std::vector<const char *> &p) {
    // The list end has to be a real pointer: through variable arguments a bare 0 would go as an
    // int and might not have a pointer's width.
    const char *n = nullptr;
    // A variable argument list can't be built at run time, so each list length in use has its own
    // call. A table case with five patterns, say, would reach the default branch and fail until a
    // branch is added for it.
    switch (p.size()) {
    case 0: return ttrap(limit, n);
    case 1: return ttrap(limit, p[0], n);
    case 2: return ttrap(limit, p[0], p[1], n);
    case 3: return ttrap(limit, p[0], p[1], p[2], n);
    case 4: return ttrap(limit, p[0], p[1], p[2], p[3], n);
    case 10: return ttrap(limit, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], n);
    case 11:
        return ttrap(limit, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], n);
    default: ADD_FAILURE() << "no call for " << p.size() << " patterns"; return -2;
    }
}

class ResponseTest : public ::testing::Test {
protected:
    // The virtual clock goes in first, before the line is opened. An ASSERT in SetUp skips the
    // test body when the line can't be opened, but TearDown still runs.
    void SetUp() override {
        plat::set_time_source(&clock);
        texts.clear();
        codes.clear();
        abort_at_call = -1;
        // This is taken before anything is opened, so TearDown can demand the same count once
        // everything is closed. The tests add to it what they expect to be held, such as 10
        // pattern buffers.
        baseline = zelvo::sys::held_blocks();
        ASSERT_EQ(_CommOpen("1", 2400, 'N', 8, 1), 0);
    }
    // Everything that may hold a block or a timer is given back before the count is compared. The
    // time source is reset last, because the clock is a member of the fixture and goes away with
    // it.
    void TearDown() override {
        _CommClose();
        _StatusClose();
        // Several tests leave the abort flag set and info-code mode on. If they stayed so, the
        // next test's waits would end at once or send codes it doesn't expect.
        zelvo::sys::run_flags() = {};
        ZELVO_INFOCODES(0);
        _ModemReleaseBuffers();
        _TimerReset();
        EXPECT_EQ(zelvo::sys::held_blocks(), baseline);
        plat::set_time_source(nullptr);
    }
    plat::VirtualClock clock{{1994, 5, 2}, 20000};
    plat::ScriptedLine line;
    // This refers into the line above, so it must be declared after it: members are built in order
    // of declaration.
    plat::ScriptedPort &com1 = line.port("COM1");
    int baseline = 0;
};

struct TrapCase {
    const char *name;
    std::vector<const char *> patterns;
    // The limit is in hundredths of a second, while the input times are in milliseconds. A limit
    // of 300 therefore takes in a reply at 2000, and a limit of 100 does not.
    int32_t limit;
    // The times count from the start of the case; the loop in Cases adds the current clock time to
    // them.
    std::vector<std::pair<uint32_t, std::string>> input;   // clock time, bytes
    int16_t result;
    int left_waiting;   // bytes still in the driver's queue afterwards
};

// Since 37 is odd, i * 37 + 11 runs through all 256 byte values before it repeats: 11, 48, 85 and
// so on. The missing byte is skipped, and the loop tests the length of the result, so the length
// is exact. Noise without 'K' can't hold "OK" by chance.
std::string noise_without(char missing, size_t length) {
    std::string noise;
    for (size_t i = 0; noise.size() < length; ++i) {
        char c = static_cast<char>((i * 37 + 11) & 0xFF);
        if (c != missing) noise.push_back(c);
    }
    return noise;
}

// The position in the list is the expected result, so "NO DIAL TONE" gives 3.
const std::vector<const char *> dial_replies = {"CONNECT", "NO CARRIER", "BUSY", "NO DIAL TONE"};
const std::vector<const char *> eleven = {"X0", "X1", "X2", "X3", "X4", "X5",
                                          "X6", "X7", "X8", "X9", "XA"};

// A match ends the read at the pattern's last byte, so "OK\r\n" leaves 2 bytes waiting. When two
// patterns end at the same byte, as "NO CARRIER" and "CARRIER" do, the one listed first wins. A
// limit of 5 is 50 ms, less than one 55 ms tick, so it has run out by the first check: "O" has
// been read and "K" stays, yet a one-byte pattern still matches.
const TrapCase trap_cases[] = {
    {"OkAmongEchoEndsAtTheK", {"OK", "NO CARRIER"}, 200, {{0, "ATH\r\r\nOK\r\n"}}, 0, 2},
    {"NoDialToneIsTheFourth", dial_replies, 3000, {{0, "\r\nNO DIAL TONE\r\n"}}, 3, 2},
    {"EarlierOfTwoTailsWins", {"BUSY", "NO CARRIER", "CARRIER"}, 200, {{0, "\r\nNO CARRIER"}}, 1, 0},
    {"EarlierTailWinsReversed", {"BUSY", "CARRIER", "NO CARRIER"}, 200, {{0, "\r\nNO CARRIER"}}, 1,
     0},
    {"TenthPatternIsTaken", eleven, 100, {{0, "X9"}}, 9, 0},
    {"EleventhPatternIsNot", eleven, 100, {{0, "XA"}}, WAIT_TIMED_OUT, 0},
    {"FiveHundredthsExpireAtTheFirstCheck", {"OK"}, 5, {{0, "OK"}}, WAIT_TIMED_OUT, 1},
    {"FiveHundredthsStillMatchTheFirstByte", {"K"}, 5, {{0, "K"}}, 0, 0},
    {"OkAfterLongNoise", {"OK"}, 1000, {{0, noise_without('K', 300) + "OK"}}, 0, 0},
    {"NulBetweenDoesNotMatch", {"OK"}, 100, {{0, std::string("O\0K", 3)}}, WAIT_TIMED_OUT, 0},
    {"NulBeforeDoesNotHide", {"OK"}, 100, {{0, std::string("\0OK", 3)}}, 0, 0},
    {"ByteFFMatchesLikeAnyOther", {"\xFF\xFF"}, 100, {{0, "\xFF\xFF"}}, 0, 0},
    {"CaseCounts", {"OK"}, 100, {{0, "ok"}}, WAIT_TIMED_OUT, 0},
    {"LateReplyWithinTheLimit", {"OK"}, 300, {{2000, "OK"}}, 0, 0},
    {"LateReplyAfterTheLimit", {"OK"}, 100, {{2000, "OK"}}, WAIT_TIMED_OUT, 0},
    {"SecondPatternFromSplitArrival", {"CONNECT", "BUSY"}, 500, {{100, "BU"}, {900, "SY\r\n"}}, 1,
     2},
};

TEST_F(ResponseTest, Cases) {
    for (const TrapCase &c : trap_cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left bytes behind, such as the "\r\n" after a match, and they
        // would be read as part of this one.
        plat::FlushComm(com1.state().Id, plat::RECEIVE_QUEUE);
        for (const auto &[at, bytes] : c.input) com1.deliver_at(clock.current_time_ms() + at, bytes);
        EXPECT_EQ(trap(c.limit, c.patterns), c.result);
        EXPECT_EQ(_CommCharsWaiting(), c.left_waiting);
        EXPECT_EQ(zelvo::sys::running_timers(), 0);
        EXPECT_EQ(zelvo::sys::held_blocks(), baseline + 10);   // the window went back
        // Replies later than their limit must arrive before the next flush. In
        // LateReplyAfterTheLimit the wait ends after about 1 s and "OK" comes at 2 s; without this
        // step it would land in the next case.
        clock.advance(5000);
    }
}

TEST_F(ResponseTest, PatternTooLongLogsThreeLines) {
    _StatusOpen(nullptr, 4, text_callback);
    // Fifteen characters and their ending NUL need 16 bytes, one more than the space named in the
    // message. The call gives up with -1, and the checks below show that it leaves no timer
    // running.
    EXPECT_EQ(ttrap(100, "OK", "123456789012345", static_cast<const char *>(nullptr)), -1);
    std::vector<std::string> expected = {"Error - attempt to copy 15 bytes into 15 bytes of space.",
                                         "        the string was >123456789012345<",
                                         "internal ttrap() error!"};
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(zelvo::sys::running_timers(), 0);
    // Fourteen characters fit.
    com1.deliver("12345678901234");
    // This also shows that the failed call above did not spoil the pattern buffers for the next
    // one.
    EXPECT_EQ(ttrap(100, "12345678901234", static_cast<const char *>(nullptr)), 0);
}

TEST_F(ResponseTest, NoPatternOrAnEmptyOneIsAnError) {
    com1.deliver("OK");
    EXPECT_EQ(trap(100, {}), -1);
    // "OK" is waiting and is the first pattern, yet the empty second one makes the whole call
    // fail. The patterns are all checked before the first byte is read, which is why both bytes
    // are still there below.
    EXPECT_EQ(trap(100, {"OK", ""}), -1);
    EXPECT_EQ(_CommCharsWaiting(), 2);
}

TEST_F(ResponseTest, LongestPatternIsFoundAcrossEveryWindowMove) {
    const char *pattern = "ABCDEFGHIJKLMN";
    // Each length of noise shifts the pattern by one byte, so over the loop its 14 letters fall
    // across a window move at each possible place. The noise is a letter the pattern doesn't hold,
    // so it can't begin a match.
    for (size_t noise = 0; noise <= 300; ++noise) {
        com1.deliver(std::string(noise, 'z') + pattern);
        // ASSERT ends the loop at the first length that fails and prints it, as the bytes left
        // over would upset the lengths after it.
        ASSERT_EQ(ttrap(10000, pattern, static_cast<const char *>(nullptr)), 0) << noise;
        ASSERT_EQ(_CommCharsWaiting(), 0);
    }
}

TEST_F(ResponseTest, TimeLimitEndsTheWaitAtItsTime) {
    uint32_t start = clock.current_time_ms();
    EXPECT_EQ(ttrap(200, "OK", static_cast<const char *>(nullptr)), WAIT_TIMED_OUT);
    uint32_t waited = clock.current_time_ms() - start;
    // The limit is 2000 ms, which holds 36 whole ticks, or 1980 ms. The bounds leave more than one
    // tick on either side, since the wait need not start on a tick.
    EXPECT_GE(waited, 1900u);   // 36 ticks of 55 ms
    EXPECT_LE(waited, 2100u);
}

TEST_F(ResponseTest, AbortDuringTheWaitGivesEverythingBack) {
    ZELVO_INFOCODES(1);
    _StatusOpen(nullptr, 2, code_callback);
    // The first heartbeat comes at the start and the next ones a second apart, so the third is at
    // about 2 s. That is before the bytes arrive at 2.5 s and well before the 10 s limit, so the
    // abort alone can end this wait.
    abort_at_call = 3;   // the third heartbeat
    com1.deliver_at(clock.current_time_ms() + 2500, "partial O");
    EXPECT_EQ(ttrap(1000, "OK", static_cast<const char *>(nullptr)), WAIT_ABORTED);
    EXPECT_EQ(codes.size(), 3u);
    EXPECT_EQ(zelvo::sys::running_timers(), 0);
    EXPECT_EQ(zelvo::sys::held_blocks(), baseline + 1 + 10);   // status buffer, pattern buffers
}

TEST_F(ResponseTest, AbortFlagAlreadySetEndsBeforeReading) {
    com1.deliver("OK");
    zelvo::sys::run_flags().abort_flag = 1;
    EXPECT_EQ(ttrap(100, "OK", static_cast<const char *>(nullptr)), WAIT_ABORTED);
    // Both bytes are still waiting, so the flag is looked at before the first read, even when a
    // match is ready.
    EXPECT_EQ(_CommCharsWaiting(), 2);
    EXPECT_EQ(zelvo::sys::running_timers(), 0);
}

TEST_F(ResponseTest, HeartbeatOnceASecondInInfoCodeMode) {
    ZELVO_INFOCODES(1);
    _StatusOpen(nullptr, 2, code_callback);
    EXPECT_EQ(ttrap(350, "OK", static_cast<const char *>(nullptr)), WAIT_TIMED_OUT);
    // At the start, then after each of the three whole seconds of the 3.5 s wait.
    EXPECT_EQ(codes, std::vector<intptr_t>(4, 0));
}

TEST_F(ResponseTest, NoHeartbeatOutsideInfoCodeMode) {
    _StatusOpen(nullptr, 4, text_callback);
    // A status callback is open here, but info-code mode is off, so the 3.5 s wait passes without
    // a call to it.
    EXPECT_EQ(ttrap(350, "OK", static_cast<const char *>(nullptr)), WAIT_TIMED_OUT);
    EXPECT_TRUE(texts.empty());
}

TEST_F(ResponseTest, NoFreeTimerIsATimeOut) {
    std::vector<int16_t> slots;
    // Ten timers take all the slots, so ttrap can't get one for its limit. It then reports a
    // time-out at once, although "OK" is already waiting.
    for (int i = 0; i < 10; ++i) slots.push_back(_TimerStart(1000));
    com1.deliver("OK");
    EXPECT_EQ(ttrap(100, "OK", static_cast<const char *>(nullptr)), WAIT_TIMED_OUT);
    EXPECT_EQ(zelvo::sys::running_timers(), 10);
    // Nine taken: the limit gets a slot, the heartbeat does not; the limit's slot goes back.
    _TimerStop(slots.back());
    ZELVO_INFOCODES(1);
    _StatusOpen(nullptr, 2, code_callback);
    EXPECT_EQ(ttrap(100, "OK", static_cast<const char *>(nullptr)), WAIT_TIMED_OUT);
    EXPECT_EQ(zelvo::sys::running_timers(), 9);
    // The "OK" delivered at the top has outlasted both calls, so neither read a byte without its
    // timers.
    EXPECT_EQ(_CommCharsWaiting(), 2);
}

TEST_F(ResponseTest, NoMemoryIsAnError) {
    std::vector<void *> taken;
    // Blocks are taken until the allocator refuses. The cap of 1000 keeps the loop finite, and the
    // ASSERT after it makes sure that the refusal, not the cap, ended it.
    for (int i = 0; i < 1000; ++i) {
        void *block = _MemAlloc(8);
        if (!block) break;
        taken.push_back(block);
    }
    ASSERT_LT(taken.size(), 1000u);
    com1.deliver("OK");
    EXPECT_EQ(ttrap(100, "OK", static_cast<const char *>(nullptr)), -1);
    // Room for the window but not for the ten pattern buffers: what was taken goes back.
    for (int i = 0; i < 5; ++i) {
        _MemFree(taken.back());
        taken.pop_back();
    }
    int held = zelvo::sys::held_blocks();
    EXPECT_EQ(ttrap(100, "OK", static_cast<const char *>(nullptr)), -1);
    EXPECT_EQ(zelvo::sys::held_blocks(), held);
    for (void *block : taken) _MemFree(block);
    // The two failed calls left "OK" in the queue, so with memory free again the same bytes now
    // match.
    EXPECT_EQ(ttrap(100, "OK", static_cast<const char *>(nullptr)), 0);
}

TEST_F(ResponseTest, PatternBuffersStayUntilReleased) {
    // Each call takes one "OK". The second uses the ten buffers the first one left, so the count
    // stays the same, and a second release finds nothing more to free.
    com1.deliver("OKOK");
    EXPECT_EQ(ttrap(100, "OK", static_cast<const char *>(nullptr)), 0);
    EXPECT_EQ(zelvo::sys::held_blocks(), baseline + 10);
    EXPECT_EQ(ttrap(100, "OK", static_cast<const char *>(nullptr)), 0);
    EXPECT_EQ(zelvo::sys::held_blocks(), baseline + 10);
    _ModemReleaseBuffers();
    EXPECT_EQ(zelvo::sys::held_blocks(), baseline);
    _ModemReleaseBuffers();
    EXPECT_EQ(zelvo::sys::held_blocks(), baseline);
}

TEST_F(ResponseTest, VanishedLineWaitsOutTheLimit) {
    com1.deliver("O");
    com1.deliver_at(clock.current_time_ms() + 500, "K");
    // The line goes at 100 ms, before the "K" due at 500 ms. The loss isn't reported as an error
    // of its own: ttrap waits out its limit as on a silent line.
    com1.disconnect_at(clock.current_time_ms() + 100);
    EXPECT_EQ(ttrap(200, "OK", static_cast<const char *>(nullptr)), WAIT_TIMED_OUT);
}

// ---- _ModemReadLine ---------------------------------------------------------------------------

struct ReadLineCase {
    const char *name;
    std::string input;
    // On entry this is the room in the buffer, with the ending NUL counted in it.
    int16_t size;
    char end;
    int32_t limit;
    int16_t result;
    std::string text;
    // After a match this counts the end character, which is not in the text: "ABCD\n" gives "ABCD"
    // and 5. After a time-out it is the length of the text.
    int16_t size_after;
};

// A size of 5 holds four letters and the NUL, so when "ABCDEFG" comes without an end the oldest
// letters are pushed out and "DEFG" stays. A limit of 0 means no time limit.
const ReadLineCase read_line_cases[] = {
    {"RateAfterConnect", " 9600\r\n", 25, '\n', 100, 0, " 9600\r", 7},
    {"NewestLettersKept", "ABCDEFG", 5, '\n', 100, WAIT_TIMED_OUT, "DEFG", 4},
    {"EndAtTheLastByte", "ABCD\n", 5, '\n', 100, 0, "ABCD", 5},
    {"NoLimitEndsAtTheEndCharacter", "x\r", 8, '\r', 0, 0, "x", 2},
    {"NothingComes", "", 8, '\n', 100, WAIT_TIMED_OUT, "", 0},
};

TEST_F(ResponseTest, ReadLineCases) {
    for (const ReadLineCase &c : read_line_cases) {
        SCOPED_TRACE(c.name);
        com1.deliver(c.input);
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        // The call writes its count back through the pointer, so it gets a copy and the table
        // keeps the size given, which the '#' check below needs.
        int16_t size = c.size;
        EXPECT_EQ(_ModemReadLine(buffer, &size, c.end, c.limit), c.result);
        EXPECT_EQ(size, c.size_after);
        EXPECT_EQ(std::string(buffer), c.text);
        EXPECT_EQ(buffer[c.size], '#');   // nothing written past the given size
        EXPECT_EQ(zelvo::sys::running_timers(), 0);
        plat::FlushComm(com1.state().Id, plat::RECEIVE_QUEUE);
    }
}

TEST_F(ResponseTest, ReadLineRefusesNoRoom) {
    char buffer[4] = "abc";
    // With a size of 0 or less not even the NUL fits. The call returns at once, leaves the size as
    // it was and starts no timer that stays.
    for (int16_t bad : {int16_t(0), int16_t(-3)}) {
        int16_t size = bad;
        EXPECT_EQ(_ModemReadLine(buffer, &size, '\n', 100), WAIT_TIMED_OUT);
        EXPECT_EQ(size, bad);
    }
    EXPECT_EQ(zelvo::sys::running_timers(), 0);
}

TEST_F(ResponseTest, ReadLineAsksTheTimerInABurst) {
    // A line that never stops sending and never sends the end character: the limit (three ticks)
    // still ends the read, with the rest of the burst left in the queue.
    com1.deliver(std::string(3000, 'x'));
    char buffer[25];
    int16_t size = sizeof buffer;
    EXPECT_EQ(_ModemReadLine(buffer, &size, '\n', 20), WAIT_TIMED_OUT);
    EXPECT_EQ(size, 24);
    EXPECT_EQ(std::string(buffer), std::string(24, 'x'));
    // Some bytes must be left, or the burst's end and not the limit stopped the read. The next
    // line wants more than 128 taken, so the read had gone on far past the 24 letters that fit.
    EXPECT_GT(_CommCharsWaiting(), 0);
    EXPECT_LT(_CommCharsWaiting(), 3000 - 128);
}

TEST_F(ResponseTest, ReadLineHeartbeatAndAbort) {
    ZELVO_INFOCODES(1);
    _StatusOpen(nullptr, 2, code_callback);
    // The second heartbeat comes about a second into a 10 s limit, and no third code follows the
    // abort.
    abort_at_call = 2;
    char buffer[25];
    int16_t size = sizeof buffer;
    EXPECT_EQ(_ModemReadLine(buffer, &size, '\n', 1000), WAIT_ABORTED);
    EXPECT_EQ(codes, std::vector<intptr_t>(2, 0));
    EXPECT_EQ(zelvo::sys::running_timers(), 0);
}

TEST_F(ResponseTest, ReadLineHeartbeatShowsNothingOutsideInfoCodeMode) {
    _StatusOpen(nullptr, 4, text_callback);
    char buffer[25];
    int16_t size = sizeof buffer;
    EXPECT_EQ(_ModemReadLine(buffer, &size, '\n', 300), WAIT_TIMED_OUT);
    EXPECT_TRUE(texts.empty());
}

// ---- _ModemExpect -----------------------------------------------------------------------------

TEST_F(ResponseTest, ExpectTriesUntilTheReplyComes) {
    // The two answers to the same command are used in turn. The first try sees "ERROR", which
    // isn't the wanted reply, and runs out its limit; the second gets "OK". The third try allowed
    // is not sent.
    com1.answer("ATZ\r", "\r\nERROR\r\n", 10);
    com1.answer("ATZ\r", "\r\nOK\r\n", 10);
    EXPECT_EQ(_ModemExpect("ATZ\r", "OK", 100, 3), 1);
    EXPECT_EQ(com1.written(), "ATZ\rATZ\r");
}

TEST_F(ResponseTest, ExpectGivesUpAfterTheLastTry) {
    EXPECT_EQ(_ModemExpect("AT\r", "OK", 50, 3), 0);
    EXPECT_EQ(com1.written(), "AT\rAT\rAT\r");
    // With no tries allowed nothing is sent, so the text written is the same as before.
    EXPECT_EQ(_ModemExpect("AT\r", "OK", 50, 0), 0);
    EXPECT_EQ(com1.written(), "AT\rAT\rAT\r");
}

TEST_F(ResponseTest, ExpectStopsAtAnAbort) {
    zelvo::sys::run_flags().abort_flag = 1;
    EXPECT_EQ(_ModemExpect("AT\r", "OK", 50, 3), WAIT_ABORTED);
    // The command goes out once before the wait notices the flag. The abort then ends the tries,
    // where a time-out would have led to the next one.
    EXPECT_EQ(com1.written(), "AT\r");
}

}  // namespace
