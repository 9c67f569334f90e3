// Modem discovery, dialing and hang-up over the serial port with the Hayes AT command set: the
// port scan with its baud scan table, the probe of one port, dialing with retries and the
// CONNECT rate, and the hang-up by DTR, escape and ATH.
#pragma once
#include <cstdint>

// Search and dial flags.
constexpr int16_t MODEM_ONLY_GIVEN_PORT = 0x0001;
constexpr int16_t MODEM_KEEP_MOUSE_PORTS = 0x0002;
constexpr int16_t MODEM_PULSE_DIAL = 0x0004;
constexpr int16_t MODEM_NO_DIAL_TONE_WAIT = 0x0008;

int16_t _ModemScanPorts(int16_t first_port, int32_t *rate, int16_t flags);
int16_t _ModemProbePort(int16_t port, int32_t *rate, int32_t hundredths);
int16_t _ModemDial(const char *number, const char *port_text, int32_t *rate, int16_t attempts,
                   int32_t hundredths, int16_t flags);
int16_t _ModemHangUp(const char *escape);
int32_t _NormalizeBaud(int32_t rate);

namespace zelvo::sys {
// The rates _ModemProbePort tries for a starting rate, highest first, ended by 0 (`out` holds 7).
void probe_rates(int32_t rate, int32_t out[7]);
int16_t speaker_mode();
void set_connected_flag();        // as a dial that got CONNECT does
bool modem_connected();
// The module's state as after load (tests).
void reset_modem_state();
}
