// The HTML report in a real browser: headless Chromium opens a copy of the report with a probe
// script added, which reports script errors, each chart's drawn pixels and data, and the tables'
// texts into the page; the test compares them with `zelvo-service stats --format json` for a
// database of known registrations.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "records.h"
#include "tool_process.h"
#include "tools/zelvo-service/store.h"

namespace {

namespace fs = std::filesystem;
using protocol_e2e::run_tool;
using service_stats::Machine;

// The whole file is read byte for byte. A file that cannot be opened gives an empty string rather
// than an error, so callers notice it by what they then fail to find, such as the <head> tag or
// the PDF signature.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The shell's own `command -v` looks each name up on the PATH, and the first one found wins. An
// empty result means neither is installed, which SetUp turns into a skip.
std::string find_chromium()
{
    for (const char *name : {"chromium", "chromium-browser"}) {
        const std::string command = std::string("command -v ") + name + " 2>/dev/null";
        if (FILE *p = popen(command.c_str(), "r")) {
            char line[512] = "";
            const bool found = fgets(line, sizeof line, p) != nullptr;
            pclose(p);
            if (found) {
                std::string path = line;
                // fgets keeps the line's newline, and execv would take it as part of the file
                // name. For "/usr/bin/chromium\n" the last other character is at index 16, so
                // everything from index 17 is erased.
                path.erase(path.find_last_not_of("\n") + 1);
                return path;
            }
        }
    }
    return "";
}

// Runs Chromium headless on `url` with `extra` arguments, at most 60 s; standard output and
// error into the two files. The exit status, or -1 when it had to be killed.
int run_chromium(const std::string &chromium, const std::string &profile, const std::vector<std::string> &extra,
                 const std::string &url, const std::string &out_path, const std::string &err_path)
{
    // The profile directory is the caller's, so a run shares no state with a user's own browser.
    // Logging to stderr is what puts the page's console messages into the file at err_path, where
    // open_report looks for them.
    std::vector<std::string> args = {chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--user-data-dir=" + profile, "--enable-logging=stderr",
                                     "--v=0"};
    if (geteuid() == 0)
        args.push_back("--no-sandbox");   // Chromium refuses to run its sandbox as root
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child becomes leader of a new process group whose id is its own pid. The kill(-pid)
        // calls below depend on this: without it they would not reach the browser's helper
        // processes.
        setpgid(0, 0);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        // execv wants an array of mutable char pointers closed by a null pointer. These point into
        // the strings of args, which must stay unchanged until the call.
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; 127 is the shell's status for a command that cannot be
        // run. _exit rather than exit keeps the forked copy of the test process from running its
        // exit handlers and flushing its inherited output buffers a second time.
        _exit(127);
    }
    // The steady clock does not jump when the system time is set, so the limit stays 60 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the browser is still running, so the loop polls every
    // 50 ms until it ends or the deadline passes.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);   // the browser and the helpers it started, all in its group
            // This wait blocks, but only until the killed child is reaped; without it a zombie
            // would stay for the rest of the test run.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(-pid, SIGKILL);   // helpers left behind by the browser's own process
    // A browser ended by a signal has no exit status and gives -1 as well, so a crash and a
    // timeout look the same to the caller.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Placed first in <head>: records every script error and console error before the report runs.
const char PROBE_HEAD[] = R"(<script>
window.__errors = [];
window.addEventListener("error", function (e) { window.__errors.push("error: " + e.message); });
["error", "warn"].forEach(function (level) {
  var original = console[level];
  console[level] = function () { window.__errors.push(level + ": " + Array.from(arguments).join(" "));
                                 original.apply(console, arguments); };
});
</script>)";

