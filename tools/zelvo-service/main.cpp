// zelvo-service: the registration service. Answers ZELV calls over TCP (loopback by default),
// stores each registration in SQLite, and lists what it stored.
#include "tools/zelvo-service/call.h"
#include "tools/zelvo-service/listing.h"
#include "tools/zelvo-service/stats.h"
#include "tools/zelvo-service/store.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace zelvo::service;
using Clock = std::chrono::steady_clock;

constexpr int DEFAULT_PORT = 7414;

const char USAGE[] =
    "Usage: zelvo-service [serve] [options]\n"
    "       zelvo-service list [options]\n"
    "       zelvo-service stats|report [options]   (see zelvo-service stats --help)\n"
    "\n"
    "The registration service of the Zelvo card. `serve` (the default) answers calls over TCP:\n"
    "it checks each caller's login line, answers with its verification text, receives the\n"
    "frames of the transfer record (ACK or NAK for each) and stores every complete registration\n"
    "in an SQLite database. `list` prints what is stored.\n"
    "\n"
    "Options of serve:\n"
    "  --db PATH            database file (default $XDG_DATA_HOME/zelvo/registrations.db,\n"
    "                       else ~/.local/share/zelvo/registrations.db); created when missing\n"
    "  --listen ADDRESS     IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N             TCP port (default 7414, or $ZELVO_SERVICE_PORT; 0 picks a free one)\n"
    "  --idle-timeout S     drop a caller silent for S seconds (default 30)\n"
    "  --call-timeout S     drop a call lasting longer than S seconds (default 300)\n"
    "  --max-calls N        calls served at once (default 16; more are refused)\n"
    "  The first line on standard output is \"zelvo-service: listening on ADDRESS:PORT\";\n"
    "  one log line per call goes to standard error. SIGINT or SIGTERM stops the service.\n"
    "\n"
    "Options of list:\n"
    "  --db PATH            database file (as above)\n"
    "  --format F           table (default), csv (header line and the 42 named fields) or\n"
    "                       json (one JSON object per line)\n"
    "  --since TIME         only registrations received at or after TIME (UTC), given as\n"
    "                       YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS][Z]\n"
    "  --product CODE       only registrations of that product code (or login identity)\n"
    "  --count              print only the number of matching registrations\n"
    "\n"
    "Examples:\n"
    "  zelvo-service --port 7414 --db /var/lib/zelvo/registrations.db\n"
    "  zelvo-service list --format csv --since 2026-12-01 > registrations.csv\n";

std::atomic<bool> stopping{false};

void on_signal(int) { stopping = true; }

int fail_usage(const std::string &message)
{
    std::cerr << "zelvo-service: " << message << "\nTry 'zelvo-service --help'.\n";
    return 2;
}

std::string default_db_path()
{
    std::string base;
    if (const char *data = std::getenv("XDG_DATA_HOME"); data && *data)
        base = data;
    else if (const char *home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/share";
    else
        base = ".";
    return base + "/zelvo/registrations.db";
}

// Makes the missing directories above a default database path (0700 each): a fresh account
// has no ~/.local yet.
void make_parent(const std::string &path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
}

bool parse_int(const std::string &text, long low, long high, long &value)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high)
        return false;
    value = v;
    return true;
}

struct ServeOptions {
    std::string db;
    std::string address = "127.0.0.1";
    long port = DEFAULT_PORT;
    long idle_seconds = 30;
    long call_seconds = 300;
    long max_calls = 16;
};

std::mutex log_mutex;

void log_line(const std::string &text)
{
    std::lock_guard lock(log_mutex);
    std::cerr << utc_now() << " " << text << std::endl;
}

