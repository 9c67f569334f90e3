// The figures of `zelvo-service stats`: the card's names for the codes, the declined summary as
// "not sent", records that are not well formed counted apart, the periods, and the three outputs.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "records.h"
#include "tool_process.h"
#include "tools/zelvo-service/stats.h"
#include "tools/zelvo-service/store.h"

namespace {

using service_stats::Machine;
using service_stats::transfer_record;
using zelvo::service::Period;
using zelvo::service::Stats;
using zelvo::service::StoredRow;

// Parses the record with the service's own split_record, so the tests exercise the same split as
// the service. A record that does not split keeps its raw bytes and login but has no fields, and
// well_formed is false.
StoredRow row_of(int64_t id, const std::string &received_at, const std::string &record,
                 const std::string &identity = "136TOVRS")
{
    StoredRow row;
    row.id = id;
    row.received_at = received_at;
    row.identity = identity;
    row.raw = record;
    const auto fields = zelvo::service::split_record(record);
    row.well_formed = fields.has_value();
    if (fields)
        row.fields = *fields;
    return row;
}

// The result refers into `stats`, which must outlive it. An unknown name records a failure without
// stopping the test.
const zelvo::service::Question &question(const Stats &stats, const std::string &name)
{
    for (const auto &q : stats.answers)
        if (q.name == name)
            return q;
    ADD_FAILURE() << "no question " << name;
    static const zelvo::service::Question none;
    return none;
}

// The count of one value of one answer; -1 when the value is not listed.
int64_t count_of(const Stats &stats, const std::string &name, const std::string &value)
{
    // The -1 for a value that is not listed differs from a listed value with a count of 0, so a
    // test can tell absence from none.
    for (const auto &v : question(stats, name).values)
        if (v.value == value)
            return v.count;
    return -1;
}

// Machine `a` is sent twice, `b` and `c` once each, so every question has four answers. Each
// expected count below is the number of these rows with that code or text: VGA has 2 from `a`,
// while the default memory has 3, from both `a` rows and `c`.
TEST(ServiceStats, CodesAreNamedAsTheCardNamesThem)
{
    Machine a;                       // 80486, VGA, serial mouse
    Machine b;
    b.cpu = '0';
    b.coprocessor = '2';
    b.display = '0';                 // the code of three display names
    b.mouse = '2';
    // The highest hard drive code stands for an open range and is shown as "9 or more", whereas
    // '1' is shown as plain "1".
    b.hard_drives = '9';
    b.memory = "640 KB";
    // An empty text in a summary that was sent is an answer of its own, "(empty)", and is not
    // mixed with "not sent".
    b.printer = "";
    Machine c = a;
    c.cpu = 'Q';                     // no card writes it
    c.display = '1';
    c.mouse = '6';
    const std::vector<StoredRow> rows = {
        row_of(1, "2026-12-20T10:00:00Z", transfer_record("TOVRS", "Ada", a)),
        row_of(2, "2026-12-20T11:00:00Z", transfer_record("TOVRS", "Bo", b)),
        row_of(3, "2026-12-20T12:00:00Z", transfer_record("TOVRS", "Cy", c)),
        row_of(4, "2026-12-20T13:00:00Z", transfer_record("TOVRS", "Di", a)),
    };
    const Stats stats = zelvo::service::compute_stats(rows, {}, Period::Day);

    struct Case {
        const char *question, *value;
        int64_t count;
    };
    const Case cases[] = {
        {"CPU", "80486", 2},
        {"CPU", "Unknown", 1},
        {"CPU", "unrecognised code \"Q\"", 1},
        {"Coprocesser", "Present", 3},
        {"Coprocesser", "Absent", 1},
        {"Display Type", "VGA", 2},
        {"Display Type", "Unknown / None / Monochrome", 1},
        {"Display Type", "Monochrome CGA", 1},
        {"Mouse", "Serial", 2},
        {"Mouse", "None", 1},
        {"Mouse", "PS/2", 1},
        {"Hard Drives", "1", 3},
        {"Hard Drives", "9 or more", 1},
        {"Memory", "4096 KB", 3},
        {"Memory", "640 KB", 1},
        {"Printer", "HP LaserJet III", 3},
        {"Printer", "(empty)", 1},
        {"DOS Version", "6.22", 4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(count_of(stats, c.question, c.value), c.count) << c.question << ": " << c.value;
    // NOT_SENT must be missing altogether here, not listed with a count of 0.
    EXPECT_EQ(count_of(stats, "CPU", zelvo::service::NOT_SENT), -1) << "every summary was sent";

    // The card's order of values: 80486 (code 3) after Unknown (code 0); what no card writes last.
    const auto &cpu = question(stats, "CPU").values;
    // The number of values is asserted first, because the lines below index the list.
    ASSERT_EQ(cpu.size(), 3u);
    EXPECT_EQ(cpu[0].value, "Unknown");
    EXPECT_EQ(cpu[1].value, "80486");
    // Two of the four well-formed records have code '3', so the share is 2 / 4.
    EXPECT_DOUBLE_EQ(cpu[1].share, 0.5);
    EXPECT_EQ(cpu[2].value, "unrecognised code \"Q\"");
}

// One record with a summary, two declined ones and one with three fields keep the groups apart:
// the declined records still count as well formed, 1 + 2 = 3, and the broken one appears only in
// the total of 4.
TEST(ServiceStats, DeclinedSummaryIsNotSentInEveryAnswerAndBrokenRecordsStandApart)
{
    const std::vector<StoredRow> rows = {
        row_of(1, "2026-12-20T10:00:00Z", transfer_record("TOVRS", "Ada", Machine{})),
        row_of(2, "2026-12-20T10:05:00Z", transfer_record("TOVRS", "Bo", std::nullopt)),
        row_of(3, "2026-12-20T10:06:00Z", transfer_record("KESTRIN", "Cy", std::nullopt)),
        row_of(4, "2026-12-20T10:07:00Z", "136TOVRS\tonly three\tfields\r\n", "136ATLAS"),
    };
    const Stats stats = zelvo::service::compute_stats(rows, {}, Period::Day);
    EXPECT_EQ(stats.registrations, 4);
    EXPECT_EQ(stats.well_formed, 3);
    EXPECT_EQ(stats.declined, 2);
    ASSERT_EQ(stats.answers.size(), 13u);
    for (const auto &q : stats.answers) {
        // Summing the counts shows that each well-formed record gives every question one value,
        // whether an answer or "not sent"; a record dropped or counted twice would make the sum
        // differ from 3.
        int64_t total = 0;
        for (const auto &v : q.values)
            total += v.count;
        EXPECT_EQ(total, 3) << q.name << ": one value per well-formed record, none for the broken one";
        // This has to be asserted before back() is used, which is undefined on an empty list.
        ASSERT_FALSE(q.values.empty());
        EXPECT_EQ(q.values.back().value, "not sent") << q.name;
        EXPECT_EQ(q.values.back().count, 2) << q.name;
        // Shares are rounded to four decimals: 2 / 3 has to come out as 0.6667, and the unrounded
        // quotient would fail this comparison.
        EXPECT_DOUBLE_EQ(q.values.back().share, 0.6667) << q.name;
    }
    ASSERT_EQ(stats.not_well_formed.size(), 1u);
    EXPECT_EQ(stats.not_well_formed[0].id, 4);
    EXPECT_EQ(stats.not_well_formed[0].identity, "136ATLAS");
    // The size covers the whole raw record with its separators and line end: 8 + 1 + 10 + 1 + 6 +
    // 2 = 28 bytes.
    EXPECT_EQ(stats.not_well_formed[0].bytes, 28u);
    // Products count every registration; a broken record's product comes from its login.
    ASSERT_EQ(stats.products.size(), 3u);
    // The highest count comes first, and equal counts follow by name, so ATLAS precedes KESTRIN
    // with 1 each. The broken record's text begins with 136TOVRS, but its login is 136ATLAS;
    // taking the product from the text would give TOVRS 3.
    EXPECT_EQ(stats.products[0].value, "TOVRS");
    EXPECT_EQ(stats.products[0].count, 2);
    EXPECT_EQ(stats.products[1].value, "ATLAS");
    EXPECT_EQ(stats.products[2].value, "KESTRIN");
}

// An ISO week belongs to the year that holds its Thursday, so the year in the result can differ
// from the date's own. Monday 2024-12-30 has its Thursday on 2025-01-02 and falls in 2025-W01;
// Sunday 2021-01-03 has its Thursday on 2020-12-31 and falls in 2020-W53. The 1969 date checks
// days before the Unix epoch, and a time that cannot be read is its own period.
TEST(ServiceStats, PeriodsFollowTheCalendarAndIsoWeeks)
{
    struct Case {
        const char *time;
        Period by;
        const char *period;
    };
    const Case cases[] = {
        {"2026-12-20T23:59:59Z", Period::Day, "2026-12-20"},
        {"2026-12-20T23:59:59Z", Period::Month, "2026-12"},
        {"2026-12-20T10:00:00Z", Period::Week, "2026-W51"},   // a Sunday ends its week
        {"2026-12-21T00:00:00Z", Period::Week, "2026-W52"},   // Monday starts the next
        {"2026-12-31T10:00:00Z", Period::Week, "2026-W53"},
        {"2027-01-03T10:00:00Z", Period::Week, "2026-W53"},   // still the week of 2026's last Thursday
        {"2024-12-30T10:00:00Z", Period::Week, "2025-W01"},
        {"2021-01-03T10:00:00Z", Period::Week, "2020-W53"},
        {"1969-12-31T10:00:00Z", Period::Week, "1970-W01"},
        {"2024-02-29T10:00:00Z", Period::Day, "2024-02-29"},
        {"garbled", Period::Day, "garbled"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zelvo::service::period_of(c.time, c.by), c.period) << c.time;
}

// The gap crosses a year's end: registrations on 30 December and 2 January have to give four days,
// the two between them with a count of 0, but only two months, since December and January are
// neighbours.
TEST(ServiceStats, PeriodsWithoutRegistrationsShowAsZero)
{
    const std::string record = transfer_record("TOVRS", "Ada", Machine{});
    const std::vector<StoredRow> rows = {
        row_of(1, "2026-12-30T10:00:00Z", record),
        row_of(2, "2027-01-02T10:00:00Z", record),
        row_of(3, "2027-01-02T11:00:00Z", record),
    };
    const Stats days = zelvo::service::compute_stats(rows, {}, Period::Day);
    // The list runs in date order from the first to the last day that has a registration, so the
    // positions below are fixed.
    ASSERT_EQ(days.over_time.size(), 4u);
    EXPECT_EQ(days.over_time[0].period, "2026-12-30");
    EXPECT_EQ(days.over_time[1].period, "2026-12-31");
    EXPECT_EQ(days.over_time[1].count, 0);
    EXPECT_EQ(days.over_time[2].period, "2027-01-01");
    EXPECT_EQ(days.over_time[3].count, 2);
    const Stats months = zelvo::service::compute_stats(rows, {}, Period::Month);
    ASSERT_EQ(months.over_time.size(), 2u);
    EXPECT_EQ(months.over_time[0].period, "2026-12");
    EXPECT_EQ(months.over_time[1].period, "2027-01");
    EXPECT_EQ(months.over_time[1].count, 2);
}

// A caller's texts as answers: Windows-1252 shown as its characters, controls escaped, a formula
// neutralised in CSV, and JSON that a JSON reader takes.
TEST(ServiceStats, OutputsCarryCallersTextsSafely)
{
    Machine m;
    // The leading "=" would make a spreadsheet evaluate this cell, and its quotes also test the
    // CSV quoting.
    m.printer = "=HYPERLINK(\"http://x\")";
    m.dos = "6.22\x1b[31m";
    m.windows = "3.1 Zo\xEB";
    // The second row has no tabs and so is broken, and its login holds an escape and a bell
    // character. That leaves one well-formed record, which makes each of its answers a share of 1.
    const std::vector<StoredRow> rows = {
        row_of(1, "2026-12-20T10:00:00Z", transfer_record("TOVRS", "Ada", m)),
        row_of(2, "2026-12-20T10:05:00Z", "not a record", "136\x1b]0;x\x07"),
    };
    const Stats stats = zelvo::service::compute_stats(rows, {}, Period::Day);

    std::ostringstream csv;
    zelvo::service::print_stats_csv(stats, csv);
    // The apostrophe in front makes the cell plain text, the whole cell is quoted and each inner
    // quote is doubled; the line ends in CR LF.
    EXPECT_NE(csv.str().find("answer,Printer,\"'=HYPERLINK(\"\"http://x\"\")\",1,1.0000\r\n"), std::string::npos)
        << csv.str();
    EXPECT_NE(csv.str().find("answer,DOS Version,6.22\\x1b[31m,1,"), std::string::npos) << csv.str();
    EXPECT_NE(csv.str().find("answer,Windows Version,3.1 Zo\xC3\xAB,1,"), std::string::npos) << csv.str();

    std::ostringstream table;
    zelvo::service::print_stats_table(stats, table);
    // The cast matters where char is signed: the bytes of a UTF-8 character such as C3 AB would be
    // negative and count as control bytes. Newline is the one control character the table may
    // contain.
    for (char c : table.str())
        EXPECT_TRUE(static_cast<uint8_t>(c) >= 0x20 || c == '\n') << "control byte " << int(c);
    EXPECT_NE(table.str().find("136\\x1b]0;x\\x07"), std::string::npos) << table.str();

    std::ostringstream json;
    zelvo::service::print_stats_json(stats, json);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json.str()), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << json.str();
    const QJsonObject top = doc.object();
    EXPECT_EQ(top["registrations"].toInt(), 2);
    EXPECT_EQ(top["not_well_formed"].toObject()["count"].toInt(), 1);
    // JSON has its own escapes for control characters, so a reader gets the login back with the
    // real escape and bell characters, unlike the table, where they are visible text.
    EXPECT_EQ(top["not_well_formed"].toObject()["records"].toArray()[0].toObject()["identity"].toString(),
              QString::fromUtf8("136\x1b]0;x\x07"));
    const QJsonArray answers = top["answers"].toArray();
    // Windows Version is the last of the 13 questions, hence index 12 below, and the assertion
    // keeps that index in range.
    ASSERT_EQ(answers.size(), 13);
    EXPECT_EQ(answers[12].toObject()["question"].toString(), "Windows Version");
    EXPECT_EQ(answers[12].toObject()["values"].toArray()[0].toObject()["value"].toString(),
              QString::fromUtf8("3.1 Zo\xC3\xAB"));
}

}  // namespace

namespace {

// Runs the real program and checks its exit status: 0 for success, 2 for wrong arguments and 1 for
// a file that cannot be opened or written.
TEST(ServiceStatsCommandLine, WrongInputEndsWithAUsageOrFileError)
{
    char name[] = "/tmp/zelvo-stats-cli-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    const std::string db = dir + "/registrations.db";
    {
        // The block ends the store's lifetime before the first command runs on the database, which
        // is left without registrations; the cases with status 0 show that an empty database is no
        // error.
        zelvo::service::Store store;
        std::string error;
        ASSERT_TRUE(store.open(db, true, error)) << error;
    }
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Month 13 in --since is a usage error, while a plain date and a date with a time are both
    // accepted. The cases with "=" repeat several of the others, so that both ways of writing an
    // option have to give the same status.
    const Case cases[] = {
        {{"stats", "--db", db}, 0},
        {{"stats", "--db", db, "--by", "month", "--format", "csv", "--since", "2026-12-01T10:00Z"}, 0},
        {{"stats", "--db", db, "--by", "year"}, 2},
        {{"stats", "--db", db, "--format", "xml"}, 2},
        {{"stats", "--db", db, "--since", "2026-13-01"}, 2},
        {{"stats", "--db", db, "--html", dir + "/r.html"}, 2},   // --html belongs to report
        {{"report", "--db", db}, 2},                             // report without a file
        {{"report", "--db", db, "--format", "json", "--html", dir + "/r.html"}, 2},
        {{"stats", "--db", dir + "/missing.db"}, 1},
        // Values joined to their option with "=" as well.
        {{"stats", "--db=" + db, "--by=week", "--format=json"}, 0},
        {{"report", "--db=" + db, "--html=" + dir + "/r.html"}, 0},
        {{"list", "--db=" + db, "--since=2026-12-01", "--count"}, 0},
        {{"stats", "--db=" + dir + "/missing.db"}, 1},
        {{"stats", "--db", db, "--by=year"}, 2},
        {{"stats", "--db", db, "--since"}, 2},                  // a value missing
        {{"stats", "--db", db, "week"}, 2},                     // a word that is no option
        {{"report", "--db", db, "--html", dir + "/no/such/dir/r.html"}, 1},
    };
    for (const auto &c : cases) {
        // A status left at -1 matches none of the expected ones, so a command whose status is not
        // reported fails its case.
        int status = -1;
        protocol_e2e::run_tool("zelvo-service", c.args, &status);
        EXPECT_EQ(status, c.status) << c.args[0] << " " << c.args.back();
    }
    struct stat info{};
    // stat returns something other than 0 when the path does not exist. Both spellings of --db
    // have named this file by now, so neither may have created it.
    EXPECT_NE(stat((dir + "/missing.db").c_str(), &info), 0) << "stats never creates a database";
    std::filesystem::remove_all(dir);
}

}  // namespace
