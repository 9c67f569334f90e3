// The termios driver over a kernel pseudo-terminal pair: the port name mapping, opening and the
// exclusive lock, line settings as the terminal shows them, bytes both ways, DTR where there is
// none, discarding on close, a vanished other side, and devices that are no terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include "platform/comm/comm.h"
#include "platform/profile/profile.h"
#include "services/modem/response.h"
#include "services/serial/serial.h"

namespace plat = zelvo::plat;
namespace fs = std::filesystem;

namespace {

// Each test plays the remote modem on the master side of a pseudo-terminal, while the driver opens
// the slave side by the path that the COM1 entry names. The fixture keeps its own slave descriptor
// open, so settings and queue can be read from outside the driver, and the terminal does not hang
// up when the driver closes its end.
class TermiosDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::set_comm_driver(nullptr);
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char dir_template[] = "/tmp/zelvo-comm-XXXXXX";
        ASSERT_NE(::mkdtemp(dir_template), nullptr);
        windir = dir_template;
        ::setenv("ZELVO_WINDIR", windir.c_str(), 1);
        char name[128];
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        slave_path = name;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        map_port("COM1", slave_path);
    }
    void TearDown() override {
        // Closes whatever a test left open, also after a failed assertion. Tests that close cid or
        // master themselves set it to -1, so nothing is closed twice here; a second close could
        // hit a descriptor number that has been handed out again.
        _CommClose();
        if (cid >= 0) plat::CloseComm(cid);
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
        ::unsetenv("ZELVO_WINDIR");
        std::error_code ignored;
        fs::remove_all(windir, ignored);
    }
    // Returns void because a fatal gtest assertion returns from the function it stands in. A
    // failure ends only this helper; the calling test goes on.
    static void map_port(const char *port, const std::string &path) {
        ASSERT_TRUE(plat::WriteProfileString("ports", port, path.c_str()));
    }
    // Reads from the master until `want` bytes came or `ms` passed.
    std::string read_master(size_t want, int ms = 2000) {
        std::string got;
        // Each round counts as 10 ms even if poll returns at once, so `ms` is an upper bound: 2000
        // allows at most 200 rounds. One read may take more than `want`, and a timeout returns
        // what came so far; callers compare the whole string, so surplus or missing bytes both
        // fail.
        for (int waited = 0; got.size() < want && waited < ms; waited += 10) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char buffer[512];
                ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0) got.append(buffer, static_cast<size_t>(n));
            }
        }
        return got;
    }
    // Waits until the driver counts `want` bytes waiting, at most `ms`.
    int wait_in_queue(int want, int ms = 2000) {
        plat::COMSTAT stat{};
        // The default of 2000 ms gives 400 looks, 5 ms apart. The last count is returned even when
        // it falls short, so callers have to check it.
        for (int waited = 0; waited < ms; waited += 5) {
            plat::GetCommError(cid, &stat);
            if (stat.cbInQue >= want) break;
            ::usleep(5000);
        }
        return stat.cbInQue;
    }
    termios slave_termios() const {
        // The settings belong to the terminal and not to a descriptor, so the test's own slave
        // descriptor shows what the driver set through its own.
        termios tio{};
        ::tcgetattr(slave, &tio);
        return tio;
    }

    std::string windir;
    int master = -1;
    int slave = -1;
    std::string slave_path;
    int16_t cid = -1;
};

// Without a profile entry COMn becomes ttyS(n-1), in either letter case: COM4 gives /dev/ttyS3. A
// null name or one that does not fit the pattern gives an empty path.
TEST(CommDevicePath, PortNamesMapToDevices) {
    char dir_template[] = "/tmp/zelvo-comm-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    ::setenv("ZELVO_WINDIR", dir_template, 1);
    EXPECT_EQ(plat::comm_device_path("COM1"), "/dev/ttyS0");
    EXPECT_EQ(plat::comm_device_path("COM4"), "/dev/ttyS3");
    EXPECT_EQ(plat::comm_device_path("com2"), "/dev/ttyS1");
    for (const char *bad : {"COM0", "COM", "COMx", "LPT1", "", "COM1x", "COM99999"})
        EXPECT_EQ(plat::comm_device_path(bad), "") << bad;
    EXPECT_EQ(plat::comm_device_path(nullptr), "");
    ASSERT_TRUE(plat::WriteProfileString("ports", "COM3", "/dev/ttyUSB0"));
    // An entry may hold line settings in place of a device path. Such a value is no mapping, so
    // COM2 keeps its default, /dev/ttyS1.
    ASSERT_TRUE(plat::WriteProfileString("ports", "COM2", "9600,n,8,1"));
    EXPECT_EQ(plat::comm_device_path("COM3"), "/dev/ttyUSB0");
    EXPECT_EQ(plat::comm_device_path("COM2"), "/dev/ttyS1");
    ::unsetenv("ZELVO_WINDIR");
    fs::remove_all(dir_template);
}

