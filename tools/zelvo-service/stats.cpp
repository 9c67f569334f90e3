// Counting stored registrations: per period and product, and per answer of the hardware summary
// with the names the card shows for its codes; the `stats` and `report` commands.
#include "tools/zelvo-service/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <span>

#include "front_end/hardware_summary.h"
#include "tools/common/cli.h"
#include "tools/zelvo-service/listing.h"
#include "tools/zelvo-service/options.h"
#include "tools/zelvo-service/report.h"

namespace zelvo::service {

// Turns stored registrations into figures and writes them out. compute_stats reads the rows once,
// tallying periods, products and one value per hardware question, then sorts the tallies into a
// Stats with rounded shares. The table, CSV, JSON and HTML writers all read that one finished
// Stats, so their numbers agree. run_stats_command drives the sequence: check the options, open
// the store, load the matching rows, compute, then print or write the report. Apart from constant
// tables nothing is shared between calls, and the row's well_formed flag must be tested before its
// fields are indexed.
const char NOT_SENT[] = "not sent";

namespace {

// Field positions of the transfer record (from 0): the hardware texts and the system code.
constexpr int memory_field = 23, printer_field = 24, dos_version_field = 28,
              windows_version_field = 29, first_code_field = 30;

// Decides how value_of reads an answer: Named looks a one-character code up in a name table, Count
// takes it as a digit, and Text uses the field as it was sent. Text answers are also the ones
// compute_stats sorts by count, since they have no order of their own.
enum class Kind { Named, Count, Text };

// One answer of the hardware summary: its label in the card's dialog, and where the record
// carries it (a code position named through one of the card's tables, a count digit, or a text).
struct AnswerSource {
    const char *label;
    Kind kind;
    // For Named and Count, value_of adds first_code_field to this, so code position 2 is record
    // field 32. For Text it is already the record field.
    int position;                            // code position, or field for Kind::Text
    // A view only: the name table it points to must outlive this entry.
    std::span<const SurveyNameEntry> names;  // Kind::Named only
};

// In the order of the card's dialog; the drive lists are counted by their code digits.
const AnswerSource ANSWERS[] = {
    {"CPU",             Kind::Named, code_cpu,            cpu_names},
    {"Coprocesser",     Kind::Named, code_coprocessor,    coprocessor_names},
    {"Memory",          Kind::Text,  memory_field,        {}},
    {"Display Type",    Kind::Named, code_display,        display_names},
    {"Hard Drives",     Kind::Count, code_hard_drives,    {}},
    {"Floppy Drives",   Kind::Count, code_floppy_drives,  {}},
    {"CD-ROM Drives",   Kind::Count, code_other_drives,   {}},
    {"Parallel Ports",  Kind::Count, code_parallel_ports, {}},
    {"Printer",         Kind::Text,  printer_field,       {}},
    {"Serial Ports",    Kind::Count, code_serial_ports,   {}},
    {"Mouse",           Kind::Named, code_mouse,          mouse_names},
    {"DOS Version",     Kind::Text,  dos_version_field,   {}},
    {"Windows Version", Kind::Text,  windows_version_field, {}},
};

// Ranks that keep the card's own order of values first, then what the card never sends, then
// "not sent".
constexpr int unrecognised_rank = 1000, not_sent_rank = 2000;

// One distinct value and how often it was seen. add_to keeps each value once per list; rank is the
// first sort key in to_values and does not reach the output.
struct Tally {
    int rank;
    std::string value;
    int64_t count;
};

// Counts one occurrence, matching on the text alone, so the rank given with a value's first
// occurrence is the one that stays. The search is linear, which suits lists with few distinct
// values.
void add_to(std::vector<Tally> &tallies, int rank, const std::string &value)
{
    for (auto &tally : tallies)
        if (tally.value == value) {
            ++tally.count;
            return;
        }
    tallies.push_back({rank, value, 1});
}

// The code is quoted so that an empty one still shows, as unrecognised code "". Different bad
// codes give different texts and so are counted separately.
std::string unrecognised(const std::string &code)
{
    return "unrecognised code \"" + to_utf8(code) + "\"";
}

// The value of one answer of a record whose summary was sent, with its rank.
std::pair<int, std::string> value_of(const AnswerSource &source, const std::vector<std::string> &fields)
{
    // Text answers all get rank 0, which leaves their order to the count and then the text. An
    // empty field becomes "(empty)" so that it has a visible row of its own.
    if (source.kind == Kind::Text) {
        const std::string &text = fields[source.position];
        return {0, text.empty() ? "(empty)" : to_utf8(text)};
    }
    const std::string &code = fields[first_code_field + source.position];
    // Only a field of exactly one character can be a code. This also covers the empty field, so
    // code[0] below is there to read.
    if (code.size() != 1)
        return {unrecognised_rank, unrecognised(code)};
    // A digit is its own rank, so '3' gives rank 3 and value "3", and the rows come out in numeric
    // order whatever their counts.
    if (source.kind == Kind::Count) {
        if (code[0] < '0' || code[0] > '9')
            return {unrecognised_rank, unrecognised(code)};
        // The card writes '9' for nine or more.
        return {code[0] - '0', code[0] == '9' ? "9 or more" : code};
    }
    // Several entries of a table can share a code ("Unknown", "None" and "Monochrome" are all
    // display code 0): the value names each of them.
    std::string name;
    // -1 means that no table entry has matched yet. The first match sets the rank to its index,
    // which keeps the values in table order.
    int rank = -1;
    for (size_t i = 0; i < source.names.size(); ++i) {
        const SurveyNameEntry &entry = source.names[i];
        // Skips entries for other codes, and names already contained in the joined text, so a name
        // listed twice under one code appears once.
        if (entry.code != code[0] || name.find(entry.name) != std::string::npos)
            continue;
        if (rank < 0)
            rank = static_cast<int>(i);
        // With two entries "A" and "B" under one code, the value grows from "A" to "A / B".
        name += (name.empty() ? "" : " / ") + std::string(entry.name);
    }
    if (rank < 0)
        return {unrecognised_rank, unrecognised(code)};
    return {rank, name};
}

// A fraction from 0 to 1, not a percentage: 1 of 3 is 3333.33 ten-thousandths, rounded to 0.3333.
// A total of zero gives 0, which keeps an empty selection from dividing by zero.
double share_of(int64_t count, int64_t total)
{
    // Rounded to four places once, so that every output shows the same digits.
    return total > 0 ? std::round(static_cast<double>(count) * 10000.0 / static_cast<double>(total)) / 10000.0 : 0.0;
}

// Sorts its own copy of the tallies and turns them into output values. The total is the caller's
// choice: all registrations for products, the well-formed ones for answers.
std::vector<ValueCount> to_values(std::vector<Tally> tallies, int64_t total, bool by_count)
{
    std::stable_sort(tallies.begin(), tallies.end(), [&](const Tally &a, const Tally &b) {
        // Rank comes before count, so "not sent" stays last even when it is the most frequent
        // value, with unrecognised codes just before it.
        if (a.rank != b.rank)
            return a.rank < b.rank;
        // Used for products and text answers, where many values share rank 0 and the most frequent
        // should lead.
        if (by_count && a.count != b.count)
            return a.count > b.count;
        // The text settles what is left, so equal counts print in the same order on every run
        // regardless of row order.
        return a.value < b.value;
    });
    std::vector<ValueCount> values;
    for (const auto &tally : tallies)
        values.push_back({tally.value, tally.count, share_of(tally.count, total)});
    return values;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, which puts the leap day at its very end. January and
    // February therefore belong to the year before.
    y -= m <= 2;
    // Integer division rounds towards zero, so a negative year is shifted by 399 first to get the
    // 400-year era below it. This keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0. The factor 153 is the length of five months from March
    // on, which reproduces the run of 31 and 30 day months. For 20 December this is (153 * 9 + 2)
    // / 5 + 19 = 294.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 2026-12-20, era 5 and doe 9790 give 730485 + 9790 - 719468 = 20807.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, with the same March-based years and 400-year eras; the two must
// keep the same constants. Day 20807 comes back as 2026-12-20.
void civil_from_days(int64_t z, int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives whole years. For doe
    // 9790 this is (9790 - 6) / 365 = 26, the year 2026 within era 5.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March as 0: day 294 gives 1472 / 153 = 9, which is December. Values 10
    // and 11 are January and February, for which the last line adds the year back.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// Reads the leading YYYY-MM-DD and ignores the time after it. On false, days is left unset and the
// caller must not use it.
bool read_date(const std::string &text, int64_t &days)
{
    int y = 0, m = 0, d = 0;
    // The length test comes first because text[4] and text[7] are read later in the condition. The
    // dashes are checked by position since sscanf also accepts shorter numbers, as in "2026-1-2".
    if (text.size() < 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3 || m < 1 || m > 12 ||
        d < 1 || d > 31 || text[4] != '-' || text[7] != '-')
        return false;
    days = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    return true;
}

// A period as one number that counts up by one from one period to the next.
int64_t period_index(int64_t days, Period by)
{
    int64_t y;
    unsigned m, d;
    switch (by) {
    case Period::Day: return days;
    // Day 0 was a Thursday, so adding 3 makes weeks start on Monday. The subtraction turns the
    // division into rounding down for days before 1970. Day 20807 gives 20810 / 7 = 2972.
    case Period::Week: return (days + 3) / 7 - ((days + 3) % 7 < 0);   // weeks from Monday
    // Twelve per year with January as 0: December 2026 is 2026 * 12 + 11 = 24323, which
    // period_label splits back into year 2026 and month 12.
    case Period::Month: civil_from_days(days, y, m, d); return y * 12 + (m - 1);
    }
    return days;
}

// Turns an index from period_index back into text.
std::string period_label(int64_t index, Period by)
{
    char text[64];
    int64_t y;
    unsigned m, d;
    switch (by) {
    case Period::Day:
        civil_from_days(index, y, m, d);
        std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
        break;
    case Period::Week: {
        // ISO 8601: the week belongs to the year of its Thursday.
        const int64_t thursday = index * 7;   // Monday index * 7 - 3, plus three days
        civil_from_days(thursday, y, m, d);
        // Whole weeks between 1 January and the Thursday, plus one. Index 2972 has its Thursday on
        // day 20804, 17 December 2026; 1 January is day 20454, so 350 / 7 + 1 gives 2026-W51.
        const int64_t week = (thursday - days_from_civil(y, 1, 1)) / 7 + 1;
        std::snprintf(text, sizeof text, "%04lld-W%02lld", static_cast<long long>(y), static_cast<long long>(week));
        break;
    }
    case Period::Month:
        std::snprintf(text, sizeof text, "%04lld-%02lld", static_cast<long long>(index / 12),
                      static_cast<long long>(index % 12 + 1));
        break;
    }
    return text;
}

// The longest run of periods filled with zeros between the first and the last.
constexpr int64_t max_periods = 100000;

}  // namespace

std::string period_name(Period by)
{
    return by == Period::Day ? "day" : by == Period::Week ? "week" : "month";
}

// Uses the same index and label steps as compute_stats, so its result matches the period texts
// there when the same Period is given.
std::string period_of(const std::string &received_at, Period by)
{
    int64_t days;
    if (!read_date(received_at, days))
        return to_utf8(received_at);
    return period_label(period_index(days, by), by);
}

// Expects rows already selected by the store: the filter is only copied into the result for
// display. Every row adds one product, and every well-formed row adds one value to each answer, so
// product counts sum to registrations and the counts of each answer to well_formed.
Stats compute_stats(const std::vector<StoredRow> &rows, const Filter &filter, Period by)
{
    Stats stats;
    stats.filter = filter;
    stats.by = by;
    stats.generated_at = utc_now();
    stats.registrations = static_cast<int64_t>(rows.size());

    // Ordered by index, so the first and last keys are the ends of the range to fill.
    std::map<int64_t, int64_t> periods;
    std::map<std::string, int64_t> unreadable_times;
    std::vector<Tally> products;
    // Runs parallel to ANSWERS: list i belongs to question i.
    std::vector<std::vector<Tally>> answers(std::size(ANSWERS));
    for (const auto &row : rows) {
        int64_t days;
        if (read_date(row.received_at, days))
            ++periods[period_index(days, by)];
        else
            ++unreadable_times[to_utf8(row.received_at)];

        // The product code follows the three-character client code, as the store reads it.
        const std::string &first = row.well_formed ? row.fields[0] : row.identity;
        // With a first field "abcTOVRS" the product is "TOVRS". Three characters or fewer leave no
        // product code and count as "(none)".
        const std::string product = first.size() > 3 ? to_utf8(first.substr(3)) : "(none)";
        add_to(products, 0, product);

        // Must come before any further use of row.fields, which is empty for such a row. The row
        // still counts in its period and product, but not in the answers.
        if (!row.well_formed) {
            stats.not_well_formed.push_back({row.id, to_utf8(row.received_at), to_utf8(row.identity), row.raw.size()});
            continue;
        }
        ++stats.well_formed;
        // Anything but exactly "1" counts as declined, and the row's other hardware fields are
        // then not looked at.
        const bool sent = row.fields[first_code_field + code_send_configuration] == "1";
        if (!sent)
            ++stats.declined;
        for (size_t i = 0; i < std::size(ANSWERS); ++i) {
            if (!sent) {
                // A declined summary is still counted in each question, so all questions share the
                // same total, well_formed.
                add_to(answers[i], not_sent_rank, NOT_SENT);
                continue;
            }
            const auto [rank, value] = value_of(ANSWERS[i], row.fields);
            add_to(answers[i], rank, value);
        }
    }

    // begin and rbegin may not be dereferenced on an empty map, which is what no rows or only
    // unreadable times leave.
    if (!periods.empty()) {
        const int64_t first = periods.begin()->first;
        // The cap keeps one stray date centuries away from producing an enormous list of zeros.
        // Periods beyond it are not listed.
        const int64_t last = std::min(periods.rbegin()->first, first + max_periods);
        for (int64_t p = first; p <= last; ++p) {
            const auto found = periods.find(p);
            stats.over_time.push_back({period_label(p, by), found == periods.end() ? 0 : found->second});
        }
    }
    // Times that could not be read follow the real periods, each under its own text, so they stay
    // visible without taking part in the gap filling.
    for (const auto &[text, count] : unreadable_times)
        stats.over_time.push_back({text, count});

    stats.products = to_values(products, stats.registrations, true);
    // Only text answers sort by count; named and counted answers keep the order their ranks give.
    for (size_t i = 0; i < std::size(ANSWERS); ++i)
        stats.answers.push_back({ANSWERS[i].label,
                                 to_values(answers[i], stats.well_formed, ANSWERS[i].kind == Kind::Text)});
    return stats;
}

namespace {

// Turns the stored fraction into a percentage for the table: 0.3333 prints as 33.33%, with no
// digits lost as shares have four places.
std::string percent(double share)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.2f%%", share * 100.0);
    return text;
}

// The plain fraction for CSV and JSON, always with four decimals, so 0.5 is written as 0.5000.
std::string share_text(double share)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.4f", share);
    return text;
}

// Counts characters rather than bytes by leaving out UTF-8 continuation bytes, those of the form
// 10xxxxxx. A two-byte "é" counts as one, so accented values do not shift the columns.
size_t width_of(const std::string &utf8)
{
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    }));
}

