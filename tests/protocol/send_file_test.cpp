// Sending a file as frames: chunks, the Ctrl-Z rules, the empty last frame, answers, partial
// writes, and every way out giving back the buffers and the file.
#include "protocol_fixture.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "platform/memory/global_memory.h"
#include "tools/zelvo-service/call.h"

using namespace protocol_test;
using namespace zelvo::protocol;

namespace {

// Sends temporary files with _SendFile over the scripted line and decodes what was written with
// the service's check_frame, so the tests compare file data, not raw bytes. A frame with fewer
// than N data bytes ends the transfer, and most expected frame lists follow from that. Answers are
// set off by the LF closing each frame, and the waits run on virtual time. After each test the
// fixtures check that the descriptor and the buffers were given back, whichever way the transfer
// ended.
const std::string ACK_BYTE(1, '\x06');
const std::string NAK_BYTE(1, '\x15');
constexpr int BLOCK = 200;
// Data bytes in a full frame at this BLOCK; the two must be changed together.
constexpr int N = 166;
const std::string KEY_TEXT = "5e1f00a";

// The count includes the directory entries "." and ".." and the descriptor used for reading, so
// only the difference between two counts means anything.
int open_descriptors()
{
    int n = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++n;
        closedir(dir);
    }
    return n;
}

class SendFile : public LineTest {
protected:
    void SetUp() override
    {
        // The base opens the port first, so whatever that holds open is in the count taken below.
        LineTest::SetUp();
        char name[] = "/tmp/zelvo-send-XXXXXX";
        const int fd = mkstemp(name);
        // Only the name is needed. Closing before the count keeps this descriptor out of it.
        close(fd);
        path = name;
        descriptors = open_descriptors();
    }
    void TearDown() override
    {
        EXPECT_EQ(open_descriptors(), descriptors) << "the file was left open";
        unlink(path.c_str());
        LineTest::TearDown();
    }
    void write_file(const std::string &bytes)
    {
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before it is sent. Binary mode passes each byte through as given.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Within a frame all bytes but the LF have bit 7 set, so each frame sets off one ACK, even
    // when it is written in pieces.
    void ack_every_frame() { port().answer("\n", ACK_BYTE, 50, -1); }
    int16_t send(int16_t tries = 3, int16_t seconds = 5)
    {
        // Copied again for each call, because the cipher sets bit 7 in the key it is given.
        std::copy(KEY_TEXT.begin(), KEY_TEXT.end(), key);
        key[KEY_TEXT.size()] = '\0';
        return _SendFile(path.c_str(), key, tries, PACK_OPEN, BLOCK, seconds);
    }
    // The data of each frame written, as the service decodes it.
    std::vector<std::string> chunks()
    {
        std::vector<std::string> out;
        for (const std::string &frame : split_frames(port().written())) {
            std::string data;
            EXPECT_EQ(zelvo::service::check_frame(std::string_view(frame).substr(0, frame.size() - 1), KEY_TEXT,
                                                  BLOCK, data),
                      zelvo::service::FrameCheck::Ok);
            // Added even when the check fails, so that later chunks keep their place in the list.
            out.push_back(data);
        }
        return out;
    }
    std::string path;
    char key[12] = {};
    int descriptors = 0;
};

// Letters only, so no Ctrl-Z rule applies. 166 is not a multiple of 26: the second chunk starts
// with 'K', not 'A', so a repeated or swapped chunk shows in the joined data.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('A' + i % 26);
    return s;
}

}  // namespace

TEST_F(SendFile, EmptyFileSendsOneElevenByteFrame)
{
    write_file("");
    ack_every_frame();
    EXPECT_EQ(send(), 0);
    const auto frames = split_frames(port().written());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), 11u);
    EXPECT_EQ(chunks(), std::vector<std::string>{""});
    EXPECT_TRUE(saw("Transmission successful"));
}

TEST_F(SendFile, ChunkBoundaries)
{
    struct Case {
        size_t size;
        std::vector<size_t> frames;   // data bytes per frame
    };
    // A size that is a multiple of N needs an empty frame to mark the end; any other size ends
    // with its own short frame. For 600 bytes that is 600 - 498 = 102.
    const Case cases[] = {
        {1, {1}},
        {N - 1, {N - 1}},
        {N, {N, 0}},
        {N + 1, {N, 1}},
        {2 * N, {N, N, 0}},
        {600, {N, N, N, 600 - 3 * N}},
    };
    for (const Case &c : cases) {
        // Drops the frames of the previous case, since chunks() decodes everything written so far.
        port().take_written();
        write_file(pattern(c.size));
        ack_every_frame();
        ASSERT_EQ(send(), 0) << c.size;
        const auto got = chunks();
        std::vector<size_t> sizes;
        std::string joined;
        for (const auto &chunk : got) {
            sizes.push_back(chunk.size());
            joined += chunk;
        }
        EXPECT_EQ(sizes, c.frames) << c.size;
        EXPECT_EQ(joined, pattern(c.size)) << c.size;
        const auto frames = split_frames(port().written());
        for (size_t i = 0; i < frames.size(); ++i)
            if (sizes[i] == static_cast<size_t>(N)) {
                EXPECT_EQ(frames[i].size(), static_cast<size_t>(BLOCK)) << "a full frame is the block size";
            }
    }
}

