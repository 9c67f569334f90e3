// Several receivers on one PostgreSQL database: two zelvo-service processes on a private
// server, calls to both, `list` on the shared database, and the server stopped and started
// again while calls run.
#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "private_postgres.h"
#include "service_files.h"
#include "tool_process.h"
#include "tools/zelvo-service/store.h"
#include "zelv_client.h"

using namespace protocol_e2e;

namespace {

// Builds a record of 42 tab-separated fields, with the product in field 0 and the first name in
// field 1. The same product gives the same bytes each time, so tests can rebuild what they expect
// to find stored.
std::string record_named(const std::string &product)
{
    // 8-bit text of the card's code page: the database is UTF-8 and must keep the bytes.
    std::string record = product + "\tJ\xE9r\xF4me\tK\tM\xFCller\tAcme Tools\t1 Main St";
    // Six fields are written out above; fields 6 to 41 are filled in here.
    for (int i = 6; i < 42; ++i)
        record += "\tf" + std::to_string(i);
    return record + "\r\n";
}

// Two receivers share the one server. `server` is declared first and so destroyed last, and
// TearDown stops both services before that, so they do not lose their database while shutting
// down.
class SharedDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // After a skip the test body is not run but TearDown still is; it finds the log names
        // empty and leaves them alone.
        if (!server.start(why))
            GTEST_SKIP() << "no private PostgreSQL server: " << why;
        for (int i = 0; i < 2; ++i) {
            // The process id and the index keep the logs of the two services, and of test runs at
            // the same time, apart.
            log[i] = std::string("/tmp/zelvo-pg-service-") + std::to_string(getpid()) + "-" + std::to_string(i) + ".log";
            ASSERT_TRUE(services[i].start("zelvo-service", {"--port", "0", "--db", server.uri()}, log[i]));
            const std::string line = services[i].first_line(20000);
            ASSERT_NE(line.find("listening on 127.0.0.1:"), std::string::npos) << line << read_text(log[i]);
            ports[i] = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
        }
    }
    void TearDown() override
    {
        for (int i = 0; i < 2; ++i) {
            services[i].stop();
            if (HasFailure() && !log[i].empty())
                std::cerr << "service " << i << " log:\n" << read_text(log[i]) << "\n";
            if (!log[i].empty())
                unlink(log[i].c_str());
        }
    }
    std::vector<zelvo::service::StoredRow> stored() { return stored_rows(server.uri()); }

    PrivatePostgres server;
    ToolProcess services[2];
    uint16_t ports[2] = {0, 0};
    std::string log[2];
};

}  // namespace

TEST_F(SharedDatabase, ListOnEitherReceiverShowsEveryRecordOnce)
{
    constexpr int CALLS = 12;
    std::atomic<int> acked{0};
    std::vector<std::thread> callers;
    // `i` is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference and outlives the threads, which are joined below.
    for (int i = 0; i < 2 * CALLS; ++i)
        callers.emplace_back([&, i] {
            // Even calls go to the first receiver, odd ones to the second: call 3 sends "136S1C3"
            // to ports[1].
            const std::string product = "136S" + std::to_string(i % 2) + "C" + std::to_string(i);
            if (send_record(ports[i % 2], product, record_named(product), 10000).acked)
                ++acked;
        });
    for (auto &t : callers)
        t.join();
    EXPECT_EQ(acked, 2 * CALLS);

    const auto rows = stored();
    ASSERT_EQ(rows.size(), static_cast<size_t>(2 * CALLS));
    std::set<std::string> products;
    for (const auto &row : rows) {
        // The fields are read by index below, so a row that did not parse has to end the test
        // here.
        ASSERT_TRUE(row.well_formed);
        EXPECT_EQ(row.raw, record_named(row.fields[0])) << "the caller's bytes, exactly";
        EXPECT_EQ(row.fields[1], "J\xE9r\xF4me");
        products.insert(row.fields[0]);
    }
    // 24 rows with 24 different products mean that no record is missing and none is there twice.
    EXPECT_EQ(products.size(), static_cast<size_t>(2 * CALLS));

    int status = 0;
    EXPECT_EQ(run_tool("zelvo-service", {"list", "--db", server.uri(), "--count"}, &status), std::to_string(2 * CALLS) + "\n");
    EXPECT_EQ(status, 0);
    // The filter text lacks the leading 136 and still finds its one record.
    EXPECT_EQ(run_tool("zelvo-service", {"list", "--db", server.uri(), "--count", "--product", "S1C3"}, &status), "1\n");
    const std::string csv = run_tool("zelvo-service", {"list", "--db", server.uri(), "--format", "csv"}, &status);
    // 24 records and the header make 25 line ends, so the CR LF that ends a stored record must not
    // add a line of its own.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2 * CALLS + 1) << "the header and one line a record";
    // The stored bytes 0xE9 and 0xF4 come out as the UTF-8 pairs C3 A9 and C3 B4.
    EXPECT_NE(csv.find("J\xC3\xA9r\xC3\xB4me"), std::string::npos) << "8-bit text shown as UTF-8";
    const std::string json = run_tool("zelvo-service", {"list", "--db", server.uri(), "--format", "json", "--product", "S0C0"}, &status);
    EXPECT_NE(json.find("\"product\":\"136S0C0\""), std::string::npos) << json;
}

