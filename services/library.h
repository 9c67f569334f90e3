// The services library's start and exit: its own instance handle, through which its string
// table and dialog templates are found.
#pragma once
#include "zelvo_types.h"

namespace zelvo::sys {
// The instance handle of the module the services library is part of (kept at library start).
HINSTANCE library_instance();
}
