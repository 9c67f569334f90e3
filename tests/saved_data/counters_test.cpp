// The saved counters: reading damaged values, writing "%u", saturation and the bypass limit.
#include "front_end/saved_data.h"
#include "saved_data/ini_fixture.h"
#include "support/param_text.h"

#include <cctype>
#include <ostream>
#include <string>

namespace {

// Tests the three 16-bit counters as stored text and as numbers. A table of stored texts is run
// through reading, writing back and reading again, with each row becoming a test of its own.
// Further tests fix the default for a missing file, the decimal text and key order of a save, the
// stop of the increment at 32767 and the comparison with a threshold.
struct StoredCounter {
    const char *stored;   // null: the key is missing
    uint16_t read_as;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in its
// output.
void PrintTo(const StoredCounter &c, std::ostream *out)
{
    *out << "{stored " << (c.stored != nullptr ? zelvo::test::brief_text(c.stored) : "missing") << " -> "
         << c.read_as << "}";
}

// Too large a number stops at 65535 instead of wrapping: 4294967297 is 2^32 + 1 and would become 1
// if cut to 32 bits. Negative numbers give 0, and digits count up to the first other character, so
// 12abc gives 12.
const StoredCounter stored_counters[] = {
    {nullptr, 0},
    {"", 0},
    {"0", 0},
    {"7", 7},
    {"32767", 32767},
    {"40000", 40000},
    {"65535", 65535},
    {"65536", 65535},
    {"4294967297", 65535},
    {"99999999999999999999999", 65535},
    {"-1", 0},
    {"-40000", 0},
    {"abc", 0},
    {"12abc", 12},
    {"+5", 5},
};

class StoredCounterRead : public IniTest, public ::testing::WithParamInterface<StoredCounter> {};

TEST_P(StoredCounterRead, ReadsAsSixteenBitValue)
{
    const StoredCounter c = GetParam();
    std::string ini = "[Registration Counters]\nTimes Registered=3\nTimes Run=9\n";
    // A null row leaves the key out altogether, while an empty row still writes the key with
    // nothing after the equals sign.
    if (c.stored != nullptr)
        ini += std::string("Times Bypassed=") + c.stored + "\n";
    write_ini(ini);

    // These starting values match no expected result, so a counter left unread shows up.
    CounterRecord counters{111, 222, 333};
    read_counters(&counters, &record_);
    EXPECT_EQ(counters.times_registered, 3);
    EXPECT_EQ(counters.times_bypassed, c.read_as);
    EXPECT_EQ(counters.times_run, 9);

    // Whatever was stored, the file written back holds plain numbers.
    write_counters(&counters, &record_);
    CounterRecord again{};
    read_counters(&again, &record_);
    EXPECT_EQ(again.times_bypassed, c.read_as);
}

// The stored text spelled with letters and digits only: "-40000" is Minus40000, "" is Empty.
std::string stored_name(const char *stored)
{
    if (stored == nullptr)
        return "Missing";
    if (*stored == '\0')
        return "Empty";
    std::string name;
    // GoogleTest wants unique names made of letters, digits and underscores, so signs become
    // words: +5 turns into Plus5. The cast keeps isalnum defined for negative char values.
    for (const char *s = stored; *s != '\0'; ++s) {
        if (*s == '-')
            name += "Minus";
        else if (*s == '+')
            name += "Plus";
        else if (std::isalnum(static_cast<unsigned char>(*s)))
            name += *s;
        else
            name += '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Values, StoredCounterRead, ::testing::ValuesIn(stored_counters),
                         [](const auto &info) { return "Stored" + stored_name(info.param.stored); });

using Counters = IniTest;

TEST_F(Counters, MissingFileReadsZeroAndReplacesWhatTheHostPassed)
{
    CounterRecord counters{5, 6, 7};
    read_counters(&counters, &record_);
    EXPECT_EQ(counters.times_registered, 0);
    EXPECT_EQ(counters.times_bypassed, 0);
    EXPECT_EQ(counters.times_run, 0);
}

TEST_F(Counters, WrittenAsUnsignedDecimalInOrder)
{
    // Printed as signed 16-bit numbers, 40000 would come out as -25536 and 65535 as -1.
    CounterRecord counters{0, 40000, 65535};
    write_counters(&counters, &record_);
    const auto written = entries("Registration Counters");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Times Registered", "0"}, {"Times Bypassed", "40000"}, {"Times Run", "65535"}};
    EXPECT_EQ(written, expected);
}

struct Bump {
    uint16_t before, after;
};

TEST(BumpCounter, SaturatesAt32767AndLeavesHigherValues)
{
    // 32766 still moves up to 32767, then counting stops; 65535 stays put rather than wrapping to
    // 0.
    const Bump cases[] = {{0, 1}, {1, 2}, {32766, 32767}, {32767, 32767},
                          {32768, 32768}, {40000, 40000}, {65535, 65535}};
    for (const Bump &c : cases) {
        uint16_t counter = c.before;
        bump_counter(&counter);
        EXPECT_EQ(counter, c.after) << "from " << c.before;
    }
}

struct Threshold {
    uint16_t bypassed, threshold;
    int16_t below;
};

TEST(BelowBypassThreshold, ComparesAsUnsignedNumbers)
{
    // The comparison is strict, so 3 against 3 gives 0. Taken as a signed number 40000 would be
    // -25536, and the results of the last two rows would be reversed.
    const Threshold cases[] = {
        {0, 0, 0}, {5, 0, 0}, {0, 1, 1}, {2, 3, 1}, {3, 3, 0}, {4, 3, 0},
        {40000, 65535, 1}, {65535, 65535, 0}, {32767, 40000, 1}, {40000, 32767, 0},
    };
    for (const Threshold &c : cases) {
        CounterRecord counters{0, c.bypassed, 0};
        EXPECT_EQ(below_bypass_threshold(&counters, c.threshold), c.below)
            << c.bypassed << " against " << c.threshold;
    }
}

}  // namespace
