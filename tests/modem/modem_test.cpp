// Modem discovery, dialing and hang-up on the scripted line and the virtual clock.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "include/zelvsys.h"
#include "platform/clock/time_source.h"
#include "platform/comm/scripted_line.h"
#include "platform/probes/probes.h"
#include "services/clock/clock.h"
#include "services/common/allocator.h"
#include "services/common/run_flags.h"
#include "services/modem/modem.h"
#include "services/modem/response.h"
#include "services/serial/serial.h"
#include "services/status/status.h"

namespace plat = zelvo::plat;
using Kind = plat::LineEvent::Kind;

namespace {

// The status callback is a plain function with no object to write to, so the reports land here.
// SetUp empties the list; a test that plays several cases and checks their reports clears it for
// each case.
std::vector<std::string> reported;    // texts, or "#n" for message numbers in info-code mode
bool info_mode = false;

// The same argument is a message number in info-code mode and a pointer to text otherwise. If
// info_mode disagreed with ZELVO_INFOCODES, a number would be read as an address, so open_status
// sets both together.
int16_t record(intptr_t value) {
    if (info_mode) reported.push_back("#" + std::to_string(static_cast<long>(value)));
    else reported.push_back(reinterpret_cast<const char *>(value));
    return 0;
}

// In the Hayes command set E1 turns echo on, V1 asks for worded results and Q0 lets results be
// sent.
constexpr char kProbe[] = "ATE1V1Q0\r";
// Because of E1 the reply starts with the command itself, and the OK follows on its own line.
constexpr char kOkReply[] = "ATE1V1Q0\r\r\nOK\r\n";

class Modem : public ::testing::Test {
protected:
    // Clock and probes go in before the status channel is opened and before the modem code runs.
    // Modem state and run flags live outside the fixture, so what an earlier test left (a
    // connected flag, an abort) must be cleared here.
    void SetUp() override {
        plat::set_time_source(&clock);
        plat::set_probes(&probes);
        zelvo::sys::reset_modem_state();
        zelvo::sys::run_flags() = {};
        reported.clear();
        open_status(false);
        blocks = zelvo::sys::held_blocks();   // the status channel's buffer included
    }
    // The block count is compared while the status channel is still open, because the baseline
    // from SetUp includes its buffer. Probes and clock are detached at the end: both are members
    // and die with the fixture.
    void TearDown() override {
        _CommClose();
        _ModemReleaseBuffers();
        EXPECT_EQ(zelvo::sys::held_blocks(), blocks);
        _StatusClose();
        ZELVO_INFOCODES(0);
        _TimerReset();
        zelvo::sys::run_flags() = {};
        zelvo::sys::reset_modem_state();
        plat::set_probes(nullptr);
        plat::set_time_source(nullptr);
    }
    // Closes the channel before reopening it, so a test can change the mode or the detail level
    // midway. The default detail 4 lies above levels 1 to 3, the ones
    // EachReportComesAtItsDetailLevel expects, so those reports get through.
    void open_status(bool numbers, int16_t detail = 4) {
        _StatusClose();
        info_mode = numbers;
        ZELVO_INFOCODES(numbers ? 1 : 0);
        _StatusOpen(nullptr, detail, record);
    }
    // Compares whole texts. Where a report continues with something variable, the tests look for
    // its beginning with rfind(text, 0) instead.
    bool saw(const std::string &text) const {
        for (const std::string &r : reported)
            if (r == text) return true;
        return false;
    }
    int times(const std::string &text) const {
        int n = 0;
        for (const std::string &r : reported) n += r == text;
        return n;
    }
    // A modem on `name` that answers the probe whenever the port runs at `code` (0: any rate).
    plat::ScriptedPort &modem_on(const std::string &name, uint16_t code = 0) {
        plat::ScriptedPort &port = line.port(name);
        // The rate is checked when the probe is written, not when the handler is set. With code
        // CBR_2400 a probe at 9600 gets silence, and the search has to step down before it hears
        // an OK.
        port.on_write([code](plat::ScriptedPort &p, std::string_view written) {
            if (written == kProbe && (code == 0 || p.state().BaudRate == code)) p.deliver_in(30, kOkReply);
        });
        return port;
    }
    // The rate code the port ran at for each probe command written.
    static void track_probe_rates(plat::ScriptedPort &port, std::vector<uint16_t> *codes) {
        // Records and never replies, so the probe fails at each rate and goes through its whole
        // list. The handler keeps the pointer, so the vector must live as long as the port is
        // written to.
        port.on_write([codes](plat::ScriptedPort &p, std::string_view written) {
            if (written == kProbe) codes->push_back(p.state().BaudRate);
        });
    }

