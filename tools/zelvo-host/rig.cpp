// The service-and-modem rig: child processes with bounded start-up and shut-down, the private
// Windows directory with its WIN.INI port mapping, and a sample transfer record.
#include "tools/zelvo-host/rig.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include "platform/profile/profile.h"

namespace zelvo::host {

namespace {

// Runs zelvo-service and zelvo-modem as children in a temporary directory and takes both away
// again. Control passes from prepare, which fixes paths, port and argument lists, to spawn, which
// forks the tools, and to wait_ready, which collects one line from each over a pipe. The Rig's
// flags make repeated calls harmless and let wait_ready spawn when that has not been done. A
// failure is kept in failure_ and repeated to later callers of wait_ready. Stopping goes the other
// way: the children end first, then the directory goes and ZELVO_WINDIR gets its earlier state
// back.
constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 3000;

bool is_executable(const std::string &path) {
    struct stat st;
    // The regular-file test matters because find_tool also tries <dir>/<name>, which in a build
    // tree is a directory, and access reports a searchable directory as executable.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string self_dir() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so one byte is held back for the one added below.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return ".";
    buffer[length] = '\0';
    std::string path(buffer);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string read_all(const std::string &path) {
    // A file that cannot be opened gives an empty string, so logs also works when a tool has
    // written nothing.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void remove_tree(const std::string &dir) {
    // Only the files the rig made: the directory holds no subdirectories.
    if (dir.empty()) return;
    // Each file made in the rig's directory needs its name here, SQLite's side files included.
    // Names that do not exist just make unlink fail, which is ignored, but an unlisted file makes
    // rmdir fail and the directory stays.
    std::string made[] = {"WIN.INI", "win.ini", "registrations.db",
                                       "registrations.db-journal", "registrations.db-wal",
                                       "registrations.db-shm", "com1", "zelvo-service.log",
                                       "zelvo-modem.log", "zelvtovr.txt", "record.txt"};
    for (const std::string &name : made) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

}  // namespace

bool Child::launch(const std::vector<std::string> &argv, const std::string &log_path,
                   std::string *error) {
    // The name that read_first_line and wait_ready put in front of their messages.
    program = argv[0];
    int pipe_fds[2];
    // Close-on-exec drops the original pipe ends when a tool is executed, while the copies dup2
    // makes on the standard descriptors stay open.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    // execv finds the end of the arguments by this null pointer. The others point into argv's
    // strings, which outlive the fork.
    args.push_back(nullptr);
    pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return false;
    }
    if (pid == 0) {
        // The tool ends with this program, however this program ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(pipe_fds[1], STDOUT_FILENO);
        // Standard error goes to a file that logs can read back later. When it cannot be opened,
        // the tool keeps this program's standard error.
        int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log >= 0) dup2(log, STDERR_FILENO);
        int null_in = open("/dev/null", O_RDONLY);
        if (null_in >= 0) dup2(null_in, STDIN_FILENO);
        execv(args[0], args.data());
        // Reached when execv fails. _exit skips the exit handlers and stream buffers copied from
        // the parent. launch has still returned true there; the failure shows up as end of file in
        // read_first_line.
        _exit(127);
    }
    // The parent must give up its write end, or the read end would not report end of file when the
    // tool dies.
    close(pipe_fds[1]);
    out = pipe_fds[0];
    return true;
}

bool Child::read_first_line(int wait_ms, std::string *error) {
    if (line_done) return true;
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return true;   // nothing yet
    char buffer[256];
    // poll has reported data or a hang-up, so this read does not block. A result of 0 means the
    // tool closed its output before a whole line came.
    ssize_t n = read(out, buffer, sizeof buffer);
    if (n <= 0) {
        *error = program + ": ended before it was ready";
        return false;
    }
    first_line.append(buffer, static_cast<size_t>(n));
    // The line may come in pieces: "zelvo-modem: line" and then " at /dev/pts/3" with the newline
    // are joined over two calls. erase cuts the newline and whatever followed it.
    if (const size_t end = first_line.find('\n'); end != std::string::npos) {
        first_line.erase(end);
        line_done = true;
    }
    return true;
}

void Child::stop() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int waited = 0; waited < kStopTimeoutMs && !ended; waited += 10) {
            // WNOHANG makes waitpid return 0 while the tool still runs, and its pid once it has
            // ended and been reaped. With 10 ms steps that is up to 300 tries before SIGKILL.
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        // Together with out = -1 this makes a second stop do nothing, which matters because
        // Rig::stop and the destructor both call it.
        pid = -1;
    }
    if (out >= 0) close(out);
    out = -1;
}

