// The main event loop (standalone Asio on epoll) accepts callers and keeps the count of calls and
// the waiting line; each call then runs on one of a few call loops, a thread each, which reads
// its bytes into the call, writes the answers and keeps its time limits on one timer. Spreading
// the calls keeps a burst of callers from being answered one after another by one thread.
// Callers past --max-calls wait, accepted and unanswered, until a call ends or their idle limit
// passes. Finished records go to the writer; the last ACK is written when the writer reports
// the record durable.
#include "tools/zelvo-service/server.h"

#include "tools/zelvo-service/call.h"
#include "tools/zelvo-service/listing.h"
#include "tools/zelvo-service/options.h"
#include "tools/zelvo-service/store.h"
#include "tools/zelvo-service/writer.h"

#define ASIO_NO_DEPRECATED
#include <asio.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace zelvo::service {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Where log lines go: standard error, or the --log file, reopened on SIGHUP so that the file
// can be rotated (renamed away) while the service runs.
struct Log {
    std::mutex mutex;
    std::string path;   // empty: standard error
    int fd = STDERR_FILENO;
};

Log &the_log()
{
    static Log log;
    return log;
}

// The log file opened for appending (created 0600: it names callers); -1 with errno set.
int open_log_file(const std::string &path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
}

// Opens the log file anew under its name (after logrotate or mv has renamed the old one) and
// writes on into it; on failure logging goes on into the file open before.
void reopen_log()
{
    Log &log = the_log();
    if (log.path.empty()) {
        log_line("SIGHUP: logging to standard error, no log file to reopen");
        return;
    }
    log_line("SIGHUP: reopening the log " + log.path);
    const int fd = open_log_file(log.path);
    if (fd < 0) {
        log_line("cannot reopen the log " + log.path + ": " + std::strerror(errno) +
                 "; logging on into the file open before");
        return;
    }
    {
        std::lock_guard lock(log.mutex);
        close(log.fd);
        log.fd = fd;
    }
    log_line("log reopened on SIGHUP");
}

// The most call loops: one per processor up to this many.
constexpr unsigned MAX_CALL_LOOPS = 4;

// Connections that store into a PostgreSQL database at once: the server syncs their commits
// together, so a commit that waits for the disk does not hold up the records behind it.
constexpr size_t POSTGRES_WRITERS = 4;

// A caller that hangs on after its last ACK is let go after this long at most.
constexpr long DONE_LINGER_SECONDS = 10;

// Enough descriptors for every call and waiting caller: the soft limit raised to the hard one.
void raise_descriptor_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

class Server;

std::string peer_name(const tcp::endpoint &peer)
{
    return peer.address().to_string() + ":" + std::to_string(peer.port());
}

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Server &server, asio::io_context &context, tcp::socket socket, std::string peer, long number,
            Clock::time_point accepted);
    void start();
    asio::io_context &context() { return context_; }
    void close(const std::string &outcome);
    void stored(int64_t id, const std::string &error);
    const std::string &peer() const { return peer_; }
    long number() const { return number_; }

private:
    void read();
    void take(size_t count);
    void send(const std::string &bytes);
    void write_next();
    void arm_timer();
    void log_end();

    Server &server_;
    asio::io_context &context_;   // the loop that runs all of this call's work
    tcp::socket socket_;
    std::string peer_;
    long number_;
    Call call_;
    asio::steady_timer timer_;
    Clock::time_point accepted_;
    Clock::time_point started_;
    Clock::time_point last_byte_;
    std::array<uint8_t, 4096> buffer_{};
    std::string out_;
    std::string writing_;
    bool closed_ = false;
    int64_t stored_id_ = -1;
    std::string store_error_;
    std::string outcome_;
};

struct Waiting {
    asio::io_context *context;
    tcp::socket socket;
    std::string peer;
    long number;
    Clock::time_point accepted;
    std::unique_ptr<asio::steady_timer> timer;
};

