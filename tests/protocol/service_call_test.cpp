// The service's side of a call fed byte by byte: login, frames, ACK and NAK, the record handed
// to the store, bad input of every kind; and the SQLite store with its listings.
#include "protocol_fixture.h"

#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "services/protocol/verification.h"
#include "tools/zelvo-service/call.h"
#include "tools/zelvo-service/listing.h"
#include "tools/zelvo-service/store.h"

using namespace protocol_test;
using namespace zelvo::protocol;
using zelvo::service::Call;

namespace {

// The login header the tests share: identity, then protocol 2 after "!", block size 200 after "#"
// and the version text after "$". LOGIN, KEY and the default frames all derive from it, so a
// change here changes the session key and the chunk size too.
const std::string HEADER = "136ZELVO01!2#200$(1.6)";
// The CRC-32 of the header in hex serves twice: it closes the login line and it is the key the
// frames of the session are built with.
const std::string KEY = hex(bitwise_crc32(HEADER), false);
const std::string LOGIN = HEADER + " " + KEY + "\n";
const std::string VERIFY = VERIFICATION_TEXT;

// Builds one frame as a sender would, by running the protocol's own packer over a copy of `data`.
// The frame replaces the data in the same buffer.
std::string frame_of(const std::string &data, int block = 200, const std::string &session_key = KEY)
{
    // The frame is longer than its data, so the buffer is sized from the block and not from
    // `data`. `data` must be at most one chunk, since the copy below checks nothing.
    std::vector<uint8_t> buffer(2 * block + 2);
    std::copy(data.begin(), data.end(), buffer.begin());
    uint16_t length = static_cast<uint16_t>(data.size());
    std::string key = session_key;
    // The pack buffer has to be taken before _BuildFrame and given back after it, once per frame.
    EXPECT_EQ(_PackBufferTake(static_cast<uint16_t>(block)), 0);
    // `length` goes in as the size of the data and comes back as the size of the finished frame,
    // which the return below relies on.
    _BuildFrame(buffer.data(), &length, key.data(), PACK_OPEN);
    _PackBufferGive();
    return std::string(buffer.begin(), buffer.begin() + length);
}

// The frames a sender makes of `record` (chunks of N, an empty one when it fills them).
std::vector<std::string> frames_of(const std::string &record, int block = 200, const std::string &key = KEY)
{
    // For block 200 this is 166 bytes, the number several tests use to place chunk borders.
    const size_t n = static_cast<size_t>(chunk_size(block, PACK_OPEN));
    std::vector<std::string> frames;
    size_t at = 0;
    for (;;) {
        // substr gives an empty string when `at` equals the size. A 166-byte record therefore
        // yields a full chunk and then an empty one, and an empty record yields one empty frame.
        const std::string chunk = record.substr(at, n);
        frames.push_back(frame_of(chunk, block, key));
        at += chunk.size();
        // Only a short frame ends a record, so the loop stops after the first chunk below `n`,
        // never after a full one.
        if (chunk.size() < n)
            return frames;
    }
}

// A well-formed record of 42 tab-separated fields: the identity, 29 from the array, "A" and "B",
// and ten "X". It is 201 bytes long, so at block 200 it makes two frames, of 166 and 35 bytes.
// Quotes, SQL text and empty fields are there to show that the store and the listings keep them.
std::string transfer_record()
{
    std::string record = "136ZELVO01";
    const char *fields[] = {"Jane", "Q", "O'Brien; DROP TABLE registrations;--", "Acme \"Tools\"", "1 Main St",
                            "", "Springfield", "IL", "62701", "USA", "555-1234", "Two", "7", "Female", "5", "Male",
                            "", "", "", "", "7", "SN-42", "16 MB", "LaserJet", "1", "1", "0", "6.22", "3.11"};
    for (const char *f : fields)
        record += std::string("\t") + f;
    record += "\tA\tB";
    for (int i = 0; i < 10; ++i)
        record += "\tX";
    return record + "\r\n";
}

// What the store callback saw, for the test to check afterwards. `calls` also counts refused
// attempts, while `identity` and `record` change only when `accept` is true.
struct Stored {
    int calls = 0;
    std::string identity;
    std::string record;
    bool accept = true;
};

// The callback holds a reference, so `stored` must outlive the Call. The tests declare it first
// for that reason.
Call::Store store_into(Stored &stored)
{
    return [&stored](const zelvo::service::Login &login, const std::string &record) {
        ++stored.calls;
        if (!stored.accept)
            return false;
        stored.identity = login.identity;
        stored.record = record;
        return true;
    };
}

// Returns only the reply to these bytes, because the string starts empty on each call. State such
// as a half-received line stays in `call` between feeds.
std::string feed(Call &call, const std::string &bytes)
{
    std::string reply;
    call.feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), reply);
    return reply;
}

}  // namespace

