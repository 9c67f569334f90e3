// The session's print paths with the real card writer and ZELVO_PRINT into a PDF file: a printed
// card after a sent one, Print after a failed send with the reminder, a failed print as a bypass.
#include <QWidget>

#include <deque>
#include <memory>

#include "front_end/card_text.h"
#include "front_end/session_steps.h"
#include "platform/module/module.h"
#include "print_fixture.h"
#include "zelvdlg.h"
#include "zelvsys.h"
#include "zelvo_host.h"

namespace plat = zelvo::plat;
using namespace print_test;

namespace {

// The dialogs answer from these lists; the card is written and printed for real.
struct Answers {
    // Each list answers one dialog, front to back, while shown records the order of these calls,
    // prints included.
    std::deque<int16_t> method, send, success, problem, reminder;
    std::vector<std::string> shown;
    std::function<void()> on_reminder;
};

// The session steps are plain functions without a context argument, so they reach the running
// test's script through this pointer, set in SetUp and cleared in TearDown.
Answers *answers = nullptr;

// The name is recorded before the answer is looked up, so a dialog the script did not foresee
// still appears in shown; it then gets -1.
int16_t next(std::deque<int16_t> &list, const char *name) {
    answers->shown.emplace_back(name);
    if (list.empty())
        return -1;
    int16_t r = list.front();
    list.pop_front();
    return r;
}

void no_survey(SessionRecord *) {}
int16_t any_dialog(HWND, SessionRecord *) { return 0; }
int16_t register_now(HWND, SessionRecord *) { return command_register_now; }
int16_t form_complete(HWND, SessionRecord *r) {
    std::snprintf(r->first_name, sizeof r->first_name, "Grace");
    std::snprintf(r->last_name, sizeof r->last_name, "Hopper");
    return 0;
}
int16_t method(HWND, SessionRecord *) { return next(answers->method, "method"); }
int16_t written(SessionRecord *) { return 0; }
int16_t send(HWND, SessionRecord *) { return next(answers->send, "send"); }
int16_t success(HWND, SessionRecord *) { return next(answers->success, "success"); }
int16_t problem(HWND, int16_t, SessionRecord *) { return next(answers->problem, "problem"); }
// Unlike the scripted dialogs this does real work and passes on its result, so a cancelled Print
// Setup reaches the session as a failed print.
int16_t card(SessionRecord *r) {
    answers->shown.emplace_back("print");
    return write_card_text(r);
}
int16_t reminder(HWND, SessionRecord *) {
    // Runs before the answer is given, so a test can change how the platform behaves for a reprint
    // the answer asks for.
    if (answers->on_reminder)
        answers->on_reminder();
    return next(answers->reminder, "reminder");
}

// Filled by position, so the order must follow the members of SessionSteps. Several of these
// functions share one signature, and the compiler would not notice two of them swapped.
constexpr SessionSteps print_steps = {
    no_survey, any_dialog, register_now, form_complete, register_now, method, any_dialog,
    written,   send,       success,      problem,       card,          reminder,
};

class SessionPrint : public PrintTest {
protected:
    void SetUp() override {
        // The base set-up comes first because it provides the application object, without which Qt
        // can't create a widget.
        PrintTest::SetUp();
        host = std::make_unique<QWidget>();
        owner = zelvo_window_from_widget(host.get());
        answers = &script;
        previous = set_session_steps(&print_steps);
    }
    void TearDown() override {
        // The old steps go back before the answers they use are cleared. The check for card files
        // has to run before the base TearDown, which deletes the test's directory.
        set_session_steps(previous);
        answers = nullptr;
        host.reset();
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(plat::private_temp_directory(), ec))
            EXPECT_NE(e.path().filename().string().rfind("reg", 0), 0u) << "card file left";
        PrintTest::TearDown();
    }
    int16_t run() { return ZELVO_REGISTER(owner, 0, 1, 5, &counters, &flag); }
    bool printed_card() {
        auto pages = pdf_pages(pdf);
        return pages.size() == 1 && pages[0].find("Registration Card") != std::string::npos &&
               pages[0].find("Hopper") != std::string::npos;
    }

    std::unique_ptr<QWidget> host;
    HWND owner = nullptr;
    Answers script;
    const SessionSteps *previous = nullptr;
    CounterRecord counters{0, 0, 0};
    // Starts at a value no test expects, so a 0 or 1 shows that ZELVO_REGISTER wrote it.
    int16_t flag = -1;
};

using Shown = std::vector<std::string>;

TEST_F(SessionPrint, SentThenPrintedCountsOneRegistrationWithoutReminder) {
    script.method = {command_send};
    script.send = {0};
    script.success = {command_print};
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(script.shown, (Shown{"method", "send", "success", "print"}));
    EXPECT_TRUE(printed_card());
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(counters.times_registered, 1);
    EXPECT_EQ(counters.times_bypassed, 0);
}

TEST_F(SessionPrint, PrintAfterFailedSendShowsTheReminderAndRegisters) {
    script.method = {command_send};
    script.send = {int16_t{ZELVO_ERR_NO_MODEM}};
    script.problem = {command_print};
    script.reminder = {command_continue};
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(script.shown, (Shown{"method", "send", "problem", "print", "reminder"}));
    EXPECT_TRUE(printed_card());
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(counters.times_registered, 1);
    EXPECT_EQ(counters.times_bypassed, 0);
}

TEST_F(SessionPrint, FailedPrintCountsAsABypass) {
    // Cancelling Print Setup makes the real print fail. The session still returns 0 and the run is
    // counted, but no reminder follows.
    plat::answer_print_setup(plat::SetupAnswer::cancel);
    script.method = {command_print};
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(script.shown, (Shown{"method", "print"}));
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(counters.times_registered, 0);
    EXPECT_EQ(counters.times_bypassed, 1);
    EXPECT_EQ(counters.times_run, 1);
}

// The send has already registered, so the failed print after it neither clears the flag nor adds a
// bypass.
TEST_F(SessionPrint, FailedPrintAfterASuccessfulSendIsNoBypass) {
    plat::answer_print_setup(plat::SetupAnswer::cancel);
    script.method = {command_send};
    script.send = {0};
    script.success = {command_print};
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(counters.times_registered, 1);
    EXPECT_EQ(counters.times_bypassed, 0);
}

TEST_F(SessionPrint, FailedReprintFromTheReminderStillRegisters) {
    // Two prints: the one chosen as the method succeeds, then the reminder's answer asks for
    // another, which fails. No second reminder follows, and the PDF checked below is from the
    // first print.
    script.method = {command_print};
    script.reminder = {command_print};
    // The first card prints; the user then cancels the Print Setup of the reprint.
    script.on_reminder = [] { plat::answer_print_setup(plat::SetupAnswer::cancel); };
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(script.shown, (Shown{"method", "print", "reminder", "print"}));
    EXPECT_TRUE(printed_card());
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(counters.times_registered, 1);
    EXPECT_EQ(counters.times_bypassed, 0);
}

}  // namespace
