// bench_service: zelvo-service with many callers at once, on SQLite and on PostgreSQL.
// Each scenario starts a fresh service on a fresh database, runs its callers over loopback and
// prints stored/sent, call latency (connect to last ACK) against a lone call, throughput against
// a bare insert loop of the same rows (one durable transaction a row, as a record needs before
// its ACK), and the service's RSS, descriptors and CPU time.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "private_postgres.h"
#include "tool_process.h"
#include "tools/zelvo-service/store.h"
#include "services/protocol/verification.h"
#include "async_callers.h"
#include "zelv_client.h"

using namespace protocol_e2e;
using namespace bench_service;
using Clock = std::chrono::steady_clock;

namespace {

// The event loops the callers are spread over.
constexpr int CALLER_LOOPS = 4;

std::string record_named(const std::string &product)
{
    std::string record = product + "\tAda\tK\tLovelace\tAnalytical Engines Ltd\t12 St James's Square\t\tLondon\t\tSW1Y 4JH"
                                   "\tUK\t555-0100\tTwo\t7\tFemale\t5\tMale\t\t\t\t\t7\tSN-0042\t16384 KB\tLaserJet"
                                   "\t1 (C:)\t1 (A:)\t\tMS-DOS 6.22\tWindows 3.11";
    for (int i = 30; i < 42; ++i)
        record += "\t" + std::to_string(i % 10);
    return record + "\r\n";
}

long rss_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

long fd_count(pid_t pid)
{
    std::error_code error;
    long n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}

// User and system CPU time of a process in milliseconds.
long cpu_ms(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14)
            utime = std::stol(f);
        if (i == 15)
            stime = std::stol(f);
    }
    return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

struct Figures {
    int callers = 0;
    int sent = 0;
    int stored = 0;
    int acked = 0;
    std::vector<double> latency_ms;
    double seconds = 0;
    long rss_before = 0, rss_after = 0, rss_peak = 0;
    long fds_before = 0, fds_after = 0;
    long idle_cpu_ms = -1;
};

class Bench {
public:
    explicit Bench(std::string kind, int scale) : kind_(std::move(kind)), scale_(scale) {}

    bool start_database(std::string &why)
    {
        if (kind_ == "sqlite")
            return true;
        return postgres_.start(why);
    }

    // A fresh file for each scenario on SQLite; on PostgreSQL the one table, counted before.
    std::string fresh_db(const std::string &name)
    {
        if (kind_ != "sqlite")
            return postgres_.uri();
        const std::string path = dir_ + "/" + name + ".db";
        for (const char *end : {"", "-wal", "-shm"})
            std::filesystem::remove(path + end);
        return path;
    }

    Figures run(const std::string &name, int callers, int calls_each, int silent)
    {
        Figures f;
        const std::string db = fresh_db(name);
        const int64_t rows_before = count_rows(db);
        ToolProcess service;
        const std::string log = dir_ + "/" + name + ".log";
        if (!service.start("zelvo-service", {"--port", "0", "--db", db, "--idle-timeout", "120"}, log))
            return f;
        const std::string line = service.first_line(20000);
        if (line.find(':') == std::string::npos)
            return f;
        const uint16_t port = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
        const pid_t pid = service.pid();
        f.rss_before = rss_kb(pid);
        f.fds_before = fd_count(pid);

        // The silent callers: connected, logged in, then quiet, as modem calls are.
        std::vector<int> quiet;
        for (int i = 0; i < silent; ++i) {
            const int fd = connect_loopback(port);
            if (fd < 0)
                break;
            std::string key;
            const std::string login = login_line_of("136Q" + std::to_string(i), key);
            send(fd, login.data(), login.size(), MSG_NOSIGNAL);
            quiet.push_back(fd);
        }
        int verified = 0;
        for (int fd : quiet)
            verified += receive_bytes(fd, 10, 5000) == zelvo::protocol::VERIFICATION_TEXT;
        if (silent > 0) {
            const long cpu = cpu_ms(pid);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            f.idle_cpu_ms = cpu_ms(pid) - cpu;
            f.rss_peak = rss_kb(pid);
            std::printf("  %d silent callers held, %d verified; service CPU over 2 s idle: %ld ms\n",
                        static_cast<int>(quiet.size()), verified, f.idle_cpu_ms);
        }

        // The callers run on a few event loops, as a load generator's do: a thread per caller
        // would make the service's every answer wake a sleeping thread, a cost real callers on
        // other machines do not put on it.
        const auto started = Clock::now();
        const CallerRun calling{callers, calls_each, std::min(callers, CALLER_LOOPS), 20000};
        f.latency_ms = run_callers(port, calling, [&name](int caller, int n) {
            const std::string product = "136" + name + "C" + std::to_string(caller) + "N" + std::to_string(n);
            return std::make_pair(product, record_named(product));
        });
        f.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        f.rss_peak = std::max(f.rss_peak, rss_kb(pid));
        for (int fd : quiet)
            close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        f.rss_after = rss_kb(pid);
        f.fds_after = fd_count(pid);
        service.stop();
        f.callers = callers;
        f.sent = callers * calls_each;
        f.acked = static_cast<int>(f.latency_ms.size());
        f.stored = static_cast<int>(count_rows(db) - rows_before);
        return f;
    }

