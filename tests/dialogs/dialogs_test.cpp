// The prompt and outcome dialogs with a scripted user on the offscreen platform: texts completed
// with the edition's names, initial focus, the buttons' results and close requests, the outside-
// line dialog's dial string, the status window with its Cancel, and the hand-off's give-backs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dialogs/card_script.h"
#include "front_end/dialogs.h"
#include "front_end/library.h"
#include "front_end/session_steps.h"
#include "platform/files/files.h"
#include "services/common/run_flags.h"
#include "services/status/status.h"
#include "zelvsys.h"

namespace {

using namespace card_test;

class CardDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::ensure_application();
        // Fields that init_session_record does not set start at zero this way. The instance has to
        // be stored after the memset, which would wipe it.
        std::memset(&record, 0, sizeof record);
        record.instance = library_instance;
        init_session_record(&record);
        // Done after the initialisation, so the codes hold this filler whatever was put there
        // before.
        std::memset(record.codes, 'X', code_count);
    }
    // The transmit function, the status window and the run flags outlive a single test. They are
    // put back here rather than in the tests, because a failed ASSERT leaves a test early and this
    // still runs.
    void TearDown() override
    {
        set_transmit_function(nullptr);
        close_status_window();
        zelvo::sys::run_flags() = {};
    }
    PrivateTmpdir tmpdir;   // before the record: its transfer file goes there
    SessionRecord record;
};

// ---- intro, method, success, reminder -------------------------------------------------------

struct Ending {
    const char *what;
    std::function<void(HWND)> act;
    int16_t result;
};

// Shows the dialog once for each ending. The script must exist before show is called, since its
// constructor installs the hook that notices the dialog; show then returns only after the action
// has ended it. A fresh script per ending gives each one its own step and time limit. A dialog
// with another number is closed with -77, which matches none of the expected results.
void expect_endings(uint16_t number, int16_t (*show)(HWND, SessionRecord *), SessionRecord *record,
                    std::initializer_list<Ending> endings)
{
    for (const Ending &ending : endings) {
        CardScript script;
        script.then(number, ending.act);
        EXPECT_EQ(show(nullptr, record), ending.result) << number << ": " << ending.what;
        EXPECT_TRUE(script.unexpected.empty());
        EXPECT_FALSE(script.timed_out);
    }
}

std::function<void(HWND)> clicking(int id)
{
    // The id is captured by value because the returned function is called after clicking() has
    // returned.
    return [id](HWND d) { click(d, id); };
}
// Asks the dialog to close instead of ending it with a chosen result, so the dialog decides what a
// close means: 162 for most callers below, 145 for the reminder.
void closing(HWND d) { plat::request_close(d); }
void pressing_enter(HWND d) { plat::press_key(d, plat::Key::Enter); }

TEST_F(CardDialogs, IntroNamesProductAndCompanyAndFocusesRegisterNow)
{
    std::string text, benefits;
    bool focus_on_register_now = false;
    CardScript script;
    // The action only records what it sees, into locals captured by reference; they stay alive
    // because show_intro_dialog does not return until the dialog has ended. The comparisons follow
    // once the text is complete and the dialog is gone.
    script.then(103, [&](HWND d) {
        text = text_of(d, 167);
        benefits = text_of(d, 168);
        focus_on_register_now = plat::GetFocus() == item(d, 161);
        screenshot(d, "103-intro");
        click(d, 161);
    });
    EXPECT_EQ(show_intro_dialog(nullptr, &record), 161);
    // A "%1" left in the text would mean that the product name was not filled in.
    EXPECT_EQ(text.find("%1"), std::string::npos);
    EXPECT_NE(text.find("register your copy of Kestrin."), std::string::npos) << text;
    EXPECT_NE(benefits.find("special discounts on Tovaris, Inc. products."), std::string::npos) << benefits;
    EXPECT_TRUE(focus_on_register_now);
}

TEST_F(CardDialogs, IntroEndsWithItsButtonsAndACloseIsRegisterLater)
{
    expect_endings(103, show_intro_dialog, &record,
                   {{"Register Now", clicking(161), 161},
                    {"Register Later", clicking(162), 162},
                    {"Enter", pressing_enter, 161},
                    {"close", closing, 162}});
}