// Placed last in <body>: what the page shows, as JSON in <pre id="probe">.
const char PROBE_TAIL[] = R"(<script>
(function () {
  function cells(row) { return Array.from(row.cells).map(function (c) { return c.textContent; }); }
  function rows(section) {
    var body = section.querySelector("tbody");
    return body ? Array.from(body.rows).map(cells) : [];
  }
  var result = { errors: window.__errors, charts: {}, sections: {}, totals: {},
                 overflow: document.documentElement.scrollWidth - window.innerWidth };
  document.querySelectorAll("canvas").forEach(function (canvas) {
    var chart = Chart.getChart(canvas);
    var pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    var drawn = 0;
    for (var i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) ++drawn;
    result.charts[canvas.id] = { drawn: drawn, width: canvas.width, height: canvas.height,
      labels: chart ? chart.data.labels : null, data: chart ? chart.data.datasets[0].data : null };
  });
  document.querySelectorAll("section").forEach(function (s) {
    result.sections[s.id] = { question: s.dataset.question || "", title: s.querySelector("h2").textContent,
                              rows: rows(s) };
  });
  ["registrations", "well-formed", "not-well-formed", "declined"].forEach(function (id) {
    result.totals[id] = Number(document.getElementById(id).textContent);
  });
  var pre = document.createElement("pre");
  pre.id = "probe";
  pre.textContent = JSON.stringify(result);
  document.body.appendChild(pre);
})();
</script>)";

// Formats a share the way the report's tables print it, because expect_figure compares the two as
// text: 0.3333 becomes "33.33%" and 0.5 becomes "50.00%". The longest text for a share from 0 to 1
// is "100.00%", well within the 16 characters.
std::string share_text(double share)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.2f%%", share * 100.0);
    return text;
}