// An aligned table: text columns left, number columns (right_from on) right.
void print_aligned(std::ostream &out, const std::vector<std::vector<std::string>> &lines, size_t right_from)
{
    // Widths need a full pass over all lines before the first can be written. The list grows as
    // needed, so lines may differ in their number of cells.
    std::vector<size_t> widths;
    for (const auto &line : lines)
        for (size_t i = 0; i < line.size(); ++i) {
            if (widths.size() <= i)
                widths.push_back(0);
            widths[i] = std::max(widths[i], width_of(line[i]));
        }
    for (const auto &line : lines) {
        std::string text;
        for (size_t i = 0; i < line.size(); ++i) {
            const std::string pad(widths[i] - width_of(line[i]), ' ');
            // The last cell of a line gets no padding when left-aligned, which avoids trailing
            // spaces.
            text += i >= right_from ? pad + line[i] : line[i] + (i + 1 < line.size() ? pad : "");
            if (i + 1 < line.size())
                text += "  ";
        }
        out << text << '\n';
    }
}

// Spells out empty filters, so a table without any reads "since the first, product any".
std::string filter_text(const Stats &stats)
{
    return "since " + (stats.filter.since.empty() ? std::string("the first") : stats.filter.since) +
           ", product " + (stats.filter.product.empty() ? std::string("any") : for_terminal(stats.filter.product)) +
           ", by " + period_name(stats.by);
}

}  // namespace

