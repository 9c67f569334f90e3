// A private PostgreSQL server for tests: initdb and pg_ctl in a scratch directory, reached only
// through a unix socket there, run as an unprivileged user (nobody) when the test runs as root.
#pragma once
#include <string>
#include <vector>

namespace protocol_e2e {

class PrivatePostgres {
public:
    PrivatePostgres() = default;
    ~PrivatePostgres();
    PrivatePostgres(const PrivatePostgres &) = delete;
    PrivatePostgres &operator=(const PrivatePostgres &) = delete;

    // Makes and starts the server; false with the reason (for the test's skip line).
    bool start(std::string &why);
    bool stop();       // fast shutdown: running sessions are ended
    bool restart();    // starts the stopped server again
    // The libpq connection URI of its database.
    std::string uri() const;
    const std::string &log_path() const { return log_; }

private:
    bool run(const std::vector<std::string> &args, int ms);

    std::string bin_;
    std::string dir_;
    std::string log_;
    unsigned uid_ = 0;
    unsigned gid_ = 0;
    bool as_other_ = false;
    bool running_ = false;
};

}  // namespace protocol_e2e
