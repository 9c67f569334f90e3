// Edit fields without horizontal scrolling take only what fits their visible width; fields with it
// take everything typed.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLineEdit>
#include <string>

#include "platform/ui/ui.h"
#include "support/dialog_driver.h"
#include "zelvo_host.h"

namespace p = zelvo::plat;
using K = p::ControlKind;
using zelvo::test::DialogDriver;

namespace {

// Answers 1 to WM_INITDIALOG and 0 to everything else, so what happens in the dialog comes from
// the driver's action in the test.
int16_t quiet_proc(HWND, uint16_t message, WPARAM, LPARAM)
{
    return message == p::WM_INITDIALOG ? 1 : 0;
}

constexpr uint16_t fixed_field = 311;
constexpr uint16_t scrolling_field = 312;
constexpr uint32_t field = p::WS_TABSTOP | p::WS_GROUP | p::WS_BORDER;

// Both fields are 24 units wide, so the different outcome comes from their styles. ES_UPPERCASE on
// the first is why typed 'w' is later expected as 'W'.
constexpr p::ControlTemplate fields[] = {
    {fixed_field, K::Edit, "", 4, 4, 24, 12, field | p::ES_UPPERCASE},
    {scrolling_field, K::Edit, "", 4, 20, 24, 12, field | p::ES_AUTOHSCROLL},
};

constexpr uint16_t fields_dialog = 960;
constexpr p::DialogTemplate templates[] = {
    {fields_dialog, nullptr, "Fields", 0, 0, 80, 40, "MS Sans Serif", 8, p::DS_MODALFRAME | p::WS_CAPTION, fields},
};

// Only its address is used, as a module handle distinct from other modules.
int module_marker;

// Called as an argument of DialogBoxParam, so the templates are registered before the dialog is
// looked up.
HINSTANCE fields_module()
{
    HINSTANCE module = reinterpret_cast<HINSTANCE>(&module_marker);
    p::register_dialog_templates(module, templates);
    return module;
}

TEST(EditWidth, FieldWithoutScrollingStopsAtItsVisibleWidth)
{
    const std::string typed(20, 'w');
    std::string fixed, scrolling, after_backspace;
    int fixed_pixels = 0, field_pixels = 0;
    DialogDriver driver;
    // Queued before DialogBoxParam, which returns only once this action ends the dialog. Results
    // are copied into the outer locals because the controls are not there to ask afterwards.
    driver.on_dialog(fields_dialog, [&](HWND d) {
        DialogDriver::type(d, fixed_field, typed);
        DialogDriver::type(d, scrolling_field, typed);
        fixed = DialogDriver::text(d, fixed_field);
        scrolling = DialogDriver::text(d, scrolling_field);
        auto *edit = static_cast<QLineEdit *>(zelvo_widget_from_window(p::GetDlgItem(d, fixed_field)));
        // With no widget both widths stay 0, and the strict comparison of them below fails.
        if (edit != nullptr) {
            fixed_pixels = edit->fontMetrics().horizontalAdvance(edit->text());
            field_pixels = edit->width();
        }
        // Room made by a backspace takes one character again.
        DialogDriver::type(d, fixed_field, "\bw");
        after_backspace = DialogDriver::text(d, fixed_field);
        DialogDriver::end(d, 0);
    });
    p::DialogBoxParam(fields_module(), fields_dialog, nullptr, quiet_proc, 0);

    EXPECT_EQ(scrolling, typed);
    // An empty text would satisfy the next two checks trivially, so it is ruled out first.
    ASSERT_FALSE(fixed.empty());
    EXPECT_LT(fixed.size(), typed.size());
    EXPECT_EQ(fixed, std::string(fixed.size(), 'W'));   // upper case, and every key it took
    EXPECT_LT(fixed_pixels, field_pixels);
    EXPECT_EQ(after_backspace, fixed);
    EXPECT_EQ(driver.pending_actions(), 0);
}

}  // namespace