// Each test gets a fresh fixture with its own temporary directory and database. The expected
// figures come from stats_json and the displayed ones from open_report, both run on that same
// database, so the tests compare two outputs of one tool.
class ReportInBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        chromium = find_chromium();
        // Skipping here comes before the directory is made, so dir is still empty when TearDown
        // runs, and the test body is not entered.
        if (chromium.empty())
            GTEST_SKIP() << "chromium is not installed (Debian package chromium): the report is not opened";
        // mkdtemp writes the unique name over the XXXXXX in place, so this has to be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/zelvo-report-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        db = dir + "/registrations.db";
        zelvo::service::Store store;
        std::string error;
        ASSERT_TRUE(store.open(db, true, error)) << error;
        // Known registrations: three machines, two declined summaries, one broken record.
        Machine vga;
        // Each variant starts as a copy of the default machine and changes a few answers, so the
        // charts get values with different counts. Of the three machines' CPU codes, for example,
        // '3' is sent three times and '2' once.
        Machine ega = vga;
        ega.display = '4';
        ega.cpu = '2';
        // Angle brackets, an ampersand and quotes would change the page's structure if the report
        // wrote them as markup; the first test looks for this exact text in the printer table.
        ega.printer = "Epson <FX-80> & \"Co\"";
        Machine odd = vga;
        // No name belongs to mouse code 'Z', so it has to appear as an unrecognised code. The
        // Windows text below carries the single byte 0xEB, which is not valid UTF-8 by itself and
        // has to be converted on its way into the page.
        odd.mouse = 'Z';
        odd.windows = "3.1 Zo\xEB";
        // The tests hard-code the totals of this list: 7 registrations, 6 of them well formed, 2
        // of those declined (Ed and Flo), and 1 broken, with two fields where a record has 42.
        // Adding or removing an entry means changing those numbers too.
        const std::vector<std::pair<std::string, std::string>> records = {
            {"136TOVRS", service_stats::transfer_record("TOVRS", "Ada", vga)},
            {"136TOVRS", service_stats::transfer_record("TOVRS", "Bo", vga)},
            {"136TOVRS", service_stats::transfer_record("TOVRS", "Cy", ega)},
            {"136KESTRIN", service_stats::transfer_record("KESTRIN", "Di", odd)},
            {"136KESTRIN", service_stats::transfer_record("KESTRIN", "Ed", std::nullopt)},
            {"136TOVRS", service_stats::transfer_record("TOVRS", "Flo", std::nullopt)},
            {"136ATLAS", "136ATLAS\tcut short\r\n"},
        };
        // A result above 0 is what counts as stored; the first failure ends SetUp, and gtest then
        // does not run the test body.
        for (const auto &[identity, record] : records)
            ASSERT_GT(store.add(identity, "127.0.0.1:1", record, error), 0) << error;
    }

    void TearDown() override
    {
        // After a failure the directory stays, because the failure messages name the log files in
        // it. The check for an empty dir covers a skipped test, for which no directory was made.
        if (!dir.empty() && !HasFailure())
            fs::remove_all(dir);
    }

    // The report with the probe added, opened at the given window size; the probe's findings.
    QJsonObject open_report(const std::string &window_size)
    {
        // Starting at -1 makes the check below fail if the tool's status is never filled in.
        int status = -1;
        run_tool("zelvo-service", {"report", "--db", db, "--html", dir + "/report.html"}, &status);
        EXPECT_EQ(status, 0);
        std::string page = read_file(dir + "/report.html");
        const size_t head = page.find("<head>");
        // The search for the closing tag runs from the end, so the same characters earlier in the
        // page, for instance inside a script, are not taken for it.
        const size_t end = page.rfind("</body>");
        if (head == std::string::npos || end == std::string::npos) {
            ADD_FAILURE() << "the report has no <head> or </body>";
            return {};
        }
        // The tail goes in first because it lies behind the head: inserting at head first would
        // shift the text and leave `end` pointing too far forward. The 6 in the next line is the
        // length of "<head>", which puts the error recorder ahead of the report's own scripts.
        page.insert(end, PROBE_TAIL);
        page.insert(head + 6, PROBE_HEAD);
        const std::string probed = dir + "/probed-" + window_size + ".html";
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before Chromium opens it.
        std::ofstream(probed, std::ios::binary) << page;
        const std::string out = dir + "/dom-" + window_size + ".html", err = dir + "/chromium-" + window_size + ".log";
        // With --dump-dom Chromium prints the page's DOM as it stands after the scripts have run,
        // so `out` will hold the element that the probe appended.
        const int code = run_chromium(chromium, dir + "/profile-" + window_size,
                                      {"--window-size=" + window_size, "--dump-dom"}, "file://" + probed, out, err);
        EXPECT_EQ(code, 0) << "chromium ended badly; its log is " << err;
        const std::string log = read_file(err);
        // Every console message of the page reaches Chromium's log as a CONSOLE line.
        EXPECT_EQ(log.find(":CONSOLE"), std::string::npos) << "the page wrote to the console:\n" << log;
        const std::string dom = read_file(out);
        // The probe builds this element through the DOM and its source does not contain the tag in
        // this form, so the first match is the real element and not the script's own text, which
        // is dumped too.
        const size_t start = dom.find("<pre id=\"probe\">");
        if (start == std::string::npos) {
            ADD_FAILURE() << "the probe did not run; log " << err;
            return {};
        }
        // The tag is 16 characters long, hence both uses of 16. A "<" inside the text is dumped as
        // "&lt;", so the first "</pre>" after the start is the element's own end.
        std::string json = dom.substr(start + 16, dom.find("</pre>", start) - start - 16);
        // Undo the HTML escapes of the dumped text node.
        for (const auto &[entity, text] : std::vector<std::pair<std::string, std::string>>{
                 {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
            // The ampersand has to be last in the list: "&amp;lt;" stands for the text "&lt;", and
            // undoing the ampersand first would turn it into "<". Stepping past each replacement
            // likewise leaves "&amp;amp;" as "&amp;" instead of decoding it twice.
            for (size_t at = 0; (at = json.find(entity, at)) != std::string::npos; at += text.size())
                json.replace(at, entity.size(), text);
        }
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
        // Text that does not parse gives an empty object here, as do the early returns above; both
        // callers assert that the page is not empty before they read it.
        return doc.object();
    }

    // Output that is not JSON gives an empty object, whose missing numbers read as 0, so the
    // caller's assertion on 7 registrations stops the test.
    QJsonObject stats_json()
    {
        int status = -1;
        const std::string text = run_tool("zelvo-service", {"stats", "--db", db, "--format", "json"}, &status);
        EXPECT_EQ(status, 0);
        return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    }

    std::string chromium, dir, db;
};

// A chart's labels and bars, and its table's rows, against a list of stats values.
void expect_figure(const QJsonObject &chart, const QJsonArray &table, const QJsonArray &values, const QString &key,
                   const std::string &what)
{
    // `drawn` counts the canvas pixels that are not fully transparent. An empty chart has 0, and
    // the threshold keeps a few stray pixels from passing as a chart.
    EXPECT_GT(chart["drawn"].toInt(), 500) << what << ": nothing drawn on the canvas";
    // The size checks protect the indexing below. A failed ASSERT leaves this function only, so
    // the calling test goes on with its next figure.
    ASSERT_EQ(table.size(), values.size()) << what;
    ASSERT_EQ(chart["labels"].toArray().size(), values.size()) << what;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QJsonObject v = values[i].toObject();
        const QJsonArray row = table[i].toArray();
        // Rows, bars and stats values are compared at the same index, so a different order fails
        // as well as a wrong figure. The table's cells are texts: name, count, then share.
        EXPECT_EQ(row[0].toString(), v[key].toString()) << what << " row " << i;
        EXPECT_EQ(row[1].toString().toLongLong(), v["count"].toInteger()) << what << " row " << i;
        // The share column is checked only for values to which stats gives a share.
        if (v.contains("share")) {
            EXPECT_EQ(row[2].toString().toStdString(), share_text(v["share"].toDouble())) << what << " row " << i;
        }
        EXPECT_EQ(chart["labels"].toArray()[i].toString(), v[key].toString()) << what << " bar " << i;
        EXPECT_EQ(chart["data"].toArray()[i].toInteger(), v["count"].toInteger()) << what << " bar " << i;
    }
}