class Server {
public:
    Server(asio::io_context &io, const ServeOptions &options, std::vector<Store *> stores)
        : io_(io), options_(options), acceptor_(io), signals_(io), hangups_(io), writer_(std::move(stores))
    {
        std::random_device random;
        char host[256] = "host";
        gethostname(host, sizeof host - 1);
        key_prefix_ = std::string(host) + "/" + std::to_string(getpid()) + "/" +
                      std::to_string(static_cast<uint64_t>(random()) << 32 | random()) + "/";
        const unsigned loops = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_CALL_LOOPS);
        for (unsigned i = 0; i < loops; ++i) {
            loops_.push_back(std::make_unique<asio::io_context>());
            loop_work_.push_back(asio::make_work_guard(*loops_.back()));
        }
    }

    bool listen(std::string &error);
    void catch_signals();
    void run();

    asio::io_context &io() { return io_; }
    // The loop the next call runs on: calls are spread over the loop threads in turn.
    asio::io_context &next_context();
    const ServeOptions &options() const { return options_; }
    void submit(std::shared_ptr<Session> session, const Login &login, const std::string &record);
    void ended(const std::shared_ptr<Session> &session);
    uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    void accept();
    void accept_waiting();
    void await_hangup();
    void admit(asio::io_context &context, tcp::socket socket, std::string peer, long number,
               Clock::time_point accepted);
    void stop();

    asio::io_context &io_;
    const ServeOptions &options_;
    tcp::acceptor acceptor_;
    asio::signal_set signals_;
    asio::signal_set hangups_;
    // The loops that run the calls, one thread each; they outlive the writer, whose answers
    // they carry.
    std::vector<std::unique_ptr<asio::io_context>> loops_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> loop_work_;
    std::vector<std::thread> loop_threads_;
    size_t next_loop_ = 0;
    Writer writer_;
    std::string key_prefix_;
    tcp::endpoint peer_;   // the address of the caller being accepted
    std::set<std::shared_ptr<Session>> sessions_;
    std::deque<std::shared_ptr<Waiting>> waiting_;
    long calls_ = 0;
    bool stopping_ = false;
};

Session::Session(Server &server, asio::io_context &context, tcp::socket socket, std::string peer, long number,
                 Clock::time_point accepted)
    : server_(server), context_(context), socket_(std::move(socket)), peer_(std::move(peer)), number_(number),
      call_(Call::Submit([this](const Login &login, const std::string &record) {
                server_.submit(shared_from_this(), login, record);
            }),
            Limits{server.options().max_record, Limits{}.max_login_failures, Limits{}.max_frame_failures}),
      timer_(context), accepted_(accepted)
{
}

void Session::start()
{
    started_ = last_byte_ = Clock::now();
    socket_.set_option(tcp::no_delay(true));
    arm_timer();
    read();
}

// One timer for both limits: the caller's silence (shorter once the record is stored) and the
// whole call. It wakes at the nearer one and looks again.
void Session::arm_timer()
{
    const bool done = call_.phase() == Call::Phase::Done;
    const long idle = done ? std::min(DONE_LINGER_SECONDS, server_.options().idle_seconds) : server_.options().idle_seconds;
    const auto idle_end = last_byte_ + std::chrono::seconds(idle);
    const auto call_end = started_ + std::chrono::seconds(server_.options().call_seconds);
    timer_.expires_at(std::min(idle_end, call_end));
    timer_.async_wait([self = shared_from_this()](const std::error_code &error) {
        if (error || self->closed_)
            return;
        const auto now = Clock::now();
        const bool finished = self->call_.phase() == Call::Phase::Done;
        const long limit = finished ? std::min(DONE_LINGER_SECONDS, self->server_.options().idle_seconds)
                                    : self->server_.options().idle_seconds;
        if (now - self->started_ >= std::chrono::seconds(self->server_.options().call_seconds))
            self->close("call time limit reached");
        else if (now - self->last_byte_ >= std::chrono::seconds(limit))
            self->close(finished ? "caller stayed on the line" : "caller silent");
        else
            self->arm_timer();
    });
}

