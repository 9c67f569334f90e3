// Library-level state of the registration card: its instance handle, the optional 3-D controls
// library, and the centring every dialog of the card does while it initialises.
#pragma once
#include <cstdint>
#include "zelvo_types.h"

// The front end's module instance handle, stored at library start and never changed.
extern HINSTANCE library_instance;
// The loaded "CTL3DV2.DLL", or null.
extern HINSTANCE ctl3d_library;
// 1 once ZELVO_SHOW3D switched auto-subclassing on; the next ZELVO_REGISTER takes and clears it.
extern uint16_t ctl3d_pending;

// Library start: keeps the instance handle and registers the card's strings and dialogs under
// it. Gives 1.
int16_t library_start(HINSTANCE instance);

// Moves the dialog to the middle of the screen (to 0,0 on the side where it is larger than the
// screen) without changing its size or repainting at once.
void center_dialog(HWND dialog);
