// The transmission run on the scripted line and the virtual clock, against a modem and a service
// played by the line: results, reports, the login header, clamping, aborts, and the clean state
// every run leaves.
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include "include/zelvsys.h"
#include "platform/clock/time_source.h"
#include "platform/files/files.h"
#include "platform/memory/global_memory.h"
#include "platform/comm/scripted_line.h"
#include "platform/probes/probes.h"
#include "services/clock/clock.h"
#include "services/common/allocator.h"
#include "services/common/run_flags.h"
#include "services/modem/modem.h"
#include "services/protocol/protocol.h"
#include "services/protocol/transmit.h"
#include "services/protocol/verification.h"
#include "services/serial/serial.h"
#include "services/status/status.h"
#include "support/failure_points.h"

namespace plat = zelvo::plat;

namespace {

// Plays whole runs of ZELVO_TRANSMIT and judges them by result, reports and bytes sent. The run
// passes its reports to record(), which keeps them in reported and then calls on_report, the hook
// a test uses to act in the middle of a run. What the run writes to the port goes to a FarEnd,
// whose switches choose the replies and whose counters show what arrived. The Transmit fixture
// installs the clock and probes, resets these shared globals before a test and checks afterwards
// that nothing is still held. Some smaller tests call the helper functions directly.
std::vector<std::string> reported;
// Has to agree with ZELVO_INFOCODES: it decides whether record() takes the value as a number or as
// a pointer to text, and a number read as a pointer would crash.
bool info_mode = false;
std::function<void(const std::string &)> on_report;

int16_t record(intptr_t value) {
    std::string text = info_mode ? "#" + std::to_string(static_cast<long>(value))
                                 : std::string(reinterpret_cast<const char *>(value));
    reported.push_back(text);
    // The report is stored before the hook runs, so a hook that aborts the run still finds the
    // triggering report in the list.
    if (on_report) on_report(text);
    return 0;
}

// The far end as the line shows it: a modem on one port that answers the probe, the set-up
// and the dial, then the service that verifies the login and answers every frame.
struct FarEnd {
    // A CONNECT answer moves Commands to Login, the login reply moves Login to Data, and a hang-up
    // command goes back to Commands. A drop of DTR does not change the stage, so a test that
    // connects several times makes a new FarEnd for each run.
    enum Stage { Commands, Login, Data } stage = Commands;
    std::string dial_answer = "CONNECT 2400\r\n";
    bool answer_login = true;
    std::string login_reply = zelvo::protocol::VERIFICATION_TEXT;
    int login_naks = 0;            // login lines answered with NAK first
    bool nak_frames = false;
    bool follows_dtr = true;       // hangs up when DTR drops
    bool hangs_up = true;          // answers the escape and ATH
    bool present = true;           // a modem at all on the port
    std::string data;              // frames received
    std::string login_line;
    int frames = 0;

