// A registration service and a modem on a pseudo-terminal, started as child processes in a
// private Windows directory with COM1 mapped to the modem's line: the stand-in for a telephone
// line and the service at its far end, for the demonstration, the end-to-end tests and the
// benchmark.
#pragma once
#include <sys/types.h>
#include <string>
#include <vector>

namespace zelvo::host {

struct RigOptions {
    std::string tools_dir;                 // where zelvo-service and zelvo-modem are; empty: look
    std::string number = "5551234";        // the number the phone book answers
    long rate = 2400;                      // the modem's line rate
    std::vector<std::string> modem_args;   // more options of zelvo-modem (faults)
    bool map_com1 = true;                  // false: COM1 maps to a path that does not exist
};

// A child process whose first line of standard output says it is ready; stopped (SIGTERM, then
// SIGKILL after a bounded wait) when it goes.
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string first_line;   // without its newline, once line_done
    bool line_done = false;
    ~Child() { stop(); }
    // Starts the program; its first line is then read by read_first_line.
    bool launch(const std::vector<std::string> &argv, const std::string &log_path, std::string *error);
    // Reads what has come of the first line, waiting at most `wait_ms`; false with `error` when
    // the program ended before it.
    bool read_first_line(int wait_ms, std::string *error);
    void stop();
    std::string program;
};

class Rig {
public:
    ~Rig();
    // Makes the directory, sets ZELVO_WINDIR to it, starts both tools and maps COM1..COM4;
    // returns once both are ready.
    bool start(const RigOptions &options, std::string *error);
    // The same, but returns as soon as both tools are started and WIN.INI is written: the
    // caller goes on (shows the card) while they come up, and calls wait_ready before the line
    // is used.
    bool launch(const RigOptions &options, std::string *error);
    // launch in two halves: prepare makes the directory, chooses the service's port and writes
    // WIN.INI (COM1 is the modem's link); spawn starts both tools at once. A caller that wants
    // its first window up before the tools compete with it for the processor spawns later
    // (wait_ready spawns when that has not happened yet).
    bool prepare(const RigOptions &options, std::string *error);
    bool spawn(std::string *error);
    // Waits (bounded) until both tools said they are ready; false with `error` when one failed.
    bool wait_ready(std::string *error);
    bool ready() const { return ready_; }
    void stop();
    const std::string &dir() const { return dir_; }
    const std::string &line_path() const { return line_path_; }
    const std::string &database() const { return database_; }
    // `zelvo-service list` on the rig's database with the given options; its standard output.
    std::string list(const std::vector<std::string> &options) const;
    // The tools' standard error so far (for a failure message).
    std::string logs() const;

private:
    std::string dir_, line_path_, database_, service_path_;
    Child service_, modem_;
    std::vector<std::string> service_argv_, modem_argv_;
    bool spawned_ = false;
    bool ready_ = false;
    bool failed_ = false;
    std::string failure_;
    std::string previous_windir_;
    bool had_windir_ = false;
};

// zelvo-service or zelvo-modem: in `tools_dir` (or $ZELVO_TOOLS_DIR), as <dir>/<name> or
// <dir>/<name>/<name>, else beside this program or in its build tree. Empty when not found.
std::string find_tool(const std::string &name, const std::string &tools_dir);

// The 42 fields of a sample registration, and the transfer record line made of them.
std::vector<std::string> sample_fields();
std::string transfer_record(const std::vector<std::string> &fields);
// Writes `record` to `path` (0600). false on failure.
bool write_file(const std::string &path, const std::string &record);

// The meaning of a result code of ZELVO_TRANSMIT.
const char *result_meaning(int result);

}  // namespace zelvo::host
