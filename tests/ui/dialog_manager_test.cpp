// The dialog manager on the offscreen platform: tab order, the dialog keys, focus, creation
// parameters and user data, items and texts, checks, class names, and bad handles.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/dialog_driver.h"
#include "ui/test_templates.h"

namespace p = zelvo::plat;
using zelvo::test::DialogDriver;
using namespace ui_test;

namespace {

// What the test dialog procedure saw and how it answers.
struct Script {
    std::vector<std::pair<uint16_t, WPARAM>> seen;   // message and wparam, in order
    // Set from the two arguments of WM_INITDIALOG, so a test can compare them after the dialog has
    // gone.
    LPARAM init_param = 0;
    WPARAM init_wparam = 0;
    int focus_on_init = 0;       // nonzero: give this control the focus and answer 0
    bool handle_close = true;    // WM_CLOSE ends the dialog with 999
    // A command whose number is in this set ends the dialog with that number as the result. 1 and
    // 2 are here because Enter without a default button and Escape produce them. The radio and
    // check box identifiers are left out, so clicking those keeps the dialog open.
    std::set<int> ending{1, 2, ok_button, later_button};
    // The handles are stored during WM_INITDIALOG and outlive the dialog, which lets a test pass
    // stale but non-null handles to the manager.
    HWND dialog = nullptr;
    HWND name_control = nullptr;
    HWND first_at_init = nullptr;
};

// A dialog procedure is a plain function pointer and cannot capture anything, so the tests and
// test_proc share their state through this global. Settings must be made before the dialog is run.
Script script;

int16_t test_proc(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    // Recorded ahead of the switch, so messages that the procedure leaves unhandled, such as
    // WM_DESTROY, appear in the list too.
    script.seen.emplace_back(message, wparam);
    switch (message) {
    case p::WM_INITDIALOG:
        script.dialog = dialog;
        script.name_control = p::GetDlgItem(dialog, name_edit);
        script.first_at_init = p::GetDlgItem(dialog, code_edit);
        script.init_param = lparam;
        script.init_wparam = wparam;
        p::SetWindowLong(dialog, p::DWL_USER, lparam);
        // The return value decides who picks the focus: 0 keeps the control focused here, while 1
        // leaves the choice to the dialog manager.
        if (script.focus_on_init != 0) {
            p::SetFocus(p::GetDlgItem(dialog, script.focus_on_init));
            return 0;
        }
        return 1;
    case p::WM_COMMAND:
        if (script.ending.count(static_cast<int>(wparam)) != 0) {
            p::EndDialog(dialog, static_cast<int16_t>(wparam));
            return 1;
        }
        return 0;
    // 999 differs from the 2 of an unhandled close, so the result tells which of the two paths was
    // taken.
    case p::WM_CLOSE:
        if (script.handle_close) {
            p::EndDialog(dialog, 999);
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

std::vector<uint16_t> messages_seen()
{
    std::vector<uint16_t> out;
    for (auto &[message, wparam] : script.seen)
        out.push_back(message);
    return out;
}

// The wparam of a WM_COMMAND is compared as a whole with a control identifier, so the tests can
// list the expected identifiers directly.
std::vector<WPARAM> commands_seen()
{
    std::vector<WPARAM> out;
    for (auto &[message, wparam] : script.seen)
        if (message == p::WM_COMMAND)
            out.push_back(wparam);
    return out;
}

class DialogManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The script is global and would otherwise carry messages, handles and settings from one
        // test into the next.
        script = Script{};
        p::reset_beep_count();
    }
    // Registers the action before opening the dialog, because DialogBoxParam returns only once the
    // dialog has ended. The action, or a command it causes, has to end the dialog; the value given
    // to EndDialog comes back as the result. Since the action runs during this call, it can
    // capture a test's locals by reference.
    int16_t run(uint16_t number, DialogDriver::Action action, LPARAM param = 0)
    {
        driver.on_dialog(number, std::move(action));
        return p::DialogBoxParam(test_module(), number, nullptr, test_proc, param);
    }
    DialogDriver driver;
};

TEST_F(DialogManager, TabVisitsTheTabStopsInTemplateOrderAndWraps)
{
    std::vector<int> forward, backward;
    run(dialog_with_default, [&](HWND d) {
        // The starting focus is recorded too, so six Tab presses give seven entries. With six tab
        // stops the last entry equals the first, which shows the wrap.
        forward.push_back(DialogDriver::focus_id(d));
        for (int i = 0; i < 6; ++i) {
            DialogDriver::key(d, p::Key::Tab);
            forward.push_back(DialogDriver::focus_id(d));
        }
        // The forward pass finished on code_edit, so the first Shift+Tab wraps back to ok_button
        // and the sixth returns to code_edit.
        for (int i = 0; i < 6; ++i) {
            DialogDriver::key(d, p::Key::Tab, true);
            backward.push_back(DialogDriver::focus_id(d));
        }
        DialogDriver::end(d, 0);
    });
    // Template order, not identifier order; the disabled edit and the other radio buttons are skipped.
    EXPECT_EQ(forward, (std::vector<int>{code_edit, name_edit, radio_one, agree_check, later_button, ok_button,
                                         code_edit}));
    EXPECT_EQ(backward, (std::vector<int>{ok_button, later_button, agree_check, radio_one, name_edit, code_edit}));
}

TEST_F(DialogManager, NextTabItemFollowsTemplateOrderAndSkipsDisabledControls)
{
    run(dialog_with_default, [&](HWND d) {
        // Without a starting control the search begins outside the list: forward gives the first
        // tab stop, backward the last one.
        EXPECT_EQ(p::GetNextDlgTabItem(d, nullptr, false), p::GetDlgItem(d, code_edit));
        EXPECT_EQ(p::GetNextDlgTabItem(d, nullptr, true), p::GetDlgItem(d, ok_button));
        EXPECT_EQ(p::GetNextDlgTabItem(d, p::GetDlgItem(d, ok_button), false), p::GetDlgItem(d, code_edit));
        // The order around here is radio_one, disabled_edit, agree_check or agree_check,
        // disabled_edit, then later_button. With both middle controls disabled the search from
        // radio_one reaches later_button; once the edit is enabled it is found first, as
        // agree_check is still disabled.
        p::EnableWindow(p::GetDlgItem(d, agree_check), false);
        EXPECT_EQ(p::GetNextDlgTabItem(d, p::GetDlgItem(d, radio_one), false), p::GetDlgItem(d, later_button));
        p::EnableWindow(p::GetDlgItem(d, disabled_edit), true);
        EXPECT_EQ(p::GetNextDlgTabItem(d, p::GetDlgItem(d, radio_one), false), p::GetDlgItem(d, disabled_edit));
        DialogDriver::end(d, 0);
    });
}

struct KeyCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and contain
    // only letters and digits.
    const char *name;
    uint16_t dialog;
    int focus;          // control focused before the key
    // The enumerators belong to the scope of KeyCase, hence KeyCase::Enter in the table below.
    enum { Enter, Escape, Close } action;
    bool proc_handles_close;
    int16_t result;     // what the dialog ends with (the command the key gave)
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of KeyCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const KeyCase &c, std::ostream *out)
{
    const char *action = c.action == KeyCase::Enter ? "Enter" : c.action == KeyCase::Escape ? "Escape" : "Close";
    *out << "{dialog " << c.dialog << ", focus " << c.focus << ", " << action
         << (c.proc_handles_close ? ", procedure handles close" : ", procedure ignores close") << " -> "
         << c.result << "}";
}

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the one from DialogManager.
class DialogKeys : public DialogManager, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DialogKeys, GiveTheirCommand)
{
    const KeyCase &c = GetParam();
    // Must come after SetUp, which resets the script, and before run, during which test_proc reads
    // the flag.
    script.handle_close = c.proc_handles_close;
    // The action does not end the dialog itself: the key or the close request has to lead to a
    // command or message on which test_proc calls EndDialog.
    int16_t result = run(c.dialog, [&](HWND d) {
        p::SetFocus(p::GetDlgItem(d, c.focus));
        if (c.action == KeyCase::Enter)
            DialogDriver::key(d, p::Key::Enter);
        else if (c.action == KeyCase::Escape)
            DialogDriver::key(d, p::Key::Escape);
        else
            DialogDriver::close(d);
    });
    EXPECT_EQ(result, c.result);
    // Rules out a dialog that stayed open until the driver's time limit.
    EXPECT_EQ(driver.timeouts(), 0);
    // An ignored close and Escape both end with 2, so the result alone would not show that the
    // procedure was offered WM_CLOSE first.
    if (c.action == KeyCase::Close) {
        std::vector<uint16_t> m = messages_seen();
        EXPECT_NE(std::find(m.begin(), m.end(), p::WM_CLOSE), m.end());
    }
}

