// The login and the frames of the library over a real pseudo-terminal, through zelvo-modem to
// zelvo-service, with the stored record read back; and the service's handling of several
// callers, silent ones and garbage, on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile/profile.h"
#include "services/clock/clock.h"
#include "services/common/allocator.h"
#include "services/modem/modem.h"
#include "services/modem/response.h"
#include "services/protocol/protocol.h"
#include "services/protocol/verification.h"
#include "services/serial/serial.h"
#include "services/status/status.h"
#include "line_relay.h"
#include "service_files.h"
#include "tool_process.h"
#include "tools/zelvo-service/store.h"
#include "zelv_client.h"
#include "zelvsys.h"

using namespace protocol_e2e;

namespace {

// The text before "!" is the identity the service stores with the record, here 136ZELVO01. The
// number after "!" is the protocol; another test puts 10 in place of the 2 to be refused.
constexpr char HEADER[] = "136ZELVO01!2#200$(1.6)";
constexpr char NUMBER[] = "5551234";
// Leads to the same service as NUMBER. A fault tied to this number alone lets one modem process
// serve a broken call and then a good one.
constexpr char DROPPING_NUMBER[] = "5550000";
constexpr char RELAYED_NUMBER[] = "5557777";   // through the damaging relay

// The status callback is a plain function with no context argument, so the lines it gathers live
// in this shared list; SetUp empties it for each test.
std::vector<std::string> &log_lines()
{
    static std::vector<std::string> lines;
    return lines;
}

// The library passes the message as an integer that holds a pointer. push_back makes a string of
// its own, so the list does not depend on how long the message lives.
int16_t collect(intptr_t value)
{
    log_lines().push_back(reinterpret_cast<const char *>(value));
    return 0;
}

// The record the library tests send: 42 fields, CR LF at the end, and a fixed length of 600 bytes
// so that it needs several frames.
std::string transfer_record()
{
    std::string record = "136ZELVO01\tJ\xE9r\xF4me\tQ\tO'Brien\tAcme Tools\t1 Main St\tSuite 5\tSpringfield\tIL\t62701"
                         "\tUSA\t555-1234\tTwo\t7\tFemale\t5\tMale\t\t\t\t\t7\tSN-0042-XYZ\t16384 KB\tHP LaserJet 4"
                         "\t1 (C:)\t1 (A:)\t1 (D:)\tMS-DOS 6.22\tWindows 3.11\tA\tB";
    // The literal above holds fields 0 to 31, some of them empty; these ten are fields 32 to 41.
    for (const char *c : {"4", "Y", "V", "1", "1", "1", "2", "M", "1", "1"})
        record += std::string("\t") + c;
    record += "\r\n";
    // A long company name, as a full form gives, makes it 600 bytes.
    record.insert(record.find("Acme Tools") + 10, std::string(600 - record.size(), '&'));
    return record;
}

// The text of `path` once it holds `wanted`, waiting at most five seconds; else what it holds then.
std::string wait_for_text(const std::string &path, const std::string &wanted)
{
    std::string text = read_text(path);
    for (int i = 0; i < 100 && text.find(wanted) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        text = read_text(path);
    }
    return text;
}

// A record goes from the library's serial code to the pseudo-terminal, through zelvo-modem and,
// for one number, the relay, to zelvo-service and its database. Tests that skip start_modem() talk
// to the service directly over TCP. The library's state belongs to the whole process, so TearDown
// closes it after each test.
class ThroughModem : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/zelvo-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        setenv("ZELVO_WINDIR", dir.c_str(), 1);
        db = dir + "/registrations.db";
        log_lines().clear();
        // Taken before the library is used; TearDown compares against it to find memory blocks
        // that were not given back.
        blocks = zelvo::sys::held_blocks();
        // The idle limit of five seconds is what the test with the silent caller waits for; a
        // longer limit needs longer waits there.
        ASSERT_TRUE(service.start("zelvo-service", {"--port", "0", "--db", db, "--idle-timeout", "5"},
                                  dir + "/service.log"));
        const std::string listening = service.first_line(10000);
        ASSERT_NE(listening.find("listening on 127.0.0.1:"), std::string::npos) << listening;
        port = listening.substr(listening.rfind(':') + 1);
    }
    // The library lets go of the port, its buffers and its timer first, and only then are the held
    // blocks compared. Both processes are stopped before their logs are printed, so the logs are
    // complete.
    void TearDown() override
    {
        _CommClose();
        _StatusClose();
        _ModemReleaseBuffers();
        _TimerReset();
        EXPECT_EQ(zelvo::sys::held_blocks(), blocks);
        modem.stop();
        service.stop();
        if (HasFailure()) {
            std::ifstream log(dir + "/service.log");
            std::cerr << "service log:\n" << log.rdbuf() << "\n";
            std::ifstream mlog(dir + "/modem.log");
            std::cerr << "modem log:\n" << mlog.rdbuf() << "\n";
            for (const auto &l : log_lines())
                std::cerr << "  status: " << l << "\n";
        }
        std::string cleanup = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cleanup.c_str()), 0);
    }
    void start_modem(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--book", std::string(NUMBER) + "=127.0.0.1:" + port,
                                         "--book", std::string(DROPPING_NUMBER) + "=127.0.0.1:" + port,
                                         "--rate", "9600", "--pause-ms", "100", "--connect-ms", "200"};
        // The port is 0 until the relay runs, so a test that dials RELAYED_NUMBER must start the
        // relay before it calls start_modem().
        if (relay.port() != 0) {
            args.push_back("--book");
            args.push_back(std::string(RELAYED_NUMBER) + "=127.0.0.1:" + std::to_string(relay.port()));
        }
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(modem.start("zelvo-modem", args, dir + "/modem.log"));
        const std::string line = modem.first_line(10000);
        ASSERT_NE(line.find("line at /dev/"), std::string::npos) << line;
        // The last word of the line is the device: "line at /dev/pts/5" gives "/dev/pts/5". It is
        // entered as COM1 before _CommOpen, which opens port "1".
        ASSERT_TRUE(zelvo::plat::WriteProfileString("ports", "COM1", line.substr(line.rfind(' ') + 1).c_str()));
        _StatusOpen(nullptr, 4, collect);
        ASSERT_EQ(_CommOpen("1", 9600, 'N', 8, 1), 0);
    }
    // Set-up and dial; the ttrap result of the dial (0 CONNECT, 1 NO CARRIER, 2 BUSY, 3 NO DIAL TONE).
    int16_t dial(const char *number)
    {
        // The waits below look for result words, so the modem is set to words and to giving
        // results.
        _CommSendString("ATE1V1Q0\r");
        EXPECT_EQ(ttrap(200, "OK", static_cast<const char *>(nullptr)), 0);
        const std::string command = std::string("ATDT9,") + number + "\r";
        _CommSendString(command.c_str());
        // ttrap takes a variable number of texts, and the null pointer ends the list; the cast
        // makes sure a pointer is passed. The place of a text in the list is its result, so the
        // order must stay.
        return ttrap(1000, "CONNECT", "NO CARRIER", "BUSY", "NO DIAL TONE", static_cast<const char *>(nullptr));
    }
    void hang_up()
    {
        // More than a second of quiet is needed before the pluses, or the modem passes them on as
        // data.
        _WaitMillis(1200);
        _CommSendString("+++");
        // The call may already be gone when the escape is typed, so NO CARRIER ends this wait as
        // well as OK does.
        ttrap(300, "OK", "NO CARRIER", static_cast<const char *>(nullptr));
        _CommSendString("ATH\r");
        ttrap(200, "OK", static_cast<const char *>(nullptr));
    }
    std::string write_record(const std::string &bytes)
    {
        const std::string path = dir + "/zelvtovr.txt";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned. Binary mode keeps the bytes as they are.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The whole call: login and file, then hang-up. The results of login and sending.
    std::pair<int16_t, int16_t> send_registration(const std::string &bytes, const char *number = NUMBER,
                                                  int16_t answer_seconds = 10, const char *header = HEADER)
    {
        EXPECT_EQ(dial(number), 0) << "no CONNECT";
        // _ServiceLogin is handed this buffer, and _SendFile then uses it as the key of the same
        // call.
        char key[12] = {};
        const int16_t login = _ServiceLogin(header, key, 20, 9600, 9600);
        // Stays -1 when the login did not give 1, so a test can tell "nothing was sent" from a
        // result of _SendFile.
        int16_t sent = -1;
        if (login == 1)
            sent = _SendFile(write_record(bytes).c_str(), key, 3, zelvo::protocol::PACK_OPEN, 200, answer_seconds);
        // Runs after a failed login or transfer too, so the line is back in command mode for the
        // next dial.
        hang_up();
        return {login, sent};
    }
    std::vector<zelvo::service::StoredRow> stored() { return stored_rows(db); }

    // Waits (at most five seconds) until the service has logged the end of `calls` calls.
    void wait_for_calls_ended(int calls)
    {
        for (int i = 0; i < 100; ++i) {
            const std::string log = read_text(dir + "/service.log");
            // The whole log is read again in each round, so the count starts again at zero. Either
            // phrase ends a call, whether a record was stored or not.
            int ended = 0;
            for (const char *end : {": stored registration", ": no registration stored"})
                for (size_t at = log.find(end); at != std::string::npos; at = log.find(end, at + 1))
                    ++ended;
            if (ended >= calls)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the service did not log the end of the call";
    }

    std::string dir;
    std::string db;
    std::string port;
    LineRelay relay;
    ToolProcess service;
    ToolProcess modem;
    int blocks = 0;
};

}  // namespace

