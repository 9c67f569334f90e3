// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), table-driven, and its hex texts.
#include "services/protocol/protocol.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // One step per bit of the index, lowest first, as the reflected polynomial requires.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> CRC_TABLE = make_crc_table();
static_assert(CRC_TABLE[1] == 0x77073096u && CRC_TABLE[255] == 0x2D02EF8Du);

constexpr char HEX_DIGITS[] = "0123456789abcdef";

}  // namespace

uint32_t _Crc32(const void *data, uint16_t length)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    // Starting from all ones makes leading zero bytes change the result; with length 0 the final
    // inversion gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint16_t i = 0; i < length; ++i)
        crc = (crc >> 8) ^ CRC_TABLE[(crc ^ bytes[i]) & 0xFF];
    return crc ^ 0xFFFFFFFFu;
}

namespace zelvo::protocol {

void crc_hex8(uint32_t crc, char *out)
{
    // The lowest four bits come off first, so the digits fill from right to left: 0xA3F gives
    // "00000a3f".
    for (int i = 7; i >= 0; --i) {
        out[i] = HEX_DIGITS[crc & 0xF];
        crc >>= 4;
    }
    out[8] = '\0';
}

void crc_hex(uint32_t crc, char *out)
{
    char digits[9];
    crc_hex8(crc, digits);
    int first = 0;
    // Stopping at index 7 keeps the last digit, so a CRC of 0 gives "0" and the login key taken
    // from this text is never empty.
    while (first < 7 && digits[first] == '0')
        ++first;
    int n = 0;
    for (int i = first; i < 8; ++i)
        out[n++] = digits[i];
    out[n] = '\0';
}

}  // namespace zelvo::protocol