void Session::read()
{
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](const std::error_code &error, size_t n) {
        if (self->closed_)
            return;
        if (error) {
            self->close("caller hung up");
            return;
        }
        self->take(n);
        if (!self->closed_)
            self->read();
    });
}

void Session::take(size_t count)
{
    const bool was_done = call_.phase() == Call::Phase::Done;
    last_byte_ = Clock::now();
    std::string reply;
    call_.feed(buffer_.data(), count, reply);
    send(reply);
    if (call_.phase() == Call::Phase::Dropped)
        close("dropped: " + call_.drop_reason());
    else if (!was_done && call_.phase() == Call::Phase::Done)
        arm_timer();
}

void Session::stored(int64_t id, const std::string &error)
{
    if (closed_)
        return;
    stored_id_ = id;
    store_error_ = error;
    std::string reply;
    call_.stored(id >= 0, reply);
    send(reply);
    if (call_.phase() == Call::Phase::Dropped)
        close("dropped: " + call_.drop_reason());
    else
        arm_timer();
}

void Session::send(const std::string &bytes)
{
    if (bytes.empty() || closed_)
        return;
    out_ += bytes;
    if (writing_.empty())
        write_next();
}

void Session::write_next()
{
    writing_.swap(out_);
    out_.clear();
    asio::async_write(socket_, asio::buffer(writing_), [self = shared_from_this()](const std::error_code &error, size_t) {
        self->writing_.clear();
        if (self->closed_)
            return;
        if (error) {
            self->close("caller hung up");
            return;
        }
        if (!self->out_.empty())
            self->write_next();
    });
}

void Session::close(const std::string &outcome)
{
    if (closed_)
        return;
    closed_ = true;
    outcome_ = outcome;
    std::error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    log_end();
    asio::post(server_.io(), [self = shared_from_this()] { self->server_.ended(self); });
}

void Session::log_end()
{
    std::string text = "call " + std::to_string(number_) + " from " + peer_ + ": ";
    if (call_.phase() == Call::Phase::Done)
        text += "stored registration " + std::to_string(stored_id_) + " (identity " +
                for_terminal(to_utf8(call_.login().identity)) + ", " + std::to_string(call_.record().size()) +
                " bytes, " + std::to_string(call_.frames()) + " frames, " + std::to_string(call_.naks()) + " NAKs" +
                (call_.resends() ? ", " + std::to_string(call_.resends()) + " resends" : "") + ")";
    else
        text += "no registration stored (" + outcome_ + (store_error_.empty() ? "" : "; store: " + store_error_) +
                ", " + std::to_string(call_.naks()) + " NAKs)";
    if (call_.phase() == Call::Phase::Done && outcome_ != "caller hung up")
        text += "; " + outcome_;
    log_line(text);
}

bool Server::listen(std::string &error)
{
    std::error_code code;
    const auto address = asio::ip::make_address_v4(options_.address, code);
    if (code) {
        error = "--listen needs an IPv4 address such as 127.0.0.1, not '" + options_.address + "'";
        return false;
    }
    const tcp::endpoint endpoint(address, static_cast<uint16_t>(options_.port));
    acceptor_.open(endpoint.protocol(), code);
    if (!code)
        acceptor_.set_option(tcp::acceptor::reuse_address(true), code);
    if (!code)
        acceptor_.bind(endpoint, code);
    // The system's largest backlog: a burst of callers is queued by the kernel, not refused.
    if (!code)
        acceptor_.listen(asio::socket_base::max_listen_connections, code);
    // Non-blocking for the accepts of a burst (an asynchronous accept is unaffected).
    if (!code)
        acceptor_.non_blocking(true, code);
    if (code) {
        error = "cannot listen on " + options_.address + ":" + std::to_string(options_.port) + ": " + code.message() +
                (code == asio::error::address_in_use ? "\nThe port is in use; choose another with --port." : "");
        return false;
    }
    return true;
}

