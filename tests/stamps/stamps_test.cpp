// Stamp values: 80 and 81 characters, empty values, missing files, and the rest of the file kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "platform/profile/profile.h"
#include "zelvsys.h"

namespace {

// Each test gets its own new directory, and `ini` only names a path in it: no file exists there
// until a test stamps one or calls put().
class StampTest : public testing::Test {
protected:
    std::string dir;
    std::string ini;
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zelvo-stamps-XXXXXX";
        dir = mkdtemp(pattern);
        ini = dir + "/host.ini";
        // A file name without a directory is looked up under this variable, so such stamps also
        // land in the directory that TearDown removes.
        setenv("ZELVO_WINDIR", dir.c_str(), 1);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        (void)std::system(cmd.c_str());
        unsetenv("ZELVO_WINDIR");
    }
    std::string contents(const std::string &path) const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void put(const std::string &path, const std::string &data) const {
        std::ofstream(path, std::ios::binary) << data;
    }
};

TEST_F(StampTest, EightyCharactersAreWrittenWholeAndReadAsSeventyNine) {
    const std::string value(80, 'v');
    EXPECT_EQ(ZELVO_STAMP(ini.c_str(), "Installed", value.c_str()), 1);
    EXPECT_EQ(contents(ini), "[STAMP]\nInstalled=" + value + "\n");
    char buffer[80];
    // The filler makes a lost terminator visible: the string built from the buffer would run on
    // past the v's. The 80 bytes hold 79 characters and the terminator, so the last of the 80
    // stored characters is cut on reading.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(ZELVO_READSTAMP(ini.c_str(), "installed", buffer), ZELVO_OK);
    EXPECT_EQ(std::string(buffer), std::string(79, 'v'));
}

TEST_F(StampTest, EightyOneCharactersAreRefusedAndTheFileUntouched) {
    const std::string value(81, 'w');
    EXPECT_EQ(ZELVO_STAMP(ini.c_str(), "Key", value.c_str()), ZELVO_ERR_TOO_LONG);
    struct stat st {};
    // stat has to fail here: a refused stamp doesn't even create the file. The second half repeats
    // the refusal with a file in place, whose old value must survive.
    EXPECT_NE(stat(ini.c_str(), &st), 0);
    put(ini, "[STAMP]\nKey=old\n");
    EXPECT_EQ(ZELVO_STAMP(ini.c_str(), "Key", value.c_str()), ZELVO_ERR_TOO_LONG);
    EXPECT_EQ(contents(ini), "[STAMP]\nKey=old\n");
}

TEST_F(StampTest, EmptyValueReadsAsNoValue) {
    // Writing an empty value succeeds with 1, yet reading it back gives the same result as a key
    // that isn't there.
    EXPECT_EQ(ZELVO_STAMP(ini.c_str(), "Key", ""), 1);
    char buffer[80];
    std::strcpy(buffer, "leftover");
    EXPECT_EQ(ZELVO_READSTAMP(ini.c_str(), "Key", buffer), ZELVO_ERR_NO_VALUE);
    EXPECT_STREQ(buffer, "");
}

TEST_F(StampTest, MissingFileOrKeyReadsAsNoValue) {
    char buffer[80];
    std::strcpy(buffer, "leftover");
    EXPECT_EQ(ZELVO_READSTAMP((dir + "/none.ini").c_str(), "Key", buffer), ZELVO_ERR_NO_VALUE);
    EXPECT_STREQ(buffer, "");
    // The key does exist, but under another section, so a lookup that ignored section names would
    // wrongly return "not a stamp".
    put(ini, "[STAMP]\nOther=1\n[Elsewhere]\nKey=not a stamp\n");
    std::strcpy(buffer, "leftover");
    EXPECT_EQ(ZELVO_READSTAMP(ini.c_str(), "Key", buffer), ZELVO_ERR_NO_VALUE);
    EXPECT_STREQ(buffer, "");
}

TEST_F(StampTest, StampKeepsTheRestOfTheFile) {
    put(ini, "; host settings\n[Host]\nmode=2\n\n[STAMP]\nFirst=one\n");
    EXPECT_EQ(ZELVO_STAMP(ini.c_str(), "Second", "two"), 1);
    // Key names match without regard to case. The value of "First" changes in place and the line
    // keeps its old spelling, while the new key "Second" goes to the end of the section.
    EXPECT_EQ(ZELVO_STAMP(ini.c_str(), "first", "uno"), 1);
    EXPECT_EQ(contents(ini), "; host settings\n[Host]\nmode=2\n\n[STAMP]\nFirst=uno\nSecond=two\n");
    char buffer[80];
    EXPECT_EQ(ZELVO_READSTAMP(ini.c_str(), "SECOND", buffer), ZELVO_OK);
    EXPECT_STREQ(buffer, "two");
}

TEST_F(StampTest, BareFileNameLivesInWindowsDirectory) {
    EXPECT_EQ(ZELVO_STAMP("hoststamp.ini", "Key", "value"), 1);
    EXPECT_EQ(contents(dir + "/hoststamp.ini"), "[STAMP]\nKey=value\n");
}

// A stamp that could not be written is reported as a failure, not as the flush's success.
TEST_F(StampTest, FailedWriteIsReported) {
    // A directory holds the file's name, so no file can be written there. The second path fails
    // because its parent directories don't exist and aren't created.
    const std::string blocked = dir + "/blocked.ini";
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    EXPECT_EQ(ZELVO_STAMP(blocked.c_str(), "Key", "value"), 0);
    EXPECT_EQ(ZELVO_STAMP((dir + "/no/dir/x.ini").c_str(), "Key", "value"), 0);
}

// Missing arguments neither delete the section or key nor crash.
TEST_F(StampTest, MissingArgumentsWriteNothing) {
    put(ini, "[STAMP]\nKey=keep\n");
    EXPECT_EQ(ZELVO_STAMP(ini.c_str(), nullptr, "v"), 0);
    EXPECT_EQ(ZELVO_STAMP(ini.c_str(), "Key", nullptr), 0);
    EXPECT_EQ(ZELVO_STAMP(nullptr, "Key", "v"), 0);
    // One check covers all three calls above, since none of them may change the file.
    EXPECT_EQ(contents(ini), "[STAMP]\nKey=keep\n");
    char buffer[80];
    EXPECT_EQ(ZELVO_READSTAMP(ini.c_str(), nullptr, buffer), ZELVO_ERR_NO_VALUE);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(ZELVO_READSTAMP(ini.c_str(), "Key", nullptr), ZELVO_ERR_NO_VALUE);
}

}  // namespace
