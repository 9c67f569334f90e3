// The 7-bit packings of a frame: groups of seven bytes with bit 7 cleared, followed by a byte
// that holds their seven high bits; open tail (leftover bytes as they are, then 0x00) or closed
// tail (the last short group gets its own high-bits byte), and their reversals.
#include "services/protocol/protocol.h"

namespace zelvo::protocol {
namespace {

constexpr uint8_t GROUP_WEIGHTS[7] = {0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// Writes `count` (1..7) bytes with bit 7 cleared, then their high-bits byte; gives count + 1.
size_t pack_group(const uint8_t *in, size_t count, uint8_t *out)
{
    uint8_t high = 0;
    for (size_t k = 0; k < count; ++k) {
        out[k] = in[k] & 0x7F;
        if (in[k] & 0x80)
            high |= GROUP_WEIGHTS[k];
    }
    out[count] = high;
    return count + 1;
}

// Gives bit 7 back to `count` bytes at `in` from the high-bits byte after them, writing to `out`
// (which may lie at or before `in`).
void unpack_group(const uint8_t *in, size_t count, uint8_t *out)
{
    const uint8_t high = in[count];
    for (size_t k = 0; k < count; ++k)
        out[k] = static_cast<uint8_t>(in[k] | ((high & GROUP_WEIGHTS[k]) ? 0x80 : 0x00));
}

}  // namespace

size_t pack7_open(const uint8_t *in, size_t length, uint8_t *out)
{
    size_t at = 0;
    size_t i = 0;
    for (; i + 7 <= length; i += 7)
        at += pack_group(in + i, 7, out + at);
    for (; i < length; ++i)
        out[at++] = in[i];
    out[at++] = 0x00;
    return at;
}

size_t pack7_closed(const uint8_t *in, size_t length, uint8_t *out)
{
    size_t at = 0;
    for (size_t i = 0; i < length; i += 7)
        at += pack_group(in + i, length - i < 7 ? length - i : 7, out + at);
    return at;
}

size_t unpack7_open(uint8_t *buffer, size_t length)
{
    if (length == 0)
        return 0;
    const size_t body = length - 1;            // the closing 0x00 is dropped
    size_t groups = body / 8;
    size_t tail = body % 8;
    if (tail == 7) {                           // not a packed length: keep every byte we can
        ++groups;
        tail = 0;
    }
    size_t out = 0;
    size_t in = 0;
    for (size_t g = 0; g < groups && in + 8 <= length; ++g, in += 8, out += 7)
        unpack_group(buffer + in, 7, buffer + out);
    for (size_t k = 0; k < tail && in < body; ++k)
        buffer[out++] = buffer[in++];
    return out;
}

size_t unpack7_closed(uint8_t *buffer, size_t length)
{
    size_t out = 0;
    size_t in = 0;
    while (in + 1 < length) {
        const size_t count = length - in >= 8 ? 7 : length - in - 1;
        unpack_group(buffer + in, count, buffer + out);
        in += count + 1;
        out += count;
    }
    return out;
}

}  // namespace zelvo::protocol

void _Unpack7Open(uint8_t *buffer, uint16_t *length)
{
    *length = static_cast<uint16_t>(zelvo::protocol::unpack7_open(buffer, *length));
}

void _Unpack7Closed(uint8_t *buffer, uint16_t *length)
{
    *length = static_cast<uint16_t>(zelvo::protocol::unpack7_closed(buffer, *length));
}