TEST_F(CardDialogs, MethodNamesProductAndFocusesSend)
{
    std::string text;
    bool focus_on_send = false;
    CardScript script;
    script.then(106, [&](HWND d) {
        text = text_of(d, 166);
        focus_on_send = plat::GetFocus() == item(d, 123);
        screenshot(d, "106-method");
        click(d, 124);
    });
    EXPECT_EQ(show_method_dialog(nullptr, &record), 124);
    EXPECT_EQ(text, "Please choose a method to register Kestrin.");
    EXPECT_TRUE(focus_on_send);
    // The script above is still alive here, but its only step is done. Each script made inside
    // expect_endings takes over the dialog hook and clears it when destroyed, so no further step
    // could be run by the outer one after this call.
    expect_endings(106, show_method_dialog, &record,
                   {{"Send", clicking(123), 123}, {"Register Later", clicking(162), 162}, {"close", closing, 162}});
}

TEST_F(CardDialogs, SuccessNamesProductAndFocusesPrint)
{
    std::string text;
    bool focus_on_print = false;
    CardScript script;
    script.then(109, [&](HWND d) {
        text = text_of(d, 167);
        focus_on_print = plat::GetFocus() == item(d, 124);
        screenshot(d, "109-success");
        click(d, 145);
    });
    EXPECT_EQ(show_success_dialog(nullptr, &record), 145);
    // rfind with position 0 can match only at the very start, so this checks how the text begins
    // and leaves the rest open.
    EXPECT_EQ(text.rfind("Your copy of Kestrin is now registered!", 0), 0u) << text;
    EXPECT_TRUE(focus_on_print);
    // Closing gives 162, which differs from both Print (124) and Continue (145), so the caller can
    // tell a close from either button.
    expect_endings(109, show_success_dialog, &record,
                   {{"Print", clicking(124), 124}, {"Enter", pressing_enter, 124}, {"close", closing, 162}});
}

TEST_F(CardDialogs, ReminderFocusesContinueAndACloseIsContinue)
{
    std::string text;
    bool focus_on_continue = false;
    CardScript script;
    script.then(113, [&](HWND d) {
        text = text_of(d, 167);
        focus_on_continue = plat::GetFocus() == item(d, 145);
        screenshot(d, "113-reminder");
        click(d, 124);
    });
    EXPECT_EQ(show_reminder_dialog(nullptr, &record), 124);
    EXPECT_EQ(text, "To register your copy of Kestrin, please either:");
    EXPECT_TRUE(focus_on_continue);
    // Unlike the other prompts, a close here gives the same result as Continue, 145, not 162.
    expect_endings(113, show_reminder_dialog, &record,
                   {{"Continue", clicking(145), 145}, {"close", closing, 145}});
}

// ---- transmission problem ---------------------------------------------------------------------

TEST_F(CardDialogs, ProblemDialogShowsTheTextOfEachResult)
{
    struct Case {
        int16_t result;
        const char *text;
    };
    const Case cases[] = {
        {101, "File I/O error."},   {102, "Generic error."},         {104, "Cannot find a modem."},
        {106, "Can't connect to server."}, {110, "User Abort."},     {111, "Generic error."},
        {-1, "Generic error."},
    };
    for (const Case &c : cases) {
        std::string shown;
        bool focus_on_retry = false;
        CardScript script;
        script.then(108, [&](HWND d) {
            shown = text_of(d, 141);
            focus_on_retry = plat::GetFocus() == item(d, 123);
            // One picture is enough: every case would save under the same name and replace the one
            // before.
            if (c.result == 106)
                screenshot(d, "108-problem");
            click(d, 162);
        });
        // Despite its name, error_text_for shows dialog 108 and returns the id of the button that
        // ended it. The text itself has to be read from control 141 while the dialog is open.
        EXPECT_EQ(error_text_for(nullptr, c.result, &record), 162);
        EXPECT_EQ(shown, c.text) << c.result;
        EXPECT_TRUE(focus_on_retry);
    }
}

TEST_F(CardDialogs, ProblemDialogButtonsAndClose)
{
    // Written out instead of using expect_endings, because error_text_for takes a result code as
    // well and does not fit that function's show parameter.
    for (const Ending &ending : {Ending{"Retry", clicking(123), 123}, Ending{"Print", clicking(124), 124},
                                 Ending{"Enter", pressing_enter, 123}, Ending{"close", closing, 162}}) {
        CardScript script;
        script.then(108, ending.act);
        EXPECT_EQ(error_text_for(nullptr, 108, &record), ending.result) << ending.what;
    }
}

// ---- outside line -----------------------------------------------------------------------------

struct LineCase {
    const char *prefix;
    bool dial_one;
    bool wait_for_tone;
    const char *dial_string;
    uint16_t blind_dial;
};

