// Finding a modem: ZELVO_FINDMODEM, the scan of COM1..COM4 that keeps clear of the mouse's
// interrupt line, and the probe of one port through the baud scan table.
#include <cstdio>
#include "include/zelvsys.h"
#include "services/modem/modem.h"
#include "services/modem/response.h"
#include "services/serial/serial.h"
#include "services/status/status.h"
#include "services/survey/primitives.h"

namespace {

// Highest first, ended by 0.
constexpr int32_t kBaudScanTable[] = {38400, 19200, 9600, 2400, 1200, 0};
constexpr int32_t kFindModemRates[] = {1200, 2400, 4800, 9600, 19200, 38400};
constexpr char kProbeCommand[] = "ATE1V1Q0\r";
constexpr int32_t kDefaultProbeLimit = 100;

void set_decimal_value(const char *code, int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    zelvo::sys::set_status_value(code, text);
}

// Ports that share the mouse's interrupt line: IRQ 4 serves COM1 and COM3, IRQ 3 COM2 and COM4.
bool shares_mouse_line(int16_t port, int mouse_line) {
    if (mouse_line == 3) return port == 2 || port == 4;
    if (mouse_line == 4) return port == 1 || port == 3;
    return false;
}

// The port closes on every way out of a probe.
struct PortCloser {
    ~PortCloser() { _CommClose(); }
};

}  // namespace

namespace zelvo::sys {

void probe_rates(int32_t rate, int32_t out[7]) {
    int32_t normal = _NormalizeBaud(rate);
    int count = 0;
    bool in_table = false;
    for (int32_t entry : kBaudScanTable) in_table = in_table || entry == normal;
    // A rate the table lacks (4800) is tried first, then the table's lower rates.
    if (!in_table) out[count++] = normal;
    for (int32_t entry : kBaudScanTable)
        if (entry != 0 && entry <= normal) out[count++] = entry;
    out[count] = 0;
}

}  // namespace zelvo::sys

int32_t _NormalizeBaud(int32_t rate) { return zelvo::sys::port_rate_of_code(_CommBaudCode(rate)); }

int16_t _ModemProbePort(int16_t port, int32_t *rate, int32_t hundredths) {
    // The rates to try, from the starting rate down.
    int32_t rates[7];
    zelvo::sys::probe_rates(*rate, rates);
    // Open the port at the starting rate (2400 when nothing is left to try).
    char port_text[8];
    std::snprintf(port_text, sizeof port_text, "%d", port);
    if (_CommOpen(port_text, rates[0] != 0 ? rates[0] : 2400, 'N', 8, 1) != 0) {
        _StatusReport(3, 100, nullptr);
        return 0;
    }
    PortCloser closer;
    // No time limit given: the usual one for a probe.
    if (hundredths == 0) hundredths = kDefaultProbeLimit;
    // Each rate costs at most two probe commands; the first OK ends the probe.
    for (const int32_t *r = rates; *r != 0; ++r) {
        set_decimal_value("$B", *r);
        _StatusReport(2, 104, nullptr);
        if (_CommSetup(*r, 'N', 8, 1) != 0) {
            _StatusReport(3, 102, nullptr);
            return 0;
        }
        int16_t seen = _ModemExpect(kProbeCommand, "OK", hundredths, 2);
        if (seen == 1) {
            set_decimal_value("$B", *r);
            *rate = *r;
            return 1;
        }
        if (seen == WAIT_ABORTED) return WAIT_ABORTED;
    }
    // No rate got an answer: no modem on this port.
    return 0;
}

int16_t _ModemScanPorts(int16_t first_port, int32_t *rate, int16_t flags) {
    // The mouse's interrupt line, whose ports are skipped.
    int mouse_line = 0;
    if (_MouseDriverPresent()) {
        mouse_line = _GetMouseInfo() & 0xFF;
        _StatusReport(4, 0, "Mouse detected on IRQ%d", mouse_line);
    } else {
        _StatusReport(4, 0, "No mouse detected.");
    }
    // Only the given port, or every port from it up to COM4.
    int16_t last_port = (flags & MODEM_ONLY_GIVEN_PORT) ? first_port : 4;
    // Probe each port in turn; the first that answers is the modem's.
    for (int16_t port = first_port; port <= last_port; ++port) {
        set_decimal_value("$P", port);
        if (!(flags & MODEM_KEEP_MOUSE_PORTS) && shares_mouse_line(port, mouse_line)) {
            _StatusReport(4, 0, "Skipping port to avoid IRQ conflict.");
            continue;
        }
        int16_t found = _ModemProbePort(port, rate, kDefaultProbeLimit);
        _StatusReport(4, 0, "Finished search on COM%d", port);
        if (found == 1) return port;
        if (found == WAIT_ABORTED) return 0;
    }
    // No port answered.
    return 0;
}

extern "C" int16_t ZELVO_FINDMODEM(int16_t *port, int32_t *rate, int16_t flags) {
    if (!port || !rate) return 0;
    // Only COM1 to COM4 can be searched.
    if (*port < 1 || *port > 4) return 0;
    // A rate outside 16 bits or outside the list becomes 2400.
    bool listed = false;
    for (int32_t r : kFindModemRates) listed = listed || r == *rate;
    if (!listed) *rate = 2400;
    // Search from the given port; the port found, or 0, goes back to the caller.
    *port = _ModemScanPorts(*port, rate, flags);
    return *port != 0 ? 1 : 0;
}
