// Modem response matching: ttrap waits for one of up to ten expected texts on the serial line,
// _ModemReadLine collects the rest of a line, _ModemExpect sends a command until its reply comes.
#include "services/modem/response.h"

#include <cstdarg>
#include <cstring>
#include "services/clock/clock.h"
#include "services/common/allocator.h"
#include "services/common/run_flags.h"
#include "services/serial/serial.h"
#include "services/status/status.h"

namespace {

constexpr int PATTERN_COUNT = 10;
constexpr int PATTERN_SIZE = 15;          // 14 characters and the NUL
constexpr int MOST_PATTERN_CHARS = PATTERN_SIZE - 1;
constexpr int WINDOW_SIZE = 128;
constexpr int WINDOW_KEEP = 15;           // characters kept when the window fills
constexpr int32_t HEARTBEAT = 100;        // hundredths
constexpr int TIMER_ASK_EVERY = 128;      // bytes between time checks of a streaming line

// The pattern table shared by every ttrap call.
struct PatternTable {
    char *buffers[PATTERN_COUNT] = {};
    bool held = false;
    int16_t length[PATTERN_COUNT] = {};
    char last[PATTERN_COUNT] = {};
    char triggers[PATTERN_COUNT + 1] = {};
};

PatternTable table;

// A block of the allocator, given back on every way out.
struct BlockGuard {
    void *block = nullptr;
    BlockGuard() = default;
    explicit BlockGuard(uint16_t size) : block(_MemAlloc(size)) {}
    BlockGuard(const BlockGuard &) = delete;
    BlockGuard &operator=(const BlockGuard &) = delete;
    ~BlockGuard() {
        if (block) _MemFree(block);
    }
    char *text() const { return static_cast<char *>(block); }
};

// A timer slot, stopped on every way out unless it already ran out.
struct TimerGuard {
    int16_t slot = -1;
    TimerGuard() = default;
    TimerGuard(const TimerGuard &) = delete;
    TimerGuard &operator=(const TimerGuard &) = delete;
    ~TimerGuard() { stop(); }
    bool start(int32_t hundredths) {
        slot = _TimerStart(hundredths);
        return slot >= 0;
    }
    bool running() const { return slot >= 0; }
    // true when it ran out (the slot is then free).
    bool expired() {
        if (slot < 0 || _TimerCheck(slot) != TIMER_EXPIRED) return false;
        slot = -1;
        return true;
    }
    void stop() {
        if (slot >= 0) _TimerStop(slot);
        slot = -1;
    }
};

bool take_pattern_buffers() {
    if (table.held) return true;
    char *taken[PATTERN_COUNT] = {};
    for (int i = 0; i < PATTERN_COUNT; ++i) {
        taken[i] = static_cast<char *>(_MemAlloc(PATTERN_SIZE));
        if (!taken[i]) {
            for (int j = 0; j < i; ++j) _MemFree(taken[j]);
            return false;
        }
    }
    std::memcpy(table.buffers, taken, sizeof taken);
    table.held = true;
    return true;
}

void clear_pattern_table() {
    for (int i = 0; i < PATTERN_COUNT; ++i) {
        std::memset(table.buffers[i], 0, PATTERN_SIZE);
        table.length[i] = 0;
        table.last[i] = 0;
    }
    std::memset(table.triggers, 0, sizeof table.triggers);
}

void add_trigger(char c) {
    size_t n = std::strlen(table.triggers);
    if (std::memchr(table.triggers, c, n) == nullptr && n < PATTERN_COUNT) table.triggers[n] = c;
}

bool is_trigger(char c) {
    return c != '\0' && std::memchr(table.triggers, c, std::strlen(table.triggers)) != nullptr;
}

void heartbeat() { _StatusReport(1, 0, "%s", ""); }

}  // namespace