    plat::VirtualClock clock{{2026, 12, 20}, 500000, 10};
    // A ScriptedLine made later takes over from this one: tests build a local line and call the
    // modem functions without passing it. A port opened on a local line has to be closed before
    // that line goes out of scope.
    plat::ScriptedLine line;
    plat::ConfiguredProbes probes{plat::ProbeValues{}};
    int blocks = 0;
};

// ---- ZELVO_FINDMODEM and the scan --------------------------------------------------------

TEST_F(Modem, FindModemRefusesPortsOutsideOneToFour) {
    // 0 and 5 are the nearest values outside the range, and -1 covers the signed argument.
    for (int16_t first : {0, 5, -1}) {
        int16_t port = first;
        int32_t rate = 9600;
        EXPECT_EQ(ZELVO_FINDMODEM(&port, &rate, 0), 0);
        // A refused port leaves both arguments as they were, unlike a search that finds nothing,
        // which sets the port to 0.
        EXPECT_EQ(port, first);
        EXPECT_EQ(rate, 9600);
    }
    EXPECT_EQ(line.calls(), 0);
}

struct RateCase {
    int32_t start;
    std::vector<uint16_t> codes;   // two probe commands per rate
};

// The table holds 38400, 19200, 9600, 2400 and 1200, and each rate gets the probe twice: a start
// at 9600 gives three rates and six commands. 14400 runs the port at code CBR_19200. 300 lies
// below the lowest entry and starts at 2400.
TEST_F(Modem, ProbeTriesTheScanTableFromTheStartingRateDown) {
    const RateCase cases[] = {
        {38400, {CBR_38400, CBR_38400, CBR_19200, CBR_19200, CBR_9600, CBR_9600, CBR_2400,
                 CBR_2400, CBR_1200, CBR_1200}},
        {9600, {CBR_9600, CBR_9600, CBR_2400, CBR_2400, CBR_1200, CBR_1200}},
        {14400, {CBR_19200, CBR_19200, CBR_9600, CBR_9600, CBR_2400, CBR_2400, CBR_1200, CBR_1200}},
        {1200, {CBR_1200, CBR_1200}},
        // A rate the table lacks is tried first, then the lower rates of the table.
        {4800, {CBR_4800, CBR_4800, CBR_2400, CBR_2400, CBR_1200, CBR_1200}},
        {300, {CBR_2400, CBR_2400, CBR_1200, CBR_1200}},
    };
    for (const RateCase &c : cases) {
        // A new line for each case keeps the earlier handler, which writes into a vector already
        // gone, out of this one.
        plat::ScriptedLine fresh;
        std::vector<uint16_t> codes;
        track_probe_rates(fresh.port("COM3"), &codes);
        int32_t rate = c.start;
        EXPECT_EQ(_ModemProbePort(3, &rate, 0), 0);
        EXPECT_EQ(codes, c.codes) << c.start;
        // A failed probe gives the caller's rate back unchanged, even for 300, where the port
        // itself ran at 2400 and 1200.
        EXPECT_EQ(rate, c.start);
        EXPECT_FALSE(fresh.port("COM3").is_open());
    }
}

TEST_F(Modem, FindModemMovesRatesOutsideTheListTo2400) {
    for (int32_t start : {57600, 300, 0, -9600, 70000}) {
        plat::ScriptedLine fresh;   // a new line for each start
        std::vector<uint16_t> codes;
        track_probe_rates(fresh.port("COM1"), &codes);
        int16_t port = 1;
        int32_t rate = start;
        // Limiting the search to COM1 keeps the recorded codes to a single port's probes, four of
        // them from 2400 down.
        EXPECT_EQ(ZELVO_FINDMODEM(&port, &rate, MODEM_ONLY_GIVEN_PORT), 0);
        EXPECT_EQ(port, 0);
        // ZELVO_FINDMODEM stores the corrected rate in the caller's variable even when no modem is
        // found; _ModemProbePort leaves the start value alone.
        EXPECT_EQ(rate, 2400) << start;
        EXPECT_EQ(codes, (std::vector<uint16_t>{CBR_2400, CBR_2400, CBR_1200, CBR_1200})) << start;
    }
}

TEST_F(Modem, ProbeCommandsCostOneSecondEach) {
    line.port("COM1");
    // 1200 is the lowest rate, so just two commands are sent: about 2000 ms, with 1900 and 2300 as
    // bounds because the waits end on ticks.
    int32_t rate = 1200;
    uint32_t start = clock.current_time_ms();
    EXPECT_EQ(_ModemProbePort(1, &rate, 100), 0);
    uint32_t spent = clock.current_time_ms() - start;
    // The clock of the waits runs in 55 ms ticks.
    EXPECT_GE(spent, 1900u);
    EXPECT_LT(spent, 2300u);
}

TEST_F(Modem, FoundModemGivesPortAndAnsweringRateAndClosesThePort) {
    modem_on("COM2", CBR_2400);
    line.port("COM1");
    int16_t port = 1;
    // COM1 is silent and is tried from 9600 down to 1200. COM2 then starts at 9600 again, not at
    // the rate where COM1 ended, and answers once the port runs at 2400.
    int32_t rate = 9600;
    EXPECT_EQ(ZELVO_FINDMODEM(&port, &rate, 0), 1);
    EXPECT_EQ(port, 2);
    EXPECT_EQ(rate, 2400);
    EXPECT_FALSE(zelvo::sys::port_is_open());
    EXPECT_FALSE(line.port("COM2").is_open());
    EXPECT_FALSE(line.has_port("COM3"));   // the search ended at the modem
    EXPECT_TRUE(saw("Finished search on COM1"));
    EXPECT_TRUE(saw("Finished search on COM2"));
    EXPECT_TRUE(saw("Looking for modem on COM2 at 9600 baud."));
    EXPECT_TRUE(saw("Looking for modem on COM2 at 2400 baud."));
}

struct MouseCase {
    const char *what;
    uint32_t vector;
    uint8_t type, irq;
    int16_t flags;
    const char *probed;   // ports opened, in order
    int skipped;
};

// On a PC COM1 and COM3 share IRQ 4, and COM2 and COM4 share IRQ 3. A serial mouse on IRQ 4
// therefore leaves "24" to probe and gives two skip reports. A mouse of type 4 blocks no port, and
// MODEM_KEEP_MOUSE_PORTS turns the skipping off.
TEST_F(Modem, ScanSkipsThePortsOfTheMouseLine) {
    const MouseCase cases[] = {
        {"serial mouse on IRQ 4", 0xC8000000, 2, 4, 0, "24", 2},
        {"serial mouse on IRQ 3", 0xC8000000, 2, 3, 0, "13", 2},
        {"PS/2 mouse", 0xC8000000, 4, 0, 0, "1234", 0},
        {"keep the mouse's ports", 0xC8000000, 2, 4, MODEM_KEEP_MOUSE_PORTS, "1234", 0},
        {"no mouse driver", 0, 2, 4, 0, "1234", 0},
        {"only COM3", 0, 0, 0, MODEM_ONLY_GIVEN_PORT, "3", 0},
        {"only COM3, mouse on its line", 0xC8000000, 2, 4, MODEM_ONLY_GIVEN_PORT, "", 1},
    };
    for (const MouseCase &c : cases) {
        plat::ScriptedLine fresh;
        std::string opened;
        for (const char *name : {"COM1", "COM2", "COM3", "COM4"}) fresh.port(name);
        // A zero vector means no driver is loaded; the type and IRQ are then ignored, as the "no
        // mouse driver" case shows with type 2 on IRQ 4.
        probes.values().mouse_vector = c.vector;
        probes.values().mouse_vector_byte = 0xEA;
        probes.values().mouse_type = c.type;
        probes.values().mouse_irq = c.irq;
        reported.clear();
        int32_t rate = 1200;
        int16_t first = (c.flags & MODEM_ONLY_GIVEN_PORT) ? 3 : 1;
        EXPECT_EQ(_ModemScanPorts(first, &rate, c.flags), 0) << c.what;
        // Goes through the ports by number, so the string tells which ports were opened.
        for (char n = '1'; n <= '4'; ++n)
            if (fresh.port(std::string("COM") + n).opens() > 0) opened += n;
        EXPECT_EQ(opened, c.probed) << c.what;
        EXPECT_EQ(times("Skipping port to avoid IRQ conflict."), c.skipped) << c.what;
        // A type 4 mouse is reported on IRQ12 although the case gives irq 0, so the expected
        // number comes from the type there.
        if (c.vector == 0) EXPECT_TRUE(saw("No mouse detected.")) << c.what;
        else EXPECT_TRUE(saw("Mouse detected on IRQ" + std::to_string(c.type == 4 ? 12 : c.irq)));
    }
}

TEST_F(Modem, PortThatCannotBeOpenedCountsAsNoModem) {
    line.port("COM1").set_held_elsewhere(true);
    modem_on("COM3");   // COM2 does not exist at all
    int16_t port = 1;
    int32_t rate = 2400;
    EXPECT_EQ(ZELVO_FINDMODEM(&port, &rate, MODEM_KEEP_MOUSE_PORTS), 1);
    EXPECT_EQ(port, 3);
    // One report per port, although a start at 2400 leaves two rates to try: a port that fails to
    // open is given up at once.
    EXPECT_EQ(times("Can't initialize COM1"), 1);
    EXPECT_EQ(times("Can't initialize COM2"), 1);
}

// A driver that takes the settings of the opening and refuses every later one.
class RefusingLine : public plat::ScriptedLine {
public:
    // The first call comes from opening the port and goes through; the second and later ones fail,
    // so the port keeps its opening rate. The count belongs to the line, not to one port, so each
    // scenario needs its own object.
    int16_t SetCommState(const plat::DCB *dcb) override {
        if (++settings > 1) return plat::IE_BAUDRATE;
        return ScriptedLine::SetCommState(dcb);
    }
    int settings = 0;
};

TEST_F(Modem, RateRefusedDuringTheProbeEndsThatPort) {
    RefusingLine refusing;
    plat::ScriptedPort &com1 = refusing.port("COM1");
    int32_t rate = 9600;
    EXPECT_EQ(_ModemProbePort(1, &rate, 0), 0);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back().rfind("Can't reset COM", 0), 0u) << reported.back();
    // The rate is set before the first probe command is written, so a refusal there leaves the
    // port without a single byte sent.
    EXPECT_TRUE(com1.written().empty());
    EXPECT_FALSE(com1.is_open());
}