TEST_F(CardDialogs, OutsideLineBuildsTheDialString)
{
    // blind_dial is the reverse of the wait-for-tone box: only the third case clears the box, and
    // only there is 1 expected. The record is reused, so each pass must overwrite the dial string
    // of the previous one.
    const LineCase cases[] = {
        {"", true, true, "18005550136", 0},
        {"", false, true, "8005550136", 0},
        {"9", true, false, "9,18005550136", 1},
        {"9", false, true, "9,8005550136", 0},
    };
    for (const LineCase &c : cases) {
        CardScript script;
        script.then(110, [&](HWND d) {
            plat::type_text(item(d, 143), c.prefix);
            // The dialog comes up with "dial 1" chosen and the tone box checked, so a click is
            // needed only where a case differs from that. Clicking 170 unconditionally would clear
            // the box in the cases that want it checked.
            if (!c.dial_one)
                click(d, 160);
            if (!c.wait_for_tone)
                click(d, 170);
            click(d, 145);
        });
        EXPECT_EQ(show_line_dialog(nullptr, &record), 145);
        EXPECT_STREQ(record.dial_string, c.dial_string) << c.prefix;
        EXPECT_EQ(record.blind_dial, c.blind_dial) << c.prefix;
    }
}

TEST_F(CardDialogs, OutsideLineStartsTheSameEachTimeItIsShown)
{
    struct State {
        // The starting values differ from everything expected below, so a state that was never
        // filled in fails the checks instead of passing by chance.
        std::string prefix = "?";
        unsigned wait = 9, one = 9, not_one = 9;
        bool focus_on_prefix = false;
    } first, second;
    auto look = [](HWND d, State &s) {
        s.prefix = text_of(d, 143);
        s.wait = plat::IsDlgButtonChecked(d, 170);
        s.one = plat::IsDlgButtonChecked(d, 159);
        s.not_one = plat::IsDlgButtonChecked(d, 160);
        s.focus_on_prefix = plat::GetFocus() == item(d, 143);
    };
    // One script serves both calls of show_line_dialog. Its two steps have the same dialog number
    // and are used up in order, the first by the first call.
    CardScript script;
    script.then(110, [&](HWND d) {
        look(d, first);
        plat::type_text(item(d, 143), "9");
        click(d, 160);
        click(d, 170);
        screenshot(d, "110-outside-line");
        click(d, 145);
    });
    // As after Retry: the dialog comes up again.
    script.then(110, [&](HWND d) {
        look(d, second);
        plat::press_key(d, plat::Key::Enter);   // Continue is the default button
    });
    EXPECT_EQ(show_line_dialog(nullptr, &record), 145);
    EXPECT_STREQ(record.dial_string, "9,8005550136");
    EXPECT_EQ(show_line_dialog(nullptr, &record), 145);
    for (const State *s : {&first, &second}) {
        EXPECT_EQ(s->prefix, "");
        EXPECT_EQ(s->wait, plat::BST_CHECKED);
        EXPECT_EQ(s->one, plat::BST_CHECKED);
        EXPECT_EQ(s->not_one, plat::BST_UNCHECKED);
        EXPECT_TRUE(s->focus_on_prefix);
    }
    // Nothing from the first showing carries over: it had a prefix, no 1 and the tone box cleared,
    // yet the second, accepted untouched, gives the plain number with its 1 and blind_dial 0.
    EXPECT_STREQ(record.dial_string, "18005550136");
    EXPECT_EQ(record.blind_dial, 0);
}

TEST_F(CardDialogs, AnOverlongPrefixStillLeavesTheWholeNumber)
{
    CardScript script;
    script.then(110, [&](HWND d) {
        plat::type_text(item(d, 143), std::string(80, '9').c_str());
        click(d, 145);
    });
    EXPECT_EQ(show_line_dialog(nullptr, &record), 145);
    const std::string dial = record.dial_string;
    // 80 nines are typed and 37 of them remain: 37 + comma + 1 + ten digits = 49.
    EXPECT_EQ(dial.size(), 49u);
    EXPECT_EQ(dial.substr(dial.size() - 12), ",18005550136");
}

TEST_F(CardDialogs, ClosingTheOutsideLineDialogLeavesTheDialStringAlone)
{
    // A marker that no dialog could build. The prefix typed below gives the dialog something to
    // store, so the marker surviving shows that a close discards the input.
    std::strcpy(record.dial_string, "before");
    CardScript script;
    script.then(110, [&](HWND d) {
        plat::type_text(item(d, 143), "9");
        plat::request_close(d);
    });
    EXPECT_EQ(show_line_dialog(nullptr, &record), 162);
    EXPECT_STREQ(record.dial_string, "before");
}

