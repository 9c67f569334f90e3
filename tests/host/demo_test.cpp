// `zelvo-host --demo` run as a user runs it on a machine without a display: the built program
// with the service and modem beside it, a time limit on every run, and its exit status, its
// printed result and the record the service stored checked from its output.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr int run_limit_ms = 150000;

struct HostRun {
    int status = -1;   // the exit status, or -1 when it did not end by itself
    bool timed_out = false;
    std::string out, err;
};

std::string host_program()
{
    const char *tools = std::getenv("ZELVO_TOOLS_DIR");
    return std::string(tools ? tools : ZELVO_BINARY_DIR "/tools") + "/zelvo-host/zelvo-host";
}

// The name of an environment entry ("NAME=value", or a bare "NAME").
std::string env_name(const std::string &entry) { return entry.substr(0, entry.find('=')); }

// Runs zelvo-host with `args` and no display, in `tmpdir`; kills it after the time limit.
// `more_env` entries replace inherited ones of the same name; a bare "NAME" removes NAME.
// `watch` sees the standard output so far after each read (and may signal the program).
HostRun run_host(const std::vector<std::string> &args, const std::string &tmpdir,
                 const std::vector<std::string> &more_env = {},
                 const std::function<void(const std::string &out, pid_t pid)> &watch = {})
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("ZELVO_WINDIR=", 0) == 0)
            continue;
        bool replaced = false;
        for (const std::string &m : more_env)
            replaced = replaced || env_name(m) == env_name(entry);
        if (!replaced)
            env.push_back(entry);
    }
    env.push_back("TMPDIR=" + tmpdir);
    for (const std::string &m : more_env)
        if (m.find('=') != std::string::npos)
            env.push_back(m);
    std::vector<std::string> argv = {host_program()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> argp, envp;
    for (std::string &a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    HostRun run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (chdir(tmpdir.c_str()) != 0)
            _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run_limit_ms);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    int open_pipes = 2;
    while (open_pipes > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            run.timed_out = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
                if (i == 0 && watch)
                    watch(run.out, pid);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    if (run.timed_out)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    for (const pollfd &p : fds)
        if (p.fd >= 0)
            close(p.fd);
    if (!run.timed_out && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

// A fresh directory for one test's TMPDIR and working directory.
class HostDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zelvo-host-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Entries of the directory that the demonstration's rig made and left behind.
    std::vector<std::string> rig_leftovers() const
    {
        std::vector<std::string> names;
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d))
                if (std::strncmp(e->d_name, "zelvo-rig-", 10) == 0)
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    std::string write_answers(const std::string &text) const
    {
        const std::string path = dir + "/answers.ini";
        std::ofstream(path) << text;
        return path;
    }
    static bool contains(const std::string &text, const std::string &part)
    {
        return text.find(part) != std::string::npos;
    }

    std::string dir;
};

TEST_F(HostDemo, SendsTheSampleAndShowsWhatTheServiceStored)
{
    const HostRun run = run_host({"--demo"}, dir);
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "Result: ZELVO_REGISTER gave 0; registered: yes")) << run.out;
    EXPECT_TRUE(contains(run.out, "Counters: times registered 1, times bypassed 0, times run 1"))
        << run.out;
    EXPECT_TRUE(contains(run.out, "Stored by zelvo-service: 1 registration\n")) << run.out;

    // The status texts, as they came, in the order of a call.
    size_t at = 0;
    for (const char *status : {"  status: Looking for modem on COM1", "  status: Dialing the modem.",
                               "  status: Logging in.", "  status: Transmitting with the ZELV protocol.",
                               "  status: Hanging up the phone."}) {
        const size_t found = run.out.find(status, at);
        ASSERT_NE(found, std::string::npos) << status << "\n" << run.out;
        at = found;
    }
    EXPECT_LT(run.out.find("Transmission Successful"), run.out.find("Result:"));

    // The record as stored: what the scripted user typed, with the card's capitals.
    for (const char *field : {R"("first_name":"Ada")", R"("last_name":"Lovelace")",
                              R"("city":"London")", R"("zip":"SW1Y 4JH")", R"("child1_text":"Two")",
                              R"("sex1_text":"Female")", R"("age2":"11")", R"("product":"136TOVRS")"})
        EXPECT_TRUE(contains(run.out, field)) << field << "\n" << run.out;
    EXPECT_TRUE(rig_leftovers().empty()) << rig_leftovers().front();
}

TEST_F(HostDemo, AnswersFromAFileReachTheService)
{
    const std::string answers = write_answers(
        "; the answers of one test\n"
        "First Name = grace\nLast Name = Hopper\nCompany = Remington Rand\n"
        "Address1 = 1 Navy Yard\nCity = Arlington\nState = VA\nZip = 22202\n"
        "Child1 = 1\nAge1 = 30\nSex1 = Male\n"
        "Send Hardware = no\nOutside Line = 9\n");
    const HostRun run = run_host({"--demo", "--answers", answers}, dir);
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "Outside Line Prefix: '9'")) << run.out;
    for (const char *field : {R"("first_name":"Grace")", R"("last_name":"Hopper")",
                              R"("company":"Remington Rand")", R"("child1_text":"One")",
                              R"("age1":"30")", R"("sex1_text":"Male")",
                              // the summary was refused: no hardware texts, every code an X
                              R"("memory_text":"")", R"("dos_version_text":"")", R"("code3":"X")",
                              R"("code12":"X")"})
        EXPECT_TRUE(contains(run.out, field)) << field << "\n" << run.out;
    EXPECT_FALSE(contains(run.out, "Lovelace")) << "the sample's answers stay out";
}