int16_t ttrap(int32_t hundredths, ...) {
    // 1. The receive window, and the pattern buffers when not held.
    BlockGuard window(WINDOW_SIZE);
    if (!window.block) return -1;
    if (!take_pattern_buffers()) return -1;

    // 2. An empty table.
    clear_pattern_table();

    // 3. The patterns, at most ten, up to the first null pointer.
    int count = 0;
    va_list args;
    va_start(args, hundredths);
    for (; count < PATTERN_COUNT; ++count) {
        const char *pattern = va_arg(args, const char *);
        if (!pattern) break;
        size_t length = std::strlen(pattern);
        if (length > MOST_PATTERN_CHARS) {
            va_end(args);
            _StatusReport(4, 0, "Error - attempt to copy %d bytes into %d bytes of space.",
                          static_cast<int>(length), PATTERN_SIZE);
            _StatusReport(4, 0, "        the string was >%s<", pattern);
            _StatusReport(4, 0, "internal ttrap() error!");
            return -1;
        }
        if (length == 0) {   // an empty text could never end the received text
            va_end(args);
            return -1;
        }
        std::memcpy(table.buffers[count], pattern, length + 1);
        table.length[count] = static_cast<int16_t>(length);
        table.last[count] = pattern[length - 1];
        add_trigger(pattern[length - 1]);
    }
    va_end(args);

    // 4. No pattern.
    if (count == 0) return -1;

    // 5. The time limit.
    TimerGuard limit;
    if (hundredths != 0 && !limit.start(hundredths)) return WAIT_TIMED_OUT;

    // 6. The heartbeat of info-code mode.
    TimerGuard beat;
    if (zelvo::sys::info_code_mode()) {
        heartbeat();
        if (!beat.start(HEARTBEAT)) return WAIT_TIMED_OUT;
    }

    // 7. Read and match.
    char *received = window.text();
    int position = 0;
    for (;;) {
        // a. The user's abort.
        if (zelvo::sys::run_flags().abort_flag) return WAIT_ABORTED;

        // b. One byte, and a look at the patterns it can end.
        if (_CommCharsWaiting() > 0) {
            char byte = static_cast<char>(_CommReadChar());
            received[position++] = byte;
            received[position] = '\0';
            if (is_trigger(byte)) {
                for (int i = 0; i < count; ++i) {
                    int length = table.length[i];
                    if (table.last[i] != byte || length > position) continue;
                    // Patterns hold no NUL, so equal bytes mean no NUL was compared.
                    if (std::memcmp(received + position - length, table.buffers[i], length) == 0)
                        return static_cast<int16_t>(i);
                }
            }
        }

        // c. Keep the last characters when the window fills.
        if (WINDOW_SIZE - position < WINDOW_KEEP) {
            std::memmove(received, received + position - WINDOW_KEEP, WINDOW_KEEP);
            position = WINDOW_KEEP;
            received[position] = '\0';
        }

        // d. The time limit.
        if (limit.running() && limit.expired()) return WAIT_TIMED_OUT;

        // e. The heartbeat.
        if (zelvo::sys::info_code_mode() && beat.running() && beat.expired()) {
            heartbeat();
            beat.start(HEARTBEAT);
        }
    }
}

int16_t _ModemReadLine(char *buffer, int16_t *size, char end_char, int32_t hundredths) {
    // 1. No room.
    if (!buffer || !size || *size <= 0) return WAIT_TIMED_OUT;
    const int capacity = *size;

    // 2. The time limit and the heartbeat.
    TimerGuard limit;
    if (hundredths != 0 && !limit.start(hundredths)) return WAIT_TIMED_OUT;
    TimerGuard beat;
    if (!beat.start(HEARTBEAT)) return WAIT_TIMED_OUT;

    int position = 0;
    long bytes_seen = 0;
    auto end_text = [&]() {
        buffer[position] = '\0';
        *size = static_cast<int16_t>(position);
        return WAIT_TIMED_OUT;
    };

    // 3. Collect.
    for (;;) {
        // a. The user's abort.
        if (zelvo::sys::run_flags().abort_flag) return WAIT_ABORTED;

        // b. The time limit.
        if (limit.running() && limit.expired()) return end_text();

        // c. What is waiting.
        while (_CommCharsWaiting() > 0) {
            char byte = static_cast<char>(_CommReadChar());
            buffer[position] = byte;
            if (byte == end_char) {
                buffer[position] = '\0';
                *size = static_cast<int16_t>(position + 1);
                return 0;
            }
            if (position == capacity - 1)
                std::memmove(buffer, buffer + 1, static_cast<size_t>(capacity - 1));
            else
                ++position;
            if (bytes_seen++ % TIMER_ASK_EVERY == 0 && limit.running() && limit.expired())
                return end_text();
        }

        // d. The heartbeat while nothing waits.
        if (beat.running() && beat.expired()) {
            heartbeat();
            beat.start(HEARTBEAT);
        }
    }
}

int16_t _ModemExpect(const char *command, const char *reply, int32_t hundredths, int16_t tries) {
    for (int16_t attempt = 0; attempt < tries; ++attempt) {
        _CommSendString(command);
        int16_t result = ttrap(hundredths, reply, static_cast<const char *>(nullptr));
        if (result == 0) return 1;
        if (result == WAIT_ABORTED) return WAIT_ABORTED;
    }
    return 0;
}

void _ModemReleaseBuffers() {
    if (!table.held) return;
    for (char *&buffer : table.buffers) {
        _MemFree(buffer);
        buffer = nullptr;
    }
    table.held = false;
}