TEST_F(Modem, RateChangeRefusedAfterConnectStillConnects) {
    RefusingLine refusing;
    refusing.port("COM1").answer("ATDT", "CONNECT 9600\r\n", 500);
    int32_t rate = 2400;
    EXPECT_EQ(_ModemDial("1", "1", &rate, 2, 1000, 0), 1);
    // The caller gets the rate from the CONNECT line, 9600, even though the driver refused it and
    // the port still runs at 2400.
    EXPECT_EQ(rate, 9600);
    EXPECT_TRUE(saw("Can't change baud rate!"));
    EXPECT_EQ(refusing.port("COM1").state().BaudRate, CBR_2400);
    EXPECT_TRUE(zelvo::sys::modem_connected());
    // Must come before the local line is destroyed; the _CommClose in TearDown would be too late
    // for it.
    _CommClose();
}

TEST_F(Modem, AbortEndsTheSearch) {
    for (const char *name : {"COM1", "COM2", "COM3", "COM4"}) line.port(name);
    // The abort is raised by the first probe written to COM1, so the search is already under way
    // when the flag appears.
    line.port("COM1").on_write([](plat::ScriptedPort &, std::string_view) { ZELVO_ABORT(); });
    int32_t rate = 2400;
    EXPECT_EQ(_ModemScanPorts(1, &rate, MODEM_KEEP_MOUSE_PORTS), 0);
    EXPECT_EQ(line.port("COM2").opens(), 0);
    EXPECT_FALSE(line.port("COM1").is_open());
}