// Enter on a focused push button gives that button, but a focused radio button does not count and
// the default button is used. For the unhandled close, test_proc answers 0 to WM_CLOSE, command 2
// follows, and 2 is in the script's ending set.
INSTANTIATE_TEST_SUITE_P(
    Keys, DialogKeys,
    ::testing::Values(
        KeyCase{"EnterGivesTheDefaultButton", dialog_with_default, name_edit, KeyCase::Enter, true, later_button},
        KeyCase{"EnterWithoutDefaultGivesOne", dialog_without_default, name_edit, KeyCase::Enter, true, 1},
        KeyCase{"EnterOnAFocusedButtonGivesIt", dialog_without_default, ok_button, KeyCase::Enter, true, ok_button},
        KeyCase{"EnterOnARadioGivesTheDefault", dialog_with_default, radio_one, KeyCase::Enter, true, later_button},
        KeyCase{"EscapeGivesTwo", dialog_with_default, name_edit, KeyCase::Escape, true, 2},
        KeyCase{"EscapeWithoutDefaultGivesTwo", dialog_without_default, ok_button, KeyCase::Escape, true, 2},
        KeyCase{"CloseGoesToTheProcedure", dialog_with_default, name_edit, KeyCase::Close, true, 999},
        KeyCase{"UnhandledCloseGivesTwo", dialog_with_default, name_edit, KeyCase::Close, false, 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DialogManager, FocusSetWhileInitialisingIsKept)
{
    script.focus_on_init = agree_check;
    int focus = 0;
    run(dialog_with_default, [&](HWND d) {
        focus = DialogDriver::focus_id(d);
        DialogDriver::end(d, 0);
    });
    // agree_check is not the first tab stop, so this would fail if the manager moved the focus
    // after the procedure answered 0.
    EXPECT_EQ(focus, agree_check);
}

TEST_F(DialogManager, NonzeroInitAnswerFocusesTheFirstTabStop)
{
    int focus = 0;
    run(dialog_with_default, [&](HWND d) {
        focus = DialogDriver::focus_id(d);
        DialogDriver::end(d, 0);
    });
    EXPECT_EQ(focus, code_edit);
    // The wparam of WM_INITDIALOG carries the handle of the control that is due to get the focus,
    // here code_edit.
    EXPECT_EQ(reinterpret_cast<HWND>(script.init_wparam), script.first_at_init);   // the first tab stop
}

TEST_F(DialogManager, CreationParameterReachesInitAndTheUserWord)
{
    intptr_t user = 0;
    int16_t result = run(dialog_with_default, [&](HWND d) {
        // The user word is read while the window still exists; a destroyed dialog gives 0 instead.
        user = p::GetWindowLong(d, p::DWL_USER);
        DialogDriver::end(d, 77);
    }, 0x5eed);
    EXPECT_EQ(result, 77);
    EXPECT_EQ(script.init_param, 0x5eed);
    EXPECT_EQ(user, 0x5eed);
    EXPECT_EQ(messages_seen().front(), p::WM_INITDIALOG);
    EXPECT_EQ(messages_seen().back(), p::WM_DESTROY);
}

TEST_F(DialogManager, EndingWhileInitialisingNeverShowsTheDialog)
{
    // C++ has no local functions, but a static member of a local class converts to the plain
    // function pointer that DialogBoxParam takes.
    struct Local {
        static int16_t proc(HWND d, uint16_t m, WPARAM, LPARAM)
        {
            if (m == p::WM_INITDIALOG)
                p::EndDialog(d, 5);
            return 0;
        }
    };
    EXPECT_EQ(p::DialogBoxParam(test_module(), dialog_with_default, nullptr, Local::proc, 0), 5);
    // No action is registered for this dialog, so the 5 can only come from EndDialog during
    // WM_INITDIALOG, and the driver must not have seen a window appear.
    EXPECT_TRUE(driver.shown().empty());
}

TEST_F(DialogManager, ArrowKeysMoveAndCheckWithinTheRadioGroup)
{
    std::vector<int> focus;
    std::vector<unsigned> checks;
    run(dialog_with_default, [&](HWND d) {
        p::SetFocus(p::GetDlgItem(d, radio_one));
        // From radio_one, Down goes to radio_two, then radio_three, then wraps to radio_one; Up
        // wraps back to radio_three.
        for (p::Key k : {p::Key::Down, p::Key::Down, p::Key::Down, p::Key::Up}) {
            DialogDriver::key(d, k);
            focus.push_back(DialogDriver::focus_id(d));
            // Packs the three states into bits 0 to 2, so 2 means that just radio_two is checked.
            // A button that was not cleared would add its own bit, for example 3 for the first two
            // together.
            checks.push_back(p::IsDlgButtonChecked(d, radio_one) | p::IsDlgButtonChecked(d, radio_two) << 1 |
                             p::IsDlgButtonChecked(d, radio_three) << 2);
        }
        DialogDriver::end(d, 0);
    });
    EXPECT_EQ(focus, (std::vector<int>{radio_two, radio_three, radio_one, radio_three}));
    EXPECT_EQ(checks, (std::vector<unsigned>{2, 4, 1, 4}));
}

TEST_F(DialogManager, ClickingARadioButtonClearsTheOthersOfItsGroupAndSendsItsCommand)
{
    run(dialog_with_default, [&](HWND d) {
        p::CheckRadioButton(d, radio_one, radio_three, radio_one);
        p::CheckDlgButton(d, agree_check, p::BST_CHECKED);
        DialogDriver::click(d, radio_three);
        EXPECT_EQ(p::IsDlgButtonChecked(d, radio_one), p::BST_UNCHECKED);
        EXPECT_EQ(p::IsDlgButtonChecked(d, radio_three), p::BST_CHECKED);
        EXPECT_EQ(p::IsDlgButtonChecked(d, agree_check), p::BST_CHECKED);   // another group
        DialogDriver::click(d, radio_three);                                 // stays checked
        EXPECT_EQ(p::IsDlgButtonChecked(d, radio_three), p::BST_CHECKED);
        DialogDriver::click(d, agree_check);
        EXPECT_EQ(p::IsDlgButtonChecked(d, agree_check), p::BST_UNCHECKED);
        DialogDriver::end(d, 0);
    });
    // Three clicks give three commands, including the click on the already checked radio button.
    // CheckRadioButton and CheckDlgButton changed states above without sending any.
    EXPECT_EQ(commands_seen(), (std::vector<WPARAM>{radio_three, radio_three, agree_check}));
}

TEST_F(DialogManager, TextsRoundTripInWindows1252AndAreCutToTheBuffer)
{
    run(dialog_with_default, [&](HWND d) {
        // The spaces after the escapes matter: a hexadecimal escape takes in every hex digit that
        // follows it. The string is 11 bytes long, one per character.
        const char *text = "Caf\xE9 \x80 12 \x9C";   // e acute, euro sign, oe ligature
        ASSERT_TRUE(p::SetDlgItemText(d, name_edit, text));
        EXPECT_EQ(DialogDriver::text(d, name_edit), text);
        // Four bytes hold three characters and the terminator, and the returned count leaves the
        // terminator out. The initial text has the same length, so an untouched buffer would show
        // up in the comparison.
        char small[4] = "xyz";
        EXPECT_EQ(p::GetDlgItemText(d, name_edit, small, sizeof small), 3);
        EXPECT_STREQ(small, "Caf");
        EXPECT_EQ(p::GetWindowTextLength(p::GetDlgItem(d, name_edit)), 11);
        EXPECT_EQ(DialogDriver::text(d, plain_static), "&Name:");   // kept as written
        EXPECT_EQ(DialogDriver::caption(d), "With default");
        DialogDriver::end(d, 0);
    });
}

TEST_F(DialogManager, TypedTextGoesThroughTheLimitAndUpperCase)
{
    int32_t selection = 0;
    run(dialog_with_default, [&](HWND d) {
        p::SendDlgItemMessage(d, code_edit, p::EM_LIMITTEXT, 5, 0);
        // Seven characters are typed against a limit of five, so the last two are dropped. The
        // rest becomes upper case, including the accented letter, whose byte changes from E9 to
        // C9.
        DialogDriver::type(d, code_edit, "ab\xE9-def");
        selection = static_cast<int32_t>(p::SendDlgItemMessage(d, code_edit, p::EM_GETSEL, 0, 0));
        DialogDriver::type(d, name_edit, "mixed Case");
        // Ending the dialog does not destroy it at once: the controls can still be read below
        // while the action is running.
        DialogDriver::end(d, 0);
        EXPECT_EQ(DialogDriver::text(d, code_edit), "AB\xC9-D");
        EXPECT_EQ(DialogDriver::text(d, name_edit), "mixed Case");
    });
    // EM_GETSEL packs the start of the selection into the low word and its end into the high word.
    // Both are 5 when the caret stands after the fifth character with nothing selected.
    EXPECT_EQ(selection & 0xFFFF, 5);
    EXPECT_EQ(selection >> 16, 5);
}

TEST_F(DialogManager, ClassNamesAreTheWindowsOnes)
{
    run(dialog_with_default, [&](HWND d) {
        struct { int id; const char *name; } cases[] = {
            {code_edit, "EDIT"}, {ok_button, "BUTTON"}, {later_button, "BUTTON"}, {radio_one, "BUTTON"},
            {agree_check, "BUTTON"}, {plain_static, "STATIC"}};
        for (auto &c : cases) {
            char name[16];
            EXPECT_GT(p::GetClassName(p::GetDlgItem(d, c.id), name, sizeof name), 0);
            EXPECT_STREQ(name, c.name) << c.id;
        }
        char name[16];
        p::GetClassName(d, name, sizeof name);
        // The class name Windows gives to its standard dialog windows.
        EXPECT_STREQ(name, "#32770");
        DialogDriver::end(d, 0);
    });
}

TEST_F(DialogManager, ModelessDialogLivesUntilDestroyed)
{
    // Unlike DialogBoxParam this returns while the dialog is still alive, so the test has to
    // destroy the window itself.
    HWND d = p::CreateDialogParam(test_module(), small_dialog, nullptr, test_proc, 9);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(p::IsWindowVisible(d));   // the template is not WS_VISIBLE
    p::ShowWindow(d, true);
    EXPECT_TRUE(p::IsWindowVisible(d));
    ASSERT_EQ(driver.shown().size(), 1u);
    EXPECT_FALSE(driver.shown()[0].modal);
    EXPECT_EQ(driver.unhandled(), 0);   // nobody ends a modeless window
    HWND edit = p::GetDlgItem(d, name_edit);
    EXPECT_TRUE(p::IsWindow(edit));
    EXPECT_TRUE(p::DestroyWindow(d));
    EXPECT_EQ(messages_seen().back(), p::WM_DESTROY);
    EXPECT_FALSE(p::IsWindow(d));
    EXPECT_FALSE(p::IsWindow(edit));
    // The handle is already stale, so a second destruction reports failure.
    EXPECT_FALSE(p::DestroyWindow(d));
    p::process_events();
}

TEST_F(DialogManager, BadInputGivesTheFailureResults)
{
    // The failures covered are a missing procedure, an unknown number, an unknown name and a
    // missing module. The modal call reports them as DIALOG_FAILED, the modeless one as a null
    // handle.
    EXPECT_EQ(p::DialogBoxParam(test_module(), dialog_with_default, nullptr, nullptr, 0), p::DIALOG_FAILED);
    EXPECT_EQ(p::DialogBoxParam(test_module(), 4242, nullptr, test_proc, 0), p::DIALOG_FAILED);
    EXPECT_EQ(p::DialogBoxParam(test_module(), "NOSUCHDIALOG", nullptr, test_proc, 0), p::DIALOG_FAILED);
    EXPECT_EQ(p::CreateDialogParam(test_module(), 4242, nullptr, test_proc, 0), nullptr);
    EXPECT_EQ(p::CreateDialogParam(test_module(), small_dialog, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(p::CreateDialogParam(nullptr, dialog_with_default, nullptr, test_proc, 0), nullptr);
    EXPECT_TRUE(driver.shown().empty());

    run(dialog_with_default, [&](HWND d) {
        // Filled beforehand so that the empty string afterwards proves that a failed read still
        // writes a terminator.
        char buffer[8] = "junk";
        EXPECT_EQ(p::GetDlgItem(d, 4242), nullptr);
        EXPECT_EQ(p::GetDlgItemText(d, 4242, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, "");
        EXPECT_FALSE(p::SetDlgItemText(d, 4242, "x"));
        EXPECT_FALSE(p::CheckDlgButton(d, 4242, 1));
        EXPECT_EQ(p::IsDlgButtonChecked(d, 4242), 0u);
        EXPECT_FALSE(p::CheckDlgButton(d, name_edit, 1));   // not a check box
        EXPECT_EQ(p::SendDlgItemMessage(d, 4242, p::EM_GETSEL, 0, 0), 0);
        EXPECT_EQ(p::SetWindowLong(p::GetDlgItem(d, name_edit), p::GWL_WNDPROC, 0), 0);   // keeps its own
        DialogDriver::end(d, 0);
    });

    // The dialog and its controls are gone once DialogBoxParam returned.
    HWND gone = script.dialog, gone_edit = script.name_control;
    char buffer[8] = "junk";
    // Both handles were stored by test_proc during the run above, so they are non-null but stale.
    // Each call below must answer with its failure value.
    EXPECT_FALSE(p::IsWindow(gone));
    EXPECT_FALSE(p::IsWindow(gone_edit));
    EXPECT_EQ(p::GetDlgItem(gone, name_edit), nullptr);
    EXPECT_EQ(p::GetWindowText(gone_edit, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(p::SetWindowText(gone_edit, "x"));
    EXPECT_FALSE(p::EndDialog(gone, 1));
    EXPECT_EQ(p::SendMessage(gone, p::WM_COMMAND, 1, 0), 0);
    EXPECT_EQ(p::GetWindowLong(gone, p::DWL_USER), 0);
    EXPECT_EQ(p::SetFocus(gone_edit), nullptr);
    EXPECT_EQ(p::GetClassName(gone_edit, buffer, sizeof buffer), 0);
    EXPECT_FALSE(p::type_text(gone_edit, "abc"));
    EXPECT_FALSE(p::click(gone_edit));
    EXPECT_FALSE(p::GetWindowRect(gone, nullptr));
    p::RECT r{};
    EXPECT_FALSE(p::GetWindowRect(gone, &r));
    EXPECT_FALSE(p::MoveWindow(gone, 0, 0, 10, 10, false));
    EXPECT_FALSE(p::IsWindow(nullptr));
    EXPECT_EQ(p::GetFont(gone), nullptr);
    EXPECT_EQ(p::GetDC(gone), nullptr);
}

}  // namespace

namespace {

// Filled by shift_recording_proc, one entry for each IDOK command. The tests using it have no
// fixture to reset it, so the one that reads it clears it first.
std::vector<bool> shift_at_command;

// Answers 0 to WM_COMMAND and does not call EndDialog, so the dialog stays open for several Enter
// presses in a row.
int16_t shift_recording_proc(HWND, uint16_t message, WPARAM wparam, LPARAM)
{
    // GetKeyState sets the high bit of its 16-bit result while a key is down, which makes the
    // value negative.
    if (message == p::WM_COMMAND && wparam == p::IDOK)
        shift_at_command.push_back(p::GetKeyState(p::VK_SHIFT) < 0);
    return message == p::WM_INITDIALOG ? 1 : 0;
}

TEST(DialogKeyboard, ShiftStateIsSeenWhileTheEnterCommandIsHandled)
{
    DialogDriver driver;
    shift_at_command.clear();
    // Starts as true so that the final check fails if the action did not run.
    bool shift_after = true;
    driver.on_dialog(dialog_without_default, [&](HWND d) {
        DialogDriver::key(d, p::Key::Enter);
        DialogDriver::key(d, p::Key::Enter, true);
        DialogDriver::key(d, p::Key::Enter);
        shift_after = p::GetKeyState(p::VK_SHIFT) < 0;
        DialogDriver::end(d, 0);
    });
    p::DialogBoxParam(test_module(), dialog_without_default, nullptr, shift_recording_proc, 0);
    // The middle press is the one with Shift. The third entry and the state read after it show
    // that Shift does not stay down.
    EXPECT_EQ(shift_at_command, (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(shift_after);
}

TEST(DialogKeyboard, IsDialogMessageClaimsOnlyTheDialogsOwnWindows)
{
    DialogDriver driver;
    // Both dialogs come from the same template, so their controls share identifiers and only the
    // window handles tell them apart.
    HWND first = p::CreateDialogParam(test_module(), small_dialog, nullptr, shift_recording_proc, 0);
    HWND second = p::CreateDialogParam(test_module(), small_dialog, nullptr, shift_recording_proc, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    p::MSG to_control{p::GetDlgItem(first, name_edit), p::WM_CHAR, 'a', 0};
    p::MSG to_dialog{first, p::WM_COMMAND, 1, 0};
    p::MSG elsewhere{p::GetDlgItem(second, name_edit), p::WM_CHAR, 'a', 0};
    // A message to a child control counts as the dialog's own, just like one to the dialog itself.
    EXPECT_TRUE(p::IsDialogMessage(first, &to_control));
    EXPECT_TRUE(p::IsDialogMessage(first, &to_dialog));
    EXPECT_FALSE(p::IsDialogMessage(first, &elsewhere));
    EXPECT_FALSE(p::IsDialogMessage(first, nullptr));
    p::DestroyWindow(first);
    // The same message was claimed above; once its dialog is destroyed, it no longer is.
    EXPECT_FALSE(p::IsDialogMessage(first, &to_dialog));
    p::DestroyWindow(second);
    p::process_events();
}

}  // namespace
