// The user-facing commands of zelvo-host as a user runs them: survey, transmit and the
// transmission demonstration, each bounded in time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <cstdio>
#include <string>

namespace {

struct Output {
    int status;
    std::string text;
};

// Runs zelvo-host with `args` under a time limit; its standard output (with its standard error
// after `with_errors`) and exit status.
Output zelvo_host(const std::string &args, int seconds, bool with_errors = false) {
    std::string command = "timeout " + std::to_string(seconds) + " " ZELVO_BINARY_DIR
                          "/tools/zelvo-host/zelvo-host " + args + (with_errors ? " 2>&1" : " 2>/dev/null");
    Output out{-1, {}};
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, n);
    int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Reads this machine and needs nothing of it: on a full system, in a container and in a chroot
// (whose mount table may not list "/") there is a C: and every export answers.
TEST(HostCommands, SurveyNamesEveryExportsAnswer) {
    Output out = zelvo_host("survey", 60);
    ASSERT_EQ(out.status, 0) << out.text;
    for (const char *name : {"ZELVO_CPUTYPE", "ZELVO_MEMORYDATA(1)", "ZELVO_MEMORYDATA(2)",
                             "ZELVO_VIDEOTYPE", "ZELVO_MOUSETYPE", "ZELVO_PORTS(1)", "ZELVO_PORTS(2)",
                             "ZELVO_DEFAULTPRINTER", "ZELVO_OSVERSION(1)", "ZELVO_OSVERSION(2)",
                             "ZELVO_DRIVEDATA(2) C:"})
        EXPECT_NE(out.text.find(name), std::string::npos) << name << "\n" << out.text;
    EXPECT_NE(out.text.find("640        KB conventional memory"), std::string::npos) << out.text;
}

TEST(HostCommands, SurveyFromAProbeSetFile) {
    std::string path = std::string(ZELVO_BINARY_DIR) + "/host-commands-probes.ini";
    FILE *file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("[machine]\ncpuid_1_eax=0x543\nequipment_word=0x4400\nmouse_vector=1\n"
               "mouse_vector_byte=0xea\nmouse_type=4\n[drive C]\ndrive_type=3\ndevice_type=5\n"
               "sectors_per_cluster=16\nbytes_per_sector=512\ntotal_clusters=32000\n", file);
    std::fclose(file);
    // The file as --probes FILE and as --probes=FILE: the same answers.
    for (const std::string &args : {"survey --probes " + path, "survey --probes=" + path}) {
        Output out = zelvo_host(args, 60);
        ASSERT_EQ(out.status, 0) << args << "\n" << out.text;
        EXPECT_NE(out.text.find("0081h      Pentium, with coprocessor"), std::string::npos) << out.text;
        EXPECT_NE(out.text.find("PS/2 mouse"), std::string::npos) << out.text;
        EXPECT_NE(out.text.find("fixed disk, 251 MB"), std::string::npos) << out.text;
        EXPECT_NE(out.text.find("ZELVO_PORTS(1)           2"), std::string::npos) << out.text;
    }
    std::remove(path.c_str());

    Output bad = zelvo_host("survey --probes /nonexistent/probes.ini", 60);
    EXPECT_EQ(bad.status, 1);
}

TEST(HostCommands, TransmitOfAMissingFileEndsWith101) {
    Output out = zelvo_host("transmit /nonexistent/zelvtovr.txt --number 5551234", 60);
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.text.find("result 101: the file does not exist or cannot be read"), std::string::npos)
        << out.text;
    EXPECT_EQ(out.text.find("Looking for modem"), std::string::npos) << out.text;
    Output joined = zelvo_host("transmit /nonexistent/zelvtovr.txt --number=5551234 --port=2", 60);
    EXPECT_EQ(joined.status, 1);
    EXPECT_NE(joined.text.find("result 101:"), std::string::npos) << joined.text;
}

// Each command's wrong command line: a usage error (status 2) that names the command's help.
TEST(HostCommands, AWrongCommandLineIsAUsageError) {
    struct Case {
        const char *args;
        const char *message;
    };
    const Case cases[] = {
        {"transmit", "zelvo-host transmit: needs FILE and --number N"},
        {"transmit file --port 9 --number 1", "zelvo-host transmit: --port needs a port from 1 to 4"},
        {"transmit file --number=1 --detail=5", "zelvo-host transmit: --detail needs 0 to 4"},
        {"transmit a b --number 1", "zelvo-host transmit: one FILE only, not 'b' too"},
        {"transmit file --number", "zelvo-host transmit: '--number' needs a value"},
        {"survey --probes", "zelvo-host survey: '--probes' needs a value"},
        {"survey extra", "zelvo-host survey: unexpected argument 'extra'"},
        {"demo-transmit --colour", "zelvo-host demo-transmit: unknown option '--colour'"},
        {"frobnicate", "zelvo-host: unknown command 'frobnicate'"},
    };
    for (const Case &c : cases) {
        Output out = zelvo_host(c.args, 60, true);
        EXPECT_EQ(out.status, 2) << c.args << "\n" << out.text;
        EXPECT_NE(out.text.find(c.message), std::string::npos) << c.args << "\n" << out.text;
        const std::string command = std::string(c.message).substr(0, std::string(c.message).find(':'));
        EXPECT_NE(out.text.find("Try '" + command + " --help'."), std::string::npos) << out.text;
    }
}

// Every command answers --help with its own usage and --version with the tool's version.
TEST(HostCommands, EachCommandAnswersHelpAndVersion) {
    for (const char *command : {"survey", "transmit", "demo-transmit"}) {
        Output help = zelvo_host(std::string(command) + " --help", 60);
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_EQ(help.text.rfind(std::string("Usage: zelvo-host ") + command, 0), 0u) << help.text;
        Output version = zelvo_host(std::string(command) + " --version", 60);
        EXPECT_EQ(version.status, 0) << command;
        EXPECT_EQ(version.text.rfind("zelvo-host (Zelvo) ", 0), 0u) << version.text;
    }
}

TEST(HostCommands, DemoTransmitSendsAndShowsTheStoredRecord) {
    Output out = zelvo_host("demo-transmit", 120);
    ASSERT_EQ(out.status, 0) << out.text;
    for (const char *text : {"Looking for modem on COM1 at 2400 baud.", "Logging in.",
                             "Registration successful!", "result 0:", "Ada Lovelace",
                             "\"last_name\":\"Lovelace\""})
        EXPECT_NE(out.text.find(text), std::string::npos) << text << "\n" << out.text;
}

}  // namespace
