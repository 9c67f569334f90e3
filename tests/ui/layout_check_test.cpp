// The layout check the dialog tests and the preview tool rely on: it finds overlapping controls,
// controls outside the dialog, cut texts and a paragraph split by a gap, and finds nothing in a
// sound layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "support/dialog_driver.h"

namespace p = zelvo::plat;
using K = p::ControlKind;

namespace {

int16_t quiet_proc(HWND, uint16_t message, WPARAM, LPARAM)
{
    return message == p::WM_INITDIALOG ? 1 : 0;
}

constexpr uint32_t stop = p::WS_TABSTOP | p::WS_GROUP;

// Each faulty control has an identifier of its own, so that a problem can be told apart.
constexpr p::ControlTemplate faulty[] = {
    {401, K::Edit, "", 4, 4, 60, 12, stop | p::WS_BORDER},
    {402, K::Edit, "", 40, 8, 60, 12, stop | p::WS_BORDER},   // overlaps 401
    {403, K::Static, "A text far too long for the little box it was given here", 4, 30, 40, 8, 0},
    {404, K::PushButton, "A very long caption", 4, 44, 20, 14, stop},
    {405, K::CheckBox, "A check box with a long text", 4, 62, 30, 10, stop},
    {406, K::Edit, "", 150, 80, 40, 12, stop | p::WS_BORDER},   // past the right edge
    {407, K::Edit, "", 4, 80, 40, 4, stop | p::WS_BORDER},      // too low for a line
};

// A group box holding its controls, and controls side by side: nothing to report.
constexpr p::ControlTemplate sound[] = {
    {p::NO_ID, K::GroupBox, "Group", 4, 4, 150, 40, p::WS_GROUP},
    {411, K::RadioButton, "One", 10, 16, 40, 10, stop},
    {412, K::RadioButton, "Two", 60, 16, 40, 10, 0},
    {413, K::Static, "Label:", 4, 52, 40, 8, 0},
    {414, K::Edit, "", 50, 50, 100, 12, stop | p::WS_BORDER},
    {415, K::PushButton, "OK", 50, 70, 50, 14, stop},
};

// One sentence over two static texts. Split: the first is given four lines for a text of two, so
// a blank gap cuts the sentence. Joined: the second starts on the line after the first's last.
// Apart: the first ends its sentence, so the second is a paragraph of its own.
constexpr const char *first_half = "This sentence starts in the first static text and goes on in";
constexpr const char *second_half = "the second one, below it.";
constexpr p::ControlTemplate split_paragraph[] = {
    {421, K::Static, first_half, 4, 4, 150, 32, 0},
    {422, K::Static, second_half, 4, 38, 150, 8, 0},
    {423, K::PushButton, "OK", 50, 80, 50, 14, stop},
};
constexpr p::ControlTemplate joined_paragraph[] = {
    {431, K::Static, first_half, 4, 4, 150, 16, 0},
    {432, K::Static, second_half, 4, 20, 150, 8, 0},
    {433, K::PushButton, "OK", 50, 80, 50, 14, stop},
};
constexpr p::ControlTemplate paragraphs_apart[] = {
    {441, K::Static, "A paragraph that ends here.", 4, 4, 150, 32, 0},
    {442, K::Static, "Another paragraph.", 4, 38, 150, 8, 0},
    {443, K::Static, "1)", 4, 50, 10, 8, 0},
    {444, K::Static, "2)", 4, 70, 10, 8, 0},
};

constexpr p::DialogTemplate templates[] = {
    {972, nullptr, "Split", 0, 0, 160, 100, "MS Sans Serif", 8, p::DS_MODALFRAME | p::WS_CAPTION, split_paragraph},
    {973, nullptr, "Joined", 0, 0, 160, 100, "MS Sans Serif", 8, p::DS_MODALFRAME | p::WS_CAPTION, joined_paragraph},
    {974, nullptr, "Apart", 0, 0, 160, 100, "MS Sans Serif", 8, p::DS_MODALFRAME | p::WS_CAPTION, paragraphs_apart},
    {970, nullptr, "Faulty", 0, 0, 160, 100, "MS Sans Serif", 8, p::DS_MODALFRAME | p::WS_CAPTION, faulty},
    {971, nullptr, "Sound", 0, 0, 160, 100, "MS Sans Serif", 8, p::DS_MODALFRAME | p::WS_CAPTION, sound},
};

int module_marker;

HINSTANCE layout_module()
{
    HINSTANCE module = reinterpret_cast<HINSTANCE>(&module_marker);
    p::register_dialog_templates(module, templates);
    return module;
}

std::vector<std::string> problems_of(uint16_t number)
{
    HWND d = p::CreateDialogParam(layout_module(), number, nullptr, quiet_proc, 0);
    if (d == nullptr)
        return {"no dialog"};
    p::ShowWindow(d, true);
    p::process_events();
    std::vector<std::string> problems = p::layout_problems(d);
    p::DestroyWindow(d);
    p::process_events();
    return problems;
}

// The problems that name `control` and say `what`.
int count(const std::vector<std::string> &problems, const std::string &control, const std::string &what)
{
    int n = 0;
    for (const std::string &problem : problems)
        if (problem.find(control) != std::string::npos && problem.find(what) != std::string::npos)
            ++n;
    return n;
}

std::string joined(const std::vector<std::string> &problems)
{
    std::string all;
    for (const std::string &problem : problems)
        all += "\n  " + problem;
    return all;
}

TEST(LayoutCheck, FindsEachFaultOfAFaultyDialog)
{
    zelvo::test::DialogDriver driver;
    const std::vector<std::string> problems = problems_of(970);
    const std::string all = joined(problems);
    EXPECT_EQ(count(problems, "control 401", "overlaps control 402"), 1) << all;
    EXPECT_EQ(count(problems, "control 403", "needs"), 1) << all;
    EXPECT_EQ(count(problems, "control 404", "caption wider than the button"), 1) << all;
    EXPECT_EQ(count(problems, "control 405", "text wider than the button"), 1) << all;
    EXPECT_EQ(count(problems, "control 406", "reaches outside the dialog"), 1) << all;
    EXPECT_EQ(count(problems, "control 407", "too low"), 1) << all;
    EXPECT_EQ(problems.size(), 6u) << all;
}

TEST(LayoutCheck, FindsNothingInASoundDialog)
{
    zelvo::test::DialogDriver driver;
    const std::vector<std::string> problems = problems_of(971);
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST(LayoutCheck, FindsAGapThatSplitsAParagraph)
{
    zelvo::test::DialogDriver driver;
    const std::vector<std::string> split = problems_of(972);
    EXPECT_EQ(count(split, "control 421", "above the rest of its paragraph in control 422"), 1) << joined(split);
    EXPECT_EQ(split.size(), 1u) << joined(split);
    const std::vector<std::string> one = problems_of(973);
    EXPECT_TRUE(one.empty()) << joined(one);
    const std::vector<std::string> apart = problems_of(974);
    EXPECT_TRUE(apart.empty()) << joined(apart);
}

TEST(LayoutCheck, DestroyedDialogIsNotAWindow)
{
    zelvo::test::DialogDriver driver;
    HWND d = p::CreateDialogParam(layout_module(), 971, nullptr, quiet_proc, 0);
    ASSERT_NE(d, nullptr);
    p::DestroyWindow(d);
    p::process_events();
    EXPECT_EQ(p::layout_problems(d), std::vector<std::string>{"not a window"});
}

}  // namespace
