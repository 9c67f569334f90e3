// CRC-32, the two packings, the cipher and frames, byte for byte.
#include "protocol_fixture.h"

#include <random>

#include "tools/zelvo-service/call.h"

using namespace protocol_test;
using namespace zelvo::protocol;

namespace {

// Checks the frame code from its parts upwards: the CRC against fixed values and a bitwise
// computation, both packings against hand-written bytes and round trips, the cipher, then whole
// frames. Frames come from build, which runs the library's own path in one buffer: data gets its
// check digits, is packed, XORed with the key and closed with LF. The results are taken apart by
// hand or handed to the service's check_frame, so both ends must agree. Random data comes from
// fixed seeds, so a failing case repeats exactly.
std::string random_bytes(std::mt19937 &rng, size_t n)
{
    std::string bytes(n, '\0');
    for (char &c : bytes)
        c = static_cast<char>(rng() & 0xFF);
    return bytes;
}

// Builds the frame for `data` with block size `block` through the packing buffer.
std::string build(const std::string &data, std::string key, int block = 200, int16_t mode = PACK_OPEN)
{
    std::vector<uint8_t> buffer(2 * block + 2);
    std::copy(data.begin(), data.end(), buffer.begin());
    uint16_t length = static_cast<uint16_t>(data.size());
    // The packing buffer must be taken before the frame is built and given back afterwards. EXPECT
    // is used because ASSERT cannot return from a function that yields a string.
    EXPECT_EQ(_PackBufferTake(static_cast<uint16_t>(block)), 0);
    // Data is replaced by the frame in place, and length changes from the data count to the frame
    // count with its LF. The cipher also sets bit 7 in the key, which is why build takes its key
    // by value: callers go on using theirs as plain digits.
    _BuildFrame(buffer.data(), &length, key.data(), mode);
    _PackBufferGive();
    EXPECT_EQ(buffer[length], 0) << "a NUL follows the frame";
    return std::string(buffer.begin(), buffer.begin() + length);
}

}  // namespace

TEST(Crc32, MatchesKnownValues)
{
    struct Case {
        const char *text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_Crc32(c.text, static_cast<uint16_t>(std::strlen(c.text))), c.crc) << c.text;
}

TEST(Crc32, AgreesWithBitwiseCrcOnRandomData)
{
    std::mt19937 rng(7);
    // 255 and 256 lie on either side of what an eight-bit length can hold.
    for (size_t n : {1u, 7u, 255u, 256u, 1000u, 4096u}) {
        const std::string data = random_bytes(rng, n);
        EXPECT_EQ(_Crc32(data.data(), static_cast<uint16_t>(n)), bitwise_crc32(data)) << n;
    }
}

TEST(Crc32, HexTextsPadOnlyTheFrameDigits)
{
    char key[9];
    char digits[9];
    // Zero is the edge case: "0" as key text but "00000000" as check digits. 0x0ABCDEF0 loses its
    // single leading zero in the key only.
    const uint32_t values[] = {0u, 0x1u, 0x0ABCDEF0u, 0xCBF43926u};
    for (uint32_t v : values) {
        crc_hex(v, key);
        crc_hex8(v, digits);
        EXPECT_EQ(std::string(key), hex(v, false));
        EXPECT_EQ(std::string(digits), hex(v, true));
    }
}

TEST(Packing, OpenTailLayout)
{
    // Seven bytes with their high bits, then the rest as it is and a closing 0x00.
    const uint8_t in[] = {0x81, 0x02, 0x83, 0x04, 0x05, 0x06, 0xFF, 0x31, 0x32};
    uint8_t out[16];
    const size_t n = pack7_open(in, sizeof in, out);
    // The first byte of a group has its high bit stored in bit 6 and the seventh in bit 0. Here
    // bytes 1, 3 and 7 had bit 7 set, giving 0x40 | 0x10 | 0x01 = 0x51.
    const uint8_t expected[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x7F, 0x40 | 0x10 | 0x01, 0x31, 0x32, 0x00};
    ASSERT_EQ(n, sizeof expected);
    EXPECT_EQ(std::memcmp(out, expected, n), 0);
}

TEST(Packing, ClosedTailGivesTheLastGroupItsOwnHighBits)
{
    const uint8_t in[] = {1, 2, 3, 4, 5, 6, 7, 0x88, 0x09};
    uint8_t out[16];
    const size_t n = pack7_closed(in, sizeof in, out);
    // A short group keeps the same bit order: 0x88 is first in its group, so it leaves 0x08 and
    // puts 0x40 in the high-bits byte after the tail.
    const uint8_t expected[] = {1, 2, 3, 4, 5, 6, 7, 0x00, 0x08, 0x09, 0x40};
    ASSERT_EQ(n, sizeof expected);
    EXPECT_EQ(std::memcmp(out, expected, n), 0);
    EXPECT_EQ(pack7_closed(in, 7, out), 8u) << "a multiple of seven gets no extra byte";
}

