// A 3-D controls library that lacks "Ctl3dAutoSubclass", for the test of a missing entry point.
// It counts the calls it gets so that the test can see which ones were made.
#include <cstdint>

#include "zelvo_types.h"

namespace {
int registrations = 0;
int unregistrations = 0;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int16_t Ctl3dRegister(HINSTANCE)
{
    ++registrations;
    return 1;
}

__attribute__((visibility("default"))) int16_t Ctl3dUnregister(HINSTANCE)
{
    ++unregistrations;
    return 1;
}

__attribute__((visibility("default"))) int partial_registrations() { return registrations; }
__attribute__((visibility("default"))) int partial_unregistrations() { return unregistrations; }

}
