// The communications driver on POSIX terminals (ttyS, ttyUSB, ttyACM, pseudo-terminals): raw
// mode, non-blocking, an exclusive lock as "open elsewhere", DTR through the modem-control ioctls.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>
#include "platform/clock/time_source.h"
#include "platform/comm/comm.h"

namespace zelvo::plat {

namespace {

// Drives serial ports and pseudo-terminals through termios, reporting results as IE_ and CE_
// codes. OpenComm locks and configures a device, stores it in a slot of devices_ and returns the
// slot's index, which later calls pass back, SetCommState through the DCB's Id. Each slot keeps
// the DCB that GetCommState returns, so a change to the line is recorded there too. Reads, writes
// and queue queries collect error bits in the slot until GetCommError hands them over and clears
// them. CloseComm empties the slot for the next open.
struct Speed {
    uint16_t code;    // the CBR_ code, or 0
    uint32_t rate;
    speed_t speed;
};

constexpr Speed speeds[] = {
    // code    rate     termios
    {0xFF10, 110, B110},
    {0xFF11, 300, B300},
    {0xFF12, 600, B600},
    {0xFF13, 1200, B1200},
    {0xFF14, 2400, B2400},
    {0xFF15, 4800, B4800},
    {0xFF16, 9600, B9600},
    {0xFF18, 19200, B19200},
    {0xFF1B, 38400, B38400},
    {0, 57600, B57600},
};

// Accepts either form of a baud value: 0xFF16 and 9600 both give B9600. The test for a zero code
// keeps a baud of 0 from matching the 57600 row, which has no code. On false, *out is left unset.
bool speed_of(uint16_t baud, speed_t *out) {
    for (const Speed &s : speeds) {
        if ((s.code != 0 && s.code == baud) || s.rate == baud) {
            *out = s.speed;
            return true;
        }
    }
    return false;
}

// Goes back from termios to the DCB form, preferring the code to the plain rate: B9600 gives
// 0xFF16, B57600 gives 57600. A speed outside the table is reported as 0xFF16, the code of the
// 9600 row.
uint16_t baud_of(speed_t speed) {
    for (const Speed &s : speeds)
        if (s.speed == speed) return s.code ? s.code : static_cast<uint16_t>(s.rate);
    return 0xFF16;
}

struct Device {
    int fd = -1;
    std::string path;
    DCB dcb{};
    uint16_t errors = 0;
    uint16_t event_word = 0;
    // Set once at open, when TIOCMGET succeeds. Without it DTR and RTS count as raised and cannot
    // be dropped.
    bool modem_lines = false;
    bool pseudo_terminal = false;   // a pty slave: bytes written have left; there is no line
};

class TermiosDriver : public CommDriver {
public:
    int16_t OpenComm(const char *name, uint16_t in_queue, uint16_t out_queue) override;
    int16_t CloseComm(int16_t cid) override;
    int16_t GetCommState(int16_t cid, DCB *dcb) override;
    int16_t SetCommState(const DCB *dcb) override;
    uint16_t GetCommError(int16_t cid, COMSTAT *stat) override;
    int16_t ReadComm(int16_t cid, void *buffer, int16_t count) override;
    int16_t WriteComm(int16_t cid, const void *buffer, int16_t count) override;
    int16_t FlushComm(int16_t cid, int16_t queue) override;
    int32_t EscapeCommFunction(int16_t cid, int16_t function) override;
    uint16_t *SetCommEventMask(int16_t cid, uint16_t mask) override;
    bool EnableCommNotification(int16_t cid, HWND window, int16_t in_threshold,
                                int16_t out_threshold) override;

private:
    // Turns an identifier into its slot, or null when it is negative, past the end or closed. The
    // sign is tested first because the cast to size_t would turn a negative value into a huge one.
    Device *device(int16_t cid) {
        if (cid < 0 || static_cast<size_t>(cid) >= devices_.size()) return nullptr;
        Device &d = devices_[cid];
        return d.fd >= 0 ? &d : nullptr;
    }
    std::vector<Device> devices_;   // identifier = index; a closed slot has fd -1
};

// Closes the descriptor on every way out unless released.
struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
    // Hands the descriptor to the caller and leaves -1 behind, so the destructor has nothing to
    // close.
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// TIOCMBIS and TIOCMBIC change just the bits given, so setting DTR leaves RTS as it was, and the
// reverse.
bool set_modem_line(int fd, int line, bool on) {
    int bits = line;
    return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

// A pty slave (Unix 98 pseudo-terminals, majors 136 to 143). What is written to one is handed to
// the other side at once; flushing its output would throw away bytes that side has not yet
// picked up, though they were never queued for a line.
bool is_pseudo_terminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned major_number = major(st.st_rdev);
    return major_number >= 136 && major_number <= 143;
}

// A device whose other side went away (pty master closed, adapter unplugged) reports a hang-up.
bool hung_up(int fd) {
    // The zero timeout makes this a look without waiting. The kernel reports the three error
    // conditions whether or not they are requested. A failed poll counts as not hung up.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int16_t TermiosDriver::OpenComm(const char *name, uint16_t in_queue, uint16_t out_queue) {
    std::string path = comm_device_path(name);
    if (path.empty()) return IE_BADID;
    // A device this driver already holds is refused by its path before it is opened a second time.
    for (const Device &d : devices_)
        if (d.fd >= 0 && d.path == path) return IE_OPEN;

    // O_NONBLOCK keeps open from waiting for a carrier and later reads and writes from blocking.
    // O_NOCTTY stops the port from becoming the process's controlling terminal.
    FdGuard fd{::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
    if (fd.fd < 0) {
        if (errno == ENOENT || errno == ENXIO || errno == ENODEV) return IE_BADID;
        if (errno == EBUSY) return IE_OPEN;
        return IE_HARDWARE;
    }
    if (!::isatty(fd.fd)) return IE_HARDWARE;
    // The lock belongs to the open descriptor, so closing it, here by the guard or later in
    // CloseComm, gives the lock back.
    if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? IE_OPEN : IE_HARDWARE;
    if (in_queue == 0 && out_queue == 0) return IE_MEMORY;  // only asked; the guard unlocks

    termios tio{};
    if (::tcgetattr(fd.fd, &tio) != 0) return IE_HARDWARE;
    ::cfmakeraw(&tio);
    // CLOCAL ignores the carrier line, CREAD enables the receiver, and HUPCL lowers the modem
    // lines at the last close.
    tio.c_cflag |= CLOCAL | CREAD | HUPCL;
    tio.c_cflag &= ~CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both values 0 a read returns at once with whatever has arrived, even nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd.fd, TCSANOW, &tio) != 0) return IE_DEFAULT;
    ::tcflush(fd.fd, TCIOFLUSH);