    // The same rows stored by a loop of the store's own insert, one durable transaction each.
    double bare_rows_per_second(int rows)
    {
        const std::string db = fresh_db("bare");
        zelvo::service::Store store;
        std::string error;
        if (!store.open(db, true, error))
            return 0;
        const auto started = Clock::now();
        for (int i = 0; i < rows; ++i) {
            const std::string product = "136bareN" + std::to_string(i);
            store.add(product, "127.0.0.1:1", record_named(product), error);
        }
        return rows / std::chrono::duration<double>(Clock::now() - started).count();
    }

    int64_t count_rows(const std::string &db)
    {
        zelvo::service::Store store;
        std::string error;
        int64_t n = 0;
        if (store.open(db, true, error))
            store.count({}, n, error);
        return n;
    }

    void set_dir(const std::string &dir) { dir_ = dir; }

private:
    std::string kind_;
    int scale_;
    std::string dir_;
    PrivatePostgres postgres_;
};

void print(const char *title, const Figures &f, double lone_p99, double bare)
{
    const double p50 = percentile(f.latency_ms, 0.50);
    const double p99 = percentile(f.latency_ms, 0.99);
    const double throughput = f.seconds > 0 ? f.acked / f.seconds : 0;
    std::printf("  %-22s stored/sent %d/%d (acked %d)  p50 %.2f ms  p99 %.2f ms (%.2fx lone)  %.0f calls/s (%.2fx bare)\n",
                title, f.stored, f.sent, f.acked, p50, p99, lone_p99 > 0 ? p99 / lone_p99 : 0, throughput,
                bare > 0 ? throughput / bare : 0);
    // With every caller calling again at once, a call takes callers / throughput on average
    // (Little's law): the latency a loaded service can give is bounded by its rate.
    std::printf("  %-22s callers / throughput %.2f ms; RSS %ld -> peak %ld -> %ld KiB, fds %ld -> %ld\n", "",
                throughput > 0 ? f.callers * 1000.0 / throughput : 0, f.rss_before, f.rss_peak, f.rss_after,
                f.fds_before, f.fds_after);
}

}  // namespace

int main(int argc, char **argv)
{
    int scale = 1;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--calls-scale") == 0)
            scale = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    signal(SIGPIPE, SIG_IGN);
    char name[] = "/tmp/zelvo-bench-service-XXXXXX";
    if (mkdtemp(name) == nullptr)
        return 1;
    for (const std::string kind : {"sqlite", "postgresql"}) {
        Bench bench(kind, scale);
        bench.set_dir(name);
        std::string why;
        std::printf("%s\n", kind.c_str());
        if (!bench.start_database(why)) {
            std::printf("  skipped: %s\n", why.c_str());
            continue;
        }
        // A shared machine's load drifts: each round measures the lone call, the loaded
        // scenarios and the bare loop side by side, and the ratios of the rounds are shown.
        std::vector<double> p99_ratios, throughput_ratios;
        for (int round = 1; round <= rounds; ++round) {
            // As many lone calls as loaded ones: a p99 of 200 calls is their second slowest,
            // which one late sync of the disk decides.
            const Figures lone = bench.run("lone", 1, 1000 * scale, 0);
            const double lone_p99 = percentile(lone.latency_ms, 0.99);
            const Figures ten = bench.run("ten", 10, 40 * scale, 0);
            const Figures fifty = bench.run("fifty", 50, 20 * scale, 0);
            const double bare = bench.bare_rows_per_second(fifty.sent);
            const Figures held = bench.run("silent", 10, 20 * scale, 1000);
            std::printf("  round %d: bare insert loop %.0f rows/s\n", round, bare);
            print("1 caller", lone, lone_p99, bare);
            print("10 callers", ten, lone_p99, bare);
            print("50 callers", fifty, lone_p99, bare);
            print("1000 silent + 10", held, lone_p99, bare);
            p99_ratios.push_back(lone_p99 > 0 ? percentile(fifty.latency_ms, 0.99) / lone_p99 : 0);
            throughput_ratios.push_back(bare > 0 && fifty.seconds > 0 ? fifty.acked / fifty.seconds / bare : 0);
        }
        std::printf("  50 callers over %d rounds: p99 / lone p99 median %.2f (min %.2f, max %.2f); "
                    "throughput / bare median %.2f (min %.2f)\n",
                    rounds, percentile(p99_ratios, 0.5), percentile(p99_ratios, 0), percentile(p99_ratios, 0.999),
                    percentile(throughput_ratios, 0.5), percentile(throughput_ratios, 0));
    }
    std::filesystem::remove_all(name);
    return 0;
}
