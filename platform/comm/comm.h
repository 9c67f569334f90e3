// The communications driver (OpenComm ... EnableCommNotification with the DCB and COMSTAT records)
// that the serial layer of the services library polls. The real driver runs on POSIX termios;
// tests put a scripted line (platform/comm/scripted_line.h) in its place with set_comm_driver().
#pragma once
#include <cstdint>
#include <string>
#include "zelvo_types.h"

namespace zelvo::plat {

// ---- results of OpenComm (and negative results of the other calls) --------------------------
constexpr int16_t IE_BADID = -1;      // no such device (the name maps to nothing that exists)
constexpr int16_t IE_OPEN = -2;       // the device is open already (here, or held by another process)
constexpr int16_t IE_NOPEN = -3;      // the identifier names no open device
constexpr int16_t IE_MEMORY = -4;     // queues of size 0 asked for: nothing was opened
constexpr int16_t IE_DEFAULT = -5;    // the settings could not be applied
constexpr int16_t IE_HARDWARE = -10;  // the device exists but is not usable (not a terminal, gone)
constexpr int16_t IE_BYTESIZE = -11;  // data bits outside 5..8
constexpr int16_t IE_BAUDRATE = -12;  // a rate the device cannot run at

// ---- DCB fields -----------------------------------------------------------------------------
constexpr uint8_t NOPARITY = 0;
constexpr uint8_t ODDPARITY = 1;
constexpr uint8_t EVENPARITY = 2;
constexpr uint8_t MARKPARITY = 3;
constexpr uint8_t SPACEPARITY = 4;
constexpr uint8_t ONESTOPBIT = 0;
constexpr uint8_t ONE5STOPBITS = 1;
constexpr uint8_t TWOSTOPBITS = 2;

// BaudRate holds either a rate below 0xFF00 or a CBR_ code: 0xFF10 110, 0xFF11 300, 0xFF12 600,
// 0xFF13 1200, 0xFF14 2400, 0xFF15 4800, 0xFF16 9600, 0xFF17 14400, 0xFF18 19200, 0xFF1B 38400,
// 0xFF1F 56000, 0xFF23 128000, 0xFF27 256000. The termios driver runs 110 to 38400 and 57600
// and refuses the others (IE_BAUDRATE).

// The device control block in the Windows 3.x layout (16-bit words, one flag word).
struct DCB {
    uint8_t Id;              // the device identifier OpenComm gave
    uint16_t BaudRate;       // a rate, or a CBR_ code
    uint8_t ByteSize;        // data bits, 5..8
    uint8_t Parity;          // NOPARITY ... SPACEPARITY
    uint8_t StopBits;        // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
    uint16_t RlsTimeout;
    uint16_t CtsTimeout;
    uint16_t DsrTimeout;
    uint16_t fBinary : 1;
    uint16_t fRtsDisable : 1;   // 1: RTS off
    uint16_t fParity : 1;
    uint16_t fOutxCtsFlow : 1;
    uint16_t fOutxDsrFlow : 1;
    uint16_t fDummy : 2;
    uint16_t fDtrDisable : 1;   // 1: DTR dropped, 0: DTR raised
    uint16_t fOutX : 1;
    uint16_t fInX : 1;
    uint16_t fPeChar : 1;
    uint16_t fNull : 1;
    uint16_t fChEvt : 1;
    uint16_t fDtrflow : 1;
    uint16_t fRtsflow : 1;
    uint16_t fDummy2 : 1;
    char XonChar;
    char XoffChar;
    uint16_t XonLim;
    uint16_t XoffLim;
    char PeChar;
    char EofChar;
    char EvtChar;
    uint16_t TxDelay;
};

// The device status GetCommError fills in.
struct COMSTAT {
    uint8_t status;
    uint16_t cbInQue;    // received bytes waiting to be read
    uint16_t cbOutQue;   // bytes written and not yet sent
};

// Error bits GetCommError gives back (and clears).
constexpr uint16_t CE_RXOVER = 0x0001;
constexpr uint16_t CE_OVERRUN = 0x0002;
constexpr uint16_t CE_RXPARITY = 0x0004;
constexpr uint16_t CE_FRAME = 0x0008;
constexpr uint16_t CE_BREAK = 0x0010;
constexpr uint16_t CE_TXFULL = 0x0100;
constexpr uint16_t CE_IOE = 0x0400;    // the device failed a read or write (unplugged, other side closed)
constexpr uint16_t CE_MODE = 0x8000;   // the identifier names no open device

// EscapeCommFunction codes.
constexpr int16_t SETXOFF = 1;
constexpr int16_t SETXON = 2;
constexpr int16_t SETRTS = 3;
constexpr int16_t CLRRTS = 4;
constexpr int16_t SETDTR = 5;
constexpr int16_t CLRDTR = 6;
constexpr int16_t RESETDEV = 7;

// FlushComm queues.
constexpr int16_t TRANSMIT_QUEUE = 0;
constexpr int16_t RECEIVE_QUEUE = 1;

// What every driver provides. Identifiers are small non-negative numbers; every call on an
// identifier that names no open device fails (IE_NOPEN, or CE_MODE from GetCommError). No call
// waits: reads and writes take what the device has or accepts at that moment.
class CommDriver {
public:
    virtual ~CommDriver() = default;
    // Opens "COMn". With both queue sizes 0 it only asks: IE_OPEN when the device is open (here or
    // held elsewhere), IE_BADID/IE_HARDWARE when it cannot be had, else IE_MEMORY, opening nothing.
    virtual int16_t OpenComm(const char *name, uint16_t in_queue, uint16_t out_queue) = 0;
    // Closes the device; bytes not yet sent are discarded. 0, or IE_NOPEN.
    virtual int16_t CloseComm(int16_t cid) = 0;
    // The device's current settings. 0, or IE_NOPEN.
    virtual int16_t GetCommState(int16_t cid, DCB *dcb) = 0;
    // Applies the settings of dcb->Id (rate, data bits, parity, stop bits, flow control, DTR from
    // fDtrDisable, RTS from fRtsDisable). 0; IE_BAUDRATE, IE_BYTESIZE, IE_DEFAULT when refused;
    // IE_HARDWARE when DTR should drop on a device without modem-control lines (the other settings
    // are applied and DTR stays raised).
    virtual int16_t SetCommState(const DCB *dcb) = 0;
    // Gives back the error bits since the last call and clears them; fills `stat` when not null.
    virtual uint16_t GetCommError(int16_t cid, COMSTAT *stat) = 0;
    // Takes up to `count` received bytes. The number taken (0 when none wait); on an error a
    // negative number: minus the bytes taken, or -1 when none were.
    virtual int16_t ReadComm(int16_t cid, void *buffer, int16_t count) = 0;
    // Hands up to `count` bytes to the device. The number taken (fewer when the device's queue is
    // full); on an error a negative number: minus the bytes taken, or -1 when none were.
    virtual int16_t WriteComm(int16_t cid, const void *buffer, int16_t count) = 0;
    // Discards the transmit (0) or receive (1) queue. 0, or IE_NOPEN / IE_DEFAULT.
    virtual int16_t FlushComm(int16_t cid, int16_t queue) = 0;
    // SETDTR, CLRDTR (and SETRTS, CLRRTS, RESETDEV, SETXON, SETXOFF). 0, or a negative result; on a
    // device without modem-control lines SETDTR succeeds (DTR counts as raised) and CLRDTR gives
    // IE_HARDWARE.
    virtual int32_t EscapeCommFunction(int16_t cid, int16_t function) = 0;
    // Sets the event mask; gives the address of the device's event word (null when not open).
    virtual uint16_t *SetCommEventMask(int16_t cid, uint16_t mask) = 0;
    // Notifications to `window` at the thresholds (-1 -1 with no window: none). true when done.
    virtual bool EnableCommNotification(int16_t cid, HWND window, int16_t in_threshold,
                                        int16_t out_threshold) = 0;
};

// The driver in use (the termios driver unless a test installed another).
CommDriver &comm_driver();
// Installs `driver` (null puts the termios driver back). The caller keeps ownership.
void set_comm_driver(CommDriver *driver);
// The termios driver.
CommDriver &termios_comm_driver();

// The device path a port name stands for: the WIN.INI [ports] entry of that name when it holds a
// path (for example "COM1=/dev/ttyUSB0"), else /dev/ttyS0 for COM1, /dev/ttyS1 for COM2 and so on.
// Empty for a name that is not "COMn".
std::string comm_device_path(const char *name);

// The calls of the services library, each on the driver in use.
int16_t OpenComm(const char *name, uint16_t in_queue, uint16_t out_queue);
int16_t CloseComm(int16_t cid);
int16_t GetCommState(int16_t cid, DCB *dcb);
int16_t SetCommState(const DCB *dcb);
uint16_t GetCommError(int16_t cid, COMSTAT *stat);
int16_t ReadComm(int16_t cid, void *buffer, int16_t count);
int16_t WriteComm(int16_t cid, const void *buffer, int16_t count);
int16_t FlushComm(int16_t cid, int16_t queue);
int32_t EscapeCommFunction(int16_t cid, int16_t function);
uint16_t *SetCommEventMask(int16_t cid, uint16_t mask);
bool EnableCommNotification(int16_t cid, HWND window, int16_t in_threshold, int16_t out_threshold);

}  // namespace zelvo::plat