TEST_F(Modem, ModemThatAnswersNoiseOrNothingIsNotFound) {
    // The text has "O K" with a space, which must not pass for OK. The -1 lets the answer serve
    // again and again; without it an answer is used once.
    line.port("COM1").answer(kProbe, "\x7f\x01garbage O K\r\n", 20, -1);
    line.port("COM2");                         // silent
    line.port("COM3").set_echo(true);          // echoes, never says OK
    int16_t port = 1;
    int32_t rate = 2400;
    EXPECT_EQ(ZELVO_FINDMODEM(&port, &rate, MODEM_KEEP_MOUSE_PORTS), 0);
    EXPECT_EQ(port, 0);
    for (const char *name : {"COM1", "COM2", "COM3"}) EXPECT_FALSE(line.port(name).is_open());
}

// ---- dialing -------------------------------------------------------------------------------

struct ConnectCase {
    const char *after;       // what follows "CONNECT"
    int32_t rate;
    uint16_t code;
    bool switched;
};

// Spaces after CONNECT are skipped and digits are read up to the first other character, so "
// 9600/ARQ" gives 9600. With no number, a word first, or a value too large for 32 bits, the
// dialing rate of 2400 stays. The port code can differ from the rate: 28800 runs at CBR_38400.
TEST_F(Modem, ConnectLineGivesTheLineRate) {
    const ConnectCase cases[] = {
        {" 9600/ARQ\r\n", 9600, CBR_9600, true},
        {"\r\n", 2400, CBR_2400, false},
        {" 14400\r\n", 14400, CBR_19200, true},
        {"   1200\r\n", 1200, CBR_1200, true},
        {" 2400\r\n", 2400, CBR_2400, false},
        {" fast 9600\r\n", 2400, CBR_2400, false},
        {" 99999999999\r\n", 2400, CBR_2400, false},
        {" 28800\x01\x02junk\r\n", 28800, CBR_38400, true},
    };
    for (const ConnectCase &c : cases) {
        plat::ScriptedLine fresh;
        plat::ScriptedPort &com2 = fresh.port("COM2");
        com2.answer("ATDT", std::string("CONNECT") + c.after, 500);
        reported.clear();
        int32_t rate = 2400;
        EXPECT_EQ(_ModemDial("5551234", "2", &rate, 2, 5000, 0), 1) << c.after;
        EXPECT_EQ(rate, c.rate) << c.after;
        EXPECT_EQ(com2.state().BaudRate, c.code) << c.after;
        // The switch is reported just when the line rate differs from the dialing rate, so
        // "CONNECT 2400" passes without it.
        EXPECT_EQ(saw("Switching to " + std::to_string(c.rate) + " baud."), c.switched) << c.after;
        EXPECT_TRUE(zelvo::sys::modem_connected());
        EXPECT_TRUE(com2.is_open());           // the caller hangs up and closes
        _CommClose();
    }
}

struct DialCase {
    const char *what;
    int16_t flags;
    int16_t speaker;
    const char *expected;
};

