// Library start and exit of the registration card (the shared object's constructor and destructor),
// the 3-D controls switch ZELVO_SHOW3D with its library loaded by name, and dialog centring.
#include "front_end/library.h"

#include <cstdlib>

#include "front_end/resources/dialogs.h"
#include "front_end/resources/strings.h"
#include "platform/module/module.h"
#include "platform/resources/resources.h"
#include "platform/ui/ui.h"
#include "zelvdlg.h"

namespace plat = zelvo::plat;

HINSTANCE library_instance = nullptr;
HINSTANCE ctl3d_library = nullptr;
uint16_t ctl3d_pending = 0;

namespace {

using Ctl3dEntry = int16_t (*)(HINSTANCE);
Ctl3dEntry ctl3d_register = nullptr;
Ctl3dEntry ctl3d_unregister = nullptr;
Ctl3dEntry ctl3d_auto_subclass = nullptr;

// At process exit the platform's own tables are gone before library destructors run, so exit
// work is done only when the library is unloaded from a running process.
bool process_exiting = false;

void mark_process_exiting()
{
    process_exiting = true;
}

__attribute__((constructor)) void load_library()
{
    std::atexit(mark_process_exiting);
    library_start(plat::module_instance_of(reinterpret_cast<const void *>(&library_start)));
}

__attribute__((destructor)) void unload_library()
{
    if (!process_exiting)
        WEP(0);
}

}  // namespace

int16_t library_start(HINSTANCE instance)
{
    library_instance = instance;
    plat::register_string_table(instance, edition_string_table());
    plat::register_dialog_templates(instance, card_dialog_templates());
    return 1;
}

extern "C" int16_t WEP(int16_t exit_code)
{
    (void)exit_code;
    if (ctl3d_unregister != nullptr)
        ctl3d_unregister(library_instance);
    if (ctl3d_library != nullptr) {
        plat::FreeLibrary(ctl3d_library);
        ctl3d_library = nullptr;
    }
    // The entry points went with the library; a second exit must not call them.
    ctl3d_register = ctl3d_unregister = ctl3d_auto_subclass = nullptr;
    return 1;
}

extern "C" int16_t ZELVO_SHOW3D(void)
{
    // 1. Load the library once; a failed load leaves the handle empty.
    if (ctl3d_library == nullptr) {
        ctl3d_library = plat::LoadLibrary("CTL3DV2.DLL", library_instance);
        // The registration in the library's constructor runs only after the libraries'
        // destructors at exit; this one, made while the program runs, runs before them and
        // before the platform's loader table goes.
        if (ctl3d_library != nullptr)
            std::atexit(mark_process_exiting);
    }
    // 2. Look the entry points up again on every call.
    if (ctl3d_library != nullptr) {
        ctl3d_register = reinterpret_cast<Ctl3dEntry>(plat::GetProcAddress(ctl3d_library, "Ctl3dRegister"));
        ctl3d_unregister = reinterpret_cast<Ctl3dEntry>(plat::GetProcAddress(ctl3d_library, "Ctl3dUnregister"));
        ctl3d_auto_subclass =
            reinterpret_cast<Ctl3dEntry>(plat::GetProcAddress(ctl3d_library, "Ctl3dAutoSubclass"));
    }
    // 3. Register, then switch auto-subclassing on and pass its result back.
    if (ctl3d_register != nullptr) {
        ctl3d_register(library_instance);
        if (ctl3d_auto_subclass != nullptr) {
            ctl3d_pending = 1;
            return ctl3d_auto_subclass(library_instance);
        }
    }
    // 4. Every other case.
    return 0;
}

void center_dialog(HWND dialog)
{
    plat::RECT screen{}, own{};
    if (!plat::GetWindowRect(plat::GetDesktopWindow(), &screen) || !plat::GetWindowRect(dialog, &own))
        return;
    int screen_width = screen.right - screen.left, screen_height = screen.bottom - screen.top;
    int width = own.right - own.left, height = own.bottom - own.top;
    int left = (screen_width - width) / 2;
    int top = (screen_height - height) / 2;
    if (left < 0)
        left = 0;
    if (top < 0)
        top = 0;
    plat::MoveWindow(dialog, left, top, width, height, false);
}
