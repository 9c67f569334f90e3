// The modem's data mode: bytes both ways at the line's pace, the "+++" escape with its guard
// times, and the faults a call can be given (a dropped carrier, noise either way).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tools/zelvo-modem/modem.h"

namespace zelvo::modem {

void Modem::send_raw(const uint8_t *bytes, size_t n)
{
    while (n > 0 && tcp >= 0) {
        const ssize_t w = send(tcp, bytes, n, MSG_NOSIGNAL);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd p{tcp, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (w <= 0) {
            carrier_lost("write to the service failed");
            return;
        }
        bytes += w;
        n -= static_cast<size_t>(w);
    }
}

// Counts a byte carried toward the service; false when the call's drop fault ends it here.
bool Modem::count_data_byte()
{
    ++data_bytes;
    if (dial_target.fault.kind == FaultKind::Drop && data_bytes >= dial_target.fault.count) {
        log("carrier lost after " + std::to_string(data_bytes) + " bytes (fault)");
        carrier_lost("fault");
        return false;
    }
    return true;
}

// Escape characters that turned out to be data go on toward the service.
void Modem::flush_pluses()
{
    for (; pluses > 0; --pluses)
        to_service.push(static_cast<uint8_t>(s_registers[2]));
}

// A byte from the terminal while connected: watched for the escape, then sent on.
void Modem::data_byte_from_terminal(uint8_t byte, Clock::time_point now)
{
    const bool quiet_before = now - last_line_byte >= guard_time();
    last_line_byte = now;
    if (byte == s_registers[2] && (pluses > 0 || quiet_before) && pluses < 3) {
        ++pluses;
        plus_time = now;
        if (options.echo_escape)
            to_line.push(byte);
        return;
    }
    flush_pluses();
    to_service.push(byte);
}

// Three escape characters followed by the guard time switch to command mode with OK.
void Modem::check_escape(Clock::time_point now)
{
    if (mode != Mode::Data || pluses == 0 || now - plus_time < guard_time())
        return;
    if (pluses == 3) {
        pluses = 0;
        mode = Mode::OnlineCommand;
        log("escape to command mode");
        result("OK", 0);
    } else {
        flush_pluses();
    }
}

void Modem::bytes_from_service(const uint8_t *bytes, size_t n)
{
    for (size_t i = 0; i < n && tcp >= 0; ++i) {
        const uint8_t b = bytes[i];
        if (telnet.skip(b))
            continue;
        // The line is held while the terminal gives commands.
        if (mode != Mode::Data)
            continue;
        to_line.push(b);
        if (dial_target.fault.kind == FaultKind::NoiseIn && ++since_noise_in >= dial_target.fault.count) {
            since_noise_in = 0;
            to_line.push(static_cast<uint8_t>(noise() & 0xFF));
        }
    }
}

void Modem::pump(Clock::time_point now)
{
    if (size_t n = to_line.due(now, options.rate); n > 0) {
        std::vector<uint8_t> chunk(to_line.bytes.begin(), to_line.bytes.begin() + static_cast<long>(n));
        const ssize_t w = write(master, chunk.data(), chunk.size());
        if (w > 0)
            to_line.sent(static_cast<size_t>(w), options.rate);
    }
    if (tcp >= 0 && mode == Mode::Data) {
        size_t n = to_service.due(now, options.rate);
        for (size_t i = 0; i < n && tcp >= 0; ++i) {
            const uint8_t b = to_service.bytes.front();
            to_service.sent(1, options.rate);
            if (!count_data_byte())
                return;
            send_raw(&b, 1);
            if (dial_target.fault.kind == FaultKind::Noise && ++since_noise_out >= dial_target.fault.count) {
                since_noise_out = 0;
                const uint8_t junk = static_cast<uint8_t>(noise() & 0xFF);
                send_raw(&junk, 1);
            }
        }
    }
}

int Modem::next_wait_ms(Clock::time_point now) const
{
    int wait = 200;
    auto shorter = [&](int ms) { if (ms >= 0) wait = std::min(wait, ms); };
    auto until = [&](Clock::time_point due) {
        return static_cast<int>(std::max<int64_t>(0, std::chrono::duration_cast<Millis>(due - now).count())) + 1;
    };
    shorter(to_line.wait_ms(now, options.rate));
    if (mode == Mode::Data)
        shorter(to_service.wait_ms(now, options.rate));
    if (mode == Mode::Dialing)
        shorter(until(dial_due));
    if (pluses > 0)
        shorter(until(plus_time + guard_time()));
    return wait;
}

}  // namespace zelvo::modem
