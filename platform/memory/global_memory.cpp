// Global memory on the C++ heap: each handle owns one zero-filled (when asked) block that never
// moves while it exists; unknown or freed handles are refused, and tests can inject a failure.
#include "platform/memory/global_memory.h"
#include "platform/memory/failure_countdown.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

namespace zelvo::plat {

struct GlobalBlock {
    std::unique_ptr<std::byte[]> data;
    uint32_t size = 0;
    int locks = 0;
};

namespace {

struct Heap {
    std::mutex lock;
    std::unordered_set<GlobalBlock *> live;   // handles handed out and not yet freed
    FailureCountdown failure;                 // an allocation a test asked to fail
};

Heap &heap() {
    static Heap instance;
    return instance;
}

// Consumes one step of the injected failure; true when this allocation is the one to fail.
bool injected_failure_due(Heap &h) {
    return h.failure.due();
}

}  // namespace

HGLOBAL GlobalAlloc(uint16_t flags, uint32_t size) {
    Heap &h = heap();
    std::lock_guard guard(h.lock);
    if (injected_failure_due(h))
        return nullptr;
    std::unique_ptr<GlobalBlock> block(new (std::nothrow) GlobalBlock);
    if (!block)
        return nullptr;
    // A block of zero bytes still gets an address of its own.
    const size_t bytes = size == 0 ? 1 : size;
    block->data.reset(new (std::nothrow) std::byte[bytes]);
    if (!block->data)
        return nullptr;
    if (flags & GMEM_ZEROINIT)
        std::memset(block->data.get(), 0, bytes);
    block->size = size;
    try {
        h.live.insert(block.get());
    } catch (...) {
        return nullptr;
    }
    return block.release();
}

void *GlobalLock(HGLOBAL block) {
    Heap &h = heap();
    std::lock_guard guard(h.lock);
    if (!h.live.contains(block))
        return nullptr;
    ++block->locks;
    return block->data.get();
}

bool GlobalUnlock(HGLOBAL block) {
    Heap &h = heap();
    std::lock_guard guard(h.lock);
    if (!h.live.contains(block) || block->locks == 0)
        return false;
    --block->locks;
    return true;
}

bool GlobalFree(HGLOBAL block) {
    Heap &h = heap();
    std::lock_guard guard(h.lock);
    if (h.live.erase(block) == 0)
        return false;
    delete block;
    return true;
}

void inject_allocation_failure(int after) {
    Heap &h = heap();
    std::lock_guard guard(h.lock);
    h.failure.arm(after);
}

bool allocation_failure_pending() {
    Heap &h = heap();
    std::lock_guard guard(h.lock);
    return h.failure.pending();
}

int live_global_blocks() {
    Heap &h = heap();
    std::lock_guard guard(h.lock);
    return static_cast<int>(h.live.size());
}

}  // namespace zelvo::plat
