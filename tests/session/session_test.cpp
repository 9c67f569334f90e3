// ZELVO_REGISTER: every path of the prompting sequence as a table of scripted step results, the
// counter policy, the saved answers, and the arguments it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "front_end/library.h"
#include "platform/memory/global_memory.h"
#include "platform/profile/profile.h"
#include "platform/ui/ui.h"
#include "session/scripted_steps.h"
#include "support/param_text.h"
#include "zelvdlg.h"
#include "zelvo_host.h"

namespace {

namespace fs = std::filesystem;
using Results = std::vector<int16_t>;
using IniSection = std::map<std::string, std::string>;

// Runs ZELVO_REGISTER with scripted steps in place of dialogs and compares the order of steps, the
// counters, the registered flag and the INI file with what is expected. The fixture gives each
// test a fresh directory through ZELVO_WINDIR, an owner window and an empty script. A test stores
// an INI file if it needs one, fills the script's queues, calls run, and then compares counters_
// and flag_ with what section and saved_counters read back from disk. The scripted steps find
// their script through the global step_script, so it must be set before a run. A table of flows
// covers the prompting sequence; separate tests cover counting, answers, file writes and refused
// arguments.
class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp puts the chosen name in place of the X characters.
        char pattern[] = "/tmp/zelvo-session-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        windir_ = pattern;
        setenv("ZELVO_WINDIR", windir_.c_str(), 1);
        ini_ = windir_ / "zelvtovr.ini";
        // Must come before the widget below, since Qt cannot construct a QWidget without an
        // application object.
        zelvo::plat::ensure_application();
        host_ = std::make_unique<QWidget>();
        owner_ = zelvo_window_from_widget(host_.get());
        step_script = &script_;
        previous_steps_ = set_session_steps(&scripted_session_steps);
        // Counted after the setup, so the comparison in TearDown covers what the test body took
        // and did not give back.
        blocks_before_ = zelvo::plat::live_global_blocks();
    }
    // Puts back the global state that SetUp changed, so that the next test does not run with this
    // one's steps, script or directory.
    void TearDown() override
    {
        EXPECT_EQ(zelvo::plat::live_global_blocks(), blocks_before_) << "the record was not freed";
        set_session_steps(previous_steps_);
        step_script = nullptr;
        host_.reset();
        unsetenv("ZELVO_WINDIR");
        fs::remove_all(windir_);
    }

    // Opening the stream truncates the file, so this replaces everything stored before.
    void write_ini(const std::string &text) const { std::ofstream(ini_) << text; }
    // Writes a file that holds nothing but the counters section. Saved answers are lost if it
    // follows write_ini.
    void store_counters(unsigned registered, unsigned bypassed, unsigned run) const
    {
        std::ostringstream text;
        text << "[Registration Counters]\nTimes Registered=" << registered
             << "\nTimes Bypassed=" << bypassed << "\nTimes Run=" << run << "\n";
        write_ini(text.str());
    }

    // The keys of one section of the INI file (blanks around names and values dropped).
    IniSection section(const std::string &name) const
    {
        IniSection found;
        std::ifstream in(ini_);
        bool inside = false;
        // A blank string also works: the first erase then removes everything, and the second one
        // starts at position 0 of an empty string.
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(" \t\r"));
            s.erase(s.find_last_not_of(" \t\r") + 1);
            return s;
        };
        for (std::string line; std::getline(in, line);) {
            line = trim(line);
            if (!line.empty() && line[0] == '[') {
                // Any other header ends the wanted section. The name is compared exactly,
                // including case.
                inside = line == "[" + name + "]";
            } else if (size_t eq = line.find('='); inside && eq != std::string::npos) {
                // Splits at the first '=', so a value may contain more of them; a repeated key
                // keeps its last value.
                found[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
            }
        }
        // Empty if the file or the section is missing, so callers can treat both alike.
        return found;
    }
    // Reads the counters from disk independently of the code under test. The values are listed in
    // the order of the record's members.
    CounterRecord saved_counters() const
    {
        IniSection counters = section("Registration Counters");
        auto value = [&](const char *key) {
            // A missing key counts as 0. Text that is not a number makes stoul throw, so this
            // suits files the session has already written.
            return static_cast<uint16_t>(std::stoul(counters.count(key) ? counters[key] : "0"));
        };
        return {value("Times Registered"), value("Times Bypassed"), value("Times Run")};
    }

    // Leaves its results in counters_ and flag_, which carry over when a test runs more than one
    // session.
    int16_t run(int16_t force, int16_t count_run, uint16_t limit)
    {
        return ZELVO_REGISTER(owner_, force, count_run, limit, &counters_, &flag_);
    }
    std::string calls() const { return joined_calls(script_.calls); }

    fs::path windir_, ini_;
    std::unique_ptr<QWidget> host_;
    HWND owner_ = nullptr;
    StepScript script_;
    const SessionSteps *previous_steps_ = nullptr;
    int blocks_before_ = 0;
    CounterRecord counters_{0, 0, 0};
    // Neither 0 nor 1, so a flag the call did not write can be told from an answer.
    int16_t flag_ = -7;
};