// The plain good path. `stored.calls` is checked before each frame goes in, so a store that ran
// early, on a full frame, would fail here even if the final record were right.
TEST(ServiceCall, ReceivesARecordFrameByFrame)
{
    Stored stored;
    Call call(store_into(stored));
    EXPECT_EQ(feed(call, LOGIN), VERIFY);
    const std::string record = transfer_record();
    const auto frames = frames_of(record);
    ASSERT_GE(frames.size(), 2u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(stored.calls, 0) << "nothing is stored before the short frame";
        EXPECT_EQ(feed(call, frames[i]), "\x06") << i;
    }
    EXPECT_EQ(call.phase(), Call::Phase::Done);
    EXPECT_EQ(stored.calls, 1);
    EXPECT_EQ(stored.record, record);
    EXPECT_EQ(stored.identity, "136ZELVO01");
}

// The pieces ignore line and frame borders, so a piece can end inside the login or carry its last
// bytes together with the first of a frame. The result must not depend on how the bytes arrive.
TEST(ServiceCall, BytesSplitAnywhereGiveTheSameRecord)
{
    const std::string record = transfer_record();
    std::string all = LOGIN;
    for (const auto &f : frames_of(record))
        all += f;
    // The fixed seed makes the 20 rounds split the same way on each run, so a failure can be
    // repeated.
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        Stored stored;
        Call call(store_into(stored));
        std::string replies;
        for (size_t at = 0; at < all.size();) {
            // Pieces are 1 to 40 bytes long, cut to what is left. The least is 1, so the loop
            // moves on each time.
            const size_t n = std::min(all.size() - at, static_cast<size_t>(1 + rng() % 40));
            replies += feed(call, all.substr(at, n));
            at += n;
        }
        EXPECT_EQ(stored.record, record);
        EXPECT_EQ(replies.substr(0, VERIFY.size()), VERIFY);
    }
}

// A record of exactly 166 bytes fills its only chunk. The receiver can't know it is complete, so
// the phase stays Frames until the empty second frame ends it.
TEST(ServiceCall, FileOfWholeChunksEndsWithTheEmptyFrame)
{
    Stored stored;
    Call call(store_into(stored));
    feed(call, LOGIN);
    const std::string record(166, 'r');
    const auto frames = frames_of(record);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(feed(call, frames[0]), "\x06");
    EXPECT_EQ(call.phase(), Call::Phase::Frames);
    EXPECT_EQ(feed(call, frames[1]), "\x06");
    EXPECT_EQ(stored.record, record);
}

TEST(ServiceCall, BadLoginLinesAreNaked)
{
    // Flipping the lowest bit of the CRC changes just the last hex digit, so the line has the
    // right shape and fails on the key alone.
    const std::string wrong_key = HEADER + " " + hex(bitwise_crc32(HEADER) ^ 1, false) + "\n";
    const std::string padded_key = HEADER + " 0" + KEY + "\n";
    const std::string upper = HEADER + " " + [] { std::string k = KEY; for (char &c : k) c = static_cast<char>(std::toupper(c)); return k; }() + "\n";
    // Gives a bad header a correct key. Without that, the line would be refused for its key, and
    // the check on the header field would go untested.
    auto signed_line = [](const std::string &header) { return header + " " + hex(bitwise_crc32(header), false) + "\n"; };
    const std::string cases[] = {
        "\n",
        "garbage\n",
        wrong_key,
        KEY + "\n",
        std::string(500, 'x') + "\n",
        signed_line("136ZELVO01!3#200$(1.6)"),     // another protocol
        signed_line("136ZELVO01!2#100$(1.6)"),     // block size below the least
        signed_line("136ZELVO01!2#99999$(1.6)"),
        signed_line("!2#200$(1.6)"),               // no identity
        signed_line("136ZELVO01 2 200 1.6"),
        signed_line("136ZELVO01!2#200$1.6"),
    };
    // Besides the NAK, each bad line must leave the call in Login with nothing left over. The good
    // line fed next proves it.
    for (const std::string &line : cases) {
        Stored stored;
        Call call(store_into(stored));
        EXPECT_EQ(feed(call, line), "\x15") << line;
        EXPECT_EQ(call.phase(), Call::Phase::Login) << line;
        EXPECT_EQ(feed(call, LOGIN), VERIFY) << "a good line after a bad one is accepted";
    }
    // Upper case differs from KEY only if the key has a letter in it. With a key of digits alone,
    // `upper` would be the valid login and the test would wrongly expect a NAK.
    if (std::string(KEY).find_first_of("abcdef") != std::string::npos) {
        // No store is needed, since the call never gets as far as a finished record.
        Call call(nullptr);
        EXPECT_EQ(feed(call, upper), "\x15");
    }
    Call call(nullptr);
    EXPECT_EQ(feed(call, padded_key), "\x15") << "the key has no leading zeros";
}