    // The write handler keeps a pointer to this object, so it must stay in place while the port is
    // in use. follows_dtr is read here and must be set before attaching; the other switches are
    // read as bytes arrive.
    void attach(plat::ScriptedPort &port) {
        port.set_modem_lines(follows_dtr);
        port.on_write([this](plat::ScriptedPort &p, std::string_view written) { take(p, written); });
        if (follows_dtr) port.answer_dtr_drop("NO CARRIER\r\n", 100, -1);
    }
    void take(plat::ScriptedPort &p, std::string_view written) {
        if (!present) return;
        std::string w(written);
        if (stage == Commands) {
            // The dial command also begins with "AT", so it has to be tested before the general
            // case, which would answer it with OK.
            if (w.rfind("ATD", 0) == 0) {
                p.deliver_in(2000, dial_answer);
                // After another answer, such as BUSY, the modem stays in Commands and can be
                // dialled again.
                if (dial_answer.rfind("CONNECT", 0) == 0) stage = Login;
            } else if (w.rfind("AT", 0) == 0 || w == "&F\r") {
                // The command is echoed before the OK, as a modem with echo switched on does.
                p.deliver_in(50, w + "\r\nOK\r\n");
            }
            return;
        }
        // Tested ahead of the login and data stages, so that hang-up commands are not taken for
        // part of a login line or a frame.
        if (w == "+++" || w == "ATH\r" || w == "ATQ0E1H\r") {
            if (!hangs_up) return;
            p.deliver_in(w == "+++" ? 1100 : 100, "\r\nOK\r\n");
            // The escape just brings the modem back to listening for commands while the call stays
            // up; it is the ATH that ends the call.
            if (w != "+++") stage = Commands;
            return;
        }
        if (stage == Login) {
            // A login line may come in several writes, so it is collected until its newline.
            login_line += w;
            if (!login_line.empty() && login_line.back() == '\n') {
                if (login_naks > 0) {
                    --login_naks;
                    // Clearing makes the repeated login start afresh. The accepted line is not
                    // cleared, which lets a test look at it after the run.
                    login_line.clear();
                    p.deliver_in(300, std::string(1, zelvo::protocol::NAK));
                } else if (answer_login) {
                    // With answer_login off nothing is sent and the stage stays at Login, so the
                    // run waits until its own limit.
                    p.deliver_in(300, login_reply);
                    stage = Data;
                }
            }
            return;
        }
        for (char c : w) {
            data += c;
            // A newline ends a frame. Refused frames are counted too, so a frame sent three times
            // adds three.
            if (c == '\n') {
                ++frames;
                p.deliver_in(100, std::string(1, nak_frames ? zelvo::protocol::NAK
                                                            : zelvo::protocol::ACK));
            }
        }
    }
};

class Transmit : public ::testing::Test {
protected:
    void SetUp() override {
        plat::set_time_source(&clock);
        plat::set_probes(&probes);
        zelvo::sys::reset_modem_state();
        zelvo::sys::run_flags() = {};
        reported.clear();
        on_report = nullptr;
        info_mode = false;
        ZELVO_INFOCODES(0);
        // Taken before the run as the baseline for ExpectCleanState(), which compares the number
        // of blocks held rather than expecting zero.
        blocks = zelvo::sys::held_blocks();
        char pattern[] = "/tmp/zelvo-transmit-XXXXXX";
        dir = mkdtemp(pattern);
        record_path = dir + "/zelvtovr.txt";
        // 300 characters and the line ending make 302 bytes, the size behind the frame counts
        // expected below.
        std::ofstream(record_path) << std::string(300, 'R') << "\r\n";
    }
    void TearDown() override {
        // Has to come first: the resets further down could hide what a run left open or held.
        ExpectCleanState();
        // A hook may refer to local variables of a test body that has already ended.
        on_report = nullptr;
        ZELVO_INFOCODES(0);
        std::remove(record_path.c_str());
        rmdir(dir.c_str());
        zelvo::sys::reset_modem_state();
        // The probes and the clock are members of the fixture, so the global pointers to them are
        // cleared before they are destroyed.
        plat::set_probes(nullptr);
        plat::set_time_source(nullptr);
    }
    void ExpectCleanState() {
        EXPECT_FALSE(zelvo::sys::port_is_open());
        EXPECT_FALSE(line.port("COM1").is_open());
        EXPECT_EQ(zelvo::sys::held_blocks(), blocks);
        EXPECT_EQ(zelvo::sys::running_timers(), 0);
        EXPECT_FALSE(zelvo::sys::status_channel_open());
        EXPECT_FALSE(zelvo::sys::pack_buffer_held());
        const zelvo::sys::RunFlags &flags = zelvo::sys::run_flags();
        // A busy flag left set would make the next run be refused, and an abort request left set
        // would end it early.
        EXPECT_EQ(flags.busy, 0);
        EXPECT_EQ(flags.abort_request, 0);
        EXPECT_EQ(flags.abort_flag, 0);
    }
    int16_t run(const char *customer = "ZELVO", int16_t detail = 4, int32_t baud = 2400,
                int16_t protocol = 2, int16_t block = 200, int16_t flags = 0,
                const char *path = nullptr) {
        // The far end is attached at the first call and not in SetUp, which gives a test the
        // chance to set its switches first.
        if (!attached) far.attach(line.port("COM1"));
        attached = true;
        return ZELVO_TRANSMIT(nullptr, nullptr, record, detail, path ? path : record_path.c_str(),
                              "5551234", customer, 2, 50, 1, baud, protocol, block, flags);
    }
    bool saw(const std::string &text) const {
        for (const std::string &r : reported)
            if (r == text) return true;
        return false;
    }

