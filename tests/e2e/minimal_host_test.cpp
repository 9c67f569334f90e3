// A host developer's own host in CI: examples/minimal-host run without a display, its card
// answered from ZELVO_ANSWERS, sending through the real zelvo-modem to zelvo-service; and the
// same host without answers, whose card shows nothing instead of waiting for ever.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/zelvo-host/rig.h"

namespace {

using zelvo::host::Rig;
using zelvo::host::RigOptions;

// The example as the test command built it against the installed package, or else the same
// source built in this tree.
std::string minimal_host()
{
    const char *staged = std::getenv("ZELVO_MINIMAL_HOST");
    return staged && *staged ? staged : ZELVO_MINIMAL_HOST_IN_TREE;
}

struct HostRun {
    int status = -1;
    std::string out, err;
};

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool contains(const std::string &text, const std::string &part) { return count(text, part) > 0; }

class MinimalHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        RigOptions options;
        options.number = "*";   // whatever number the edition dials
        std::string error;
        ASSERT_TRUE(rig.start(options, &error)) << error;
    }

    // Runs the host with no display, on the offscreen platform as a CI job sets it, with
    // `answers` (a file's text) in ZELVO_ANSWERS, or without it when empty.
    HostRun run(const std::string &answers)
    {
        std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u ZELVO_ANSWERS QT_QPA_PLATFORM=offscreen";
        if (!answers.empty()) {
            const std::string path = rig.dir() + "/answers.ini";
            std::ofstream(path, std::ios::binary) << answers;
            env += " ZELVO_ANSWERS='" + path + "'";
        }
        const std::string err_path = rig.dir() + "/host.err";
        const std::string command = env + " timeout 120 '" + minimal_host() + "' 2>'" + err_path + "'";
        HostRun result;
        if (FILE *pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                result.out.append(buffer, n);
            const int status = pclose(pipe);
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        result.err = read_file(err_path);
        unlink(err_path.c_str());
        return result;
    }

    // One column of the stored registrations, as hexadecimal bytes (one line each).
    std::string stored_hex(const char *column) const
    {
        const std::string command = "timeout 10 sqlite3 '" + rig.database() + "' 'SELECT hex(" +
                                    column + ") FROM registrations' 2>&1";
        std::string text;
        if (FILE *pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                text.append(buffer, n);
            pclose(pipe);
        }
        return text;
    }

    Rig rig;
};

const std::string zoe_answers =
    "# UTF-8, as an editor saves it\n"
    "First Name = Zoë\nLast Name = Ångström\nAddress1 = 3 Rue de la Paix\nCity = Malmö\n"
    "State = Skåne\nZip = 21120\nSend Hardware = no\nMethod = Send\nPrint Copy = no\n";

TEST_F(MinimalHost, AnswersFromZelvoAnswersReachTheServiceAsWindows1252)
{
    const HostRun host = run(zoe_answers);
    ASSERT_EQ(host.status, 0) << host.out << host.err;
    EXPECT_TRUE(contains(host.out, "Result 0: registered yes, run 1 times, bypassed 0 times")) << host.out;
    // Each step on standard error, in UTF-8.
    for (const char *step : {"Intro: ", "Registration form: ", "(Zoë Ångström, Malmö) -> OK",
                             "Hardware Configuration: not sent", "Method: Send",
                             "status: Dialing the modem.", "Transmission Successful: "})
        EXPECT_TRUE(contains(host.err, step)) << step << "\n" << host.err;
    // One Windows-1252 byte per letter in the record the service stored and in the INI file.
    EXPECT_EQ(stored_hex("first_name"), "5A6FEB\n");        // Z o ë
    EXPECT_EQ(stored_hex("city"), "4D616C6DF6\n");          // M a l m ö
    const std::string ini = read_file(rig.dir() + "/zelvtovr.ini");
    EXPECT_TRUE(contains(ini, "Zo\xEB")) << ini;
    EXPECT_FALSE(contains(ini, "Zo\xC3\xAB")) << "UTF-8 bytes typed as two characters";
}

TEST_F(MinimalHost, AMethodOfLaterPutsTheCardOffAndSendsNothing)
{
    std::string answers = zoe_answers;
    answers.replace(answers.find("Method = Send"), 13, "Method = Later");
    const HostRun host = run(answers);
    ASSERT_EQ(host.status, 0) << host.out << host.err;
    EXPECT_TRUE(contains(host.out, "Result 0: registered no, run 1 times, bypassed 1 times")) << host.out;
    EXPECT_TRUE(contains(host.err, "Method: Register Later")) << host.err;
    EXPECT_EQ(stored_hex("first_name"), "");
}

// Without usable answers the card shows nothing, the host goes on at once, nothing but the run
// is counted, and standard error says why exactly once.
TEST_F(MinimalHost, WithoutUsableAnswersTheCardShowsNothingAndSaysWhyOnce)
{
    struct Case {
        const char *what;
        std::string answers;
        const char *message;
    };
    const Case cases[] = {
        {"no answers", "", "no ZELVO_ANSWERS: the registration card is not shown"},
        {"a letter Windows-1252 has not",
         "First Name = Zoë\nLast Name = Петров\n",
         "answers.ini:2: 'Last Name' has 'П' (U+041F), which the card cannot hold"},
        {"bytes that are not UTF-8", "First Name = Zo\xEB\n",
         "answers.ini:1: 'First Name' is not valid UTF-8"},
        {"a value longer than its field", "Initial = ÉÈ\n",
         "answers.ini:1: 'Initial' is longer than the 1 characters the card keeps"},
    };
    int run_count = 0;
    for (const Case &c : cases) {
        const HostRun host = run(c.answers);
        ++run_count;
        ASSERT_EQ(host.status, 0) << c.what << "\n" << host.out << host.err;
        EXPECT_TRUE(contains(host.out, "Result 0: registered no, run " + std::to_string(run_count) +
                                           " times, bypassed 0 times"))
            << c.what << "\n" << host.out;
        EXPECT_EQ(count(host.err, c.message), 1u) << c.what << "\n" << host.err;
        EXPECT_EQ(count(host.err, "zelvo: "), 1u) << c.what << ": one line\n" << host.err;
        EXPECT_FALSE(contains(host.err, "Intro:")) << c.what;
    }
    EXPECT_EQ(stored_hex("first_name"), "");
}

}  // namespace
