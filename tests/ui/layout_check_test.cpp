// The layout check the dialog tests and the preview tool rely on: it finds overlapping controls,
// controls outside the dialog and cut texts, and finds nothing in a sound layout.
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

constexpr p::DialogTemplate templates[] = {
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
