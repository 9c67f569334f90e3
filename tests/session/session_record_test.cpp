// Marker substitution and the filling of a new session record from the string table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>

#include <vector>

#include "front_end/library.h"
#include "front_end/resources/strings.h"
#include "front_end/session_record.h"
#include "platform/module/module.h"
#include "platform/resources/resources.h"
#include "support/param_text.h"

namespace {

// Tests how %n markers are replaced in a bounded buffer and how a new session record is filled
// from the string table. One table of cases drives the marker test, a guarded buffer checks the
// bounds, and a second table lists the edition's strings by entry number. The record tests share a
// fixture that zeroes the record and ties it to a module instance. A case that needs other
// templates calls use_table first, because init_session_record reads its strings through
// record_.instance. Cases without a temporary directory change TMPDIR for their own scope.
struct Substitution {
    int16_t n;
    const char *text;
    const char *replacement;
    // Longest text allowed, not counting the terminator: "abcde" fits capacity 5, so the buffer
    // needs capacity + 1 bytes.
    int16_t capacity;
    // 1 when nothing was left undone, which includes a text without a marker; 0 when the text
    // would be too long. Markers replaced before that point stay replaced.
    int16_t result;
    const char *expected;
};

// GoogleTest finds this overload through the argument's namespace and prints a failing case as
// text, not as raw bytes.
void PrintTo(const Substitution &c, std::ostream *out)
{
    using zelvo::test::brief_text;
    *out << "{%" << c.n << " in " << brief_text(c.text) << " by " << brief_text(c.replacement) << ", capacity "
         << c.capacity << " -> " << c.result << ", " << brief_text(c.expected) << "}";
}

// In the row "%1 %1" by "abc" with capacity 6, the first marker gives "abc %1", which is exactly 6
// characters; the second would give 7, so the result is 0 and that marker stays. The row "%1" by
// "%1%1" shows that inserted text is not searched again, which would otherwise never end.
const Substitution substitutions[] = {
    // n  text                replacement   cap  result expected
    {1, "Hello %1!",          "World",      255, 1, "Hello World!"},
    {1, "a%1b",               "",           255, 1, "ab"},
    {1, "a%1b",               "x",          255, 1, "axb"},
    {1, "a%1b",               "xy",         255, 1, "axyb"},
    {1, "%1",                 "long text",  255, 1, "long text"},
    {1, "%1-%1-%1",           "ab",         255, 1, "ab-ab-ab"},
    {1, "%1-%1-%1",           "",           255, 1, "--"},
    {1, "%1 and %2",          "one",        255, 1, "one and %2"},
    {2, "%1 and %2",          "two",        255, 1, "%1 and two"},
    {9, "%9%1",               "z",          255, 1, "z%1"},
    {1, "100% %d %%1",        "x",          255, 1, "100% %d %x"},
    {1, "ends in %",          "x",          255, 1, "ends in %"},
    {1, "no marker",          "x",          255, 1, "no marker"},
    {1, "%1",                 "%1%1",       255, 1, "%1%1"},
    {1, "%1",                 "abcde",      5,   1, "abcde"},
    {1, "%1",                 "abcdef",     5,   0, "%1"},
    {1, "%1 %1",              "abc",        6,   0, "abc %1"},
    {1, "abcdef %1",          "",           5,   0, "abcdef %1"},
    {1, "ab%1",               "",           4,   1, "ab"},
    {1, "ab%1",               "xyz",        4,   0, "ab%1"},
};

class SubstituteArg : public ::testing::TestWithParam<Substitution> {};

TEST_P(SubstituteArg, ReplacesEveryMarkerWithinCapacity)
{
    const Substitution c = GetParam();
    char text[300];
    // Filler instead of zeros, so a result that lost its terminator runs into '#' and the string
    // comparison fails.
    std::memset(text, '#', sizeof text);
    std::strcpy(text, c.text);
    EXPECT_EQ(substitute_arg(c.n, text, c.replacement, c.capacity), c.result);
    EXPECT_STREQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SubstituteArg, ::testing::ValuesIn(substitutions),
                         [](const auto &info) {
                             using zelvo::test::name_part;
                             // The index comes first because test names must be unique and several
                             // rows share the same text, such as "a%1b".
                             return std::to_string(info.index) + "_" + name_part(info.param.text) + "_By_" +
                                    name_part(info.param.replacement) + "_Cap" +
                                    std::to_string(info.param.capacity);
                         });

// Looks at the memory around the buffer, which the table cases cannot do with their roomy 300
// bytes.
TEST(SubstituteArgLimits, NeverWritesPastCapacityPlusTerminator)
{
    // A buffer of exactly capacity + 1 bytes, guarded on both sides.
    struct {
        char before[8];
        // Capacity 10 plus one byte for the terminator, so the first byte too many lands in the
        // guard after it.
        char text[11];
        char after[8];
    } guarded;
    std::memset(&guarded, '#', sizeof guarded);
    // The text grows from 6 characters to 8 and then to exactly 10, "abcdabcd%1". A third
    // replacement would need 12, so the call gives 0 and leaves the last marker.
    std::strcpy(guarded.text, "%1%1%1");
    EXPECT_EQ(substitute_arg(1, guarded.text, "abcd", 10), 0);
    EXPECT_STREQ(guarded.text, "abcdabcd%1");
    for (char c : guarded.before)
        EXPECT_EQ(c, '#');
    // An overrun by the third replacement would show here; the loop above catches writes in front
    // of the text.
    for (char c : guarded.after)
        EXPECT_EQ(c, '#');
}

struct EditionEntry {
    uint16_t entry;
    const char *text;   // null: the table holds no such entry
};

// The null text of a missing entry is printed as "none" and not passed on as a string.
void PrintTo(const EditionEntry &e, std::ostream *out)
{
    *out << "{entry " << e.entry << ": " << (e.text != nullptr ? zelvo::test::brief_text(e.text) : "none") << "}";
}

// The card's string table by entry number, byte for byte. The mailing address, fax and modem
// numbers are this edition's own values.
const EditionEntry edition_entries[] = {
    {1, "TOVRS"},
    {2, "%1zelvtovr.txt"},
    {3, "zelvtovr.ini"},
    {4, "Kestrin"},
    {5, "Tovaris, Inc."},
    {6, "1200 Harbor Point Drive, Suite 400"},
    {7, "Portland, OR 97209"},
    {8, "1-800-555-0142"},
    {9, nullptr},
    {10, "8005550136"},
    {11, "User Demographics"},
    {12, "Registration Counters"},
    {13, nullptr},
    {14, "Please enter your %1 so that we can correctly process your registration."},
    {15, "Memory allocation error."},
    {16, "File I/O error."},
    {17, "Cannot find COM ports."},
    {18, "Cannot find a modem."},
    {19, "Can't connect to server."},
    {20, "Can't transmit to server."},
    {21, "Can't log on to server."},
    {22, "Can't hang up the phone."},
    {23, "User Abort."},
    {24, "Generic error."},
    {25, nullptr},
};

class EditionStrings : public ::testing::TestWithParam<EditionEntry> {};

// A missing entry has to give an empty string and length 0, the same as LoadString does for an id
// it does not find.
TEST_P(EditionStrings, EntryHoldsItsText)
{
    const EditionEntry e = GetParam();
    char text[256];
    // With '#' in the buffer, the empty text expected for a missing entry must have been written
    // by the call and cannot be left over.
    std::memset(text, '#', sizeof text);
    const int length = zelvo::plat::LoadString(library_instance, e.entry, text, sizeof text);
    EXPECT_STREQ(text, e.text != nullptr ? e.text : "");
    EXPECT_EQ(length, e.text != nullptr ? static_cast<int>(std::strlen(e.text)) : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, EditionStrings, ::testing::ValuesIn(edition_entries),
                         [](const auto &info) { return "Entry" + std::to_string(info.param.entry); });

// The record of a library whose instance holds the edition table, or a changed copy of it. The
// changed tables live under another module's instance (here Qt's), so the card's own strings stay
// as they are for the rest of the program.
class InitSessionRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fields that init_session_record leaves alone then read as empty strings, which the
        // checks for unfilled and missing values rely on.
        std::memset(&record_, 0, sizeof record_);
        record_.instance = library_instance;
    }