bool send_all(int fd, const std::string &bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Serves one call on `fd` until it is done, dropped or hung up; writes its log line.
void serve_call(int fd, std::string peer, long number, Store &store, const ServeOptions &options,
                std::atomic<int> &active, std::shared_ptr<std::atomic<bool>> finished)
{
    int64_t stored_id = -1;
    std::string store_error;
    Call call([&](const Login &login, const std::string &record) {
        stored_id = store.add(login.identity, peer, record, store_error);
        return stored_id >= 0;
    });
    const auto started = Clock::now();
    auto last_byte = started;
    std::string outcome;
    uint8_t buffer[4096];
    for (;;) {
        const auto now = Clock::now();
        if (stopping) {
            outcome = "service stopping";
            break;
        }
        if (now - started > std::chrono::seconds(options.call_seconds)) {
            outcome = "call time limit reached";
            break;
        }
        // After the last ACK the caller hangs up; a caller that does not is let go soon.
        const long idle_limit = call.phase() == Call::Phase::Done ? std::min(10L, options.idle_seconds)
                                                                  : options.idle_seconds;
        if (now - last_byte > std::chrono::seconds(idle_limit)) {
            outcome = call.phase() == Call::Phase::Done ? "caller stayed on the line" : "caller silent";
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 200);
        if (ready < 0 && errno != EINTR) {
            outcome = "poll failed";
            break;
        }
        if (ready <= 0)
            continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            outcome = "caller hung up";
            break;
        }
        last_byte = Clock::now();
        std::string reply;
        call.feed(buffer, static_cast<size_t>(n), reply);
        if (!reply.empty() && !send_all(fd, reply)) {
            outcome = "caller hung up";
            break;
        }
        if (call.phase() == Call::Phase::Dropped) {
            outcome = "dropped: " + call.drop_reason();
            break;
        }
    }
    close(fd);
    std::string text = "call " + std::to_string(number) + " from " + peer + ": ";
    if (call.phase() == Call::Phase::Done)
        text += "stored registration " + std::to_string(stored_id) + " (identity " +
                for_terminal(to_utf8(call.login().identity)) + ", " + std::to_string(call.record().size()) + " bytes, " +
                std::to_string(call.frames()) + " frames, " + std::to_string(call.naks()) + " NAKs)";
    else
        text += "no registration stored (" + outcome + (store_error.empty() ? "" : "; store: " + store_error) +
                ", " + std::to_string(call.naks()) + " NAKs)";
    if (call.phase() == Call::Phase::Done && outcome != "caller hung up")
        text += "; " + outcome;
    log_line(text);
    --active;
    *finished = true;
}

