// Port access on the scripted line: opening and its refusals, the settings written to the
// driver, the rate mapping, reads, writes, DTR, closing, and no driver call without a port.
#include <gtest/gtest.h>

#include <string>
#include "platform/clock/time_source.h"
#include "platform/comm/scripted_line.h"
#include "services/serial/serial.h"

namespace plat = zelvo::plat;
using Kind = plat::LineEvent::Kind;

namespace {

// Exercises opening, configuring, reading, writing and closing a serial port against a scripted
// line, with time taken from a virtual clock. The calls under test share one open port, so a test
// opens it by number, acts, and then checks both the return values and what the scripted port
// recorded. A port has to be named on the line before it can be opened. TearDown closes whatever
// is still open so that the next test starts without a port. The tables hold the rate, parity and
// stop-bit mappings.
class SerialTest : public ::testing::Test {
protected:
    void SetUp() override { plat::set_time_source(&clock); }
    void TearDown() override {
        // Closes while the clock and the line still exist, since a close can wait on the clock. A
        // port left open would make the next test's open fail; with none open this returns -1.
        _CommClose();
        plat::set_time_source(nullptr);
    }
    plat::VirtualClock clock{{1994, 5, 2}, 0};
    plat::ScriptedLine line;
};

struct BaudCase {
    int32_t rate;
    uint16_t code;
    // The rate the code stands for, which may differ from the one asked for.
    int32_t port_rate;
};

// 14400 and 16800 go up to 19200, and 23000 to 28800 go up to 38400. The other rates without a
// code of their own fall to 2400, even 7200, 12000, 0 and negative ones. 65536 + 9600 would pass
// for 9600 if cut to 16 bits, so its row shows that the full value is compared.
constexpr BaudCase baud_cases[] = {
    {1200, CBR_1200, 1200},   {2400, CBR_2400, 2400},   {4800, CBR_4800, 4800},
    {9600, CBR_9600, 9600},   {14400, CBR_19200, 19200}, {16800, CBR_19200, 19200},
    {19200, CBR_19200, 19200}, {23000, CBR_38400, 38400}, {24000, CBR_38400, 38400},
    {28800, CBR_38400, 38400}, {38400, CBR_38400, 38400}, {12000, CBR_2400, 2400},
    {7200, CBR_2400, 2400},   {300, CBR_2400, 2400},    {0, CBR_2400, 2400},
    {-9600, CBR_2400, 2400},  {70000, CBR_2400, 2400},  {65536 + 9600, CBR_2400, 2400},
    {57600, CBR_2400, 2400},
};

TEST(BaudCode, EveryRateMapsToItsCode) {
    for (const BaudCase &c : baud_cases) {
        EXPECT_EQ(_CommBaudCode(c.rate), c.code) << "rate " << c.rate;
        EXPECT_EQ(zelvo::sys::port_rate_of_code(_CommBaudCode(c.rate)), c.port_rate)
            << "rate " << c.rate;
    }
}

// Without a port a read gives 0xFF and the waiting count is 0, while the write, setup, DTR and
// close calls give -1.
TEST_F(SerialTest, NoPortMeansNoDriverCall) {
    EXPECT_EQ(_CommReadChar(), 0xFF);
    EXPECT_EQ(_CommWriteChar('A'), -1);
    EXPECT_EQ(_CommWriteString("AT", 2), -1);
    EXPECT_EQ(_CommSendString("AT\r"), -1);
    EXPECT_EQ(_CommSetup(2400, 'N', 8, 1), -1);
    EXPECT_EQ(_CommSetBaud(2400), -1);
    EXPECT_EQ(_CommSetDTR(1), -1);
    EXPECT_EQ(_CommSetDTR(0), -1);
    EXPECT_EQ(_CommClose(), -1);
    EXPECT_EQ(_CommCharsWaiting(), 0);
    EXPECT_FALSE(zelvo::sys::port_is_open());
    // The counter belongs to the whole line, so zero here means that none of the calls above got
    // as far as the driver.
    EXPECT_EQ(line.calls(), 0);
}

TEST_F(SerialTest, OpenConfiguresTheLineWithEveryHandshakeOff) {
    // Naming the port puts it on the line; the reference is kept to inspect what the open sets.
    plat::ScriptedPort &com2 = line.port("COM2");
    // The name is just the number: 2 opens COM2.
    ASSERT_EQ(_CommOpen("2", 9600, 'N', 8, 1), 0);
    EXPECT_TRUE(zelvo::sys::port_is_open());
    EXPECT_TRUE(com2.is_open());
    const plat::DCB &dcb = com2.state();
    EXPECT_EQ(dcb.BaudRate, CBR_9600);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, plat::NOPARITY);
    EXPECT_EQ(dcb.StopBits, plat::ONESTOPBIT);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0);
    EXPECT_EQ(dcb.fOutxDsrFlow, 0);
    EXPECT_EQ(dcb.fDtrflow, 0);
    EXPECT_EQ(dcb.fRtsflow, 0);
    EXPECT_EQ(dcb.fOutX, 0);
    EXPECT_EQ(dcb.fInX, 0);
    EXPECT_EQ(dcb.CtsTimeout, 0);
    EXPECT_EQ(dcb.DsrTimeout, 0);
    EXPECT_EQ(dcb.XonChar, 0x11);
    EXPECT_EQ(dcb.XoffChar, 0x13);
    EXPECT_EQ(dcb.XonLim, 100);
    EXPECT_EQ(dcb.XoffLim, 100);
    EXPECT_EQ(dcb.fBinary, 1);
    // Set even though N asks for no parity.
    EXPECT_EQ(dcb.fParity, 1);
    EXPECT_EQ(dcb.fRtsDisable, 0);
    EXPECT_EQ(dcb.fDtrDisable, 0);
    EXPECT_TRUE(com2.dtr());
    EXPECT_EQ(com2.opens(), 1);
}