// Stored texts and the product filter pass through for_terminal here; the CSV and JSON writers use
// csv_field and json_string instead.
void print_stats_table(const Stats &stats, std::ostream &out)
{
    out << "Registrations: " << stats.registrations << " (" << stats.well_formed << " well formed, "
        << stats.not_well_formed.size() << " not well formed; hardware summary not sent by " << stats.declined
        << ")\n";
    out << "Filters: " << filter_text(stats) << "; made " << stats.generated_at << "\n";

    out << "\nRegistrations by " << period_name(stats.by) << "\n";
    std::vector<std::vector<std::string>> lines = {{"PERIOD", "COUNT"}};
    for (const auto &p : stats.over_time)
        lines.push_back({for_terminal(p.period), std::to_string(p.count)});
    print_aligned(out, lines, 1);

    out << "\nRegistrations by product\n";
    lines = {{"PRODUCT", "COUNT", "SHARE"}};
    for (const auto &v : stats.products)
        lines.push_back({for_terminal(v.value), std::to_string(v.count), percent(v.share)});
    print_aligned(out, lines, 1);

    for (const auto &question : stats.answers) {
        out << "\n" << question.name << " (of " << stats.well_formed << " well-formed registrations)\n";
        lines = {{"VALUE", "COUNT", "SHARE"}};
        for (const auto &v : question.values)
            lines.push_back({for_terminal(v.value), std::to_string(v.count), percent(v.share)});
        print_aligned(out, lines, 1);
    }

    out << "\nNot well formed: " << stats.not_well_formed.size() << "\n";
    if (!stats.not_well_formed.empty()) {
        lines = {{"ID", "RECEIVED", "IDENTITY", "BYTES"}};
        for (const auto &m : stats.not_well_formed)
            lines.push_back({std::to_string(m.id), for_terminal(m.received_at), for_terminal(m.identity),
                             std::to_string(m.bytes)});
        // 99 lies beyond the last column, so all four columns are left-aligned, the numbers too.
        print_aligned(out, lines, 99);
    }
}