TEST_F(ReportInBrowser, ShowsTheFiguresOfStatsInEveryChartAndTable)
{
    const QJsonObject stats = stats_json();
    ASSERT_EQ(stats["registrations"].toInt(), 7);
    ASSERT_EQ(stats["declined"].toInt(), 2);
    const QJsonObject page = open_report("1280,900");
    ASSERT_FALSE(page.isEmpty());
    EXPECT_TRUE(page["errors"].toArray().isEmpty()) << QJsonDocument(page["errors"].toArray()).toJson().toStdString();

    const QJsonObject totals = page["totals"].toObject();
    EXPECT_EQ(totals["registrations"].toInt(), 7);
    EXPECT_EQ(totals["well-formed"].toInt(), stats["well_formed"].toInt());
    EXPECT_EQ(totals["declined"].toInt(), 2);
    EXPECT_EQ(totals["not-well-formed"].toInt(), 1);

    const QJsonObject charts = page["charts"].toObject();
    const QJsonObject sections = page["sections"].toObject();
    const QJsonArray answers = stats["answers"].toArray();
    // The probe stores charts under their canvas ids, so two canvases with the same id would
    // collapse into one entry and make this count too small.
    EXPECT_EQ(charts.size(), 2 + answers.size()) << "one chart over time, one per product, one per answer";

    // Over time: the known records were all stored today.
    const QJsonArray over_time = stats["over_time"].toArray();
    ASSERT_EQ(over_time.size(), 1);
    expect_figure(charts["chart-over-time"].toObject(), sections["over-time"].toObject()["rows"].toArray(),
                  over_time, "period", "over time");
    expect_figure(charts["chart-products"].toObject(), sections["products"].toObject()["rows"].toArray(),
                  stats["products"].toArray(), "product", "products");
    for (qsizetype i = 0; i < answers.size(); ++i) {
        const QJsonObject answer = answers[i].toObject();
        // An answer's position in the stats output names both its section, "answer-0", and its
        // canvas, "chart-answer-0".
        const QString id = QString("answer-%1").arg(i);
        EXPECT_EQ(sections[id].toObject()["question"].toString(), answer["question"].toString());
        expect_figure(charts["chart-" + id].toObject(), sections[id].toObject()["rows"].toArray(),
                      answer["values"].toArray(), "value", answer["question"].toString().toStdString());
        const QJsonArray values = answer["values"].toArray();
        // Ed and Flo declined the summary, so every question ends with "not sent" and a count of
        // 2.
        EXPECT_EQ(values.last().toObject()["value"].toString(), "not sent");
        EXPECT_EQ(values.last().toObject()["count"].toInt(), 2);
    }
    // The callers' texts arrive as text, not markup; an unknown code stays apart from the names.
    const QString printers = QJsonDocument(sections["answer-8"].toObject()["rows"].toArray()).toJson();
    // The rows are searched as JSON text, in which a quote is written as a backslash and a quote;
    // the C++ literal has to escape both.
    EXPECT_TRUE(printers.contains("Epson <FX-80> & \\\"Co\\\"")) << printers.toStdString();
    const QString mice = QJsonDocument(sections["answer-10"].toObject()["rows"].toArray()).toJson();
    EXPECT_TRUE(mice.contains("unrecognised code \\\"Z\\\"")) << mice.toStdString();

    const QJsonArray broken = sections["not-well-formed-records"].toObject()["rows"].toArray();
    const QJsonArray listed = stats["not_well_formed"].toObject()["records"].toArray();
    ASSERT_EQ(broken.size(), 1);
    ASSERT_EQ(listed.size(), 1);
    // The first cell of a broken record's row is its id and the third its login.
    EXPECT_EQ(broken[0].toArray()[0].toString().toLongLong(), listed[0].toObject()["id"].toInteger());
    EXPECT_EQ(broken[0].toArray()[2].toString(), "136ATLAS");
}