struct LineCase {
    char parity;
    int16_t stop_bits;
    uint8_t parity_code;
    uint8_t stop_code;
};

// Letters are case sensitive: e and o count as no parity, as does the unknown X. Of the stop-bit
// values here only 2 gives two; 0 and 3 fall back to one.
constexpr LineCase line_cases[] = {
    {'N', 1, plat::NOPARITY, plat::ONESTOPBIT},  {'E', 1, plat::EVENPARITY, plat::ONESTOPBIT},
    {'O', 2, plat::ODDPARITY, plat::TWOSTOPBITS}, {'M', 1, plat::MARKPARITY, plat::ONESTOPBIT},
    {'S', 3, plat::SPACEPARITY, plat::ONESTOPBIT}, {'e', 1, plat::NOPARITY, plat::ONESTOPBIT},
    {'o', 0, plat::NOPARITY, plat::ONESTOPBIT},  {'X', 2, plat::NOPARITY, plat::TWOSTOPBITS},
};

TEST_F(SerialTest, ParityAndStopBitsMapToTheirCodes) {
    plat::ScriptedPort &com1 = line.port("COM1");
    for (const LineCase &c : line_cases) {
        ASSERT_EQ(_CommOpen("1", 2400, c.parity, 7, c.stop_bits), 0);
        EXPECT_EQ(com1.state().Parity, c.parity_code) << "parity " << c.parity;
        EXPECT_EQ(com1.state().StopBits, c.stop_code) << "stop bits " << c.stop_bits;
        EXPECT_EQ(com1.state().ByteSize, 7);
        // Closing in each round is needed, because an open is refused while a port is held.
        EXPECT_EQ(_CommClose(), 0);
    }
}

TEST_F(SerialTest, PortHeldElsewhereIsNotTaken) {
    plat::ScriptedPort &com1 = line.port("COM1");
    com1.set_held_elsewhere(true);
    EXPECT_EQ(_CommOpen("1", 2400, 'N', 8, 1), -1);
    EXPECT_FALSE(zelvo::sys::port_is_open());
    EXPECT_EQ(com1.opens(), 0);
    // The failed open left no port: the no-port results hold and call nothing.
    int calls = line.calls();
    EXPECT_EQ(_CommClose(), -1);
    EXPECT_EQ(line.calls(), calls);
}