    plat::VirtualClock clock{{2026, 12, 20}, 500000, 10};
    plat::ScriptedLine line;
    plat::ConfiguredProbes probes{plat::ProbeValues{}};
    FarEnd far;
    bool attached = false;
    int blocks = 0;
    std::string dir, record_path;
};

TEST_F(Transmit, SuccessSendsTheFileAndHangsUp) {
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(saw("Found a modem on COM1"));
    EXPECT_TRUE(saw("Logging in."));
    EXPECT_TRUE(saw("Transmitting with the ZELV protocol."));
    EXPECT_TRUE(saw("Hanging up the phone."));
    EXPECT_TRUE(saw("Registration successful!"));
    EXPECT_TRUE(saw("Customer code = 136"));
    // The header is the client code 136 and the customer code, then the protocol after '!' and the
    // block size after '#'.
    EXPECT_STREQ(zelvo::sys::last_login_header(), "136ZELVO!2#200$(1.6)");
    EXPECT_EQ(far.login_line.rfind("136ZELVO!2#200$(1.6) ", 0), 0u) << far.login_line;
    // 302 bytes in chunks of 166: two frames, the second one short.
    EXPECT_EQ(far.frames, 2);
    // A modem that follows DTR hangs up at the drop: the escape is never sent.
    EXPECT_TRUE(saw("Dropping DTR successfully hung up phone."));
    // Looks at the bytes actually written, since the reports alone would not prove that the escape
    // was left out.
    EXPECT_EQ(line.port("COM1").written().find("+++"), std::string::npos);
}

TEST_F(Transmit, SecondRunFromTheCallbackIsRefused) {
    std::vector<int16_t> nested;
    on_report = [&](const std::string &text) {
        // The nested call comes while the outer run is in progress and must return at once. The
        // outer run then has to finish as if nothing had happened, with its two frames.
        if (text == "Logging in.")
            nested.push_back(ZELVO_TRANSMIT(nullptr, nullptr, record, 2, record_path.c_str(), "1",
                                            "X", 1, 1, 1, 2400, 2, 200, 0));
    };
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(nested, std::vector<int16_t>{ZELVO_ERR_BUSY});
    EXPECT_EQ(far.frames, 2);
}

TEST_F(Transmit, MissingFileEndsBeforeAnyReport) {
    std::string missing = dir + "/none.txt";
    EXPECT_EQ(run("ZELVO", 4, 2400, 2, 200, 0, missing.c_str()), ZELVO_ERR_FILE);
    EXPECT_TRUE(reported.empty());
    // The file is looked for before the port is touched, so a wrong path never opens the line.
    EXPECT_EQ(line.port("COM1").opens(), 0);
}

TEST_F(Transmit, NoMemoryForTheRunsBuffers) {
    // Takes blocks until the allocator gives none, so the run fails at its own first need for
    // memory. They are freed at the end of the test, before TearDown compares the count with its
    // baseline.
    std::vector<void *> taken;
    while (void *block = _MemAlloc(16)) taken.push_back(block);
    EXPECT_EQ(run(), ZELVO_ERR_NO_MEMORY);
    EXPECT_TRUE(reported.empty());
    // This early way out must also clear the busy flag, or later runs would be refused.
    EXPECT_EQ(zelvo::sys::run_flags().busy, 0);
    for (void *block : taken) _MemFree(block);
}

struct IdentityCase {
    const char *customer;
    const char *identity;
};

// The first word ends at a space or after eleven characters, so "ABCDEFGHIJKL M" loses its L. An
// empty or null code gives NO_ID, but a leading space gives an empty word and leaves the bare
// "136".
TEST(LoginIdentity, ClientCodeAndTheFirstWordOfTheCustomerCode) {
    const IdentityCase cases[] = {
        {"ZELVO PRO", "136ZELVO"},         {"", "136NO_ID"},          {nullptr, "136NO_ID"},
        {"ABCDEFGHIJKLMNO", "136ABCDEFGHIJK"}, {"ABCDEFGHIJK LMNO", "136ABCDEFGHIJK"},
        {" LEADING", "136"},               {"AB CD EF", "136AB"},     {"ABCDEFGHIJKL M", "136ABCDEFGHIJK"},
    };
    for (const IdentityCase &c : cases) {
        // Three characters of client code, eleven of customer code and the terminator make exactly
        // 15 bytes. The fill with 'x' would expose a missing terminator.
        char identity[15];
        std::memset(identity, 'x', sizeof identity);
        zelvo::sys::login_identity(c.customer, identity);
        EXPECT_STREQ(identity, c.identity) << (c.customer ? c.customer : "(null)");
    }
}

struct ClampCase {
    int16_t detail, connect, port;
    int32_t baud;
    int16_t protocol, block;
    zelvo::sys::RunSettings expected;
};

// Detail, connect time and block size go to the nearest limit: 400 becomes 327, and 100 becomes
// 128. Port, baud rate and protocol fall back to a default instead: port 5 becomes 1 and not 4,
// 57600 baud becomes 2400, and protocol 14 becomes 2.
TEST(RunSettings, ArgumentsAreClamped) {
    const ClampCase cases[] = {
        {2, 50, 1, 2400, 2, 200, {2, 50, 1, 2400, 2, 200}},
        {9, 400, 0, 57600, 0, 100, {4, 327, 1, 2400, 2, 128}},
        {-3, -5, 5, 9600, 14, 4096, {0, 0, 1, 9600, 2, 2048}},
        {4, 327, 4, 4800, 10, 2048, {4, 327, 4, 4800, 10, 2048}},
        {0, 328, 3, 0, 13, 128, {0, 327, 3, 2400, 13, 128}},
        {1, 1, 2, 70000, 1, 127, {1, 1, 2, 2400, 2, 128}},
        {1, 1, 2, 38400, 3, -1, {1, 1, 2, 38400, 3, 128}},
        {1, 1, 2, 14400, 9, 2049, {1, 1, 2, 2400, 9, 2048}},
    };
    for (const ClampCase &c : cases) {
        zelvo::sys::RunSettings s =
            zelvo::sys::clamp_run_settings(c.detail, c.connect, c.port, c.baud, c.protocol, c.block);
        // Comparing field by field makes a failure name the setting that went wrong.
        EXPECT_EQ(s.detail_level, c.expected.detail_level);
        EXPECT_EQ(s.connect_seconds, c.expected.connect_seconds);
        EXPECT_EQ(s.first_port, c.expected.first_port);
        EXPECT_EQ(s.baud, c.expected.baud) << c.baud;
        EXPECT_EQ(s.protocol, c.expected.protocol);
        EXPECT_EQ(s.block_size, c.expected.block_size);
    }
}

TEST_F(Transmit, HeaderCarriesTheClampedProtocolAndBlockSize) {
    info_mode = true;
    ZELVO_INFOCODES(1);
    // Detail 9 and block size 4096 are both above their limits and come down to 4 and 2048.
    // Protocol 10 is in range, so the header carries it although the file goes out with the ZELV
    // protocol.
    ASSERT_EQ(run("ZELVO", 9, 2400, 10, 4096), 0);
    EXPECT_STREQ(zelvo::sys::last_login_header(), "136ZELVO!10#2048$(1.6)");
    EXPECT_TRUE(saw("#203"));     // ASCII named, not used
    EXPECT_FALSE(saw("#211"));
    EXPECT_TRUE(saw("#213"));
    EXPECT_EQ(far.frames, 1);     // 302 bytes fit one frame of 2048
}

TEST_F(Transmit, UnsupportedProtocolNumberIsNotedAndZelvIsUsed) {
    info_mode = true;
    ZELVO_INFOCODES(1);
    ASSERT_EQ(run("ZELVO", 3, 2400, 5, 100), 0);
    // The header keeps the 5 that was asked for, while the block size of 100 is raised to 128.
    EXPECT_STREQ(zelvo::sys::last_login_header(), "136ZELVO!5#128$(1.6)");
    EXPECT_TRUE(saw("#211"));
    EXPECT_TRUE(saw("#213"));
}

TEST_F(Transmit, NoModemIsReported) {
    line.port("COM2");   // a port that says nothing
    // Calls the function directly because run() would put a modem on COM1. The search starts at
    // port 2 and the flag keeps it there, so COM1 must stay unopened.
    EXPECT_EQ(ZELVO_TRANSMIT(nullptr, nullptr, record, 4, record_path.c_str(), "1", "X", 2, 50, 2,
                             2400, 2, 200, MODEM_ONLY_GIVEN_PORT),
              ZELVO_ERR_NO_MODEM);
    EXPECT_TRUE(saw("Can't find a modem!"));
    EXPECT_EQ(line.port("COM2").opens(), 1);
    EXPECT_EQ(line.port("COM1").opens(), 0);
}

TEST_F(Transmit, BusyLineIsNoConnection) {
    far.dial_answer = "BUSY\r\n";
    EXPECT_EQ(run(), ZELVO_ERR_NO_CONNECTION);
    EXPECT_TRUE(saw("Dial failed!"));
    EXPECT_FALSE(saw("Logging in."));
}

TEST_F(Transmit, LoginNotVerified) {
    far.answer_login = false;
    // Time on the virtual clock. Dialling and hanging up use some of it as well, so the check
    // below is a lower bound.
    uint32_t start = clock.current_time_ms();
    EXPECT_EQ(run(), ZELVO_ERR_NOT_VERIFIED);
    EXPECT_TRUE(saw("Can't get login verification!"));
    // Twenty waits of four seconds.
    EXPECT_GE(clock.current_time_ms() - start, 80000u);
}

TEST_F(Transmit, NakOnEveryFrameFailsTheTransfer) {
    far.nak_frames = true;
    EXPECT_EQ(run(), ZELVO_ERR_TRANSFER);
    // The first frame is never acknowledged, so these are three attempts at the same frame and the
    // second one is never reached.
    EXPECT_EQ(far.frames, 3);
    for (const char *text : {"Transmission failed", "Hanging up the phone.", "Registration failed!"})
        EXPECT_TRUE(saw(text)) << text;
    EXPECT_FALSE(saw("Registration successful!"));
}

TEST_F(Transmit, AbortDuringTheLoginWait) {
    // Without a login answer the run is sure to be in the wait when the abort arrives.
    far.answer_login = false;
    on_report = [](const std::string &text) {
        if (text == "Waiting for login verification.") ZELVO_ABORT();
    };
    EXPECT_EQ(run(), ZELVO_ERR_ABORTED);
    EXPECT_TRUE(saw("Aborting registration."));
    // The hang-up ran to its end after the abort: DTR dropped and the modem said NO CARRIER.
    EXPECT_TRUE(saw("Dropping DTR successfully hung up phone."));
    EXPECT_EQ(far.frames, 0);
}

TEST_F(Transmit, PendingAbortEndsTheNextRunAfterTheSearch) {
    // A request made before the run is not cleared at its start. It takes effect after the search
    // for the modem and before dialling.
    ZELVO_ABORT();
    EXPECT_EQ(run(), ZELVO_ERR_ABORTED);
    EXPECT_TRUE(saw("Aborting registration."));
    EXPECT_FALSE(saw("Dialing the modem."));
}

TEST_F(Transmit, PhoneThatWontHangUpAfterASuccessfulTransfer) {
    far.follows_dtr = false;
    far.hangs_up = false;
    // The whole file has arrived, yet a line that stays open outweighs that: the result is an
    // error and no success is reported.
    EXPECT_EQ(run(), ZELVO_ERR_NOT_HUNG_UP);
    EXPECT_EQ(far.frames, 2);
    EXPECT_TRUE(saw("ERROR - phone is NOT hung up!"));
    EXPECT_FALSE(saw("Registration successful!"));
}

struct LimitCase {
    int32_t rate;
    int16_t block, seconds;
};

// Ten bits go to a character, so 1200 baud is 120 characters a second, and 200 / 120 rounds down
// to 1, plus 4 gives 5. A rate below 10 would make the divisor zero and gives 0, as do negative
// rates and an empty block.
TEST(AnswerTimeLimit, BlockOverCharactersPerSecondPlusFour) {
    const LimitCase cases[] = {{2400, 200, 4},  {1200, 200, 5},   {9600, 2048, 6}, {38400, 2048, 4},
                               {300, 2048, 72}, {10, 128, 132},   {9, 200, 0},     {0, 200, 0},
                               {-2400, 200, 0}, {2400, 0, 0}};
    for (const LimitCase &c : cases)
        EXPECT_EQ(_AnswerTimeLimit(c.rate, c.block), c.seconds) << c.rate << " " << c.block;
}

TEST(ClientCode, WritesExactlyFourBytes) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    ZELVO_HDCLIENTCODE(buffer);
    // The explicit length of 5 takes in the terminator and the byte after it, which must still be
    // 'x'.
    EXPECT_EQ(std::string(buffer, 5), std::string("136\0x", 5));
}