// ---- status window and callback ---------------------------------------------------------------

std::string message_text(int32_t number)
{
    // Starts empty, so a number for which nothing is written comes back as an empty string, which
    // the callers can test for.
    char text[81] = "";
    ZELVO_CODETOSTRING(number, text);
    return text;
}

TEST_F(CardDialogs, StatusCallbackShowsTheMessageTextAndZeroLeavesIt)
{
    HWND status = open_status_window(nullptr, &record);
    ASSERT_NE(status, nullptr);
    ASSERT_EQ(status_dialog_window(), status);
    EXPECT_TRUE(plat::IsWindowVisible(status));
    EXPECT_EQ(plat::GetFocus(), item(status, 2));
    EXPECT_EQ(text_of(status, 141), "");
    const std::string dialing = message_text(107);
    // The status text starts out empty as well. If this message were empty too, the comparison
    // after USERINFO would pass even when nothing had been written.
    ASSERT_FALSE(dialing.empty());
    USERINFO(107);
    EXPECT_EQ(text_of(status, 141), dialing);
    USERINFO(0);
    EXPECT_EQ(text_of(status, 141), dialing);
    screenshot(status, "111-status");
    close_status_window();
    EXPECT_FALSE(plat::IsWindow(status));
    EXPECT_EQ(status_dialog_window(), nullptr);
    USERINFO(107);   // no window: nothing to write into, and no crash
}

TEST_F(CardDialogs, CancelTwiceAbortsOnceAndTheSecondPressDoesNothing)
{
    HWND status = open_status_window(nullptr, &record);
    ASSERT_NE(status, nullptr);
    click(status, 2);
    // Cancel only marks the abort as pending; the run flags stay untouched until the next USERINFO
    // call carries it over.
    EXPECT_TRUE(abort_pending());
    EXPECT_FALSE(plat::IsWindowEnabled(item(status, 2)));
    // The button is disabled by now, so this click and the Escape after it try both ways of
    // cancelling again; neither may close the window or change the pending state.
    click(status, 2);
    plat::press_key(status, plat::Key::Escape);
    EXPECT_TRUE(abort_pending());
    EXPECT_EQ(zelvo::sys::run_flags().abort_request, 0);   // not passed on before a report
    EXPECT_TRUE(plat::IsWindow(status));                   // the window stays

    USERINFO(0);   // a report without a text still passes the abort on
    EXPECT_FALSE(abort_pending());
    EXPECT_EQ(zelvo::sys::run_flags().abort_request, 1);
    // Both flags are now set for the whole process; TearDown clears them, or a later test would
    // start with an abort already requested.
    EXPECT_EQ(zelvo::sys::run_flags().abort_flag, 1);
}

// ---- the hand-off ---------------------------------------------------------------------------

struct TransmitCall {
    int calls = 0;
    HINSTANCE instance = nullptr;
    HWND owner = nullptr;
    ZELVO_PROGRESSPROC callback = nullptr;
    // flags starts at -1 because 0 is one of the values expected from a real call.
    int16_t detail = 0, attempts = 0, seconds = 0, port = 0, protocol = 0, block = 0, flags = -1;
    int32_t baud = 0;
    std::string file, number, code;
    bool file_there = false;
    bool status_shown = false;
    std::string status_text;
    bool info_codes = false;
    // Also -1, so that 0 can only mean that a report was made and no abort was requested.
    int16_t abort_request_first_report = -1;
    bool press_cancel = false;
    int16_t abort_request_after = 0;
    int16_t result = 0;
};
// The transmit function is a plain function pointer without a context argument, so the record of
// the call is reached through this global. A test must point it at a live TransmitCall before
// send_registration runs, as fake_transmit uses it unchecked.
TransmitCall *transmit_call = nullptr;

