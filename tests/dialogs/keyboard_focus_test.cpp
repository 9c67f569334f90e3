// Keyboard focus in the card's dialogs: after each Tab, the button drawn as the default is the
// push button with the focus, or the dialog's own default when the focus is elsewhere, and Enter
// gives that button; focus moved by keyboard is drawn, a mouse press hides it; a mnemonic letter
// without Alt works where the focus takes no characters.
#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <cstring>
#include <string>
#include <vector>

#include "dialogs/card_script.h"
#include "front_end/library.h"
#include "front_end/session_steps.h"

namespace {

using namespace card_test;

class KeyboardFocus : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::ensure_application();
        std::memset(&record, 0, sizeof record);
        record.instance = library_instance;
        init_session_record(&record);
    }
    PrivateTmpdir tmpdir;
    SessionRecord record;
};

int16_t show_problem_dialog(HWND owner, SessionRecord *record) { return error_text_for(owner, 108, record); }

// The identifiers of the push buttons drawn as the default.
std::vector<int> drawn_defaults(HWND dialog)
{
    std::vector<int> ids;
    for (int id = 1; id < 200; ++id)
        if (auto *button = qobject_cast<QPushButton *>(widget_of(item(dialog, id))); button && button->isDefault())
            ids.push_back(id);
    return ids;
}

bool focus_mark_shown(HWND dialog)
{
    QWidget *widget = widget_of(dialog);
    return widget && widget->testAttribute(Qt::WA_KeyboardFocusChange);
}

struct AfterTabs {
    int focus;
    int drawn_default;   // also what Enter gives
};

struct TabWalk {
    uint16_t dialog;
    int16_t (*show)(HWND, SessionRecord *);
    std::vector<AfterTabs> steps;   // the first entry: before any Tab
};

TEST_F(KeyboardFocus, TheDefaultButtonFollowsTheFocusAndEnterGivesIt)
{
    const TabWalk walks[] = {
        {103, show_intro_dialog, {{161, 161}, {162, 162}, {161, 161}}},
        // No DEFPUSHBUTTON: the focused button is the default; Tab wraps from Send to the first.
        {106, show_method_dialog, {{123, 123}, {162, 162}, {124, 124}, {123, 123}}},
        {109, show_success_dialog, {{124, 124}, {145, 145}, {124, 124}}},
        {108, show_problem_dialog, {{123, 123}, {124, 124}, {162, 162}, {123, 123}}},
        // Focus on an edit field, a check box or a radio button: the DEFPUSHBUTTON is default.
        {110, show_line_dialog, {{143, 145}, {170, 145}, {159, 145}, {145, 145}, {143, 145}}},
    };
    for (const TabWalk &walk : walks) {
        for (size_t tabs = 0; tabs < walk.steps.size(); ++tabs) {
            const AfterTabs &expected = walk.steps[tabs];
            int focus = 0;
            std::vector<int> defaults;
            bool mark = false;
            CardScript script;
            script.then(walk.dialog, [&](HWND d) {
                for (size_t i = 0; i < tabs; ++i)
                    plat::press_key(d, plat::Key::Tab);
                focus = plat::GetDlgCtrlID(plat::GetFocus());
                defaults = drawn_defaults(d);
                mark = focus_mark_shown(d);
                plat::press_key(d, plat::Key::Enter);
            });
            const int16_t result = walk.show(nullptr, &record);
            const std::string where = std::to_string(walk.dialog) + " after " + std::to_string(tabs) + " Tab";
            EXPECT_EQ(focus, expected.focus) << where;
            EXPECT_EQ(defaults, std::vector<int>{expected.drawn_default}) << where;
            EXPECT_EQ(result, expected.drawn_default) << where;
            if (tabs > 0) {
                EXPECT_TRUE(mark) << where;
            }
            EXPECT_FALSE(script.timed_out) << where;
        }
    }
}

TEST_F(KeyboardFocus, ShiftTabGoesBackAndTheDefaultFollows)
{
    std::vector<int> defaults;
    int focus = 0;
    CardScript script;
    script.then(109, [&](HWND d) {
        plat::press_key(d, plat::Key::Tab, true);
        focus = plat::GetDlgCtrlID(plat::GetFocus());
        defaults = drawn_defaults(d);
        plat::press_key(d, plat::Key::Enter);
    });
    EXPECT_EQ(show_success_dialog(nullptr, &record), 145);
    EXPECT_EQ(focus, 145);
    EXPECT_EQ(defaults, std::vector<int>{145});
}

TEST_F(KeyboardFocus, ArrowsOnARadioButtonKeepTheDialogsDefault)
{
    std::vector<int> defaults;
    int focus = 0;
    bool mark = false;
    CardScript script;
    script.then(110, [&](HWND d) {
        click(d, 159);   // the mouse hides the mark; the arrow below shows it again
        plat::press_key(d, plat::Key::Down);
        focus = plat::GetDlgCtrlID(plat::GetFocus());
        defaults = drawn_defaults(d);
        mark = focus_mark_shown(d);
        plat::press_key(d, plat::Key::Enter);
    });
    EXPECT_EQ(show_line_dialog(nullptr, &record), 145);
    EXPECT_EQ(focus, 160);
    EXPECT_EQ(defaults, std::vector<int>{145});
    EXPECT_TRUE(mark);
    EXPECT_STREQ(record.dial_string, "8005550136");   // "Do NOT dial 1" was chosen by the arrow
}