// The request lasts for the whole run, while the flag is raised just by the first abort. Because a
// repeated abort does not raise it again, it cannot cut short the hang-up that the first one
// started.
TEST(Abort, SecondAbortChangesNothing) {
    zelvo::sys::run_flags() = {};
    ZELVO_ABORT();
    EXPECT_EQ(zelvo::sys::run_flags().abort_request, 1);
    EXPECT_EQ(zelvo::sys::run_flags().abort_flag, 1);
    zelvo::sys::run_flags().abort_flag = 0;   // as the run clears it before hanging up
    ZELVO_ABORT();
    EXPECT_EQ(zelvo::sys::run_flags().abort_flag, 0);
    // Ending a run passes its result through unchanged and clears the request, so the next run can
    // start.
    EXPECT_EQ(_EndRun(110), 110);
    EXPECT_EQ(zelvo::sys::run_flags().abort_request, 0);
}

// ---- what the front end sees: the reports of a run at detail level 2 ----------------------

struct WayOutCase {
    const char *what;
    void (*far_end)(FarEnd &);
    // When this is null the action is ignored, and the Abort given in such a case is a filler.
    const char *act_at;            // the report at which the action below happens, or none
    enum Action { Abort, RemoveFile } action;
    int16_t result;
    std::vector<std::string> numbers;
};

