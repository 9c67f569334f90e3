// The ZELV protocol: CRC-32, 7-bit packing, the XOR cipher, frames, the login and the
// acknowledged sending of a file. The pure byte operations (zelvo::protocol) are shared with
// the registration service.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zelvo::protocol {

constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t FRAME_END = 0x0A;
constexpr uint8_t CTRL_Z = 0x1A;

constexpr int16_t PACK_NONE = 0;
constexpr int16_t PACK_OPEN = 1;
constexpr int16_t PACK_CLOSED = 2;

constexpr int MIN_BLOCK_SIZE = 128;
constexpr int MAX_BLOCK_SIZE = 2048;
constexpr int CHECK_DIGITS = 8;          // the CRC of a frame, zero-padded hex
constexpr int LOGIN_LINE_SIZE = 80;      // the buffer the login line is built in
constexpr int32_t LOGIN_WAIT = 400;      // hundredths of a second for each login answer

// Data bytes of a full chunk for block size B and a packing mode.
constexpr int chunk_size(int block_size, int packing_mode)
{
    return packing_mode != PACK_NONE ? block_size - block_size / 8 - 9 : block_size - 9;
}

// Packed lengths of `length` input bytes.
constexpr size_t packed_open_length(size_t length) { return 8 * (length / 7) + length % 7 + 1; }
constexpr size_t packed_closed_length(size_t length)
{
    return 8 * (length / 7) + (length % 7 ? length % 7 + 1 : 0);
}

// Packs `length` bytes of `in` into `out` (room for the packed length); gives the packed length.
size_t pack7_open(const uint8_t *in, size_t length, uint8_t *out);
size_t pack7_closed(const uint8_t *in, size_t length, uint8_t *out);
// Reverse the packings in place; give the unpacked length.
size_t unpack7_open(uint8_t *buffer, size_t length);
size_t unpack7_closed(uint8_t *buffer, size_t length);

// The CRC-32 as lowercase hex: without leading zeros (login key), or exactly eight digits.
// `out` has room for nine bytes.
void crc_hex(uint32_t crc, char *out);
void crc_hex8(uint32_t crc, char *out);

}  // namespace zelvo::protocol

uint32_t _Crc32(const void *data, uint16_t length);
void _Pack7Open(uint8_t *buffer, uint16_t *length);
void _Pack7Closed(uint8_t *buffer, uint16_t *length);
void _Unpack7Open(uint8_t *buffer, uint16_t *length);
void _Unpack7Closed(uint8_t *buffer, uint16_t *length);
void _XorCipher(uint8_t *buffer, uint16_t length, char *key);
void _SetHighBits(char *text);
int16_t _PackBufferTake(uint16_t block_size);    // 0, or 105 when no memory
void _PackBufferGive();
// The chunk of *length bytes in `buffer` becomes the frame on the line (then a NUL); *length
// becomes the frame's length. `key` gets bit 7 set in place.
void _BuildFrame(uint8_t *buffer, uint16_t *length, char *key, int16_t packing_mode);
// 0 sent and acknowledged; 101 the file cannot be opened or read; 105 no memory; 108 a frame not
// acknowledged or the wait failed; 110 aborted.
int16_t _SendFile(const char *path, char *key, int16_t tries, int16_t packing_mode,
                  int16_t block_size, int16_t seconds);
// 1 verified; 0 not verified. `key` (at least 9 bytes) receives the session key.
int16_t _ServiceLogin(const char *header, char *key, int16_t tries, int32_t line_rate,
                      int32_t requested_rate);

namespace zelvo::sys {
bool pack_buffer_held();             // for the end-of-run checks
}