TEST_F(ThroughModem, RecordIsStoredByteForByte)
{
    start_modem();
    const std::string record = transfer_record();
    ASSERT_EQ(record.size(), 600u);
    // The pair is the login result, 1 for verified, and the result of sending, 0 for success.
    EXPECT_EQ(send_registration(record), std::make_pair(int16_t{1}, int16_t{0}));
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].raw, record);
    EXPECT_EQ(rows[0].identity, "136ZELVO01");
    ASSERT_TRUE(rows[0].well_formed);
    EXPECT_EQ(rows[0].fields[1], "J\xE9r\xF4me");
    // Fields from the middle and the very end show that empty fields keep their place: four empty
    // ones lie before field 22, and 41 is the last.
    EXPECT_EQ(rows[0].fields[22], "SN-0042-XYZ");
    EXPECT_EQ(rows[0].fields[41], "1");
    struct stat info{};
    ASSERT_EQ(::stat(db.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the stored registrations are for this user only";

    int status = 0;
    const std::string count = run_tool("zelvo-service", {"list", "--db", db, "--count"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count, "1\n");
    const std::string json = run_tool("zelvo-service", {"list", "--db", db, "--format", "json", "--product", "ZELVO01"}, &status);
    // The database keeps the single bytes, while the listing shows them as UTF-8: 0xE9 becomes C3
    // A9.
    EXPECT_NE(json.find("\"first_name\":\"J\xC3\xA9r\xC3\xB4me\""), std::string::npos) << json;
    const std::string none = run_tool("zelvo-service", {"list", "--db", db, "--count", "--product", "OTHER"}, &status);
    EXPECT_EQ(none, "0\n");
}

TEST_F(ThroughModem, TelnetBridgeModeStaysTransparent)
{
    start_modem({"--telnet"});
    const std::string record = transfer_record();
    EXPECT_EQ(send_registration(record), std::make_pair(int16_t{1}, int16_t{0}));
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].raw, record);
}