TEST_F(SerialTest, MissingDeviceIsNoPort) {
    // No COM3 was named on the line, so the device does not exist and the open fails with the
    // usual -1.
    EXPECT_EQ(_CommOpen("3", 2400, 'N', 8, 1), -1);
    EXPECT_FALSE(zelvo::sys::port_is_open());
    EXPECT_EQ(_CommReadChar(), 0xFF);
}

TEST_F(SerialTest, SecondOpenFailsAndLeavesTheFirstUnchanged) {
    plat::ScriptedPort &com1 = line.port("COM1");
    plat::ScriptedPort &com2 = line.port("COM2");
    ASSERT_EQ(_CommOpen("1", 9600, 'N', 8, 1), 0);
    EXPECT_EQ(_CommOpen("2", 2400, 'N', 8, 1), -1);
    // Asking again for the port already held is refused too, rather than taken as a request to
    // change its rate to 2400.
    EXPECT_EQ(_CommOpen("1", 2400, 'N', 8, 1), -1);
    EXPECT_EQ(com2.opens(), 0);
    EXPECT_TRUE(com1.is_open());
    EXPECT_EQ(com1.state().BaudRate, CBR_9600);
    // The first port still carries output after both refusals.
    EXPECT_EQ(_CommSendString("AT\r"), 3);
    EXPECT_EQ(com1.written(), "AT\r");
}

TEST_F(SerialTest, RefusedConfigurationLeavesNoPortOpen) {
    plat::ScriptedPort &com1 = line.port("COM1");
    com1.refuse_settings(true);
    EXPECT_EQ(_CommOpen("1", 2400, 'N', 8, 1), -1);
    EXPECT_FALSE(zelvo::sys::port_is_open());
    EXPECT_FALSE(com1.is_open());
    // The port was opened before its settings were refused, so it must be given back exactly once.
    EXPECT_EQ(com1.count(Kind::Closed), 1);
}

TEST_F(SerialTest, SetBaudChangesOnlyTheRate) {
    plat::ScriptedPort &com1 = line.port("COM1");
    ASSERT_EQ(_CommOpen("1", 2400, 'E', 7, 2), 0);
    // 28800 has no code of its own and becomes 38400; the E, 7 and 2 from the open must survive.
    ASSERT_EQ(_CommSetBaud(28800), 0);
    EXPECT_EQ(com1.state().BaudRate, CBR_38400);
    EXPECT_EQ(com1.state().Parity, plat::EVENPARITY);
    EXPECT_EQ(com1.state().ByteSize, 7);
    EXPECT_EQ(com1.state().StopBits, plat::TWOSTOPBITS);
    // From here the driver rejects settings, and both calls must pass the failure on as -1.
    com1.refuse_settings(true);
    EXPECT_EQ(_CommSetBaud(9600), -1);
    EXPECT_EQ(_CommSetup(9600, 'N', 8, 1), -1);
}

TEST_F(SerialTest, DtrDropsAndRises) {
    plat::ScriptedPort &com1 = line.port("COM1");
    // Scripted answer to a dropped DTR: 2 + 10 + 2 characters, the 14 counted below.
    com1.answer_dtr_drop("\r\nNO CARRIER\r\n");
    ASSERT_EQ(_CommOpen("1", 2400, 'N', 8, 1), 0);
    EXPECT_EQ(_CommSetDTR(0), 0);
    EXPECT_FALSE(com1.dtr());
    EXPECT_EQ(com1.state().fDtrDisable, 1);
    EXPECT_EQ(_CommCharsWaiting(), 14);
    EXPECT_EQ(_CommSetDTR(1), 0);
    EXPECT_TRUE(com1.dtr());
}

TEST_F(SerialTest, DtrDropOnALineWithoutModemControlReportsTheRefusal) {
    plat::ScriptedPort &com1 = line.port("COM1");
    com1.set_modem_lines(false);
    ASSERT_EQ(_CommOpen("1", 2400, 'N', 8, 1), 0);
    // The driver's own error code comes back here instead of -1, and DTR stays up. Raising it
    // afterwards still reports success.
    EXPECT_EQ(_CommSetDTR(0), plat::IE_HARDWARE);
    EXPECT_TRUE(com1.dtr());
    EXPECT_EQ(_CommSetDTR(1), 0);
}