// Puts every section into the same five columns, with the first telling the rows apart. Columns
// that do not apply stay empty, such as share for periods.
void print_stats_csv(const Stats &stats, std::ostream &out)
{
    out << "section,question,value,count,share\r\n";
    // Only question and value go through csv_field; section is a fixed word and count and share
    // are numbers or empty.
    auto line = [&](const std::string &section, const std::string &question, const std::string &value,
                    int64_t count, const std::string &share) {
        out << section << ',' << csv_field(question) << ',' << csv_field(value) << ',' << count << ',' << share
            << "\r\n";
    };
    line("registrations", "", "all", stats.registrations, "");
    line("registrations", "", "well formed", stats.well_formed, "");
    line("registrations", "", "not well formed", static_cast<int64_t>(stats.not_well_formed.size()), "");
    for (const auto &p : stats.over_time)
        line("over_time", period_name(stats.by), p.period, p.count, "");
    for (const auto &v : stats.products)
        line("product", "", v.value, v.count, share_text(v.share));
    for (const auto &question : stats.answers)
        for (const auto &v : question.values)
            line("answer", question.name, v.value, v.count, share_text(v.share));
    // Each record gets a row with count 1, its identity, time and size joined into the one value
    // column.
    for (const auto &m : stats.not_well_formed)
        line("not_well_formed", "registration " + std::to_string(m.id),
             m.identity + " at " + m.received_at + ", " + std::to_string(m.bytes) + " bytes", 1, "");
}

