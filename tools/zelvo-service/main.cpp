// zelvo-service: the registration service. Answers ZELV calls over TCP (loopback by default),
// stores each registration in SQLite or PostgreSQL, and lists what it stored.
#include "tools/common/cli.h"
#include "tools/zelvo-service/listing.h"
#include "tools/zelvo-service/options.h"
#include "tools/zelvo-service/server.h"
#include "tools/zelvo-service/stats.h"
#include "tools/zelvo-service/store.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace zelvo::service;

// Printed to standard output with status 0 when serve or list meets --help. The defaults and
// ranges quoted here are plain text, so a change to an option, its default or the values it
// accepts has to be made here as well.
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
    "Options take their value as --option VALUE or --option=VALUE.\n"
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
    "  --log FILE           append the log lines to FILE (created mode 0600) instead of\n"
    "                       standard error; SIGHUP reopens it, so that it can be rotated\n"
    "  The first line on standard output is \"zelvo-service: listening on ADDRESS:PORT\";\n"
    "  one log line per call goes to the log. SIGINT or SIGTERM stops the service.\n"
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
    "  --help               this text\n"
    "  --version            the version\n"
    "\n"
    "Examples:\n"
    "  zelvo-service --port 7414 --db /var/lib/zelvo/registrations.db\n"
    "  zelvo-service --db postgresql://zelvo@db.example/registrations\n"
    "  zelvo-service list --format csv --since 2026-12-01 > registrations.csv\n";

// Runs the list command on values that list_command has already checked, and returns the exit
// status: 0 once the count or the rows are printed, 1 when the database could not be opened or
// read. Finding no match is a success: csv then prints just its header line, table its headings
// and json nothing.
int list(const std::string &db, const std::string &format, const Filter &filter, bool count_only)
{
    Store store;
    // open_existing writes its own message to standard error, so only the status is left to set
    // here.
    if (!open_existing(db, store))
        return 1;
    std::string error;
    // The number comes from the store without loading the rows. It passes through the same
    // store_filter as the listing below, so both select by the same conditions.
    if (count_only) {
        int64_t n = 0;
        if (!store.count(store_filter(filter), n, error)) {
            std::cerr << TOOL << ": " << error << "\n";
            return 1;
        }
        std::cout << n << "\n";
        return 0;
    }
    // The whole result is read into memory before anything is printed, so a failed query leaves
    // standard output empty instead of holding part of a listing.
    std::vector<StoredRow> rows;
    if (!store.rows(store_filter(filter), rows, error)) {
        std::cerr << TOOL << ": " << error << "\n";
        return 1;
    }
    // list_command lets only table, csv and json through, so the last branch stands for table.
    if (format == "csv")
        print_csv(rows, std::cout);
    else if (format == "json")
        print_json_lines(rows, std::cout);
    else
        print_table(rows, std::cout);
    return 0;
}

// These ids tie an entry of the option tables to its case in the parsing loops. Both commands draw
// on one set, so --db has the same id in each. The switches also handle kHelp and kVersion, so no
// id used there may equal those two.
enum Id { kDb, kLog, kListen, kPort, kIdleTimeout, kCallTimeout, kMaxCalls, kMaxRecord, kFormat, kSince, kProduct, kCount };

// The flag tells whether the option takes a value. A new option needs both an entry here and a
// case in serve_command; the switch there has no default, so an id without a case would be passed
// over silently.
constexpr zelvo::cli::Option SERVE_OPTIONS[] = {
    {"db", true, kDb},
    {"listen", true, kListen},
    {"port", true, kPort},
    {"idle-timeout", true, kIdleTimeout},
    {"call-timeout", true, kCallTimeout},
    {"max-calls", true, kMaxCalls},
    {"max-record", true, kMaxRecord},
    {"log", true, kLog},
};

// --count is a bare switch, hence its false; the others need a value.
constexpr zelvo::cli::Option LIST_OPTIONS[] = {
    {"db", true, kDb},
    {"format", true, kFormat},
    {"since", true, kSince},
    {"product", true, kProduct},
    {"count", false, kCount},
};

// Adds the program's name to the shared helper. Callers return the result as their exit status.
int fail_usage(const std::string &message) { return zelvo::cli::fail_usage(TOOL, message); }

// A number option's value within [low, high] into `out`; false when it is none.
bool number_of(const std::string &value, long low, long high, long &out)
{
    // `out` is written only on success, so a refused value leaves what the caller had there. With
    // the range 0 to 65535, 7414 is stored, while 70000 returns false and changes nothing.
    const auto n = zelvo::cli::parse_long(value, low, high);
    if (n)
        out = *n;
    return n.has_value();
}