TEST_F(ReportInBrowser, FitsAPhoneWidthScreen)
{
    const QJsonObject page = open_report("390,844");
    ASSERT_FALSE(page.isEmpty());
    EXPECT_TRUE(page["errors"].toArray().isEmpty());
    // The overflow is the document's scroll width minus the window's width, so any positive value
    // means the page scrolls sideways.
    EXPECT_LE(page["overflow"].toInt(), 0) << "the page is wider than a 390-pixel screen";
    for (const auto &chart : page["charts"].toObject()) {
        EXPECT_GT(chart.toObject()["drawn"].toInt(), 500);
        // A canvas's width counts its own pixels, which Chart.js scales by the device's pixel
        // ratio; 780 leaves room for a ratio of 2.
        EXPECT_LE(chart.toObject()["width"].toInt(), 390 * 2) << "a chart wider than the screen";
    }
}

// This test prints the report as the tool wrote it, without the probe scripts.
TEST_F(ReportInBrowser, PrintsEveryFigure)
{
    int status = -1;
    run_tool("zelvo-service", {"report", "--db", db, "--html", dir + "/report.html"}, &status);
    ASSERT_EQ(status, 0);
    const std::string pdf = dir + "/report.pdf";
    const int code = run_chromium(chromium, dir + "/profile-print", {"--no-pdf-header-footer", "--print-to-pdf=" + pdf},
                                  "file://" + dir + "/report.html", dir + "/print.out", dir + "/print.log");
    ASSERT_EQ(code, 0) << read_file(dir + "/print.log");
    const std::string bytes = read_file(pdf);
    // PDF files begin with this signature. If the file is missing, `bytes` is empty and the
    // comparison fails without reading out of range.
    ASSERT_EQ(bytes.substr(0, 5), "%PDF-");
    const std::string text_path = dir + "/report.txt";
    // Any status other than 0, including the shell's own for an unknown command, skips the rest;
    // by then the printing and the PDF's signature have been checked.
    if (std::system(("pdftotext -layout " + pdf + " " + text_path + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "pdftotext (Debian poppler-utils) is missing: the printed text is not read";
    const std::string text = read_file(text_path);
    // The last heading also carries a figure, the one broken record of the fixture.
    for (const char *heading : {"Registrations by day", "Registrations by product", "CPU", "Display Type", "Mouse",
                                "Windows Version", "Not well formed: 1"})
        EXPECT_NE(text.find(heading), std::string::npos) << heading << " is not on the printed pages";
}

}  // namespace