void print_stats_json(const Stats &stats, std::ostream &out)
{
    // Builds one array of values; key names the text member, "product" for products and "value"
    // for answers. Commas go before every element but the first, as in the loops below.
    auto values = [&](const std::vector<ValueCount> &list, const char *key) {
        std::string text = "[";
        for (size_t i = 0; i < list.size(); ++i)
            text += std::string(i ? "," : "") + "{\"" + key + "\":" + json_string(list[i].value) +
                    ",\"count\":" + std::to_string(list[i].count) + ",\"share\":" + share_text(list[i].share) + "}";
        return text + "]";
    };
    // The period name is quoted directly because it is one of three fixed words; the filter texts
    // need json_string.
    out << "{\"filters\":{\"since\":" << json_string(stats.filter.since)
        << ",\"product\":" << json_string(stats.filter.product) << ",\"by\":\"" << period_name(stats.by) << "\"},\n"
        << " \"generated_at\":" << json_string(stats.generated_at) << ",\n"
        << " \"registrations\":" << stats.registrations << ",\"well_formed\":" << stats.well_formed
        << ",\"declined\":" << stats.declined << ",\n";
    out << " \"over_time\":[";
    for (size_t i = 0; i < stats.over_time.size(); ++i)
        out << (i ? "," : "") << "{\"period\":" << json_string(stats.over_time[i].period)
            << ",\"count\":" << stats.over_time[i].count << "}";
    out << "],\n \"products\":" << values(stats.products, "product") << ",\n \"answers\":[";
    for (size_t i = 0; i < stats.answers.size(); ++i)
        out << (i ? ",\n  " : "\n  ") << "{\"question\":" << json_string(stats.answers[i].name)
            << ",\"values\":" << values(stats.answers[i].values, "value") << "}";
    out << "],\n \"not_well_formed\":{\"count\":" << stats.not_well_formed.size() << ",\"records\":[";
    for (size_t i = 0; i < stats.not_well_formed.size(); ++i) {
        const auto &m = stats.not_well_formed[i];
        out << (i ? "," : "") << "{\"id\":" << m.id << ",\"received_at\":" << json_string(m.received_at)
            << ",\"identity\":" << json_string(m.identity) << ",\"bytes\":" << m.bytes << "}";
    }
    out << "]}}\n";
}