TEST_F(TermiosDriverTest, OpensRawWithTheRatesAndSettingsAsked) {
    cid = plat::OpenComm("COM1", 4096, 4096);
    ASSERT_GE(cid, 0);
    termios tio = slave_termios();
    // Any of these flags would alter the byte stream: ICANON holds input until a line ends, ECHO
    // sends it back, ISIG turns control bytes into signals, and the input and output flags below
    // translate line ends or swallow XON and XOFF.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);

    struct RateCase {
        uint16_t baud;
        speed_t speed;
    };
    // The rate comes either as a code or as the plain number: 0xFF16 and 9600 both have to end as
    // B9600. 57600 still fits the 16-bit field.
    const RateCase rates[] = {{0xFF13, B1200},  {0xFF14, B2400},  {0xFF15, B4800},
                              {0xFF16, B9600},  {0xFF18, B19200}, {0xFF1B, B38400},
                              {9600, B9600},    {57600, B57600}};
    plat::DCB dcb{};
    // Starting from the port's current state, the loop changes nothing but the rate.
    ASSERT_EQ(plat::GetCommState(cid, &dcb), 0);
    EXPECT_EQ(dcb.Id, cid);
    for (const RateCase &r : rates) {
        dcb.BaudRate = r.baud;
        ASSERT_EQ(plat::SetCommState(&dcb), 0) << r.baud;
        EXPECT_EQ(::cfgetospeed(&(tio = slave_termios())), r.speed) << r.baud;
        EXPECT_EQ(::cfgetispeed(&tio), r.speed) << r.baud;
    }
    dcb.ByteSize = 7;
    dcb.Parity = plat::EVENPARITY;
    dcb.StopBits = plat::TWOSTOPBITS;
    ASSERT_EQ(plat::SetCommState(&dcb), 0);
    // A pseudo-terminal always carries 8 bits without parity; the stop bits show.
    tio = slave_termios();
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    dcb.StopBits = plat::ONESTOPBIT;
    ASSERT_EQ(plat::SetCommState(&dcb), 0);
    EXPECT_EQ(slave_termios().c_cflag & CSTOPB, 0u);

    // Each refused block starts as a copy of the last accepted one with a single field spoiled, so
    // the error code must name that field. The rate that has to survive is 57600, the last one set
    // in the loop.
    plat::DCB bad = dcb;
    bad.ByteSize = 9;
    EXPECT_EQ(plat::SetCommState(&bad), plat::IE_BYTESIZE);
    bad = dcb;
    bad.BaudRate = 0xFF17;   // 14400: no terminal speed
    EXPECT_EQ(plat::SetCommState(&bad), plat::IE_BAUDRATE);
    EXPECT_EQ(::cfgetospeed(&(tio = slave_termios())), B57600);   // the refusal changed nothing
}

