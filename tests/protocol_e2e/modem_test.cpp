// zelvo-modem as a terminal program sees it on its pseudo-terminal: commands typed one key at a
// time, result codes in words or digits, dialing through the phone book to a TCP listener of the
// test, data both ways, the "+++" escape with guard times, hang-ups and faults.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tool_process.h"

using namespace protocol_e2e;

namespace {

using Clock = std::chrono::steady_clock;

// Reads from `fd` until `want` has arrived or `ms` passed; gives what came.
std::string read_until(int fd, const std::string &want, int ms)
{
    std::string got;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    // An empty `want` never ends the loop early: everything that comes within the whole `ms` is
    // collected. Tests use it to show that nothing arrives, so such a call costs its full time.
    while (Clock::now() < end && (want.empty() || got.find(want) == std::string::npos)) {
        pollfd p{fd, POLLIN, 0};
        // The short poll slices bring the loop back to its deadline check, so a silent descriptor
        // cannot hold the test past `ms`.
        if (poll(&p, 1, 10) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // End of file or a read error ends the wait with what came so far; the caller's comparison
        // then fails on the missing text.
        if (n <= 0)
            break;
        // A read takes up to 512 bytes, so the result may go on past `want`. Those extra bytes are
        // gone from the descriptor, and the next call does not see them.
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// The fixture plays both ends of the modem: `line` is the terminal program's side of the
// pseudo-terminal, `listener` and `peer` are the service's side. SetUp makes the listener and the
// scratch directory, start() runs the modem and opens its line, connect_call() fills `peer`.
class ModemLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so bind picks a free one; getsockname below reads it back for the
        // phone book.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        // The kernel completes connections to a listening socket by itself, so the modem can
        // report CONNECT before the test calls accept.
        ASSERT_EQ(listen(listener, 4), 0);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        port = std::to_string(ntohs(address.sin_port));
        char name[] = "/tmp/zelvo-modem-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override
    {
        if (line >= 0)
            close(line);
        if (peer >= 0)
            close(peer);
        close(listener);
        modem.stop();
        // The modem's log lies in the scratch directory, so it has to be printed before the
        // directory is removed.
        if (HasFailure()) {
            std::string cat = "cat '" + dir + "/modem.log' >&2";
            EXPECT_EQ(std::system(cat.c_str()), 0);
        }
        EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }
    void start(std::vector<std::string> extra = {})
    {
        // 5551234 leads to the test's listener and 999 to a loopback port where no listener is
        // expected. The rate shows up again in the result "CONNECT 19200" that the tests wait for.
        std::vector<std::string> args = {"--book", "5551234=127.0.0.1:" + port, "--book", "999=127.0.0.1:1",
                                         "--rate", "19200", "--pause-ms", "50", "--connect-ms", "100",
                                         "--link", dir + "/com1"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(modem.start("zelvo-modem", args, dir + "/modem.log"));
        // The first output line tells that the pseudo-terminal exists; opening the link earlier
        // could find nothing there.
        const std::string first = modem.first_line(10000);
        ASSERT_NE(first.find("line at /dev/"), std::string::npos) << first;
        // A terminal program opens the link, as minicom or screen would.
        line = open((dir + "/com1").c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(line, 0);
        // Without raw mode the terminal driver would echo modem output back as input, turn CR into
        // LF and hold bytes until a line ends, so the exact comparisons would fail.
        termios raw{};
        tcgetattr(line, &raw);
        cfmakeraw(&raw);
        tcsetattr(line, TCSANOW, &raw);
    }
    // Each key is a write of its own, as from a keyboard. With `gap_ms` 0 the keys follow each
    // other without a pause, which the escape tests need for "+++" right after data.
    void type(const std::string &keys, int gap_ms = 0)
    {
        for (char c : keys) {
            ASSERT_EQ(write(line, &c, 1), 1);
            if (gap_ms)
                std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
        }
    }
    // The result holds the echo as well as the answer. The default `until` matches the first CR
    // LF, which comes before the result word, so a test that wants the word passes it in `until`.
    std::string command(const std::string &text, const std::string &until = "\r\n", int ms = 2000)
    {
        type(text);
        return read_until(line, until, ms);
    }
    // Dials 9,5551234 and takes the service side of the call.
    void connect_call()
    {
        EXPECT_NE(command("ATDT9,5551234\r", "CONNECT 19200\r\n", 3000).find("CONNECT 19200"), std::string::npos);
        // Polling first bounds the wait: if no call comes, the test fails after three seconds
        // instead of blocking in accept.
        pollfd p{listener, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 3000), 0);
        peer = accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
    }

    // A descriptor of -1 means not open; TearDown closes `line` and `peer` only when they are 0 or
    // more.
    int listener = -1;
    int line = -1;
    int peer = -1;
    std::string port;
    std::string dir;
    ToolProcess modem;
};

}  // namespace

TEST_F(ModemLine, TypedCommandsAreEchoedAndAnswered)
{
    start();
    // Lower case, one key at a time, a typing error taken back with Backspace.
    type("at", 20);
    type("i\b", 20);
    // No CR has been typed yet, so no OK can come and this collects the echo for the full two
    // seconds. It must start with the lower-case "a" as typed.
    EXPECT_EQ(read_until(line, "\r\nOK\r\n", 2000).substr(0, 1), "a");
    type("\r");
    // The first CR is the echo of the key, and "\r\nOK\r\n" is the answer. An OK proves that
    // Backspace removed the "i".
    EXPECT_NE(read_until(line, "OK\r\n", 2000).find("\r\r\nOK\r\n"), std::string::npos);
    EXPECT_NE(command("ATJ\r", "ERROR\r\n").find("ERROR"), std::string::npos) << "an unknown command";
    EXPECT_NE(command("ATE0\r", "OK\r\n").find("OK"), std::string::npos);
    // The exact match does two checks: an echo would put "ATV0\r" in front, and a result in words
    // would not be "0\r".
    EXPECT_EQ(command("ATV0\r", "\r"), "0\r") << "no echo, result in digits";
    EXPECT_EQ(command("ATQ1\r", "", 300), "") << "quiet: no result codes";
    EXPECT_EQ(command("ATQ0\r", "\r"), "0\r");
    // "A/" is sent without a CR and runs at once. The command repeated is ATQ0, so the answer is
    // again a single "0\r".
    EXPECT_EQ(command("A/", "\r"), "0\r") << "A/ repeats the last command";
    // The commands of one line run from left to right: &F first, then S0 is set to 2, then S0?
    // prints it as three digits, "002".
    EXPECT_NE(command("AT&FS0=2S0?\r", "OK\r\n").find("\r\n002\r\n"), std::string::npos)
        << "&F gives words and echo back; S registers are kept";
}

TEST_F(ModemLine, GarbageInCommandModeLeavesItUsable)
{
    start();
    std::string garbage;
    // A fixed start value gives the same noise in every run, so a failure can be repeated. The
    // unsigned arithmetic wraps at 32 bits: the first step gives 3554416254, whose bits 16 to 23
    // are the byte 0xDC.
    uint32_t x = 12345;
    for (int i = 0; i < 2000; ++i) {
        x = x * 1103515245u + 12345u;
        garbage += static_cast<char>((x >> 16) & 0xFF);
    }
    // Long AT lines, register numbers out of range and stray dial strings among the noise.
    garbage += "\rAT" + std::string(300, 'E') + "\rATS999=5\rATS7=99999\rATX9\r";
    type(garbage);
    read_until(line, "", 2500);   // the echo, at the line's pace
    // The leading CR ends whatever half line the noise left behind. &F then undoes settings the
    // noise may have hit, such as digits for words, so the OK can be expected in words.
    EXPECT_NE(command("\rAT&F\r", "OK\r\n", 5000).find("\r\nOK\r\n"), std::string::npos);
}

TEST_F(ModemLine, DialFailuresInWords)
{
    start({"--fault", "5550000=no-dial-tone", "--fault", "5550001=busy", "--fault", "5550002=no-carrier"});
    struct Case {
        const char *command;
        const char *result;
    };
    // The first three numbers fail through the --fault options above; the last two fail without
    // one, for want of an entry or of a listener.
    const Case cases[] = {
        {"ATDT5550000\r", "NO DIAL TONE"},
        {"ATDT5550001\r", "BUSY"},
        {"ATDP5550002\r", "NO CARRIER"},
        {"ATDT4443333\r", "NO CARRIER"},   // not in the phone book
        {"ATDT999\r", "NO CARRIER"},       // nobody listens at that address
    };
    for (const Case &c : cases) {
        const std::string reply = command(c.command, std::string(c.result) + "\r\n", 3000);
        // The CR LF in front of the word is required too, so the result must stand on a line of
        // its own.
        EXPECT_NE(reply.find(std::string("\r\n") + c.result + "\r\n"), std::string::npos) << c.command << ": " << reply;
    }
    EXPECT_NE(command("ATE1V1Q0X1M1\r", "OK\r\n").find("OK"), std::string::npos) << "the modem is still usable";
}

TEST_F(ModemLine, DialEndingWithSemicolonStaysInCommandMode)
{
    start();
    // The number is the one that connects in other tests, so the semicolon alone makes the
    // difference.
    const std::string reply = command("ATDT5551234;\r", "OK\r\n", 3000);
    EXPECT_NE(reply.find("\r\nOK\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("CONNECT"), std::string::npos) << reply;
    pollfd p{listener, POLLIN, 0};
    // A poll result of 0 is a timeout: no connection was waiting on the listener during those 300
    // ms.
    EXPECT_EQ(poll(&p, 1, 300), 0) << "no call is made to the service";
    EXPECT_NE(command("AT\r", "OK\r\n").find("\r\nOK\r\n"), std::string::npos) << "commands are still taken";
}

TEST_F(ModemLine, DataPassesUnchangedAndTheEscapeNeedsItsGuardTimes)
{
    start();
    // A fatal failure inside a helper leaves only the helper. This macro ends the test as well, so
    // it does not go on with `peer` at -1.
    ASSERT_NO_FATAL_FAILURE(connect_call());
    // All 256 byte values go through, among them NUL, CR, LF and the flow-control characters,
    // which a line not fully transparent would swallow or change.
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<char>(i);
    type(all + "a+b++c");
    EXPECT_EQ(read_until(peer, "++c", 3000), all + "a+b++c");
    ASSERT_EQ(send(peer, all.data(), all.size(), 0), 256);
    // 0xFF is the last of the 256 bytes and occurs once, so the wait ends exactly when the block
    // is complete.
    EXPECT_EQ(read_until(line, std::string(1, '\xFF'), 3000), all);

    // "+++" right after data is data.
    type("x+++");
    EXPECT_EQ(read_until(peer, "x+++", 3000), "x+++");
    // With a second of quiet before and after it, it is the escape.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // The 1100 ms above leave 100 ms more than the guard time. The quiet after the pluses comes
    // from the test typing nothing while it waits for OK.
    type("+++");
    EXPECT_NE(read_until(line, "OK\r\n", 3000).find("\r\nOK\r\n"), std::string::npos);
    EXPECT_EQ(read_until(peer, "", 200), "") << "the escape is not sent on";
    // The call stayed up during command mode: ATO returns to it, and "after" arrives at the same
    // `peer`.
    EXPECT_NE(command("ATO\r", "CONNECT 19200\r\n").find("CONNECT"), std::string::npos) << "back on line";
    type("after");
    EXPECT_EQ(read_until(peer, "after", 3000), "after");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    type("+++");
    // The text is not checked; waiting for OK makes sure that ATH is typed in command mode and not
    // sent as data.
    read_until(line, "OK\r\n", 3000);
    EXPECT_NE(command("ATH\r", "OK\r\n").find("OK"), std::string::npos);
    char c;
    pollfd p{peer, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 3000), 0);
    // recv gives 0 when the far side has closed the connection in order; a stray data byte would
    // give 1 and a reset -1.
    EXPECT_EQ(recv(peer, &c, 1, 0), 0) << "ATH ends the call";
}

TEST_F(ModemLine, EchoEscapeGivesThePlusesBackBeforeTheOk)
{
    start({"--echo-escape"});
    ASSERT_NO_FATAL_FAILURE(connect_call());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    type("+++");
    // The comparison is exact, so the order counts: the three pluses first, then the OK, and
    // nothing between them.
    EXPECT_EQ(read_until(line, "OK\r\n", 3000), "+++\r\nOK\r\n");
    EXPECT_EQ(read_until(peer, "", 200), "") << "the escape is not sent on";
    EXPECT_EQ(command("ATH\r", "OK\r\n"), "ATH\r\r\nOK\r\n");
}

TEST_F(ModemLine, FarSideHangingUpGivesNoCarrier)
{
    start();
    ASSERT_NO_FATAL_FAILURE(connect_call());
    close(peer);
    // The mark keeps TearDown from closing the same descriptor number a second time.
    peer = -1;
    EXPECT_NE(read_until(line, "NO CARRIER\r\n", 3000).find("\r\nNO CARRIER\r\n"), std::string::npos);
    EXPECT_NE(command("ATE1V1Q0H\r", "OK\r\n").find("OK"), std::string::npos);
}

TEST_F(ModemLine, CarrierLostAfterSomeBytes)
{
    start({"--fault", "drop:10"});
    ASSERT_NO_FATAL_FAILURE(connect_call());
    // Sixteen bytes are typed, more than the ten of the drop fault, so the carrier is lost in the
    // middle of them.
    type("0123456789abcdef");
    EXPECT_NE(read_until(line, "NO CARRIER\r\n", 3000).find("NO CARRIER"), std::string::npos);
    const std::string got = read_until(peer, "", 500);
    EXPECT_LT(got.size(), 10u);
}

TEST_F(ModemLine, TelnetModeOpensTheCallWithNegotiation)
{
    start({"--telnet"});
    ASSERT_NO_FATAL_FAILURE(connect_call());
    const std::string opening = read_until(peer, "", 500);
    ASSERT_GE(opening.size(), 3u);
    // 0xFF opens a Telnet command. The cast is needed because a signed char would hold it as -1
    // and never equal 0xFF.
    EXPECT_EQ(static_cast<uint8_t>(opening[0]), 0xFF);
    // The far side's own negotiation at the start is skipped; what follows passes.
    const std::string answer = "\xFF\xFD\x01\xFF\xFB\x03hello";
    // The answer is two Telnet commands of three bytes, DO ECHO and WILL SUPPRESS GO AHEAD, then
    // five bytes of text. Only those five may reach the line.
    ASSERT_EQ(send(peer, answer.data(), answer.size(), 0), static_cast<ssize_t>(answer.size()));
    EXPECT_EQ(read_until(line, "hello", 3000), "hello");
}

// --link replaces a link an earlier run left to a pseudo-terminal, and nothing else.
TEST_F(ModemLine, LinkReplacesOnlyALinkToATerminal)
{
    const std::string link = dir + "/com1";
    ASSERT_EQ(symlink("/dev/pts/999999", link.c_str()), 0);   // left by a run that was killed
    start();
    EXPECT_EQ(command("AT\r", "OK\r\n"), "AT\r\r\nOK\r\n");
    modem.stop();
    struct stat info{};
    // lstat looks at the link itself. With stat, a link left pointing to a vanished terminal would
    // look like no link at all.
    EXPECT_NE(lstat(link.c_str(), &info), 0) << "the link goes at exit";

    const std::string file = dir + "/notes.txt";
    { std::ofstream(file) << "keep me\n"; }
    const std::string other_link = dir + "/com2";
    ASSERT_EQ(symlink(file.c_str(), other_link.c_str()), 0);
    // The two paths are a plain file and a link to that file. Neither leads to a terminal, so the
    // modem must refuse both and leave both in place.
    for (const std::string &path : {file, other_link}) {
        int status = 0;
        run_tool("zelvo-modem", {"--link", path}, &status, 5000);
        EXPECT_EQ(status, 1) << path << ": refused at once, not run";
        std::ifstream in(file);
        const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kept, "keep me\n") << path;
        ASSERT_EQ(lstat(path.c_str(), &info), 0) << path;
    }
    // readlink writes no terminator. The zeroed array and the one byte held back keep the text
    // ended.
    char target[256] = {};
    ASSERT_GT(readlink(other_link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), file);
}
