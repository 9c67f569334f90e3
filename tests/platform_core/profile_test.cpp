// The INI store: the Windows reading and writing rules as tables of cases, the atomic replace,
// and files that are not INI files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/files.h"
#include "platform/profile/profile.h"
#include "support/param_text.h"

using namespace zelvo::plat;

namespace {

// A scratch directory that also serves as the Windows directory, so bare file names such as
// "win.ini" land in it and not in the user's own settings.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        char pattern[] = "/tmp/zelvo-profile-XXXXXX";
        path = mkdtemp(pattern);
        // When two of these exist at once, the one built last sets the variable. A test that needs
        // the first must set it again, as the link test does.
        setenv("ZELVO_WINDIR", path.c_str(), 1);
    }
    ~ScratchDir() {
        std::string cmd = "rm -rf '" + path + "'";
        (void)std::system(cmd.c_str());
        // The variable is removed, not put back to an earlier value, so a test should not count on
        // it once its directory is gone.
        unsetenv("ZELVO_WINDIR");
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// Binary mode writes the bytes as given, so the cases about CR LF and odd bytes test exactly what
// they spell out.
void write_raw(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// A file that can't be opened reads as an empty string, the same as an empty file. Where that
// matters, the tests ask file_exists as well.
std::string read_raw(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// "." and ".." are left out, so an empty directory counts 0, and so does one that can't be opened.
// Names that begin with a dot do count, which is how a leftover temporary file is noticed.
int entries_in(const std::string &dir) {
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                ++n;
        closedir(d);
    }
    return n;
}

struct ReadCase {
    // The name becomes part of the test's name, so it must be unique in its table and made of
    // letters and digits.
    const char *name;
    std::string content;
    const char *section;
    const char *key;
    const char *def;
    // The buffer size with the NUL counted in it: 4 leaves room for "abc" from "abcdef", and 1 for
    // nothing but the NUL.
    int size;
    std::string expected;
};

// Names match without regard to case or outer blanks, and the first of two equal keys or sections
// wins. Quotes go when both ends carry the same one, so "\"abc'" stays as it is. An empty value
// counts as found and does not give the default. A header without its closing bracket is an
// ordinary line, so the key below it belongs to the section above. A value of 100000 characters is
// cut to 79 for a size of 80, and the next line is still found.
const ReadCase read_cases[] = {
    {"SectionAndKeyIgnoreCase", "[Sec]\nKey=v\n", "sEC", "KEY", "d", 80, "v"},
    {"BlanksAroundNamesAndValuesDropped", "  [ Sec ]  \n  Key  =  some value  \n", "Sec", "Key", "d", 80, "some value"},
    {"BlanksAroundAskedNamesDropped", "[Sec]\nKey=v\n", " Sec ", " Key ", "d", 80, "v"},
    {"DoubleQuotesRemoved", "[S]\nk=\"  quoted  \"\n", "S", "k", "d", 80, "  quoted  "},
    {"SingleQuotesRemoved", "[S]\nk='x'\n", "S", "k", "d", 80, "x"},
    {"UnmatchedQuotesKept", "[S]\nk=\"abc'\n", "S", "k", "d", 80, "\"abc'"},
    {"LoneQuoteKept", "[S]\nk=\"\n", "S", "k", "d", 80, "\""},
    {"ValueCutToSizeMinusOne", "[S]\nk=abcdef\n", "S", "k", "d", 4, "abc"},
    {"DefaultCutToSizeMinusOne", "[S]\n", "S", "k", "default", 4, "def"},
    {"SizeOneGivesEmpty", "[S]\nk=abc\n", "S", "k", "d", 1, ""},
    {"MissingKeyGivesDefault", "[S]\nother=1\n", "S", "k", "dflt", 80, "dflt"},
    {"MissingSectionGivesDefault", "[T]\nk=1\n", "S", "k", "dflt", 80, "dflt"},
    {"NullDefaultGivesEmpty", "[T]\nk=1\n", "S", "k", nullptr, 80, ""},
    {"KeyOfAnotherSectionNotSeen", "[A]\nk=a\n[B]\nj=b\n", "B", "k", "none", 80, "none"},
    {"SameKeyInTwoSections", "[A]\nk=a\n[B]\nk=b\n", "B", "k", "none", 80, "b"},
    {"CommentIsNotAKey", "[S]\n;k=commented\n", "S", "k", "none", 80, "none"},
    {"LineWithoutEqualsSkipped", "[S]\njust words\nk=v\n", "S", "k", "d", 80, "v"},
    {"CrLfLineEnds", "[S]\r\nk=v\r\nj=w\r\n", "S", "j", "d", 80, "w"},
    {"EqualsInsideValueKept", "[S]\nk=a=b\n", "S", "k", "d", 80, "a=b"},
    {"EmptyValueIsNotDefault", "[S]\nk=\n", "S", "k", "d", 80, ""},
    {"FirstOfTwoKeysWins", "[S]\nk=1\nk=2\n", "S", "k", "d", 80, "1"},
    {"NoFinalNewline", "[S]\nk=last", "S", "k", "d", 80, "last"},
    {"BytesThatAreNotText", "\xff\xfe\x01junk\n[S]\nk=\x80\x81\xe9\n", "S", "k", "d", 80, "\x80\x81\xe9"},
    {"VeryLongLineCut", "[S]\nk=" + std::string(100000, 'x') + "\nj=after\n", "S", "k", "d", 80, std::string(79, 'x')},
    {"LineAfterVeryLongLineRead", "[S]\nk=" + std::string(100000, 'x') + "\nj=after\n", "S", "j", "d", 80, "after"},
    {"SecondSectionOfSameNameNotRead", "[S]\na=1\n[T]\nx=0\n[s]\nk=2\n", "S", "k", "none", 80, "none"},
    {"FirstSectionOfSameNameRead", "[S]\na=1\n[T]\nx=0\n[s]\na=2\n", "S", "a", "none", 80, "1"},
    {"UnclosedBracketStartsNoSection", "[A]\nk=a\n[STAMP\nj=b\n", "STAMP", "j", "none", 80, "none"},
    {"KeysAfterUnclosedBracketStayInSectionAbove", "[A]\nk=a\n[STAMP\nj=b\n", "A", "j", "none", 80, "b"},
};

using zelvo::test::brief_text;

// GoogleTest finds this function through the type's namespace and uses it when it prints a
// parameter. Without it a failure would show the raw bytes of the struct, so it has to stay in the
// same namespace as ReadCase.
void PrintTo(const ReadCase &c, std::ostream *out)
{
    *out << "{file " << brief_text(c.content) << ", [" << brief_text(c.section) << "] " << brief_text(c.key) << ", default "
         << brief_text(c.def) << ", size " << c.size << " -> " << brief_text(c.expected) << "}";
}

class ProfileRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, GivesValueOrDefaultAndItsLength) {
    const ReadCase &c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("case.ini");
    write_raw(path, c.content);
    char buffer[256];
    // The buffer is filled with '#', so the text compares equal when the call itself has put the
    // NUL in the right place.
    std::memset(buffer, '#', sizeof buffer);
    int n = GetPrivateProfileString(c.section, c.key, c.def, buffer, c.size, path.c_str());
    EXPECT_EQ(std::string(buffer), c.expected);
    // The result is the length of what was stored, after any cut and without the NUL.
    EXPECT_EQ(n, static_cast<int>(c.expected.size()));
    // Reading never changes the file.
    EXPECT_EQ(read_raw(path), c.content);
}

// The function at the end names each test after its case, so a failing row can be found and run by
// name.
INSTANTIATE_TEST_SUITE_P(Rules, ProfileRead, testing::ValuesIn(read_cases),
                         [](const auto &info) { return std::string(info.param.name); });

struct WriteCase {
    const char *name;
    std::string before;   // "\x01" = no file
    const char *section;
    const char *key;
    // Null pointers choose the action: a null value deletes the key, a null key deletes the
    // section, and all three null ask for a flush. An empty string is an ordinary value and writes
    // "k=".
    const char *value;
    std::string after;
};

// This stands for "no file" because an empty string would mean an empty file. It must stay above
// the table: both are built at start-up in the order they are written, and the table copies it.
const std::string NO_FILE = "\x01";

// A changed line keeps all that stands before the equals sign, so "  MyKey = 1" becomes "  MyKey
// =2". When the stored value already reads back as the one given, the line is left alone, blanks
// and quotes included. A new key goes after the last line of its section, before the blank line
// that follows it. A new section gets a blank line above it, except in a new file. Deleting a
// section takes its comments along, and added lines use the line ends the file already has.
const WriteCase write_cases[] = {
    {"ChangesValueKeepsEverythingElse", "; top\n[A]\nx=1\n; note\n[B]\ny=2\nz=3\n", "B", "y", "new",
     "; top\n[A]\nx=1\n; note\n[B]\ny=new\nz=3\n"},
    {"MatchingIgnoresCaseAndKeepsSpelling", "[Sec]\n  MyKey = 1\n", "SEC", "mykey", "2", "[Sec]\n  MyKey =2\n"},
    {"NewKeyAtEndOfItsSection", "[A]\nx=1\n\n[B]\ny=2\n", "A", "z", "9", "[A]\nx=1\nz=9\n\n[B]\ny=2\n"},
    {"NewSectionAtEndOfFile", "[A]\nx=1\n", "C", "k", "v", "[A]\nx=1\n\n[C]\nk=v\n"},
    {"NewFile", NO_FILE, "S", "k", "v", "[S]\nk=v\n"},
    {"EmptyValueWritten", "[S]\nk=v\n", "S", "k", "", "[S]\nk=\n"},
    {"NullValueDeletesKey", "[A]\nx=1\ny=2\n[B]\nx=3\n", "A", "x", nullptr, "[A]\ny=2\n[B]\nx=3\n"},
    {"NullKeyDeletesSection", "[A]\nx=1\n; about A\n[B]\ny=2\n", "a", nullptr, nullptr, "[B]\ny=2\n"},
    {"DeletingMissingKeyChangesNothing", "[A]\nx=1\n", "A", "nope", nullptr, "[A]\nx=1\n"},
    {"DeletingMissingSectionChangesNothing", "[A]\nx=1\n", "Z", nullptr, nullptr, "[A]\nx=1\n"},
    {"DeletingFromMissingFileCreatesNothing", NO_FILE, "A", "x", nullptr, NO_FILE},
    {"FlushChangesNothing", "[A]\nx=1\n", nullptr, nullptr, nullptr, "[A]\nx=1\n"},
    {"CrLfFileGetsCrLfLines", "[A]\r\nx=1\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
    {"OddLinesAndBytesKept", "junk line\n[A]\n\xff\xfe\x02\nx=1\n", "A", "x", "2",
     "junk line\n[A]\n\xff\xfe\x02\nx=2\n"},
    {"MissingFinalNewlineMended", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
    {"SameValueLeavesLineAsItWas", "[A]\n  x = 1 \n", "a", "X", "1", "[A]\n  x = 1 \n"},
    {"ValueReadingBackTheSameLeavesLine", "[A]\nx=\"q\"\n", "A", "x", "q", "[A]\nx=\"q\"\n"},
    {"KeyOfSecondSameSectionNotChanged", "[S]\na=1\n[S]\nk=old\n", "S", "k", "new",
     "[S]\na=1\nk=new\n[S]\nk=old\n"},
    {"UnclosedHeaderGetsSectionOfItsOwn", "[STAMP\nk=v\n", "STAMP", "k", "w",
     "[STAMP\nk=v\n\n[STAMP]\nk=w\n"},
    {"VeryLongLineKept", "[A]\nlong=" + std::string(70000, 'q') + "\n", "A", "k", "v",
     "[A]\nlong=" + std::string(70000, 'q') + "\nk=v\n"},
};

void PrintTo(const WriteCase &c, std::ostream *out)
{
    *out << "{file " << (c.before == NO_FILE ? "(none)" : brief_text(c.before)) << ", [" << brief_text(c.section) << "] "
         << brief_text(c.key) << " = " << brief_text(c.value) << " -> "
         << (c.after == NO_FILE ? "(none)" : brief_text(c.after)) << "}";
}

// A class of its own, although its body is empty, because each table needs a fixture with its own
// parameter type.
class ProfileWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, ChangesOnlyWhatItNames) {
    const WriteCase &c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("case.ini");
    if (c.before != NO_FILE)
        write_raw(path, c.before);
    // TRUE is expected for each row, also where nothing is there to delete: an absent key or
    // section counts as success.
    EXPECT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, path.c_str()));
    if (c.after == NO_FILE) {
        EXPECT_FALSE(file_exists(path.c_str()));
    } else {
        EXPECT_EQ(read_raw(path), c.after);
    }
    // No temporary file is left beside it.
    EXPECT_EQ(entries_in(dir.path), c.after == NO_FILE ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Rules, ProfileWrite, testing::ValuesIn(write_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Profile, WrittenValueReadsBack) {
    ScratchDir dir;
    const std::string path = dir.file("round.ini");
    // The outer blanks don't survive the round trip: the 16 characters read back as the 12 of
    // "padded value". A value that must keep its blanks is given in quotes, as in the next write,
    // and the read takes the quotes off.
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "  padded value  ", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileString("S", "j", "\"  quoted  \"", path.c_str()));
    char buffer[80];
    EXPECT_EQ(GetPrivateProfileString("s", "K", "", buffer, sizeof buffer, path.c_str()), 12);
    EXPECT_STREQ(buffer, "padded value");
    GetPrivateProfileString("S", "j", "", buffer, sizeof buffer, path.c_str());
    EXPECT_STREQ(buffer, "  quoted  ");
}

TEST(Profile, NewFileIsPrivate) {
    ScratchDir dir;
    const std::string path = dir.file("private.ini");
    // With this mask a plain create would typically give 0644, so the 0600 below is set by the
    // write itself.
    umask(022);
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", path.c_str()));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Profile, BareNameLivesInWindowsDirectory) {
    ScratchDir dir;
    // A name without a directory is placed in the Windows directory, which ScratchDir has pointed
    // at the test's own.
    EXPECT_EQ(profile_path("zelvtovr.ini"), dir.file("zelvtovr.ini"));
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "bare", "zelvtovr.ini"));
    EXPECT_EQ(read_raw(dir.file("zelvtovr.ini")), "[S]\nk=bare\n");
}

