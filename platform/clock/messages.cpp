// The host's message queue over Qt: a "message" is one round of pending Qt events, delivered
// when PeekMessage takes it; without a QCoreApplication (or off its thread) the queue is empty.
// WaitMessage sleeps in Qt's dispatcher with a socket notifier on each watched descriptor.
#include "platform/clock/messages.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <vector>

namespace zelvo::plat {

namespace {
constexpr uint16_t WM_HOST_EVENTS = 0x0400;   // marks the round of Qt events just delivered

// Descriptors that have a notifier of a WaitMessage under way. A wait dispatched from inside
// another shares the outer one's notifier (Qt allows one per descriptor).
std::vector<int> &notified_descriptors() {
    static std::vector<int> fds;
    return fds;
}

bool on_host_thread() {
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread() && QAbstractEventDispatcher::instance();
}
}  // namespace

bool PeekMessage(MSG *msg, HWND window, uint16_t first, uint16_t last, uint16_t remove) {
    (void)window;
    (void)first;
    (void)last;
    (void)remove;   // Qt cannot look at its queue without delivering: a peek always takes
    if (!on_host_thread() ||
        !QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents))
        return false;
    if (msg)
        *msg = MSG{nullptr, WM_HOST_EVENTS, 0, 0};
    return true;
}

void TranslateMessage(const MSG *msg) { (void)msg; }

// The events of the round were delivered when PeekMessage took it; nothing is left to do.
void DispatchMessage(const MSG *msg) { (void)msg; }

bool WaitMessage(const int *fds, size_t count, int32_t max_wait_ms) {
    if (!on_host_thread())
        return false;
    std::vector<int> &notified = notified_descriptors();
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    for (size_t i = 0; i < count; ++i) {
        if (std::find(notified.begin(), notified.end(), fds[i]) != notified.end())
            continue;
        notifiers.push_back(std::make_unique<QSocketNotifier>(fds[i], QSocketNotifier::Read));
        notified.push_back(fds[i]);
    }
    // The timer only ends the round: its event is what the dispatcher waits for at the latest.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    deadline.start(std::max<int32_t>(max_wait_ms, 0));
    QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents |
                                                        QEventLoop::WaitForMoreEvents);
    for (const auto &notifier : notifiers)
        std::erase(notified, static_cast<int>(notifier->socket()));
    return true;
}

}  // namespace zelvo::plat
