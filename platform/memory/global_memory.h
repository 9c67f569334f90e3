// Global memory (GlobalAlloc/Lock/Unlock/Free) on the C++ heap behind handles: blocks are
// zero-filled when asked, never move while held, and allocation failure can be injected by tests.
#pragma once
#include <cstdint>

namespace zelvo::plat {

using HGLOBAL = struct GlobalBlock *;

constexpr uint16_t GMEM_FIXED = 0x0000;
constexpr uint16_t GMEM_MOVEABLE = 0x0002;
constexpr uint16_t GMEM_ZEROINIT = 0x0040;

// A new block of `size` bytes (zero-filled with GMEM_ZEROINIT), or null when memory is exhausted
// or an injected failure is due.
HGLOBAL GlobalAlloc(uint16_t flags, uint32_t size);
// The block's address (fixed while the block exists), or null for an unknown handle.
void *GlobalLock(HGLOBAL block);
// true when the handle is a live, locked block (the lock is taken back); false otherwise.
bool GlobalUnlock(HGLOBAL block);
// true when the block existed and is freed; false for an unknown or already freed handle.
bool GlobalFree(HGLOBAL block);

// Tests: make the allocation `after` calls from now fail (0 = the next one); -1 turns it off.
void inject_allocation_failure(int after);
// Tests: true while an injected failure has not struck yet.
bool allocation_failure_pending();
// Tests: the number of blocks allocated and not yet freed.
int live_global_blocks();

}  // namespace zelvo::plat