TEST(Profile, WinIniFormsUseWinIniInWindowsDirectory) {
    ScratchDir dir;
    write_raw(dir.file("win.ini"), "[windows]\ndevice=PDF,cups,PDF:\n");
    char buffer[80];
    // The short forms take no file name and use win.ini. The section and key are asked for in
    // another case than the file's, and 13 is the length of the whole value, commas and final
    // colon included.
    EXPECT_EQ(GetProfileString("Windows", "Device", "", buffer, sizeof buffer), 13);
    EXPECT_STREQ(buffer, "PDF,cups,PDF:");
    ASSERT_TRUE(WriteProfileString("ports", "COM1:", "/dev/pts/9"));
    EXPECT_EQ(read_raw(dir.file("win.ini")), "[windows]\ndevice=PDF,cups,PDF:\n\n[ports]\nCOM1:=/dev/pts/9\n");
}

struct IntCase {
    const char *value;   // null: no key
    int def;
    int expected;
};

TEST(Profile, IntReadsLeadingDigits) {
    // Leading digits are read and the rest is ignored, so "12abc" gives 12. Text without leading
    // digits gives 0 and not the default, and so does "-5". The default of 7 comes back for a
    // missing key and for an empty value. A number too large for an int stops at 2147483647.
    const IntCase cases[] = {
        {"42", 7, 42},         {"  17  ", 7, 17},          {"12abc", 7, 12}, {"abc", 7, 0},
        {"", 7, 7},            {nullptr, 7, 7},            {"-5", 7, 0},     {"0", 7, 0},
        {"99999999999999", 7, 2147483647},
    };
    ScratchDir dir;
    const std::string path = dir.file("int.ini");
    for (const IntCase &c : cases) {
        std::string content = "[S]\n";
        // For a null value no line is written at all. That makes the key missing, which is a
        // different case from "n=" with nothing after it.
        if (c.value)
            content += std::string("n=") + c.value + "\n";
        write_raw(path, content);
        EXPECT_EQ(GetPrivateProfileInt("S", "n", c.def, path.c_str()), c.expected)
            << "value " << (c.value ? c.value : "(none)");
    }
}