TEST(Packing, BothRoundTripForEveryLengthUpTo300)
{
    std::mt19937 rng(300);
    for (uint16_t n = 0; n <= 300; ++n) {
        const std::string data = random_bytes(rng, n);
        for (bool closed : {false, true}) {
            std::vector<uint8_t> buffer(700);
            std::copy(data.begin(), data.end(), buffer.begin());
            uint16_t length = n;
            ASSERT_EQ(_PackBufferTake(200), 0);
            closed ? _Pack7Closed(buffer.data(), &length) : _Pack7Open(buffer.data(), &length);
            // Given back before the assertions, because a failing ASSERT leaves the test at once
            // and would keep the buffer taken for later tests.
            _PackBufferGive();
            ASSERT_EQ(length, closed ? packed_closed_length(n) : packed_open_length(n)) << n;
            for (uint16_t i = 0; i < length; ++i) {
                // Open packing clears bit 7 only in whole groups. For n = 9 that is the first 8
                // output bytes; the two tail bytes keep whatever bit 7 they had.
                if (closed || i < 8 * (n / 7)) {
                    ASSERT_EQ(buffer[i] & 0x80, 0) << "bit 7 left set at " << i << " of " << n;
                }
            }
            closed ? _Unpack7Closed(buffer.data(), &length) : _Unpack7Open(buffer.data(), &length);
            ASSERT_EQ(length, n);
            ASSERT_EQ(std::string(buffer.begin(), buffer.begin() + n), data) << n << (closed ? " closed" : " open");
        }
    }
}

TEST(Cipher, KeyRepeatsWithBitSevenSet)
{
    char key[] = "a1";
    uint8_t buffer[] = {0x00, 0x00, 0x00, 0x7F, 0x80};
    _XorCipher(buffer, sizeof buffer, key);
    // Zero bytes show the key itself: 'a' 0x61 becomes 0xE1, '1' 0x31 becomes 0xB1, and the third
    // byte starts the key again. An input byte with bit 7 set, such as 0x80, comes out with it
    // clear.
    const uint8_t expected[] = {0xE1, 0xB1, 0xE1, 0x7F ^ 0xB1, 0x80 ^ 0xE1};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);
    EXPECT_EQ(static_cast<uint8_t>(key[0]), 0xE1);
    _SetHighBits(key);
    EXPECT_EQ(static_cast<uint8_t>(key[1]), 0xB1) << "setting the bit twice changes nothing";
}

TEST(Frame, EmptyChunkIsElevenBytes)
{
    // "00000000" packed: seven '0' and their high-bits byte 0, one '0', the closing 0x00;
    // each XOR 0xE1 (key "a"), then LF.
    const std::string frame = build("", "a");
    // The CRC of no data is 0, hence eight '0' digits. Each goes out as 0x30 ^ 0xE1 = 0xD1, and
    // both zero bytes go out as 0xE1.
    const uint8_t z = 0x30 ^ 0xE1;
    const uint8_t h = 0x00 ^ 0xE1;
    const std::string expected = {char(z), char(z), char(z), char(z), char(z), char(z), char(z), char(h),
                                  char(z), char(h), '\n'};
    EXPECT_EQ(frame, expected);
}

TEST(Frame, FullChunkFillsTheBlockSize)
{
    struct Case {
        int block;
        size_t line_length;
    };
    // A full frame is B bytes on the line, or B + 1 when B is not a multiple of 8.
    const Case cases[] = {{200, 200}, {128, 128}, {130, 131}, {2048, 2048}, {1001, 1002}};
    std::mt19937 rng(1);
    for (const Case &c : cases) {
        const int n = chunk_size(c.block, PACK_OPEN);
        const std::string frame = build(random_bytes(rng, n), "c0ffee", c.block);
        EXPECT_TRUE(frame.size() == static_cast<size_t>(c.block) || frame.size() == static_cast<size_t>(c.block) + 1);
        EXPECT_EQ(frame.size(), c.line_length) << c.block;
    }
    // 166 data bytes and 8 digits make 174 = 24 * 7 + 6, which packs to 24 * 8 + 6 + 1 = 199; the
    // LF makes 200. Without packing, only the digits and LF are taken off: 200 - 9 = 191.
    EXPECT_EQ(chunk_size(200, PACK_OPEN), 166);
    EXPECT_EQ(chunk_size(200, PACK_NONE), 191);
}

// The receiver finds the end of a frame by its LF, so 0x0A must not occur earlier. Whole groups
// have bit 7 clear and the key sets it. The open tail holds at most six bytes, and these are
// always among the eight ASCII check digits, so raw data never reaches it.
TEST(Frame, NoLineFeedBeforeTheEndAndEveryByteHasBitSeven)
{
    std::mt19937 rng(42);
    for (int round = 0; round < 200; ++round) {
        // Gives 0 to 166 bytes, from the empty chunk to a full one at block size 200.
        const size_t n = rng() % 167;
        std::string key = hex(static_cast<uint32_t>(rng()), false);
        const std::string frame = build(random_bytes(rng, n), key);
        ASSERT_EQ(frame.back(), '\n');
        for (size_t i = 0; i + 1 < frame.size(); ++i)
            ASSERT_TRUE(static_cast<uint8_t>(frame[i]) & 0x80) << "byte " << i << " of round " << round;
    }
}

