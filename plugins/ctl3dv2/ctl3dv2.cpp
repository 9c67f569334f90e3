// The 3-D controls library: a module registers, switches auto-subclassing on, and from then on the
// dialogs made from its templates take a bevelled 3-D look, until it unregisters.
#include <cstdint>
#include <set>

#include "platform/ui/ui.h"

namespace {

// Modules that registered and have not unregistered.
std::set<HINSTANCE> &registered()
{
    static std::set<HINSTANCE> modules;
    return modules;
}

}  // namespace

extern "C" {

// Registers the module; gives 1.
__attribute__((visibility("default"))) int16_t Ctl3dRegister(HINSTANCE module)
{
    registered().insert(module);
    return 1;
}

// Gives the registered module's dialogs the 3-D look; 0 for a module that has not registered.
__attribute__((visibility("default"))) int16_t Ctl3dAutoSubclass(HINSTANCE module)
{
    if (registered().count(module) == 0)
        return 0;
    zelvo::plat::set_3d_look(module, true);
    return 1;
}

// Takes the look back from the module's dialogs and forgets it; gives 1, or 0 when it was not registered.
__attribute__((visibility("default"))) int16_t Ctl3dUnregister(HINSTANCE module)
{
    zelvo::plat::set_3d_look(module, false);
    return registered().erase(module) != 0 ? 1 : 0;
}

}
