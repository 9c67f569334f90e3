// The scripted user's answers file: what it accepts, and what it refuses with which message.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/answers/answers.h"

namespace {

using zelvo::plat::Answers;
using zelvo::plat::parse_answers;

const std::string required =
    "First Name = Grace\nLast Name = Hopper\nAddress1 = 1 Navy Yard\nCity = Arlington\n"
    "State = VA\nZip = 22202\n";

TEST(AnswersFile, KeysIgnoreCaseAndBlanksSectionsAndComments)
{
    Answers answers;
    std::string error;
    // The section header, both comment styles and the blank line must be skipped without an error.
    // The appended keys differ from the names looked up below in case and padding. Blanks around a
    // value go, but the one inside "Remington Rand" stays.
    ASSERT_TRUE(parse_answers("[User Demographics]\n; a comment\n# another\n\n" + required +
                                  "  COMPANY   =   Remington Rand  \nsex1=female\nOutside Line = 9\n",
                              "a.ini", &answers, &error))
        << error;
    EXPECT_EQ(answers.get("Company"), "Remington Rand");
    EXPECT_EQ(answers.get("First Name"), "Grace");
    EXPECT_EQ(answers.get("Outside Line"), "9");
    // The text gives no Phone, so get returns its second argument.
    EXPECT_EQ(answers.get("Phone", "none"), "none");
    // The lookup gives a null pointer for a key it does not find, so the assertion has to end the
    // test before the pointer is dereferenced.
    const auto *sex1 = zelvo::plat::find_answer_key("Sex1");
    ASSERT_NE(sex1, nullptr);
    EXPECT_EQ(zelvo::plat::radio_button(*sex1, answers.get("Sex1")), 115);
}

TEST(AnswersFile, RadioAnswersTakeNumbersOrCaptions)
{
    const auto *child = zelvo::plat::find_answer_key("child1");
    const auto *sex4 = zelvo::plat::find_answer_key("Sex4");
    ASSERT_NE(child, nullptr);
    ASSERT_NE(sex4, nullptr);
    struct Case {
        const zelvo::plat::AnswerKey *key;
        const char *value;
        uint16_t button;
    };
    // Button 0 means that the value names no button. Child1's buttons run on from 171, so "Two"
    // gives 172, while "4" and "four or more" both give 174. A caption counts only for its own
    // key: "Two" is refused for Sex4, although that key does have a second button.
    const Case cases[] = {
        {child, "1", 171}, {child, "Two", 172}, {child, "three", 173}, {child, "four or more", 174},
        {child, "4", 174}, {child, "5", 0},     {child, "0", 0},       {child, "Male", 0},
        {sex4, "1", 123},  {sex4, "Female", 124}, {sex4, "3", 0},      {sex4, "Two", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zelvo::plat::radio_button(*c.key, c.value), c.button) << c.key->key << "=" << c.value;
}

TEST(AnswersFile, RefusesWhatTheCardCouldNotTake)
{
    struct Case {
        std::string text;
        const char *message;
    };
    // Where a line is at fault the message carries its number. A missing required key belongs to
    // no line, so that message has the file name alone. The last case shows that an empty second
    // "City =" is still refused as a repeat.
    const Case cases[] = {
        {required + "Favourite Colour = blue\n", "a.ini:7: unknown key 'Favourite Colour'"},
        {required + "Initial = GM\n", "a.ini:7: 'Initial' is longer than the 1 characters"},
        {required + "Zip = 1\n", "a.ini:7: 'Zip' is given twice"},
        {required + "Sex2 = 3\n", "a.ini:7: 'Sex2' must be 1 (Male) or 2 (Female)"},
        {required + "Child1 = many\n", "a.ini:7: 'Child1' must be 1 to 4"},
        {required + "Send Hardware = perhaps\n", "a.ini:7: 'Send Hardware' must be yes or no"},
        {required + "Phone\n", "a.ini:7: expected 'key = value'"},
        {"First Name = Grace\nLast Name = Hopper\n", "a.ini: 'Address1' is required"},
        {required + "City =\n", "a.ini:7: 'City' is given twice"},
    };
    for (const Case &c : cases) {
        // The sample's first name is Ada, while every text here says Grace. Values stored before
        // the bad line was reached would therefore show in the last check of the loop.
        Answers answers = zelvo::plat::sample_answers();
        std::string error;
        EXPECT_FALSE(parse_answers(c.text, "a.ini", &answers, &error)) << c.text;
        // Searching backwards from position 0 can match only at the start, so this compares a
        // prefix and the table may leave out the end of a long message.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error;
        EXPECT_EQ(answers.get("First Name"), "Ada") << "a refused file leaves the answers alone";
    }
}

// Repeats whole strings rather than single chars, so a two-byte "é" stays intact: 50 times gives
// 100 bytes. A count of zero or less gives an empty string.
std::string repeated(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// The required answers without the line of `key`.
std::string without(const std::string &key)
{
    std::string text;
    size_t start = 0;
    // Each pass takes one line with its newline. The first newline is at index 18, so the first
    // line is 19 bytes long and the next starts at 19. Text after a final newline would be
    // dropped.
    for (size_t end; (end = required.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = required.substr(start, end - start + 1);
        // The " =" makes the whole key match, not just its beginning. A key that is not in the
        // text, such as Company, removes nothing.
        if (line.rfind(key + " =", 0) != 0)
            text += line;
    }
    return text;
}

// The file is UTF-8; the card's fields hold Windows-1252, one byte a character.
TEST(AnswersFile, ValuesAreReadAsUtf8AndKeptAsWindows1252)
{
    struct Case {
        const char *line;        // as saved by an editor, UTF-8
        const char *key;
        const char *kept;        // Windows-1252
    };
    // "Stra\xDF" is closed before the "e" because a hex escape takes in every hex digit that
    // follows, and "e" is one.
    const Case cases[] = {
        {"First Name = Zoë", "First Name", "Zo\xEB"},
        {"City = Malmö", "City", "Malm\xF6"},
        {"Company = Señor € Ltd", "Company", "Se\xF1or \x80 Ltd"},   // the euro sign is 0x80
        {"Address2 = Straße 5", "Address2", "Stra\xDF" "e 5"},
        {"Initial = É", "Initial", "\xC9"},                          // one character, two bytes
    };
    for (const Case &c : cases) {
        // The key's own line has to go first, or the accented one would be refused as given twice.
        const std::string text = without(c.key);
        Answers answers;
        std::string error;
        ASSERT_TRUE(parse_answers(text + c.line + "\n", "u.ini", &answers, &error)) << c.line << ": " << error;
        EXPECT_EQ(answers.get(c.key), c.kept) << c.line;
    }
    // Printed back as UTF-8.
    EXPECT_EQ(zelvo::plat::utf8_from_1252("Zo\xEB \x80"), "Zoë €");
}

TEST(AnswersFile, RefusesTextThatIsNotUtf8OrNotWindows1252OrTooLongInCharacters)
{
    struct Case {
        std::string line;
        const char *message;
    };
    // The first two values are valid UTF-8 without a Windows-1252 counterpart. In the next two,
    // \xEB and \xC3 each open a multi-byte sequence that the end of the line cuts short, so the
    // decoding itself fails.
    const Case cases[] = {
        {"Company = Петров и сыновья",
         "w.ini:7: 'Company' has 'П' (U+041F), which the card cannot hold (it keeps Windows-1252 text)"},
        {"Company = Tea 🍵", "w.ini:7: 'Company' has '🍵' (U+1F375), which the card cannot hold"},
        {"Company = Zo\xEB", "w.ini:7: 'Company' is not valid UTF-8 (save the answers file as UTF-8)"},
        {"Company = \xC3", "w.ini:7: 'Company' is not valid UTF-8"},
        // 50 characters of two UTF-8 bytes each: 50 Windows-1252 characters, one too many.
        {"Country = " + repeated("é", 50), "w.ini:7: 'Country' is longer than the 49 characters the card keeps"},
    };
    for (const Case &c : cases) {
        Answers answers;
        std::string error;
        EXPECT_FALSE(parse_answers(required + c.line + "\n", "w.ini", &answers, &error)) << c.line;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error;
    }
    // 49 such characters fit.
    Answers answers;
    std::string error;
    // These are 98 bytes in the file but 49 once converted, so the limit has to be applied to
    // converted characters.
    EXPECT_TRUE(parse_answers(required + "Country = " + repeated("é", 49) + "\n", "w.ini", &answers, &error))
        << error;
    EXPECT_EQ(answers.get("Country"), std::string(49, '\xE9'));
}

TEST(AnswersFile, MethodAndProblemAnswersTakeTheButtonsWords)
{
    struct Case {
        const char *lines;
        zelvo::plat::Method method;
        zelvo::plat::OnProblem problem;
    };
    using M = zelvo::plat::Method;
    using P = zelvo::plat::OnProblem;
    // With neither key given, the results are send and later. Case is ignored, and "Later" and
    // "Register Later" mean the same for both keys.
    const Case cases[] = {
        {"", M::send, P::later},
        {"Method = print\nOn Problem = Retry\n", M::print, P::retry},
        {"Method = Register Later\nOn Problem = print\n", M::later, P::print},
        {"Method = LATER\nOn Problem = register later\n", M::later, P::later},
    };
    for (const Case &c : cases) {
        Answers answers;
        std::string error;
        ASSERT_TRUE(parse_answers(required + c.lines, "m.ini", &answers, &error)) << error;
        EXPECT_EQ(zelvo::plat::method_answer(answers), c.method) << c.lines;
        EXPECT_EQ(zelvo::plat::problem_answer(answers), c.problem) << c.lines;
    }
    Answers answers;
    std::string error;
    EXPECT_FALSE(parse_answers(required + "Method = Fax\n", "m.ini", &answers, &error));
    EXPECT_EQ(error, "m.ini:7: 'Method' must be Send, Print or Later");
    // The same error string is used again and compared whole, so a second refusal must replace the
    // earlier message, not add to it.
    EXPECT_FALSE(parse_answers(required + "On Problem = Cry\n", "m.ini", &answers, &error));
    EXPECT_EQ(error, "m.ini:7: 'On Problem' must be Later, Retry or Print");
}

TEST(AnswersFile, AByteOrderMarkAtTheStartIsAllowed)
{
    const std::string path = ::testing::TempDir() + "answers-bom.ini";
    {
        FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // Left in place, the three bytes of the mark would become part of the first key, and
        // "First Name" would not be recognised.
        const std::string text = "\xEF\xBB\xBF" + required;
        std::fwrite(text.data(), 1, text.size(), file);
        // Closing flushes the buffered bytes, so it must come before the file is read back.
        std::fclose(file);
    }
    Answers answers;
    std::string error;
    EXPECT_TRUE(zelvo::plat::read_answers_file(path, &answers, &error)) << error;
    EXPECT_EQ(answers.get("First Name"), "Grace");
    std::remove(path.c_str());
}

TEST(AnswersFile, AnEmptyRequiredAnswerIsMissing)
{
    Answers answers;
    std::string error;
    std::string text = required;
    // 16 is the length of "City = Arlington". The newline after it stays, which keeps State on a
    // line of its own.
    text.replace(text.find("City = Arlington"), 16, "City =");
    EXPECT_FALSE(parse_answers(text, "b.ini", &answers, &error));
    EXPECT_EQ(error.rfind("b.ini: 'City' is required", 0), 0u) << error;
}

TEST(AnswersFile, TheSampleHasEveryRequiredAnswer)
{
    const Answers sample = zelvo::plat::sample_answers();
    // Going through the key table itself means that a key newly marked as required is checked here
    // without a change to this test.
    for (const auto &key : zelvo::plat::answer_keys()) {
        if (key.required) {
            EXPECT_FALSE(sample.get(key.key).empty()) << key.key;
        }
    }
}

TEST(AnswersFile, AMissingFileSaysSo)
{
    Answers answers;
    std::string error;
    EXPECT_FALSE(zelvo::plat::read_answers_file("/nonexistent/answers.ini", &answers, &error));
    EXPECT_EQ(error, "cannot read the answers file '/nonexistent/answers.ini'");
}

}  // namespace
