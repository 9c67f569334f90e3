// ZELVO_FINDMODEM with no modem, run under libfaketime with TZ=Europe/Berlin from ten seconds
// before summer time ends (local time goes back from 03:00 to 02:00): the call during the change
// takes its usual two seconds, not an hour more. Without and with a Qt application.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace {

// 25 October 2026, 00:59:50 UTC: 02:59:50 summer time in Berlin, ten seconds before the change.
constexpr long kBeforeTheChange = 1792889990;
// The bound of the whole run, far below the hour a stretched wait would take.
constexpr int kMostSeconds = 120;

std::string faketime_path() {
    for (const char *dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::string path = std::string(dir) + "/faketime";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

class ClockChange : public testing::TestWithParam<bool> {};

TEST_P(ClockChange, FindModemAcrossTheEndOfSummerTimeTakesItsUsualTime) {
    const std::string faketime = faketime_path();
    if (faketime.empty()) GTEST_SKIP() << "faketime (Debian package faketime) is not installed";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        setenv("TZ", "Europe/Berlin", 1);
        // libfaketime is preloaded before the sanitizer's runtime.
        const char *asan = getenv("ASAN_OPTIONS");
        std::string options = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        const std::string start = "@" + std::to_string(kBeforeTheChange);
        const std::string helper = ZELVO_BINARY_DIR "/tests/e2e/zelvo_findmodem_run";
        if (GetParam())
            execl(faketime.c_str(), "faketime", "-m", start.c_str(), helper.c_str(), "--qt",
                  static_cast<char *>(nullptr));
        else
            execl(faketime.c_str(), "faketime", "-m", start.c_str(), helper.c_str(),
                  static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // Read what it prints; stop it when it runs past the bound.
    std::string text;
    int status = -1;
    const auto began = std::chrono::steady_clock::now();
    bool done = false;
    while (!done) {
        char buffer[512];
        ssize_t n;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(out[0], &set);
        timeval tick{0, 200000};
        if (select(out[0] + 1, &set, nullptr, nullptr, &tick) > 0 &&
            (n = read(out[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        if (waitpid(child, &status, WNOHANG) == child) done = true;
        if (!done && std::chrono::steady_clock::now() - began > std::chrono::seconds(kMostSeconds)) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            close(out[0]);
            FAIL() << "still running after " << kMostSeconds << " s:\n" << text;
        }
    }
    char buffer[512];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);

    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("crossed the change"), std::string::npos) << text;
    // Every call found no modem, in the time of two one-second probes.
    std::istringstream lines(text);
    std::string line;
    int calls = 0;
    while (std::getline(lines, line)) {
        int call = 0, result = -1, port = -1;
        double seconds = -1;
        char from[16], to[16];
        int dst_from = 0, dst_to = 0;
        if (std::sscanf(line.c_str(), "call %d: result %d port %d, %15s dst %d -> %15s dst %d, %lf s",
                        &call, &result, &port, from, &dst_from, to, &dst_to, &seconds) != 8)
            continue;
        ++calls;
        EXPECT_EQ(result, 0) << line;
        EXPECT_EQ(port, 0) << line;
        EXPECT_LT(seconds, 60.0) << line;
    }
    EXPECT_GE(calls, 5) << text;
}

INSTANTIATE_TEST_SUITE_P(Host, ClockChange, testing::Bool(),
                         [](const auto &info) { return info.param ? "WithQt" : "WithoutQt"; });

}  // namespace