int serve(const ServeOptions &options)
{
    Store store;
    std::string error;
    if (!store.open(options.db, true, error)) {
        std::cerr << "zelvo-service: " << error
                  << "\nGive the path of a registration database (or of a new file) with --db.\n";
        return 1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options.port));
    if (inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1)
        return fail_usage("--listen needs an IPv4 address such as 127.0.0.1, not '" + options.address + "'");
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        std::cerr << "zelvo-service: cannot listen on " << options.address << ":" << options.port << ": "
                  << std::strerror(errno)
                  << (errno == EADDRINUSE ? "\nThe port is in use; choose another with --port.\n" : "\n");
        if (listener >= 0)
            close(listener);
        return 1;
    }
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    std::cout << "zelvo-service: listening on " << options.address << ":" << ntohs(address.sin_port)
              << std::endl;
    log_line("serving registrations into " + options.db);

    struct sigaction action{};
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::atomic<int> active{0};
    struct CallThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::list<CallThread> threads;
    long calls = 0;
    while (!stopping) {
        // Join the threads of calls that have ended.
        for (auto it = threads.begin(); it != threads.end();) {
            if (*it->finished) {
                it->thread.join();
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const int fd = accept4(listener, reinterpret_cast<sockaddr *>(&from), &from_length, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        char host[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
        const std::string peer = std::string(host) + ":" + std::to_string(ntohs(from.sin_port));
        ++calls;
        if (active >= options.max_calls) {
            log_line("call " + std::to_string(calls) + " from " + peer + ": refused, " +
                     std::to_string(options.max_calls) + " calls already served");
            close(fd);
            continue;
        }
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ++active;
        auto finished = std::make_shared<std::atomic<bool>>(false);
        threads.push_back({std::thread(serve_call, fd, peer, calls, std::ref(store), std::cref(options),
                                       std::ref(active), finished),
                           finished});
    }
    close(listener);
    for (auto &t : threads)
        t.thread.join();
    log_line("stopped after " + std::to_string(calls) + " calls");
    return 0;
}

bool valid_since(const std::string &text)
{
    static const std::regex pattern(R"(\d{4}-(\d{2})-(\d{2})(T(\d{2}):(\d{2})(:(\d{2}))?Z?)?)");
    std::smatch parts;
    if (!std::regex_match(text, parts, pattern))
        return false;
    // A month, day or time of day that no clock shows matches nothing stored; say so instead.
    auto in = [&](int group, int low, int high) {
        return !parts[group].matched || (std::stoi(parts[group]) >= low && std::stoi(parts[group]) <= high);
    };
    return in(1, 1, 12) && in(2, 1, 31) && in(4, 0, 23) && in(5, 0, 59) && in(7, 0, 60);
}

int list(const std::string &db, const std::string &format, Filter filter, bool count_only)
{
    Store store;
    std::string error;
    struct stat info{};
    if (stat(db.c_str(), &info) != 0) {
        std::cerr << "zelvo-service: no database at " << db
                  << "\nGive the database the service writes with --db.\n";
        return 1;
    }
    if (!store.open(db, false, error)) {
        std::cerr << "zelvo-service: " << error << "\n";
        return 1;
    }
    if (!filter.since.empty() && filter.since.back() == 'Z')
        filter.since.pop_back();
    if (count_only) {
        int64_t n = 0;
        if (!store.count(filter, n, error)) {
            std::cerr << "zelvo-service: " << error << "\n";
            return 1;
        }
        std::cout << n << "\n";
        return 0;
    }
    std::vector<StoredRow> rows;
    if (!store.rows(filter, rows, error)) {
        std::cerr << "zelvo-service: " << error << "\n";
        return 1;
    }
    if (format == "csv")
        print_csv(rows, std::cout);
    else if (format == "json")
        print_json_lines(rows, std::cout);
    else
        print_table(rows, std::cout);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // The database and its journal hold names and addresses: readable by this user only.
    umask(077);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "stats" || args[0] == "report"))
        return run_stats_command(args);
    std::string command = "serve";
    size_t i = 0;
    if (!args.empty() && (args[0] == "serve" || args[0] == "list")) {
        command = args[0];
        i = 1;
    }
    ServeOptions serve_options;
    if (const char *port = std::getenv("ZELVO_SERVICE_PORT"); port && *port &&
        !parse_int(port, 0, 65535, serve_options.port))
        return fail_usage(std::string("ZELVO_SERVICE_PORT must be a port number, not '") + port + "'");
    std::string db = default_db_path();
    bool db_given = false;
    std::string format = "table";
    Filter filter;
    bool count_only = false;
    for (; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            return 0;
        }
        const bool has_value = i + 1 < args.size();
        auto value = [&]() -> const std::string & { return args[++i]; };
        auto number = [&](long low, long high, long &out) {
            if (!has_value)
                return false;
            return parse_int(value(), low, high, out);
        };
        if (arg == "--db" && has_value) {
            db = value();
            db_given = true;
        } else if (command == "serve" && arg == "--listen" && has_value) {
            serve_options.address = value();
        } else if (command == "serve" && arg == "--port") {
            if (!number(0, 65535, serve_options.port))
                return fail_usage("--port needs a number from 0 to 65535");
        } else if (command == "serve" && arg == "--idle-timeout") {
            if (!number(1, 86400, serve_options.idle_seconds))
                return fail_usage("--idle-timeout needs a number of seconds from 1 to 86400");
        } else if (command == "serve" && arg == "--call-timeout") {
            if (!number(1, 86400, serve_options.call_seconds))
                return fail_usage("--call-timeout needs a number of seconds from 1 to 86400");
        } else if (command == "serve" && arg == "--max-calls") {
            if (!number(1, 1024, serve_options.max_calls))
                return fail_usage("--max-calls needs a number from 1 to 1024");
        } else if (command == "list" && arg == "--format" && has_value) {
            format = value();
            if (format != "table" && format != "csv" && format != "json")
                return fail_usage("--format is table, csv or json, not '" + format + "'");
        } else if (command == "list" && arg == "--since" && has_value) {
            filter.since = value();
            if (!valid_since(filter.since))
                return fail_usage("--since needs a UTC time as YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], not '" +
                                  filter.since + "'");
        } else if (command == "list" && arg == "--product" && has_value) {
            filter.product = value();
        } else if (command == "list" && arg == "--count") {
            count_only = true;
        } else {
            return fail_usage("unknown option or missing value for " + command + ": '" + arg + "'");
        }
    }
    if (command == "list")
        return list(db, format, filter, count_only);
    if (!db_given)
        make_parent(db);
    serve_options.db = db;
    return serve(serve_options);
}
