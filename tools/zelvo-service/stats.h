// What the stored registrations say: counts over time and per product, and the distribution of
// each answer of the hardware summary, named with the card's own texts; printed as tables, CSV
// or JSON.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tools/zelvo-service/store.h"

namespace zelvo::service {

enum class Period { Day, Week, Month };

struct ValueCount {
    std::string value;   // UTF-8: a card's name ("80486"), a text the card sent, or "not sent"
    int64_t count = 0;
    double share = 0;    // of the well-formed registrations (or, for products, of all)
};

struct Question {
    std::string name;    // the hardware summary's label, "CPU", "Display Type", ...
    std::vector<ValueCount> values;
};

struct PeriodCount {
    std::string period;  // "2026-12-20", "2026-W51" or "2026-12"
    int64_t count = 0;
};

struct MalformedRecord {
    int64_t id = 0;
    std::string received_at;
    std::string identity;   // UTF-8
    size_t bytes = 0;
};

struct Stats {
    Filter filter;
    Period by = Period::Day;
    std::string generated_at;
    int64_t registrations = 0;
    int64_t well_formed = 0;
    int64_t declined = 0;                 // well formed, hardware summary not sent
    std::vector<PeriodCount> over_time;   // every period from the first to the last, gaps as 0
    std::vector<ValueCount> products;
    std::vector<Question> answers;
    std::vector<MalformedRecord> not_well_formed;
};

// The text "not sent" that stands for a declined hardware summary in every answer.
extern const char NOT_SENT[];

// The period a stored time ("2026-12-20T21:15:00Z") falls in; the time itself when unreadable.
std::string period_of(const std::string &received_at, Period by);
std::string period_name(Period by);

Stats compute_stats(const std::vector<StoredRow> &rows, const Filter &filter, Period by);

void print_stats_table(const Stats &stats, std::ostream &out);
void print_stats_csv(const Stats &stats, std::ostream &out);
void print_stats_json(const Stats &stats, std::ostream &out);

// `zelvo-service stats ...` and `zelvo-service report ...`: args[0] is the command.
int run_stats_command(const std::vector<std::string> &args);

}  // namespace zelvo::service
