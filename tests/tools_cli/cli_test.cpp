// The tools' shared command line: both forms of a value, operands among options, and the usage
// errors every tool gives the same way.
#include <gtest/gtest.h>

#include "tools/common/cli.h"

namespace {

using zelvo::cli::Option;
using zelvo::cli::Parsed;

// Checks how a table of options turns a list of words into options with values, operands, or a
// usage error on standard error. The local parse() runs the shared parser with one fixed table,
// and the tests compare its whole result, so order and repeats count as well as content. Number
// parsing is tested apart from the table, since it takes its limits from the caller.
enum { kRate = 1, kBook = 2, kVerbose = 104 };
constexpr Option kTable[] = {{"rate", true, kRate}, {"book", true, kBook}, {"verbose", false, kVerbose}};

std::optional<Parsed> parse(std::vector<std::string> args)
{
    return zelvo::cli::parse("zelvo-test", kTable, args);
}

using Options = std::vector<std::pair<int, std::string>>;

struct Case {
    std::vector<std::string> args;
    Options options;
    std::vector<std::string> operands;
};

// Ids that getopt_long itself uses (1 for an operand, 'h' = 104) must come back as the tool's.
TEST(ToolCommandLine, ValuesInBothFormsAndOperandsInTheirPlace)
{
    const Case cases[] = {
        {{"--rate", "2400"}, {{kRate, "2400"}}, {}},
        {{"--rate=2400"}, {{kRate, "2400"}}, {}},
        {{"--book=1=127.0.0.1:7414"}, {{kBook, "1=127.0.0.1:7414"}}, {}},
        {{"--rate="}, {{kRate, ""}}, {}},
        {{"list", "--verbose", "db.sqlite"}, {{kVerbose, ""}}, {"list", "db.sqlite"}},
        {{"--verbose", "--", "--rate"}, {{kVerbose, ""}}, {"--rate"}},
        {{"--help"}, {{zelvo::cli::kHelp, ""}}, {}},
        {{"-h"}, {{zelvo::cli::kHelp, ""}}, {}},
        {{"--version"}, {{zelvo::cli::kVersion, ""}}, {}},
        {{"--rate", "1", "--rate", "2"}, {{kRate, "1"}, {kRate, "2"}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto parsed = parse(c.args);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->options, c.options);
        EXPECT_EQ(parsed->operands, c.operands);
    }
}

TEST(ToolCommandLine, UsageErrorsNameTheWordAndPointToHelp)
{
    // The message quotes the word as typed, with "=3" still attached, and "-hx" is refused as a
    // whole although it begins like "-h".
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus"}, "zelvo-test: unknown option '--bogus'\nTry 'zelvo-test --help'.\n"},
        {{"--verbose", "--bogus=3"}, "zelvo-test: unknown option '--bogus=3'\nTry 'zelvo-test --help'.\n"},
        {{"-x"}, "zelvo-test: unknown option '-x'\nTry 'zelvo-test --help'.\n"},
        {{"-platform", "offscreen"}, "zelvo-test: unknown option '-platform'\nTry 'zelvo-test --help'.\n"},
        {{"--verbose", "-hx"}, "zelvo-test: unknown option '-hx'\nTry 'zelvo-test --help'.\n"},
        {{"--rate"}, "zelvo-test: '--rate' needs a value\nTry 'zelvo-test --help'.\n"},
        {{"--verbose=yes"}, "zelvo-test: '--verbose' takes no value\nTry 'zelvo-test --help'.\n"},
    };
    for (const auto &[args, message] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        // Capture has to begin before parse() writes its message.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(parse(args).has_value());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
    }
}

TEST(ToolCommandLine, NumbersOutsideTheirRangeAreRefused)
{
    EXPECT_EQ(zelvo::cli::parse_long("2400", 300, 1000000), 2400);
    EXPECT_EQ(zelvo::cli::parse_long("-5", -10, 10), -5);
    // 299 and 1000001 lie one step outside the limits, and the twenty nines overflow a 64-bit
    // long.
    for (const char *text : {"", "-", "12x", "299", "1000001", "99999999999999999999", " 2400", "+2400", "2400 "})
        EXPECT_FALSE(zelvo::cli::parse_long(text, 300, 1000000).has_value()) << text;
}

}  // namespace
