// The time `zelvo-service stats` and `report` take on a database of generated registrations
// (run by hand: build/bench/service_stats/bench_stats [--records N] [--runs N]).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

#include "records.h"
#include "tool_process.h"
#include "tools/zelvo-service/store.h"

int main(int argc, char **argv)
{
    long records = 10000, runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--records")
            records = std::atol(argv[i + 1]);
        else if (arg == "--runs")
            runs = std::atol(argv[i + 1]);
    }
    setenv("ZELVO_TOOLS_DIR", ZELVO_BINARY_DIR "/tools", 0);
    char dir_template[] = "/tmp/zelvo-bench-stats-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string db = dir + "/registrations.db";

    zelvo::service::Store store;
    std::string error;
    if (!store.open(db, true, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // A fixed seed: every run fills the same mix of machines, products and declined summaries.
    std::mt19937 random(1994);
    const char *products[] = {"TOVRS", "TOVRSPRO", "KESTRIN", "ATLAS"};
    const char *printers[] = {"HP LaserJet III", "Epson FX-80", "Canon BJ-10e", "", "Apple LaserWriter"};
    const auto started = std::chrono::steady_clock::now();
    for (long i = 0; i < records; ++i) {
        service_stats::Machine m;
        m.cpu = static_cast<char>('0' + random() % 5);
        m.display = "0123456"[random() % 7];
        m.hard_drives = static_cast<char>('0' + random() % 10);
        m.mouse = static_cast<char>('1' + random() % 7);
        m.memory = std::to_string(640 + 1024 * (random() % 16)) + " KB";
        m.printer = printers[random() % 5];
        const bool declined = random() % 10 == 0;
        std::string record = service_stats::transfer_record(products[random() % 4], "Ada",
                                                            declined ? std::nullopt : std::optional(m));
        if (random() % 500 == 0)
            record = "garbled line\r\n";
        if (store.add("136TOVRS", "127.0.0.1:1", record, error) < 0) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    std::printf("filled %ld records in %.2f s\n", records,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    auto time_command = [&](const std::vector<std::string> &args) {
        double best = 1e9, worst = 0;
        for (long r = 0; r < runs; ++r) {
            int status = -1;
            const auto t0 = std::chrono::steady_clock::now();
            protocol_e2e::run_tool("zelvo-service", args, &status, 60000);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (status != 0)
                std::fprintf(stderr, "exit status %d\n", status);
            best = std::min(best, s);
            worst = std::max(worst, s);
        }
        std::printf("%-40s best %.3f s, worst %.3f s of %ld runs\n", (args[0] + " " + args.back()).c_str(), best,
                    worst, runs);
    };
    time_command({"stats", "--db", db, "--format", "table"});
    time_command({"stats", "--db", db, "--format", "json"});
    time_command({"stats", "--db", db, "--by", "week", "--format", "csv"});
    time_command({"report", "--db", db, "--html", dir + "/report.html"});
    std::printf("database and report left in %s\n", dir.c_str());
    return 0;
}