// Each attempt writes the set-up line, the dial command and a bare return; "&F" comes between the
// two attempts and not after the last. X2 waits for a dial tone and X1 does not, M follows the
// speaker setting, and ATDT or ATDP selects tone or pulse.
TEST_F(Modem, BusyTwiceSendsSetUpDialAndReturnOnEachAttempt) {
    const DialCase cases[] = {
        {"tone, wait for dial tone", 0, 1,
         "ATE1V1Q0X2M1\rATDT9,5551234\r\r&F\rATE1V1Q0X2M1\rATDT9,5551234\r\r"},
        {"pulse, no dial-tone wait, speaker off", MODEM_PULSE_DIAL | MODEM_NO_DIAL_TONE_WAIT, 0,
         "ATE1V1Q0X1M0\rATDP9,5551234\r\r&F\rATE1V1Q0X1M0\rATDP9,5551234\r\r"},
    };
    for (const DialCase &c : cases) {
        plat::ScriptedLine fresh;
        plat::ScriptedPort &com1 = fresh.port("COM1");
        // Matches the end of the set-up line, "M1" or "M0" with its return, so the set-up is
        // answered whatever options stand before it.
        com1.answer("M" + std::to_string(c.speaker) + "\r", "OK\r\n", 50, -1);
        com1.answer("ATD", "BUSY\r\n", 800, -1);
        EXPECT_EQ(ZELVO_SPEAKER(c.speaker), c.speaker);
        reported.clear();
        int32_t rate = 2400;
        EXPECT_EQ(_ModemDial("9,5551234", "1", &rate, 2, 5000, c.flags), 0) << c.what;
        EXPECT_EQ(com1.written(), c.expected) << c.what;
        EXPECT_EQ(times("Dial failed!"), 2) << c.what;
        EXPECT_EQ(times("Dialing the modem."), 2) << c.what;
        EXPECT_FALSE(zelvo::sys::modem_connected());
        _CommClose();
    }
}

TEST_F(Modem, NoCarrierNoDialToneAndSilenceAreFailedAttempts) {
    plat::ScriptedPort &com1 = line.port("COM1");
    // The queued answers are used in order, one per dial. With a wait of 200 ms the first two
    // arrive in time and fail the call by their text; the CONNECT after 3000 ms fails it by
    // lateness.
    com1.answer("ATDT", "NO DIAL TONE\r\n", 100);
    com1.answer("ATDT", "NO CARRIER\r\n", 100);
    com1.answer("ATDT", "CONNECT 2400\r\n", 3000);
    int32_t rate = 2400;
    EXPECT_EQ(_ModemDial("1", "1", &rate, 3, 200, 0), 0);   // the third answer comes too late
    EXPECT_EQ(times("Dial failed!"), 3);
    _CommClose();
}

TEST_F(Modem, ThirdAttemptThatConnectsIsReported) {
    plat::ScriptedPort &com4 = line.port("COM4");
    com4.answer("ATDT", "BUSY\r\n", 100);
    com4.answer("ATDT", "BUSY\r\n", 100);
    com4.answer("ATDT", "CONNECT\r\n", 100);
    int32_t rate = 2400;
    // The result is the number of the attempt that connected, so 3 of the 5 allowed; 0 would mean
    // that none did.
    EXPECT_EQ(_ModemDial("1", "4", &rate, 5, 1000, 0), 3);
    _CommClose();
}

TEST_F(Modem, DialOnAPortThatCannotOpenGivesBackItsBuffers) {
    int32_t rate = 2400;
    EXPECT_EQ(_ModemDial("1", "3", &rate, 2, 1000, 0), 0);   // COM3 does not exist
    bool reported_open_failure = false;
    for (const std::string &r : reported) reported_open_failure |= r.rfind("Can't initialize COM", 0) == 0;
    EXPECT_TRUE(reported_open_failure);
    // Checked without calling _ModemReleaseBuffers first: when the port does not open, the dial
    // has to free its own buffers.
    EXPECT_EQ(zelvo::sys::held_blocks(), blocks);
}

TEST_F(Modem, AbortDuringTheDialEndsIt) {
    plat::ScriptedPort &com1 = line.port("COM1");
    com1.on_write([](plat::ScriptedPort &, std::string_view written) {
        if (written.substr(0, 4) == "ATDT") ZELVO_ABORT();
    });
    int32_t rate = 2400;
    // An abort has its own result, so a caller can tell it from 0 for failed attempts and from an
    // attempt number.
    EXPECT_EQ(_ModemDial("1", "1", &rate, 3, 5000, 0), WAIT_ABORTED);
    _ModemReleaseBuffers();   // the response patterns are kept until the run ends
    EXPECT_EQ(zelvo::sys::held_blocks(), blocks);
    // "&F" is written between attempts, so its absence shows that no second attempt began.
    EXPECT_EQ(com1.written().find("&F"), std::string::npos);
}

// ---- hanging up ------------------------------------------------------------------------------