TEST(Profile, MissingFileReadsDefault) {
    ScratchDir dir;
    char buffer[16];
    EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", buffer, sizeof buffer, dir.file("none.ini").c_str()), 4);
    EXPECT_STREQ(buffer, "dflt");
    EXPECT_EQ(GetPrivateProfileInt("S", "k", 5, dir.file("none.ini").c_str()), 5);
}

TEST(Profile, ListsSectionAndKeyNames) {
    ScratchDir dir;
    const std::string path = dir.file("list.ini");
    write_raw(path, "[One]\na=1\nb=2\n[Two]\nc=3\n");
    char buffer[32];
    // A null section asks for the section names, and a null key for the keys of a section. Each
    // name ends in a NUL and one more NUL ends the list. The result leaves out that last one:
    // "One" and "Two" with their NULs give 8.
    int n = GetPrivateProfileString(nullptr, nullptr, "", buffer, sizeof buffer, path.c_str());
    // The lengths are given because the text holds NULs, and a string built without one would stop
    // at the first.
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n) + 1), std::string("One\0Two\0\0", 9));
    n = GetPrivateProfileString("one", nullptr, "", buffer, sizeof buffer, path.c_str());
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n) + 1), std::string("a\0b\0\0", 5));
    // Five bytes have room for "One", its NUL and the NUL that ends the list. The second name is
    // dropped, and the result is then 3, the size less two.
    n = GetPrivateProfileString(nullptr, nullptr, "", buffer, 5, path.c_str());
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(buffer, 5), std::string("One\0\0", 5));
}

