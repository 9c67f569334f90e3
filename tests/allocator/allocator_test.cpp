// The block allocator: the 100-slot limit, reuse of a freed slot, zero-filled blocks, refused
// addresses and a platform without memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/memory/global_memory.h"
#include "services/common/allocator.h"

namespace {

// Gives back, at the end of a test, every block the test still holds.
class AllocatorTest : public testing::Test {
protected:
    std::vector<void *> held;
    void *take(uint16_t size) {
        void *block = _MemAlloc(size);
        if (block)
            held.push_back(block);
        return block;
    }
    // `block` is a copy, so give(held[41]) keeps its address while erase shifts the vector.
    // Dropping it from `held` keeps TearDown from freeing it twice.
    void give(void *block) {
        ASSERT_EQ(_MemFree(block), 0);
        std::erase(held, block);
    }
    // Runs even after a failed ASSERT. It also cancels an injected failure that was never used up,
    // so the next test starts with a working platform.
    void TearDown() override {
        for (void *block : held)
            _MemFree(block);
        zelvo::plat::inject_allocation_failure(-1);
        EXPECT_EQ(zelvo::sys::held_blocks(), 0);
    }
};

TEST_F(AllocatorTest, HundredAndFirstBlockFails) {
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(take(16), nullptr) << "block " << i + 1;
    EXPECT_EQ(zelvo::sys::held_blocks(), 100);
    // Read before the refused request, so a platform block taken and then lost would show as a
    // difference.
    const int platform_blocks = zelvo::plat::live_global_blocks();
    EXPECT_EQ(take(16), nullptr);
    EXPECT_EQ(zelvo::plat::live_global_blocks(), platform_blocks);   // nothing taken for it
}

TEST_F(AllocatorTest, FreedSlotIsUsedByTheNextBlock) {
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(take(8), nullptr);
    // A block from the middle, so the freed one is not simply the last one taken.
    give(held[41]);
    EXPECT_EQ(zelvo::sys::held_blocks(), 99);
    EXPECT_NE(take(8), nullptr);
    EXPECT_EQ(take(8), nullptr);   // the table is full again: the one free slot was reused
}

TEST_F(AllocatorTest, BlocksAreZeroFilledAlsoWhenASlotIsReused) {
    auto *first = static_cast<unsigned char *>(take(256));
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(first[i], 0);
    // Dirties the block, so a reused one handed out without clearing would show 0xCD.
    std::memset(first, 0xCD, 256);
    give(first);
    auto *again = static_cast<unsigned char *>(take(256));
    ASSERT_NE(again, nullptr);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(again[i], 0) << "byte " << i;
}

TEST_F(AllocatorTest, BlocksDoNotOverlap) {
    std::vector<unsigned char *> blocks;
    for (int i = 0; i < 20; ++i) {
        auto *b = static_cast<unsigned char *>(take(100));
        ASSERT_NE(b, nullptr);
        std::memset(b, i + 1, 100);
        blocks.push_back(b);
    }
    // Checked only after all 20 are filled: an overlap would leave a later block's number in an
    // earlier one.
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 100; ++j)
            ASSERT_EQ(blocks[i][j], i + 1);
}

TEST_F(AllocatorTest, RefusedAddressesChangeNothing) {
    void *block = take(32);
    ASSERT_NE(block, nullptr);
    int never_taken = 0;
    EXPECT_EQ(_MemFree(nullptr), 1);
    EXPECT_EQ(_MemFree(&never_taken), 1);
    EXPECT_EQ(_MemFree(static_cast<char *>(block) + 1), 1);   // inside a block is not its address
    EXPECT_EQ(zelvo::sys::held_blocks(), 1);
    give(block);
    EXPECT_EQ(_MemFree(block), 1);   // the second time
    EXPECT_EQ(zelvo::sys::held_blocks(), 0);
}

TEST_F(AllocatorTest, NoMemoryGivesNullAndLeavesTheSlotEmpty) {
    ASSERT_NE(take(8), nullptr);
    // With 0 the very next allocation fails, and only that one: the request after it succeeds.
    zelvo::plat::inject_allocation_failure(0);
    EXPECT_EQ(take(8), nullptr);
    EXPECT_EQ(zelvo::sys::held_blocks(), 1);
    EXPECT_NE(take(8), nullptr);
    EXPECT_EQ(zelvo::sys::held_blocks(), 2);
}

TEST_F(AllocatorTest, LargestAndEmptySizes) {
    // 65535 is the largest uint16_t, so the last byte is at index 65534.
    auto *big = static_cast<unsigned char *>(take(65535));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big[65534], 0);
    big[65534] = 1;
    // An empty request still gets a non-null address, which `take` records and TearDown has to
    // give back.
    EXPECT_NE(take(0), nullptr);
}

}  // namespace
