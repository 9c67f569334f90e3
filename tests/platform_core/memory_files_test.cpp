// Global memory (zero fill, fixed blocks, unknown handles, injected failure) and private files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/files.h"
#include "platform/memory/global_memory.h"

using namespace zelvo::plat;

namespace {

TEST(GlobalMemory, BlocksAreZeroFilledFixedAndCounted) {
    // The count covers the whole program, so the test compares with its value at the start rather
    // than with zero.
    const int before = live_global_blocks();
    HGLOBAL a = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 64);
    HGLOBAL b = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(live_global_blocks(), before + 2);
    auto *pa = static_cast<unsigned char *>(GlobalLock(a));
    auto *pb = static_cast<unsigned char *>(GlobalLock(b));
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pa, pb);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(pa[i], 0) << i;
    // The two blocks get different fill bytes. If they overlapped, filling the second would change
    // the first, which the check of its last byte would show.
    std::memset(pa, 0xA5, 64);
    std::memset(pb, 0x5A, 64);
    EXPECT_EQ(GlobalLock(a), pa);   // the block does not move
    EXPECT_EQ(pa[63], 0xA5);
    // Locks are counted. The block was locked twice, so two unlocks succeed and the third is
    // refused.
    EXPECT_TRUE(GlobalUnlock(a));
    EXPECT_TRUE(GlobalUnlock(a));
    EXPECT_FALSE(GlobalUnlock(a));  // no lock left to take back
    EXPECT_TRUE(GlobalFree(a));
    EXPECT_TRUE(GlobalFree(b));
    EXPECT_EQ(live_global_blocks(), before);
}

TEST(GlobalMemory, UnknownAndFreedHandlesAreRefused) {
    HGLOBAL a = GlobalAlloc(GMEM_FIXED, 8);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(GlobalFree(a));
    // The stale handle is used on purpose. No allocation comes between, because a new block might
    // get the same address and make the handle valid again.
    EXPECT_FALSE(GlobalFree(a));
    EXPECT_EQ(GlobalLock(a), nullptr);
    EXPECT_FALSE(GlobalUnlock(a));
    // This is a real address that was not handed out by GlobalAlloc, so it must be refused like a
    // freed one.
    int not_a_block = 0;
    EXPECT_FALSE(GlobalFree(reinterpret_cast<HGLOBAL>(&not_a_block)));
    EXPECT_FALSE(GlobalFree(nullptr));
}

TEST(GlobalMemory, InjectedFailureHitsTheCountedAllocationOnly) {
    const int before = live_global_blocks();
    // The number is how many allocations still succeed. With 2, the third fails and the fourth
    // succeeds again, so the failure happens once and needs no switching off.
    inject_allocation_failure(2);
    HGLOBAL first = GlobalAlloc(GMEM_FIXED, 4);
    HGLOBAL second = GlobalAlloc(GMEM_FIXED, 4);
    HGLOBAL third = GlobalAlloc(GMEM_FIXED, 4);
    HGLOBAL fourth = GlobalAlloc(GMEM_FIXED, 4);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr);
    EXPECT_EQ(live_global_blocks(), before + 3);
    GlobalFree(first);
    GlobalFree(second);
    GlobalFree(fourth);
    // Zero would make the very next allocation fail, and -1 takes that back. The allocation below
    // succeeds because of the second call.
    inject_allocation_failure(0);
    inject_allocation_failure(-1);
    HGLOBAL after_off = GlobalAlloc(GMEM_FIXED, 4);
    EXPECT_NE(after_off, nullptr);
    GlobalFree(after_off);
}

// A new directory for one test, removed with all it holds when the test's scope ends, also after a
// failed ASSERT.
struct Scratch {
    std::string path;
    Scratch() {
        // This must be an array that can be written to, since mkdtemp puts the chosen letters in
        // place of the X's.
        char pattern[] = "/tmp/zelvo-files-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Scratch() {
        std::string cmd = "rm -rf '" + path + "'";
        (void)std::system(cmd.c_str());
    }
};

