// Whole registrations as a user makes them: ZELVO_REGISTER with a scripted user through intro,
// form, hardware, method and outside line, then the transmission over a pseudo-terminal to
// zelvo-modem and on loopback to zelvo-service; checked by the dialogs that follow, the counters,
// the INI file and the record the service stored.
#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dialogs/card_script.h"
#include "front_end/hardware_summary.h"
#include "include/zelvdlg.h"
#include "include/zelvo_host.h"
#include "platform/probes/probes.h"
#include "platform/profile/profile.h"
#include "services/modem/modem.h"
#include "tools/zelvo-host/rig.h"

namespace {

using namespace card_test;
namespace host = zelvo::host;

// The fields of one CSV row (quotes as RFC 4180 writes them).
std::vector<std::string> csv_fields(const std::string &row)
{
    // Starting with one field makes n separators give n + 1 fields, and an empty row one empty
    // field. For example x,"a,""b""", gives x, then a,"b" and then an empty field.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < row.size(); ++i) {
        const char c = row[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one; the increment steps over the second so
            // that it does not close the field.
            if (c == '"' && i + 1 < row.size() && row[i + 1] == '"')
                fields.back() += row[++i];
            else if (c == '"')
                quoted = false;
            else
                fields.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            // A comma outside quotes opens the next field at once, so a trailing comma leaves an
            // empty last field.
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

// Splits the service's listing at line breaks before csv_fields sees the quotes, so a stored field
// must not contain a line break.
std::vector<std::vector<std::string>> stored_rows(const host::Rig &rig)
{
    const std::string csv = rig.list({"--format", "csv"});
    std::vector<std::vector<std::string>> rows;
    // start stays on the line break before the next row, which skips the header line. With
    // "h\na,b\n" it is 1, the next break is at 5, and the row is the 3 characters from 2.
    size_t start = csv.find('\n');
    // A final line break has nothing after it and so makes no extra empty row. A last row without
    // one sets start to npos, which also ends the loop.
    while (start != std::string::npos && start + 1 < csv.size()) {
        const size_t end = csv.find('\n', start + 1);
        rows.push_back(csv_fields(csv.substr(start + 1, end == std::string::npos ? end : end - start - 1)));
        start = end;
    }
    return rows;
}

std::string ini_value(const char *section, const char *key)
{
    char value[256] = "";
    // The default "<missing>" keeps an absent key apart from an empty value.
    plat::GetPrivateProfileString(section, key, "<missing>", value, sizeof value, "zelvtovr.ini");
    return value;
}

// What the user types into the form, and where each answer lands in the stored record.
struct Answer {
    int control;
    const char *typed;
    int field;            // 1-based field of the transfer record
    const char *stored;
};
// One table drives both the typing and the check of the stored record. Fields 13, 15 and 17 are
// not in it because they come from clicked buttons; the test that clicks them checks them by
// itself. The city also shows capitalisation beyond ASCII: the typed byte E9 comes back as C3 89,
// the capital letter in UTF-8.
const Answer answers[] = {
    {101, "ada", 2, "Ada"},
    {102, "k", 3, "K"},
    {103, "lovelace", 4, "Lovelace"},
    {105, "analytical engines ltd.", 5, "Analytical Engines Ltd."},
    {106, "12 st james sq.", 6, "12 St James Sq."},
    {107, "flat 2", 7, "Flat 2"},
    {108, "\xE9vora", 8, "\xC3\x89vora"},   // typed in Windows-1252, listed in UTF-8
    {109, "middlesex", 9, "Middlesex"},
    {110, "sw1y 4jh", 10, "SW1Y 4JH"},
    {154, "united kingdom", 11, "United Kingdom"},
    {111, "(020) 555-0100 x7", 12, "(020) 555-0100 x7"},
    {113, "9", 14, "9"},
    {116, "11", 16, "11"},
};

class RegistrationEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::ensure_application();
        plat::set_probes(&probes);   // a fixed machine, no serial mouse: the modem is found on COM1
        // Modem state is kept outside the fixture, so what an earlier test in this process found
        // must not carry over.
        zelvo::sys::reset_modem_state();
        // Derived fixtures fill rig_options in their constructors, which run before SetUp. The
        // copy adds what the tests have in common.
        host::RigOptions options = rig_options;
        options.tools_dir = ZELVO_BINARY_DIR "/tools";
        options.number = "8005550136";
        std::string error;
        // A fatal failure here skips the test body, but GoogleTest still calls TearDown, so the
        // rig is stopped in that case too.
        ASSERT_TRUE(rig.start(options, &error)) << error;
        host_window = std::make_unique<QWidget>();
        owner = zelvo_window_from_widget(host_window.get());
        ASSERT_NE(owner, nullptr);
    }
    void TearDown() override
    {
        rig.stop();
        // The probes die with the fixture, so the platform must not keep a pointer to them.
        plat::set_probes(nullptr);
    }

    // Intro, form, hardware, method Send, outside line "9"; what follows is the test's.
    void script_to_the_transmission(CardScript &script)
    {
        script.then(103, [](HWND d) { click(d, 161); });
        script.then(104, [](HWND d) {
            for (const Answer &a : answers)
                plat::type_text(item(d, a.control), a.typed);
            click(d, 172);   // two children
            click(d, 115);   // the first a girl
            click(d, 119);   // the second a boy
            click(d, 161);
        });
        script.then(107, [](HWND d) { click(d, 1); });
        script.then(106, [](HWND d) { click(d, 123); });
        script.then(110, [](HWND d) {
            plat::type_text(item(d, 143), "9");
            click(d, 145);
        });
    }

    // Set by a derived constructor at the latest; a change after SetUp has no effect on the
    // running rig.
    host::RigOptions rig_options;
    PrivateTmpdir tmpdir;   // the transfer file of this test alone
    plat::ConfiguredProbes probes{plat::ProbeValues{}};
    host::Rig rig;
    std::unique_ptr<QWidget> host_window;
    HWND owner = nullptr;
    CounterRecord counters{7, 7, 7};   // replaced by the file's values
    // Neither 0 nor 1, so that a check of either value shows the call has set it.
    int16_t registered = -1;
};

TEST_F(RegistrationEndToEnd, SendRegistersAndTheServiceStoresWhatWasTyped)
{
    std::string success_text;
    CardScript script(120000);
    script_to_the_transmission(script);
    script.then(109, [&](HWND d) {
        // The text is copied before the click, because the click closes the dialog.
        success_text = text_of(d, 167);
        click(d, 145);
    });
    ASSERT_EQ(ZELVO_REGISTER(owner, 0, 1, 3, &counters, &registered), 0);
    EXPECT_FALSE(script.timed_out) << rig.logs();
    // The message is evaluated just when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(script.unexpected.empty()) << "unexpected dialog " << script.unexpected.front();
    EXPECT_TRUE(script.all_steps_done());
    // Searching backwards from position 0 can match at the start alone, which makes this a test
    // for a prefix.
    EXPECT_EQ(success_text.rfind("Your copy of Kestrin is now registered!", 0), 0u);

    // The host's flag and counters, and the same counters in the INI file.
    EXPECT_EQ(registered, 1);
    EXPECT_EQ(counters.times_registered, 1);
    EXPECT_EQ(counters.times_bypassed, 0);
    EXPECT_EQ(counters.times_run, 1);
    EXPECT_EQ(ini_value("Registration Counters", "Times Registered"), "1");
    EXPECT_EQ(ini_value("Registration Counters", "Times Bypassed"), "0");
    EXPECT_EQ(ini_value("Registration Counters", "Times Run"), "1");
    EXPECT_EQ(ini_value("User Demographics", "First Name"), "Ada");
    EXPECT_EQ(ini_value("User Demographics", "Child1Text"), "Two");
    EXPECT_EQ(ini_value("User Demographics", "Survey0A"), "X");

    // The stored record, field by field.
    const std::vector<std::vector<std::string>> rows = stored_rows(rig);
    ASSERT_EQ(rows.size(), 1u) << rig.list({"--format", "csv"}) << rig.logs();
    const std::vector<std::string> &row = rows[0];
    // Three columns of the service come before the 42 fields of the record.
    ASSERT_EQ(row.size(), 3u + 42u);
    // Fields count from 1: field(1) is row[3], just after the service's own columns, and field(42)
    // is row[44], the last one.
    auto field = [&](int n) { return row[2 + n]; };
    EXPECT_EQ(field(1), "136TOVRS");
    for (const Answer &a : answers)
        EXPECT_EQ(field(a.field), a.stored) << "field " << a.field;
    EXPECT_EQ(field(13), "Two");
    EXPECT_EQ(field(15), "Female");
    EXPECT_EQ(field(17), "Male");
    // The outside line digit typed in dialog 110 is part of the record as well.
    EXPECT_EQ(field(22), "9");

    // The hardware texts as the summary collects them on this machine, and the system code.
    SessionRecord summary{};
    // The codes are preset to X, so a position the collection does not fill compares as X. The
    // probes are still the ones the card used, so the same texts are expected whatever they are.
    std::memset(summary.codes, 'X', code_count);
    collect_hardware_summary(&summary);
    EXPECT_EQ(field(24), summary.memory_text);
    EXPECT_EQ(field(26), summary.hard_drives_text);
    EXPECT_EQ(field(29), summary.dos_version_text);
    std::string code;
    // Fields 31 to 42 hold one character of the system code each and are joined for a single
    // comparison.
    for (int n = 31; n <= 42; ++n)
        code += field(n);
    // The first two positions are expected as XX whatever the summary holds there; the other ten
    // come from its codes, starting at index 2.
    EXPECT_EQ(code, std::string("XX") + std::string(summary.codes + 2, 10));
}

TEST_F(RegistrationEndToEnd, RefusingTheSummarySendsNoHardwareTexts)
{
    CardScript script(120000);
    script.then(103, [](HWND d) { click(d, 161); });
    script.then(104, [](HWND d) {
        for (const Answer &a : answers)
            plat::type_text(item(d, a.control), a.typed);
        click(d, 161);
    });
    script.then(107, [](HWND d) {
        // Control 139 refuses the summary before the dialog is confirmed. The registration goes
        // on, and the checks below look for what was withheld.
        click(d, 139);
        click(d, 1);
    });
    script.then(106, [](HWND d) { click(d, 123); });
    script.then(110, [](HWND d) { click(d, 145); });
    script.then(109, [](HWND d) { click(d, 145); });
    ASSERT_EQ(ZELVO_REGISTER(owner, 0, 1, 3, &counters, &registered), 0);
    EXPECT_EQ(registered, 1);
    const std::vector<std::vector<std::string>> rows = stored_rows(rig);
    ASSERT_EQ(rows.size(), 1u) << rig.logs();
    // The seven text fields are stored as empty columns, not left out, so the later fields keep
    // their positions.
    for (int n = 24; n <= 30; ++n)
        EXPECT_EQ(rows[0][2 + n], "") << "field " << n;
    std::string code;
    for (int n = 31; n <= 42; ++n)
        code += rows[0][2 + n];
    // With the summary refused, the twelve code positions all carry the placeholder X.
    EXPECT_EQ(code, "XXXXXXXXXXXX");
}

// `zelvo-service stats --format json` on the rig's database: the registrations the card sent.
std::string stats_json(const host::Rig &rig)
{
    const std::string service = host::find_tool("zelvo-service", ZELVO_BINARY_DIR "/tools");
    std::string json;
    // The single quotes keep a path with spaces as one argument for the shell that popen runs.
    if (FILE *p = popen(("'" + service + "' stats --format json --db '" + rig.database() + "'").c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
            json.append(buffer, n);
        pclose(p);
    }
    return json;
}

TEST_F(RegistrationEndToEnd, StatsNameTheSummaryOfARealCallAsTheCardShowedIt)
{
    CardScript script(120000);
    script_to_the_transmission(script);
    script.then(109, [](HWND d) { click(d, 145); });
    ASSERT_EQ(ZELVO_REGISTER(owner, 0, 1, 3, &counters, &registered), 0);
    ASSERT_EQ(registered, 1) << rig.logs();

    // Collected again under the same probes, this gives the texts the hardware dialog had, without
    // reading them from the screen.
    SessionRecord summary{};
    std::memset(summary.codes, 'X', code_count);
    collect_hardware_summary(&summary);
    const std::string json = stats_json(rig);
    EXPECT_NE(json.find("\"registrations\":1,\"well_formed\":1,\"declined\":0"), std::string::npos) << json;
    // The names the hardware dialog showed, one registration each (the whole share).
    for (const std::pair<const char *, const char *> answer :
         {std::pair{"CPU", summary.cpu_text}, {"Display Type", summary.display_text}, {"Mouse", summary.mouse_text},
          {"Memory", summary.memory_text}, {"DOS Version", summary.dos_version_text}}) {
        // The pattern ends inside the opening quote of the first value, so the value starts right
        // behind the match.
        const std::string expected = std::string("{\"question\":\"") + answer.first + "\",\"values\":[{\"value\":\"";
        const size_t at = json.find(expected);
        ASSERT_NE(at, std::string::npos) << answer.first << "\n" << json;
        // The value runs up to the next quote. After a match, the text 486","count":1 would give
        // 486.
        const std::string value = json.substr(at + expected.size(), json.find('"', at + expected.size()) - at - expected.size());
        // The service may word a value more fully than the card, so the card's text has to occur
        // in it rather than equal it.
        EXPECT_NE(value.find(answer.second), std::string::npos) << answer.first << ": " << value << " vs " << answer.second;
        // The closing brackets belong to the check: they show that the question has one value and
        // that no second one follows it.
        const std::string whole = "\",\"count\":1,\"share\":1.0000}]}";
        EXPECT_EQ(json.compare(json.find('"', at + expected.size()), whole.size(), whole), 0)
            << answer.first << "\n" << json;
    }
}

class BusyLine : public RegistrationEndToEnd {
protected:
    // Set in the constructor because SetUp starts the modem with these arguments.
    BusyLine() { rig_options.modem_args = {"--fault", "8005550136=busy"}; }
};

TEST_F(BusyLine, AFailedCallShowsTheProblemAndRegisterLaterCountsABypass)
{
    std::string problem;
    CardScript script(120000);
    script_to_the_transmission(script);
    // A failed call leads to dialog 108 in place of 109. Leaving it with Register Later is what
    // adds the bypass, not the failure.
    script.then(108, [&](HWND d) {
        problem = text_of(d, 141);
        click(d, 162);
    });
    ASSERT_EQ(ZELVO_REGISTER(owner, 0, 1, 3, &counters, &registered), 0);
    EXPECT_TRUE(script.all_steps_done()) << rig.logs();
    EXPECT_EQ(problem, "Can't connect to server.");
    EXPECT_EQ(registered, 0);
    EXPECT_EQ(counters.times_registered, 0);
    EXPECT_EQ(counters.times_bypassed, 1);
    EXPECT_EQ(counters.times_run, 1);
    EXPECT_EQ(ini_value("Registration Counters", "Times Bypassed"), "1");
    EXPECT_EQ(ini_value("User Demographics", "Last Name"), "Lovelace");   // the answers are kept
    // The line was busy, so no record can have reached the service.
    EXPECT_TRUE(stored_rows(rig).empty());
}

// A transmission that fails at a later step: the modem is missing, the carrier goes during the
// login, or noise spoils every frame.
struct Failure {
    const char *name;
    bool map_com1;
    const char *fault;   // zelvo-modem's fault for the service's number, or none
    const char *text;    // what the transmission problem dialog shows
};
// The cases fail progressively later, at the modem, the login and the frames, and each has its own
// text. A wrong text therefore points to the step that was misjudged.
const Failure failures[] = {
    {"NoModem", false, nullptr, "Cannot find a modem."},
    {"CarrierLostInTheLogin", true, "8005550136=drop:10", "Can't log on to server."},
    {"NoiseOnEveryFrame", true, "8005550136=noise:60", "Can't transmit to server."},
};
// GoogleTest finds this by the argument's type and prints the name in place of the raw bytes of
// the struct.
void PrintTo(const Failure &failure, std::ostream *out) { *out << failure.name; }

// The base fixture already derives from Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class FailedTransmission : public RegistrationEndToEnd, public ::testing::WithParamInterface<Failure> {
protected:
    FailedTransmission()
    {
        rig_options.map_com1 = GetParam().map_com1;
        // A null fault keeps the default arguments; it must not be turned into a string.
        if (GetParam().fault)
            rig_options.modem_args = {"--fault", GetParam().fault};
    }
};

TEST_P(FailedTransmission, ShowsItsTextKeepsTheAnswersAndLeavesNoFile)
{
    std::string problem;
    CardScript script(120000);
    script_to_the_transmission(script);
    script.then(108, [&](HWND d) {
        problem = text_of(d, 141);
        click(d, 162);
    });
    ASSERT_EQ(ZELVO_REGISTER(owner, 0, 1, 3, &counters, &registered), 0);
    EXPECT_TRUE(script.all_steps_done()) << rig.logs();
    EXPECT_TRUE(script.unexpected.empty());
    EXPECT_EQ(problem, GetParam().text);
    EXPECT_EQ(registered, 0);
    EXPECT_EQ(counters.times_registered, 0);
    EXPECT_EQ(counters.times_bypassed, 1);
    EXPECT_EQ(ini_value("Registration Counters", "Times Bypassed"), "1");
    EXPECT_EQ(ini_value("User Demographics", "Address1"), "12 St James Sq.");
    EXPECT_TRUE(stored_rows(rig).empty());
    // The transfer file is written before the call starts, so a failed transmission has one to
    // clean up. The directory is private to this test, so a match can come from this session
    // alone.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(tmpdir.path))
        EXPECT_NE(entry.path().filename(), "zelvtovr.txt") << entry.path();
}

// The name becomes the end of the test's full name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Steps, FailedTransmission, ::testing::ValuesIn(failures),
                         [](const ::testing::TestParamInfo<Failure> &info) { return std::string(info.param.name); });

