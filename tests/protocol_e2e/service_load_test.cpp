// zelvo-service under load on loopback: many callers at once all stored, callers past the limit
// waiting for a slot, the largest record, and kill -9 at random moments losing no record whose
// last ACK was sent.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "services/protocol/verification.h"
#include "service_files.h"
#include "tool_process.h"
#include "tools/zelvo-service/store.h"
#include "zelv_client.h"

using namespace protocol_e2e;

namespace {

// A transfer record of 42 fields whose first field names it.
std::string record_named(const std::string &product)
{
    // Six fields are written out here and the loop adds f6 to f41, another 36, which makes 42. A
    // name such as 136C7 becomes fields[0] of the stored row, and the tests find their records by
    // it.
    std::string record = product + "\tAda\tK\tLovelace\tAnalytical Engines\t12 St James's Square";
    for (int i = 6; i < 42; ++i)
        record += "\tf" + std::to_string(i);
    return record + "\r\n";
}

// Gives each test its own directory, database and log. The port is known only after start(), which
// a test calls itself so that it can choose the options.
class LoadedService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/zelvo-load-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        db = dir + "/registrations.db";
    }
    void TearDown() override
    {
        // The service stops first, so its log is complete when printed and nothing writes into the
        // directory while it is removed. The log must be printed before the rm deletes it.
        service.stop();
        if (HasFailure())
            std::cerr << "service log:\n" << log() << "\n";
        EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }
    void start(std::vector<std::string> extra = {})
    {
        // Port 0 lets the system pick a free port. The database path stays the same for the whole
        // test, so a second start() takes up the rows of the first.
        std::vector<std::string> args = {"--port", "0", "--db", db};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(service.start("zelvo-service", args, dir + "/service.log"));
        const std::string line = service.first_line(10000);
        ASSERT_NE(line.find("listening on 127.0.0.1:"), std::string::npos) << line;
        port = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
    }
    std::string log() { return read_text(dir + "/service.log"); }
    std::vector<zelvo::service::StoredRow> stored() { return stored_rows(db); }

    std::string dir;
    std::string db;
    uint16_t port = 0;
    ToolProcess service;
};

}  // namespace

TEST_F(LoadedService, FiftyCallersAtOnceAreAllStored)
{
    start();
    constexpr int CALLERS = 50;
    std::atomic<int> acked{0};
    // Sized before the threads start, so each one writes only its own element and needs no lock.
    // The elements are read after the joins.
    std::vector<uint16_t> ports(CALLERS);
    std::vector<std::thread> callers;
    for (int i = 0; i < CALLERS; ++i)
        callers.emplace_back([&, i] {
            // The caller's index is part of its product name, so a row can be traced back to its
            // thread: 136C17 without its first four characters is 17, the index into ports.
            const CallResult r = send_record(port, "136C" + std::to_string(i), record_named("136C" + std::to_string(i)), 10000);
            ports[i] = r.local_port;
            if (r.acked)
                ++acked;
        });
    for (auto &t : callers)
        t.join();
    EXPECT_EQ(acked, CALLERS);
    const auto rows = stored();
    std::set<std::string> products;
    for (const auto &row : rows) {
        products.insert(row.fields.empty() ? "?" : row.fields[0]);
        // Each row names the address its own caller called from, however the accepts interleaved.
        const int caller = row.fields.empty() ? -1 : std::stoi(row.fields[0].substr(4));
        // The range is asserted before ports is indexed. A row without fields was given -1 above
        // and stops here.
        ASSERT_TRUE(caller >= 0 && caller < CALLERS) << row.raw;
        EXPECT_EQ(row.peer, "127.0.0.1:" + std::to_string(ports[caller])) << row.fields[0];
    }
    // Both counts are needed: the set folds duplicates together, so 50 rows with 50 different
    // names mean one row for each caller.
    EXPECT_EQ(rows.size(), static_cast<size_t>(CALLERS));
    EXPECT_EQ(products.size(), static_cast<size_t>(CALLERS));
    EXPECT_EQ(log().find("refused"), std::string::npos);
}