TEST(Files, PrivateFileIsWrittenReadAndSeeked) {
    Scratch dir;
    const std::string path = dir.path + "/data.txt";
    // Under this mask an ordinary create would typically end up as 0644. The 0600 found below must
    // therefore come from create_private_file itself.
    umask(022);
    HFILE out = create_private_file(path.c_str());
    ASSERT_NE(out, HFILE_ERROR);
    EXPECT_EQ(write_file(out, "hello world", 11), 11);
    EXPECT_EQ(close_file(out), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    HFILE in = open_for_reading(path.c_str());
    ASSERT_NE(in, HFILE_ERROR);
    EXPECT_EQ(file_length(in), 11);
    // The last argument chooses where the offset counts from: 0 is the start and 2 the end. In the
    // 11-byte file, -5 from the end is therefore also position 6, and an unknown choice such as 7
    // gives -1.
    EXPECT_EQ(seek_file(in, 6, 0), 6);
    char buffer[16] = {};
    // Sixteen bytes are asked for and the five that remain are given. The zeroed buffer supplies
    // the NUL for the comparison, and the next read gives 0 at the end of the file.
    EXPECT_EQ(read_file(in, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "world");
    EXPECT_EQ(read_file(in, buffer, sizeof buffer), 0);
    EXPECT_EQ(seek_file(in, -5, 2), 6);
    EXPECT_EQ(seek_file(in, 0, 7), -1);
    EXPECT_EQ(close_file(in), 0);
    EXPECT_TRUE(file_exists(path.c_str()));
    EXPECT_TRUE(delete_file(path.c_str()));
    EXPECT_FALSE(file_exists(path.c_str()));
    EXPECT_EQ(open_for_reading(path.c_str()), HFILE_ERROR);
}

TEST(Files, CreateTruncatesAndMakesExistingFilePrivate) {
    Scratch dir;
    const std::string path = dir.path + "/old.txt";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(fd, "old contents", 12), 12);
    close(fd);
    // The mode given to open is cut down by the umask, so chmod sets it for certain. The file then
    // starts out readable by others.
    chmod(path.c_str(), 0644);
    HFILE out = create_private_file(path.c_str());
    ASSERT_NE(out, HFILE_ERROR);
    // The length is checked before anything is written, so the 0 comes from the create alone.
    EXPECT_EQ(file_length(out), 0);
    close_file(out);
    struct stat st {};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Files, CreateRefusesLinkAndFifo) {
    Scratch dir;
    const std::string target = dir.path + "/target";
    const std::string link = dir.path + "/link";
    const std::string fifo = dir.path + "/fifo";
    {
        int fd = open(target.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(write(fd, "keep", 4), 4);
        close(fd);
    }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // Opening a FIFO for writing normally waits for a reader, and there is none here. The refusal
    // has to come without that wait, or the test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(create_private_file(link.c_str()), HFILE_ERROR);
    EXPECT_EQ(create_private_file(fifo.c_str()), HFILE_ERROR);
    struct stat st {};
    stat(target.c_str(), &st);
    // The refused create did not reach through the link: the target still has its four bytes and
    // was not cut to nothing.
    EXPECT_EQ(st.st_size, 4);
    EXPECT_EQ(open_for_reading(dir.path.c_str()), HFILE_ERROR);   // a directory is not a file
}

TEST(Files, InjectedWriteFailureActsAsFullDisk) {
    Scratch dir;
    const std::string path = dir.path + "/full.txt";
    HFILE out = create_private_file(path.c_str());
    ASSERT_NE(out, HFILE_ERROR);
    // One write succeeds, the next fails and the one after succeeds again. The file ends as
    // "abef", so the failed write left no bytes and did not move the position.
    inject_write_failure(1);
    EXPECT_EQ(write_file(out, "ab", 2), 2);
    EXPECT_EQ(write_file(out, "cd", 2), -1);
    EXPECT_EQ(write_file(out, "ef", 2), 2);
    close_file(out);
    HFILE in = open_for_reading(path.c_str());
    char buffer[8] = {};
    EXPECT_EQ(read_file(in, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "abef");
    close_file(in);
}

TEST(Files, BadArgumentsFail) {
    EXPECT_EQ(open_for_reading(nullptr), HFILE_ERROR);
    EXPECT_EQ(create_private_file(""), HFILE_ERROR);
    char buffer[4];
    EXPECT_EQ(read_file(HFILE_ERROR, buffer, 4), -1);
    EXPECT_EQ(write_file(HFILE_ERROR, buffer, 4), -1);
    EXPECT_EQ(close_file(HFILE_ERROR), -1);
    EXPECT_FALSE(delete_file(nullptr));
}

}  // namespace
