// The block allocator: 100 slots, each holding one fixed, zero-filled global block handed out by
// address; the lowest empty slot is used first and a block is given back by its address alone.
#include "services/common/allocator.h"

#include "platform/memory/global_memory.h"

namespace {

constexpr int SLOT_COUNT = 100;

struct Slot {
    void *address;                    // null: the slot is empty
    zelvo::plat::HGLOBAL handle;
};

struct SlotTable {
    Slot slots[SLOT_COUNT];
    int16_t initialised;
};

SlotTable g_table{};

int g_block_fail_after = -1;   // tests: _MemAlloc calls to let through before one fails

bool injected_block_failure_due() {
    if (g_block_fail_after < 0)
        return false;
    if (g_block_fail_after-- == 0)
        return true;
    return false;
}

}  // namespace

void *_MemAlloc(uint16_t size) {
    using namespace zelvo::plat;
    // 1. Clear the table on first use.
    if (!g_table.initialised) {
        for (Slot &slot : g_table.slots)
            slot = {nullptr, nullptr};
        g_table.initialised = 1;
    }
    // 2. The lowest empty slot.
    Slot *free_slot = nullptr;
    for (Slot &slot : g_table.slots)
        if (!slot.address) {
            free_slot = &slot;
            break;
        }
    if (!free_slot || injected_block_failure_due())
        return nullptr;
    // 3. A fixed, zero-filled block, locked; without memory the slot stays empty.
    HGLOBAL handle = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
    if (!handle)
        return nullptr;
    void *address = GlobalLock(handle);
    if (!address) {
        GlobalFree(handle);
        return nullptr;
    }
    *free_slot = {address, handle};
    return address;
}

int16_t _MemFree(void *block) {
    using namespace zelvo::plat;
    // 1. A null address is refused.
    if (!block)
        return 1;
    // 2. The slot holding that address.
    for (Slot &slot : g_table.slots) {
        if (slot.address != block)
            continue;
        // 3. Unlock, then free; a refusal leaves the slot as it is.
        if (!GlobalUnlock(slot.handle) || !GlobalFree(slot.handle))
            return 1;
        // 4. Clear the slot.
        slot = {nullptr, nullptr};
        return 0;
    }
    return 1;
}

namespace zelvo::sys {

int held_blocks() {
    int held = 0;
    for (const Slot &slot : g_table.slots)
        if (slot.address)
            ++held;
    return held;
}

void inject_block_failure(int after) { g_block_fail_after = after < 0 ? -1 : after; }

bool block_failure_pending() { return g_block_fail_after >= 0; }

}  // namespace zelvo::sys
