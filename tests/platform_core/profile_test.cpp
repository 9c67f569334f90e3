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

struct ScratchDir {
    std::string path;
    ScratchDir() {
        char pattern[] = "/tmp/zelvo-profile-XXXXXX";
        path = mkdtemp(pattern);
        setenv("ZELVO_WINDIR", path.c_str(), 1);
    }
    ~ScratchDir() {
        std::string cmd = "rm -rf '" + path + "'";
        (void)std::system(cmd.c_str());
        unsetenv("ZELVO_WINDIR");
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

void write_raw(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

std::string read_raw(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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
    const char *name;
    std::string content;
    const char *section;
    const char *key;
    const char *def;
    int size;
    std::string expected;
};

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
};

using zelvo::test::brief_text;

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
    std::memset(buffer, '#', sizeof buffer);
    int n = GetPrivateProfileString(c.section, c.key, c.def, buffer, c.size, path.c_str());
    EXPECT_EQ(std::string(buffer), c.expected);
    EXPECT_EQ(n, static_cast<int>(c.expected.size()));
    // Reading never changes the file.
    EXPECT_EQ(read_raw(path), c.content);
}

INSTANTIATE_TEST_SUITE_P(Rules, ProfileRead, testing::ValuesIn(read_cases),
                         [](const auto &info) { return std::string(info.param.name); });

struct WriteCase {
    const char *name;
    std::string before;   // "\x01" = no file
    const char *section;
    const char *key;
    const char *value;
    std::string after;
};

const std::string NO_FILE = "\x01";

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
    {"VeryLongLineKept", "[A]\nlong=" + std::string(70000, 'q') + "\n", "A", "k", "v",
     "[A]\nlong=" + std::string(70000, 'q') + "\nk=v\n"},
};

void PrintTo(const WriteCase &c, std::ostream *out)
{
    *out << "{file " << (c.before == NO_FILE ? "(none)" : brief_text(c.before)) << ", [" << brief_text(c.section) << "] "
         << brief_text(c.key) << " = " << brief_text(c.value) << " -> "
         << (c.after == NO_FILE ? "(none)" : brief_text(c.after)) << "}";
}

class ProfileWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, ChangesOnlyWhatItNames) {
    const WriteCase &c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("case.ini");
    if (c.before != NO_FILE)
        write_raw(path, c.before);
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
    umask(022);
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", path.c_str()));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Profile, BareNameLivesInWindowsDirectory) {
    ScratchDir dir;
    EXPECT_EQ(profile_path("zelvtovr.ini"), dir.file("zelvtovr.ini"));
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "bare", "zelvtovr.ini"));
    EXPECT_EQ(read_raw(dir.file("zelvtovr.ini")), "[S]\nk=bare\n");
}

TEST(Profile, WinIniFormsUseWinIniInWindowsDirectory) {
    ScratchDir dir;
    write_raw(dir.file("win.ini"), "[windows]\ndevice=PDF,cups,PDF:\n");
    char buffer[80];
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
    const IntCase cases[] = {
        {"42", 7, 42},         {"  17  ", 7, 17},          {"12abc", 7, 12}, {"abc", 7, 0},
        {"", 7, 7},            {nullptr, 7, 7},            {"-5", 7, 0},     {"0", 7, 0},
        {"99999999999999", 7, 2147483647},
    };
    ScratchDir dir;
    const std::string path = dir.file("int.ini");
    for (const IntCase &c : cases) {
        std::string content = "[S]\n";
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
    int n = GetPrivateProfileString(nullptr, nullptr, "", buffer, sizeof buffer, path.c_str());
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n) + 1), std::string("One\0Two\0\0", 9));
    n = GetPrivateProfileString("one", nullptr, "", buffer, sizeof buffer, path.c_str());
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n) + 1), std::string("a\0b\0\0", 5));
    n = GetPrivateProfileString(nullptr, nullptr, "", buffer, 5, path.c_str());
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(buffer, 5), std::string("One\0\0", 5));
}

// Text that would read back as other lines is refused and the file is left alone.
TEST(Profile, RefusesNamesAndValuesThatBreakLines) {
    ScratchDir dir;
    const std::string path = dir.file("inject.ini");
    write_raw(path, "[S]\nk=v\n");
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v\n[Evil]\nx=1", path.c_str()));
    EXPECT_FALSE(WritePrivateProfileString("S", "a\nb", "v", path.c_str()));
    EXPECT_FALSE(WritePrivateProfileString("S", "a=b", "v", path.c_str()));
    EXPECT_FALSE(WritePrivateProfileString("S", "[T]", "v", path.c_str()));
    EXPECT_FALSE(WritePrivateProfileString("S]x", "k", "v", path.c_str()));
    EXPECT_FALSE(WritePrivateProfileString(nullptr, "k", "v", path.c_str()));
    EXPECT_EQ(read_raw(path), "[S]\nk=v\n");
}

// A write stopped after the temporary file is on disk, before the rename, leaves the old file
// whole; the next write goes through.
TEST(ProfileAtomicReplace, InterruptedWriteLeavesOldFileWhole) {
    ScratchDir dir;
    const std::string path = dir.file("atomic.ini");
    const std::string old = "[A]\nx=1\n; keep\n[B]\ny=2\n";
    write_raw(path, old);
    interrupt_next_profile_replace();
    EXPECT_FALSE(WritePrivateProfileString("A", "x", "changed", path.c_str()));
    EXPECT_EQ(read_raw(path), old);
    char buffer[16];
    GetPrivateProfileString("A", "x", "", buffer, sizeof buffer, path.c_str());
    EXPECT_STREQ(buffer, "1");
    ASSERT_TRUE(WritePrivateProfileString("A", "x", "3", path.c_str()));
    EXPECT_EQ(read_raw(path), "[A]\nx=3\n; keep\n[B]\ny=2\n");
}

TEST(ProfileAtomicReplace, FullDiskLeavesOldFileAndNoTemporary) {
    ScratchDir dir;
    const std::string path = dir.file("full.ini");
    const std::string old = "[A]\nx=1\n";
    write_raw(path, old);
    inject_write_failure(0);
    EXPECT_FALSE(WritePrivateProfileString("A", "x", "2", path.c_str()));
    inject_write_failure(-1);
    EXPECT_EQ(read_raw(path), old);
    EXPECT_EQ(entries_in(dir.path), 1);
}

TEST(ProfileBadFiles, DirectoryReadsDefaultAndRefusesWrite) {
    ScratchDir dir;
    const std::string path = dir.file("dir.ini");
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    write_raw(path + "/inside", "untouched");
    char buffer[16];
    EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", buffer, sizeof buffer, path.c_str()), 4);
    EXPECT_STREQ(buffer, "dflt");
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", path.c_str()));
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
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(symlink("/proc/self/mem", path.c_str()), 0);
    } else {
        write_raw(path, "[S]\nk=v\n");
        chmod(path.c_str(), 0200);
    }
    char buffer[16];
    EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", buffer, sizeof buffer, path.c_str()), 4);
    EXPECT_STREQ(buffer, "dflt");
    EXPECT_FALSE(WritePrivateProfileString("S", "j", "w", path.c_str()));
    EXPECT_EQ(entries_in(dir.path), 1);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    if (root) {
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else {
        chmod(path.c_str(), 0600);
        EXPECT_EQ(read_raw(path), "[S]\nk=v\n");
    }
}

TEST(ProfileBadFiles, MissingDirectoryRefusesWrite) {
    ScratchDir dir;
    const std::string path = dir.file("no/such/dir.ini");
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", path.c_str()));
    EXPECT_EQ(entries_in(dir.path), 0);
}

}  // namespace