std::string find_tool(const std::string &name, const std::string &tools_dir) {
    std::vector<std::string> dirs;
    // The order is the priority: the caller's directory, the environment, then places relative to
    // this program. With "build/tools" the first two tries for the modem are
    // build/tools/zelvo-modem and build/tools/zelvo-modem/zelvo-modem.
    if (!tools_dir.empty()) dirs.push_back(tools_dir);
    if (const char *env = std::getenv("ZELVO_TOOLS_DIR"); env && *env) dirs.push_back(env);
    std::string here = self_dir();
    dirs.push_back(here);
    dirs.push_back(here + "/..");           // the build tree: tools/<name>/<name>
    dirs.push_back(here + "/../../tools");  // a program elsewhere in the build tree
    for (const std::string &dir : dirs)
        for (const std::string &path : {dir + "/" + name, dir + "/" + name + "/" + name})
            if (is_executable(path)) return path;
    return {};
}

Rig::~Rig() { stop(); }

namespace {

// A loopback port that is free now, for the service to listen on; 0 when none can be had.
int free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // The port is left at zero, which asks the system to pick a free one; getsockname then tells
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

}  // namespace

bool Rig::start(const RigOptions &options, std::string *error) {
    return launch(options, error) && wait_ready(error);
}

bool Rig::launch(const RigOptions &options, std::string *error) {
    return prepare(options, error) && spawn(error);
}

bool Rig::prepare(const RigOptions &options, std::string *error) {
    std::string modem = find_tool("zelvo-modem", options.tools_dir);
    // Kept in the object because list runs the same program again later.
    service_path_ = find_tool("zelvo-service", options.tools_dir);
    if (modem.empty() || service_path_.empty()) {
        *error = "cannot find zelvo-service and zelvo-modem (set ZELVO_TOOLS_DIR)";
        return false;
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvo-rig-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, zero-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        *error = std::string("cannot make a private directory: ") + std::strerror(errno);
        return false;
    }
    // A non-empty dir_ is what tells stop that there is a directory to remove and a variable to
    // restore, so it is set before ZELVO_WINDIR is changed.
    dir_ = buffer.data();
    database_ = dir_ + "/registrations.db";
    // The flag tells a variable that was unset from one that was set but empty, so that stop can
    // put back either state.
    if (const char *old = std::getenv("ZELVO_WINDIR")) {
        had_windir_ = true;
        previous_windir_ = old;
    }
    setenv("ZELVO_WINDIR", dir_.c_str(), 1);

    // Both tools start at once: the service on a port chosen here, so that the modem's phone
    // book can name it before the service is up. The modem's line is reached through its link,
    // which exists once the modem is ready.
    const int port = free_loopback_port();
    if (port == 0) {
        *error = "cannot find a free loopback port";
        return false;
    }
    const std::string link = dir_ + "/com1";
    service_argv_ = {service_path_, "serve", "--port", std::to_string(port), "--db", database_};
    modem_argv_ = {modem, "--link", link, "--book", options.number + "=127.0.0.1:" + std::to_string(port),
                   "--rate", std::to_string(options.rate)};
    modem_argv_.insert(modem_argv_.end(), options.modem_args.begin(), options.modem_args.end());

    // COM1 is the modem's line; the other ports lead nowhere, so a search ends quickly. The
    // directory is new: WIN.INI is written whole, once.
    const std::string nowhere = dir_ + "/no-such-line";
    const std::string ini = "[ports]\nCOM1=" + (options.map_com1 ? link : nowhere) + "\nCOM2=" +
                            nowhere + "\nCOM3=" + nowhere + "\nCOM4=" + nowhere + "\n";
    if (!write_file(plat::profile_path("win.ini"), ini)) {
        *error = "cannot write WIN.INI in " + dir_;
        return false;
    }
    return true;
}

bool Rig::spawn(std::string *error) {
    // A repeated call starts nothing and returns true, even after a failed start; wait_ready
    // reports that failure through failed_.
    if (spawned_) return true;
    spawned_ = true;
    // When the service cannot be launched the modem is not tried. A service already running when
    // the modem's launch fails is ended by stop.
    if (!service_.launch(service_argv_, dir_ + "/zelvo-service.log", &failure_) ||
        !modem_.launch(modem_argv_, dir_ + "/zelvo-modem.log", &failure_)) {
        failed_ = true;
        *error = failure_;
        return false;
    }
    return true;
}