TEST_F(SerialTest, ReadsEveryByteValueInOrder) {
    plat::ScriptedPort &com1 = line.port("COM1");
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // All 256 values arrive together at 0 ms, the other four bytes not before 500 ms.
    com1.deliver_at(0, all);
    com1.deliver_at(500, "late");
    ASSERT_EQ(_CommOpen("1", 2400, 'N', 8, 1), 0);
    ASSERT_EQ(_CommCharsWaiting(), 256);
    // Values from 128 up must come back positive, not sign-extended. The last one, 255, equals the
    // 0xFF given when nothing can be read, so the waiting count is what tells the two apart.
    for (int b = 0; b < 256; ++b) ASSERT_EQ(_CommReadChar(), b);
    EXPECT_EQ(_CommCharsWaiting(), 0);
    clock.advance(500);
    EXPECT_EQ(_CommCharsWaiting(), 4);
    EXPECT_EQ(_CommReadChar(), 'l');
}

TEST_F(SerialTest, ReadErrorGivesFFAndFailsWrites) {
    plat::ScriptedPort &com1 = line.port("COM1");
    com1.deliver_at(0, "A");
    com1.disconnect_at(100);
    ASSERT_EQ(_CommOpen("1", 2400, 'N', 8, 1), 0);
    EXPECT_EQ(_CommReadChar(), 'A');
    // Reaches the scripted disconnect; from then on reads give 0xFF and writes -1, although the
    // port was not closed.
    clock.advance(100);
    EXPECT_EQ(_CommCharsWaiting(), 0);
    EXPECT_EQ(_CommReadChar(), 0xFF);
    EXPECT_EQ(_CommWriteChar('x'), -1);
    EXPECT_EQ(_CommWriteString("xy", 2), -1);
}

TEST_F(SerialTest, ReadWithNothingWaitingGivesFF) {
    // Called for its effect: it puts COM1 on the line so that the open can succeed.
    line.port("COM1");
    ASSERT_EQ(_CommOpen("1", 2400, 'N', 8, 1), 0);
    EXPECT_EQ(_CommReadChar(), 0xFF);
}

TEST_F(SerialTest, WritesGiveTheDriversCounts) {
    plat::ScriptedPort &com1 = line.port("COM1");
    ASSERT_EQ(_CommOpen("1", 2400, 'N', 8, 1), 0);
    // A single character reports 0 for success, unlike the string calls, which report how many
    // bytes the driver took.
    EXPECT_EQ(_CommWriteChar('\0'), 0);
    EXPECT_EQ(_CommWriteString("AT\r", 3), 3);
    // A count of zero or less is refused with -1 and adds nothing to the output.
    EXPECT_EQ(_CommWriteString("AT\r", 0), -1);
    EXPECT_EQ(_CommWriteString("AT\r", -5), -1);
    EXPECT_EQ(_CommSendString("ATZ\r"), 4);
    // The length is given because the text starts with a zero byte: 1 + 3 + 4 = 8.
    EXPECT_EQ(std::string(com1.written()), std::string("\0AT\rATZ\r", 8));
    com1.set_write_limit(2);
    // A partial write gives the count taken, here 2 of 5, with no retry for the rest.
    EXPECT_EQ(_CommWriteString("ABCDE", 5), 2);
    com1.set_write_limit(0);
    EXPECT_EQ(_CommWriteChar('Z'), -1);   // a byte the driver did not take was not written
    com1.set_write_limit(-1);
    com1.fail_writes(true);
    EXPECT_LT(_CommWriteString("ABCDE", 5), 0);
    // The 8 bytes from before plus AB: neither Z nor the failed string left a trace.
    EXPECT_EQ(std::string(com1.written()), std::string("\0AT\rATZ\rAB", 10));
}

TEST_F(SerialTest, EmptyTextWritesNothing) {
    plat::ScriptedPort &com1 = line.port("COM1");
    ASSERT_EQ(_CommOpen("1", 2400, 'N', 8, 1), 0);
    EXPECT_EQ(_CommSendString(""), -1);
    // Empty text is turned away before the driver, so no write event is recorded.
    EXPECT_EQ(com1.count(Kind::Wrote), 0);
}