// The card sends the client code and at most 11 characters of the customer code, in its 8-bit
// text; an identity it could not send is refused with NAK like any bad login line, so the frames
// that follow are NAKed too and nothing is stored.
TEST(ServiceCall, LoginIdentityACardCannotSendIsRefused)
{
    // One identity and whether a login that carries it must be taken. Each gets a correct key, so
    // the identity alone decides.
    struct Case {
        std::string identity;
        bool accepted;
    };
    // Both sides of each limit are here: 3 characters of client code and 11 of customer code make
    // 14, which passes, and 15 does not. The entry with a NUL is built with its length, 8, because
    // a plain literal would end at the NUL.
    const Case cases[] = {
        {"136ABCDEFGHIJK", true},          // 14 characters, the most a card sends
        {"136NO_ID", true},
        {"136J\xE9r\xF4me", true},         // Windows-1252 letters
        {"136\x80\xFF", true},              // "€" and "ÿ" in Windows-1252
        {"136ABCDEFGHIJKL", false},        // 15 characters
        {"136" + std::string(40, 'A'), false},
        {std::string("136AB\0CD", 8), false},
        {"136AB\tCD", false},
        {"136\x1b]0;owned\x07", false},     // a terminal escape sequence
        {"136AB\x7f", false},               // DEL
        {"136AB\x9d", false},               // undefined in Windows-1252: a C1 control
    };
    for (const Case &c : cases) {
        const std::string header = c.identity + "!2#200$(1.6)";
        // The key depends on the identity, so the frames below must be built with this key and not
        // with KEY. Otherwise the accepted cases would fail on their frames.
        const std::string key = hex(bitwise_crc32(header), false);
        Stored stored;
        Call call(store_into(stored));
        const std::string answer = feed(call, header + " " + key + "\n");
        // Collects one reply per frame: ACKs when the login was taken, NAKs when the call is still
        // waiting for one.
        std::string answers;
        for (const std::string &frame : frames_of(transfer_record(), 200, key))
            answers += feed(call, frame);
        if (c.accepted) {
            EXPECT_EQ(answer, VERIFY) << c.identity;
            EXPECT_EQ(answers, std::string(answers.size(), '\x06')) << c.identity;
            EXPECT_EQ(call.phase(), Call::Phase::Done) << c.identity;
            EXPECT_EQ(stored.identity, c.identity);
        } else {
            EXPECT_EQ(answer, "\x15") << c.identity;
            EXPECT_EQ(answers, std::string(answers.size(), '\x15')) << c.identity;
            EXPECT_NE(call.phase(), Call::Phase::Done) << c.identity;
            EXPECT_EQ(stored.calls, 0) << c.identity;
        }
    }
}

TEST(ServiceCall, LoginLineSentAgainBeforeAnyFrameIsVerifiedAgain)
{
    // The caller lost the first verification text on the line and sends its line again.
    Stored stored;
    // The repeated line must be read as a login although the call already expects frames, and it
    // must not count as a damaged frame or disturb the record that follows.
    Call call(store_into(stored));
    EXPECT_EQ(feed(call, LOGIN), VERIFY);
    EXPECT_EQ(feed(call, LOGIN), VERIFY);
    const auto frames = frames_of("rec\r\n");
    EXPECT_EQ(feed(call, frames[0]), "\x06");
    EXPECT_EQ(stored.record, "rec\r\n");
}

TEST(ServiceCall, CrBeforeLfOfTheLoginIsAccepted)
{
    // The CR belongs to the line end and not to the key. If it were kept, the key comparison would
    // fail.
    Call call(nullptr);
    EXPECT_EQ(feed(call, HEADER + " " + KEY + "\r\n"), VERIFY);
}

