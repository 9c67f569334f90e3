// Every tool follows the same command-line conventions: --version gives the project's version,
// --help the usage on standard output, and a wrong option a usage error with exit status 2.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs a built tool with `args`, standard error joined to standard output.
ToolRun run_tool(const std::string &tool, const std::string &args)
{
    const std::string command = std::string(ZELVO_BINARY_DIR) + "/tools/" + tool + "/" + tool + " " + args + " 2>&1";
    ToolRun run;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class ToolConventions : public testing::TestWithParam<const char *> {};

TEST_P(ToolConventions, AnswersVersionHelpAndWrongOptions)
{
    const std::string tool = GetParam();

    const ToolRun version = run_tool(tool, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, tool + " (Zelvo) " ZELVO_PROJECT_VERSION "\n");

    const ToolRun help = run_tool(tool, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: " + tool, 0), 0u) << help.out;

    const ToolRun wrong = run_tool(tool, "--no-such-option");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.out.find("Try '" + tool + " --help'."), std::string::npos) << wrong.out;
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolConventions,
                         testing::Values("zelvo-modem", "zelvo-stamp-demo", "zelvo-host", "zelvo-preview",
                                         "zelvo-service"),
                         [](const auto &info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// zelvo-preview's values as --option=VALUE: the picture goes where --out=DIR says.
TEST(ToolConventions, PreviewTakesOptionEqualsValue)
{
    char pattern[] = "/tmp/zelvo-preview-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const ToolRun run = run_tool("zelvo-preview", "--out=" + dir + " --scale=1 108");
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string picture = dir + "/dialog-108@1x.png";
    EXPECT_EQ(access(picture.c_str(), R_OK), 0) << run.out;
    std::remove(picture.c_str());
    rmdir(dir.c_str());
}

}  // namespace