// Lets the test framework print a case by its name. It has to stay in the namespace of the type to
// be found.
void PrintTo(const WayOutCase &c, std::ostream *out) { *out << c.what; }

// The parameter interface has no test base of its own, so the fixture stays the single one.
class RunReports : public Transmit, public ::testing::WithParamInterface<WayOutCase> {
protected:
    std::vector<std::string> numbers_of_run(int16_t detail) {
        const WayOutCase &c = GetParam();
        // Runs before run() attaches the far end, because follows_dtr is read at that moment.
        c.far_end(far);
        info_mode = true;
        ZELVO_INFOCODES(1);
        std::vector<std::string> numbers;
        on_report = [&](const std::string &text) {
            if (text == "#0") return;   // log lines and the heartbeat of the waits
            // Recorded ahead of the action, so the report that triggers an abort or the removal of
            // the file is part of the expected list.
            numbers.push_back(text);
            if (!c.act_at || text != c.act_at) return;
            if (c.action == WayOutCase::Abort) ZELVO_ABORT();
            else std::remove(record_path.c_str());
        };
        EXPECT_EQ(run("ZELVO", detail), c.result);
        return numbers;
    }
};

TEST_P(RunReports, AtDetailLevelTwoInOrder) { EXPECT_EQ(numbers_of_run(2), GetParam().numbers); }