std::string pdf_text(const std::string &path);

// ZELVO_ANSWERS, which the library's scripted user reads in any host, is zelvo-host's answers
// file when --answers is not given; zelvo-host's own user answers (one user, on its output).
TEST_F(HostDemo, ZelvoAnswersGivesTheAnswersWhenTheOptionDoesNot)
{
    const std::string answers = write_answers(
        "First Name = Grace\nLast Name = Hopper\nAddress1 = 1 Navy Yard\nCity = Arlington\n"
        "State = VA\nZip = 22202\nMethod = Later\n");
    const HostRun run = run_host({"--demo"}, dir, {"ZELVO_ANSWERS=" + answers});
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "Registration form: 6 answers given (Grace Hopper, Arlington) -> OK"))
        << run.out;
    EXPECT_TRUE(contains(run.out, "Method: Register Later\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "Counters: times registered 0, times bypassed 1, times run 1")) << run.out;
    EXPECT_FALSE(contains(run.err, "Intro:")) << "a second user on standard error\n" << run.err;
    EXPECT_FALSE(contains(run.out, "Lovelace"));
}

// An answers file in UTF-8: each accented letter is one Windows-1252 character in the card, and
// what zelvo-host prints (its notes included) is UTF-8 again.
TEST_F(HostDemo, AnswersInUtf8ReachTheCardAsWindows1252AndPrintAsUtf8)
{
    const std::string answers = write_answers(
        "First Name = Zoë3\nLast Name = Ångström\nAddress1 = 1 Navy Yard\nCity = Malmö\n"
        "State = Skåne\nZip = 21120\nPrint Copy = yes\n");
    const std::string pdf = dir + "/card.pdf";
    const HostRun run = run_host({"--demo", "--answers", answers, "--pdf", pdf}, dir);
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The name field takes letters only: the digit is refused, the note says so in UTF-8.
    EXPECT_TRUE(contains(run.out, "  note: First Name typed as 'Zoë3', the card kept 'Zoë'\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "Registration form: 6 answers given (Zoë3 Ångström, Malmö) -> OK"))
        << run.out;
    EXPECT_FALSE(contains(run.out, "Ã")) << "no UTF-8 bytes typed as Windows-1252 characters";
    const std::string text = pdf_text(pdf);
    EXPECT_TRUE(contains(text, "Zoë")) << text;
    EXPECT_TRUE(contains(text, "Ångström")) << text;
}

TEST_F(HostDemo, AnAnswerTheCardCannotHoldIsRefusedWithItsLineBeforeAnythingStarts)
{
    const std::string answers = write_answers(
        "First Name = Zoë\nLast Name = Петров\nAddress1 = 1 Navy Yard\nCity = Malmö\n"
        "State = Skåne\nZip = 21120\n");
    const HostRun run = run_host({"--demo", "--answers", answers}, dir);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, "answers.ini:2: 'Last Name' has 'П' (U+041F), which the card cannot hold"))
        << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(rig_leftovers().empty());
}

// The text of a PDF file as pdftotext reads it (bounded: the file is small).
std::string pdf_text(const std::string &path)
{
    std::string text;
    if (FILE *pipe = popen(("timeout 30 pdftotext -layout '" + path + "' - 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

TEST_F(HostDemo, PrintOnTheSuccessDialogWritesTheCardToThePdfFile)
{
    const std::string answers = write_answers(
        "First Name = Grace\nLast Name = Hopper\nAddress1 = 1 Navy Yard\nCity = Arlington\n"
        "State = VA\nZip = 22202\nPrint Copy = yes\n");
    const std::string pdf = dir + "/card.pdf";
    // The values given as --option=VALUE, as every tool takes them.
    const HostRun run = run_host({"--demo", "--answers=" + answers, "--pdf=" + pdf}, dir);
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "-> Print\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "The printed card is in " + pdf + "\n")) << run.out;
    const std::string text = pdf_text(pdf);
    EXPECT_TRUE(contains(text, "Hopper")) << text;
    EXPECT_TRUE(contains(text, "Arlington")) << text;
    // Printing after a successful send changes nothing in the counting.
    EXPECT_TRUE(contains(run.out, "Counters: times registered 1, times bypassed 0, times run 1"));
}

TEST_F(HostDemo, TheThreeDLookIsSwitchedOnFirstAndTheHostEndsCleanly)
{
    const HostRun run = run_host({"--demo", "--3d"}, dir);
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;   // a crash at exit shows here
    const size_t shown = run.out.find("ZELVO_SHOW3D: the 3-D look is on\n");
    ASSERT_NE(shown, std::string::npos) << run.out;
    EXPECT_LT(shown, run.out.find("Intro:")) << "before the card";
    EXPECT_TRUE(contains(run.out, "Result: ZELVO_REGISTER gave 0; registered: yes")) << run.out;
    EXPECT_FALSE(contains(run.err, "AddressSanitizer")) << run.err;
}

TEST_F(HostDemo, AUserWhoGivesUpLeavesNothingStoredAndFails)
{
    const HostRun run = run_host({"--demo", "--time-limit", "1"}, dir);
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "The scripted user gives up after 1 s")) << run.out;
    EXPECT_TRUE(contains(run.out, "registered: no")) << run.out;
    EXPECT_TRUE(contains(run.out, "Counters: times registered 0,")) << run.out;
    EXPECT_TRUE(contains(run.out, "Stored by zelvo-service: 0 registrations")) << run.out;
    EXPECT_TRUE(rig_leftovers().empty());
}

TEST_F(HostDemo, AnInterruptDuringTheCallEndsEverythingInOrder)
{
    bool sent = false;
    const HostRun run = run_host({"--demo"}, dir, {}, [&](const std::string &out, pid_t pid) {
        if (!sent && out.find("status: Dialing the modem.") != std::string::npos) {
            kill(pid, SIGINT);
            sent = true;
        }
    });
    ASSERT_TRUE(sent) << run.out;
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.status, 130) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "zelvo-host: interrupted")) << run.err;
    EXPECT_TRUE(contains(run.out, "registered: no")) << run.out;
    EXPECT_TRUE(rig_leftovers().empty()) << "the rig's directory is removed";
}