TEST(ServiceCall, TelnetNegotiationAtTheStartIsSkippedUnanswered)
{
    // IAC WILL ECHO, IAC DO BINARY, IAC SB TTYPE ... IAC SE, then the login.
    const char bytes[] = "\xFF\xFB\x01\xFF\xFD\x00\xFF\xFA\x18\x00" "xterm\xFF\xF0";
    // The length comes from sizeof less the closing NUL, because the bytes contain zeros of their
    // own at which a C string would stop.
    const std::string negotiation(bytes, sizeof bytes - 1);
    Stored stored;
    Call call(store_into(stored));
    EXPECT_EQ(feed(call, negotiation), "") << "negotiation is never answered";
    const std::string reply = feed(call, LOGIN);
    EXPECT_EQ(reply, VERIFY);
    EXPECT_NE(static_cast<uint8_t>(reply[0]), 0xFF);
}

// Two ways to spoil a frame: one flipped bit, and a frame cut short by an early LF. Each costs one
// NAK, and neither may count as the accepted frame, or the good copy would be taken for a resend
// and its data lost.
TEST(ServiceCall, DamagedFrameIsNakedAndItsResendAccepted)
{
    Stored stored;
    Call call(store_into(stored));
    feed(call, LOGIN);
    const std::string record = transfer_record();
    const auto frames = frames_of(record);
    std::string damaged = frames[0];
    damaged[10] = static_cast<char>(damaged[10] ^ 0x04);
    EXPECT_EQ(feed(call, damaged), "\x15");
    // LF ends a frame, so these 50 bytes are judged as a complete but bad one at once, without
    // waiting for more.
    std::string cut = frames[0].substr(0, 50) + "\n";
    EXPECT_EQ(feed(call, cut), "\x15");
    for (const auto &f : frames)
        EXPECT_EQ(feed(call, f), "\x06");
    EXPECT_EQ(stored.record, record) << "nothing of the refused frames is kept";
    EXPECT_EQ(call.naks(), 2);
}

TEST(ServiceCall, FrameSplitByNoiseIsNotStoredTwice)
{
    // A noise LF splits the first frame: two NAKs, so the sender sends the frame twice.
    Stored stored;
    Call call(store_into(stored));
    feed(call, LOGIN);
    const std::string record = transfer_record();
    const auto frames = frames_of(record);
    ASSERT_GE(frames.size(), 2u);
    // The first 90 bytes end at the noise LF and the rest ends at the frame's own LF. The receiver
    // sees two bad frames and answers both.
    const std::string split = frames[0].substr(0, 90) + "\n" + frames[0].substr(90);
    EXPECT_EQ(feed(call, split), "\x15\x15");
    EXPECT_EQ(feed(call, frames[0]), "\x06");
    EXPECT_EQ(feed(call, frames[0]), "\x06") << "the second copy is a resend: acknowledged, not appended";
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(feed(call, frames[i]), "\x06") << i;
    EXPECT_EQ(stored.calls, 1);
    EXPECT_EQ(stored.record, record);
    // Only the second good copy counts as a resend. The two damaged halves count as NAKs.
    EXPECT_EQ(call.resends(), 1);
}

TEST(ServiceCall, FrameIdenticalToTheOneAcceptedIsAResend)
{
    // What the sender does when the ACK of frame `at` reached it as a NAK (or was damaged on a
    // resend): the same bytes again, maybe after a damaged copy.
    struct Case {
        const char *name;
        size_t at;               // the frame whose ACK was lost
        bool damaged_between;    // a damaged copy of it came before the good resend
    };
    const Case cases[] = {
        {"first frame", 0, false},
        {"middle frame after a damaged copy", 1, true},
        {"last frame, after the record was stored", 3, false},
        {"last frame after a damaged copy", 3, true},
    };
    std::string record = transfer_record();
    // Pads the record from 201 to 600 bytes, which makes three chunks of 166 and one of 102. The
    // second chunk is all "&" but the third ends in other fields, so no two neighbours are equal
    // and the resend rule doesn't swallow a real chunk.
    record.insert(record.find("Acme") + 4, std::string(600 - record.size(), '&'));   // four frames
    const auto frames = frames_of(record);
    ASSERT_EQ(frames.size(), 4u);
    for (const Case &c : cases) {
        Stored stored;
        Call call(store_into(stored));
        feed(call, LOGIN);
        std::string replies;
        for (size_t i = 0; i < frames.size(); ++i) {
            // Only first sendings go into `replies`, so it must end as four ACKs. The repeats are
            // checked on their own below.
            replies += feed(call, frames[i]);
            if (i != c.at)
                continue;
            if (c.damaged_between) {
                std::string damaged = frames[i];
                damaged[3] = static_cast<char>(damaged[3] ^ 0x10);
                EXPECT_EQ(feed(call, damaged), "\x15") << c.name;
            }
            // For the last frame the record is already stored and the phase is Done. The repeat is
            // still acknowledged, and `stored.calls` must stay at 1.
            EXPECT_EQ(feed(call, frames[i]), "\x06") << c.name;
        }
        EXPECT_EQ(replies, "\x06\x06\x06\x06") << c.name;
        EXPECT_EQ(call.phase(), Call::Phase::Done) << c.name;
        EXPECT_EQ(stored.calls, 1) << c.name;
        EXPECT_EQ(stored.record, record) << c.name;
    }
}

