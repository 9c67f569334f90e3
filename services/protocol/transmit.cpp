// ZELVO_TRANSMIT and its companions: the run that sends a registration file by modem, step by
// step, the abort request from the host, the client code, and the end-of-run clean-up.
#include "services/protocol/transmit.h"
#include <cstdio>
#include <cstring>
#include "include/zelvsys.h"
#include "platform/files/files.h"
#include "services/clock/clock.h"
#include "services/common/allocator.h"
#include "services/common/run_flags.h"
#include "services/modem/modem.h"
#include "services/modem/response.h"
#include "services/protocol/protocol.h"
#include "services/serial/serial.h"
#include "services/status/status.h"
#include "edition_client_code.h"

namespace {

// The client code of the edition the library is built for (three characters).
constexpr char kClientCode[] = ZELVO_EDITION_CLIENT_CODE;
static_assert(sizeof kClientCode == 4);
constexpr char kProtocolVersion[] = "1.6";
constexpr char kEscape[] = "+++";
constexpr int32_t kRunRates[] = {1200, 2400, 4800, 9600, 19200, 38400};
constexpr int16_t kZelvProtocol = 2;
constexpr int16_t kMaxConnectSeconds = 327;   // x 100 must fit in 16 bits
constexpr int16_t kLoginTries = 20;
constexpr int16_t kFrameTries = 3;

// The run's three buffers, held from the start of a run to its end.
char *key_buffer = nullptr;      // 12 bytes: the session key
char *port_text = nullptr;       // 2 bytes: the COM port number as text
char *header_buffer = nullptr;   // 80 bytes: the login header
char last_header[80];

struct ProtocolNote {
    int16_t protocol;
    int16_t message;
};
constexpr ProtocolNote kProtocolNotes[] = {{10, 203}, {11, 205}, {12, 207}, {13, 209}};

int16_t protocol_note(int16_t protocol) {
    if (protocol == kZelvProtocol) return 0;
    for (const ProtocolNote &note : kProtocolNotes)
        if (note.protocol == protocol) return note.message;
    return 211;   // "Unsupported protocol!"
}

void free_run_buffers() {
    for (char **buffer : {&key_buffer, &port_text, &header_buffer}) {
        if (*buffer) _MemFree(*buffer);
        *buffer = nullptr;
    }
}

// Copies at most `limit` characters of `text` for a $-code value.
void set_value_cut(const char *code, const char *text, size_t limit) {
    char value[128];
    std::snprintf(value, sizeof value, "%.*s", static_cast<int>(limit), text ? text : "");
    zelvo::sys::set_status_value(code, value);
}

int16_t hang_up_and_close() {
    int16_t hung_up = _ModemHangUp(kEscape);
    _CommClose();
    return hung_up;
}

int16_t abort_ending() {
    _StatusReport(1, 503, nullptr);
    // Cleared so that the hang-up's own waits run to their end.
    zelvo::sys::run_flags().abort_flag = 0;
    hang_up_and_close();
    return _EndRun(ZELVO_ERR_ABORTED);
}

// The port number (1..4) as one digit and a terminator.
void write_port_text(int16_t port) {
    port_text[0] = static_cast<char>('0' + port);
    port_text[1] = '\0';
}

bool abort_requested() { return zelvo::sys::run_flags().abort_request != 0; }

}  // namespace

