// Shared pieces of the protocol tests: a bitwise CRC-32 to check against, the scripted line and
// virtual clock with the status lines collected, and frames decoded back into their data.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/time_source.h"
#include "platform/comm/scripted_line.h"
#include "services/clock/clock.h"
#include "services/common/allocator.h"
#include "services/common/run_flags.h"
#include "services/modem/response.h"
#include "services/protocol/protocol.h"
#include "services/serial/serial.h"
#include "services/status/status.h"
#include "zelvsys.h"

namespace protocol_test {

// CRC-32 computed bit by bit, independent of the table the library uses.
inline uint32_t bitwise_crc32(std::string_view bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline std::string hex(uint32_t value, bool pad)
{
    char text[16];
    std::snprintf(text, sizeof text, pad ? "%08x" : "%x", value);
    return text;
}

inline std::vector<std::string> &status_lines()
{
    static std::vector<std::string> lines;
    return lines;
}

inline int16_t collect_status(intptr_t value)
{
    status_lines().push_back(reinterpret_cast<const char *>(value));
    return 0;
}

// The frames in what was written: each up to and including its LF.
inline std::vector<std::string> split_frames(const std::string &written)
{
    std::vector<std::string> frames;
    size_t start = 0;
    for (size_t lf; (lf = written.find('\n', start)) != std::string::npos; start = lf + 1)
        frames.push_back(written.substr(start, lf - start + 1));
    return frames;
}

class LineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zelvo::plat::set_time_source(&clock);
        zelvo::sys::run_flags() = {};
        status_lines().clear();
        blocks = zelvo::sys::held_blocks();
        _StatusOpen(nullptr, 4, collect_status);
        port();   // the port exists from now on
        ASSERT_EQ(_CommOpen("1", 2400, 'N', 8, 1), 0);
        port().take_written();
        events_base = port().events().size();
    }
    void TearDown() override
    {
        _CommClose();
        _StatusClose();
        _ModemReleaseBuffers();
        _TimerReset();
        zelvo::sys::run_flags() = {};
        EXPECT_EQ(zelvo::sys::held_blocks(), blocks) << "a buffer was not given back";
        EXPECT_FALSE(zelvo::sys::pack_buffer_held());
        zelvo::plat::set_time_source(nullptr);
    }
    zelvo::plat::ScriptedPort &port() { return line.port("COM1"); }
    int times(const std::string &text) const
    {
        int n = 0;
        for (const auto &l : status_lines())
            n += l == text;
        return n;
    }
    bool saw(const std::string &text) const { return times(text) > 0; }

    zelvo::plat::VirtualClock clock{{2026, 12, 20}, 500000, 10};
    zelvo::plat::ScriptedLine line;
    int blocks = 0;
    size_t events_base = 0;   // events of the port before the test's own
};

}  // namespace protocol_test
