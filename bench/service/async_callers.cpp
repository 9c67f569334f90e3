// The callers as Asio state machines: connect, login line, verification text, then each frame
// and its answer (a NAK sends the frame again, three tries), then hang-up.
#include "async_callers.h"

#include "services/protocol/protocol.h"
#include "services/protocol/verification.h"
#include "zelv_client.h"

#define ASIO_NO_DEPRECATED
#include <asio.hpp>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace bench_service {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Shared by the callers of every loop, hence the mutex; run_callers() reads the vector without it
// only after joining the threads.
struct Results {
    std::mutex mutex;
    std::vector<double> latency_ms;
};

// Each pending handler holds a shared_ptr to its caller, so a caller must be owned by a shared_ptr
// before next_call() runs. Its handlers all run on the single thread of one loop, so its own
// members need no lock.
class Caller : public std::enable_shared_from_this<Caller> {
public:
    Caller(asio::io_context &io, uint16_t port, int number, const CallerRun &run, Results &results,
           const std::function<std::pair<std::string, std::string>(int, int)> &record_of)
        : io_(io), socket_(io), timer_(io), port_(port), number_(number), run_(run), results_(results),
          record_of_(record_of)
    {
    }

    void next_call()
    {
        // Returning without starting anything is how a caller finishes: once none of a loop's
        // callers has work pending, its run() returns.
        if (call_ == run_.calls_each)
            return;
        // This runs on the loop threads, so record_of may be called from several at once. It gets
        // call numbers from 0, while call_ already holds the number of calls begun.
        const auto [identity, record] = record_of_(number_, call_++);
        std::string key;
        login_ = protocol_e2e::login_line_of(identity, key);
        frames_ = protocol_e2e::frames_of_record(record, key);
        frame_ = 0;
        tries_ = 0;
        verifying_ = true;
        started_ = Clock::now();
        socket_ = tcp::socket(io_);
        timer_.expires_after(std::chrono::milliseconds(run_.call_ms));
        // A limit that falls due just as its call ends must not hang up the next one.
        timer_.async_wait([self = shared_from_this(), call = call_](const std::error_code &error) {
            // cancel() cannot call back a handler that is already queued, which then arrives
            // without an error; the call number tells it apart. Closing the socket makes the
            // pending operation fail, and that failure leads to end(false).
            if (!error && self->call_ == call)
                self->socket_.close();
        });
        socket_.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_),
                              [self = shared_from_this()](const std::error_code &error) {
                                  if (error)
                                      return self->end(false);
                                  // Without this, Nagle's algorithm could hold back small writes
                                  // and add its delay to the latency.
                                  self->socket_.set_option(tcp::no_delay(true));
                                  self->send(self->login_, std::strlen(zelvo::protocol::VERIFICATION_TEXT));
                              });
    }

private:
    // Writes `bytes`, then reads an answer of `want` bytes.
    void send(const std::string &bytes, size_t want)
    {
        // Asio does not copy the buffer, so the bytes must live in a member until the write
        // completes; a call has just one write or read pending at a time.
        out_ = bytes;
        asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this(), want](const std::error_code &error, size_t) {
            if (error)
                return self->end(false);
            self->in_.assign(want, '\0');
            asio::async_read(self->socket_, asio::buffer(self->in_),
                             [self](const std::error_code &error, size_t) {
                                 if (error)
                                     return self->end(false);
                                 self->answered();
                             });
        });
    }

    void answered()
    {
        if (verifying_) {
            verifying_ = false;
            if (in_ != zelvo::protocol::VERIFICATION_TEXT)
                return end(false);
            tries_ = 1;
            return send(frames_[0], 1);
        }
        // Any byte other than ACK counts as a refusal. With three frames, the ACKs take frame_ to
        // 1, 2 and 3, and the third ends the call.
        if (in_[0] == static_cast<char>(zelvo::protocol::ACK)) {
            if (++frame_ == frames_.size())
                return end(true);
            tries_ = 1;
            return send(frames_[frame_], 1);
        }
        // tries_ is 1 after the first sending, so two refusals take it to 2 and 3 and send the
        // frame again; the third makes it 4 and gives up.
        if (++tries_ > 3)
            return end(false);
        send(frames_[frame_], 1);
    }

    void end(bool acked)
    {
        // Taken before the clean-up and the wait for the lock, so neither counts as latency.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
        timer_.cancel();
        std::error_code ignored;
        // The time limit may have closed the socket already, so an error here means nothing.
        socket_.close(ignored);
        if (acked) {
            std::lock_guard lock(results_.mutex);
            results_.latency_ms.push_back(ms);
        }
        // A failed call is not repeated; it is just absent from the latencies. next_call() only
        // starts asynchronous work, so the calls do not nest on the stack.
        next_call();
    }

    asio::io_context &io_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    uint16_t port_;
    int number_;
    const CallerRun &run_;
    Results &results_;
    const std::function<std::pair<std::string, std::string>(int, int)> &record_of_;
    int call_ = 0;
    std::string login_;
    std::vector<std::string> frames_;
    size_t frame_ = 0;
    int tries_ = 0;
    bool verifying_ = true;
    std::string out_;
    std::string in_;
    Clock::time_point started_;
};

}  // namespace

std::vector<double> run_callers(uint16_t port, const CallerRun &run,
                                const std::function<std::pair<std::string, std::string>(int, int)> &record_of)
{
    Results results;
    std::vector<std::unique_ptr<asio::io_context>> loops;
    for (int i = 0; i < std::max(1, run.loops); ++i)
        loops.push_back(std::make_unique<asio::io_context>(1));
    std::vector<std::shared_ptr<Caller>> callers;
    // Callers are dealt out in turn: 10 callers on 4 loops make 3, 3, 2 and 2.
    for (int c = 0; c < run.callers; ++c)
        callers.push_back(std::make_shared<Caller>(*loops[c % loops.size()], port, c, run, results, record_of));
    // Posted before the threads start, because run() returns at once on a loop that has no work.
    for (int c = 0; c < run.callers; ++c)
        asio::post(*loops[c % loops.size()], [caller = callers[c]] { caller->next_call(); });
    std::vector<std::thread> threads;
    for (auto &loop : loops)
        threads.emplace_back([&loop] { loop->run(); });
    for (auto &thread : threads)
        thread.join();
    return results.latency_ms;
}

}  // namespace bench_service