bool Rig::wait_ready(std::string *error) {
    if (ready_) return true;
    if (!spawned_ && !spawn(error)) return false;
    if (failed_) {
        *error = failure_;
        return false;
    }
    // One deadline covers both tools together, on a clock that changes of the system time do not
    // move.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (!(service_.line_done && modem_.line_done)) {
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now())
                                              .count());
        if (left <= 0) {
            failure_ = (service_.line_done ? modem_.program : service_.program) +
                       ": not ready within 10 seconds";
            break;
        }
        // poll skips a negative descriptor. Without that, more output from a tool that is already
        // ready would wake poll at once each time and the loop would spin.
        pollfd p[2] = {{service_.line_done ? -1 : service_.out, POLLIN, 0},
                       {modem_.line_done ? -1 : modem_.out, POLLIN, 0}};
        if (poll(p, 2, left) <= 0) continue;
        // A wait of 0, because poll may have woken for one tool only and the other must not hold
        // the loop up.
        if (!service_.read_first_line(0, &failure_) || !modem_.read_first_line(0, &failure_)) break;
    }
    // Reached by success, by the deadline and by a tool that ended early, so the flags are tested
    // again. The logs are read into the message while the directory still exists.
    if (!(service_.line_done && modem_.line_done)) {
        failed_ = true;
        *error = failure_ + "\n" + logs();
        service_.stop();
        modem_.stop();
        return false;
    }
    // "zelvo-modem: line at /dev/pts/N"
    line_path_ = modem_.first_line.substr(modem_.first_line.rfind(' ') + 1);
    ready_ = true;
    return true;
}

void Rig::stop() {
    // Both tools must be gone before the directory is removed, since a running one could still
    // create files in it.
    modem_.stop();
    service_.stop();
    if (!dir_.empty()) {
        remove_tree(dir_);
        // An empty dir_ makes the destructor's later call skip the removal and leave the
        // environment alone.
        dir_.clear();
        if (had_windir_) setenv("ZELVO_WINDIR", previous_windir_.c_str(), 1);
        else unsetenv("ZELVO_WINDIR");
    }
}

std::string Rig::list(const std::vector<std::string> &options) const {
    std::vector<std::string> argv = {service_path_, "list", "--db", database_};
    argv.insert(argv.end(), options.begin(), options.end());
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string output;
    // A failed fork gives -1 and falls through to an empty result, as does a failed pipe.
    if (pid > 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
        for (;;) {
            // The ten seconds cover the whole listing rather than each read. When they run out,
            // what has come so far is returned.
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            pollfd p{pipe_fds[0], POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) break;
            char buffer[4096];
            ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            output.append(buffer, static_cast<size_t>(n));
        }
        // On a timeout the child is still running, and waitpid would block without this. An ended
        // child keeps its pid until it is reaped, so the signal cannot hit another process.
        kill(pid, SIGKILL);   // harmless when it has ended
        waitpid(pid, nullptr, 0);
    }
    close(pipe_fds[0]);
    return output;
}

std::string Rig::logs() const {
    return read_all(dir_ + "/zelvo-service.log") + read_all(dir_ + "/zelvo-modem.log");
}

std::vector<std::string> sample_fields() {
    return {"136ZELVO", "Ada", "B", "Lovelace", "Analytical Engines Ltd", "12 St James Square",
            "Second Floor", "London", "Middlesex", "SW1Y 4JH", "United Kingdom", "020 7946 0000",
            "Two", "7", "Female", "5", "Male", "", "", "", "", "7", "ZV-1843-0001",
            "640K / 16384K", "PDF", "C: 251 MB", "A: 1.44 MB", "", "6.1", "6.4", "Y", "N", "P",
            "Y", "V", "1", "1", "0", "1", "N", "1", "0"};
}

std::string transfer_record(const std::vector<std::string> &fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        // The tab goes between fields, so an empty field keeps its place: "a", "" and "c" give a,
        // two tabs, c and then CR LF.
        if (i) line += '\t';
        line += fields[i];
    }
    return line + "\r\n";
}

bool write_file(const std::string &path, const std::string &record) {
    // O_NOFOLLOW refuses a symbolic link at the path itself. The mode counts when the file is
    // created; an existing file is emptied and keeps its own.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    // close stands first so that it runs after a failed write too. A short write or an error from
    // close also makes the result false.
    return close(fd) == 0 && ok;
}

const char *result_meaning(int result) {
    switch (result) {
    case 0: return "the registration was sent and the phone hung up";
    case 101: return "the file does not exist or cannot be read";
    case 102: return "a transmission is already running";
    case 104: return "no modem answered";
    case 105: return "not enough memory";
    case 106: return "dialing did not connect";
    case 107: return "the service did not verify the login";
    case 108: return "the transfer failed";
    case 109: return "sent, but the phone did not hang up";
    case 110: return "aborted by the user";
    default: return "unknown result";
    }
}

}  // namespace zelvo::host
