// Telnet option negotiation, as serial-to-TCP bridges use it at the start of a call: what the
// modem offers, and a filter that skips what the far side answers before its data.
#pragma once

#include <cstdint>

namespace zelvo::modem {

// IAC WILL ECHO, IAC WILL SGA, IAC WILL BINARY, IAC DO BINARY, IAC DO SGA
inline constexpr uint8_t kTelnetNegotiation[] = {255, 251, 1, 255, 251, 3, 255, 251, 0,
                                                 255, 253, 0, 255, 253, 3};

class TelnetSkipper {
public:
    // Starts skipping (at the start of a call) or passes everything (no telnet).
    void start(bool telnet) { state_ = telnet ? kIdle : kDone; }
    // True when `b` belongs to the far side's negotiation and is not data.
    bool skip(uint8_t b);

private:
    enum State { kIdle, kCommand, kOption, kSub, kSubIac, kDone };
    State state_ = kDone;
};

}  // namespace zelvo::modem