TEST_F(ThroughModem, NoisyLineStillDeliversTheExactRecord)
{
    start_modem({"--fault", "noise:450", "--seed", "3"});
    const std::string record = transfer_record();
    EXPECT_EQ(send_registration(record), std::make_pair(int16_t{1}, int16_t{0}));
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].raw, record);
    // The status line of a NAK is the proof that a frame was really damaged and sent again.
    bool naked = false;
    for (const auto &l : log_lines())
        naked = naked || l == "we got NAKed!";
    EXPECT_TRUE(naked) << "the noise damaged no frame: the test shows nothing";
}

TEST_F(ThroughModem, LostCarrierStoresNothingAndTheNextCallIsServed)
{
    // The carrier goes after 300 bytes, fewer than the record's 600, so the call breaks inside the
    // transfer. The fault belongs to this number, and the later call to NUMBER runs without it.
    start_modem({"--fault", std::string(DROPPING_NUMBER) + "=drop:300"});
    const std::string record = transfer_record();
    // No answer can come after the drop, so a wait of two seconds in place of ten keeps the test
    // short.
    const auto dropped = send_registration(record, DROPPING_NUMBER, 2);
    EXPECT_EQ(dropped.first, 1);
    EXPECT_EQ(dropped.second, ZELVO_ERR_TRANSFER);
    EXPECT_TRUE(stored().empty()) << "a partial record was stored";
    EXPECT_EQ(send_registration(record), std::make_pair(int16_t{1}, int16_t{0}));
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].raw, record);
}

