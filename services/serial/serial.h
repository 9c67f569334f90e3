// Serial port access: one COM port at a time over the platform's comm driver, and the one
// mapping from a baud rate to the rate the port is set to.
#pragma once
#include <cstdint>

constexpr uint16_t CBR_1200 = 0xFF13;
constexpr uint16_t CBR_2400 = 0xFF14;
constexpr uint16_t CBR_4800 = 0xFF15;
constexpr uint16_t CBR_9600 = 0xFF16;
constexpr uint16_t CBR_19200 = 0xFF18;
constexpr uint16_t CBR_38400 = 0xFF1B;

int16_t _CommOpen(const char *port_number, int32_t rate, char parity, int16_t data_bits,
                  int16_t stop_bits);
int16_t _CommSetup(int32_t rate, char parity, int16_t data_bits, int16_t stop_bits);
int16_t _CommSetBaud(int32_t rate);
int16_t _CommSetDTR(int16_t on);
int16_t _CommCharsWaiting();
uint8_t _CommReadChar();
int16_t _CommWriteChar(uint8_t byte);
int16_t _CommWriteString(const void *buffer, int16_t count);
int16_t _CommSendString(const char *text);
int16_t _CommClose();
uint16_t _CommBaudCode(int32_t rate);

namespace zelvo::sys {
bool port_is_open();              // for the end-of-run checks
int32_t port_rate_of_code(uint16_t code);  // the rate column of the mapping for a code
}