TEST(ServiceCall, FramesBeforeAVerifiedLoginAreNaked)
{
    // A caller whose login was NAKed four times goes on to send its frames; none is taken.
    const std::string refused = "136ZELVO01!10#200$(1.6) " + hex(bitwise_crc32("136ZELVO01!10#200$(1.6)"), false) + "\n";
    const auto frames = frames_of("short record\r\n");
    for (const bool with_login : {false, true}) {
        Stored stored;
        Call call(store_into(stored));
        std::string replies;
        if (with_login)
            for (int i = 0; i < 4; ++i)
                replies += feed(call, refused);
        for (int i = 0; i < 3; ++i)
            replies += feed(call, frames[0]);
        // Each line gets its own NAK: 4 logins and 3 frames make 7, or 3 without the logins.
        EXPECT_EQ(replies, std::string(with_login ? 7 : 3, '\x15'));
        EXPECT_EQ(call.phase(), Call::Phase::Login);
        EXPECT_EQ(stored.calls, 0);
    }
}

TEST(ServiceCall, EqualChunksInARowAreTakenAsOneResend)
{
    // The limit of the resend rule: a record whose two chunks in a row are the same bytes loses
    // one of them (a typed form gives no such record; the service documents the limit).
    Stored stored;
    Call call(store_into(stored));
    feed(call, LOGIN);
    const std::string record = std::string(166, 'a') + std::string(166, 'a') + "end";
    const auto frames = frames_of(record);
    // Equal chunks under one key give byte-identical frames. Nothing in a frame tells its place in
    // the record, so the receiver can't tell this from a resend.
    ASSERT_EQ(frames[0], frames[1]);
    for (const auto &f : frames)
        EXPECT_EQ(feed(call, f), "\x06");
    EXPECT_EQ(stored.record, std::string(166, 'a') + "end");
}

// An ACK promises that the record is stored, so a store that returns false must turn into a NAK.
// The failed frame must also be forgotten: if its data stayed, the resend would store the text
// twice, and if it were remembered as accepted, the resend would be acknowledged without being
// stored.
TEST(ServiceCall, RecordThatCannotBeStoredIsNotAcknowledged)
{
    Stored stored;
    stored.accept = false;
    Call call(store_into(stored));
    feed(call, LOGIN);
    const auto frames = frames_of("short\r\n");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(feed(call, frames[0]), "\x15");
    EXPECT_NE(call.phase(), Call::Phase::Done);
    stored.accept = true;
    EXPECT_EQ(feed(call, frames[0]), "\x06") << "the resent frame is stored";
    EXPECT_EQ(stored.record, "short\r\n");
}

TEST(ServiceCall, EndlessGarbageIsDroppedWithoutAReply)
{
    std::mt19937 rng(9);
    for (int round = 0; round < 50; ++round) {
        Stored stored;
        Call call(store_into(stored));
        std::string noise(20000, '\0');
        for (char &c : noise)
            c = static_cast<char>(rng() & 0xFF);
        // Odd rounds log in first, so the noise meets the frame reader. Even rounds send it to the
        // login reader.
        if (round % 2)
            noise = LOGIN + noise;
        const std::string reply = feed(call, noise);
        EXPECT_EQ(stored.calls, 0);
        // 20000 random bytes hold about 78 LFs (20000 / 256). A NAK for each would pass the 20
        // allowed beyond the verification text, so the call has to stop answering.
        EXPECT_LE(reply.size(), VERIFY.size() + 20u);
        EXPECT_NE(call.phase(), Call::Phase::Done);
    }
}

TEST(ServiceCall, OverlongRecordIsDropped)
{
    zelvo::service::Limits limits;
    // Set low so that the limit falls inside the seventh chunk: 6 * 166 = 996 fits in 1000, and 7
    // * 166 = 1162 does not.
    limits.max_record = 1000;
    Stored stored;
    Call call(store_into(stored), limits);
    feed(call, LOGIN);
    std::string text(5000, '\0');
    // 166 % 23 is 5, so each chunk starts five letters after the one before. Equal neighbours
    // would be taken as resends and would not add to the record's length.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 23);   // no two chunks alike
    const auto frames = frames_of(text);
    std::string replies;
    for (const auto &f : frames)
        replies += feed(call, f);
    // Six full frames (996 bytes) fit; the seventh passes the limit and is NAKed at once.
    EXPECT_EQ(replies, std::string(6, '\x06') + "\x15");
    EXPECT_EQ(call.phase(), Call::Phase::Dropped);
    EXPECT_EQ(stored.calls, 0);
}

