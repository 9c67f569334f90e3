// The message queue as the waits of the services library see it (PeekMessage, TranslateMessage,
// DispatchMessage) over Qt's event processing. A "message" here is one round of pending host
// events; with no QCoreApplication there are never any.
#pragma once
#include <cstddef>
#include <cstdint>
#include "zelvo_types.h"

namespace zelvo::plat {

struct MSG {
    HWND hwnd;
    uint16_t message;
    WPARAM wParam;
    LPARAM lParam;
};

constexpr uint16_t PM_NOREMOVE = 0;
constexpr uint16_t PM_REMOVE = 1;

// true when host events were pending; Qt cannot look at its queue without delivering, so the
// round is delivered here (with either remove flag) and DispatchMessage has nothing left to do.
// false when the queue is empty.
bool PeekMessage(MSG *msg, HWND window, uint16_t first, uint16_t last, uint16_t remove);
void TranslateMessage(const MSG *msg);
void DispatchMessage(const MSG *msg);

// Sleeps in Qt's event dispatcher until a host event arrives (and delivers it), one of the
// `count` descriptors becomes readable, or `max_wait_ms` have passed: one blocking round of event
// processing. false, doing nothing, when no QCoreApplication runs on this thread.
bool WaitMessage(const int *fds, size_t count, int32_t max_wait_ms);

}  // namespace zelvo::plat
