// Modules and directories: instance handles, a module's file name (dladdr), the library loader
// (LoadLibrary/GetProcAddress/FreeLibrary over dlopen), the Windows directory and the private
// temporary directory.
#pragma once
#include <string>
#include "zelvo_types.h"

namespace zelvo::plat {

// The instance handle of the module (shared library or program) that contains `address`.
HINSTANCE module_instance_of(const void *address);
// The full file name of the module into `buffer` (cut to size - 1); gives back its length, 0 on failure.
int GetModuleFileName(HINSTANCE module, char *buffer, int size);

// Loads a library by its DLL name ("CTL3DV2.DLL" -> libctl3dv2.so, looked for beside the loading
// module `near`, then on the library path). Gives a handle, or null when it cannot be loaded.
HINSTANCE LoadLibrary(const char *dll_name, HINSTANCE near = nullptr);
void *GetProcAddress(HINSTANCE library, const char *name);
void FreeLibrary(HINSTANCE library);

// $ZELVO_WINDIR when set, else $XDG_CONFIG_HOME/zelvo, else ~/.config/zelvo; created (0700) when
// missing. Gives an empty string when it cannot be created.
std::string windows_directory();

// The private per-user temporary directory (created 0700 and reused, under $TMPDIR or /tmp),
// ending in '/'. Gives an empty string when it cannot be made safe.
std::string private_temp_directory();

// A new, unique, empty file in the private temporary directory, named from the first three
// characters of `prefix`, created 0600; its full path goes into `buffer` (at least 260 bytes).
// Gives a nonzero unique number, or 0 on failure.
unsigned GetTempFileName(const char *prefix, char *buffer);

}  // namespace zelvo::plat
