// The character classes of the form's edit fields and the capitalisation of names and addresses.
#include <gtest/gtest.h>

#include <string>

#include "front_end/edit_fields.h"

namespace {

// Types `keys` into a field of `char_class` the way the field procedure sees them (caret at the
// end); gives the text and counts the refusals.
std::string type_into(uint16_t char_class, const std::string &keys, int &refused, std::string text = "",
                      int caret = -1)
{
    refused = 0;
    if (caret < 0)
        caret = static_cast<int>(text.size());
    for (char key : keys) {
        const int typed = typed_character(char_class, static_cast<unsigned char>(key), text.c_str(), caret);
        if (typed < 0) {
            ++refused;
            continue;
        }
        text.insert(text.begin() + caret, static_cast<char>(typed));
        ++caret;
    }
    return text;
}

TEST(EditClasses, NamesTakeLettersAndCapitaliseEachWord)
{
    int refused = 0;
    EXPECT_EQ(type_into(3, "mary ann o'neil-smith", refused), "Mary Ann Oneilsmith");
    EXPECT_EQ(refused, 2);
}

TEST(EditClasses, AddressesTakeEverythingAndCapitaliseAfterSpaceOrPeriod)
{
    int refused = 0;
    EXPECT_EQ(type_into(5, "main st.", refused), "Main St.");
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(type_into(5, "1st ave.,apt 4-b", refused), "1st Ave.,Apt 4-B");
}

TEST(EditClasses, ALetterTypedAtTheStartOfACompanyIsCapitalised)
{
    int refused = 0;
    EXPECT_EQ(type_into(5, "x", refused, "ylo Corp", 0), "Xylo Corp");
    // In the middle of a word nothing changes.
    EXPECT_EQ(type_into(5, "x", refused, "ylo Corp", 2), "ylxo Corp");
}

TEST(EditClasses, AgesTakeDigitsOnly)
{
    int refused = 0;
    EXPECT_EQ(type_into(4, "1a 2", refused), "12");
    EXPECT_EQ(refused, 2);
    // Backspace and the bytes above 127 pass; the edit control deals with them.
    EXPECT_TRUE(class_accepts(4, '\b'));
    EXPECT_TRUE(class_accepts(4, 0xE9));
    EXPECT_FALSE(class_accepts(4, '\t'));
}

TEST(EditClasses, PhoneTakesDigitsAndItsMarks)
{
    int refused = 0;
    EXPECT_EQ(type_into(6, "(503) 555-0100 x12/ext.X9", refused), "(503) 555-0100 x12/x.X9");
    EXPECT_EQ(refused, 2);   // e and t
    EXPECT_EQ(type_into(6, "#1", refused), "1");
    EXPECT_EQ(refused, 1);
}

TEST(EditClasses, ZipTakesLettersDigitsAndHyphen)
{
    int refused = 0;
    // The zip control itself shows capitals; the class leaves the case alone.
    EXPECT_EQ(type_into(2, "k1a-0b1", refused), "k1a-0b1");
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(type_into(2, "97,209", refused), "97209");
    EXPECT_EQ(refused, 1);
}

TEST(EditClasses, AccentedLettersAreTakenAndCapitalisedInTheCodePage)
{
    int refused = 0;
    // "éric" in Windows-1252: é is 0xE9, its capital É is 0xC9.
    EXPECT_EQ(type_into(3, "\xE9ric", refused), "\xC9ric");
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(type_into(3, "jos\xE9", refused), "Jos\xE9");
}

TEST(EditClasses, ClassTable)
{
    struct Case {
        uint16_t char_class;
        unsigned char c;
        bool accepted;
    };
    const Case cases[] = {
        {2, '-', true},  {2, ' ', true},  {2, '.', false}, {2, 'z', true},  {2, 0xFC, true},
        {3, '7', false}, {3, '.', false}, {3, ' ', true},  {3, '\b', true}, {3, 0xF1, true},
        {4, '5', true},  {4, ' ', false}, {4, '-', false}, {4, 0x7F, true},
        {5, '#', true},  {5, '~', true},
        {6, 'x', true},  {6, 'X', true},  {6, 'y', false}, {6, '/', true},  {6, '+', false},
        {0, '#', true},  {9, 'q', true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(class_accepts(c.char_class, c.c), c.accepted)
            << "class " << c.char_class << " char " << static_cast<int>(c.c);
}

TEST(EditClasses, WordStartsAfterSpaceHyphenCommaOrPeriod)
{
    EXPECT_TRUE(starts_word("", 0));
    EXPECT_TRUE(starts_word("ab", 0));
    EXPECT_TRUE(starts_word("a ", 2));
    EXPECT_TRUE(starts_word("a-", 2));
    EXPECT_TRUE(starts_word("a,", 2));
    EXPECT_TRUE(starts_word("a.", 2));
    EXPECT_FALSE(starts_word("a'", 2));
    EXPECT_FALSE(starts_word("ab", 1));
}

TEST(FindField, FindsTheEntryOfAControl)
{
    const FormField *entry = find_field(full_form_table, 110);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->char_class, 2);
    EXPECT_EQ(find_field(full_form_table, 999), nullptr);
    EXPECT_EQ(find_field(required_form_table, 105), nullptr);   // company is not in dialog 105
    EXPECT_EQ(find_field(nullptr, 101), nullptr);
}

}  // namespace