// Text that would read back as other lines is refused and the file is left alone.
TEST(Profile, RefusesNamesAndValuesThatBreakLines) {
    ScratchDir dir;
    const std::string path = dir.file("inject.ini");
    write_raw(path, "[S]\nk=v\n");
    // Written as it stands, this value would add a section and a key of its own to the file.
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v\n[Evil]\nx=1", path.c_str()));
    EXPECT_FALSE(WritePrivateProfileString("S", "a\nb", "v", path.c_str()));
    // This would read back as key "a" with the value "b=v". In the same way a key that begins with
    // a bracket would look like a header, and a bracket inside a section name would close the
    // header early.
    EXPECT_FALSE(WritePrivateProfileString("S", "a=b", "v", path.c_str()));
    EXPECT_FALSE(WritePrivateProfileString("S", "[T]", "v", path.c_str()));
    EXPECT_FALSE(WritePrivateProfileString("S]x", "k", "v", path.c_str()));
    // A null section with a key given is neither a flush nor a delete, so it is refused.
    EXPECT_FALSE(WritePrivateProfileString(nullptr, "k", "v", path.c_str()));
    EXPECT_EQ(read_raw(path), "[S]\nk=v\n");
}

// Writing the value the file already holds touches nothing: the file is not replaced.
TEST(Profile, UnchangedValueDoesNotReplaceTheFile) {
    ScratchDir dir;
    const std::string path = dir.file("same.ini");
    write_raw(path, "[A]\nx=1\n");
    // A replace puts a new file in the old one's place, so the inode number tells whether one took
    // place. The same number means that the file was not replaced.
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    EXPECT_TRUE(WritePrivateProfileString("A", "x", "1", path.c_str()));
    // Deleting a key that isn't there changes nothing either, so it succeeds without a replace.
    EXPECT_TRUE(WritePrivateProfileString("A", "nope", nullptr, path.c_str()));
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // A real change must bring a new number. Without this step the comparison above could pass
    // even if the file were always written in place.
    EXPECT_TRUE(WritePrivateProfileString("A", "x", "2", path.c_str()));
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
}