TEST_F(KeyboardFocus, AMouseClickHidesTheFocusMarkAndTabShowsIt)
{
    bool after_click = true, after_tab = false;
    CardScript script;
    script.then(110, [&](HWND d) {
        click(d, 170);
        after_click = focus_mark_shown(d);
        plat::press_key(d, plat::Key::Tab);
        after_tab = focus_mark_shown(d);
        plat::press_key(d, plat::Key::Enter);
    });
    EXPECT_EQ(show_line_dialog(nullptr, &record), 145);
    EXPECT_FALSE(after_click);
    EXPECT_TRUE(after_tab);
}

TEST_F(KeyboardFocus, ADialogOpenedFromTheKeyboardShowsItsInitialFocus)
{
    QWidget elsewhere;
    for (bool by_keyboard : {true, false}) {
        if (by_keyboard)
            QTest::keyClick(&elsewhere, Qt::Key_Return);
        else
            QTest::mouseClick(&elsewhere, Qt::LeftButton);
        bool mark = !by_keyboard;
        CardScript script;
        script.then(109, [&](HWND d) {
            mark = focus_mark_shown(d);
            click(d, 145);
        });
        EXPECT_EQ(show_success_dialog(nullptr, &record), 145);
        EXPECT_EQ(mark, by_keyboard) << (by_keyboard ? "after a key" : "after a mouse click");
    }
}

// The focused control's picture with the focus mark and after a mouse press has hidden it.
struct MarkPictures {
    QImage marked, unmarked;
};

MarkPictures pictures_of_focus(HWND dialog, int id)
{
    MarkPictures pictures;
    QWidget *control = widget_of(item(dialog, id));
    plat::process_events();
    pictures.marked = control->grab().toImage();
    QTest::mouseClick(widget_of(dialog), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    plat::process_events();
    pictures.unmarked = control->grab().toImage();
    return pictures;
}

TEST_F(KeyboardFocus, TheFocusMarkIsDrawnOnAButtonAndOnARadioButton)
{
    MarkPictures button, radio;
    int button_focus = 0, radio_focus = 0;
    CardScript script;
    script.then(109, [&](HWND d) {
        plat::press_key(d, plat::Key::Tab);
        button_focus = plat::GetDlgCtrlID(plat::GetFocus());
        screenshot(d, "109-focus-on-continue");
        button = pictures_of_focus(d, 145);
        click(d, 145);
    });
    script.then(110, [&](HWND d) {
        plat::press_key(d, plat::Key::Tab);
        plat::press_key(d, plat::Key::Tab);
        radio_focus = plat::GetDlgCtrlID(plat::GetFocus());
        screenshot(d, "110-focus-on-radio");
        radio = pictures_of_focus(d, 159);
        click(d, 145);
    });
    show_success_dialog(nullptr, &record);
    show_line_dialog(nullptr, &record);
    ASSERT_EQ(button_focus, 145);
    ASSERT_EQ(radio_focus, 159);
    EXPECT_FALSE(button.marked.isNull());
    EXPECT_NE(button.marked, button.unmarked);
    EXPECT_FALSE(radio.marked.isNull());
    EXPECT_NE(radio.marked, radio.unmarked);
}

struct Mnemonic {
    uint16_t dialog;
    int16_t (*show)(HWND, SessionRecord *);
    int tabs;            // Tabs before the letter
    Qt::Key letter;
    int16_t result;      // what the dialog ends with
};

TEST_F(KeyboardFocus, AMnemonicLetterWithoutAltWorksWhereTheFocusTakesNoCharacters)
{
    const Mnemonic cases[] = {
        {109, show_success_dialog, 0, Qt::Key_C, 145},   // from Print: Continue
        {106, show_method_dialog, 0, Qt::Key_L, 162},    // from Send: Register Later
        {103, show_intro_dialog, 1, Qt::Key_R, 161},     // from Register Later: Register Now
        {110, show_line_dialog, 1, Qt::Key_C, 145},      // from the check box: Continue
        {110, show_line_dialog, 2, Qt::Key_C, 145},      // from a radio button
    };
    for (const Mnemonic &c : cases) {
        CardScript script;
        script.then(c.dialog, [&](HWND d) {
            for (int i = 0; i < c.tabs; ++i)
                plat::press_key(d, plat::Key::Tab);
            QTest::keyClick(widget_of(plat::GetFocus()), c.letter);
            plat::process_events();
            // Still open: the letter did nothing; end it with a result no button gives.
            if (plat::WindowRecord *open = plat::dialog_record(d); open && !open->ended)
                plat::EndDialog(d, -1);
        });
        EXPECT_EQ(c.show(nullptr, &record), c.result) << c.dialog << " after " << c.tabs << " Tab";
    }
}

TEST_F(KeyboardFocus, InAnEditFieldTheLetterIsTyped)
{
    std::string prefix;
    CardScript script;
    script.then(110, [&](HWND d) {
        QTest::keyClick(widget_of(item(d, 143)), Qt::Key_C);
        prefix = text_of(d, 143);
        click(d, 145);
    });
    EXPECT_EQ(show_line_dialog(nullptr, &record), 145);
    EXPECT_EQ(prefix, "c");
}

}  // namespace
