// Starting zelvo-service and zelvo-modem for a test: the tool found under ZELVO_TOOLS_DIR, its
// first line of output read with a time limit, and the process stopped by its own id at the end.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace protocol_e2e {

// The path of a tool of the build (ZELVO_TOOLS_DIR/<name>/<name> or ZELVO_TOOLS_DIR/<name>).
std::string tool_path(const std::string &name);

class ToolProcess {
public:
    ToolProcess() = default;
    ~ToolProcess() { stop(); }
    ToolProcess(const ToolProcess &) = delete;
    ToolProcess &operator=(const ToolProcess &) = delete;

    // Starts the tool; standard error goes to `log_path`. False when it could not start.
    bool start(const std::string &name, const std::vector<std::string> &args, const std::string &log_path);
    // The first line it prints, waiting at most `ms`; empty when none came.
    std::string first_line(int ms);
    // SIGTERM, then SIGKILL after two seconds; gives the exit status (-1 when killed).
    int stop();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Runs a tool to its end (at most `ms`) and gives its standard output; status into *status.
std::string run_tool(const std::string &name, const std::vector<std::string> &args, int *status, int ms = 10000);

}  // namespace protocol_e2e