// A batch applies all its writes in one replace when it ends; reads see them before that, and
// one whose writes change nothing replaces nothing.
TEST(ProfileBatch, AppliesEveryWriteInOneReplace) {
    ScratchDir dir;
    const std::string path = dir.file("batch.ini");
    write_raw(path, "[A]\nx=1\n");
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    {
        // The batch lasts to the end of this block, and its destructor does the replace. The file
        // has to be looked at inside the block for the old text and after it for the new.
        ProfileWriteBatch batch(path.c_str());
        EXPECT_TRUE(WritePrivateProfileString("A", "x", "2", path.c_str()));
        EXPECT_TRUE(WritePrivateProfileString("B", "y", "3", path.c_str()));
        EXPECT_TRUE(WritePrivateProfileString("A", "x", "4", path.c_str()));
        EXPECT_EQ(read_raw(path), "[A]\nx=1\n");
        char buffer[16];
        // The file still holds 1, but the read gives 4, the last of the two values written to x.
        // Reads of this path look at what the batch holds, with the same rules for case.
        GetPrivateProfileString("a", "X", "", buffer, sizeof buffer, path.c_str());
        EXPECT_STREQ(buffer, "4");
        GetPrivateProfileString("B", "y", "", buffer, sizeof buffer, path.c_str());
        EXPECT_STREQ(buffer, "3");
    }
    EXPECT_EQ(read_raw(path), "[A]\nx=4\n\n[B]\ny=3\n");
    EXPECT_EQ(entries_in(dir.path), 1);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    {
        ProfileWriteBatch batch(path.c_str());
        // The value goes to 9 and back to 4, so at the end the text equals what is on disk. The
        // batch compares the outcome and not the number of writes, and the inode stays the same.
        EXPECT_TRUE(WritePrivateProfileString("A", "x", "9", path.c_str()));
        EXPECT_TRUE(WritePrivateProfileString("A", "x", "4", path.c_str()));
        EXPECT_TRUE(WritePrivateProfileString("B", "y", "3", path.c_str()));
    }
    struct stat unchanged {};
    ASSERT_EQ(stat(path.c_str(), &unchanged), 0);
    EXPECT_EQ(unchanged.st_ino, after.st_ino);
}