// Takes the values in the order registered, bypassed, run, the same as store_counters.
void expect_counters(const CounterRecord &actual, uint16_t registered, uint16_t bypassed,
                     uint16_t run)
{
    EXPECT_EQ(actual.times_registered, registered);
    EXPECT_EQ(actual.times_bypassed, bypassed);
    EXPECT_EQ(actual.times_run, run);
}

// ---- the prompting sequence -------------------------------------------------------------------

struct Flow {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char *name;
    // One queue for each scripted step, used from the front. A step whose queue is empty returns
    // -1, as a dialog that could not be created.
    Results intro, form, required, method, write, send, success, problem, print, reminder;
    const char *calls;            // after "collect"
    // What the session should change: the registered and the bypassed count go up by one, and the
    // answers section appears in the file.
    bool registered, bypassed, answers_saved;
    // The send results handed to the problem dialog, in order, one for each time it is shown.
    Results problem_results;
};

void PrintTo(const Flow &f, std::ostream *out)
{
    *out << "{" << f.name << ": calls " << zelvo::test::brief_text(f.calls) << (f.registered ? ", registered" : "")
         << (f.bypassed ? ", bypassed" : "") << (f.answers_saved ? ", answers saved" : "") << "}";
}

// Shared by flows that stop at the method dialog; the dialog's own call is included.
const char *const before_method = "collect intro form hardware method";

