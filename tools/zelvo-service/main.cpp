// zelvo-service: the registration service. Answers ZELV calls over TCP (loopback by default),
// stores each registration in SQLite or PostgreSQL, and lists what it stored.
#include "tools/zelvo-service/call.h"
#include "tools/zelvo-service/listing.h"
#include "tools/zelvo-service/server.h"
#include "tools/zelvo-service/stats.h"
#include "tools/zelvo-service/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <string>

namespace {

using namespace zelvo::service;


const char USAGE[] =
    "Usage: zelvo-service [serve] [options]\n"
    "       zelvo-service list [options]\n"
    "       zelvo-service stats|report [options]   (see zelvo-service stats --help)\n"
    "\n"
    "The registration service of the Zelvo card. `serve` (the default) answers calls over TCP:\n"
    "it checks each caller's login line, answers with its verification text, receives the\n"
    "frames of the transfer record (ACK or NAK for each) and stores every complete registration\n"
    "in an SQLite database or a PostgreSQL database. `list` prints what is stored.\n"
    "\n"
    "Options of serve:\n"
    "  --db DATABASE        an SQLite file (default $XDG_DATA_HOME/zelvo/registrations.db,\n"
    "                       else ~/.local/share/zelvo/registrations.db; created when missing),\n"
    "                       or a PostgreSQL connection URI postgresql://[user@]host[:port]/dbname\n"
    "  --listen ADDRESS     IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N             TCP port (default 7414, or $ZELVO_SERVICE_PORT; 0 picks a free one)\n"
    "  --idle-timeout S     drop a caller silent for S seconds (default 30); a caller waiting\n"
    "                       for a free slot waits at most this long\n"
    "  --call-timeout S     drop a call lasting longer than S seconds (default 300)\n"
    "  --max-calls N        calls served at once (default 1024); callers past it wait,\n"
    "                       connected and unanswered, until a call ends\n"
    "  --max-record BYTES   the largest record taken (default 65536); the frame that passes it\n"
    "                       is answered with NAK and the call ends\n"
    "  The first line on standard output is \"zelvo-service: listening on ADDRESS:PORT\";\n"
    "  one log line per call goes to standard error. SIGINT or SIGTERM stops the service.\n"
    "\n"
    "Options of list:\n"
    "  --db DATABASE        the SQLite file or PostgreSQL URI (as above)\n"
    "  --format F           table (default), csv (header line and the 42 named fields) or\n"
    "                       json (one JSON object per line)\n"
    "  --since TIME         only registrations received at or after TIME (UTC), given as\n"
    "                       YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS][Z]\n"
    "  --product CODE       only registrations of that product code (or login identity)\n"
    "  --count              print only the number of matching registrations\n"
    "\n"
    "Examples:\n"
    "  zelvo-service --port 7414 --db /var/lib/zelvo/registrations.db\n"
    "  zelvo-service --db postgresql://zelvo@db.example/registrations\n"
    "  zelvo-service list --format csv --since 2026-12-01 > registrations.csv\n";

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
    if (!Store::is_postgresql(db) && stat(db.c_str(), &info) != 0) {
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
            if (!number(1, 100000, serve_options.max_calls))
                return fail_usage("--max-calls needs a number from 1 to 100000");
        } else if (command == "serve" && arg == "--max-record") {
            long bytes = 0;
            if (!number(1, 16L << 20, bytes))
                return fail_usage("--max-record needs a number of bytes from 1 to 16777216");
            serve_options.max_record = static_cast<size_t>(bytes);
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
    if (!db_given && !Store::is_postgresql(db))
        make_parent(db);
    serve_options.db = db;
    return serve(serve_options);
}