TEST_F(SerialTest, CloseDropsDtrAndDiscardsBothQueues) {
    plat::ScriptedPort &com1 = line.port("COM1");
    com1.deliver_at(0, "unread");
    // Not due until 1000 ms, so it is still scheduled when the port closes, while the text above
    // already waits to be read.
    com1.deliver_at(1000, "later");
    ASSERT_EQ(_CommOpen("1", 2400, 'N', 8, 1), 0);
    EXPECT_EQ(_CommClose(), 0);
    EXPECT_FALSE(zelvo::sys::port_is_open());
    EXPECT_FALSE(com1.is_open());
    EXPECT_FALSE(com1.dtr());
    // DTR drops before the transmit queue, then the receive queue, is discarded.
    std::vector<Kind> order;
    // Keeps the four kinds whose order matters and skips any others the port recorded.
    for (const plat::LineEvent &e : com1.events())
        if (e.kind == Kind::DtrDropped || e.kind == Kind::FlushedTransmit ||
            e.kind == Kind::FlushedReceive || e.kind == Kind::Closed)
            order.push_back(e.kind);
    std::vector<Kind> expected = {Kind::DtrDropped, Kind::FlushedTransmit, Kind::FlushedReceive,
                                  Kind::Closed};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(com1.scheduled_input(), 5);   // only what had not arrived yet is left
    EXPECT_EQ(_CommClose(), -1);
    // The port can be had again.
    EXPECT_EQ(_CommOpen("1", 2400, 'N', 8, 1), 0);
}

// Closing lets the queued output leave first, for at most the line time of what is queued and
// never more than a second; what the line cannot send by then is discarded.
TEST_F(SerialTest, CloseLetsTheQueuedOutputLeaveForAtMostASecond) {
    struct Case {
        const char *what;
        int bytes;
        // Bounds rather than exact figures leave room for rounding in the wait.
        size_t sent_at_least;
        size_t sent_at_most;
        uint32_t waited_at_least;
        uint32_t waited_at_most;
    };
    // At 1200 bit/s a byte takes 8.3 ms; the scripted line sends one every 8 ms.
    const Case cases[] = {
        {"nothing queued", 0, 0, 0, 0, 0},
        {"a command", 4, 4, 4, 32, 60},
        {"three seconds of output", 375, 120, 130, 1000, 1020},
    };
    // Four bytes need at least 4 * 8 = 32 ms. 375 bytes would need 3000 ms at the scripted pace,
    // so the limit of one second ends the wait after about 125 bytes and the other 250 or so are
    // discarded.
    for (const Case &c : cases) {
        plat::ScriptedPort &com1 = line.port("COM1");
        // Starts each case from a fresh port, without the sent bytes and counts of the case
        // before; the reference still names the same COM1.
        com1 = plat::ScriptedPort{};
        com1.set_transmit_pace(8);
        ASSERT_EQ(_CommOpen("1", 1200, 'N', 8, 1), 0) << c.what;
        const std::string output(static_cast<size_t>(c.bytes), 'x');
        // Writing zero bytes gives -1, so the empty case skips the write.
        if (c.bytes > 0) {
            ASSERT_EQ(_CommWriteString(output.data(), static_cast<int16_t>(c.bytes)), c.bytes);
        }
        // Measured on the virtual clock, which the wait inside the close moves forward.
        const uint32_t start = clock.current_time_ms();
        EXPECT_EQ(_CommClose(), 0) << c.what;
        const uint32_t waited = clock.current_time_ms() - start;
        EXPECT_GE(waited, c.waited_at_least) << c.what;
        EXPECT_LE(waited, c.waited_at_most) << c.what;
        EXPECT_GE(com1.sent().size(), c.sent_at_least) << c.what;
        EXPECT_LE(com1.sent().size(), c.sent_at_most) << c.what;
        // Each byte must be accounted for, either sent or discarded.
        EXPECT_EQ(com1.sent().size() + static_cast<size_t>(com1.discarded_output()),
                  static_cast<size_t>(c.bytes)) << c.what;
    }
}

}  // namespace