TEST_F(ThroughModem, RefusedLoginGoesOnButNoFrameIsTaken)
{
    // The service speaks only protocol 2 and NAKs this login four times; the library counts the
    // fourth NAK as verification, and the service NAKs every frame of the unverified call.
    start_modem();
    // The identity is the usual one and only the protocol number differs, 10 for 2, so that alone
    // causes the refusal.
    const auto result = send_registration(transfer_record(), NUMBER, 2, "136ZELVO01!10#200$(1.6)");
    EXPECT_EQ(result, std::make_pair(int16_t{1}, int16_t{ZELVO_ERR_TRANSFER}));
    int naks = 0;
    // The comparison counts as 1 or 0, so this adds up the lines that report a NAK.
    for (const auto &l : log_lines())
        naks += l == "we got NAKed!";
    EXPECT_EQ(naks, 3) << "the first frame is sent three times and NAKed each time";
    EXPECT_TRUE(stored().empty());
}

TEST_F(ThroughModem, BusyNumberIsReported)
{
    start_modem({"--fault", std::string(NUMBER) + "=busy"});
    // BUSY is the third text in the list of dial(), and the count starts at 0.
    EXPECT_EQ(dial(NUMBER), 2);
}

// A modem that echoes the escape answers it with "+++" before its OK; that OK then answers the
// ATH wait at once. Closing the port right after must still let "ATH" reach the modem.
TEST_F(ThroughModem, HangUpCommandReachesAModemThatEchoesTheEscape)
{
    start_modem({"--echo-escape"});
    ASSERT_EQ(dial(NUMBER), 0);
    // The test dialed with ttrap directly, so it sets the connected state itself before it asks
    // the library to hang up.
    zelvo::sys::set_connected_flag();
    EXPECT_EQ(_ModemHangUp("+++"), 1);
    // There is no pause here on purpose: closing at once is the case under test.
    _CommClose();
    std::string log;
    for (int i = 0; i < 100 && log.find("hung up (ATH)") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The file is opened again in each round, so the modem's latest lines are seen; the wait
        // ends after about two seconds.
        std::ifstream file(dir + "/modem.log");
        log.assign(std::istreambuf_iterator<char>(file), {});
    }
    EXPECT_NE(log.find("hung up (ATH)"), std::string::npos) << "the phone stayed off the hook";
}

// ---- the service alone, several callers on loopback ---------------------------------------

namespace {

// Gives a connected descriptor that the caller closes, or -1 when the service does not take the
// call.
int connect_to(const std::string &port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What arrives within `ms` (stops early once `want` bytes came).
std::string receive(int fd, int ms, size_t want)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // `want` is where reading stops, not an upper limit: one read may bring more, up to 256 bytes,
    // and all of it is returned. The exact comparisons in the tests thus also catch surplus bytes
    // that come along.
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// Bytes that still arrive are read and dropped, so answers sent before the close do not hide it. A
// reset counts as closed, like an orderly end.
bool closed_by_peer(int fd, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char c;
            if (recv(fd, &c, 1, 0) <= 0)
                return true;
        }
    }
    return false;
}

// Cuts a record into the frames of one call with the library's own _BuildFrame, for tests that
// talk to the service without a modem. The pack buffer has to be taken before the first frame and
// is given back after the last.
std::vector<std::string> frames_for(const std::string &record, const std::string &key_text)
{
    std::vector<std::string> frames;
    const size_t n = static_cast<size_t>(zelvo::protocol::chunk_size(200, zelvo::protocol::PACK_OPEN));
    std::vector<uint8_t> buffer(402);
    EXPECT_EQ(_PackBufferTake(200), 0);
    for (size_t at = 0;;) {
        const std::string chunk = record.substr(at, n);
        std::copy(chunk.begin(), chunk.end(), buffer.begin());
        // The length goes both ways: the size of the chunk on the way in, the size of the finished
        // frame on the way out.
        uint16_t length = static_cast<uint16_t>(chunk.size());
        // _BuildFrame wants a writable key, so each frame gets a fresh copy.
        std::string key = key_text;
        _BuildFrame(buffer.data(), &length, key.data(), zelvo::protocol::PACK_OPEN);
        frames.emplace_back(buffer.begin(), buffer.begin() + length);
        at += chunk.size();
        // A chunk shorter than `n` marks the end. If the record is an exact multiple of `n`, one
        // more frame with an empty chunk is built, so a short frame always comes last.
        if (chunk.size() < n)
            break;
    }
    _PackBufferGive();
    return frames;
}

// Without MSG_NOSIGNAL, sending to a connection the service has closed could end the whole test
// program with SIGPIPE; this way it is a failed assertion.
void send_text(int fd, const std::string &bytes) { ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

}  // namespace