TEST_F(TermiosDriverTest, BytesGoBothWaysUnchanged) {
    cid = plat::OpenComm("COM1", 4096, 4096);
    ASSERT_GE(cid, 0);
    // All 256 byte values, control characters included, then two CR LF pairs that any line-end
    // translation would change: 260 bytes in all.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    all += "\r\n\r\n";

    ASSERT_EQ(plat::WriteComm(cid, all.data(), static_cast<int16_t>(all.size())),
              static_cast<int16_t>(all.size()));
    EXPECT_EQ(read_master(all.size()), all);

    ASSERT_EQ(::write(master, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    // The whole block has to be waiting before the read loop starts, since that loop stops at the
    // first read that finds nothing.
    ASSERT_EQ(wait_in_queue(static_cast<int>(all.size())), static_cast<int>(all.size()));
    std::string got;
    char byte;
    while (plat::ReadComm(cid, &byte, 1) == 1) got.push_back(byte);
    EXPECT_EQ(got, all);
    EXPECT_EQ(plat::ReadComm(cid, &byte, 1), 0);   // nothing waits: 0, no error
    EXPECT_EQ(plat::GetCommError(cid, nullptr), 0);
    // cid keeps its old value until the end because the second close and the error query must use
    // an id that is no longer open.
    EXPECT_EQ(plat::CloseComm(cid), 0);
    EXPECT_EQ(plat::CloseComm(cid), plat::IE_NOPEN);
    EXPECT_EQ(plat::GetCommError(cid, nullptr), plat::CE_MODE);
    cid = -1;
}

TEST_F(TermiosDriverTest, ExclusiveOpenIsRefused) {
    // Another holder of the device.
    int other = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    // A flock belongs to the open file description, so this separate open conflicts with the
    // driver's even within one process.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    // Queue sizes of 0 only ask about the port: IE_OPEN means somebody holds it, IE_MEMORY further
    // down means it is free.
    EXPECT_EQ(plat::OpenComm("COM1", 0, 0), plat::IE_OPEN);
    EXPECT_EQ(plat::OpenComm("COM1", 4096, 4096), plat::IE_OPEN);
    EXPECT_EQ(_CommOpen("1", 2400, 'N', 8, 1), -1);
    ::close(other);

    // Free: asking opens nothing and leaves no lock behind.
    EXPECT_EQ(plat::OpenComm("COM1", 0, 0), plat::IE_MEMORY);
    other = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::flock(other, LOCK_UN);

    // Ours now: others are refused, and so is a second open here.
    cid = plat::OpenComm("COM1", 4096, 4096);
    ASSERT_GE(cid, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(plat::OpenComm("COM1", 4096, 4096), plat::IE_OPEN);
    ::close(other);
}

TEST_F(TermiosDriverTest, PseudoTerminalHasNoDtrToDrop) {
    cid = plat::OpenComm("COM1", 4096, 4096);
    ASSERT_GE(cid, 0);
    EXPECT_EQ(plat::EscapeCommFunction(cid, plat::SETDTR), 0);
    EXPECT_EQ(plat::EscapeCommFunction(cid, plat::CLRDTR), plat::IE_HARDWARE);
    plat::DCB dcb{};
    ASSERT_EQ(plat::GetCommState(cid, &dcb), 0);
    // Unlike a bad byte size or rate, which changes nothing, a DTR request the device cannot meet
    // is reported after the other settings took effect: the call returns IE_HARDWARE, yet the
    // speed becomes 4800.
    dcb.fDtrDisable = 1;
    dcb.BaudRate = 0xFF15;
    EXPECT_EQ(plat::SetCommState(&dcb), plat::IE_HARDWARE);
    ASSERT_EQ(plat::GetCommState(cid, &dcb), 0);
    EXPECT_EQ(dcb.fDtrDisable, 0);   // DTR stays raised
    termios tio = slave_termios();
    EXPECT_EQ(::cfgetospeed(&tio), B4800);   // the rest was applied
    dcb.fDtrDisable = 0;
    EXPECT_EQ(plat::SetCommState(&dcb), 0);
}

TEST_F(TermiosDriverTest, CloseDiscardsWhatWasNotSent) {
    // Input nobody read is gone with the close (the test's own descriptor of the same terminal
    // sees an empty queue afterwards).
    cid = plat::OpenComm("COM1", 4096, 4096);
    ASSERT_GE(cid, 0);
    ASSERT_EQ(::write(master, "stale input", 11), 11);
    // Without this wait the close could come before the input reached the slave's queue, and the
    // check would prove nothing.
    ASSERT_EQ(wait_in_queue(11), 11);
    ASSERT_EQ(plat::CloseComm(cid), 0);
    cid = -1;
    // Starts at -1 so that a 0 can only come from the ioctl.
    int waiting = -1;
    ASSERT_EQ(::ioctl(slave, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0);

    // Output held back by XOFF: a pseudo-terminal queues nothing, so the write is short (nothing
    // taken, the queue reported full), and after the close nothing of it ever arrives.
    cid = plat::OpenComm("COM1", 4096, 4096);
    ASSERT_GE(cid, 0);
    ASSERT_EQ(plat::EscapeCommFunction(cid, plat::SETXOFF), 0);
    EXPECT_EQ(plat::WriteComm(cid, "held back", 9), 0);
    EXPECT_NE(plat::GetCommError(cid, nullptr) & plat::CE_TXFULL, 0);
    ASSERT_EQ(plat::CloseComm(cid), 0);
    cid = -1;
    ::tcflow(slave, TCOON);
    // Output is running again by now, so bytes still held would show up within these 200 ms.
    EXPECT_EQ(read_master(1, 200), "");

    // The services layer's close flushes both queues too.
    ASSERT_EQ(_CommOpen("1", 2400, 'N', 8, 1), 0);
    ASSERT_EQ(::write(master, "OK\r\n", 4), 4);
    for (int i = 0; i < 400 && _CommCharsWaiting() < 4; ++i) ::usleep(5000);
    ASSERT_EQ(_CommCharsWaiting(), 4);
    EXPECT_EQ(_CommClose(), 0);
    ASSERT_EQ(::ioctl(slave, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0);
}

// What was written to a pty is the other side's: a close right after the write (a last "ATH")
// does not throw it away before that side picked it up.
TEST_F(TermiosDriverTest, CloseRightAfterAWriteKeepsWhatWasWritten) {
    // Whether the bytes survive the close is a matter of timing, so one lucky pass says little;
    // the sequence runs 20 times.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(_CommOpen("1", 2400, 'N', 8, 1), 0);
        ASSERT_EQ(_CommSendString("ATH\r"), 4);
        ASSERT_EQ(_CommClose(), 0);
        ASSERT_EQ(read_master(4), "ATH\r") << "round " << round;
    }
    cid = plat::OpenComm("COM1", 4096, 4096);
    ASSERT_GE(cid, 0);
    ASSERT_EQ(plat::WriteComm(cid, "ATH\r", 4), 4);
    // Even an explicit discard of the transmit queue before the close must not take back bytes the
    // master can already read.
    ASSERT_EQ(plat::FlushComm(cid, plat::TRANSMIT_QUEUE), 0);
    ASSERT_EQ(plat::CloseComm(cid), 0);
    cid = -1;
    EXPECT_EQ(read_master(4), "ATH\r");
}

TEST_F(TermiosDriverTest, VanishedOtherSideIsAnErrorNotAHang) {
    ASSERT_EQ(_CommOpen("1", 9600, 'N', 8, 1), 0);
    ::close(master);
    master = -1;
    EXPECT_EQ(_CommCharsWaiting(), 0);
    EXPECT_EQ(_CommReadChar(), 0xFF);
    EXPECT_EQ(_CommWriteChar('A'), -1);
    EXPECT_LT(_CommSendString("AT\r"), 0);
    // 20 hundredths of a second: the wait has to end by its own time limit although the line is
    // dead.
    EXPECT_EQ(ttrap(20, "OK", static_cast<const char *>(nullptr)), WAIT_TIMED_OUT);
    _ModemReleaseBuffers();
    EXPECT_EQ(_CommClose(), 0);
}

TEST_F(TermiosDriverTest, VanishedOtherSideSeenByTheDriver) {
    cid = plat::OpenComm("COM1", 4096, 4096);
    ASSERT_GE(cid, 0);
    ::close(master);
    master = -1;
    plat::COMSTAT stat{};
    // The hangup must show as CE_IOE before any read or write has failed, and again after both
    // have; the close still succeeds.
    EXPECT_NE(plat::GetCommError(cid, &stat) & plat::CE_IOE, 0);
    EXPECT_EQ(stat.cbInQue, 0);
    char byte;
    EXPECT_LT(plat::ReadComm(cid, &byte, 1), 0);
    EXPECT_LT(plat::WriteComm(cid, "x", 1), 0);
    EXPECT_NE(plat::GetCommError(cid, nullptr) & plat::CE_IOE, 0);
    EXPECT_EQ(plat::CloseComm(cid), 0);
    cid = -1;
}

TEST_F(TermiosDriverTest, DevicesThatAreNoTerminalAreRefused) {
    std::string file = windir + "/plain-file";
    std::ofstream(file) << "not a tty";
    struct PathCase {
        std::string path;
        int16_t result;
    };
    // A path that exists but is no terminal gives IE_HARDWARE, a missing one IE_BADID. The query
    // with queue sizes of 0 must give the same answers as a real open.
    const PathCase cases[] = {
        {"/dev/null", plat::IE_HARDWARE},
        {file, plat::IE_HARDWARE},
        {windir, plat::IE_HARDWARE},
        {windir + "/missing", plat::IE_BADID},
    };
    for (const PathCase &c : cases) {
        map_port("COM2", c.path);
        EXPECT_EQ(plat::OpenComm("COM2", 4096, 4096), c.result) << c.path;
        EXPECT_EQ(plat::OpenComm("COM2", 0, 0), c.result) << c.path;
    }
    EXPECT_EQ(plat::OpenComm("LPT1", 4096, 4096), plat::IE_BADID);
    EXPECT_EQ(plat::OpenComm(nullptr, 4096, 4096), plat::IE_BADID);
}

}  // namespace
