// Logging on: the login line and key, the answers, tries and the line-rate switch, on the
// scripted line and the virtual clock.
#include "protocol_fixture.h"

#include "platform/memory/global_memory.h"
#include "services/protocol/verification.h"

using namespace protocol_test;
using zelvo::plat::LineEvent;

namespace {

// Runs _ServiceLogin against a scripted far end and checks its result, the bytes written, the key
// and the status lines. Each test first sets up the replies, which are set off by the LF of a
// login line, and then makes the call on virtual time. A login line carries the CRC of its header,
// and the same hex text becomes the session key. Refusals, silence, lost carrier, abort and failed
// waits differ in whether the line is sent again, when the rate changes and how soon the login
// gives up.
constexpr char HEADER[] = "136ZELVO01!2#200$(1.6)";
const std::string VERIFY = zelvo::protocol::VERIFICATION_TEXT;
const std::string NAK(1, '\x15');

// The CRC covers the header alone, not the space after it, and is written without leading zeros.
std::string login_line(const std::string &header) { return header + " " + hex(bitwise_crc32(header), false) + "\n"; }

class Login : public LineTest {
protected:
    // The default rates are equal, so a test that is not about the rate switch sees none.
    int16_t login(int32_t line_rate = 2400, int32_t requested = 2400, int16_t tries = 20)
    {
        // Cleared so that a key left by an earlier call cannot satisfy a check.
        std::fill(std::begin(key), std::end(key), '\0');
        return _ServiceLogin(HEADER, key, tries, line_rate, requested);
    }
    int lines_sent() { return static_cast<int>(split_frames(port().written()).size()); }
    // Indexes into the port's events: writes and rate settings in the order they happened.
    std::vector<std::string> writes_and_settings()
    {
        std::vector<std::string> order;
        const auto &events = port().events();
        // Starts past the events of opening the port, whose own rate setting would otherwise show
        // up in the order.
        for (size_t i = events_base; i < events.size(); ++i) {
            const LineEvent &e = events[i];
            // One entry per write, so the expected lists also require each login line to go out in
            // a single write.
            if (e.kind == LineEvent::Kind::Wrote)
                order.push_back("write");
            else if (e.kind == LineEvent::Kind::Settings)
                order.push_back("rate " + std::to_string(e.value));
        }
        return order;
    }
    char key[12] = {};
};

}  // namespace

TEST_F(Login, VerificationFirstSendsOneLineAndKeepsTheKey)
{
    port().answer("\n", VERIFY, 300);
    EXPECT_EQ(login(9600, 2400), 1);
    EXPECT_EQ(port().written(), login_line(HEADER));
    EXPECT_EQ(std::string(key), hex(bitwise_crc32(HEADER), false));
    EXPECT_EQ(writes_and_settings(), std::vector<std::string>{"write"}) << "no rate switch on the first try";
    EXPECT_TRUE(saw("Waiting for login verification."));
    EXPECT_TRUE(saw("We received login verification."));
}

TEST_F(Login, KeyOfAHeaderWhoseCrcStartsWithZeroHasNoLeadingZeros)
{
    // Find an identity whose header CRC has a leading zero digit.
    std::string header;
    // About one candidate in sixteen has a zero top digit, so the search ends early; the bound
    // only keeps it finite. CRCs below 0x10000000 are those with fewer than eight hex digits.
    for (int i = 0; i < 100000 && header.empty(); ++i) {
        const std::string candidate = "136P" + std::to_string(i) + "!2#200$(1.6)";
        if (bitwise_crc32(candidate) < 0x10000000u)
            header = candidate;
    }
    ASSERT_FALSE(header.empty());
    port().answer("\n", VERIFY, 100);
    ASSERT_EQ(_ServiceLogin(header.c_str(), key, 20, 2400, 2400), 1);
    const std::string expected = hex(bitwise_crc32(header), false);
    EXPECT_LT(expected.size(), 8u);
    EXPECT_EQ(std::string(key), expected);
    EXPECT_EQ(port().written(), header + " " + expected + "\n");
}

TEST_F(Login, ThreeNaksAreAnsweredWithTheLineAgain)
{
    // Each answer serves one LF, so the replies queue up: three NAKs for the first three lines,
    // then the verification for the fourth.
    for (int i = 0; i < 3; ++i)
        port().answer("\n", NAK, 200);
    port().answer("\n", VERIFY, 200);
    EXPECT_EQ(login(), 1);
    EXPECT_EQ(lines_sent(), 4);
    EXPECT_EQ(port().written(), login_line(HEADER) + login_line(HEADER) + login_line(HEADER) + login_line(HEADER));
}

