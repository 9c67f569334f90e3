// The private PostgreSQL server of the tests: found under /usr/lib/postgresql, made with
// initdb, started and stopped with pg_ctl, each step bounded in time.
#include "private_postgres.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace protocol_e2e {
namespace {

constexpr char PORT[] = "5432";   // only names the socket file in the private directory

std::string find_bin()
{
    // With an error code the directory iterator does not throw when the directory is missing. The
    // loop then runs zero times, and start() reports the empty result.
    std::error_code error;
    std::string best;
    for (const auto &entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        const std::string bin = entry.path().string() + "/bin";
        // Both tools must be present. Among several installations the path that sorts last as text
        // wins, so ".../16/bin" is taken over ".../15/bin".
        if (std::filesystem::exists(bin + "/initdb") && std::filesystem::exists(bin + "/pg_ctl") && bin > best)
            best = bin;
    }
    return best;
}

}  // namespace

// The data is thrown away, so an immediate shutdown is enough. It comes before the removal because
// a running server would still be using the directory.
PrivatePostgres::~PrivatePostgres()
{
    if (running_)
        run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"}, 20000);
    if (!dir_.empty())
        std::filesystem::remove_all(dir_);
}

// Runs one program without a shell and gives true only if it exits with status 0 within `ms`. Its
// output is appended to the log that the failure messages of start() name.
bool PrivatePostgres::run(const std::vector<std::string> &args, int ms)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        // The user id is given up last: once it is gone, the process may no longer change its
        // groups.
        if (as_other_ && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0))
            _exit(126);
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv failed. _exit leaves without running the exit handlers and
        // buffers copied from the test process.
        _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A program over its time is killed and then waited for, so that it does not stay behind as a
    // zombie.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

bool PrivatePostgres::start(std::string &why)
{
    bin_ = find_bin();
    if (bin_.empty()) {
        why = "no PostgreSQL server binaries under /usr/lib/postgresql (Debian package postgresql)";
        return false;
    }
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char name[] = "/tmp/zelvo-pg-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        why = "cannot make a scratch directory";
        return false;
    }
    dir_ = name;
    log_ = dir_ + "/server.log";
    // The server refuses to run as root: it runs as nobody, owning its directory.
    if (geteuid() == 0) {
        const passwd *user = getpwnam("nobody");
        if (user == nullptr) {
            why = "running as root and there is no user 'nobody' to run the PostgreSQL server as";
            return false;
        }
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
        // From here on run() switches to this user in the child, so the directory must change
        // hands before initdb creates the data in it.
        as_other_ = true;
        if (chown(dir_.c_str(), uid_, gid_) != 0 || chmod(dir_.c_str(), 0755) != 0) {
            why = "cannot hand the scratch directory to nobody";
            return false;
        }
    }
    // No password is asked for, and the flush to disk is skipped because the cluster lives no
    // longer than the test.
    if (!run({bin_ + "/initdb", "-D", dir_ + "/data", "-U", "zelvo", "-A", "trust", "-E", "UTF8", "--no-locale",
              "--no-sync"}, 60000)) {
        why = "initdb failed (see " + log_ + ")";
        return false;
    }
    // The first start and a later one are the same command, so restart() serves for both.
    if (!restart()) {
        why = "the PostgreSQL server did not start (see " + log_ + ")";
        return false;
    }
    return true;
}

bool PrivatePostgres::restart()
{
    // An empty listen_addresses turns TCP off and -k puts the socket into the scratch directory.
    // pg_ctl gives up after 30 seconds, before the 40 that run() allows, so its own message
    // reaches the log.
    running_ = run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/postgres.log", "-w", "-t", "30", "-o",
                    "-k " + dir_ + " -c listen_addresses='' -p " + PORT, "start"}, 40000);
    return running_;
}

bool PrivatePostgres::stop()
{
    const bool stopped = run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "fast", "-w", "-t", "30", "stop"}, 40000);
    // A stop that failed leaves the flag set, and the destructor then tries again with an
    // immediate shutdown.
    running_ = !stopped;
    return stopped;
}

std::string PrivatePostgres::uri() const
{
    // libpq takes a host that starts with a slash as a socket directory; the port completes the
    // file name, .s.PGSQL.5432.
    return "postgresql://zelvo@/postgres?host=" + dir_ + "&port=" + PORT;
}

}  // namespace protocol_e2e