// Taken over only once the store is open: until then SIGINT and SIGTERM end the service at once.
void Server::catch_signals()
{
    signals_.add(SIGINT);
    signals_.add(SIGTERM);
    hangups_.add(SIGHUP);
}

void Server::run()
{
    signals_.async_wait([this](const std::error_code &error, int) {
        if (!error)
            stop();
    });
    await_hangup();
    for (auto &loop : loops_)
        loop_threads_.emplace_back([&loop] { loop->run(); });
    accept();
    io_.run();
    // The calls closed on stopping finish on their loops; then the loops end.
    for (auto &work : loop_work_)
        work.reset();
    for (auto &thread : loop_threads_)
        thread.join();
    // The ends of those calls, handed back to this loop, are taken now, and so is the cancelled
    // accept, whose socket belongs to a call loop: none outlives its loop.
    io_.restart();
    io_.poll();
    log_line("stopped after " + std::to_string(calls_) + " calls");
}

// SIGHUP reopens the log; the service serves on.
void Server::await_hangup()
{
    hangups_.async_wait([this](const std::error_code &error, int) {
        if (error || stopping_)
            return;
        reopen_log();
        await_hangup();
    });
}

void Server::accept()
{
    // The caller's socket is made on the loop that will serve it, and its address comes with
    // the accept.
    asio::io_context &context = next_context();
    acceptor_.async_accept(context, peer_, [this, &context](const std::error_code &error, tcp::socket socket) {
        if (stopping_)
            return;
        if (!error) {
            admit(context, std::move(socket), peer_name(peer_), ++calls_, Clock::now());
            accept_waiting();
        } else if (error == asio::error::no_descriptors) {
            // Out of descriptors: try again shortly rather than spin.
            auto pause = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
            pause->async_wait([this, pause](const std::error_code &) { accept(); });
            return;
        }
        accept();
    });
}

// Every caller the kernel holds accepted at once: one accept per turn of the loop leaves a
// burst of callers queued behind the other calls' work.
void Server::accept_waiting()
{
    std::error_code code;
    while (!stopping_) {
        asio::io_context &context = next_context();
        tcp::socket socket(context);
        acceptor_.accept(socket, peer_, code);
        if (code)
            break;
        admit(context, std::move(socket), peer_name(peer_), ++calls_, Clock::now());
    }
}

asio::io_context &Server::next_context()
{
    asio::io_context &context = *loops_[next_loop_];
    next_loop_ = (next_loop_ + 1) % loops_.size();
    return context;
}

void Server::admit(asio::io_context &context, tcp::socket socket, std::string peer, long number,
                   Clock::time_point accepted)
{
    if (static_cast<long>(sessions_.size()) < options_.max_calls) {
        auto session = std::make_shared<Session>(*this, context, std::move(socket), std::move(peer), number, accepted);
        sessions_.insert(session);
        asio::post(context, [session] { session->start(); });
        return;
    }
    log_line("call " + std::to_string(number) + " from " + peer + ": waiting, " + std::to_string(options_.max_calls) +
             " calls already served");
    auto waiting = std::make_shared<Waiting>(Waiting{&context, std::move(socket), std::move(peer), number, accepted,
                                                     std::make_unique<asio::steady_timer>(io_)});
    waiting->timer->expires_after(std::chrono::seconds(options_.idle_seconds));
    waiting->timer->async_wait([this, w = std::weak_ptr<Waiting>(waiting)](const std::error_code &error) {
        auto waiting = w.lock();
        if (error || !waiting || !waiting->socket.is_open())
            return;
        log_line("call " + std::to_string(waiting->number) + " from " + waiting->peer + ": closed after waiting " +
                 std::to_string(options_.idle_seconds) + " s, no call ended meanwhile");
        std::error_code ignored;
        waiting->socket.close(ignored);
        std::erase(waiting_, waiting);
    });
    waiting_.push_back(std::move(waiting));
}