TEST_F(Login, FourthNakCountsAsVerification)
{
    // The far end answers every line with NAK: three are answered with the line again, the
    // fourth ends the login verified and no fifth line goes out.
    port().answer("\n", NAK, 200, -1);
    EXPECT_EQ(login(), 1);
    EXPECT_EQ(lines_sent(), 4);
    EXPECT_EQ(port().written(), login_line(HEADER) + login_line(HEADER) + login_line(HEADER) + login_line(HEADER));
    EXPECT_TRUE(saw("We received login verification."));
    EXPECT_EQ(std::string(key), hex(bitwise_crc32(HEADER), false)) << "the key of the line is kept";
}

TEST_F(Login, NakAtTwentyTriesSwitchesTheRateBeforeTheSecondLine)
{
    port().answer("\n", NAK, 200);
    port().answer("\n", VERIFY, 200);
    EXPECT_EQ(login(9600, 2400), 1);
    // One NAK is enough to switch, unlike silence, and the setting must come before the repeated
    // line. The number in the status line is that of the line about to be sent, here the second.
    const std::vector<std::string> expected = {"write", "rate " + std::to_string(CBR_2400), "write"};
    EXPECT_EQ(writes_and_settings(), expected);
    EXPECT_TRUE(saw("2 login errors - Resetting baud rate to 2400 baud."));
}

TEST_F(Login, TimeOutsDelayTheRateSwitchUntilFifteenTriesAreLeft)
{
    // Five lines go unanswered; the sixth, sent at 15 tries left, goes out at the new rate.
    int writes = 0;
    port().on_write([&writes](zelvo::plat::ScriptedPort &p, std::string_view written) {
        // Only writes holding an LF are counted, and the sixth alone gets a reply. Five time-outs
        // take the tries from 20 to 15, which is when the switch happens.
        if (written.find('\n') != std::string_view::npos && ++writes == 6)
            p.deliver_in(100, VERIFY);
    });
    const uint32_t start = clock.current_time_ms();
    EXPECT_EQ(login(9600, 2400), 1);
    std::vector<std::string> expected(5, "write");
    expected.push_back("rate " + std::to_string(CBR_2400));
    expected.push_back("write");
    EXPECT_EQ(writes_and_settings(), expected);
    EXPECT_EQ(times("we timed out!"), 5);
    EXPECT_TRUE(saw("6 login errors - Resetting baud rate to 2400 baud."));
    // Five waits of 4000 ms make 20000; the bound of 19500 allows each to end up to 100 ms early.
    EXPECT_GE(clock.current_time_ms() - start, 5u * 3900u) << "each answer is awaited four seconds";
}

TEST_F(Login, SilentServiceUsesUpEveryTry)
{
    const uint32_t start = clock.current_time_ms();
    EXPECT_EQ(login(2400, 2400, 20), 0);
    EXPECT_EQ(lines_sent(), 20);
    EXPECT_EQ(times("we timed out!"), 20);
    const uint32_t spent = clock.current_time_ms() - start;
    EXPECT_GE(spent, 20u * 3900u);
    // Twenty waits make 80 seconds, so this leaves 200 ms a try for everything else and would
    // catch a hidden extra wait.
    EXPECT_LT(spent, 84000u);
}

TEST_F(Login, NoCarrierEndsAtOnce)
{
    port().answer("\n", "\r\nNO CARRIER\r\n", 200);
    EXPECT_EQ(login(), 0);
    EXPECT_EQ(lines_sent(), 1);
    EXPECT_TRUE(saw("We got NO CARRIER from modem."));
}

TEST_F(Login, AbortEndsAtOnce)
{
    // The flag goes up during the first write and no reply is scripted, so the wait must notice it
    // instead of running through the remaining tries.
    port().on_write([](zelvo::plat::ScriptedPort &, std::string_view) { zelvo::sys::run_flags().abort_flag = 1; });
    EXPECT_EQ(login(), 0);
    EXPECT_EQ(lines_sent(), 1);
}

TEST_F(Login, NoiseAroundTheVerificationIsTolerated)
{
    // The text arrives with bytes on both sides, so it has to be found within the input, not
    // compared with the whole of it.
    port().answer("\n", "\x7f\x01junk" + VERIFY + "more", 200);
    EXPECT_EQ(login(), 1);
    EXPECT_EQ(lines_sent(), 1);
}

TEST_F(Login, HeaderTooLongForTheLineIsNotSent)
{
    // With the space, up to eight digits and the LF the line could reach 85 bytes. It is refused
    // before anything is written, not cut short.
    const std::string header(75, 'x');
    EXPECT_EQ(_ServiceLogin(header.c_str(), key, 20, 2400, 2400), 0);
    EXPECT_TRUE(port().written().empty());
}

TEST_F(Login, FailedWaitEndsAtOnce)
{
    port().answer("\n", VERIFY, 100);
    zelvo::plat::inject_allocation_failure(0);   // the wait's receive window
    // The line has already gone out when the wait fails. That ends the login without another try,
    // even though a verification was on its way.
    EXPECT_EQ(login(), 0);
    zelvo::plat::inject_allocation_failure(-1);
    EXPECT_EQ(lines_sent(), 1);
    EXPECT_TRUE(saw("a ttrap error occurred!"));
}
