// Starting and stopping the tools of the build for end-to-end tests, every wait bounded.
#include "tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace protocol_e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The parent gets the child's id, or -1 when fork failed. The child does not return from here: it
// becomes the tool or exits.
pid_t spawn(const std::string &path, const std::vector<std::string> &args, int out_fd, int err_fd)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // dup2 gives copies without the close-on-exec flag, so the tool keeps 1 and 2 while the
    // O_CLOEXEC originals close at execv.
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached when execv failed. _exit skips the exit handlers and stdio buffers copied from the
    // parent; wait_for then reports 127.
    _exit(127);
}

// Gives the exit code, -1 for a death by signal or a waitpid error, and -2 when time ran out.
// After -2 the child is still unreaped, so the caller must kill it and wait again.
int wait_for(pid_t pid, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (Clock::now() < end) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -2;
}

}  // namespace

std::string tool_path(const std::string &name)
{
    const char *dir = std::getenv("ZELVO_TOOLS_DIR");
    const std::string base = dir ? dir : std::string(ZELVO_BINARY_DIR) + "/tools";
    // The nested layout is tried first. Where <name> is a directory, the second candidate names
    // that directory, which the regular-file test rejects.
    for (const std::string &candidate : {base + "/" + name + "/" + name, base + "/" + name}) {
        struct stat info{};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return candidate;
    }
    return base + "/" + name;
}

bool ToolProcess::start(const std::string &name, const std::vector<std::string> &args, const std::string &log_path)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return false;
    const int err = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_ = spawn(tool_path(name), args, pipe_fds[1], err >= 0 ? err : 2);
    // The parent's copy of the write end must go, or first_line would see no end of file when the
    // tool exits.
    close(pipe_fds[1]);
    if (err >= 0)
        close(err);
    out_ = pipe_fds[0];
    return pid_ > 0;
}

std::string ToolProcess::first_line(int ms)
{
    std::string line;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        pollfd p{out_, POLLIN, 0};
        // Short polls bring the loop back to the deadline. A hang-up also wakes poll; the read
        // then gives 0 and ends the loop.
        if (poll(&p, 1, 20) <= 0)
            continue;
        char c;
        if (read(out_, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return {};
}

int ToolProcess::stop()
{
    if (pid_ <= 0)
        return 0;
    kill(pid_, SIGTERM);
    int status = wait_for(pid_, 2000);
    if (status == -2) {
        kill(pid_, SIGKILL);
        status = wait_for(pid_, 2000);
        status = -1;
    }
    // Clearing the id makes a second stop, such as the destructor's, return 0 without signalling.
    pid_ = -1;
    if (out_ >= 0)
        close(out_);
    out_ = -1;
    return status;
}

std::string run_tool(const std::string &name, const std::vector<std::string> &args, int *status, int ms)
{
    // Output goes to a file, so a tool that prints a lot cannot block on a full pipe while
    // wait_for waits.
    char out_name[] = "/tmp/zelvo-tool-out-XXXXXX";
    const int out = mkstemp(out_name);
    const int null = open("/dev/null", O_WRONLY);
    const pid_t pid = spawn(tool_path(name), args, out, null);
    close(null);
    int code = wait_for(pid, ms);
    if (code == -2) {
        kill(pid, SIGKILL);
        wait_for(pid, 2000);
    }
    if (status)
        *status = code;
    std::string text;
    // The child wrote through a duplicate of this descriptor and so moved the shared offset to the
    // end; reading has to start again from 0.
    lseek(out, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(out, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(out);
    unlink(out_name);
    return text;
}

}  // namespace protocol_e2e