TEST_F(LoadedService, SilentCallersDoNotHoldUpTheOthers)
{
    // Modem calls are mostly silent: hundreds of them logged in and quiet, and calls beside
    // them are served as usual.
    start({"--idle-timeout", "60"});
    constexpr int SILENT = 300;
    std::vector<int> quiet;
    for (int i = 0; i < SILENT; ++i) {
        const int fd = connect_loopback(port);
        ASSERT_GE(fd, 0) << i;
        std::string key;
        const std::string login = login_line_of("136Q" + std::to_string(i), key);
        ASSERT_EQ(send(fd, login.data(), login.size(), MSG_NOSIGNAL), static_cast<ssize_t>(login.size()));
        // The sockets stay open until the ordinary calls below are done; closing one earlier would
        // lessen the load being tested.
        quiet.push_back(fd);
    }
    int verified = 0;
    // All logins are sent before the first answer is read, so the 300 calls are open together.
    // Each matching answer adds 1.
    for (int fd : quiet)
        verified += receive_bytes(fd, 10, 5000) == zelvo::protocol::VERIFICATION_TEXT;
    EXPECT_EQ(verified, SILENT);
    for (int i = 0; i < 5; ++i) {
        const std::string product = "136W" + std::to_string(i);
        EXPECT_TRUE(send_record(port, product, record_named(product), 5000).acked) << i;
    }
    for (int fd : quiet)
        close(fd);
    // The silent callers sent a login but no record, so only the five ordinary calls leave rows.
    EXPECT_EQ(stored().size(), 5u);
}