TEST_F(ThroughModem, InterleavedCallersAreServedIndependently)
{
    const std::string header_a = "136AAA!2#200$(1.6)";
    const std::string header_b = "136BBB!2#200$(1.6)";
    // The key of a call is the CRC-32 of its header as eight hex digits; the ninth byte holds the
    // terminator.
    char key_a[9], key_b[9];
    zelvo::protocol::crc_hex(_Crc32(header_a.data(), static_cast<uint16_t>(header_a.size())), key_a);
    zelvo::protocol::crc_hex(_Crc32(header_b.data(), static_cast<uint16_t>(header_b.size())), key_b);
    const std::string record_a = transfer_record();
    std::string record_b = transfer_record();
    // The new text has ten characters like the one it replaces, so both records stay 600 bytes
    // long and need the same number of frames.
    record_b.replace(0, 10, "136BBB0000");

    // These two connections stay open while the two good calls run, so a service that waited on
    // one caller would be caught here.
    const int silent = connect_to(port);
    const int garbage = connect_to(port);
    const int a = connect_to(port);
    const int b = connect_to(port);
    ASSERT_GE(silent, 0);
    ASSERT_GE(garbage, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // 7919 is odd, so the low byte runs through all 256 values before it repeats, beginning 0x00,
    // 0xEF, 0xDE. Line ends and control characters are thus among the noise.
    std::string noise(3000, '\0');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 7919) & 0xFF);
    send_text(garbage, noise);

    // The login line is the header, a space, the key and LF. The service answers a good one with
    // the ten bytes of the verification text.
    send_text(a, header_a + " " + key_a + "\n");
    EXPECT_EQ(receive(a, 3000, 10), zelvo::protocol::VERIFICATION_TEXT);
    send_text(b, header_b + " " + key_b + "\n");
    EXPECT_EQ(receive(b, 3000, 10), zelvo::protocol::VERIFICATION_TEXT);
    const auto frames_a = frames_for(record_a, key_a);
    const auto frames_b = frames_for(record_b, key_b);
    // The frames of the two calls alternate, and each waits for its ACK before the other call goes
    // on. The service must keep the unfinished frames and the key of each call apart.
    for (size_t i = 0; i < std::max(frames_a.size(), frames_b.size()); ++i) {
        if (i < frames_b.size()) {
            send_text(b, frames_b[i]);
            EXPECT_EQ(receive(b, 3000, 1), "\x06");
        }
        if (i < frames_a.size()) {
            send_text(a, frames_a[i]);
            EXPECT_EQ(receive(a, 3000, 1), "\x06");
        }
    }
    close(a);
    close(b);
    // The nine seconds leave room beyond the idle limit of five that SetUp gives the service.
    EXPECT_TRUE(closed_by_peer(silent, 9000)) << "a silent caller is let go after the idle limit";
    EXPECT_TRUE(closed_by_peer(garbage, 9000));
    close(silent);
    close(garbage);

    // In each round b sends first, and both calls have the same number of frames, so b finishes
    // first and its record is row 0.
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].identity, "136BBB");
    EXPECT_EQ(rows[0].raw, record_b);
    EXPECT_EQ(rows[1].identity, "136AAA");
    EXPECT_EQ(rows[1].raw, record_a);
}

