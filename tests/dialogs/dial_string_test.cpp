// The dial string from the outside-line prefix and the error texts of transmission results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "front_end/dialogs.h"
#include "front_end/resources/strings.h"

namespace {

// Runs build_dial_string on a buffer as large as the record's own field, so the length limits
// checked below are the ones the dialogs meet.
std::string dial(const char *prefix, bool dial_one, const char *number = "8005550136")
{
    char out[sizeof(SessionRecord::dial_string)];
    // Filled with '#' rather than zeros: a zeroed buffer would supply a terminator by itself and
    // hide a builder that forgot to write one.
    std::memset(out, '#', sizeof out);
    build_dial_string(prefix, dial_one, number, out, sizeof out);
    return out;
}

TEST(DialString, PrefixCommaOneAndNumber)
{
    EXPECT_EQ(dial("", true), "18005550136");
    EXPECT_EQ(dial("", false), "8005550136");
    EXPECT_EQ(dial("9", true), "9,18005550136");
    EXPECT_EQ(dial("9", false), "9,8005550136");
    // Commas inside the prefix are kept, and one more is put between the prefix and the 1.
    EXPECT_EQ(dial("*70,9", true), "*70,9,18005550136");
}

TEST(DialString, OnlyDialCharactersOfThePrefixReachTheModem)
{
    // A prefix must not be able to end the dial command or add another one.
    EXPECT_EQ(dial("9;ATH", true), "9,18005550136");
    // The carriage return and the letters after it are dropped while the 9 before them stays, so
    // only "9" counts as the prefix.
    EXPECT_EQ(dial("9\rATZ", false), "9,8005550136");
    EXPECT_EQ(dial("abc", true), "18005550136");   // nothing dialable: no pause either
    // W is the one letter here that survives; A, T, H and Z above do not.
    EXPECT_EQ(dial("9W", true), "9W,18005550136");
}

TEST(DialString, AnOverlongPrefixIsCutAndTheNumberAlwaysFits)
{
    const std::string prefix(200, '9');
    const std::string result = dial(prefix.c_str(), true);
    EXPECT_EQ(result.size(), sizeof(SessionRecord::dial_string) - 1);
    // The last twelve characters are the comma, the 1 and the ten digits, so the cut falls on the
    // prefix. The comma's position is then the number of nines kept: 37 of 200.
    EXPECT_EQ(result.substr(result.size() - 12), ",18005550136");
    EXPECT_EQ(static_cast<int>(result.find(',')), prefix_limit("8005550136"));
}

TEST(DialString, PrefixLimitLeavesRoomForCommaOneAndNumber)
{
    // 49 characters are usable, less two for the comma and the 1, less the ten digits, which
    // leaves 37.
    EXPECT_EQ(prefix_limit("8005550136"), 49 - 2 - 10);
    EXPECT_EQ(prefix_limit(""), 47);
    const std::string huge(60, '5');
    // 60 digits exceed the 47 left after comma and 1; the limit stops at 0 instead of going
    // negative.
    EXPECT_EQ(prefix_limit(huge.c_str()), 0);
}

TEST(ErrorTexts, EachResultHasItsEntry)
{
    struct Case {
        int16_t result;
        uint16_t entry;
    };
    // 102 and 111 share entry 24, and values outside 101 to 111 fall back to it too.
    const Case cases[] = {
        {101, 16}, {102, 24}, {103, 17}, {104, 18}, {105, 15}, {106, 19}, {107, 21},
        {108, 20}, {109, 22}, {110, 23}, {111, 24}, {-1, 24},  {1, 24},   {126, 24},
    };
    for (const Case &c : cases)
        EXPECT_EQ(error_text_entry(c.result), c.entry) << c.result;
}

TEST(ErrorTexts, TheEntriesHoldTheTextsAndFitTheirBuffer)
{
    struct Case {
        int16_t result;
        const char *text;
    };
    const Case cases[] = {
        {101, "File I/O error."},         {102, "Generic error."},
        {103, "Cannot find COM ports."},  {104, "Cannot find a modem."},
        {105, "Memory allocation error."}, {106, "Can't connect to server."},
        {107, "Can't log on to server."}, {108, "Can't transmit to server."},
        {109, "Can't hang up the phone."}, {110, "User Abort."},
        {111, "Generic error."},
    };
    for (const Case &c : cases) {
        const uint16_t entry = error_text_entry(c.result);
        const char *text = nullptr;
        for (const auto &s : edition_string_table())
            if (s.id == entry)
                text = s.text;
        // Stops the test here when the table has no such entry, because strlen below must not get
        // a null pointer.
        ASSERT_NE(text, nullptr) << c.result;
        EXPECT_STREQ(text, c.text);
        // Strictly less, so the terminator fits as well.
        EXPECT_LT(std::strlen(text), error_text_size);
    }
}

}  // namespace