void Server::ended(const std::shared_ptr<Session> &session)
{
    sessions_.erase(session);
    while (!stopping_ && !waiting_.empty() && static_cast<long>(sessions_.size()) < options_.max_calls) {
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        next->timer->cancel();
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - next->accepted);
        log_line("call " + std::to_string(next->number) + " from " + next->peer + ": served after waiting " +
                 std::to_string(waited.count()) + " ms");
        admit(*next->context, std::move(next->socket), next->peer, next->number, next->accepted);
    }
}

void Server::submit(std::shared_ptr<Session> session, const Login &login, const std::string &record)
{
    NewRecord r;
    r.identity = login.identity;
    r.peer = session->peer();
    r.record = record;
    r.call_key = key_prefix_ + std::to_string(session->number());
    // The answer comes on the writer's thread; the call is answered on its own loop.
    writer_.submit(std::move(r), [session](int64_t id, const std::string &error) {
        asio::post(session->context(), [session, id, error] { session->stored(id, error); });
    });
}

void Server::stop()
{
    stopping_ = true;
    std::error_code ignored;
    acceptor_.close(ignored);
    for (auto &w : waiting_) {
        w->timer->cancel();
        w->socket.close(ignored);
    }
    waiting_.clear();
    const auto sessions = sessions_;
    for (const auto &s : sessions)
        asio::post(s->context(), [s] { s->close("service stopping"); });
    std::error_code ignored_signal;
    hangups_.cancel(ignored_signal);
    io_.stop();
}

}  // namespace

void log_line(const std::string &text)
{
    // One write per line: lines of several threads never mix, and an O_APPEND file takes each
    // whole at its end.
    const std::string line = utc_now() + " " + text + "\n";
    Log &log = the_log();
    std::lock_guard lock(log.mutex);
    for (size_t at = 0; at < line.size();) {
        const ssize_t n = write(log.fd, line.data() + at, line.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        at += static_cast<size_t>(n);
    }
}

int serve(const ServeOptions &options)
{
    // A hangup while the service starts does not end it; once it serves, SIGHUP reopens the log.
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();

    // The port first: a service that cannot listen creates nothing, neither log nor database.
    std::vector<Store> stores(Store::is_postgresql(options.db) ? POSTGRES_WRITERS : 1);
    std::vector<Store *> writing;
    for (Store &store : stores)
        writing.push_back(&store);
    asio::io_context io(1);
    auto server = std::make_unique<Server>(io, options, writing);
    std::string error;
    if (!server->listen(error)) {
        std::cerr << "zelvo-service: " << error << "\n";
        return error.rfind("--listen", 0) == 0 ? 2 : 1;
    }

    if (!options.log.empty()) {
        const int fd = open_log_file(options.log);
        if (fd < 0) {
            std::cerr << "zelvo-service: cannot open the log " << options.log << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        Log &log = the_log();
        std::lock_guard lock(log.mutex);
        log.path = options.log;
        log.fd = fd;
    }

    if (options.make_db_parent)
        make_parent(options.db);
    // The first connection sets the schema up; the others find it.
    for (Store &store : stores) {
        if (store.open(options.db, true, error, log_line))
            continue;
        std::cerr << "zelvo-service: " << error
                  << (Store::is_postgresql(options.db)
                          ? "\n"
                          : "\nGive the path of a registration database (or of a new file) with --db.\n");
        return 1;
    }

    server->catch_signals();
    std::cout << "zelvo-service: listening on " << options.address << ":" << server->port() << std::endl;
    log_line("serving registrations into " +
             (Store::is_postgresql(options.db) ? std::string("a PostgreSQL database") : options.db));
    server->run();
    server.reset();   // the writer stores what it was given before the store closes
    return 0;
}

}  // namespace zelvo::service