namespace {

const char STATS_USAGE[] =
    "Usage: zelvo-service stats [options]\n"
    "       zelvo-service report --html FILE [options]\n"
    "\n"
    "`stats` counts the stored registrations: per day, week or month, per product, and for each\n"
    "answer of the hardware summary the count and share of each value, named as the card names\n"
    "them (\"not sent\" where the user declined to send the summary). Records that are not well\n"
    "formed are counted apart and listed. `report` writes the same figures as one HTML file with\n"
    "charts, which opens in any browser without a network.\n"
    "\n"
    "Options (each as --option VALUE or --option=VALUE):\n"
    "  --db DATABASE        an SQLite file (default $XDG_DATA_HOME/zelvo/registrations.db,\n"
    "                       else ~/.local/share/zelvo/registrations.db), or a PostgreSQL\n"
    "                       connection URI postgresql://[user@]host[:port]/dbname\n"
    "  --since TIME         only registrations received at or after TIME (UTC), given as\n"
    "                       YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS][Z]\n"
    "  --product CODE       only registrations of that product code (or login identity)\n"
    "  --by P               registrations over time per day (default), week (ISO 8601) or month\n"
    "  --format F           stats: table (default), csv or json\n"
    "  --html FILE          report: the HTML file to write\n"
    "  --help               this text\n"
    "  --version            the version\n"
    "\n"
    "Examples:\n"
    "  zelvo-service stats --since 2026-12-01 --by week\n"
    "  zelvo-service report --html registrations.html --product TOVRS\n";

// The switch in run_stats_command handles these together with the common kHelp and kVersion ids.
enum Id { kDb, kSince, kProduct, kBy, kFormat, kHtml };

// The options of stats and of report: the same but for their output.
constexpr cli::Option STATS_OPTIONS[] = {
    {"db", true, kDb}, {"since", true, kSince}, {"product", true, kProduct}, {"by", true, kBy}, {"format", true, kFormat},
};
// Has html where the stats table has format. An option added for both commands must go into both
// tables.
constexpr cli::Option REPORT_OPTIONS[] = {
    {"db", true, kDb}, {"since", true, kSince}, {"product", true, kProduct}, {"by", true, kBy}, {"html", true, kHtml},
};

}  // namespace

