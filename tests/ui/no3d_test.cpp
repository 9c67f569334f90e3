// Without the 3-D controls library beside the card: no 3-D look, ZELVO_SHOW3D gives 0, nothing crashes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "front_end/library.h"
#include "platform/ui/ui.h"
#include "zelvdlg.h"

namespace {

TEST(Show3DWithoutLibrary, GivesZeroAndLeavesNothingLoaded)
{
    ctl3d_pending = 0;
    EXPECT_EQ(ZELVO_SHOW3D(), 0);
    EXPECT_EQ(ctl3d_library, nullptr);
    EXPECT_EQ(ctl3d_pending, 0);
    EXPECT_EQ(ZELVO_SHOW3D(), 0);   // and again
    EXPECT_FALSE(zelvo::plat::has_3d_look(library_instance));
    EXPECT_EQ(WEP(0), 1);
}

}  // namespace

namespace {

int16_t never_called(HWND, uint16_t, WPARAM, LPARAM)
{
    return 0;
}

// In a fresh process with no display and no platform chosen, a dialog fails instead of Qt ending
// the host.
TEST(NoDisplay, DialogFailsInsteadOfEndingTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("QT_QPA_PLATFORM");
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            int16_t result = zelvo::plat::DialogBoxParam(library_instance, 103, nullptr, never_called, 0);
            int16_t box = static_cast<int16_t>(zelvo::plat::MessageBox(nullptr, "text", "caption", 0));
            std::exit(result == zelvo::plat::DIALOG_FAILED && box == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