TEST(ProfileBatch, FlushRequestWritesWhatTheBatchHolds) {
    ScratchDir dir;
    const std::string path = dir.file("flush.ini");
    ProfileWriteBatch batch(path.c_str());
    EXPECT_TRUE(WritePrivateProfileString("S", "k", "v", path.c_str()));
    // The file doesn't exist yet, since the write is held by the batch. The call with all nulls
    // then puts it on disk while the batch is still open.
    EXPECT_FALSE(file_exists(path.c_str()));
    EXPECT_TRUE(WritePrivateProfileString(nullptr, nullptr, nullptr, path.c_str()));
    EXPECT_EQ(read_raw(path), "[S]\nk=v\n");
}

// A link is written through: the target changes in its own directory and keeps its mode, the
// link stays a link, and no temporary file is left on either side.
TEST(ProfileLink, WritesTheLinksTargetInItsOwnDirectory) {
    ScratchDir dir;
    ScratchDir elsewhere;
    // The second directory has just taken over the variable. It is pointed back at the first,
    // where the link is, because one of the writes below uses the bare name.
    setenv("ZELVO_WINDIR", dir.path.c_str(), 1);
    const std::string target = elsewhere.file("real.ini");
    write_raw(target, "; kept\n[S]\nk=old\n");
    // This differs from the 0600 a new file gets, so the mode found at the end can't have come
    // from a fresh private file.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const std::string link = dir.file("linked.ini");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // One write goes by the bare name and the next by the full path. Both must end up in the
    // link's target.
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "new", "linked.ini"));
    ASSERT_TRUE(WritePrivateProfileString("S", "j", "added", link.c_str()));
    struct stat st {};
    // lstat looks at the link itself and stat, further down, at its target. A replace done at the
    // link's own name would have left an ordinary file here.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_raw(target), "; kept\n[S]\nk=new\nj=added\n");
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries_in(dir.path), 1);
    // The temporary file belongs beside the target, where the rename stays within one directory.
    // Both directories are counted, so a leftover on either side would show.
    EXPECT_EQ(entries_in(elsewhere.path), 1);
    char buffer[16];
    GetPrivateProfileString("S", "k", "", buffer, sizeof buffer, "linked.ini");
    EXPECT_STREQ(buffer, "new");
}

