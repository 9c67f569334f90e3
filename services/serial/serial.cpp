// Serial port access: one COM port at a time over the platform's comm driver, its line settings,
// byte reads and writes, DTR, and the mapping from a baud rate to the rate the port is set to.
#include "services/serial/serial.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include "platform/clock/time_source.h"
#include "platform/comm/comm.h"
#include "services/clock/clock.h"

namespace plat = zelvo::plat;

namespace {

constexpr uint16_t RECEIVE_QUEUE_SIZE = 4096;
constexpr uint16_t TRANSMIT_QUEUE_SIZE = 4096;
constexpr int32_t MOST_DRAIN_MS = 1000;   // the longest a close waits for the output to leave

struct BaudEntry {
    int32_t rate;
    int32_t port_rate;
    uint16_t code;
};

// Rate given     port rate   code
constexpr BaudEntry baud_table[] = {
    {1200,   1200,  CBR_1200},
    {2400,   2400,  CBR_2400},
    {4800,   4800,  CBR_4800},
    {9600,   9600,  CBR_9600},
    {14400,  19200, CBR_19200},
    {16800,  19200, CBR_19200},
    {19200,  19200, CBR_19200},
    {23000,  38400, CBR_38400},
    {24000,  38400, CBR_38400},
    {28800,  38400, CBR_38400},
    {38400,  38400, CBR_38400},
};
constexpr BaudEntry baud_otherwise = {0, 2400, CBR_2400};

const BaudEntry &baud_entry(int32_t rate) {
    for (const BaudEntry &e : baud_table)
        if (e.rate == rate) return e;
    return baud_otherwise;
}

// The library's port: the handle (-1, or a driver's negative error code: no port), the DCB and
// COMSTAT reused for every call.
struct Port {
    int16_t handle = -1;
    plat::DCB dcb{};
    plat::COMSTAT stat{};
};

Port port;

bool no_port() { return port.handle < 0; }

uint8_t parity_code(char parity) {
    switch (parity) {
    case 'E': return plat::EVENPARITY;
    case 'M': return plat::MARKPARITY;
    case 'O': return plat::ODDPARITY;
    case 'S': return plat::SPACEPARITY;
    default: return plat::NOPARITY;
    }
}

uint8_t stop_code(int16_t stop_bits) {
    return stop_bits == 2 ? plat::TWOSTOPBITS : plat::ONESTOPBIT;
}

// The milliseconds `bytes` take on the line at the port's rate, ten bits a byte, rounded up.
int32_t line_ms(int32_t bytes) {
    const uint16_t baud = port.dcb.BaudRate;
    int32_t rate = baud >= 0xFF00 ? zelvo::sys::port_rate_of_code(baud) : baud;
    if (rate <= 0) rate = 2400;
    return static_cast<int32_t>((int64_t(bytes) * 10 * 1000 + rate - 1) / rate);
}

// Lets what is queued leave before the close purges it (a last "ATH" after the escape's OK came
// back at once): waits until the transmit queue is empty, at most the line time of what was
// queued and of one byte more, and never longer than a second. The wait keeps the host's messages
// running.
void wait_until_sent() {
    plat::GetCommError(port.handle, &port.stat);
    if (port.stat.cbOutQue == 0) return;
    const int32_t most = std::min(MOST_DRAIN_MS, line_ms(port.stat.cbOutQue + 1));
    plat::TimeSource &clock = plat::time_source();
    const uint32_t start = clock.current_time_ms();
    for (;;) {
        const uint32_t waited = clock.current_time_ms() - start;
        if (port.stat.cbOutQue == 0 || waited >= uint32_t(most)) return;
        const int32_t left = most - static_cast<int32_t>(waited);
        _WaitMillis(std::max<int32_t>(1, std::min(left, line_ms(port.stat.cbOutQue))));
        plat::GetCommError(port.handle, &port.stat);
    }
}

}  // namespace

uint16_t _CommBaudCode(int32_t rate) { return baud_entry(rate).code; }

