// Dialog units: a dialog and its controls are sized by the base units of the template's font, and
// "MS Sans Serif" is drawn in the system's sans-serif face at the template's point size.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QWidget>
#include <ostream>

#include "platform/ui/ui.h"
#include "support/dialog_driver.h"
#include "zelvo_host.h"

namespace p = zelvo::plat;
using K = p::ControlKind;

namespace {

int16_t quiet_proc(HWND, uint16_t message, WPARAM, LPARAM)
{
    return message == p::WM_INITDIALOG ? 1 : 0;
}

constexpr uint16_t field = 301;
constexpr p::ControlTemplate one_field[] = {
    {field, K::Edit, "", 10, 20, 40, 12, p::WS_TABSTOP | p::WS_BORDER},
};

constexpr p::DialogTemplate templates[] = {
    {950, nullptr, "Eight points", 0, 0, 100, 50, "MS Sans Serif", 8, p::DS_MODALFRAME | p::WS_CAPTION, one_field},
    {951, nullptr, "Sixteen points", 0, 0, 100, 50, "MS Sans Serif", 16, p::DS_MODALFRAME | p::WS_CAPTION, one_field},
    {952, nullptr, "No face", 0, 0, 100, 50, "", 8, p::DS_MODALFRAME | p::WS_CAPTION, one_field},
};

int module_marker;

HINSTANCE units_module()
{
    HINSTANCE module = reinterpret_cast<HINSTANCE>(&module_marker);
    p::register_dialog_templates(module, templates);
    return module;
}

// Pixels of `units` dialog units, rounded as Windows' MulDiv does.
int horizontal(int units, int base_x) { return (units * base_x + 2) / 4; }
int vertical(int units, int base_y) { return (units * base_y + 4) / 8; }

struct UnitsCase {
    uint16_t number;
    int points;
};

void PrintTo(const UnitsCase &c, std::ostream *out)
{
    *out << "{dialog " << c.number << ", " << c.points << " points}";
}

class DialogUnits : public ::testing::TestWithParam<UnitsCase> {};

TEST_P(DialogUnits, FollowTheTemplateFont)
{
    const UnitsCase &c = GetParam();
    zelvo::test::DialogDriver driver;
    HWND d = p::CreateDialogParam(units_module(), c.number, nullptr, quiet_proc, 0);
    ASSERT_NE(d, nullptr);

    // The face is the system's sans-serif one, at the template's size.
    const QFont sans(QStringLiteral("sans-serif"), c.points);
    QWidget *widget = zelvo_widget_from_window(d);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(QFontInfo(widget->font()).family(), QFontInfo(sans).family());
    EXPECT_NE(QFontInfo(widget->font()).family(), QFontInfo(QFont(QStringLiteral("monospace"), c.points)).family());
    EXPECT_EQ(widget->font().pointSize(), c.points);
    p::LOGFONT described{};
    ASSERT_TRUE(p::GetObject(p::GetFont(d), &described));
    EXPECT_EQ(described.underline, 0);

    // Base units: the average width of the letters (Windows' rounding) and the line height.
    const QFontMetrics metrics(sans);
    const int base_x =
        (metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
    const int base_y = metrics.height();

    p::RECT client{};
    ASSERT_TRUE(p::GetClientRect(d, &client));
    EXPECT_EQ(client.right, horizontal(100, base_x));
    EXPECT_EQ(client.bottom, vertical(50, base_y));

    HWND control = p::GetDlgItem(d, field);
    p::RECT placed{};
    ASSERT_TRUE(p::GetWindowRect(control, &placed));
    p::POINT corner{placed.left, placed.top};
    ASSERT_TRUE(p::ScreenToClient(d, &corner));
    EXPECT_EQ(corner.x, horizontal(10, base_x));
    EXPECT_EQ(corner.y, vertical(20, base_y));
    EXPECT_EQ(placed.right - placed.left, horizontal(40, base_x));
    EXPECT_EQ(placed.bottom - placed.top, vertical(12, base_y));
    p::DestroyWindow(d);
    p::process_events();
}

INSTANTIATE_TEST_SUITE_P(Fonts, DialogUnits,
                         ::testing::Values(UnitsCase{950, 8}, UnitsCase{951, 16}, UnitsCase{952, 8}),
                         [](const auto &info) { return "Dialog" + std::to_string(info.param.number); });

// The same template in a font twice as large makes a dialog about twice as large.
TEST(DialogSize, ScalesWithThePointSize)
{
    zelvo::test::DialogDriver driver;
    HWND small = p::CreateDialogParam(units_module(), 950, nullptr, quiet_proc, 0);
    HWND large = p::CreateDialogParam(units_module(), 951, nullptr, quiet_proc, 0);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    p::RECT a{}, b{};
    p::GetClientRect(small, &a);
    p::GetClientRect(large, &b);
    EXPECT_GT(b.right * 10, a.right * 16);
    EXPECT_LT(b.right * 10, a.right * 24);
    EXPECT_GT(b.bottom * 10, a.bottom * 16);
    EXPECT_LT(b.bottom * 10, a.bottom * 24);
    p::DestroyWindow(small);
    p::DestroyWindow(large);
    p::process_events();
}

}  // namespace
