// The card's library-level pieces: library start, string lookup, centring (also of a dialog
// larger than the screen), the 3-D controls switch and library exit.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <QStyle>
#include <QWidget>
#include <ostream>
#include <string>

#include "front_end/library.h"
#include "platform/module/module.h"
#include "platform/resources/resources.h"
#include "support/dialog_driver.h"
#include "ui/test_templates.h"
#include "zelvdlg.h"
#include "zelvo_host.h"

namespace p = zelvo::plat;
using zelvo::test::DialogDriver;

namespace {

int16_t quiet_proc(HWND, uint16_t message, WPARAM, LPARAM)
{
    return message == p::WM_INITDIALOG ? 1 : 0;
}

TEST(LibraryStart, KeepsTheInstanceAndRegistersStringsAndDialogs)
{
    ASSERT_NE(library_instance, nullptr);
    EXPECT_EQ(library_start(library_instance), 1);
    char text[16];
    // The result counts characters without the terminator: "TOVRS" gives 5. With a size of 4
    // below, three characters and the terminator fit.
    EXPECT_EQ(p::LoadString(library_instance, 1, text, sizeof text), 5);
    EXPECT_STREQ(text, "TOVRS");
    EXPECT_EQ(p::LoadString(library_instance, 4, text, 4), 3);   // cut to size - 1
    EXPECT_STREQ(text, "Kes");
    EXPECT_EQ(p::LoadString(library_instance, 9999, text, sizeof text), 0);
    // The buffer still held "Kes", so this shows that a missing string empties it.
    EXPECT_STREQ(text, "");
    EXPECT_EQ(p::LoadString(nullptr, 1, text, sizeof text), 0);
    for (uint16_t number : {103, 104, 105, 106, 107, 108, 109, 110, 111, 113})
        EXPECT_NE(p::find_dialog_template(library_instance, number), nullptr) << number;
}

// An expected 0 stands for a dialog larger than the screen in that direction: (20 - width) / 2
// would be negative, and the dialog must start at the edge instead.
struct CentreCase {
    int screen_width, screen_height;
    int expect_left, expect_top;   // -1: (screen - dialog) / 2
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in
// messages, so it has to stay in the namespace of CentreCase.
void PrintTo(const CentreCase &c, std::ostream *out)
{
    auto place = [](int expected) { return expected >= 0 ? std::to_string(expected) : std::string("centred"); };
    *out << "{screen " << c.screen_width << "x" << c.screen_height << ", left " << place(c.expect_left)
         << ", top " << place(c.expect_top) << "}";
}

class CentreDialog : public ::testing::TestWithParam<CentreCase> {
protected:
    // The desktop size outlives the test that set it, so it is reset here, even after a failed
    // assertion.
    void TearDown() override { p::set_desktop_size(nullptr); }
};

TEST_P(CentreDialog, MovesWithoutResizing)
{
    const CentreCase &c = GetParam();
    p::POINT screen{c.screen_width, c.screen_height};
    p::set_desktop_size(&screen);
    HWND d = p::CreateDialogParam(ui_test::test_module(), ui_test::small_dialog, nullptr, quiet_proc, 0);
    ASSERT_NE(d, nullptr);
    p::RECT before{}, after{};
    p::GetWindowRect(d, &before);
    // Moved off to (3, 5) at its own size first, so that a correct position afterwards must come
    // from center_dialog and not from where the dialog was created.
    p::MoveWindow(d, 3, 5, before.right - before.left, before.bottom - before.top, false);
    center_dialog(d);
    p::GetWindowRect(d, &after);
    int width = before.right - before.left, height = before.bottom - before.top;
    EXPECT_EQ(after.right - after.left, width);
    EXPECT_EQ(after.bottom - after.top, height);
    EXPECT_EQ(after.left, c.expect_left >= 0 ? c.expect_left : (c.screen_width - width) / 2);
    EXPECT_EQ(after.top, c.expect_top >= 0 ? c.expect_top : (c.screen_height - height) / 2);
    p::DestroyWindow(d);
    center_dialog(d);   // a destroyed dialog is left alone
}

INSTANTIATE_TEST_SUITE_P(Screens, CentreDialog,
                         ::testing::Values(CentreCase{800, 600, -1, -1}, CentreCase{1023, 767, -1, -1},
                                           CentreCase{60, 600, 0, -1}, CentreCase{800, 30, -1, 0},
                                           CentreCase{20, 20, 0, 0}),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores, hence
                             // "Screen800x600"; two cases with the same screen size would clash.
                             return "Screen" + std::to_string(info.param.screen_width) + "x" +
                                    std::to_string(info.param.screen_height);
                         });

std::string plugin_path()
{
    char own[512];
    p::GetModuleFileName(library_instance, own, sizeof own);
    std::string path = own;
    // Swaps the file name for the plugin's and keeps the directory: "/a/b.so" gives
    // "/a/libctl3dv2.so". Without a slash, rfind's npos plus 1 wraps to 0 and the bare name is
    // left.
    return path.substr(0, path.rfind('/') + 1) + "libctl3dv2.so";
}

bool plugin_loaded()
{
    // RTLD_NOLOAD yields a handle only if the library is already loaded, but that handle counts as
    // a reference. Without the dlclose the probe itself would keep the plugin loaded, and the
    // check after WEP would fail.
    void *handle = dlopen(plugin_path().c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

// Creates a fresh dialog on each call, so the name reflects the 3-D setting in force at that
// moment.
std::string style_of_card_dialog()
{
    HWND d = p::CreateDialogParam(library_instance, 103, nullptr, quiet_proc, 0);
    std::string name = d != nullptr ? zelvo_widget_from_window(d)->style()->name().toStdString() : "";
    p::DestroyWindow(d);
    p::process_events();
    return name;
}

TEST(Show3D, LoadsOnceRegistersAgainAndExitFreesTheLibrary)
{
    DialogDriver driver;
    // The test needs a process in which the plugin is not loaded yet; the flat style is also taken
    // before the switch, to compare with after the exit.
    ASSERT_FALSE(plugin_loaded());
    std::string flat_style = style_of_card_dialog();

    // Cleared before each call, so that the 1 read afterwards was set by that call.
    ctl3d_pending = 0;
    EXPECT_EQ(ZELVO_SHOW3D(), 1);
    HINSTANCE first = ctl3d_library;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ctl3d_pending, 1);
    EXPECT_TRUE(p::has_3d_look(library_instance));
    EXPECT_EQ(style_of_card_dialog(), "windows");
    EXPECT_NE(flat_style, "windows");

    ctl3d_pending = 0;
    EXPECT_EQ(ZELVO_SHOW3D(), 1);   // the auto-subclass result again
    // The same handle as before: the second call registers again without replacing the library.
    EXPECT_EQ(ctl3d_library, first);
    EXPECT_EQ(ctl3d_pending, 1);

    // One load: a single exit unloads it.
    EXPECT_EQ(WEP(0), 1);
    EXPECT_EQ(ctl3d_library, nullptr);
    EXPECT_FALSE(plugin_loaded());
    EXPECT_FALSE(p::has_3d_look(library_instance));
    EXPECT_EQ(style_of_card_dialog(), flat_style);
    EXPECT_EQ(WEP(0), 1);   // a second exit finds nothing to call
    // Leaves the shared flag cleared for whatever runs next in this process.
    ctl3d_pending = 0;
}

}  // namespace