// Stands in for the real transmission: it notes its arguments and the state around the call,
// reports progress as a transmission would, and returns the result the test chose. What it sees
// here, such as the transfer file and the status window, is gone once send_registration returns,
// so it has to be sampled now.
int16_t fake_transmit(HINSTANCE instance, HWND owner, ZELVO_PROGRESSPROC callback, int16_t detail,
                      const char *file, const char *number, const char *code, int16_t attempts,
                      int16_t seconds, int16_t port, int32_t baud, int16_t protocol, int16_t block,
                      int16_t flags)
{
    TransmitCall &t = *transmit_call;
    ++t.calls;
    t.instance = instance;
    t.owner = owner;
    t.callback = callback;
    t.detail = detail;
    t.file = file;
    t.number = number;
    t.code = code;
    t.attempts = attempts;
    t.seconds = seconds;
    t.port = port;
    t.baud = baud;
    t.protocol = protocol;
    t.block = block;
    t.flags = flags;
    t.file_there = plat::file_exists(file);
    HWND status = status_dialog_window();
    t.status_shown = status && plat::IsWindowVisible(status);
    t.info_codes = zelvo::sys::info_code_mode();
    callback(107);
    // Read after the first report, not before it, because a pending cancel reaches the run flags
    // only through a report.
    t.abort_request_first_report = zelvo::sys::run_flags().abort_request;
    t.status_text = status ? text_of(status, 141) : "";
    if (t.press_cancel && status) {
        click(status, 2);
        // The click alone leaves the abort pending; this report without a text passes it on, so
        // the flag read next should be 1.
        callback(0);
        t.abort_request_after = zelvo::sys::run_flags().abort_request;
    }
    return t.result;
}

TEST_F(CardDialogs, HandOffPassesTheFourteenArgumentsAndDeletesTheFile)
{
    std::strcpy(record.dial_string, "9,18005550136");
    std::strcpy(record.first_name, "Ada");
    for (uint16_t blind : {0, 1}) {
        for (int16_t result : {0, 108}) {
            TransmitCall call;
            call.result = result;
            transmit_call = &call;
            set_transmit_function(fake_transmit);
            record.blind_dial = blind;
            // Switched off before each call, so finding the mode on inside fake_transmit shows
            // that send_registration turned it on itself.
            ZELVO_INFOCODES(0);
            EXPECT_EQ(send_registration(nullptr, &record), result);
            EXPECT_EQ(call.calls, 1);
            EXPECT_EQ(call.instance, record.instance);
            EXPECT_EQ(call.owner, nullptr);
            EXPECT_EQ(call.callback, &USERINFO);
            EXPECT_EQ(call.detail, 2);
            EXPECT_EQ(call.file, record.transfer_file);
            EXPECT_EQ(call.number, "9,18005550136");
            EXPECT_EQ(call.code, "TOVRS");
            EXPECT_EQ(call.attempts, 2);
            EXPECT_EQ(call.seconds, 50);
            EXPECT_EQ(call.port, 1);
            EXPECT_EQ(call.baud, 2400);
            EXPECT_EQ(call.protocol, 2);
            EXPECT_EQ(call.block, 200);
            // Only the blind dial setting changes the flags: 8 when it is 1, otherwise 0.
            EXPECT_EQ(call.flags, blind ? 8 : 0);
            EXPECT_TRUE(call.file_there);
            EXPECT_TRUE(call.status_shown);
            EXPECT_TRUE(call.info_codes);   // reports come to the callback as message numbers
            EXPECT_EQ(call.status_text, message_text(107));
            // Whatever the result: no file, no status window.
            EXPECT_FALSE(plat::file_exists(record.transfer_file));
            EXPECT_EQ(status_dialog_window(), nullptr);
        }
    }
    transmit_call = nullptr;
}

TEST_F(CardDialogs, ACancelLeftFromAnEarlierRunDoesNotAbortTheNextOne)
{
    // Cancel pressed after the last report of a run: nothing passed it on.
    HWND status = open_status_window(nullptr, &record);
    ASSERT_NE(status, nullptr);
    click(status, 2);
    // Without a cancel actually pending at this point, the rest of the test would prove nothing.
    ASSERT_TRUE(abort_pending());
    close_status_window();

    TransmitCall call;
    transmit_call = &call;
    set_transmit_function(fake_transmit);
    EXPECT_EQ(send_registration(nullptr, &record), 0);
    // The first report is the one that would have passed on a leftover cancel. The field starts at
    // -1, so 0 shows both that the report was made and that it carried no abort.
    EXPECT_EQ(call.abort_request_first_report, 0);
    EXPECT_FALSE(abort_pending());
    transmit_call = nullptr;
}

TEST_F(CardDialogs, CancelDuringTheHandOffReachesTheServicesLibrary)
{
    TransmitCall call;
    call.press_cancel = true;
    // The fake returns this value whether or not Cancel works; it checks that send_registration
    // hands the result back unchanged. That the cancel arrived is shown separately by
    // abort_request_after.
    call.result = ZELVO_ERR_ABORTED;
    transmit_call = &call;
    set_transmit_function(fake_transmit);
    EXPECT_EQ(send_registration(nullptr, &record), ZELVO_ERR_ABORTED);
    EXPECT_EQ(call.abort_request_after, 1);
    EXPECT_FALSE(abort_pending());
    transmit_call = nullptr;
}

}  // namespace