TEST_F(SendFile, CtrlZRules)
{
    const std::string z(1, '\x1A');
    struct Case {
        const char *name;
        std::string file;
        std::vector<std::string> chunks;
    };
    // 165 letters, so an added Ctrl-Z is the last byte of a full chunk. There the sender can tell
    // whether it ends the file only by reading one byte further.
    const std::string head = pattern(N - 1);
    // A Ctrl-Z is dropped only as the very last byte of the file. The byte read ahead to find that
    // out must open the next frame, or "xyz" would arrive as "yz".
    const Case cases[] = {
        {"last byte is not sent", "abc" + z, {"abc"}},
        {"only byte", z, {""}},
        {"in the middle stays, next byte starts the next frame", head + z + "xyz", {head + z, "xyz"}},
        {"one byte after it goes alone", head + z + "q", {head + z, "q"}},
        {"two at the end: the last is eaten", "ab" + z + z, {"ab" + z}},
        // A full chunk whose Ctrl-Z is eaten is short already: no empty frame follows it.
        {"full chunk ending the file", head + z, {head}},
    };
    for (const Case &c : cases) {
        port().take_written();
        write_file(c.file);
        ack_every_frame();
        ASSERT_EQ(send(), 0) << c.name;
        EXPECT_EQ(chunks(), c.chunks) << c.name;
    }
}

TEST_F(SendFile, CtrlZLogLines)
{
    write_file(pattern(N - 1) + "\x1A" + "q");
    ack_every_frame();
    ASSERT_EQ(send(), 0);
    EXPECT_TRUE(saw("^Z is not at end of file"));
    EXPECT_TRUE(saw("we read 166 bytes"));
    // The byte read ahead is counted with the second chunk, not the first.
    EXPECT_TRUE(saw("we read 1 bytes"));
    // Cleared so that the last check can only be met by the second file. The ACKs set up above
    // still answer it.
    status_lines().clear();
    port().take_written();
    write_file("abc\x1A");
    ASSERT_EQ(send(), 0);
    EXPECT_TRUE(saw("eating the ^Z"));
}

TEST_F(SendFile, AnswersAndTries)
{
    struct Case {
        const char *name;
        std::vector<std::string> answers;   // "" is no answer (a time-out)
        int16_t result;
        int frames_written;
    };
    // NAKs and time-outs both use up a try, but only a NAK has the frame written again. NAK,
    // time-out, NAK therefore spends three tries on two frames, and the last NAK brings no further
    // write.
    const Case cases[] = {
        {"NAK NAK ACK", {NAK_BYTE, NAK_BYTE, ACK_BYTE}, 0, 3},
        {"NAK NAK NAK", {NAK_BYTE, NAK_BYTE, NAK_BYTE}, ZELVO_ERR_TRANSFER, 3},
        {"time-out time-out ACK", {"", "", ACK_BYTE}, 0, 1},
        {"three time-outs", {"", "", ""}, ZELVO_ERR_TRANSFER, 1},
        {"NAK time-out NAK", {NAK_BYTE, "", NAK_BYTE}, ZELVO_ERR_TRANSFER, 2},
    };
    // After each frame written, the answers up to the next NAK or ACK are scheduled; each
    // time-out before an answer puts it one answer wait (5 s) later.
    const std::vector<std::string> *answers = nullptr;
    size_t next = 0;
    port().on_write([&answers, &next](zelvo::plat::ScriptedPort &line_port, std::string_view written) {
        // Ignores writes outside the cases and pieces that do not finish a frame.
        if (answers == nullptr || written.empty() || written.back() != '\n')
            return;
        uint32_t delay = 100;
        while (next < answers->size()) {
            const std::string &a = (*answers)[next++];
            if (a.empty()) {
                // Must match the five seconds passed to send. Two time-outs before an ACK put it
                // at 100 + 2 * 5000 = 10100 ms, inside the third wait.
                delay += 5000;
                continue;
            }
            line_port.deliver_in(delay, a);
            // One answer per frame: the rest stay in the list until the sender writes again.
            break;
        }
    });
    for (const Case &c : cases) {
        auto &p = port();
        p.take_written();
        answers = &c.answers;
        next = 0;
        // Twelve bytes fit in one short frame, so any further frame counted is a repeat.
        write_file("short record");
        status_lines().clear();
        EXPECT_EQ(send(3, 5), c.result) << c.name;
        EXPECT_EQ(split_frames(p.written()).size(), static_cast<size_t>(c.frames_written)) << c.name;
        // An answer still on its way would reach the next case and be taken for its first.
        EXPECT_EQ(p.scheduled_input(), 0) << c.name;
    }
    answers = nullptr;
}

