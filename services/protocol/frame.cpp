// One frame on the line: the chunk and its CRC-32 as eight lowercase hex digits, packed into
// 7-bit bytes, enciphered with the session key, ended by LF and followed by a NUL.
#include "services/protocol/protocol.h"

#include <cstring>

void _BuildFrame(uint8_t *buffer, uint16_t *length, char *key, int16_t packing_mode)
{
    using namespace zelvo::protocol;
    // 1-2. The check digits after the data.
    char digits[9];
    crc_hex8(_Crc32(buffer, *length), digits);
    std::memcpy(buffer + *length, digits, CHECK_DIGITS);
    *length = static_cast<uint16_t>(*length + CHECK_DIGITS);
    // 3. Pack.
    if (packing_mode == PACK_OPEN)
        _Pack7Open(buffer, length);
    else if (packing_mode == PACK_CLOSED)
        _Pack7Closed(buffer, length);
    // 4. Encipher.
    _XorCipher(buffer, *length, key);
    // 5. LF ends the frame, a NUL follows.
    buffer[*length] = FRAME_END;
    *length = static_cast<uint16_t>(*length + 1);
    buffer[*length] = 0;
}
