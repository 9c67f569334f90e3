// The time `zelvo-service stats` and `report` take on a database of generated registrations
// (run by hand: build/bench/service_stats/bench_stats [--records N] [--runs N]).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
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
    // The final 0 keeps a ZELVO_TOOLS_DIR that is already set in the environment.
    setenv("ZELVO_TOOLS_DIR", ZELVO_BINARY_DIR "/tools", 0);
    // Each registration is stored in its own transaction, as the service stores it; on tmpfs the
    // filling takes seconds instead of minutes.
    char dir_template[] = "/dev/shm/zelvo-bench-stats-XXXXXX";
    // The fallback is written into the same array, which is large enough because the /dev/shm name
    // is the longer of the two.
    if (access("/dev/shm", W_OK) != 0)
        std::snprintf(dir_template, sizeof dir_template, "/tmp/zelvo-bench-stats-XXXXXX");
    const std::string dir = mkdtemp(dir_template);
    const std::string db = dir + "/registrations.db";

    zelvo::service::Store store;
    std::string error;
    if (!store.open(db, true, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // A fixed seed: every run fills the same mix of machines, products and declined summaries,
    // weighted roughly as the machines of the early 1990s were.
    std::mt19937 random(1994);
    // Draws one character of codes. The weights are relative and need not add up to 100, but there
    // must be one for each character: pick("12", {2, 8}) gives '1' in a fifth of the draws. Each
    // call advances the shared generator, so adding, removing or moving a draw changes all the
    // data after it.
    auto pick = [&](const char *codes, std::initializer_list<double> weights) {
        std::discrete_distribution<int> d(weights);
        return codes[d(random)];
    };
    const char *products[] = {"TOVRS", "TOVRSPRO", "KESTRIN", "ATLAS"};
    const char *printers[] = {"HP LaserJet III", "Epson FX-80", "Canon BJ-10e", "", "Apple LaserWriter"};
    const char *windows[] = {"3.10", "3.11", "3.00"};
    const char *dos[] = {"6.22", "5.00", "6.20", "3.30"};
    // The repeats act as weights: 4 comes up in three of eight draws, 8 in two.
    const int memory_mb[] = {1, 2, 4, 4, 4, 8, 8, 16};
    const auto started = std::chrono::steady_clock::now();
    for (long i = 0; i < records; ++i) {
        service_stats::Machine m;
        m.cpu = pick("01234", {3, 12, 40, 38, 7});
        // From '3' upwards the value is fixed and nothing is drawn; the lower codes get '1' in a
        // fifth of the cases.
        m.coprocessor = m.cpu >= '3' ? '1' : pick("12", {2, 8});
        m.display = pick("0123456", {2, 3, 2, 5, 10, 1, 77});
        m.hard_drives = pick("0123", {2, 80, 15, 3});
        m.floppy_drives = pick("12", {45, 55});
        m.serial_ports = pick("012", {5, 35, 60});
        m.mouse = pick("1234567", {20, 10, 45, 10, 5, 9, 1});
        m.cd_rom_drives = pick("01", {82, 18});
        // 4 MB, for example, becomes 4 * 1024 - 384 = "3712 KB".
        m.memory = std::to_string(memory_mb[random() % 8] * 1024 - 384) + " KB";
        m.printer = printers[random() % 5];
        // pick() returns a digit character, so taking off '0' turns it into an index; the digits
        // must stay within the array.
        m.windows = windows[pick("012", {50, 35, 15}) - '0'];
        m.dos = dos[pick("0123", {40, 35, 20, 5}) - '0'];
        const bool declined = random() % 10 == 0;
        // A declined summary, about one in ten, is passed as an empty optional although the
        // machine has been drawn.
        std::string record = service_stats::transfer_record(products[pick("0123", {50, 25, 15, 10}) - '0'], "Ada",
                                                            declined ? std::nullopt : std::optional(m));
        // About one record in 500, some 20 of the default 10000, is replaced by a line without the
        // usual fields, so the commands meet unreadable input too.
        if (random() % 500 == 0)
            record = "garbled line\r\n";
        if (store.add("136TOVRS", "127.0.0.1:1", record, error) < 0) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    std::printf("filled %ld records in %.2f s\n", records,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    // Times the whole process from start to exit, as a user would wait for it. A run with a
    // non-zero status is reported but still enters the figures.
    auto time_command = [&](const std::vector<std::string> &args) {
        double best = 1e9, worst = 0;
        for (long r = 0; r < runs; ++r) {
            int status = -1;
            const auto t0 = std::chrono::steady_clock::now();
            protocol_e2e::run_tool("zelvo-service", args, &status, 60000);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (status != 0)
                std::fprintf(stderr, "exit status %d\n", status);
            // The starting values 1e9 and 0 give way to the first run's time.
            best = std::min(best, s);
            worst = std::max(worst, s);
        }
        // The label is the first and last argument, as in "stats json", so the last one has to
        // tell the commands apart.
        std::printf("%-40s best %.3f s, worst %.3f s of %ld runs\n", (args[0] + " " + args.back()).c_str(), best,
                    worst, runs);
    };
    time_command({"stats", "--db", db, "--format", "table"});
    time_command({"stats", "--db", db, "--format", "json"});
    time_command({"stats", "--db", db, "--by", "week", "--format", "csv"});
    time_command({"report", "--db", db, "--html", dir + "/report.html"});
    // The directory is kept for inspection; under /dev/shm it occupies memory until someone
    // deletes it.
    std::printf("database and report left in %s\n", dir.c_str());
    return 0;
}