    // Points the record at a module whose table is the edition table with some entries replaced
    // (a null text drops the entry). Gives that module's directory.
    std::string use_table(std::initializer_list<zelvo::plat::StringEntry> changes)
    {
        // Static, so the storage handed to register_string_table is still there after this call
        // and during later cases.
        static std::vector<zelvo::plat::StringEntry> table = [] {
            std::vector<zelvo::plat::StringEntry> t;
            t.reserve(64);   // never moves: registering it again replaces it in place
            return t;
        }();
        table.clear();
        for (const auto &entry : edition_string_table()) {
            // Stays null when no change names this entry. If two changes name the same id, the
            // later one wins; an id that the edition table lacks is ignored, so entries are
            // replaced or dropped but not added.
            const zelvo::plat::StringEntry *change = nullptr;
            for (const auto &c : changes)
                if (c.id == entry.id)
                    change = &c;
            if (change == nullptr)
                table.push_back(entry);
            else if (change->text != nullptr)
                table.push_back(*change);
        }
        // The address the dynamic linker has for it, not the program's own stub.
        HINSTANCE other = zelvo::plat::module_instance_of(dlsym(RTLD_DEFAULT, "qVersion"));
        // If both instances were the same, the registration below would overwrite the card's own
        // strings for the tests that follow.
        EXPECT_NE(other, library_instance);
        zelvo::plat::register_string_table(other, table);
        record_.instance = other;
        char name[260] = {};
        EXPECT_GT(zelvo::plat::GetModuleFileName(other, name, sizeof name), 0);
        std::string dir = name;
        // Keeps the final slash, so callers can append a bare file name: "/usr/lib/libx.so"
        // becomes "/usr/lib/".
        dir.erase(dir.find_last_of('/') + 1);
        return dir;
    }

    SessionRecord record_;
};