TEST_F(Modem, HangUpBeforeAnyCallSendsNothing) {
    open_status(true);
    plat::ScriptedPort &com1 = line.port("COM1");
    ASSERT_EQ(_CommOpen("1", 2400, 'N', 8, 1), 0);
    // Counted after the open, so the later comparison shows that the hang-up raised no line event,
    // a DTR drop included.
    size_t events = com1.events().size();
    // With no call there is nothing to end, and that counts as success.
    EXPECT_EQ(_ModemHangUp("+++"), 1);
    EXPECT_TRUE(com1.written().empty());
    EXPECT_EQ(com1.events().size(), events);
    EXPECT_TRUE(saw("#315"));
}

// Starts each test with an open port and a call that counts as connected, without dialing.
class HangUp : public Modem {
protected:
    void SetUp() override {
        Modem::SetUp();
        // Without this flag _ModemHangUp returns at once and sends nothing, and the tests below
        // would exercise none of its steps.
        zelvo::sys::set_connected_flag();
        line.port("COM1");
        ASSERT_EQ(_CommOpen("1", 2400, 'N', 8, 1), 0);
    }
    plat::ScriptedPort &com1() { return line.port("COM1"); }
    int escapes() const {
        // com1() is not const because looking up a port is not; the cast lets this read-only count
        // use it.
        const std::string &w = const_cast<HangUp *>(this)->com1().written();
        int n = 0;
        for (size_t at = w.find("+++"); at != std::string::npos; at = w.find("+++", at + 3)) ++n;
        return n;
    }
};

// Dropping DTR is the first thing tried. NO CARRIER within that wait ends the hang-up at attempt
// 1, and DTR is raised again afterwards.
TEST_F(HangUp, DtrDropAnsweredByNoCarrierNeverSendsTheEscape) {
    com1().answer_dtr_drop("NO CARRIER\r\n", 100);
    EXPECT_EQ(_ModemHangUp("+++"), 1);
    EXPECT_TRUE(com1().written().empty());
    EXPECT_TRUE(saw("Dropping DTR successfully hung up phone."));
    EXPECT_TRUE(com1().dtr());
}

TEST_F(HangUp, EscapeAnsweredByNoCarrier) {
    com1().answer("+++", "NO CARRIER\r\n", 1200);
    EXPECT_EQ(_ModemHangUp("+++"), 1);
    EXPECT_EQ(com1().written(), "+++");
    EXPECT_TRUE(saw("Sending +++ to modem."));
    EXPECT_TRUE(saw("We got NO CARRIER from modem."));
}

TEST_F(HangUp, WithoutModemLinesTheEscapeAndAthHangUp) {
    com1().set_modem_lines(false);   // as a pseudo-terminal: DTR cannot drop
    // OK to the escape means that the modem is in command mode but still connected, so ATH has to
    // follow.
    com1().answer("+++", "OK\r\n", 1100);
    com1().answer("ATH\r", "OK\r\n", 100);
    EXPECT_EQ(_ModemHangUp("+++"), 1);
    EXPECT_EQ(com1().written(), "+++ATH\r");
    EXPECT_TRUE(saw("We got an OK from modem."));
    EXPECT_TRUE(saw("Sending ATH to modem."));
    EXPECT_TRUE(saw("Phone is hung up."));
}

TEST_F(HangUp, EchoedEscapeIsLoggedThenAthFollows) {
    com1().set_modem_lines(false);
    com1().answer("+++", "+++", 1100);
    com1().answer("ATH\r", "NO CARRIER\r\n", 100);
    EXPECT_EQ(_ModemHangUp("+++"), 1);
    EXPECT_TRUE(saw("We got +++ from the modem."));
}

// A modem that echoes the escape: ATH follows at once, and the escape's own OK, arriving as ATH is
// written, answers its wait while ATH is still on a 1200 bit/s line. Closing the port then lets
// ATH leave instead of throwing it away.
TEST_F(HangUp, AthAnsweredAtOnceStillLeavesBeforeThePortCloses) {
    com1().set_modem_lines(false);
    ASSERT_EQ(_CommSetBaud(1200), 0);
    com1().set_transmit_pace(8);
    com1().answer("+++", "+++", 0);
    com1().answer("ATH\r", "OK\r\n", 0);
    EXPECT_EQ(_ModemHangUp("+++"), 1);
    EXPECT_TRUE(saw("Phone is hung up."));
    // Makes sure the case really arises: with the queue already empty, the checks after the close
    // would prove nothing.
    EXPECT_GT(com1().queued_output(), 0);   // the OK came back before ATH had gone
    EXPECT_EQ(_CommClose(), 0);
    // written() holds what was handed to the port, sent() what has left it; only the second shows
    // that the close waited.
    EXPECT_EQ(com1().sent(), "+++ATH\r");
    EXPECT_EQ(com1().discarded_output(), 0);
}