TEST_F(LoadedService, CallerPastTheLimitWaitsForAFreeSlot)
{
    start({"--max-calls", "1", "--idle-timeout", "4"});
    std::string key_a, key_b;
    const int a = connect_loopback(port);
    ASSERT_GE(a, 0);
    const std::string login_a = login_line_of("136AAA", key_a);
    ASSERT_EQ(send(a, login_a.data(), login_a.size(), MSG_NOSIGNAL), static_cast<ssize_t>(login_a.size()));
    // Reading the answer here proves that the first caller holds the only slot before the second
    // one connects.
    EXPECT_EQ(receive_bytes(a, 10, 3000), zelvo::protocol::VERIFICATION_TEXT);

    // The second caller is accepted and hears nothing while the first call runs.
    const int b = connect_loopback(port);
    ASSERT_GE(b, 0);
    const std::string login_b = login_line_of("136BBB", key_b);
    ASSERT_EQ(send(b, login_b.data(), login_b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(login_b.size()));
    // The login has already been sent and stays unanswered. An empty result after 700 ms shows the
    // caller is waiting, and the same login is answered once the slot is free.
    EXPECT_EQ(receive_bytes(b, 1, 700), "");
    for (const std::string &frame : frames_of_record(record_named("136AAA"), key_a)) {
        ASSERT_EQ(send(a, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
        // Each frame must be answered with an ACK, byte 0x06, before the next one is sent.
        EXPECT_EQ(receive_bytes(a, 1, 3000), "\x06");
    }
    close(a);
    // The first call ended: the waiting caller's login line is answered.
    EXPECT_EQ(receive_bytes(b, 10, 3000), zelvo::protocol::VERIFICATION_TEXT);

    // A third caller, while the second call goes on, waits out its limit and is closed
    // without a word; the second caller keeps within its own idle limit meanwhile.
    const int c = connect_loopback(port);
    ASSERT_GE(c, 0);
    const auto started = std::chrono::steady_clock::now();
    // Reads on its own thread because the second call has to be kept going at the same time. The
    // 8000 allowed is longer than the 4 second limit, leaving room for the service to close first.
    auto third = std::async(std::launch::async, [c] { return receive_bytes(c, 1, 8000); });
    for (const std::string &frame : frames_of_record(record_named("136BBB"), key_b)) {
        // A pause of 1.5 seconds before each frame stretches the second call so it keeps the slot,
        // yet stays under the 4 second idle limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_EQ(send(b, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
        EXPECT_EQ(receive_bytes(b, 1, 3000), "\x06");
    }
    EXPECT_EQ(third.get(), "") << "closed without a word";
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
    close(c);
    close(b);
    // The row is polled for, up to 50 times with 50 ms between.
    for (int i = 0; i < 50 && stored().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stored().size(), 2u);
    const std::string text = log();
    EXPECT_NE(text.find("call 2 from 127.0.0.1:"), std::string::npos);
    EXPECT_NE(text.find(": waiting, 1 calls already served"), std::string::npos) << text;
    EXPECT_NE(text.find("call 2 from"), std::string::npos);
    EXPECT_NE(text.find(": served after waiting"), std::string::npos) << text;
    EXPECT_NE(text.find("call 3 from"), std::string::npos);
    EXPECT_NE(text.find(": closed after waiting 4 s"), std::string::npos) << text;
}

TEST_F(LoadedService, RecordPastTheLargestIsNakedAtOnce)
{
    start({"--max-record", "300"});
    // The named record is 203 bytes and would fit in 300; the 400 added bytes bring it to 603.
    const std::string record = record_named("136BIG") + std::string(400, 'x');
    const auto started = std::chrono::steady_clock::now();
    const CallResult result = send_record(port, "136BIG", record, 5000);
    EXPECT_TRUE(result.verified);
    EXPECT_FALSE(result.acked);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4000))
        << "the sender learns at once, it does not wait out its answer time";
    EXPECT_TRUE(stored().empty());
    // The log line may come after the caller has its answer, so it is waited for.
    for (int i = 0; i < 50 && log().find("record longer") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(log().find("dropped: record longer than the largest taken"), std::string::npos) << log();
}

TEST_F(LoadedService, KillNineLosesNoAcknowledgedRecord)
{
    // Callers send records without pause; the service is killed at a random moment, started
    // again on the same database, and killed again. Every record whose last ACK came is kept,
    // and none twice.
    // The test command runs a short version; ZELVO_KILL_ROUNDS=300 runs the long one by hand.
    const char *rounds_text = std::getenv("ZELVO_KILL_ROUNDS");
    // Unset, zero, negative or non-numeric text all give 12 rounds.
    const int ROUNDS = rounds_text && std::atoi(rounds_text) > 0 ? std::atoi(rounds_text) : 12;
    constexpr int CALLERS = 8;
    // The fixed seed repeats the same delays on every run; how the threads interleave still
    // varies.
    std::mt19937 random(17);
    std::mutex mutex;
    std::map<std::string, std::string> acked;   // product -> record
    for (int round = 0; round < ROUNDS; ++round) {
        // Sets port again for this round. The callers of the round before have been joined, so no
        // thread reads it meanwhile.
        start();
        std::atomic<bool> stop{false};
        std::vector<std::thread> callers;
        for (int t = 0; t < CALLERS; ++t)
            callers.emplace_back([&, t] {
                for (int n = 0; !stop; ++n) {
                    // Round, thread and count make each name unique, as in 136R2T5N13, and a
                    // failed call is not retried under its name. A name seen twice therefore means
                    // one call was stored twice.
                    const std::string product = "136R" + std::to_string(round) + "T" + std::to_string(t) + "N" + std::to_string(n);
                    const std::string record = record_named(product);
                    if (send_record(port, product, record, 3000).acked) {
                        std::lock_guard lock(mutex);
                        acked[product] = record;
                    }
                }
            });
        // Between 50 and 299 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 250));
        // The kill comes before stop(), so the service gets no chance to shut down in order, and
        // before the flag is set, so callers are still sending when it dies.
        kill(service.pid(), SIGKILL);
        service.stop();
        stop = true;
        for (auto &t : callers)
            t.join();
    }
    // With 12 rounds at least 13 acknowledged calls are needed; with hardly any, the checks below
    // would pass without testing much.
    ASSERT_GT(acked.size(), static_cast<size_t>(ROUNDS)) << "too few calls went through to show anything";
    std::map<std::string, int> seen;
    for (const auto &row : stored()) {
        ASSERT_TRUE(row.well_formed);
        ++seen[row.fields[0]];
        // A row missing from acked is allowed: the service may have stored it and been killed
        // before the ACK reached the caller. Its text is then not compared, but it still may not
        // appear twice.
        const auto it = acked.find(row.fields[0]);
        if (it != acked.end()) {
            EXPECT_EQ(row.raw, it->second);
        }
    }
    // Indexing seen with a lost product inserts it with 0, so the loss fails here and again in the
    // loop below.
    for (const auto &[product, record] : acked)
        EXPECT_EQ(seen[product], 1) << product << " was acknowledged";
    for (const auto &[product, times] : seen)
        EXPECT_EQ(times, 1) << product;
}

// The service with a shim that can hold or fail the sync of its database's write-ahead log.
class LoggedService : public LoadedService {
protected:
    void start_with_shim()
    {
        hold = dir + "/hold";
        fail = dir + "/fail";
        seen = dir + "/seen";
        const char *asan = std::getenv("ASAN_OPTIONS");
        // Copied into a string because the setenv below may invalidate the pointer getenv
        // returned.
        const std::string saved_asan = asan ? asan : "";
        // The variables are set in the test's own environment for the service to inherit. The
        // loader reads LD_PRELOAD only when a program starts, so the running test is not affected.
        setenv("LD_PRELOAD", ZELVO_SYNC_HOLD_SHIM, 1);
        // AddressSanitizer stops a program when another library is loaded ahead of its runtime, as
        // a preloaded shim is; this option turns that check off.
        setenv("ASAN_OPTIONS", (saved_asan + ":verify_asan_link_order=0").c_str(), 1);
        setenv("ZELVO_SYNC_HOLD", hold.c_str(), 1);
        setenv("ZELVO_SYNC_FAIL", fail.c_str(), 1);
        setenv("ZELVO_SYNC_SEEN", seen.c_str(), 1);
        // A failed ASSERT inside start() returns from start() only, so the environment is restored
        // below in either case.
        start();
        for (const char *name : {"LD_PRELOAD", "ZELVO_SYNC_HOLD", "ZELVO_SYNC_FAIL", "ZELVO_SYNC_SEEN"})
            unsetenv(name);
        // A variable that was set but empty is put back as empty, and one that was unset is
        // removed again.
        if (asan)
            setenv("ASAN_OPTIONS", saved_asan.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
    }
    static void touch(const std::string &path) { std::ofstream(path).put('x'); }
    // Gives an empty string while the file does not exist yet, so a test can poll it from the
    // start.
    std::string seen_text() { return read_text(seen); }

    std::string hold, fail, seen;
};

TEST_F(LoggedService, LastAckWaitsUntilTheLogHoldingTheRecordIsSynced)
{
    start_with_shim();
    // Created only once the service is listening, so that its startup is not held.
    touch(hold);
    // Runs on its own thread because the call cannot finish while the sync is held. Its 20000
    // outlasts the polling below, which sleeps 10 seconds at most.
    auto call = std::async(std::launch::async, [&] { return send_record(port, "136SYNC", record_named("136SYNC"), 20000); });
    // The record is committed and the log's sync has begun: the call must not be acknowledged
    // while that sync is held.
    for (int i = 0; i < 1000 && seen_text().find("held") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The path is resolved first, since the temporary directory may be reached through a symbolic
    // link and the text must match exactly.
    EXPECT_NE(seen_text().find("held " + std::filesystem::canonical(dir).string() + "/registrations.db-wal"),
              std::string::npos)
        << seen_text();
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "acknowledged before its log was synced";
    // Must come before call.get(), which would otherwise wait on a call whose sync is still held.
    std::filesystem::remove(hold);
    const CallResult result = call.get();
    EXPECT_TRUE(result.acked) << result.failure;
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].raw, record_named("136SYNC"));
}

TEST_F(LoggedService, FailedSyncOfTheLogLeavesTheCallUnacknowledged)
{
    start_with_shim();
    touch(fail);
    const CallResult failed = send_record(port, "136FAIL", record_named("136FAIL"), 10000);
    // Verified but not acknowledged: the call got past its login, so the failure belongs to the
    // record and not to the connection.
    EXPECT_TRUE(failed.verified);
    EXPECT_FALSE(failed.acked) << "acknowledged although its log could not be synced";
    EXPECT_NE(seen_text().find("failed"), std::string::npos) << seen_text();
    // Once the disk takes the log again, calls are acknowledged again.
    std::filesystem::remove(fail);
    // The same service process takes this call; it is not restarted after the failed sync.
    const CallResult next = send_record(port, "136NEXT", record_named("136NEXT"), 10000);
    EXPECT_TRUE(next.acked) << next.failure;
    for (int i = 0; i < 100 && log().find("cannot sync the write-ahead log") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(log().find("cannot sync the write-ahead log"), std::string::npos) << log();
}