TEST_F(InitSessionRecord, EditionValuesAndPaths)
{
    init_session_record(&record_);
    EXPECT_STREQ(record_.client_code, "136");
    EXPECT_STREQ(record_.product_code, "TOVRS");
    EXPECT_STREQ(record_.ini_file, "zelvtovr.ini");
    EXPECT_STREQ(record_.product_name, "Kestrin");
    EXPECT_STREQ(record_.company_name, "Tovaris, Inc.");
    EXPECT_STREQ(record_.demographics_section, "User Demographics");
    EXPECT_STREQ(record_.counters_section, "Registration Counters");
    EXPECT_NE(record_.mail_address1[0], '\0');
    EXPECT_NE(record_.mail_address2[0], '\0');
    EXPECT_NE(record_.fax_number[0], '\0');
    const std::string modem = record_.modem_number;
    // Needed before the digit check, because an empty string also contains no character other than
    // digits.
    ASSERT_FALSE(modem.empty());
    EXPECT_EQ(modem.find_first_not_of("0123456789"), std::string::npos) << modem;

    const std::string temp_dir = zelvo::plat::private_temp_directory();
    ASSERT_FALSE(temp_dir.empty());
    // The template "%1zelvtovr.txt" has its marker replaced by the private temporary directory.
    EXPECT_EQ(std::string(record_.transfer_file), temp_dir + "zelvtovr.txt");
    EXPECT_STREQ(record_.dial_string, "") << "nothing else is filled";
    EXPECT_STREQ(record_.first_name, "");
}

// $TMPDIR pointed at a directory that does not exist while it lives, so the platform has no
// temporary directory to give.
class NoTemporaryDirectory {
public:
    NoTemporaryDirectory()
    {
        if (const char *old = std::getenv("TMPDIR"))
            old_ = old;
        // Kept apart from the saved text, because a variable that is set but empty must be
        // restored as empty and not removed.
        had_ = std::getenv("TMPDIR") != nullptr;
        ::setenv("TMPDIR", "/nonexistent-zelvo-dir/below", 1);
    }
    // A copy would restore the variable a second time, and perhaps too early.
    NoTemporaryDirectory(const NoTemporaryDirectory &) = delete;
    NoTemporaryDirectory &operator=(const NoTemporaryDirectory &) = delete;
    ~NoTemporaryDirectory()
    {
        if (had_)
            ::setenv("TMPDIR", old_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::string old_;
    bool had_ = false;
};

TEST_F(InitSessionRecord, WithoutATemporaryDirectoryTheRecordHasNoPlace)
{
    NoTemporaryDirectory no_temp;
    ASSERT_EQ(zelvo::plat::private_temp_directory(), "");
    init_session_record(&record_);
    // Putting an empty directory into "%1zelvtovr.txt" would leave a relative name, so the field
    // stays empty instead.
    EXPECT_STREQ(record_.transfer_file, "") << "not the current directory";
    EXPECT_STREQ(record_.ini_file, "zelvtovr.ini");
}

// Without %1 the directory comes from the module's path, so a missing temporary directory must not
// empty the field.
TEST_F(InitSessionRecord, TemplateWithoutMarkerNeedsNoTemporaryDirectory)
{
    const std::string module_dir = use_table({{string_transfer_file, "card.dat"}});
    NoTemporaryDirectory no_temp;
    init_session_record(&record_);
    EXPECT_EQ(std::string(record_.transfer_file), module_dir + "card.dat");
}

TEST_F(InitSessionRecord, TransferTemplateWithoutMarkerGoesBesideTheLibrary)
{
    // Only the last part of the template survives; its own directories are dropped in favour of
    // the module's.
    const std::string module_dir = use_table({{string_transfer_file, "/elsewhere/dir/card.dat"}});
    init_session_record(&record_);
    EXPECT_EQ(std::string(record_.transfer_file), module_dir + "card.dat");
}

TEST_F(InitSessionRecord, IniTemplateTakesLibraryDirectoryAndTwo)
{
    // %1 becomes the module's directory and %2 the digit 2, so "%1zelv%2.ini" ends in "zelv2.ini".
    const std::string module_dir = use_table({{string_ini_file, "%1zelv%2.ini"}});
    init_session_record(&record_);
    EXPECT_EQ(std::string(record_.ini_file), module_dir + "zelv2.ini");
}

TEST_F(InitSessionRecord, EntriesAreCutToTheirFieldsAndMissingOnesStayEmpty)
{
    // Static because the registered table keeps a pointer to this text and outlives the test body.
    static const std::string long_name(80, 'K');
    use_table({{string_product_name, long_name.c_str()},
               {string_product_code, "ABCDEFGHIJKLMNOP"},
               {string_modem_number, nullptr}});
    init_session_record(&record_);
    // 80 letters are cut to 49 and the 16-letter product code to 9, which leaves room for a
    // terminator in each field.
    EXPECT_EQ(std::string(record_.product_name), std::string(49, 'K'));
    EXPECT_STREQ(record_.product_code, "ABCDEFGHI");
    EXPECT_STREQ(record_.modem_number, "");
}

}  // namespace
