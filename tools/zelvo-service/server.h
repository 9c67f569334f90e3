// The serving loops of zelvo-service: an event loop that accepts callers and keeps a waiting line
// for those past the limit, a few call loops sharing the calls, and the store's writer behind them.
#pragma once
#include <cstddef>
#include <string>

namespace zelvo::service {

struct ServeOptions {
    std::string db;
    std::string address = "127.0.0.1";
    long port = 7414;
    long idle_seconds = 30;
    long call_seconds = 300;
    long max_calls = 1024;
    size_t max_record = 65536;
    bool make_db_parent = false;   // make the missing directories above an SQLite `db`
    std::string log;               // the log file (appended to); empty: standard error
};

// Serves until SIGINT or SIGTERM (SIGHUP reopens the log file); the exit status.
int serve(const ServeOptions &options);

// Writes one log line (time stamp first) to the log: the --log file, else standard error.
void log_line(const std::string &text);

}  // namespace zelvo::service