// Index 0 is the identity, so entry i of the array in transfer_record() is field i + 1. Empty
// fields keep their place.
TEST(RecordFields, SplitsOnlyWellFormedLines)
{
    const auto fields = zelvo::service::split_record(transfer_record());
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->size(), 42u);
    EXPECT_EQ((*fields)[0], "136ZELVO01");
    EXPECT_EQ((*fields)[3], "O'Brien; DROP TABLE registrations;--");
    EXPECT_EQ((*fields)[5], "1 Main St");
    EXPECT_EQ((*fields)[6], "");
    EXPECT_EQ((*fields)[41], "X");
    std::string no_crlf = transfer_record();
    // Removes the closing CR LF, without which a record is not well formed.
    no_crlf.resize(no_crlf.size() - 2);
    std::string extra = transfer_record();
    // Inserts a 43rd field before the CR LF, so the line end is right and only the count is wrong.
    extra.insert(extra.size() - 2, "\tY");
    std::string two_lines = "a\r\n" + transfer_record();
    for (const std::string &bad : {no_crlf, extra, two_lines, std::string("\r\n")})
        EXPECT_FALSE(zelvo::service::split_record(bad).has_value());
}

// Gives each test a new directory with a database path in it. The file itself does not exist until
// a test creates it.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/zelvo-store-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        path = dir + "/registrations.db";
    }
    void TearDown() override
    {
        // SQLite may leave these side files next to the database. rmdir removes only an empty
        // directory, so they have to go first. Unlinking one that isn't there does no harm.
        for (const char *end : {"", "-wal", "-shm", "-journal"})
            unlink((path + end).c_str());
        rmdir(dir.c_str());
    }
    std::string dir;
    std::string path;
};

TEST_F(StoreTest, KeepsRawBytesAndFieldsExactly)
{
    zelvo::service::Store store;
    std::string error;
    ASSERT_TRUE(store.open(path, true, error)) << error;
    std::string record = transfer_record();
    record.replace(record.find("Jane"), 4, "J\xE9r\xF4me");   // 8-bit characters of the form
    ASSERT_GT(store.add("136ZELVO01", "127.0.0.1:5000", record, error), 0) << error;
    // Bytes that are no record at all, with a NUL inside, are still stored in full. The row is
    // only marked as not well formed.
    ASSERT_GT(store.add("136OTHER", "127.0.0.1:5001", std::string("bin\0ary", 7), error), 0) << error;
    std::vector<zelvo::service::StoredRow> rows;
    ASSERT_TRUE(store.rows({}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].raw, record);
    EXPECT_TRUE(rows[0].well_formed);
    EXPECT_EQ(rows[0].fields[1], "J\xE9r\xF4me");
    EXPECT_EQ(rows[0].fields[3], "O'Brien; DROP TABLE registrations;--");
    EXPECT_EQ(rows[1].raw, std::string("bin\0ary", 7));
    EXPECT_FALSE(rows[1].well_formed);

    zelvo::service::Filter filter;
    // The filter takes the product code without the three-digit client code that starts the
    // identity.
    filter.product = "ZELVO01";
    int64_t count = 0;
    ASSERT_TRUE(store.count(filter, count, error));
    EXPECT_EQ(count, 1);
    filter.product = "OTHER";
    ASSERT_TRUE(store.count(filter, count, error));
    EXPECT_EQ(count, 1) << "the product code of the login identity";
    ASSERT_GT(store.add("136NEWPROD", "127.0.0.1:5002", transfer_record(), error), 0) << error;
    filter.product = "NEWPROD";
    ASSERT_TRUE(store.count(filter, count, error));
    EXPECT_EQ(count, 1) << "a login's product code finds its record whatever the record's first field says";
    // The quote must reach SQL as data. If it were pasted into the query, the condition would hold
    // for all rows and the count would not be 0.
    filter.product = "' OR 1=1 --";
    ASSERT_TRUE(store.count(filter, count, error));
    EXPECT_EQ(count, 0);
    filter = {};
    // A date alone and a date with hours and minutes are both taken as `since`. The first lies
    // after all the rows, the second before all three.
    filter.since = "2999-01-01";
    ASSERT_TRUE(store.count(filter, count, error));
    EXPECT_EQ(count, 0);
    filter.since = "2000-01-01T00:00";
    ASSERT_TRUE(store.count(filter, count, error));
    EXPECT_EQ(count, 3);
}