int16_t _CommOpen(const char *port_number, int32_t rate, char parity, int16_t data_bits,
                  int16_t stop_bits) {
    // 1. One port at a time.
    if (!no_port()) return -1;
    // 2. The port name.
    char name[16];
    std::snprintf(name, sizeof name, "COM%s", port_number ? port_number : "");
    // 3. Held by another program?
    if (plat::OpenComm(name, 0, 0) == plat::IE_OPEN) return -1;
    // 4. Open it with both queues.
    port.handle = plat::OpenComm(name, RECEIVE_QUEUE_SIZE, TRANSMIT_QUEUE_SIZE);
    if (port.handle < 0) return -1;
    // 5. Configure.
    plat::GetCommState(port.handle, &port.dcb);
    int16_t configured = _CommSetup(rate, parity, data_bits, stop_bits);
    // 6. No events; DTR up.
    plat::SetCommEventMask(port.handle, 0);
    plat::EscapeCommFunction(port.handle, plat::SETDTR);
    // 7. A refused configuration leaves no port open.
    if (configured != 0) {
        _CommClose();
        return -1;
    }
    return 0;
}

int16_t _CommSetup(int32_t rate, char parity, int16_t data_bits, int16_t stop_bits) {
    if (no_port()) return -1;
    plat::GetCommState(port.handle, &port.dcb);
    plat::DCB &dcb = port.dcb;
    dcb.BaudRate = _CommBaudCode(rate);
    dcb.ByteSize = static_cast<uint8_t>(data_bits);
    dcb.Parity = parity_code(parity);
    dcb.StopBits = stop_code(stop_bits);
    // Every handshake off.
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrflow = 0;
    dcb.fRtsflow = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.CtsTimeout = 0;
    dcb.DsrTimeout = 0;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XonLim = 100;
    dcb.XoffLim = 100;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fRtsDisable = 0;
    dcb.fDtrDisable = 0;
    return plat::SetCommState(&dcb) == 0 ? 0 : -1;
}

int16_t _CommSetBaud(int32_t rate) {
    if (no_port()) return -1;
    if (plat::GetCommState(port.handle, &port.dcb) != 0) return -1;
    port.dcb.BaudRate = _CommBaudCode(rate);
    return plat::SetCommState(&port.dcb) == 0 ? 0 : -1;
}

int16_t _CommSetDTR(int16_t on) {
    if (no_port()) return -1;
    plat::GetCommState(port.handle, &port.dcb);
    port.dcb.fDtrDisable = on ? 0 : 1;
    return plat::SetCommState(&port.dcb);
}

int16_t _CommCharsWaiting() {
    if (no_port()) return 0;
    plat::GetCommError(port.handle, &port.stat);
    return static_cast<int16_t>(port.stat.cbInQue > 0x7FFF ? 0x7FFF : port.stat.cbInQue);
}

uint8_t _CommReadChar() {
    if (no_port()) return 0xFF;
    uint8_t byte = 0xFF;   // stays so when nothing was there to read
    if (plat::ReadComm(port.handle, &byte, 1) < 0) {
        plat::GetCommError(port.handle, nullptr);
        return 0xFF;
    }
    return byte;
}

int16_t _CommWriteChar(uint8_t byte) {
    if (no_port()) return -1;
    int16_t written = plat::WriteComm(port.handle, &byte, 1);
    plat::GetCommError(port.handle, &port.stat);
    // A byte the driver did not take was not written.
    return written == 1 ? 0 : -1;
}

int16_t _CommWriteString(const void *buffer, int16_t count) {
    if (count < 1 || no_port() || !buffer) return -1;
    int16_t written = plat::WriteComm(port.handle, buffer, count);
    plat::GetCommError(port.handle, &port.stat);
    return written;
}

int16_t _CommSendString(const char *text) {
    if (!text) return -1;
    size_t length = std::strlen(text);
    if (length > 0x7FFF) length = 0x7FFF;
    return _CommWriteString(text, static_cast<int16_t>(length));
}

int16_t _CommClose() {
    if (no_port()) return -1;
    wait_until_sent();
    plat::EnableCommNotification(port.handle, nullptr, -1, -1);
    plat::EscapeCommFunction(port.handle, plat::CLRDTR);
    plat::FlushComm(port.handle, plat::TRANSMIT_QUEUE);
    plat::FlushComm(port.handle, plat::RECEIVE_QUEUE);
    plat::CloseComm(port.handle);
    port.handle = -1;
    return 0;
}

namespace zelvo::sys {
bool port_is_open() { return !no_port(); }
int32_t port_rate_of_code(uint16_t code) {
    for (const BaudEntry &e : baud_table)
        if (e.code == code) return e.port_rate;
    return code == baud_otherwise.code ? baud_otherwise.port_rate : 0;
}
}  // namespace zelvo::sys