TEST_F(SharedDatabase, ServerRestartDuringCallsLosesAndDoublesNothing)
{
    // The caller threads and the test thread share `acked`, so each access while callers run takes
    // this lock; `stop` and `failed` are atomics.
    std::mutex mutex;
    std::map<std::string, std::string> acked;
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t)
        callers.emplace_back([&, t] {
            // `n` grows after a failed call too, so no product is ever sent twice by the test. A
            // second row for one product can then only come from the receivers.
            for (int n = 0; !stop; ++n) {
                const std::string product = "136T" + std::to_string(t) + "N" + std::to_string(n);
                if (send_record(ports[t % 2], product, record_named(product), 3000).acked) {
                    std::lock_guard lock(mutex);
                    acked[product] = record_named(product);
                } else {
                    ++failed;
                }
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(server.stop());
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_TRUE(server.restart());
    // Calls are stored again once the receivers have reconnected.
    size_t before = 0;
    {
        std::lock_guard lock(mutex);
        // The count is taken after the restart, so the wait below measures calls acknowledged
        // since then and not those from before the stop.
        before = acked.size();
    }
    // Waits at most ten seconds for 21 more acknowledged calls, and stops early once they are
    // there.
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard lock(mutex);
        if (acked.size() > before + 20)
            break;
    }
    // The flag has to be set before the joins, since the callers loop until they see it.
    stop = true;
    for (auto &t : callers)
        t.join();
    EXPECT_GT(failed, 0) << "no call met the stopped server: the test shows nothing";
    {
        std::lock_guard lock(mutex);
        EXPECT_GT(acked.size(), before + 20) << "the receivers did not take calls again after the restart";
    }

    std::map<std::string, int> seen;
    for (const auto &row : stored()) {
        ASSERT_TRUE(row.well_formed);
        ++seen[row.fields[0]];
    }
    // Looking up a lost product inserts it with 0, so it fails here and once more in the next
    // loop.
    for (const auto &[product, record] : acked)
        EXPECT_EQ(seen[product], 1) << product << " was acknowledged";
    // A call whose answer was lost may have been stored without being in `acked`. That is allowed,
    // but still not twice.
    for (const auto &[product, times] : seen)
        EXPECT_EQ(times, 1) << product;
    for (int i = 0; i < 2; ++i) {
        const std::string text = read_text(log[i]);
        EXPECT_NE(text.find("database connection lost; reconnecting"), std::string::npos) << i;
        EXPECT_NE(text.find("database connection reestablished"), std::string::npos) << i;
    }
}

TEST_F(SharedDatabase, NewerSchemaIsRefused)
{
    PGconn *conn = PQconnectdb(server.uri().c_str());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    // The receivers created the schema during SetUp. Raising its number by one makes the database
    // look as if a later release had written it.
    PQclear(PQexec(conn, ("UPDATE zelvo_schema SET version = " + std::to_string(zelvo::service::SCHEMA_VERSION + 1)).c_str()));
    PQfinish(conn);
    int status = 0;
    char err_name[] = "/tmp/zelvo-pg-err-XXXXXX";
    // mkstemp creates the file and so reserves the name; the descriptor is not needed, because the
    // shell opens the file again for the redirection.
    close(mkstemp(err_name));
    const std::string command = tool_path("zelvo-service") + " list --count --db '" + server.uri() + "' 2>" + err_name;
    status = std::system(command.c_str());
    const std::string message = read_text(err_name);
    unlink(err_name);
    EXPECT_NE(status, 0);
    EXPECT_NE(message.find("newer than this zelvo-service knows"), std::string::npos) << message;
}

TEST_F(SharedDatabase, RecordOfTheSameCallIsStoredOnceInAGroup)
{
    // A call whose commit went through but whose answer was lost comes again among others.
    zelvo::service::Store store;
    std::string error;
    ASSERT_TRUE(store.open(server.uri(), false, error)) << error;
    // Records with the same key belong to the same call; the process id makes it this run's own.
    const std::string key = "host/" + std::to_string(getpid()) + "/same";
    std::vector<zelvo::service::NewRecord> first(1), again(3);
    first[0] = {"136ONCEA", "peer", record_named("136ONCEA"), key, -1};
    ASSERT_TRUE(store.add_all(first, error)) << error;
    again[0] = {"136ONCEB", "peer", record_named("136ONCEB"), key + "/b", -1};
    again[1] = first[0];
    // The copy brought the stored id along. Clearing it means that the id compared below has to
    // come from add_all.
    again[1].id = -1;
    again[2] = {"136ONCEC", "peer", record_named("136ONCEC"), "", -1};
    ASSERT_TRUE(store.add_all(again, error)) << error;
    // The repeated record gets the id of its first storing, while the new records on both sides of
    // it get new ids, rising in the order of the group.
    EXPECT_EQ(again[1].id, first[0].id);
    EXPECT_GT(again[0].id, first[0].id);
    EXPECT_GT(again[2].id, again[0].id);
    std::map<std::string, int> seen;
    // Counting by raw bytes shows a second copy even if it was stored under another id.
    for (const auto &row : stored())
        ++seen[row.raw];
    EXPECT_EQ(seen[record_named("136ONCEA")], 1);
    EXPECT_EQ(seen[record_named("136ONCEB")], 1);
    EXPECT_EQ(seen[record_named("136ONCEC")], 1);
}