TEST_F(HostDemo, BadInputSaysWhatIsWrongAndStartsNothing)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
        bool usage = true;   // a wrong command line, rather than a wrong answers file
    };
    const std::string bad_answers = write_answers("First Name = Ada\nShoe Size = 9\n");
    const Case cases[] = {
        {{"--demo", "--bypass-limit", "lots"}, "--bypass-limit needs a number from 0 to 65535"},
        {{"--demo", "--bypass-limit", "65536"}, "--bypass-limit needs a number from 0 to 65535"},
        {{"--demo", "--time-limit", "0"}, "--time-limit needs a number of seconds"},
        {{"--demo", "--colour"}, "unknown option '--colour'"},
        {{"--demo", "--answers"}, "'--answers' needs a value"},
        {{"--demo", "--force=yes"}, "'--force' takes no value"},
        {{"--demo", "survey"}, "unknown command 'survey'"},
        {{"--demo", "--bypass-limit=lots"}, "--bypass-limit needs a number from 0 to 65535"},
        {{"--demo", "--answers", dir + "/none.ini"}, "cannot read the answers file", false},
        {{"--demo", "--answers", bad_answers}, "answers.ini:2: unknown key 'Shoe Size'", false},
    };
    for (const Case &c : cases) {
        const HostRun run = run_host(c.args, dir);
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_TRUE(contains(run.err, c.message)) << "expected: " << c.message << "\ngot: " << run.err;
        EXPECT_EQ(contains(run.err, "Try 'zelvo-host --help'."), c.usage) << run.err;
        EXPECT_EQ(run.out, "") << c.message;
    }
    EXPECT_TRUE(rig_leftovers().empty());
}

TEST_F(HostDemo, AWindowsDirectoryThatCannotBeMadeIsRefusedBeforeTheCard)
{
    const HostRun run = run_host({"--force"}, dir, {"ZELVO_WINDIR=/proc/no-such/zelvo"});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "cannot create the Windows directory /proc/no-such/zelvo; set "
                                  "ZELVO_WINDIR to a directory you can write"))
        << run.err;
    EXPECT_FALSE(contains(run.out, "Intro:")) << run.out;
}

// A user's machine without a display may have no Qt platform set, or an empty one: the host
// picks the offscreen platform itself and gets as far as its own checks.
TEST_F(HostDemo, WithoutADisplayTheHostChoosesTheOffscreenPlatform)
{
    for (const char *platform : {"QT_QPA_PLATFORM", "QT_QPA_PLATFORM="}) {
        const HostRun run =
            run_host({"--force"}, dir, {platform, "ZELVO_WINDIR=/proc/no-such/zelvo"});
        ASSERT_FALSE(run.timed_out) << platform;
        EXPECT_EQ(run.status, 1) << platform << "\n" << run.err;
        EXPECT_TRUE(contains(run.err, "cannot create the Windows directory")) << platform << "\n" << run.err;
    }
}

TEST_F(HostDemo, HelpNamesTheOptionsAndAnExample)
{
    const HostRun run = run_host({"--help"}, dir);
    EXPECT_EQ(run.status, 0);
    for (const char *part : {"--demo", "--force", "--no-count-run", "--bypass-limit N", "--3d",
                             "--answers FILE", "Examples:", "zelvo-host --demo\n"})
        EXPECT_TRUE(contains(run.out, part)) << part;
}

}  // namespace