// The rows fix what each result leads to. 162 ends the session and counts a bypass; from the
// method dialog, 123 sends and 124 prints; form result 1 adds the required dialog and 0 skips it.
// A dialog that cannot be made lets the session go on until the method step, where it ends without
// a bypass. In RetrySucceeds the first send gives 104, the problem dialog answers 123, and line,
// write and send run again; the second send gives 0, which registers.
const Flow flows[] = {
    {"IntroLater", {162}, {}, {}, {}, {}, {}, {}, {}, {}, {},
     "collect intro", false, true, false, {}},
    {"NothingCanBeCreated", {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
     "collect intro form required hardware method", false, false, true, {}},
    {"FormLater", {161}, {162}, {}, {}, {}, {}, {}, {}, {}, {},
     "collect intro form", false, true, true, {}},
    {"MethodLater", {161}, {0}, {}, {162}, {}, {}, {}, {}, {}, {},
     before_method, false, true, true, {}},
    {"RequiredLater", {161}, {1}, {162}, {}, {}, {}, {}, {}, {}, {},
     "collect intro form required", false, true, true, {}},
    {"RequiredOkMethodOther", {161}, {1}, {161}, {145}, {}, {}, {}, {}, {}, {},
     "collect intro form required hardware method", false, false, true, {}},
    {"MethodOtherCode", {161}, {0}, {}, {161}, {}, {}, {}, {}, {}, {},
     before_method, false, false, true, {}},
    {"WriteFails", {161}, {0}, {}, {123}, {1}, {}, {}, {}, {}, {},
     "collect intro form hardware method line write", false, false, true, {}},
    {"SendSucceeds", {161}, {0}, {}, {123}, {0}, {0}, {145}, {}, {}, {},
     "collect intro form hardware method line write send success", true, false, true, {}},
    {"SuccessThenPrint", {161}, {0}, {}, {123}, {0}, {0}, {124}, {}, {0}, {},
     "collect intro form hardware method line write send success print", true, false, true, {}},
    {"SuccessThenPrintFails", {161}, {0}, {}, {123}, {0}, {0}, {124}, {}, {2}, {},
     "collect intro form hardware method line write send success print", true, false, true, {}},
    {"ProblemLater", {161}, {0}, {}, {123}, {0}, {106}, {}, {162}, {}, {},
     "collect intro form hardware method line write send problem", false, true, true, {106}},
    {"ProblemOtherCode", {161}, {0}, {}, {123}, {0}, {106}, {}, {145}, {}, {},
     "collect intro form hardware method line write send problem", false, false, true, {106}},
    {"RetrySucceeds", {161}, {0}, {}, {123}, {0, 0}, {104, 0}, {145}, {123}, {}, {},
     "collect intro form hardware method line write send problem line write send success",
     true, false, true, {104}},
    {"RetryWriteFails", {161}, {0}, {}, {123}, {0, 1}, {104}, {}, {123}, {}, {},
     "collect intro form hardware method line write send problem line write",
     false, false, true, {104}},
    {"RetryThenLater", {161}, {0}, {}, {123}, {0, 0}, {104, 110}, {}, {123, 162}, {}, {},
     "collect intro form hardware method line write send problem line write send problem",
     false, true, true, {104, 110}},
    {"ProblemPrintReminder", {161}, {0}, {}, {123}, {0}, {108}, {}, {124}, {0}, {145},
     "collect intro form hardware method line write send problem print reminder",
     true, false, true, {108}},
    {"ProblemPrintFails", {161}, {0}, {}, {123}, {0}, {108}, {}, {124}, {1}, {},
     "collect intro form hardware method line write send problem print", false, true, true, {108}},
    {"ReminderReprintFails", {161}, {0}, {}, {124}, {}, {}, {}, {}, {0, 1}, {124},
     "collect intro form hardware method print reminder print", true, false, true, {}},
    {"ReminderReprint", {161}, {0}, {}, {124}, {}, {}, {}, {}, {0, 0}, {124},
     "collect intro form hardware method print reminder print", true, false, true, {}},
    {"PrintFails", {161}, {0}, {}, {124}, {}, {}, {}, {}, {2}, {},
     "collect intro form hardware method print", false, true, true, {}},
    {"ReminderNotCreated", {161}, {0}, {}, {124}, {}, {}, {}, {}, {0}, {},
     "collect intro form hardware method print reminder", true, false, true, {}},
};

// Joins the fixture with the parameter interface, so the flow table runs on the same setup as the
// plain tests.
class SessionFlow : public Session, public ::testing::WithParamInterface<Flow> {};

TEST_P(SessionFlow, StepsCountersFlagAndFiles)
{
    const Flow &f = GetParam();
    // Copies the row, because a run empties its queues and the table is const.
    auto queue = [](const Results &r) { return std::deque<int16_t>(r.begin(), r.end()); };
    script_.intro = queue(f.intro);
    script_.form = queue(f.form);
    script_.required = queue(f.required);
    script_.method = queue(f.method);
    script_.write = queue(f.write);
    script_.send = queue(f.send);
    script_.success = queue(f.success);
    script_.problem = queue(f.problem);
    script_.print = queue(f.print);
    script_.reminder = queue(f.reminder);
    // One earlier bypass is below the limit of 5, so the session prompts. The non-zero start also
    // shows that counts are added to and not set: a bypass gives 2, the run gives 5.
    store_counters(0, 1, 4);

    ASSERT_EQ(run(0, 1, 5), 0);

    EXPECT_EQ(calls(), f.calls);
    EXPECT_EQ(script_.problem_results, f.problem_results);
    expect_counters(counters_, f.registered ? 1 : 0, f.bypassed ? 2 : 1, 5);
    // The host's record and the file must agree, so the same numbers are expected from both.
    expect_counters(saved_counters(), f.registered ? 1 : 0, f.bypassed ? 2 : 1, 5);
    EXPECT_EQ(flag_, f.registered ? 1 : 0);
    const IniSection answers = section("User Demographics");
    // The stored file had no answers section, so this key can only come from a save made during
    // the run.
    EXPECT_EQ(answers.count("Survey0A") == 1, f.answers_saved);
    // Every step worked on one record.
    for (const SessionRecord *record : script_.records)
        EXPECT_EQ(record, script_.records.front());
}

INSTANTIATE_TEST_SUITE_P(Paths, SessionFlow, ::testing::ValuesIn(flows),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the counter policy -------------------------------------------------------------------------

TEST_F(Session, AlreadyRegisteredShowsNothingAndCountsTheRun)
{
    store_counters(1, 2, 3);
    ASSERT_EQ(run(0, 1, 5), 0);
    // A registered product returns before the hardware collection; a product at its limit still
    // gets that far.
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(flag_, 1);
    expect_counters(counters_, 1, 2, 4);
    expect_counters(saved_counters(), 1, 2, 4);
}

TEST_F(Session, AlreadyRegisteredWithoutCountingTheRun)
{
    store_counters(1, 2, 3);
    // With count_run 0 the run count stays 3, although the flag still reports the registration.
    ASSERT_EQ(run(0, 0, 5), 0);
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(flag_, 1);
    expect_counters(saved_counters(), 1, 2, 3);
}

// Force brings the prompts back for a registered product, but answering 162 leaves the bypass
// count at 2.
TEST_F(Session, ForcedAfterRegistrationLaterIsNotABypass)
{
    store_counters(1, 2, 3);
    script_.intro = {162};
    ASSERT_EQ(run(1, 1, 5), 0);
    EXPECT_EQ(calls(), "collect intro");
    expect_counters(saved_counters(), 1, 2, 4);
    EXPECT_EQ(flag_, 1) << "the product was registered before this call";
}

TEST_F(Session, ForcedSendRegistersAgain)
{
    store_counters(1, 0, 0);
    script_.intro = {161};
    script_.form = {0};
    script_.method = {123};
    script_.write = {0};
    script_.send = {0};
    script_.success = {145};
    ASSERT_EQ(run(1, 1, 5), 0);
    // A second registration adds to the count, 1 to 2, and does not leave it at 1.
    expect_counters(saved_counters(), 2, 0, 1);
    EXPECT_EQ(flag_, 1);
}

// The same answer without force would raise the bypasses to 3. A forced prompt leaves them at 2,
// even for a product that is not registered.
TEST_F(Session, ForcedBypassOfAnUnregisteredProductIsNotCounted)
{
    store_counters(0, 2, 0);
    script_.intro = {161};
    script_.form = {162};
    ASSERT_EQ(run(1, 0, 5), 0);
    expect_counters(saved_counters(), 0, 2, 0);
    EXPECT_EQ(flag_, 0);
}

TEST_F(Session, LimitReachedShowsNothing)
{
    store_counters(0, 3, 7);
    // 3 bypasses reach the limit of 3, so nothing is shown. The run is still counted, 7 to 8, and
    // the bypass count does not grow.
    ASSERT_EQ(run(0, 1, 3), 0);
    // The collection step runs before the limit is looked at.
    EXPECT_EQ(calls(), "collect");
    EXPECT_EQ(flag_, 0);
    expect_counters(counters_, 0, 3, 8);
    expect_counters(saved_counters(), 0, 3, 8);
}

TEST_F(Session, LimitZeroNeverPromptsUnlessForced)
{
    // Without a file the bypass count is 0, which already reaches a limit of 0.
    ASSERT_EQ(run(0, 1, 0), 0);
    EXPECT_EQ(calls(), "collect");
    // The log grows across runs, so it is cleared to show the second session alone.
    script_.calls.clear();
    script_.intro = {162};
    ASSERT_EQ(run(1, 1, 0), 0);
    EXPECT_EQ(calls(), "collect intro");
    // Both runs are counted, while the forced bypass is not.
    expect_counters(saved_counters(), 0, 0, 2);
}

TEST_F(Session, CountersSaturateAt32767)
{
    store_counters(32767, 0, 32767);
    // The queues before this one are empty, so intro, form and required return -1 and the session
    // still gets to the method dialog. Printing there counts as a registration, which would take
    // 32767 to 32768.
    script_.method = {124};
    script_.print = {0};
    script_.reminder = {145};
    ASSERT_EQ(run(1, 1, 5), 0);
    EXPECT_EQ(section("Registration Counters")["Times Registered"], "32767");
    expect_counters(counters_, 32767, 0, 32767);
}

TEST_F(Session, BypassesAbove32767AreLeftAlone)
{
    // The limit of 65535 is above 40000, so the intro appears and 162 would normally count. A
    // value already past 32767 is neither raised nor cut down.
    store_counters(0, 40000, 0);
    script_.intro = {162};
    ASSERT_EQ(run(0, 1, 65535), 0);
    EXPECT_EQ(calls(), "collect intro");
    expect_counters(saved_counters(), 0, 40000, 1);
}

TEST_F(Session, TheHostsCountersAreReplacedByTheFiles)
{
    store_counters(0, 2, 5);
    // Stale numbers from the host: 9 registrations would stop the prompting if they were believed.
    // The result 0, 3, 6 comes from the file's 0, 2, 5.
    counters_ = {9, 9, 9};
    script_.intro = {162};
    ASSERT_EQ(run(0, 1, 5), 0);
    EXPECT_EQ(calls(), "collect intro") << "9 registrations passed in must not count";
    expect_counters(counters_, 0, 3, 6);
}

TEST_F(Session, DamagedCounterFileStillRunsAndIsWrittenClean)
{
    // Each line is damaged differently: a negative number is taken as 0, one too large for 16 bits
    // as 65535, and a word as 0, which the counted run then raises to 1.
    write_ini("[Registration Counters]\nTimes Registered=-3\nTimes Bypassed=99999999999\n"
              "Times Run=lots\n[User Demographics]\nFirst Name=" + std::string(300, 'n') + "\n");
    ASSERT_EQ(run(0, 1, 0xFFFF), 0);
    EXPECT_EQ(calls(), "collect") << "65535 bypasses reach any limit";
    expect_counters(saved_counters(), 0, 65535, 1);

    script_.intro = {161};
    script_.form = {162};
    // Forced, because the 65535 bypasses would stop the prompting again. This time the form is
    // reached and the answers are saved.
    ASSERT_EQ(run(1, 1, 0xFFFF), 0);
    // The 300 characters were cut to the field's 49 when read, and the shorter name is what goes
    // back to the file.
    EXPECT_EQ(section("User Demographics")["First Name"], std::string(49, 'n'));
    expect_counters(saved_counters(), 0, 65535, 2);
}

// ---- answers, record and files ------------------------------------------------------------------

TEST_F(Session, FirstRunWithoutAFile)
{
    ASSERT_FALSE(fs::exists(ini_));
    script_.intro = {161};
    script_.form = {162};
    // A value the form cannot give, so a callback that did not run is not mistaken for an empty
    // name.
    std::string first_name_seen = "unset";
    script_.on_form = [&](SessionRecord *r) { first_name_seen = r->first_name; };
    ASSERT_EQ(run(0, 1, 5), 0);
    EXPECT_EQ(first_name_seen, "");
    IniSection answers = section("User Demographics");
    // Survey answers that nobody has given are saved as X, not as empty values.
    EXPECT_EQ(answers["Survey0A"], "X");
    EXPECT_EQ(answers["Survey0B"], "X");
    expect_counters(saved_counters(), 0, 1, 1);
    struct stat info {};
    ASSERT_EQ(stat(ini_.c_str(), &info), 0);
    // The file holds personal answers, so it is created readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Session, RegisterLaterOnTheFormSavesWhatWasTyped)
{
    write_ini("[User Demographics]\nCompany=Acme\nFax=555-0199\nSerial Number=KS-7\n");
    script_.intro = {161};
    script_.form = {162};
    script_.on_form = [](SessionRecord *r) {
        // The saved answers must be in the record before the form opens, so that the user finds
        // them filled in.
        EXPECT_STREQ(r->company, "Acme");
        EXPECT_STREQ(r->serial_number, "KS-7");
        std::strcpy(r->first_name, "Ada");
        // Clearing a field is a change too. It has to replace "Acme" in the file with an empty
        // value.
        r->company[0] = '\0';
    };
    ASSERT_EQ(run(0, 1, 5), 0);
    IniSection answers = section("User Demographics");
    EXPECT_EQ(answers["First Name"], "Ada");
    // Tested before the lookup below, because operator[] on a missing key would insert an empty
    // value and make that check pass.
    ASSERT_EQ(answers.count("Company"), 1u);
    EXPECT_EQ(answers["Company"], "");
    // Fields the form did not touch go back to the file unchanged.
    EXPECT_EQ(answers["Fax"], "555-0199");
    EXPECT_EQ(answers["Serial Number"], "KS-7");
    expect_counters(saved_counters(), 0, 1, 1);
}

TEST_F(Session, RequiredInformationIsSavedAgain)
{
    script_.intro = {161};
    script_.form = {1};
    // The session ends as a bypass here, yet the zip typed in this dialog has to be in the file
    // along with the form's answers.
    script_.required = {162};
    script_.on_form = [](SessionRecord *r) { std::strcpy(r->first_name, "Ada"); };
    script_.on_required = [](SessionRecord *r) { std::strcpy(r->zip, "97209"); };
    ASSERT_EQ(run(0, 1, 5), 0);
    IniSection answers = section("User Demographics");
    EXPECT_EQ(answers["First Name"], "Ada");
    EXPECT_EQ(answers["Zip"], "97209");
}

TEST_F(Session, HardwareSummarySeesXCodesAndTheSavedAnswers)
{
    // Saved answers have to be loaded before the collection step, which is where the survey value
    // is read.
    write_ini("[User Demographics]\nSurvey0A=B\n");
    std::string survey_seen;
    script_.on_collect = [&](SessionRecord *r) { survey_seen = r->survey_a; };
    script_.intro = {162};
    ASSERT_EQ(run(0, 1, 5), 0);
    ASSERT_EQ(script_.codes_at_collect.size(), 1u);
    // Twelve placeholders at this point: the step starts from X codes and not from leftovers.
    EXPECT_EQ(script_.codes_at_collect[0], "XXXXXXXXXXXX");
    EXPECT_EQ(survey_seen, "B");
}

TEST_F(Session, RecordCarriesTheEditionAndTheLibrarysState)
{
    // A global request that the next session takes over and resets, so the second run below sees
    // 0.
    ctl3d_pending = 1;
    SessionRecord seen{};
    // Copies the whole record, because the session frees it before run returns and a pointer would
    // then be dangling.
    script_.on_collect = [&](SessionRecord *r) { seen = *r; };
    script_.intro = {162};
    ASSERT_EQ(run(0, 1, 5), 0);
    EXPECT_EQ(seen.instance, library_instance);
    EXPECT_EQ(seen.ctl3d_active, 1);
    EXPECT_EQ(ctl3d_pending, 0) << "the 3-D request applies to one call";
    EXPECT_STREQ(seen.product_name, "Kestrin");
    EXPECT_STREQ(seen.ini_file, "zelvtovr.ini");
    EXPECT_STREQ(seen.client_code, "136");

    // The first run used up the queue, so the answer has to be supplied again.
    script_.intro = {162};
    ASSERT_EQ(run(0, 1, 5), 0);
    EXPECT_EQ(seen.ctl3d_active, 0);
}

// ---- writes of the INI file -------------------------------------------------------------------

// A registered product whose run is not counted changes nothing: the file is not written at all.
TEST_F(Session, NothingChangedWritesNothing)
{
    store_counters(1, 0, 7);
    struct stat before {};
    ASSERT_EQ(stat(ini_.c_str(), &before), 0);
    // The count belongs to the whole process, so the test compares differences and not absolute
    // values.
    const int replaces = zelvo::plat::profile_replace_count();
    ASSERT_EQ(run(0, 0, 5), 0);
    EXPECT_EQ(flag_, 1);
    EXPECT_EQ(zelvo::plat::profile_replace_count(), replaces);
    struct stat after {};
    ASSERT_EQ(stat(ini_.c_str(), &after), 0);
    // A replaced file would have a new inode, and one rewritten in place a new modification time,
    // so the two checks cover both ways of writing.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // The INI file is the directory's single entry; no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(windir_), fs::directory_iterator()), 1);

    // Counting the run is one replace.
    ASSERT_EQ(run(0, 1, 5), 0);
    // The changed run count costs one replacement, even though the registration and bypass counts
    // are saved with it.
    EXPECT_EQ(zelvo::plat::profile_replace_count(), replaces + 1);
    expect_counters(saved_counters(), 1, 0, 8);
}

// Each save is one replace of the file, made when its step ends, so the answers are on disk
// before the card goes on to the hardware summary and the sending: a crash later loses none.
TEST_F(Session, EachSaveIsOneReplaceAndOnDiskWhenItsStepEnds)
{
    script_.intro = {161};
    script_.form = {1};
    script_.required = {161};
    script_.method = {162};
    script_.on_form = [](SessionRecord *r) { std::strcpy(r->first_name, "Ada"); };
    const std::string ini = ini_;
    // Runs while the session is still going on, so it sees the file as it is between the form and
    // the required dialog.
    script_.on_required = [ini](SessionRecord *r) {
        std::ifstream file(ini);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("First Name=Ada"), std::string::npos) << "the form's answers are on disk";
        std::strcpy(r->zip, "97209");
    };
    const int replaces = zelvo::plat::profile_replace_count();
    ASSERT_EQ(run(0, 1, 5), 0);
    EXPECT_EQ(calls(), "collect intro form required hardware method");
    // The answers after the form, again after the required information, then the counters.
    EXPECT_EQ(zelvo::plat::profile_replace_count(), replaces + 3);
    IniSection answers = section("User Demographics");
    EXPECT_EQ(answers["First Name"], "Ada");
    EXPECT_EQ(answers["Zip"], "97209");
    // 162 at the method dialog counts as a bypass, and the counters go out in the last of the
    // three saves.
    expect_counters(saved_counters(), 0, 1, 1);
}

// ---- refused arguments --------------------------------------------------------------------------

TEST_F(Session, UnusableArgumentsChangeNothing)
{
    auto dead_widget = std::make_unique<QWidget>();
    HWND dead = zelvo_window_from_widget(dead_widget.get());
    // The handle now refers to a destroyed widget. It is not null, so the call has to find out for
    // itself that no window is behind it.
    dead_widget.reset();

    CounterRecord counters{4, 5, 6};
    int16_t flag = -7;
    // Each call has one unusable argument and otherwise good ones, so that argument must be the
    // cause of the -1.
    EXPECT_EQ(ZELVO_REGISTER(nullptr, 0, 1, 5, &counters, &flag), -1);
    EXPECT_EQ(ZELVO_REGISTER(dead, 0, 1, 5, &counters, &flag), -1);
    EXPECT_EQ(ZELVO_REGISTER(owner_, 0, 1, 5, nullptr, &flag), -1);
    EXPECT_EQ(ZELVO_REGISTER(owner_, 0, 1, 5, &counters, nullptr), -1);
    EXPECT_EQ(calls(), "");
    // Checked after all four calls: a refused call must write neither to the counters nor to the
    // flag it was given.
    expect_counters(counters, 4, 5, 6);
    EXPECT_EQ(flag, -7);
    // No refused call may create the file either.
    EXPECT_FALSE(fs::exists(ini_));
}

TEST_F(Session, NoMemoryForTheRecordChangesNothing)
{
    store_counters(0, 1, 2);
    // 0 makes the very next global memory request fail, which is the one for the session record.
    zelvo::plat::inject_allocation_failure(0);
    const int16_t result = run(0, 1, 5);
    // Turned off before the checks, since the setting is global and would carry over into later
    // tests.
    zelvo::plat::inject_allocation_failure(-1);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(flag_, -7);
    // The host's counters keep their starting zeros; the 0, 1, 2 in the file are not copied to
    // them when the call fails.
    expect_counters(counters_, 0, 0, 0);
    expect_counters(saved_counters(), 0, 1, 2);
}

}  // namespace
