// Hanging up: DTR dropped first, then up to five rounds of the escape text and ATH, so that the
// line is free before the port closes.
#include "services/clock/clock.h"
#include "services/modem/modem.h"
#include "services/modem/response.h"
#include "services/serial/serial.h"
#include "services/status/status.h"

namespace {

constexpr int32_t kCommandWait = 200;

// The ATH loop after the modem answered the escape: true when the phone is hung up.
bool send_ath() {
    for (int i = 0; i < 3; ++i) {
        _WaitMillis(250);
        _StatusReport(4, 0, "Sending ATH to modem.");
        _CommSendString("ATH\r");
        int16_t result = ttrap(kCommandWait, "OK", "NO CARRIER", nullptr);
        if (result == 0 || result == 1) return true;
    }
    return false;
}

void pulse_dtr() {
    _CommSetDTR(0);
    _WaitMillis(250);
    _CommSetDTR(1);
}

}  // namespace

int16_t _ModemHangUp(const char *escape) {
    // No call since the library was loaded: nothing to hang up.
    if (!zelvo::sys::modem_connected()) {
        _StatusReport(2, 315, nullptr);
        return 1;
    }
    // A modem that follows DTR hangs up when it drops.
    if (_CommSetDTR(0) == 0) {
        int16_t result = ttrap(kCommandWait, "OK", "NO CARRIER", nullptr);
        if (result == 0 || result == 1) {
            _StatusReport(2, 305, nullptr);
            _CommSetDTR(1);
            return 1;
        }
    }
    // DTR up again, then the escape and ATH, up to five rounds.
    _CommSetDTR(1);
    for (int16_t attempt = 1; attempt <= 5; ++attempt) {
        _WaitSeconds(1);
        _StatusReport(3, 307, nullptr);
        _CommSendString(escape);
        _WaitSeconds(1);
        int16_t result = ttrap(300, "NO CARRIER", "OK", escape, nullptr);
        switch (result) {
        case 0:
            _StatusReport(3, 301, nullptr);
            return attempt;
        case 1:
        case 2:
            if (result == 1) _StatusReport(3, 309, nullptr);
            else _StatusReport(4, 0, "We got %s from the modem.", escape);
            if (send_ath()) {
                _StatusReport(2, 311, nullptr);
                return attempt;
            }
            _StatusReport(2, 313, nullptr);
            pulse_dtr();
            return 0;
        case WAIT_TIMED_OUT: {
            _StatusReport(4, 0, "Timeout waiting for NO CARRIER.");
            _CommSendString("\r");
            _WaitMillis(250);
            _StatusReport(4, 0, "Sending ATH to modem, 2 sec ttrap() follows.");
            _CommSendString("ATQ0E1H\r");
            int16_t answer = ttrap(kCommandWait, "OK", "NO CARRIER", nullptr);
            if (answer == 0 || answer == 1) {
                _StatusReport(2, 311, nullptr);
                return attempt;
            }
            break;
        }
        case -1: _StatusReport(4, 0, "ttrap() error."); break;
        default: _StatusReport(4, 0, "DEFAULT TTRAP"); break;
        }
    }
    // Nothing worked: a last DTR pulse, and the line may still be up.
    pulse_dtr();
    _StatusReport(2, 313, nullptr);
    return 0;
}
