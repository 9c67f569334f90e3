// Windows-1252: classes, upper-casing and the conversions to and from UTF-8.
#include <gtest/gtest.h>

#include "front_end/text_encoding.h"

namespace {

using namespace text_encoding;

TEST(TextEncoding, UpperCasingFollowsTheCodePage)
{
    struct Case {
        unsigned char in, out;
    };
    const Case cases[] = {
        {'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'1', '1'},
        {0xE9, 0xC9},  // é É
        {0xE0, 0xC0},  // à À
        {0xFE, 0xDE},  // þ Þ
        {0xF7, 0xF7},  // ÷ has no capital
        {0xDF, 0xDF},  // ß stays
        {0xB5, 0xB5},  // µ stays
        {0x9A, 0x8A},  // š Š
        {0x9C, 0x8C},  // œ Œ
        {0x9E, 0x8E},  // ž Ž
        {0xFF, 0x9F},  // ÿ Ÿ
    };
    for (const Case &c : cases)
        EXPECT_EQ(upper_1252(c.in), c.out) << static_cast<int>(c.in);
}

TEST(TextEncoding, BytesAbove127BelongToNoClass)
{
    for (int c = 128; c < 256; ++c) {
        const auto b = static_cast<unsigned char>(c);
        EXPECT_FALSE(is_letter(b) || is_digit(b) || is_space(b) || is_control(b) || is_punctuation(b) ||
                     is_graphic(b))
            << c;
    }
    EXPECT_TRUE(is_punctuation('\''));
    EXPECT_TRUE(is_space('\v'));
    EXPECT_TRUE(is_control(0x7F));
    EXPECT_FALSE(is_graphic(' '));
}

TEST(TextEncoding, Utf8RoundTripsEveryAssignedByte)
{
    std::string all;
    for (int c = 1; c < 256; ++c)
        if (unicode_of_1252(static_cast<unsigned char>(c)) != 0xFFFD)
            all += static_cast<char>(c);
    std::string back;
    EXPECT_TRUE(utf8_to_1252(utf8_from_1252(all), back));
    EXPECT_EQ(back, all);
}

TEST(TextEncoding, KnownCharactersMapBothWays)
{
    EXPECT_EQ(utf8_from_1252("\x80 \xE9"), "\xE2\x82\xAC \xC3\xA9");   // € é
    EXPECT_EQ(byte_of_unicode(0x20AC), 0x80);
    EXPECT_EQ(byte_of_unicode(0x0153), 0x9C);
    EXPECT_EQ(byte_of_unicode(0x00E9), 0xE9);
}

TEST(TextEncoding, CharactersTheCodePageCannotHoldAreRefused)
{
    EXPECT_EQ(byte_of_unicode(0x0416), -1);   // Cyrillic Zhe
    EXPECT_EQ(byte_of_unicode(0x1F600), -1);  // an emoji
    EXPECT_EQ(byte_of_unicode(0x0081), -1);   // a C1 control without a place in the code page
    std::string out;
    EXPECT_FALSE(utf8_to_1252("a\xD0\x96" "b", out));
    EXPECT_EQ(out, "a?b");
    EXPECT_FALSE(utf8_to_1252("\xC3", out));          // cut sequence
    EXPECT_FALSE(utf8_to_1252("\xC0\xAF", out));      // overlong form
    EXPECT_FALSE(utf8_to_1252("\xED\xA0\x80", out));  // a surrogate
}

}  // namespace
