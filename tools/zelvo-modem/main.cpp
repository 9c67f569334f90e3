// zelvo-modem: a Hayes-compatible modem on a pseudo-terminal. It answers the AT command set on
// the pty, dials numbers through a phone book to TCP addresses, carries data at the pace of its
// line rate, escapes to command mode on "+++" with guard times, and produces faults to order.
// This file makes the terminal and runs the loop that moves bytes between it and the call.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tools/zelvo-modem/modem.h"
#include "tools/zelvo-modem/options.h"

namespace {

using namespace zelvo::modem;

volatile sig_atomic_t stopping = 0;
void on_signal(int) { stopping = 1; }

// Where the symbolic link at `path` points; empty when it is no link.
std::string link_target(const std::string &path)
{
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n > 0 && static_cast<size_t>(n) < sizeof target ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Makes `link` point at the terminal. Only a link to a pseudo-terminal (one a stopped run left)
// is replaced; anything else at the path is someone's file and stays.
bool make_link(const std::string &link, const std::string &slave_path)
{
    struct stat info{};
    if (lstat(link.c_str(), &info) == 0) {
        if (link_target(link).rfind("/dev/pts/", 0) != 0) {
            std::cerr << "zelvo-modem: " << link
                      << " already exists and is not a link to a terminal; give --link a path"
                         " that does not exist\n";
            return false;
        }
        unlink(link.c_str());
    }
    if (symlink(slave_path.c_str(), link.c_str()) != 0) {
        std::cerr << "zelvo-modem: cannot make the link " << link << ": " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

// Reads what the terminal and the call have sent, until a signal stops the modem.
void serve(Modem &modem)
{
    uint8_t buffer[4096];
    while (!stopping) {
        auto now = Clock::now();
        // Bytes wait in the kernel's queue while the line is behind, as flow control would.
        const bool take_line = modem.to_service.bytes.size() < 65536 && modem.to_line.bytes.size() < 65536;
        pollfd fds[2] = {{modem.master, static_cast<short>(take_line ? POLLIN : 0), 0}, {modem.tcp, POLLIN, 0}};
        // While the service's bytes wait for the line, read no more of them (the line paces).
        const bool take_tcp = modem.tcp >= 0 && modem.to_line.bytes.size() < 8192;
        const int n_fds = take_tcp ? 2 : 1;
        const int ready = poll(fds, n_fds, modem.next_wait_ms(now));
        if (ready < 0 && errno != EINTR)
            break;
        now = Clock::now();
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            const ssize_t n = read(modem.master, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) {
                if (modem.mode == Mode::Data)
                    modem.data_byte_from_terminal(buffer[i], now);
                else
                    modem.command_byte(buffer[i]);
            }
        }
        if (ready > 0 && n_fds == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = recv(modem.tcp, buffer, sizeof buffer, 0);
            if (n > 0) {
                modem.bytes_from_service(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                const bool online = modem.mode == Mode::Data || modem.mode == Mode::OnlineCommand;
                modem.hang_up("the service hung up");
                if (online) {
                    modem.mode = Mode::Command;
                    modem.result("NO CARRIER", 3);
                }
            }
        }
        if (modem.mode == Mode::Dialing && now >= modem.dial_due)
            modem.finish_dial();
        modem.check_escape(now);
        modem.pump(now);
    }
}

int run(const Options &options)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::cerr << "zelvo-modem: cannot make a pseudo-terminal: " << std::strerror(errno) << "\n";
        return 1;
    }
    const std::string slave_path = ptsname(master);
    // Our own descriptor of the terminal keeps the master readable while no program has it open.
    const int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave < 0 || tcgetattr(slave, &raw) != 0) {
        std::cerr << "zelvo-modem: cannot open " << slave_path << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    if (!options.link.empty() && !make_link(options.link, slave_path))
        return 1;
    std::cout << "zelvo-modem: line at " << slave_path << std::endl;

    struct sigaction action{};
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Modem modem(options);
    modem.master = master;
    serve(modem);
    modem.hang_up("stopped");
    if (!options.link.empty() && link_target(options.link) == slave_path)
        unlink(options.link.c_str());
    close(slave);
    close(master);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const ParsedOptions parsed = parse_options({argv + 1, argv + argc});
    if (!parsed.options)
        return parsed.exit_status;
    return run(*parsed.options);
}
