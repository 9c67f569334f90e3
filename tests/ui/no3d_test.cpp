// Without the 3-D controls library beside the card: no 3-D look, ZELVO_SHOW3D gives 0, nothing crashes.
#include <gtest/gtest.h>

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