// Returns 0 on success, 1 when the database or the report file fails, and 2 when the options
// cannot be parsed. All option checks come before the database is opened.
int run_stats_command(const std::vector<std::string> &args)
{
    const std::string command = args.empty() ? "stats" : args[0];
    // Usage errors name the command, whose --help is this command's own.
    const std::string tool = std::string(TOOL) + " " + command;
    auto fail_usage = [&](const std::string &message) { return cli::fail_usage(tool.c_str(), message); };
    const auto parsed = command == "report" ? cli::parse(tool.c_str(), REPORT_OPTIONS, {args.begin() + 1, args.end()})
                                            : cli::parse(tool.c_str(), STATS_OPTIONS, {args.begin() + 1, args.end()});
    if (!parsed)
        return 2;
    if (!parsed->operands.empty())
        return fail_usage(command + " takes options only, not '" + parsed->operands.front() + "'");
    std::string db = default_db_path();
    std::string format = "table";
    std::string html;
    Filter filter;
    Period by = Period::Day;
    // Options apply in the order given, so a repeated one overrides the earlier. Help and version
    // end the command when reached, but an error in an earlier option's value is reported first.
    for (const auto &[id, value] : parsed->options) {
        switch (id) {
        case cli::kHelp:
            std::cout << STATS_USAGE;
            return 0;
        case cli::kVersion:
            cli::print_version(TOOL);
            return 0;
        case kDb:
            db = value;
            break;
        case kSince:
            filter.since = value;
            if (const std::string error = since_error(value); !error.empty())
                return fail_usage(error);
            break;
        case kProduct:
            filter.product = value;
            break;
        case kBy:
            if (value == "day")
                by = Period::Day;
            else if (value == "week")
                by = Period::Week;
            else if (value == "month")
                by = Period::Month;
            else
                return fail_usage("--by is day, week or month, not '" + value + "'");
            break;
        case kFormat:
            format = value;
            if (format != "table" && format != "csv" && format != "json")
                return fail_usage("--format is table, csv or json, not '" + format + "'");
            break;
        case kHtml:
            html = value;
            break;
        }
    }
    // Checked after the loop, since only then is it known that the option was missing or its value
    // empty.
    if (command == "report" && html.empty())
        return fail_usage("report needs --html FILE");

    Store store;
    if (!open_existing(db, store))
        return 1;
    std::vector<StoredRow> rows;
    // The store gets the filter converted by store_filter, while compute_stats below gets it as
    // typed, so the output shows the user's own words.
    if (std::string error; !store.rows(store_filter(filter), rows, error)) {
        std::cerr << TOOL << ": " << error << "\n";
        return 1;
    }
    const Stats stats = compute_stats(rows, filter, by);
    if (command == "stats") {
        if (format == "csv")
            print_stats_csv(stats, std::cout);
        else if (format == "json")
            print_stats_json(stats, std::cout);
        else
            print_stats_table(stats, std::cout);
        return 0;
    }
    // Opened only after the rows were read, so a failed query leaves an existing report as it was.
    // From here on the old contents are gone.
    std::ofstream out(html, std::ios::binary | std::ios::trunc);
    if (out)
        write_report_html(stats, out);
    // Closing flushes the last buffered bytes and can itself fail. Testing the stream afterwards
    // covers opening, writing and flushing with one message.
    out.close();
    if (!out) {
        std::cerr << TOOL << ": cannot write the report to " << html << "\n";
        return 1;
    }
    std::cout << TOOL << ": report of " << stats.registrations << " registrations written to " << html << "\n";
    return 0;
}

}  // namespace zelvo::service
