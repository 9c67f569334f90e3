// The frame cipher: XOR with the session key repeated across the buffer, each key character
// with bit 7 set.
#include "services/protocol/protocol.h"

void _SetHighBits(char *text)
{
    for (; *text != '\0'; ++text)
        *text = static_cast<char>(static_cast<uint8_t>(*text) | 0x80);
}

void _XorCipher(uint8_t *buffer, uint16_t length, char *key)
{
    _SetHighBits(key);
    const uint8_t *k = reinterpret_cast<const uint8_t *>(key);
    if (k[0] == 0)
        return;                   // an empty key leaves the text as it is
    size_t at = 0;
    for (uint16_t i = 0; i < length; ++i) {
        buffer[i] ^= k[at];
        if (k[++at] == 0)
            at = 0;
    }
}
