// The block allocator: every working buffer of the services library comes from one table of
// 100 slots and is given back by address.
#pragma once
#include <cstdint>

void *_MemAlloc(uint16_t size);   // zero-filled block, or null (no slot free, no memory)
int16_t _MemFree(void *block);    // 0 given back; 1 unknown or null address, or platform refusal

namespace zelvo::sys {
int held_blocks();                // blocks taken and not given back (for the end-of-run checks)
// Tests: the _MemAlloc `after` calls from now fails as if no slot were free (-1 turns it off);
// pending while it has not struck yet.
void inject_block_failure(int after);
bool block_failure_pending();
}