// Once the escape is answered, ATH is tried three times and the hang-up then gives up, without
// going back to further escape rounds.
TEST_F(HangUp, AthRefusedThreeTimesIsNotHungUp) {
    com1().set_modem_lines(false);
    com1().answer("+++", "OK\r\n", 1100);
    EXPECT_EQ(_ModemHangUp("+++"), 0);
    EXPECT_EQ(com1().written(), "+++ATH\rATH\rATH\r");
    EXPECT_TRUE(saw("ERROR - phone is NOT hung up!"));
    EXPECT_EQ(escapes(), 1);
}

TEST_F(HangUp, TimeOutThenAtq0e1hHangsUp) {
    com1().set_modem_lines(false);
    com1().answer("ATQ0E1H\r", "OK\r\n", 100);
    EXPECT_EQ(_ModemHangUp("+++"), 1);
    // After the time-out a return ends the unanswered "+++" before the next command. That command
    // turns results (Q0) and echo (E1) on along with H, so the modem can confirm it.
    EXPECT_EQ(com1().written(), "+++\rATQ0E1H\r");
    EXPECT_TRUE(saw("Timeout waiting for NO CARRIER."));
    EXPECT_TRUE(saw("Sending ATH to modem, 2 sec ttrap() follows."));
    EXPECT_TRUE(saw("Phone is hung up."));
}

TEST_F(HangUp, PhoneThatWontHangUpTriesFiveTimesAndPulsesDtr) {
    uint32_t start = clock.current_time_ms();
    EXPECT_EQ(_ModemHangUp("+++"), 0);
    EXPECT_EQ(escapes(), 5);
    EXPECT_EQ(times("Timeout waiting for NO CARRIER."), 5);
    EXPECT_TRUE(saw("ERROR - phone is NOT hung up!"));
    // One drop at the start, one at the end, each raised again.
    EXPECT_EQ(com1().count(Kind::DtrDropped), 2);
    EXPECT_TRUE(com1().dtr());
    // Five rounds of 1 s + 1 s + 3 s + 0.25 s + 2 s, after the 2 s of the DTR drop (the
    // response waits count in 55 ms ticks, so they end a little early).
    uint32_t spent = clock.current_time_ms() - start;
    // 2000 + 5 * 7250 is 38250 ms, so the accepted range runs from 37750 up to 40250.
    EXPECT_GE(spent, 2000u + 5 * 7250u - 500u);
    EXPECT_LT(spent, 2000u + 5 * 7250u + 2000u);
}

TEST_F(HangUp, HangUpIgnoresTheAbortFlag) {
    com1().set_modem_lines(false);
    // The same kind of reply hangs up the phone in EscapeAnsweredByNoCarrier; here each wait ends
    // on the abort before it is read.
    com1().answer("+++", "NO CARRIER\r\n", 1100);
    ZELVO_ABORT();
    int16_t result = _ModemHangUp("+++");
    // The waits see the abort (124) and move on; the hang-up itself does not stop.
    EXPECT_EQ(result, 0);
    // One report per round, which shows that all five rounds ran in spite of the flag.
    EXPECT_EQ(times("DEFAULT TTRAP"), 5);
}

// ---- the detail level of each report --------------------------------------------------------

// A scenario on its own line that makes the operations report the message under test.
struct LevelCase {
    // level is the lowest detail at which message id is reported. play is a bare function pointer,
    // so the scenarios are free functions that build their own line and cannot use the fixture.
    int16_t id;
    int16_t level;
    void (*play)();
};

void probe_port_that_cannot_open() {
    plat::ScriptedLine fresh;   // COM1 does not exist
    int32_t rate = 2400;
    _ModemProbePort(1, &rate, 0);
}

void probe_port_that_refuses_the_rate() {
    RefusingLine refusing;
    refusing.port("COM1");
    int32_t rate = 2400;
    _ModemProbePort(1, &rate, 0);
}

void probe_silent_port() {
    plat::ScriptedLine fresh;
    fresh.port("COM1");
    // Starting at the lowest rate keeps the scenario to one rate and two commands.
    int32_t rate = 1200;
    _ModemProbePort(1, &rate, 0);
}

void dial_that_connects_faster() {
    plat::ScriptedLine fresh;
    fresh.port("COM1").answer("ATDT", "CONNECT 9600\r\n", 500);
    int32_t rate = 2400;
    _ModemDial("1", "1", &rate, 1, 1000, 0);
    _CommClose();
}

void dial_that_gets_busy() {
    plat::ScriptedLine fresh;
    fresh.port("COM1").answer("ATDT", "BUSY\r\n", 500);
    int32_t rate = 2400;
    _ModemDial("1", "1", &rate, 1, 1000, 0);
    _CommClose();
}

// Hang-ups of a connected call on a line whose DTR cannot drop, unless `follows_dtr`.
void hang_up(const char *escape_reply, const char *ath_reply, bool follows_dtr = false) {
    plat::ScriptedLine fresh;
    plat::ScriptedPort &com1 = fresh.port("COM1");
    com1.set_modem_lines(follows_dtr);
    if (follows_dtr) com1.answer_dtr_drop("NO CARRIER\r\n", 100);
    // A null reply leaves that command unanswered, so the callers below choose how far the hang-up
    // gets.
    if (escape_reply) com1.answer("+++", escape_reply, 1100, -1);
    if (ath_reply) com1.answer("ATH\r", ath_reply, 100, -1);
    zelvo::sys::set_connected_flag();
    _CommOpen("1", 2400, 'N', 8, 1);
    _ModemHangUp("+++");
    _CommClose();
}