    Device d;
    d.path = path;
    int bits = 0;
    d.modem_lines = ::ioctl(fd.fd, TIOCMGET, &bits) == 0;
    d.pseudo_terminal = is_pseudo_terminal(fd.fd);
    d.dcb.BaudRate = baud_of(::cfgetospeed(&tio));
    d.dcb.ByteSize = 8;
    d.dcb.Parity = NOPARITY;
    d.dcb.StopBits = ONESTOPBIT;
    d.dcb.fBinary = 1;
    // The DCB starts from the lines' real state: DTR found low gives fDtrDisable 1. Without modem
    // lines bits means nothing and both flags stay 0.
    d.dcb.fDtrDisable = (d.modem_lines && !(bits & TIOCM_DTR)) ? 1 : 0;
    d.dcb.fRtsDisable = (d.modem_lines && !(bits & TIOCM_RTS)) ? 1 : 0;
    d.dcb.XonChar = 0x11;
    d.dcb.XoffChar = 0x13;

    // Takes the first closed slot, so identifiers are reused: with 0 and 2 open, the next device
    // gets 1.
    size_t slot = 0;
    while (slot < devices_.size() && devices_[slot].fd >= 0) ++slot;
    // The DCB's Id is stored in eight bits. Slot 256 would become 0 there, and SetCommState would
    // then address another device.
    if (slot > 255) return IE_MEMORY;
    if (slot == devices_.size()) devices_.emplace_back();
    d.dcb.Id = static_cast<uint8_t>(slot);
    // The guard gives up the descriptor only after the last failing return, so each earlier exit
    // still closes it.
    d.fd = fd.release();
    devices_[slot] = d;
    watch_descriptor(d.fd);
    return static_cast<int16_t>(slot);
}

int16_t TermiosDriver::CloseComm(int16_t cid) {
    Device *d = device(cid);
    if (!d) return IE_NOPEN;
    // Unregistered while still open, because after close the system may give the same number to
    // another file.
    unwatch_descriptor(d->fd);
    // Unsent bytes are dropped, so that close never waits for a line that does not drain; a pty
    // has none (what was written is the other side's).
    ::tcflush(d->fd, d->pseudo_terminal ? TCIFLUSH : TCIOFLUSH);
    ::close(d->fd);
    *d = Device{};
    return 0;
}

int16_t TermiosDriver::GetCommState(int16_t cid, DCB *dcb) {
    Device *d = device(cid);
    if (!d || !dcb) return IE_NOPEN;
    *dcb = d->dcb;
    return 0;
}

// Checks and builds the whole setting before tcsetattr, so a bad rate, size or parity leaves both
// the line and the stored DCB unchanged.
int16_t TermiosDriver::SetCommState(const DCB *dcb) {
    if (!dcb) return IE_NOPEN;
    Device *d = device(dcb->Id);
    if (!d) return IE_NOPEN;
    speed_t speed;
    if (!speed_of(dcb->BaudRate, &speed)) return IE_BAUDRATE;
    tcflag_t size;
    switch (dcb->ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return IE_BYTESIZE;
    }
    termios tio{};
    if (::tcgetattr(d->fd, &tio) != 0) return IE_HARDWARE;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD | HUPCL;
    // Clears what an earlier call may have set, so that the new size, parity, stop bits and flow
    // control don't mix with old ones.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= size;
    switch (dcb->Parity) {
    case NOPARITY: break;
    case ODDPARITY: tio.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: tio.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: 1 with PARODD (mark), 0 without it (space).
    case MARKPARITY: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: tio.c_cflag |= PARENB | CMSPAR; break;
    default: return IE_DEFAULT;
    }
    // Any value but ONESTOPBIT selects two stop bits.
    if (dcb->StopBits != ONESTOPBIT) tio.c_cflag |= CSTOPB;
    // CRTSCTS covers both directions, so asking for either CTS or RTS flow control turns on both.
    if (dcb->fOutxCtsFlow || dcb->fRtsflow) tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (dcb->fOutX) tio.c_iflag |= IXON;
    if (dcb->fInX) tio.c_iflag |= IXOFF;
    tio.c_cc[VSTART] = static_cast<cc_t>(dcb->XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(dcb->XoffChar);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) return IE_BAUDRATE;
    if (::tcsetattr(d->fd, TCSANOW, &tio) != 0) return hung_up(d->fd) ? IE_HARDWARE : IE_DEFAULT;

    // The stored copy can differ from the request: without modem lines both disable flags go back
    // to 0. If a DTR drop was asked for, the result is IE_HARDWARE although the other settings are
    // in force.
    DCB applied = *dcb;
    bool dtr_refused = false;
    if (d->modem_lines) {
        set_modem_line(d->fd, TIOCM_DTR, !dcb->fDtrDisable);
        set_modem_line(d->fd, TIOCM_RTS, !dcb->fRtsDisable);
    } else {
        // No modem-control lines: DTR and RTS stay raised; a drop asked for is refused.
        dtr_refused = dcb->fDtrDisable != 0;
        applied.fDtrDisable = 0;
        applied.fRtsDisable = 0;
    }
    d->dcb = applied;
    return dtr_refused ? IE_HARDWARE : 0;
}

// Reading the errors clears them, so a second call returns just what has happened since. An
// unknown identifier gives CE_MODE and a zeroed stat.
uint16_t TermiosDriver::GetCommError(int16_t cid, COMSTAT *stat) {
    if (stat) *stat = COMSTAT{};
    Device *d = device(cid);
    if (!d) return CE_MODE;
    int in = 0;
    int out = 0;
    if (::ioctl(d->fd, FIONREAD, &in) != 0) {
        in = 0;
        d->errors |= CE_IOE;
    }
    if (::ioctl(d->fd, TIOCOUTQ, &out) != 0) out = 0;
    // A hang-up counts only once the input is empty, so bytes that arrived before it can still be
    // read.
    if (in == 0 && hung_up(d->fd)) d->errors |= CE_IOE;
    if (stat) {
        // The counters hold 16 bits, so 70000 waiting bytes are reported as 65535 instead of
        // wrapping to 4464.
        stat->cbInQue = static_cast<uint16_t>(in > 0xFFFF ? 0xFFFF : in);
        stat->cbOutQue = static_cast<uint16_t>(out > 0xFFFF ? 0xFFFF : out);
    }
    uint16_t errors = d->errors;
    d->errors = 0;
    return errors;
}

int16_t TermiosDriver::ReadComm(int16_t cid, void *buffer, int16_t count) {
    Device *d = device(cid);
    if (!d || !buffer || count < 0) return -1;
    if (count == 0) return 0;
    ssize_t n = ::read(d->fd, buffer, static_cast<size_t>(count));
    if (n > 0) {
        descriptor_read(d->fd);   // the waits may watch it again
        return static_cast<int16_t>(n);
    }
    if (n == 0) {
        // Raw mode without a minimum gives 0 both when nothing waits and after a hang-up.
        if (!hung_up(d->fd)) return 0;
    } else if (errno == EAGAIN || errno == EINTR) {
        return 0;
    }
    d->errors |= CE_IOE;
    return -1;
}

// Writes until all is taken or the kernel's queue is full. A full queue gives the count so far,
// possibly 0, and the caller must send the rest.
int16_t TermiosDriver::WriteComm(int16_t cid, const void *buffer, int16_t count) {
    Device *d = device(cid);
    if (!d || !buffer || count < 0) return -1;
    const auto *bytes = static_cast<const char *>(buffer);
    int16_t taken = 0;
    while (taken < count) {
        ssize_t n = ::write(d->fd, bytes + taken, static_cast<size_t>(count - taken));
        if (n > 0) {
            taken = static_cast<int16_t>(taken + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            d->errors |= CE_TXFULL;  // the kernel's queue is full: a short write
            return taken;
        }
        d->errors |= CE_IOE;
        // A negative result still tells how much went out: 10 of 30 bytes before a hard error
        // gives -10. With nothing sent it is -1.
        return taken > 0 ? static_cast<int16_t>(-taken) : static_cast<int16_t>(-1);
    }
    return taken;
}

int16_t TermiosDriver::FlushComm(int16_t cid, int16_t queue) {
    Device *d = device(cid);
    if (!d) return IE_NOPEN;
    int which;
    if (queue == TRANSMIT_QUEUE && d->pseudo_terminal) return 0;   // nothing waits for a line
    if (queue == TRANSMIT_QUEUE) which = TCOFLUSH;
    else if (queue == RECEIVE_QUEUE) which = TCIFLUSH;
    else return IE_DEFAULT;
    return ::tcflush(d->fd, which) == 0 ? 0 : IE_DEFAULT;
}

int32_t TermiosDriver::EscapeCommFunction(int16_t cid, int16_t function) {
    Device *d = device(cid);
    if (!d) return IE_NOPEN;
    switch (function) {
    case SETDTR:
    case CLRDTR: {
        bool on = function == SETDTR;
        if (!d->modem_lines) return on ? 0 : IE_HARDWARE;
        if (!set_modem_line(d->fd, TIOCM_DTR, on)) return IE_HARDWARE;
        // Keeps the stored DCB in step with the line, so GetCommState shows the change and writing
        // that DCB back doesn't undo it.
        d->dcb.fDtrDisable = on ? 0 : 1;
        return 0;
    }
    case SETRTS:
    case CLRRTS: {
        bool on = function == SETRTS;
        if (!d->modem_lines) return on ? 0 : IE_HARDWARE;
        if (!set_modem_line(d->fd, TIOCM_RTS, on)) return IE_HARDWARE;
        d->dcb.fRtsDisable = on ? 0 : 1;
        return 0;
    }
    // TCOOFF and TCOON suspend and resume our own output; neither sends an XOFF or XON character
    // to the other side.
    case SETXOFF: return ::tcflow(d->fd, TCOOFF) == 0 ? 0 : IE_DEFAULT;
    case SETXON: return ::tcflow(d->fd, TCOON) == 0 ? 0 : IE_DEFAULT;
    case RESETDEV: return 0;
    default: return IE_DEFAULT;
    }
}

uint16_t *TermiosDriver::SetCommEventMask(int16_t cid, uint16_t) {
    Device *d = device(cid);
    return d ? &d->event_word : nullptr;   // no events are ever raised: the callers poll
}

bool TermiosDriver::EnableCommNotification(int16_t cid, HWND window, int16_t, int16_t) {
    // Notifications are not delivered; turning them off is what callers ask for.
    return device(cid) != nullptr && window == nullptr;
}

}  // namespace

// The one driver is built at the first call, and later calls share its table of open devices.
CommDriver &termios_comm_driver() {
    static TermiosDriver driver;
    return driver;
}

}  // namespace zelvo::plat
