// Logging on to the registration service: the login line (header, blank, its CRC-32 in hex,
// LF), the session key taken from it, the answers awaited, tries and the line-rate switch.
#include "services/modem/response.h"
#include "services/protocol/protocol.h"
#include "services/protocol/verification.h"
#include "services/serial/serial.h"
#include "services/status/status.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int MAX_NAKS_ANSWERED = 3;   // NAKs answered by sending the line again
constexpr char NAK_TEXT[] = {static_cast<char>(zelvo::protocol::NAK), '\0'};

}  // namespace

int16_t _ServiceLogin(const char *header, char *key, int16_t tries, int32_t line_rate,
                      int32_t requested_rate)
{
    using namespace zelvo::protocol;
    if (header == nullptr || key == nullptr)
        return 0;

    // The login line (the header and its check) and the key of the frames.
    const size_t header_length = std::strlen(header);
    if (header_length > 0xFFFF)
        return 0;
    char digits[9];
    crc_hex(_Crc32(header, static_cast<uint16_t>(header_length)), digits);
    char line[LOGIN_LINE_SIZE];
    const int written = std::snprintf(line, sizeof line, "%s %s\n", header, digits);
    if (written < 0 || written >= static_cast<int>(sizeof line))
        return 0;   // a cut line would carry a wrong check: nothing sensible can be sent
    std::memcpy(key, digits, std::strlen(digits) + 1);

    // Counts of lines sent at a changed rate, and of NAKs answered.
    int attempts = 0;
    int naks = 0;

    // Send the line until it is verified, the tries are used up or the line drops; after a
    // faster connection every fifth try goes back to the rate asked for.
    while (tries > 0) {
        if (line_rate != requested_rate) {
            ++attempts;
            if (attempts != 1 && tries % 5 == 0) {
                _CommSetBaud(requested_rate);
                _StatusReport(4, 0, "%d login errors - Resetting baud rate to %ld baud.", attempts,
                              static_cast<long>(requested_rate));
                line_rate = requested_rate;
            }
        }
        _CommSendString(line);
        _StatusReport(3, 125, nullptr);
        const int16_t answer = ttrap(LOGIN_WAIT, VERIFICATION_TEXT, NAK_TEXT, "NO CARRIER",
                                     static_cast<const char *>(nullptr));
        switch (answer) {
        case 0:
            _StatusReport(2, 127, nullptr);
            return 1;
        case 1:
            // Three NAKs are answered with the line again; the fourth counts as verification.
            // Nothing is reported falsely by that: every frame is still acknowledged, so a
            // service that really refused the login ends the transfer with 108.
            if (naks++ == MAX_NAKS_ANSWERED) {
                _StatusReport(2, 127, nullptr);
                return 1;
            }
            break;
        case 2:
            _StatusReport(2, 301, nullptr);
            return 0;
        case WAIT_TIMED_OUT:
            _StatusReport(4, 0, "we timed out!");
            --tries;
            break;
        case WAIT_ABORTED:
            return 0;
        case -1:
            _StatusReport(4, 0, "a ttrap error occurred!");
            return 0;
        default:
            break;
        }
    }
    // No verification within the tries.
    return 0;
}