void hang_up_by_dtr() { hang_up(nullptr, nullptr, true); }
void hang_up_at_no_carrier() { hang_up("NO CARRIER\r\n", nullptr); }
void hang_up_by_ath() { hang_up("OK\r\n", "OK\r\n"); }
void hang_up_refused() { hang_up("OK\r\n", nullptr); }
// Does not set the connected flag and relies on the reset before each play; a flag left by an
// earlier scenario would start a real hang-up.
void hang_up_without_call() {
    plat::ScriptedLine fresh;
    fresh.port("COM1");
    _CommOpen("1", 2400, 'N', 8, 1);
    _ModemHangUp("+++");
    _CommClose();
}

TEST_F(Modem, EachReportComesAtItsDetailLevel) {
    const LevelCase cases[] = {
        {100, 3, probe_port_that_cannot_open}, {102, 3, probe_port_that_refuses_the_rate},
        {104, 2, probe_silent_port},           {106, 3, dial_that_connects_faster},
        {107, 1, dial_that_gets_busy},         {111, 2, dial_that_gets_busy},
        {301, 3, hang_up_at_no_carrier},       {305, 2, hang_up_by_dtr},
        {307, 3, hang_up_at_no_carrier},       {309, 3, hang_up_by_ath},
        {311, 2, hang_up_by_ath},              {313, 2, hang_up_refused},
        {315, 2, hang_up_without_call},
    };
    const std::string none;
    for (const LevelCase &c : cases) {
        const std::string number = "#" + std::to_string(c.id);
        // Each scenario runs twice, at its level, where the message must appear, and one below,
        // where it must not. The cast is needed because the subtraction yields an int and both
        // list entries must have one type.
        for (int16_t detail : {c.level, static_cast<int16_t>(c.level - 1)}) {
            zelvo::sys::reset_modem_state();
            open_status(true, detail);
            // Cleared after the channel is reopened, so only what the scenario reports is
            // searched.
            reported.clear();
            c.play();
            // The response patterns outlive a dial or hang-up; they are freed here so that the
            // next run starts without them.
            _ModemReleaseBuffers();
            _TimerReset();
            EXPECT_EQ(saw(number), detail == c.level) << number << " at detail level " << detail;
        }
    }
}

// ---- the attempt at which the hang-up succeeds -------------------------------------------------

struct HangUpRound {
    const char *what;
    int escape_answered;        // the escape (1..) that the modem answers; 0 never
    // Null leaves the escape unanswered even in the chosen round. In the fourth case that round
    // times out and ATQ0E1H, answered from the fourth escape on, ends the call with result 4.
    const char *escape_reply;
    bool ath_answered;          // ATH and ATQ0E1H answered from that escape on
    int16_t result;
};

TEST_F(Modem, HangUpGivesTheAttemptThatHungUp) {
    const HangUpRound cases[] = {
        {"NO CARRIER at the second escape", 2, "NO CARRIER\r\n", false, 2},
        {"OK at the third escape, then ATH", 3, "OK\r\n", true, 3},
        {"NO CARRIER at the fifth escape", 5, "NO CARRIER\r\n", false, 5},
        {"ATQ0E1H answered after the fourth time-out", 4, nullptr, true, 4},
        {"nothing ever answered", 0, nullptr, false, 0},
    };
    for (const HangUpRound &c : cases) {
        plat::ScriptedLine fresh;
        plat::ScriptedPort &port = fresh.port("COM1");
        port.set_modem_lines(false);   // DTR cannot drop: the escape rounds decide
        zelvo::sys::set_connected_flag();
        // The handler holds this counter and the case by reference; both last until the end of the
        // loop body, where the port is closed.
        int escapes = 0;
        port.on_write([&escapes, &c](plat::ScriptedPort &p, std::string_view written) {
            if (written == "+++") {
                ++escapes;
                // The count is raised before the comparison, so escape_answered 0 never matches.
                if (escapes == c.escape_answered && c.escape_reply) p.deliver_in(1100, c.escape_reply);
            } else if ((written == "ATH\r" || written == "ATQ0E1H\r") && c.ath_answered &&
                       escapes >= c.escape_answered) {
                p.deliver_in(100, "OK\r\n");
            }
        });
        ASSERT_EQ(_CommOpen("1", 2400, 'N', 8, 1), 0);
        EXPECT_EQ(_ModemHangUp("+++"), c.result) << c.what;
        // The result is also the number of escapes sent, except on failure, where 0 stands for all
        // five rounds used up.
        EXPECT_EQ(escapes, c.result == 0 ? 5 : c.result) << c.what;
        _CommClose();
    }
}

}  // namespace