// Fills the options in layers: built-in defaults first, then the port from the environment, then
// the command line, each replacing the one before. serve is called only after every value has
// passed its check, and its result becomes the exit status.
int serve_command(const std::vector<std::string> &args)
{
    ServeOptions options;
    // An empty variable counts as unset. The check comes before the arguments are parsed, so a bad
    // value ends the command even when --port is given too.
    if (const char *port = std::getenv("ZELVO_SERVICE_PORT"); port && *port &&
        !number_of(port, 0, 65535, options.port))
        return fail_usage(std::string("ZELVO_SERVICE_PORT must be a port number, not '") + port + "'");
    const auto parsed = zelvo::cli::parse(TOOL, SERVE_OPTIONS, args);
    if (!parsed)
        return 2;
    if (!parsed->operands.empty())
        return fail_usage("serve takes options only, not '" + parsed->operands.front() + "'");
    options.db = default_db_path();
    bool db_given = false;
    // Each case overwrites its setting, so of a repeated option the one handled last wins. --help
    // and --version return at once, leaving the options after them unchecked.
    for (const auto &[id, value] : parsed->options) {
        switch (id) {
        case zelvo::cli::kHelp:
            std::cout << USAGE;
            return 0;
        case zelvo::cli::kVersion:
            zelvo::cli::print_version(TOOL);
            return 0;
        case kDb:
            options.db = value;
            db_given = true;
            break;
        case kLog:
            options.log = value;
            break;
        case kListen:
            options.address = value;
            break;
        case kPort:
            if (!number_of(value, 0, 65535, options.port))
                return fail_usage("--port needs a number from 0 to 65535");
            break;
        case kIdleTimeout:
            if (!number_of(value, 1, 86400, options.idle_seconds))
                return fail_usage("--idle-timeout needs a number of seconds from 1 to 86400");
            break;
        case kCallTimeout:
            if (!number_of(value, 1, 86400, options.call_seconds))
                return fail_usage("--call-timeout needs a number of seconds from 1 to 86400");
            break;
        case kMaxCalls:
            if (!number_of(value, 1, 100000, options.max_calls))
                return fail_usage("--max-calls needs a number from 1 to 100000");
            break;
        // number_of writes to a long but max_record is a size_t, so the value goes through a
        // local. The lower bound of 1 keeps the cast from ever seeing a negative number; the upper
        // one, 16L << 20, is the 16777216 named in the message.
        case kMaxRecord: {
            long bytes = 0;
            if (!number_of(value, 1, 16L << 20, bytes))
                return fail_usage("--max-record needs a number of bytes from 1 to 16777216");
            options.max_record = static_cast<size_t>(bytes);
            break;
        }
        }
    }
    // Directories are requested only for the default file. A path given with --db is taken as it
    // stands, so a mistyped one does not ask for new directories, and a PostgreSQL URI has none to
    // make.
    options.make_db_parent = !db_given && !Store::is_postgresql(options.db);
    return serve(options);
}

int list_command(const std::vector<std::string> &args)
{
    const auto parsed = zelvo::cli::parse(TOOL, LIST_OPTIONS, args);
    if (!parsed)
        return 2;
    if (!parsed->operands.empty())
        return fail_usage("list takes options only, not '" + parsed->operands.front() + "'");
    std::string db = default_db_path();
    std::string format = "table";
    Filter filter;
    bool count_only = false;
    for (const auto &[id, value] : parsed->options) {
        switch (id) {
        case zelvo::cli::kHelp:
            std::cout << USAGE;
            return 0;
        case zelvo::cli::kVersion:
            zelvo::cli::print_version(TOOL);
            return 0;
        case kDb:
            db = value;
            break;
        case kFormat:
            format = value;
            if (format != "table" && format != "csv" && format != "json")
                return fail_usage("--format is table, csv or json, not '" + format + "'");
            break;
        // The text is checked exactly as typed, including a final Z; store_filter removes that
        // letter later, when list hands the filter to the store.
        case kSince:
            filter.since = value;
            if (const std::string error = since_error(value); !error.empty())
                return fail_usage(error);
            break;
        case kProduct:
            filter.product = value;
            break;
        case kCount:
            count_only = true;
            break;
        }
    }
    return list(db, format, filter, count_only);
}

}  // namespace

// Picks the command from the first argument and returns its status as the exit status.
int main(int argc, char **argv)
{
    // The database and its journal hold names and addresses: readable by this user only.
    umask(077);
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string command = args.empty() ? "" : args[0];
    // Both names lead to one function, which gets the arguments with the name still in front. list
    // and serve have theirs cut off first, because their parsers would take it for an operand.
    if (command == "stats" || command == "report")
        return run_stats_command(args);
    if (command == "list")
        return list_command({args.begin() + 1, args.end()});
    if (command == "serve")
        return serve_command({args.begin() + 1, args.end()});
    // Without a known command name everything goes to serve, so "--port 0" alone starts the
    // service. An unknown word arrives there as an operand and is refused with a usage error.
    return serve_command(args);
}
