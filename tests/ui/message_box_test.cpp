// Message boxes: shown with their text and caption, answered by a scripted user in every way a
// person could, each giving IDOK; an owning dialog goes on afterwards.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/dialog_driver.h"
#include "ui/test_templates.h"

namespace p = zelvo::plat;
using zelvo::test::DialogDriver;
using namespace ui_test;

namespace {

// Each value is one way to dismiss the box. It travels as the test parameter to the handler's
// switch, which performs the act, and to answer_name for the test's name. A new value needs a case
// in both switches and a place in the Values list; without its case in the handler nothing would
// answer the box.
enum class Answer { Enter, Escape, Click, Close };

const char *answer_name(Answer answer)
{
    switch (answer) {
    case Answer::Enter: return "Enter";
    case Answer::Escape: return "Escape";
    case Answer::Click: return "Click";
    case Answer::Close: return "Close";
    }
    return "Unknown";
}

// GoogleTest finds this by argument-dependent lookup and prints the name when a parameterised test
// fails.
void PrintTo(Answer answer, std::ostream *out)
{
    *out << answer_name(answer);
}

class MessageBoxAnswer : public ::testing::TestWithParam<Answer> {};

TEST_P(MessageBoxAnswer, ShowsTextAndCaptionAndGivesOk)
{
    DialogDriver driver;
    std::string focus_text;
    // The handler must be set before MessageBox is called, because that call does not return until
    // the box has been answered.
    driver.on_message_box([&](HWND box) {
        switch (GetParam()) {
        case Answer::Enter: DialogDriver::key(box, p::Key::Enter); break;
        case Answer::Escape: DialogDriver::key(box, p::Key::Escape); break;
        case Answer::Click: DialogDriver::click(box, p::IDOK); break;
        case Answer::Close: DialogDriver::close(box); break;
        }
    });
    const char *text = "Please enter your First Name so that we can correctly process your registration.";
    EXPECT_EQ(p::MessageBox(nullptr, text, "Kestrin", p::MB_OK), p::IDOK);
    // An ASSERT, since the checks below index the first entry and must not run on an empty list.
    ASSERT_EQ(driver.shown().size(), 1u);
    EXPECT_TRUE(driver.shown()[0].message_box);
    EXPECT_EQ(driver.shown()[0].text, text);
    EXPECT_EQ(driver.shown()[0].caption, "Kestrin");
    EXPECT_EQ(driver.timeouts(), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, MessageBoxAnswer,
                         ::testing::Values(Answer::Enter, Answer::Escape, Answer::Click, Answer::Close),
                         [](const auto &info) { return std::string(answer_name(info.param)); });

// The OK button opens a box owned by this dialog, and name_edit is written when that call has
// returned, so its text proves that the dialog went on. Command 2 ends the dialog with result 2.
int16_t asking_proc(HWND dialog, uint16_t message, WPARAM wparam, LPARAM)
{
    // The whole wparam is compared, so just a command carrying the bare identifier matches.
    if (message == p::WM_COMMAND && wparam == ok_button) {
        p::MessageBox(dialog, "R&D: 100% sure?", "Question", p::MB_OK);
        p::SetDlgItemText(dialog, name_edit, "after the box");
        return 1;
    }
    if (message == p::WM_COMMAND && wparam == 2) {
        p::EndDialog(dialog, 2);
        return 1;
    }
    return message == p::WM_INITDIALOG ? 1 : 0;
}

TEST(MessageBox, OwnedByADialogThatGoesOnAfterwards)
{
    DialogDriver driver;
    std::string after;
    bool box_was_window = false;
    driver.on_dialog(dialog_with_default, [&](HWND d) {
        // The click runs asking_proc, which blocks in MessageBox while the other handler presses
        // Enter; then the edit is filled and the click returns. Reading the edit any earlier would
        // miss the new text.
        DialogDriver::click(d, ok_button);   // returns once the box was answered
        after = DialogDriver::text(d, name_edit);
        DialogDriver::key(d, p::Key::Escape);
    });
    driver.on_message_box([&](HWND box) {
        box_was_window = p::IsWindow(box);
        DialogDriver::key(box, p::Key::Enter);
    });
    // The Escape sent after the box arrives as command 2, hence the result 2.
    EXPECT_EQ(p::DialogBoxParam(test_module(), dialog_with_default, nullptr, asking_proc, 0), 2);
    EXPECT_TRUE(box_was_window);
    EXPECT_EQ(after, "after the box");
    // Entries stand in the order of showing: the dialog is 0 and the box it opened is 1.
    ASSERT_EQ(driver.shown().size(), 2u);
    EXPECT_EQ(driver.shown()[1].text, "R&D: 100% sure?");   // shown as written, no mnemonic
    EXPECT_EQ(driver.shown()[1].caption, "Question");
}

TEST(MessageBox, NullTextsAreShownEmptyWithTheDefaultCaption)
{
    DialogDriver driver;
    driver.on_message_box([](HWND box) { DialogDriver::key(box, p::Key::Enter); });
    EXPECT_EQ(p::MessageBox(nullptr, nullptr, nullptr, p::MB_OK), p::IDOK);
    ASSERT_EQ(driver.shown().size(), 1u);
    EXPECT_EQ(driver.shown()[0].text, "");
    EXPECT_EQ(driver.shown()[0].caption, "Error");
}

}  // namespace
