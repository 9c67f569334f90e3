// The packing buffer (2 x the block size, from the block allocator) and the in-place packings
// that write through it.
#include "services/common/allocator.h"
#include "services/protocol/protocol.h"

#include <cstring>

namespace {

uint8_t *pack_buffer = nullptr;
size_t pack_buffer_size = 0;

// Packs through the packing buffer; a text that would not fit there is left as it is, since
// nothing of the frame may be written past the buffer.
void pack_in_place(uint8_t *buffer, uint16_t *length, bool closed)
{
    using namespace zelvo::protocol;
    const size_t packed = closed ? packed_closed_length(*length) : packed_open_length(*length);
    if (pack_buffer == nullptr || packed > pack_buffer_size)
        return;
    const size_t n = closed ? pack7_closed(buffer, *length, pack_buffer)
                            : pack7_open(buffer, *length, pack_buffer);
    std::memcpy(buffer, pack_buffer, n);
    *length = static_cast<uint16_t>(n);
}

}  // namespace

int16_t _PackBufferTake(uint16_t block_size)
{
    if (pack_buffer != nullptr)
        _PackBufferGive();
    const uint32_t size = 2u * block_size;
    if (size == 0 || size > 0xFFFF)
        return 105;
    pack_buffer = static_cast<uint8_t *>(_MemAlloc(static_cast<uint16_t>(size)));
    if (pack_buffer == nullptr)
        return 105;
    pack_buffer_size = size;
    return 0;
}

void _PackBufferGive()
{
    if (pack_buffer != nullptr)
        _MemFree(pack_buffer);
    pack_buffer = nullptr;
    pack_buffer_size = 0;
}

void _Pack7Open(uint8_t *buffer, uint16_t *length) { pack_in_place(buffer, length, false); }

void _Pack7Closed(uint8_t *buffer, uint16_t *length) { pack_in_place(buffer, length, true); }

namespace zelvo::sys {
bool pack_buffer_held() { return pack_buffer != nullptr; }
}