namespace zelvo::sys {

void login_identity(const char *customer_code, char out[15]) {
    std::strcpy(out, kClientCode);
    if (!customer_code || customer_code[0] == '\0') {
        std::strcat(out, "NO_ID");
        return;
    }
    size_t length = 0;
    while (length < 11 && customer_code[length] != '\0' && customer_code[length] != ' ') ++length;
    std::strncat(out, customer_code, length);
}

RunSettings clamp_run_settings(int16_t detail_level, int16_t connect_seconds, int16_t first_port,
                               int32_t baud, int16_t protocol, int16_t block_size) {
    RunSettings s{};
    s.detail_level = detail_level > 4 ? 4 : detail_level < 0 ? 0 : detail_level;
    s.connect_seconds = connect_seconds > kMaxConnectSeconds ? kMaxConnectSeconds
                        : connect_seconds < 0                ? 0
                                                             : connect_seconds;
    s.first_port = first_port < 1 || first_port > 4 ? 1 : first_port;
    s.baud = 2400;
    for (int32_t rate : kRunRates)
        if (rate == baud) s.baud = baud;
    s.protocol = protocol < 2 || protocol > 13 ? kZelvProtocol : protocol;
    s.block_size = block_size < zelvo::protocol::MIN_BLOCK_SIZE   ? zelvo::protocol::MIN_BLOCK_SIZE
                   : block_size > zelvo::protocol::MAX_BLOCK_SIZE ? zelvo::protocol::MAX_BLOCK_SIZE
                                                           : block_size;
    return s;
}

const char *last_login_header() { return last_header; }

}  // namespace zelvo::sys

int16_t _AnswerTimeLimit(int32_t line_rate, int16_t block_size) {
    if (block_size == 0 || line_rate < 10) return 0;
    return static_cast<int16_t>(block_size / (line_rate / 10) + 4);
}

int16_t _EndRun(int16_t result) {
    free_run_buffers();
    _ModemReleaseBuffers();
    _TimerReset();
    _StatusClose();
    zelvo::sys::RunFlags &flags = zelvo::sys::run_flags();
    flags.busy = 0;
    flags.abort_request = 0;
    flags.abort_flag = 0;
    return result;
}

