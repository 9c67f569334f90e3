// Dialing the registration service: the set-up command with the speaker mode, the dial command
// with its retries, and the connection rate read from the CONNECT line.
#include <cstdio>
#include <cstring>
#include "include/zelvsys.h"
#include "services/clock/clock.h"
#include "services/common/allocator.h"
#include "services/modem/modem.h"
#include "services/modem/response.h"
#include "services/serial/serial.h"
#include "services/status/status.h"

namespace {

int16_t speaker = 1;
int16_t connected = 0;
char setup_template[40];

constexpr int32_t kCommandWait = 200;
constexpr int16_t kConnectLineSize = 25;

// A block of the allocator, given back on every way out.
struct Block {
    explicit Block(uint16_t size) : data(static_cast<char *>(_MemAlloc(size))) {}
    ~Block() {
        if (data) _MemFree(data);
    }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    char *data;
};

// The rate behind "CONNECT": leading blanks skipped, then the decimal number up to the first
// non-digit. false when no digit follows or the number does not fit.
bool connect_rate(const char *line, int32_t *rate) {
    while (*line == ' ') ++line;
    if (*line < '0' || *line > '9') return false;
    int64_t value = 0;
    for (; *line >= '0' && *line <= '9'; ++line) {
        value = value * 10 + (*line - '0');
        if (value > INT32_MAX) return false;
    }
    *rate = static_cast<int32_t>(value);
    return true;
}

}  // namespace

namespace zelvo::sys {
int16_t speaker_mode() { return speaker; }
bool modem_connected() { return connected != 0; }
void reset_modem_state() {
    speaker = 1;
    connected = 0;
    std::memset(setup_template, 0, sizeof setup_template);
}
void set_connected_flag() { connected = 1; }
}  // namespace zelvo::sys

extern "C" int16_t ZELVO_SPEAKER(int16_t mode) {
    speaker = mode;
    return speaker;
}

int16_t _ModemDial(const char *number, const char *port_text, int32_t *rate, int16_t attempts,
                   int32_t hundredths, int16_t flags) {
    // The set-up command: echo, words, results; X1 dials without waiting for a dial tone.
    std::snprintf(setup_template, sizeof setup_template, "%s",
                  (flags & MODEM_NO_DIAL_TONE_WAIT) ? "ATE1V1Q0X1M%d" : "ATE1V1Q0X2M%d");
    // Buffers for the CONNECT line and the dial command.
    Block line(80), command(256);
    if (!line.data || !command.data) return 0;
    // Open the port at the rate asked for.
    if (_CommOpen(port_text, *rate, 'N', 8, 1) != 0) {
        _StatusReport(3, 100, nullptr);
        return 0;
    }
    // Give the modem a second after the port opens.
    _WaitSeconds(1);
    // The number is cut so that the command and its CR fit the buffer.
    std::snprintf(command.data, 256, "%s%.*s\r", (flags & MODEM_PULSE_DIAL) ? "ATDP" : "ATDT", 250,
                  number ? number : "");
    // Each attempt: factory settings again after a failed one, the set-up command, then the
    // dial; CONNECT ends the dialing with the attempt number.
    for (int16_t attempt = 1; attempt <= attempts; ++attempt) {
        if (attempt > 1) {
            _CommSendString("&F\r");
            if (ttrap(kCommandWait, "OK", "ERROR", nullptr) == WAIT_ABORTED) return WAIT_ABORTED;
            _WaitSeconds(1);
        }
        char setup[48];
        std::snprintf(setup, sizeof setup - 1, setup_template, speaker);
        std::strcat(setup, "\r");
        _CommSendString(setup);
        if (ttrap(kCommandWait, "OK", "ERROR", nullptr) == WAIT_ABORTED) return WAIT_ABORTED;
        _WaitSeconds(1);
        _StatusReport(1, 107, nullptr);
        _CommSendString(command.data);
        int16_t result = ttrap(hundredths, "CONNECT", "NO CARRIER", "BUSY", "NO DIAL TONE", nullptr);
        if (result == WAIT_ABORTED) return WAIT_ABORTED;
        if (result == 0) {
            zelvo::sys::set_connected_flag();
            int16_t size = kConnectLineSize;
            line.data[0] = '\0';
            _ModemReadLine(line.data, &size, '\n', 100);
            if (size < 0) size = 0;
            if (size >= kConnectLineSize) size = kConnectLineSize - 1;
            line.data[size] = '\0';
            int32_t connected_rate = 0;
            if (connect_rate(line.data, &connected_rate) && connected_rate != *rate) {
                *rate = connected_rate;
                char text[16];
                std::snprintf(text, sizeof text, "%ld", static_cast<long>(connected_rate));
                zelvo::sys::set_status_value("$B", text);
                _StatusReport(3, 106, nullptr);
                if (_CommSetBaud(connected_rate) != 0) _StatusReport(4, 0, "Can't change baud rate!");
            }
            return attempt;
        }
        _StatusReport(2, 111, nullptr);
        _CommSendString("\r");
        ttrap(100, "NO CARRIER", nullptr);
        _WaitSeconds(1);
    }
    // Every attempt failed.
    return 0;
}