TEST_F(StoreTest, RefusesAFileThatIsNotADatabaseAndLeavesIt)
{
    const std::string text = "not a database, just text that must survive\n";
    { std::ofstream(path) << text; }
    zelvo::service::Store store;
    std::string error;
    EXPECT_FALSE(store.open(path, true, error));
    EXPECT_NE(error.find("not a registration database"), std::string::npos) << error;
    std::ifstream in(path);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, text);
}

TEST_F(StoreTest, ListingsQuoteWhatStandardToolsNeed)
{
    zelvo::service::Store store;
    std::string error;
    ASSERT_TRUE(store.open(path, true, error));
    std::string record = transfer_record();
    record.replace(record.find("Jane"), 4, "J\xE9r\xF4me");
    ASSERT_GT(store.add("136ZELVO01", "peer", record, error), 0);
    std::vector<zelvo::service::StoredRow> rows;
    ASSERT_TRUE(store.rows({}, rows, error));

    std::ostringstream csv;
    zelvo::service::print_csv(rows, csv);
    const std::string text = csv.str();
    const std::string header = text.substr(0, text.find("\r\n"));
    // 3 + 42 columns make 45, which are parted by 44 commas.
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), 44) << "id, time, identity and the 42 fields";
    EXPECT_NE(header.find(",first_name,"), std::string::npos);
    // CSV writes a quote inside a quoted field as two quotes.
    EXPECT_NE(text.find("\"Acme \"\"Tools\"\"\""), std::string::npos);
    EXPECT_NE(text.find("J\xC3\xA9r\xC3\xB4me"), std::string::npos) << "8-bit text becomes UTF-8";

    std::ostringstream json;
    zelvo::service::print_json_lines(rows, json);
    const std::string line = json.str();
    // The record's own CR LF must be escaped inside the string. A bare LF would break the rule of
    // one object per line.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_NE(line.find("\"company\":\"Acme \\\"Tools\\\"\""), std::string::npos);
    EXPECT_NE(line.find("\"raw\":\"136ZELVO01\\tJ\\u00e9r\\u00f4me"), std::string::npos) << "raw is the stored bytes";
    EXPECT_NE(line.find("\\r\\n\"}"), std::string::npos);
}

TEST_F(StoreTest, TableShowsACallersControlCharactersAsText)
{
    zelvo::service::Store store;
    std::string error;
    ASSERT_TRUE(store.open(path, true, error));
    std::string record = transfer_record();
    // The literal is split after \x9D because a hex escape takes in all hex digits that follow,
    // and "31" would become part of it.
    record.replace(record.find("Jane"), 4, "Jane\x1b[2J\x9D" "31m");   // 0x9D: a C1 control in Windows-1252
    // The store takes this identity although a login with it would be refused, so the table has to
    // escape what it prints by itself.
    ASSERT_GT(store.add("136\x1b]0;owned\x07", "peer", record, error), 0) << error;
    std::vector<zelvo::service::StoredRow> rows;
    ASSERT_TRUE(store.rows({}, rows, error));

    std::ostringstream table;
    zelvo::service::print_table(rows, table);
    const std::string text = table.str();
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        EXPECT_TRUE((c >= 0x20 && c != 0x7F) || c == '\n') << "byte " << int(c) << " at " << i;
        // UTF-8 writes the C1 controls U+0080 to U+009F as 0xC2 followed by 0x80 to 0x9F. After
        // 0xC2 the next byte must therefore be 0xA0 or more.
        if (c == 0xC2 && i + 1 < text.size()) {
            EXPECT_GE(static_cast<uint8_t>(text[i + 1]), 0xA0) << "a C1 control at " << i;
        }
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << "the header and one row";
    EXPECT_NE(text.find("136\\x1b]0;owned\\x07"), std::string::npos) << text;
    EXPECT_NE(text.find("Jane\\x1b[2J\\x9d31m"), std::string::npos) << text;
}