extern "C" {

int16_t ZELVO_TRANSMIT(HINSTANCE, HWND owner, ZELVO_PROGRESSPROC callback, int16_t detail_level,
                       const char *file_path, const char *number, const char *customer_code,
                       int16_t dial_attempts, int16_t connect_seconds, int16_t first_port,
                       int32_t baud, int16_t protocol, int16_t block_size, int16_t flags) {
    zelvo::sys::RunFlags &run = zelvo::sys::run_flags();
    // One run at a time.
    if (run.busy) return ZELVO_ERR_BUSY;
    run.busy = 1;
    // The run's buffers: the key, the port's digit, the login header.
    key_buffer = static_cast<char *>(_MemAlloc(12));
    port_text = static_cast<char *>(_MemAlloc(2));
    header_buffer = static_cast<char *>(_MemAlloc(80));
    if (!key_buffer || !port_text || !header_buffer) {
        free_run_buffers();
        run.busy = 0;
        return ZELVO_ERR_NO_MEMORY;
    }
    // Settings outside their ranges take their defaults.
    zelvo::sys::RunSettings s = zelvo::sys::clamp_run_settings(detail_level, connect_seconds,
                                                               first_port, baud, protocol, block_size);
    write_port_text(s.first_port);
    int32_t requested_rate = s.baud;
    int32_t line_rate = s.baud;
    // The file to send must exist.
    if (!file_path || !zelvo::plat::file_exists(file_path)) return _EndRun(ZELVO_ERR_FILE);
    // Status reports go to the owner window and the callback from here on.
    _StatusOpen(owner, s.detail_level, callback);
    // The caller's identity for the login line.
    char identity[15];
    _StatusReport(4, 0, "Customer code = %s", kClientCode);
    zelvo::sys::login_identity(customer_code, identity);
    // The $-codes the status texts show: number, rate, port, identity.
    char rate_text[16];
    std::snprintf(rate_text, sizeof rate_text, "%ld", static_cast<long>(requested_rate));
    set_value_cut("$#", number, 39);
    zelvo::sys::set_status_value("$B", rate_text);
    set_value_cut("$F", file_path, 100);
    zelvo::sys::set_status_value("$L", "");
    zelvo::sys::set_status_value("$S", "");
    zelvo::sys::set_status_value("$A", "0");
    zelvo::sys::set_status_value("$N", "0");
    zelvo::sys::set_status_value("$I", identity);
    zelvo::sys::set_status_value("$W", "");
    // Find the modem, from the first port up.
    int16_t port = _ModemScanPorts(s.first_port, &line_rate, flags);
    // An abort during the search ends the run; no port is open after the search.
    if (abort_requested()) {
        _StatusReport(1, 503, nullptr);
        run.abort_flag = 0;
        return _EndRun(ZELVO_ERR_ABORTED);
    }
    // No modem answered.
    if (port == 0) {
        _StatusReport(1, 501, nullptr);
        _CommClose();
        return _EndRun(ZELVO_ERR_NO_MODEM);
    }
    // The port the modem answered on is the one to dial from.
    write_port_text(port);
    _StatusReport(2, 108, nullptr);
    // Dial the service.
    int16_t dialed = _ModemDial(number ? number : "", port_text, &line_rate, dial_attempts,
                                static_cast<int32_t>(s.connect_seconds) * 100, flags);
    // An abort during the dialing ends the run.
    if (abort_requested()) return abort_ending();
    // No connection after every attempt.
    if (dialed == 0 || dialed == WAIT_ABORTED) {
        hang_up_and_close();
        return _EndRun(ZELVO_ERR_NO_CONNECTION);
    }
    // The login header: identity, protocol, block size and protocol version.
    _StatusReport(1, 121, nullptr);
    std::snprintf(header_buffer, 80, "%s%c%d%c%d%c(%s)", identity, '!', s.protocol, '#',
                  s.block_size, '$', kProtocolVersion);
    std::snprintf(last_header, sizeof last_header, "%s", header_buffer);
    // Log in; the key of the frames comes back with the verification.
    int16_t verified = _ServiceLogin(header_buffer, key_buffer, kLoginTries, line_rate, requested_rate);
    // An abort during the login ends the run.
    if (abort_requested()) return abort_ending();
    // A login the service did not verify.
    if (verified != 1) {
        _StatusReport(2, 123, nullptr);
        hang_up_and_close();
        return _EndRun(ZELVO_ERR_NOT_VERIFIED);
    }
    // The transfer starts.
    _StatusReport(1, 201, nullptr);
    if (int16_t note = protocol_note(s.protocol)) _StatusReport(3, note, nullptr);
    _StatusReport(2, 213, nullptr);
    // How long to wait for each frame's answer at the rate the modem connected at.
    int16_t answer_limit = _AnswerTimeLimit(line_rate, s.block_size);
    // Send the file as acknowledged frames.
    int16_t sent = _SendFile(file_path, key_buffer, kFrameTries, zelvo::protocol::PACK_OPEN, s.block_size,
                             answer_limit);
    // An abort during the transfer ends the run.
    if (abort_requested()) return abort_ending();
    // A transfer that failed: hang up and report it.
    if (sent != 0) {
        _StatusReport(2, 227, nullptr);
        _StatusReport(1, 303, nullptr);
        hang_up_and_close();
        _StatusReport(1, 507, nullptr);
        return _EndRun(sent);
    }
    // The record arrived: hang up; a line that stays up is a failure of its own.
    _StatusReport(1, 303, nullptr);
    if (hang_up_and_close() == 0) return _EndRun(ZELVO_ERR_NOT_HUNG_UP);
    _StatusReport(1, 401, nullptr);
    return _EndRun(ZELVO_OK);
}

void ZELVO_ABORT(void) {
    zelvo::sys::RunFlags &run = zelvo::sys::run_flags();
    if (run.abort_request) return;
    run.abort_request = 1;
    run.abort_flag = 1;
}

void ZELVO_HDCLIENTCODE(char *buffer) {
    if (!buffer) return;
    std::memcpy(buffer, kClientCode, 3);
    buffer[3] = '\0';
}

}  // extern "C"