// A link whose target does not exist yet gets a new target file, private.
TEST(ProfileLink, DanglingLinkGetsANewPrivateTarget) {
    ScratchDir dir;
    ScratchDir elsewhere;
    const std::string target = elsewhere.file("new.ini");
    const std::string link = dir.file("dangling.ini");
    // Nothing exists at the target, and a link can be made all the same. The write has to create
    // the file where the link points, not in place of the link.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    umask(022);
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", link.c_str()));
    EXPECT_EQ(read_raw(target), "[S]\nk=v\n");
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A write stopped after the temporary file is on disk, before the rename, leaves the old file
// whole; the next write goes through.
TEST(ProfileAtomicReplace, InterruptedWriteLeavesOldFileWhole) {
    ScratchDir dir;
    const std::string path = dir.file("atomic.ini");
    const std::string old = "[A]\nx=1\n; keep\n[B]\ny=2\n";
    write_raw(path, old);
    // The stop applies to one replace, so the write further down goes through without anything
    // being reset.
    interrupt_next_profile_replace();
    EXPECT_FALSE(WritePrivateProfileString("A", "x", "changed", path.c_str()));
    EXPECT_EQ(read_raw(path), old);
    char buffer[16];
    GetPrivateProfileString("A", "x", "", buffer, sizeof buffer, path.c_str());
    EXPECT_STREQ(buffer, "1");
    // The temporary name is the file's own name with a dot before it and ".tmp" after it, in the
    // same directory. It is still there because the write stopped before the rename.
    EXPECT_TRUE(file_exists(dir.file(".atomic.ini.tmp").c_str()));
    // The leftover must not block this write, although it holds the name that the new temporary
    // file needs.
    ASSERT_TRUE(WritePrivateProfileString("A", "x", "3", path.c_str()));
    EXPECT_EQ(read_raw(path), "[A]\nx=3\n; keep\n[B]\ny=2\n");
    // The temporary file the stopped write left is gone.
    EXPECT_EQ(entries_in(dir.path), 1);
}

// Something planted at the temporary name (here a link to a file of someone else) is removed,
// never written through.
TEST(ProfileAtomicReplace, LinkAtTheTemporaryNameIsNotFollowed) {
    ScratchDir dir;
    ScratchDir elsewhere;
    const std::string victim = elsewhere.file("victim");
    write_raw(victim, "untouched");
    // The link sits at the exact name the write will use for its temporary file. Opening that name
    // in the ordinary way would write into the file it points to.
    ASSERT_EQ(symlink(victim.c_str(), dir.file(".planted.ini.tmp").c_str()), 0);
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", dir.file("planted.ini").c_str()));
    EXPECT_EQ(read_raw(victim), "untouched");
    EXPECT_EQ(read_raw(dir.file("planted.ini")), "[S]\nk=v\n");
    // The planted link is gone as well, and the INI file is the one entry left.
    EXPECT_EQ(entries_in(dir.path), 1);
}

TEST(ProfileAtomicReplace, FullDiskLeavesOldFileAndNoTemporary) {
    ScratchDir dir;
    const std::string path = dir.file("full.ini");
    const std::string old = "[A]\nx=1\n";
    write_raw(path, old);
    // With 0 the first write to the temporary file fails, before any rename, so the old file isn't
    // touched. The call with -1 afterwards turns the failure off for the tests that follow.
    inject_write_failure(0);
    EXPECT_FALSE(WritePrivateProfileString("A", "x", "2", path.c_str()));
    inject_write_failure(-1);
    EXPECT_EQ(read_raw(path), old);
    // Unlike the interrupted write, a failed one cleans up: no temporary file stays beside the old
    // one.
    EXPECT_EQ(entries_in(dir.path), 1);
}

TEST(ProfileBadFiles, DirectoryReadsDefaultAndRefusesWrite) {
    ScratchDir dir;
    const std::string path = dir.file("dir.ini");
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // A file inside makes a difference visible if the directory were emptied or replaced.
    write_raw(path + "/inside", "untouched");
    char buffer[16];
    EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", buffer, sizeof buffer, path.c_str()), 4);
    EXPECT_STREQ(buffer, "dflt");
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", path.c_str()));
    // Deleting a section is refused here too, although deleting from a missing file counts as
    // success: the path exists but is no INI file.
    EXPECT_FALSE(WritePrivateProfileString("S", nullptr, nullptr, path.c_str()));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(read_raw(path + "/inside"), "untouched");
    EXPECT_EQ(entries_in(dir.path), 1);
}

// A file holding NUL bytes is not a profile file: its keys are not read and it is never rewritten.
TEST(ProfileBadFiles, BinaryFileReadsDefaultAndStaysAsItWas) {
    ScratchDir dir;
    const std::string path = dir.file("binary.ini");
    // The length is given because the text holds a NUL. The literal is split after \x7f because a
    // hex escape goes on over hex digits, and the E would be taken into it. The start is a proper
    // section with the key asked for, so the default below shows that the whole file is turned
    // down.
    const std::string garbage = std::string("[S]\nk=v\n\0\x7f" "ELF\x02\x01", 14) + std::string(3000, '\0');
    write_raw(path, garbage);
    char buffer[16];
    EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", buffer, sizeof buffer, path.c_str()), 4);
    EXPECT_STREQ(buffer, "dflt");
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v2", path.c_str()));
    EXPECT_EQ(read_raw(path), garbage);
    EXPECT_EQ(entries_in(dir.path), 1);
}

// A file that cannot be read must not be replaced by one holding only the new key. Root reads
// every file it may open, so for root the unreadable file is a link to one whose reads fail.
TEST(ProfileBadFiles, UnreadableFileReadsDefaultAndRefusesWrite) {
    ScratchDir dir;
    const std::string path = dir.file("locked.ini");
    // The mode bits don't keep root from reading, so the test needs another kind of failure there.
    const bool root = geteuid() == 0;
    if (root) {
        // Reading this file from its start fails, because nothing is mapped at the lowest
        // addresses of the process.
        ASSERT_EQ(symlink("/proc/self/mem", path.c_str()), 0);
    } else {
        write_raw(path, "[S]\nk=v\n");
        // The owner may write but not read, so the refusal below can't be put down to a lack of
        // write permission on the file.
        chmod(path.c_str(), 0200);
    }
    char buffer[16];
    EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", buffer, sizeof buffer, path.c_str()), 4);
    EXPECT_STREQ(buffer, "dflt");
    EXPECT_FALSE(WritePrivateProfileString("S", "j", "w", path.c_str()));
    EXPECT_EQ(entries_in(dir.path), 1);
    struct stat st {};
    // lstat shows whether the link itself is still in place, without going on to what it points
    // to.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    if (root) {
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else {
        // The test needs read permission again to compare the contents. They must be the old ones,
        // without the new key.
        chmod(path.c_str(), 0600);
        EXPECT_EQ(read_raw(path), "[S]\nk=v\n");
    }
}

TEST(ProfileBadFiles, MissingDirectoryRefusesWrite) {
    ScratchDir dir;
    const std::string path = dir.file("no/such/dir.ini");
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", path.c_str()));
    // Missing directories on the way to a profile file are not made, so the scratch directory
    // stays empty.
    EXPECT_EQ(entries_in(dir.path), 0);
}

}  // namespace