TEST_F(RegistrationEndToEnd, CancelInTheStatusWindowAbortsAndRetryStartsOver)
{
    std::string problem;
    bool retry_line_empty = false;
    // The status window is not a step of the script, so a timer looks for it. It can fire because
    // the dialogs run the event loop inside ZELVO_REGISTER.
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        HWND status = nullptr;
        for (HWND d : plat::live_dialogs())
            if (plat::dialog_template_number(d) == 111)
                status = d;
        // The window may exist before it is ready. Waiting for a status text and an enabled Cancel
        // button makes sure the click lands on a transmission that is under way.
        if (status && !text_of(status, 141).empty() && plat::IsWindowEnabled(item(status, 2))) {
            screenshot(status, "111-status-running");
            click(status, 2);
            // Without this the timer would also cancel the second transmission, which has to
            // succeed.
            watcher.stop();
        }
    });
    CardScript script(120000);
    script_to_the_transmission(script);
    // Retry leads back to the outside line prompt, dialog 110, not to the form, so the script has
    // no second round of answers.
    script.then(108, [&](HWND d) {
        problem = text_of(d, 141);
        click(d, 123);   // Retry
    });
    script.then(110, [&](HWND d) {
        // The 9 typed for the first attempt is not carried over, so the second call goes out
        // without an outside line digit.
        retry_line_empty = text_of(d, 143).empty();
        click(d, 145);
    });
    script.then(109, [](HWND d) { click(d, 145); });
    watcher.start();
    ASSERT_EQ(ZELVO_REGISTER(owner, 0, 1, 3, &counters, &registered), 0);
    EXPECT_TRUE(script.all_steps_done()) << rig.logs();
    EXPECT_EQ(problem, "User Abort.");
    EXPECT_TRUE(retry_line_empty);
    EXPECT_EQ(registered, 1);
    EXPECT_EQ(counters.times_registered, 1);
    // The abort was followed by Retry, not Register Later, so it leaves no bypass behind.
    EXPECT_EQ(counters.times_bypassed, 0);
    // One row for two attempts: the cancelled one stored nothing and the second was not stored
    // twice.
    EXPECT_EQ(stored_rows(rig).size(), 1u);
}

}  // namespace
