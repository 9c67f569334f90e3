// The scripted user's answers file: what it accepts, and what it refuses with which message.
#include <gtest/gtest.h>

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
    ASSERT_TRUE(parse_answers("[User Demographics]\n; a comment\n# another\n\n" + required +
                                  "  COMPANY   =   Remington Rand  \nsex1=female\nOutside Line = 9\n",
                              "a.ini", &answers, &error))
        << error;
    EXPECT_EQ(answers.get("Company"), "Remington Rand");
    EXPECT_EQ(answers.get("First Name"), "Grace");
    EXPECT_EQ(answers.get("Outside Line"), "9");
    EXPECT_EQ(answers.get("Phone", "none"), "none");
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
        Answers answers = zelvo::plat::sample_answers();
        std::string error;
        EXPECT_FALSE(parse_answers(c.text, "a.ini", &answers, &error)) << c.text;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error;
        EXPECT_EQ(answers.get("First Name"), "Ada") << "a refused file leaves the answers alone";
    }
}

TEST(AnswersFile, AnEmptyRequiredAnswerIsMissing)
{
    Answers answers;
    std::string error;
    std::string text = required;
    text.replace(text.find("City = Arlington"), 16, "City =");
    EXPECT_FALSE(parse_answers(text, "b.ini", &answers, &error));
    EXPECT_EQ(error.rfind("b.ini: 'City' is required", 0), 0u) << error;
}

TEST(AnswersFile, TheSampleHasEveryRequiredAnswer)
{
    const Answers sample = zelvo::plat::sample_answers();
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
