// The host's message queue over Qt: a "message" is one round of pending Qt events, delivered
// when PeekMessage takes it; without a QCoreApplication (or off its thread) the queue is empty.
#include "platform/clock/messages.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

namespace zelvo::plat {

namespace {
constexpr uint16_t WM_HOST_EVENTS = 0x0400;   // marks the round of Qt events just delivered
}

bool PeekMessage(MSG *msg, HWND window, uint16_t first, uint16_t last, uint16_t remove) {
    (void)window;
    (void)first;
    (void)last;
    (void)remove;   // Qt cannot look at its queue without delivering: a peek always takes
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return false;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents))
        return false;
    if (msg)
        *msg = MSG{nullptr, WM_HOST_EVENTS, 0, 0};
    return true;
}

void TranslateMessage(const MSG *msg) { (void)msg; }

// The events of the round were delivered when PeekMessage took it; nothing is left to do.
void DispatchMessage(const MSG *msg) { (void)msg; }

}  // namespace zelvo::plat