// The expected list is the case's own level-two list with the lesser steps filtered out: success
// shrinks to #107, #121, #201, #303 and #401. A new case therefore needs no second list, but its
// act_at must be one of the main steps, or the action would never happen at level one.
TEST_P(RunReports, AtDetailLevelOneOnlyTheMainSteps) {
    const std::vector<std::string> main_steps = {"#107", "#121", "#201", "#303",
                                                 "#401", "#501", "#503", "#507"};
    std::vector<std::string> expected;
    for (const std::string &n : GetParam().numbers)
        if (std::find(main_steps.begin(), main_steps.end(), n) != main_steps.end()) expected.push_back(n);
    EXPECT_EQ(numbers_of_run(1), expected);
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, RunReports,
    ::testing::Values(
        WayOutCase{"success", [](FarEnd &) {}, nullptr, WayOutCase::Abort, ZELVO_OK,
                   {"#104", "#108", "#107", "#121", "#127", "#201", "#213", "#225", "#303", "#305",
                    "#401"}},
        WayOutCase{"no modem", [](FarEnd &f) { f.present = false; }, nullptr, WayOutCase::Abort,
                   ZELVO_ERR_NO_MODEM, {"#104", "#104", "#501"}},
        WayOutCase{"busy twice", [](FarEnd &f) { f.dial_answer = "BUSY\r\n"; }, nullptr,
                   WayOutCase::Abort, ZELVO_ERR_NO_CONNECTION, {"#104", "#108", "#107", "#111", "#107", "#111", "#315"}},
        WayOutCase{"login not verified", [](FarEnd &f) { f.answer_login = false; }, nullptr,
                   WayOutCase::Abort, ZELVO_ERR_NOT_VERIFIED,
                   {"#104", "#108", "#107", "#121", "#123", "#305"}},
        WayOutCase{"every frame refused", [](FarEnd &f) { f.nak_frames = true; }, nullptr,
                   WayOutCase::Abort, ZELVO_ERR_TRANSFER,
                   {"#104", "#108", "#107", "#121", "#127", "#201", "#213", "#227", "#303", "#305",
                    "#507"}},
        WayOutCase{"phone not hung up",
                   [](FarEnd &f) {
                       // Both switches must be off: with either left on, the DTR drop or the
                       // escape and ATH would end the call.
                       f.follows_dtr = false;
                       f.hangs_up = false;
                   },
                   nullptr, WayOutCase::Abort, ZELVO_ERR_NOT_HUNG_UP,
                   {"#104", "#108", "#107", "#121", "#127", "#201", "#213", "#225", "#303", "#313"}},
        // Aborted before CONNECT: no call to hang up.
        WayOutCase{"abort while dialing", [](FarEnd &) {}, "#107", WayOutCase::Abort, ZELVO_ERR_ABORTED,
                   {"#104", "#108", "#107", "#503", "#315"}},
        WayOutCase{"abort while logging in", [](FarEnd &f) { f.answer_login = false; }, "#121",
                   WayOutCase::Abort, ZELVO_ERR_ABORTED, {"#104", "#108", "#107", "#121", "#503", "#305"}},
        WayOutCase{"abort while sending", [](FarEnd &) {}, "#201", WayOutCase::Abort, ZELVO_ERR_ABORTED,
                   {"#104", "#108", "#107", "#121", "#127", "#201", "#213", "#503", "#305"}},
        WayOutCase{"NO CARRIER at login",
                   [](FarEnd &f) { f.login_reply = "\r\nNO CARRIER\r\n"; }, nullptr,
                   WayOutCase::Abort, ZELVO_ERR_NOT_VERIFIED,
                   {"#104", "#108", "#107", "#121", "#301", "#123", "#305"}},
        // The file went away after the run had looked for it: the sender cannot open it.
        WayOutCase{"file gone before sending", [](FarEnd &) {}, "#121", WayOutCase::RemoveFile,
                   ZELVO_ERR_FILE,
                   {"#104", "#108", "#107", "#121", "#127", "#201", "#213", "#227", "#303", "#305",
                    "#507"}}),
    [](const ::testing::TestParamInfo<WayOutCase> &info) {
        std::string name;
        // Test names may not hold spaces, so "busy twice" becomes "busytwice". Two cases must
        // still differ once their spaces are gone.
        for (const char *p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

// ---- the protocol number: its note, the header, and the ZELV protocol in every case --------

struct ProtocolCase {
    int16_t given;
    int16_t in_header;
    // A null here means that no note at all may appear, not that the note goes unchecked.
    const char *note;   // the level-3 note, or none
};

void PrintTo(const ProtocolCase &c, std::ostream *out) { *out << "protocol " << c.given; }

class ProtocolNumber : public Transmit, public ::testing::WithParamInterface<ProtocolCase> {};

// Numbers 0 and 14 are out of range, become 2 before the header is built and leave no note. The
// numbers 3 and 9 to 13 stay in the header with a note, but the transfer is the same for them.
TEST_P(ProtocolNumber, IsNotedAndSentInTheHeader) {
    const ProtocolCase &c = GetParam();
    info_mode = true;
    ZELVO_INFOCODES(1);
    ASSERT_EQ(run("ZELVO", 3, 2400, c.given), 0);
    EXPECT_EQ(zelvo::sys::last_login_header(), "136ZELVO!" + std::to_string(c.in_header) + "#200$(1.6)");
    std::vector<std::string> notes;
    // Picks out the five possible notes in order of arrival, so a second or a wrong note fails the
    // comparison as well.
    for (const std::string &r : reported)
        for (const char *n : {"#203", "#205", "#207", "#209", "#211"})
            if (r == n) notes.push_back(r);
    EXPECT_EQ(notes, c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{});
    EXPECT_TRUE(saw("#213"));
    EXPECT_EQ(far.frames, 2);   // the frames of the ZELV protocol
}

INSTANTIATE_TEST_SUITE_P(Notes, ProtocolNumber,
                         ::testing::Values(ProtocolCase{2, 2, nullptr}, ProtocolCase{0, 2, nullptr},
                                           ProtocolCase{14, 2, nullptr}, ProtocolCase{3, 3, "#211"},
                                           ProtocolCase{9, 9, "#211"}, ProtocolCase{10, 10, "#203"},
                                           ProtocolCase{11, 11, "#205"}, ProtocolCase{12, 12, "#207"},
                                           ProtocolCase{13, 13, "#209"}));

// ---- the $-code values the run sets before the search -------------------------------------

TEST_F(Transmit, SetsTheDollarCodesBeforeTheSearch) {
    // Old values are planted first, so a code the run forgets to set shows up as "stale".
    for (const char *code : {"$#", "$B", "$F", "$L", "$S", "$A", "$N", "$I", "$W"})
        zelvo::sys::set_status_value(code, "stale");
    const std::string number = "9,18005550136,,,,1234567890,,,,1234567890,,,,";   // 45 characters
    std::string seen_codes, seen_path;
    on_report = [&](const std::string &text) {
        // Acts once, at the first such report, when the codes are set and the search has not yet
        // begun.
        if (text != "No mouse detected." || !seen_codes.empty()) return;
        // The codes are replaced in place, so the buffer has to hold the expanded text and not
        // just the codes.
        char codes[81] = "$#|$B|$L|$S|$A|$N|$I|$W";
        ZELVO_STRINGSUB(codes);
        seen_codes = codes;
        // Expanded separately: the other codes come to 60 characters and the path to 39, too much
        // together for 81 bytes.
        char path[81] = "$F";
        ZELVO_STRINGSUB(path);
        seen_path = path;
    };
    far.attach(line.port("COM1"));
    attached = true;
    ASSERT_EQ(ZELVO_TRANSMIT(nullptr, nullptr, record, 4, record_path.c_str(), number.c_str(),
                             "ZELVO PRO", 2, 50, 1, 9600, 2, 200, 0),
              0);
    // The number is cut from 45 to 39 characters. $L, $S and $W are emptied, which gives the bare
    // separators, and $A and $N become 0.
    EXPECT_EQ(seen_codes, number.substr(0, 39) + "|9600|||0|0|136ZELVO|");
    EXPECT_EQ(seen_path, record_path);
}

// ---- the answer time limit follows the rate of the connection --------------------------------

TEST_F(Transmit, AnswerTimeLimitUsesTheConnectedRate) {
    // A plain CONNECT names no rate, so the 2400 asked for applies and gives 4. At 300 baud, 200 /
    // 30 rounds down to 6, plus 4 gives 10.
    const struct {
        const char *dial_answer;
        const char *log;
    } cases[] = {
        {"CONNECT\r\n", "transmission blocksize = 200, timeout = 4"},
        {"CONNECT 1200\r\n", "transmission blocksize = 200, timeout = 5"},
        {"CONNECT 300\r\n", "transmission blocksize = 200, timeout = 10"},
    };
    for (const auto &c : cases) {
        plat::ScriptedLine fresh;
        FarEnd end;
        end.dial_answer = c.dial_answer;
        end.attach(fresh.port("COM1"));
        reported.clear();
        // Keeps the modem state of one case from carrying over into the next, whose connection has
        // another rate.
        zelvo::sys::reset_modem_state();
        EXPECT_EQ(ZELVO_TRANSMIT(nullptr, nullptr, record, 4, record_path.c_str(), "1", "ZELVO", 2, 50,
                                 1, 2400, 2, 200, 0),
                  0)
            << c.dial_answer;
        EXPECT_TRUE(saw(c.log)) << c.dial_answer;
        EXPECT_EQ(end.frames, 2) << c.dial_answer;
    }
}

// ---- a connection faster than asked for: the login goes back to the rate asked for -----------

TEST_F(Transmit, LoginAfterAFasterConnectionSwitchesToTheRequestedRate) {
    far.dial_answer = "CONNECT 9600\r\n";
    // One refused login is enough to make the run go back to the requested rate. The far end does
    // not look at the rate itself, so the test relies on the reports and on the port's final
    // setting.
    far.login_naks = 1;
    ASSERT_EQ(run("ZELVO", 4, 2400), 0);
    EXPECT_TRUE(saw("Switching to 9600 baud."));
    EXPECT_TRUE(saw("2 login errors - Resetting baud rate to 2400 baud."));
    EXPECT_EQ(line.port("COM1").state().BaudRate, CBR_2400);
    EXPECT_EQ(far.frames, 2);
}

// ---- running out at every point: the N-th allocation or file creation fails -----------------

// For N = 1, 2, ... the N-th request of the kind fails in a whole run, until a run needs fewer
// than N. Every run ends with a result of the run (0 only when the far end got the whole file),
// gives back everything it took, and the run after it, without failures, succeeds.
TEST_F(Transmit, EveryAllocationThatFailsEndsTheRunCleanly) {
    // Results for a busy run, a missing file or an abort are not in the list, since a failed
    // request must not be reported as one of those. Success is allowed because a run may manage
    // without the request.
    const int16_t allowed[] = {ZELVO_OK,           ZELVO_ERR_NO_MODEM,   ZELVO_ERR_NO_MEMORY,
                               ZELVO_ERR_NO_CONNECTION, ZELVO_ERR_NOT_VERIFIED, ZELVO_ERR_TRANSFER,
                               ZELVO_ERR_NOT_HUNG_UP};
    const int global_blocks = plat::live_global_blocks();
    for (const FailurePoint &point : failure_points) {
        // Declared outside the loop because the count is needed after the sweep has ended.
        int n = 1;
        for (;; ++n) {
            // Stops a sweep that would otherwise go on for ever if a point kept on striking.
            ASSERT_LT(n, 5000) << point.name << ": the sweep does not end";
            SCOPED_TRACE(std::string(point.name) + " fails at request " + std::to_string(n));
            int16_t failed_result = 0;
            int failed_frames = 0;
            bool struck = false;
            // The second round runs without a failure in the same process, which shows whether the
            // failed one left something that harms its successor.
            for (bool with_failure : {true, false}) {
                plat::ScriptedLine fresh;
                FarEnd end;
                end.attach(fresh.port("COM1"));
                zelvo::sys::reset_modem_state();
                reported.clear();
                if (with_failure)
                    point.inject(n - 1);
                const int16_t result =
                    ZELVO_TRANSMIT(nullptr, nullptr, record, 4, record_path.c_str(), "5551234",
                                   "ZELVO", 2, 50, 1, 2400, 2, 200, 0);
                // Read before the point is disarmed on the next line. Still pending means the run
                // made fewer than N requests, so nothing failed in it.
                const bool not_reached = point.pending();
                point.inject(-1);
                ExpectCleanState();
                // ExpectCleanState() looks at the fixture's line, so the port of this round's own
                // line is checked here.
                EXPECT_FALSE(fresh.port("COM1").is_open());
                EXPECT_EQ(plat::live_global_blocks(), global_blocks);
                if (with_failure) {
                    struck = !not_reached;
                    failed_result = result;
                    failed_frames = end.frames;
                } else {
                    EXPECT_EQ(result, ZELVO_OK) << "the run after the failing one";
                    EXPECT_EQ(end.frames, 2);
                }
            }
            // The failure was never reached, so this was an ordinary run that must succeed, and
            // the sweep for this point is finished.
            if (!struck) {
                EXPECT_EQ(failed_result, ZELVO_OK);
                break;
            }
            EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), failed_result),
                      std::end(allowed))
                << "result " << failed_result;
            if (failed_result == ZELVO_OK) {
                EXPECT_EQ(failed_frames, 2) << "success reported for a file not sent whole";
            }
            // Ends at the first bad N, as later ones would most likely repeat the same messages
            // many times over.
            if (HasFailure())
                return;
        }
        // If the sweep stops at N = 8, a run makes 7 such requests.
        RecordProperty(std::string(point.name) + " requests", n - 1);
    }
    // Nothing but the record file is left in its directory.
    int entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    // The one entry is the record file; a temporary file left by any of the failed runs would
    // raise the count.
    EXPECT_EQ(entries, 1);
}

}  // namespace
