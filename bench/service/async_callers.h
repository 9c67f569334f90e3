// Callers driven by a few event loops instead of a thread each, as a load generator does: the
// service's answers then wake a loop that is often running already, so the benchmark measures
// the service rather than the wake-ups of fifty sleeping client threads.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench_service {

struct CallerRun {
    int callers = 1;
    int calls_each = 1;
    int loops = 1;           // event-loop threads the callers are spread over
    int call_ms = 20000;     // a call still going after this long is hung up and not counted
};

// Makes `calls_each` calls one after another from each of `callers` callers at once; the record
// of a call comes from `record_of(caller, n)` as (identity, record). Returns the latency in
// milliseconds (connect to last ACK) of every call whose every frame was ACKed.
std::vector<double> run_callers(uint16_t port, const CallerRun &run,
                                const std::function<std::pair<std::string, std::string>(int, int)> &record_of);

}  // namespace bench_service
