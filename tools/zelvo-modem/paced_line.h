// One direction of the line: bytes queued and delivered at the pace of the line rate, ten bits
// a byte, as a real line carries them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace zelvo::modem {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

struct PacedQueue {
    std::deque<uint8_t> bytes;
    // When the line has sent every byte given to it so far. A byte is delivered once its ten
    // bits have gone over the line.
    Clock::time_point line_free_at{};

    void push(uint8_t byte)
    {
        const auto now = Clock::now();
        if (bytes.empty() && line_free_at < now)
            line_free_at = now;
        bytes.push_back(byte);
    }
    static std::chrono::nanoseconds byte_time(long rate)
    {
        return std::chrono::nanoseconds(static_cast<int64_t>(1e10 / static_cast<double>(rate)));
    }
    // How many bytes have arrived at the far end by `now` at `rate` bit/s.
    size_t due(Clock::time_point now, long rate) const
    {
        if (bytes.empty() || now < line_free_at)
            return 0;
        const auto done = static_cast<size_t>((now - line_free_at) / byte_time(rate));
        return std::min(bytes.size(), done);
    }
    void sent(size_t n, long rate)
    {
        line_free_at += byte_time(rate) * static_cast<int64_t>(n);
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(n));
    }
    // Milliseconds until the next byte is due; -1 when nothing is queued.
    int wait_ms(Clock::time_point now, long rate) const
    {
        if (bytes.empty())
            return -1;
        const auto next = line_free_at + byte_time(rate);
        if (now >= next)
            return 0;
        return static_cast<int>(std::chrono::duration_cast<Millis>(next - now).count()) + 1;
    }
};

}  // namespace zelvo::modem