TEST_F(SendFile, AbortWhileWaitingEndsWith110)
{
    write_file("abc");
    port().on_write([](zelvo::plat::ScriptedPort &, std::string_view) { zelvo::sys::run_flags().abort_flag = 1; });
    EXPECT_EQ(send(), ZELVO_ERR_ABORTED);
}

TEST_F(SendFile, PartialWritesAreContinuedAfter250ms)
{
    write_file(pattern(N));
    // The 200-byte frame then goes out as 64, 64, 64 and 8 bytes, and the status lines count down
    // what is left: 200, 136, 72.
    port().set_write_limit(64);
    ack_every_frame();
    ASSERT_EQ(send(), 0);
    EXPECT_TRUE(saw("_CommWriteString() wrote 64 of 200 bytes"));
    EXPECT_TRUE(saw("_CommWriteString() wrote 64 of 136 bytes"));
    EXPECT_TRUE(saw("_CommWriteString() wrote 64 of 72 bytes"));
    std::vector<uint32_t> times;
    for (const auto &e : port().events())
        if (e.kind == zelvo::plat::LineEvent::Kind::Wrote)
            times.push_back(e.ms);
    ASSERT_GE(times.size(), 4u);
    // Checks the three pauses between the four pieces of the first frame; the empty frame after it
    // is not timed.
    for (size_t i = 1; i < 4; ++i)
        EXPECT_GE(times[i] - times[i - 1], 250u);
    EXPECT_EQ(chunks(), (std::vector<std::string>{pattern(N), ""}));
}

TEST_F(SendFile, MissingFileSendsNothing)
{
    unlink(path.c_str());
    EXPECT_EQ(send(), ZELVO_ERR_FILE);
    EXPECT_TRUE(port().written().empty());
}

TEST_F(SendFile, ReadErrorIsNotEndOfFile)
{
    // Reading a process's memory file at offset 0 fails: the transfer must not look complete.
    ack_every_frame();
    char key_buffer[12] = "abc";
    // The file opens but its first read fails. Taking that for zero bytes would send the empty
    // frame, which tells the service that the data is complete.
    EXPECT_EQ(_SendFile("/proc/self/mem", key_buffer, 3, PACK_OPEN, BLOCK, 5), ZELVO_ERR_FILE);
    EXPECT_TRUE(port().written().empty()) << "no frame may announce the end of the data";
    EXPECT_FALSE(saw("Transmission successful"));
}

TEST_F(SendFile, NoMemoryGivesBackWhatWasTaken)
{
    write_file("abc");
    // Fails the first allocation, then the second. In the second round one buffer is already held
    // and must be given back, which TearDown checks.
    for (int after : {0, 1}) {
        zelvo::plat::inject_allocation_failure(after);
        EXPECT_EQ(send(), ZELVO_ERR_NO_MEMORY) << after;
        zelvo::plat::inject_allocation_failure(-1);
        EXPECT_TRUE(port().written().empty());
    }
}

TEST_F(SendFile, LogLinesOfAFrame)
{
    write_file("x");
    ack_every_frame();
    ASSERT_EQ(send(3, 7), 0);
    EXPECT_TRUE(saw("transmission blocksize = 200, timeout = 7"));
    // One data byte and 8 digits make 9, packed to 8 + 2 + 1 = 11; the logged length includes the
    // LF.
    EXPECT_TRUE(saw("after encryption, length = 12"));
    EXPECT_TRUE(saw("sending a block..."));
    EXPECT_TRUE(saw("waiting for ACK/NAK..."));
    EXPECT_TRUE(saw("we got ACKed!"));
}

TEST_F(SendFile, FailedAnswerWaitEndsWith108)
{
    write_file("abc");
    ack_every_frame();
    zelvo::plat::inject_allocation_failure(2);   // the pack and frame buffers, then the wait's
    // The frame is out by then, so a failed wait counts as a failed transfer and not as lack of
    // memory, and the frame is not sent again.
    EXPECT_EQ(send(), ZELVO_ERR_TRANSFER);
    zelvo::plat::inject_allocation_failure(-1);
    EXPECT_EQ(split_frames(port().written()).size(), 1u);
    EXPECT_TRUE(saw("a ttrap error occurred!"));
    EXPECT_FALSE(saw("Transmission successful"));
}

TEST_F(SendFile, DeadLineEndsTheWriteWithoutCountingBytes)
{
    // A device that went away takes nothing: its failed writes must not count as bytes sent,
    // and the sender gives up after its stall limit instead of once per byte of the frame.
    write_file(pattern(N));
    port().fail_writes(true);
    const uint32_t start = clock.current_time_ms();
    EXPECT_EQ(send(), ZELVO_ERR_TRANSFER);
    EXPECT_FALSE(saw("_CommWriteString() wrote 1 of 200 bytes"));
    EXPECT_TRUE(saw("_CommWriteString() wrote 0 of 200 bytes"));
    // With a 250 ms pause after each attempt, one attempt per byte would take 200 * 250 ms = 50
    // seconds, far beyond this bound.
    EXPECT_LE(clock.current_time_ms() - start, 15000u);
    EXPECT_FALSE(saw("Transmission successful"));
}