TEST(Frame, DecodesBackToItsDataAndCheckDigits)
{
    std::mt19937 rng(5);
    // The lengths move the group boundary about: 6 data bytes and 8 digits fill exactly two
    // groups, leaving no tail.
    for (size_t n : {0u, 1u, 6u, 7u, 8u, 100u, 166u}) {
        const std::string data = random_bytes(rng, n);
        std::string key = "9e3f";
        std::string frame = build(data, key);
        // Reverse by hand: XOR, unpack, split off the digits.
        std::string plain = frame.substr(0, frame.size() - 1);
        // XOR undoes itself, but the key bytes need bit 7 set here as the cipher does it.
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<char>(plain[i] ^ (key[i % key.size()] | 0x80));
        // Still counts the closing 0x00. Unpacking drops it, so the length must come down to the
        // data and its eight digits.
        uint16_t length = static_cast<uint16_t>(plain.size());
        _Unpack7Open(reinterpret_cast<uint8_t *>(plain.data()), &length);
        ASSERT_EQ(length, n + 8);
        EXPECT_EQ(plain.substr(0, n), data);
        EXPECT_EQ(plain.substr(n, 8), hex(bitwise_crc32(data), true));
    }
}

TEST(Frame, OneDigitKeyUsesOneKeyByteForEveryByte)
{
    const std::string data = "registration";
    const std::string with_key = build(data, "7");
    // The same frame with no key differs from it by 0xB7 in every byte but the LF.
    std::string plain_data = data + hex(bitwise_crc32(data), true);
    uint8_t packed[64];
    const size_t n = pack7_open(reinterpret_cast<const uint8_t *>(plain_data.data()), plain_data.size(), packed);
    // 12 data bytes and 8 digits make 20 = 2 * 7 + 6, packed to 23 bytes; the LF makes 24.
    ASSERT_EQ(with_key.size(), n + 1);
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(static_cast<uint8_t>(with_key[i]), packed[i] ^ 0xB7) << i;
}

TEST(Frame, ServiceAcceptsWhatTheLibraryBuilds)
{
    std::mt19937 rng(11);
    for (int block : {128, 200, 777, 2048}) {
        const int n = chunk_size(block, PACK_OPEN);
        // Covers the empty chunk, the smallest one, and the two sizes at the upper limit, where
        // the service's length check has to agree with chunk_size.
        for (int size : {0, 1, n - 1, n}) {
            const std::string data = random_bytes(rng, static_cast<size_t>(size));
            const std::string key = "1f2e3d";
            const std::string frame = build(data, key, block);
            std::string got;
            ASSERT_EQ(zelvo::service::check_frame(std::string_view(frame).substr(0, frame.size() - 1), key, block, got),
                      zelvo::service::FrameCheck::Ok)
                << block << "/" << size;
            EXPECT_EQ(got, data);
        }
    }
}

TEST(Frame, ServiceRefusesDamagedFrames)
{
    using zelvo::service::FrameCheck;
    const std::string key = "abc123";
    const std::string frame = build("Jane\tDoe\r\n", key);
    const std::string body = frame.substr(0, frame.size() - 1);
    std::string data;
    std::string flipped = body;
    // The third data byte 'n' turns into 'o'. Bit 7 and the length stay right, so only the CRC can
    // tell.
    flipped[2] = static_cast<char>(flipped[2] ^ 0x01);
    EXPECT_EQ(zelvo::service::check_frame(flipped, key, 200, data), FrameCheck::BadCheck);
    // With a wrong key or a lost first byte the test fixes only that the frame is refused, not
    // which check refuses it.
    EXPECT_NE(zelvo::service::check_frame(body, "abc124", 200, data), FrameCheck::Ok);
    EXPECT_NE(zelvo::service::check_frame(body, "abd123", 200, data), FrameCheck::Ok);
    EXPECT_NE(zelvo::service::check_frame(body.substr(1), key, 200, data), FrameCheck::Ok);
    // Even an empty chunk has ten bytes before its LF, so five cannot be a frame.
    EXPECT_EQ(zelvo::service::check_frame(body.substr(0, 5), key, 200, data), FrameCheck::BadLength);
    EXPECT_EQ(zelvo::service::check_frame(std::string(400, '\xE1'), key, 200, data), FrameCheck::BadLength);
    // A frame with more data than the block size carries.
    const std::string big = build(std::string(200, 'x'), key, 256);
    // 200 data bytes and 8 digits pack to 29 * 8 + 5 + 1 = 238 bytes. Key and CRC are right, so
    // the size alone must refuse it.
    EXPECT_EQ(zelvo::service::check_frame(big.substr(0, big.size() - 1), key, 200, data), FrameCheck::BadLength);
}