namespace {

// Runs SQL on a database file as another program (or an older service) would.
void sqlite_exec(const std::string &path, const std::string &sql)
{
    // This is a connection of its own, separate from the Store under test. A failed ASSERT here
    // leaves only this helper, and the calling test goes on.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char *message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

int sqlite_int(const std::string &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    // -1 means that no row came back, so a query that failed can't pass for a count or a version
    // of 0.
    const int value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

}  // namespace

TEST_F(StoreTest, OlderDatabaseIsUpgradedInPlace)
{
    // The table as the service wrote it before the schema had a version.
    std::string sql = "CREATE TABLE registrations (id INTEGER PRIMARY KEY AUTOINCREMENT, received_at TEXT NOT NULL, "
                      "identity TEXT NOT NULL, product_code TEXT NOT NULL, peer TEXT NOT NULL, raw BLOB NOT NULL, "
                      "well_formed INTEGER NOT NULL";
    // The field columns come from the service's own list, so this old table differs from the
    // present one only in what was added around them.
    for (const char *column : zelvo::service::FIELD_COLUMNS)
        sql += std::string(", ") + column + " TEXT";
    sql += "); INSERT INTO registrations (received_at, identity, product_code, peer, raw, well_formed) "
           "VALUES ('2026-01-02T03:04:05Z', '136OLD', 'OLD', 'peer', 'old record', 0);";
    sqlite_exec(path, sql);
    // SQLite reports user_version 0 for a file that never set it, which is how the store meets a
    // database without a version.
    ASSERT_EQ(sqlite_int(path, "PRAGMA user_version;"), 0);

    zelvo::service::Store store;
    std::string error;
    ASSERT_TRUE(store.open(path, true, error)) << error;
    EXPECT_EQ(sqlite_int(path, "PRAGMA user_version;"), zelvo::service::SCHEMA_VERSION);
    EXPECT_EQ(sqlite_int(path, "SELECT count(*) FROM pragma_table_info('registrations') WHERE name = 'call_key';"), 1);
    std::vector<zelvo::service::NewRecord> batch(2);
    // The last two values are the call key and the row id. The id starts at -1 and add_all fills
    // it in, as the check at the end shows.
    batch[0] = {"136NEW", "peer", transfer_record(), "receiver-a/1", -1};
    batch[1] = {"136NEW", "peer", "second\r\n", "receiver-a/2", -1};
    ASSERT_TRUE(store.add_all(batch, error)) << error;
    std::vector<zelvo::service::StoredRow> rows;
    ASSERT_TRUE(store.rows({}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].raw, "old record") << "the old rows are kept";
    EXPECT_EQ(rows[0].received_at, "2026-01-02T03:04:05Z");
    EXPECT_EQ(rows[1].raw, transfer_record());
    EXPECT_EQ(rows[2].id, batch[1].id);
}

TEST_F(StoreTest, NewerDatabaseIsRefusedAndLeftAlone)
{
    zelvo::service::Store first;
    std::string error;
    ASSERT_TRUE(first.open(path, true, error)) << error;
    ASSERT_GT(first.add("136A", "peer", "kept\r\n", error), 0) << error;
    sqlite_exec(path, "PRAGMA user_version = " + std::to_string(zelvo::service::SCHEMA_VERSION + 1) + ";");
    // The refusal must not depend on whether the store may create the file.
    for (const bool create : {true, false}) {
        zelvo::service::Store store;
        EXPECT_FALSE(store.open(path, create, error));
        EXPECT_NE(error.find("schema version " + std::to_string(zelvo::service::SCHEMA_VERSION + 1) + ", newer"),
                  std::string::npos) << error;
    }
    EXPECT_EQ(sqlite_int(path, "PRAGMA user_version;"), zelvo::service::SCHEMA_VERSION + 1);
    EXPECT_EQ(sqlite_int(path, "SELECT count(*) FROM registrations;"), 1);
}

TEST_F(StoreTest, RecordOfTheSameCallIsStoredOnce)
{
    // A call whose commit went through but whose answer was lost stores its record again.
    zelvo::service::Store store;
    std::string error;
    ASSERT_TRUE(store.open(path, true, error)) << error;
    std::vector<zelvo::service::NewRecord> first(1), again(2);
    first[0] = {"136A", "peer", "record one\r\n", "host/7/1", -1};
    ASSERT_TRUE(store.add_all(first, error)) << error;
    again[0] = first[0];
    // Clears the id copied from the first batch, so that the check below proves add_all looked it
    // up by the call key.
    again[0].id = -1;
    // A new call in the same batch as a known one must still be stored. The repeat is neither an
    // error nor a reason to skip the rest.
    again[1] = {"136B", "peer", "record two\r\n", "host/7/2", -1};
    ASSERT_TRUE(store.add_all(again, error)) << error;
    EXPECT_EQ(again[0].id, first[0].id);
    EXPECT_GT(again[1].id, first[0].id);
    int64_t count = 0;
    ASSERT_TRUE(store.count({}, count, error));
    EXPECT_EQ(count, 2);
}
