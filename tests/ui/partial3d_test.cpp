// A 3-D controls library without "Ctl3dAutoSubclass": it is registered and unregistered, but
// ZELVO_SHOW3D gives 0 and no dialog takes the 3-D look.
#include <gtest/gtest.h>

#include "front_end/library.h"
#include "platform/module/module.h"
#include "platform/ui/ui.h"
#include "zelvdlg.h"

namespace {

using Counter = int (*)();

TEST(Show3DWithoutAutoSubclass, RegistersButGivesZero)
{
    ctl3d_pending = 0;
    EXPECT_EQ(ZELVO_SHOW3D(), 0);
    ASSERT_NE(ctl3d_library, nullptr);
    auto registrations = reinterpret_cast<Counter>(zelvo::plat::GetProcAddress(ctl3d_library, "partial_registrations"));
    auto unregistrations =
        reinterpret_cast<Counter>(zelvo::plat::GetProcAddress(ctl3d_library, "partial_unregistrations"));
    ASSERT_NE(registrations, nullptr);
    ASSERT_NE(unregistrations, nullptr);
    EXPECT_EQ(registrations(), 1);
    EXPECT_EQ(ctl3d_pending, 0);
    EXPECT_FALSE(zelvo::plat::has_3d_look(library_instance));
    EXPECT_EQ(ZELVO_SHOW3D(), 0);
    EXPECT_EQ(registrations(), 2);
    EXPECT_EQ(unregistrations(), 0);

    // Library exit unregisters through the entry point it found; check the count before it goes.
    HINSTANCE library = ctl3d_library;
    zelvo::plat::LoadLibrary("CTL3DV2.DLL", library_instance);   // hold it so the counters stay readable
    EXPECT_EQ(WEP(0), 1);
    EXPECT_EQ(ctl3d_library, nullptr);
    EXPECT_EQ(unregistrations(), 1);
    zelvo::plat::FreeLibrary(library);
}

}  // namespace