TEST_F(ThroughModem, IdentityWithATerminalEscapeIsRefusedAndKeptOutOfTheLog)
{
    // No card sends control characters in its identity: the login is NAKed, so is every frame
    // after it, nothing is stored, and no byte of the escape sequence reaches the log.
    const std::string header = "136\x1b]0;owned\x07!2#200$(1.6)";
    char key[9];
    // The key is computed over this very header and is correct, so the refusal can come only from
    // the control characters in the identity.
    zelvo::protocol::crc_hex(_Crc32(header.data(), static_cast<uint16_t>(header.size())), key);
    const int caller = connect_to(port);
    ASSERT_GE(caller, 0);
    send_text(caller, header + " " + key + "\n");
    EXPECT_EQ(receive(caller, 3000, 1), "\x15");
    for (const std::string &frame : frames_for(transfer_record(), key)) {
        send_text(caller, frame);
        EXPECT_EQ(receive(caller, 3000, 1), "\x15");
    }
    close(caller);

    // The log line is written after the hang-up, so the test waits for it before it looks for
    // stray bytes.
    const std::string log = wait_for_text(dir + "/service.log", "no registration stored");
    ASSERT_NE(log.find("no registration stored (caller hung up"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find('\x07'), std::string::npos);
    EXPECT_TRUE(stored().empty());
}

TEST(ServiceCommandLine, BadArgumentsAndFilesGiveClearErrors)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    char name[] = "/tmp/zelvo-cli-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    const std::string text_file = dir + "/notes.txt";
    { std::ofstream(text_file) << "keep me\n"; }
    // A port some other program holds.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    // The port is 0, so the kernel picks a free one. `holder` keeps it taken until after the loop,
    // which the first case relies on.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr *>(&address), &length);
    const std::string held_port = std::to_string(ntohs(address.sin_port));
    // Each case pairs arguments with a piece of the message they must cause. Values just out of
    // range stand beside plain nonsense: port 70000 is above 65535, month 13 and hour 24 do not
    // exist. Options are tried both as "--port 70000" and as "--port=70000".
    const Case cases[] = {
        {{"--db", dir + "/new.db", "--log", dir + "/new.log", "--port", held_port}, "in use"},
        {{"--port", "70000"}, "--port"},
        {{"--bogus"}, "unknown option"},
        {{"--port=70000"}, "--port"},
        {{"--count"}, "unknown option"},            // an option of list only
        {{"list", "--format=xml"}, "--format"},
        {{"list", "--db"}, "needs a value"},
        {{"list", "--format", "xml"}, "--format"},
        {{"list", "--since", "yesterday"}, "--since"},
        {{"list", "--since", "2026-13-01"}, "--since"},
        {{"list", "--since", "2026-12-20T24:00"}, "--since"},
        {{"list", "--db", dir + "/missing.db"}, "no database"},
        {{"--db", text_file, "--port", "0"}, "not a registration database"},
    };
    for (const Case &c : cases) {
        int status = 0;
        char err_name[] = "/tmp/zelvo-cli-err-XXXXXX";
        const int err = mkstemp(err_name);
        close(err);
        std::vector<std::string> args = c.args;
        std::string command = tool_path("zelvo-service");
        // Each argument is quoted for the shell, so spaces would survive; none of the cases may
        // contain a single quote.
        for (const auto &a : args)
            command += " '" + a + "'";
        command += " >/dev/null 2>" + std::string(err_name);
        status = std::system(command.c_str());
        std::ifstream in(err_name);
        const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        unlink(err_name);
        EXPECT_NE(status, 0) << c.message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    close(holder);
    // The held port is found before anything is created: no database, journal or log.
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        left.push_back(entry.path().filename().string());
    // This also shows that `list` did not create missing.db when it found no database there.
    EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
    std::ifstream kept(text_file);
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "keep me") << "a file that is not a database is left alone";
    int status = 0;
    const std::string help = run_tool("zelvo-service", {"--help"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(help.find("Example"), std::string::npos);
    const std::string modem_help = run_tool("zelvo-modem", {"--help"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(modem_help.find("--book"), std::string::npos);
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// A fresh account has no ~/.local yet: the default database's directories are all made (0700).
TEST(ServiceCommandLine, DefaultDatabaseIsCreatedInAFreshHome)
{
    char name[] = "/tmp/zelvo-home-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string home = name;
    // The text is copied because setenv may invalidate what getenv returned. Later the old pointer
    // is only tested for null, never read.
    const char *old_home = std::getenv("HOME");
    const std::string kept_home = old_home ? old_home : "";
    const char *old_data = std::getenv("XDG_DATA_HOME");
    const std::string kept_data = old_data ? old_data : "";
    // The service inherits this environment. XDG_DATA_HOME is removed because it would otherwise
    // decide the place of the default database.
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    ToolProcess service;
    const bool started = service.start("zelvo-service", {"--port", "0"}, home + "/service.log");
    const std::string first = started ? service.first_line(10000) : "";
    service.stop();
    // The variables are put back before the first check, so a failing check cannot leave the
    // changed home to later tests.
    if (old_home)
        setenv("HOME", kept_home.c_str(), 1);
    if (old_data)
        setenv("XDG_DATA_HOME", kept_data.c_str(), 1);
    EXPECT_NE(first.find("listening on 127.0.0.1:"), std::string::npos) << first;
    struct stat info{};
    // The file three levels down shows that every directory on the way was made.
    EXPECT_EQ(::stat((home + "/.local/share/zelvo/registrations.db").c_str(), &info), 0);
    ASSERT_EQ(::stat((home + "/.local").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(std::system(("rm -rf '" + home + "'").c_str()), 0);
}

namespace {

// The port of a started service, from its first line; 0 when it did not say.
uint16_t listening_port(ToolProcess &service)
{
    const std::string line = service.first_line(10000);
    const size_t colon = line.rfind(':');
    // Without the expected text there is no number to convert, and std::stoi would throw; 0 is
    // free as the failure mark because a listening service never has port 0.
    if (line.find("listening on 127.0.0.1:") == std::string::npos || colon == std::string::npos)
        return 0;
    return static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
}

}  // namespace

// Rotation as logrotate does it: the log is renamed away, then SIGHUP. The service writes on into
// a new file of the old name and keeps serving; without a log file SIGHUP changes nothing.
TEST(ServiceLog, SighupReopensTheRotatedLogAndTheServiceServesOn)
{
    char name[] = "/tmp/zelvo-log-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    const std::string log = dir + "/service.log";
    {
        // The inner block ends the first service before the second one opens the same database.
        ToolProcess service;
        ASSERT_TRUE(service.start("zelvo-service", {"--port", "0", "--db", dir + "/r.db", "--log=" + log},
                                  dir + "/stderr.log"));
        const uint16_t port = listening_port(service);
        ASSERT_NE(port, 0);
        // SIGHUP ends a process that has not set up a handler, so the test waits until the service
        // says it is serving.
        ASSERT_NE(wait_for_text(log, "serving registrations").find("serving registrations"), std::string::npos);

        // A rename does not touch the open file: until the signal the service goes on writing to
        // what is now service.log.1.
        ASSERT_EQ(std::rename(log.c_str(), (log + ".1").c_str()), 0);
        ASSERT_EQ(kill(service.pid(), SIGHUP), 0);
        const std::string reopened = wait_for_text(log, "log reopened");
        ASSERT_NE(reopened.find("log reopened on SIGHUP"), std::string::npos) << reopened;
        const CallResult call = send_record(port, "136ZELVO01", transfer_record(), 5000);
        EXPECT_TRUE(call.acked) << call.failure;

        const std::string fresh = wait_for_text(log, "stored registration");
        // The number is 1 because the database is new and this is its first record.
        EXPECT_NE(fresh.find("stored registration 1 (identity 136ZELVO01"), std::string::npos) << fresh;
        const std::string rotated = read_text(log + ".1");
        // The old file holds the announcement but nothing that happened after it, so the switch
        // took place between the two.
        EXPECT_NE(rotated.find("SIGHUP: reopening the log"), std::string::npos) << rotated;
        EXPECT_EQ(rotated.find("stored registration"), std::string::npos) << rotated;
        struct stat info{};
        ASSERT_EQ(::stat(log.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(service.stop(), 0) << "the service ran on after SIGHUP, until SIGTERM";
        EXPECT_EQ(read_text(dir + "/stderr.log"), "") << "with --log, nothing goes to standard error";
    }
    {
        ToolProcess service;
        // Started without --log, the service writes its log to standard error, which goes to this
        // file.
        ASSERT_TRUE(service.start("zelvo-service", {"--port", "0", "--db", dir + "/r.db"}, dir + "/stderr.log"));
        const uint16_t port = listening_port(service);
        ASSERT_NE(port, 0);
        ASSERT_NE(wait_for_text(dir + "/stderr.log", "serving").find("serving"), std::string::npos);
        ASSERT_EQ(kill(service.pid(), SIGHUP), 0);
        const std::string said = wait_for_text(dir + "/stderr.log", "no log file to reopen");
        EXPECT_NE(said.find("no log file to reopen"), std::string::npos) << said;
        EXPECT_TRUE(send_record(port, "136ZELVO01", transfer_record(), 5000).acked);
        EXPECT_EQ(service.stop(), 0);
    }
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

namespace {

// One byte damaged between the modem and the service. Offsets toward the service are counted
// from the start of a frame (-1: the login line); toward the caller, the verification text is
// bytes 0 to 9 and the answer to frame k is byte 10 + k.
struct DamageCase {
    const char *name;
    LineFault::Direction direction;
    // Used only toward the service. In the rows toward the caller it is 0 and `offset` alone gives
    // the place.
    int frame;
    size_t offset;
    LineFault::Kind kind;
    uint8_t value;
    int16_t result;      // what the sender reports
};

using D = LineFault::Direction;
using K = LineFault::Kind;
// The XOR of the two codes is 0x13; applied to an ACK, 0x06, it gives a NAK, 0x15.
constexpr uint8_t ACK_TO_NAK = 0x06 ^ 0x15;

// The call recovers in each row whose result is 0. The two failing rows leave the sender without
// an answer: flipping 0x80 turns the closing LF, 0x0A, into 0x8A, and XOR of an ACK with 0x06
// makes it 0x00. Offset 12 toward the caller is 10 + 2, the answer to frame 2.
const DamageCase DAMAGE_CASES[] = {
    {"LoginLineBitFlipped", D::ToService, -1, 5, K::Flip, 0x01, 0},
    {"FrameBitFlipped", D::ToService, 1, 100, K::Flip, 0x08, 0},
    {"FrameSplitByAnInsertedLf", D::ToService, 0, 90, K::Insert, '\n', 0},
    {"ByteInsertedIntoAFrame", D::ToService, 2, 17, K::Insert, 'A', 0},
    {"LastFrameBitFlipped", D::ToService, 3, 30, K::Flip, 0x40, 0},
    {"LfOfTheLastFrameLost", D::ToService, 3, 126, K::Flip, 0x0A ^ 0x8A, ZELVO_ERR_TRANSFER},
    {"VerificationTextDamaged", D::ToCaller, 0, 3, K::Flip, 0x20, 0},
    {"AckOfTheFirstFrameBecomesNak", D::ToCaller, 0, 10, K::Flip, ACK_TO_NAK, 0},
    {"AckOfTheLastFrameBecomesNak", D::ToCaller, 0, 13, K::Flip, ACK_TO_NAK, 0},
    {"NakInsertedBeforeAnAck", D::ToCaller, 0, 11, K::Insert, 0x15, 0},
    {"AckOfAMiddleFrameLost", D::ToCaller, 0, 12, K::Flip, 0x06, ZELVO_ERR_TRANSFER},
};

// GoogleTest finds this function by the argument's namespace and prints the case by name instead
// of as raw bytes.
void PrintTo(const DamageCase &c, std::ostream *out) { *out << c.name; }

// Adds the table row to the whole ThroughModem set-up, so every row runs with its own service,
// modem and database.
class DamagedLine : public ThroughModem, public ::testing::WithParamInterface<DamageCase> {};

}  // namespace

// Whatever one byte does on the line, the call ends with the exact record stored once, or
// with nothing stored and the sender reporting failure; never a changed record.
TEST_P(DamagedLine, StoresTheExactRecordOnceOrNothing)
{
    const DamageCase &c = GetParam();
    const std::string record = transfer_record();
    char key[9];
    // The same header gives the same key as in the call itself, so the lengths computed here match
    // what goes over the line.
    zelvo::protocol::crc_hex(_Crc32(HEADER, static_cast<uint16_t>(std::strlen(HEADER))), key);
    // Header 22, space 1, key 8 and LF 1 make 32 bytes before the first frame.
    const size_t login_length = std::strlen(HEADER) + 1 + std::strlen(key) + 1;
    const auto frames = frames_for(record, key);
    ASSERT_EQ(frames.size(), 4u);
    LineFault fault{c.direction, c.offset, c.kind, c.value};
    // A frame offset becomes a stream offset: byte 100 of frame 1 lies at 32 + the size of one
    // frame + 100. This counts on the frames before the damaged one being as long as the first.
    // For the login line, frame -1, the offset is already right.
    if (c.direction == D::ToService && c.frame >= 0)
        fault.offset += login_length + static_cast<size_t>(c.frame) * frames[0].size();
    // The relay has to run first, since start_modem() enters RELAYED_NUMBER in the phone book only
    // when the relay has a port.
    ASSERT_TRUE(relay.start(static_cast<uint16_t>(std::stoi(port)), fault));
    start_modem({"--rate", "38400"});
    // One second of waiting for each answer is enough on loopback and keeps the rows with a lost
    // answer short.
    const auto result = send_registration(record, RELAYED_NUMBER, 1);
    // The sender may give up before the service has finished with the call. Reading the rows
    // earlier could miss a record that is stored a moment later.
    wait_for_calls_ended(1);
    EXPECT_TRUE(relay.applied()) << "the damage did not meet its byte";
    EXPECT_EQ(result.first, 1) << "login";
    EXPECT_EQ(result.second, c.result);
    const auto rows = stored();
    if (result.second == 0) {
        ASSERT_EQ(rows.size(), 1u) << "a reported success stores the record exactly once";
    }
    // After a reported failure both outcomes are allowed: no row, or one row when the record was
    // stored but its answer did not get through. In that case too the bytes must be exact.
    ASSERT_LE(rows.size(), 1u);
    if (!rows.empty()) {
        EXPECT_EQ(rows[0].raw, record) << "a changed record was stored";
    }
}

// The name of the row becomes part of the test name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(OneByte, DamagedLine, ::testing::ValuesIn(DAMAGE_CASES),
                         [](const ::testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });
