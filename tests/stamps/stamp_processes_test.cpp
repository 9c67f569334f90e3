// Stamps written by processes that are killed at random moments or write the same file at once:
// the file always holds a whole old or new text, no temporary file outlives the next write, and
// no process loses the keys of another.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "zelvsys.h"

namespace {

class StampProcesses : public testing::Test {
protected:
    std::string dir;
    std::string ini;
    void SetUp() override {
        char pattern[] = "/tmp/zelvo-stamp-procs-XXXXXX";
        dir = mkdtemp(pattern);
        ini = dir + "/host.ini";
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        (void)std::system(cmd.c_str());
    }
    std::string contents() const {
        std::ifstream in(ini, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int entries() const {
        int n = 0;
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    ++n;
            closedir(d);
        }
        return n;
    }
};

const char *const HOST_LINES = "; host settings\n[Host]\nmode=2\n\n[STAMP]\n";

std::string with_count(unsigned count) {
    return std::string(HOST_LINES) + "Count=" + std::to_string(count) + "\n";
}

// The child: stamps Count = first, first + 1, ... until it is killed.
[[noreturn]] void stamp_until_killed(const std::string &ini, unsigned first) {
    for (unsigned n = first;; ++n)
        ZELVO_STAMP(ini.c_str(), "Count", std::to_string(n).c_str());
}

// The child: stamps its own keys Prefix0 .. Prefix<count - 1>; exits with the number that failed.
[[noreturn]] void stamp_own_keys(const std::string &ini, char prefix, int count) {
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const std::string key = prefix + std::to_string(i);
        if (ZELVO_STAMP(ini.c_str(), key.c_str(), std::to_string(i * 7).c_str()) != 1)
            ++failed;
    }
    _exit(failed > 255 ? 255 : failed);
}

TEST_F(StampProcesses, KilledWriterLeavesOldOrNewFileAndNextWriteRemovesItsTemporary) {
    constexpr int KILLS = 300;
    std::mt19937 random(std::random_device{}());
    unsigned last = 1;
    ASSERT_EQ(ZELVO_STAMP(ini.c_str(), "Count", "1"), 1);
    std::ofstream(ini, std::ios::binary) << with_count(last);
    int temporaries_left = 0;
    for (int kill_no = 0; kill_no < KILLS; ++kill_no) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            stamp_until_killed(ini, last + 1);
        usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        // Whole: the host's lines and one Count, the old one or a later one.
        const std::string text = contents();
        const std::string prefix = std::string(HOST_LINES) + "Count=";
        ASSERT_EQ(text.rfind(prefix, 0), 0u) << "after kill " << kill_no << ": " << text;
        const unsigned count = static_cast<unsigned>(std::stoul(text.substr(prefix.size())));
        ASSERT_EQ(text, with_count(count)) << "after kill " << kill_no;
        ASSERT_GE(count, last) << "after kill " << kill_no;
        char value[80];
        ASSERT_EQ(ZELVO_READSTAMP(ini.c_str(), "Count", value), ZELVO_OK);
        ASSERT_EQ(std::string(value), std::to_string(count));

        // The next write replaces the file and leaves nothing beside it.
        temporaries_left += entries() > 1;
        last = count + 1;
        ASSERT_EQ(ZELVO_STAMP(ini.c_str(), "Count", std::to_string(last).c_str()), 1);
        ASSERT_EQ(contents(), with_count(last));
        ASSERT_EQ(entries(), 1) << "a temporary file outlived the write after kill " << kill_no;
    }
    RecordProperty("kills_that_left_a_temporary_file", temporaries_left);
}

TEST_F(StampProcesses, TwoWritersKeepEachOthersKeys) {
    constexpr int KEYS = 1000;
    pid_t writers[2];
    const char prefixes[2] = {'A', 'B'};
    for (int w = 0; w < 2; ++w) {
        writers[w] = fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0)
            stamp_own_keys(ini, prefixes[w], KEYS);
    }
    for (pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "stamps that failed";
    }
    // Every key of both writers, once, with its value: the file as a plain reader sees it.
    std::map<std::string, std::string> stamped;
    std::istringstream lines(contents());
    int key_lines = 0;
    for (std::string line; std::getline(lines, line);)
        if (size_t eq = line.find('='); eq != std::string::npos) {
            stamped[line.substr(0, eq)] = line.substr(eq + 1);
            ++key_lines;
        }
    EXPECT_EQ(key_lines, 2 * KEYS);
    int missing = 0;
    for (char prefix : prefixes)
        for (int i = 0; i < KEYS; ++i) {
            auto it = stamped.find(prefix + std::to_string(i));
            missing += it == stamped.end() || it->second != std::to_string(i * 7);
        }
    EXPECT_EQ(missing, 0);
    char value[80];
    EXPECT_EQ(ZELVO_READSTAMP(ini.c_str(), "B999", value), ZELVO_OK);
    EXPECT_STREQ(value, "6993");
    EXPECT_EQ(entries(), 1);
}

}  // namespace
