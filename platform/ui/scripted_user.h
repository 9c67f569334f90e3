// A scripted user for dialogs on any Qt platform (offscreen included): types, presses keys and
// clicks through real Qt input events, so the same paths run as for a person at the keyboard.
#pragma once
#include "zelvo_types.h"

namespace zelvo::plat {

enum class Key { Enter, Escape, Tab, Up, Down, Left, Right, Space, Backspace, Home, End };

// Gives `control` the focus and types `text` (Windows-1252), one key press per character.
bool type_text(HWND control, const char *text);
// Presses a key (with Shift held when asked) on the window that has the focus inside `window`
// (or on `window` itself when it has none). False for a bad handle.
bool press_key(HWND window, Key key, bool shift = false);
// Clicks a button (push, radio, check box) with the mouse; false when it is not a live button.
bool click(HWND control);
// Asks the window to close, as the window manager's close button does.
bool request_close(HWND window);
// Lets pending events run (paints, posted messages, timers).
void process_events();

}  // namespace zelvo::plat
