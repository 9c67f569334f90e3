// A probe preloaded into a Qt program (LD_PRELOAD): once the first dialog (a QDialog) has
// painted, it writes the monotonic clock in nanoseconds to $ZELVO_FIRST_PAINT_FILE and ends the
// process at once. The benchmark reads the clock before it starts the program.
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void milestone(const char *what, const QObject *object);

void record_and_exit()
{
    milestone("first dialog painted", nullptr);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns = now.tv_sec * 1000000000LL + now.tv_nsec;
    if (const char *path = std::getenv("ZELVO_FIRST_PAINT_FILE")) {
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char text[32];
            const int n = std::snprintf(text, sizeof text, "%lld\n", ns);
            [[maybe_unused]] ssize_t written = write(fd, text, static_cast<size_t>(n));
            close(fd);
        }
    }
    _exit(0);
}

long long started_ns = 0;   // when the probe was loaded, which is before main

// With $ZELVO_FIRST_PAINT_TRACE set: the milestones on the way to the first dialog, on stderr.
void milestone(const char *what, const QObject *object)
{
    if (std::getenv("ZELVO_FIRST_PAINT_TRACE") == nullptr)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns = now.tv_sec * 1000000000LL + now.tv_nsec;
    std::fprintf(stderr, "probe: %8.2f ms  %s %s\n", (ns - started_ns) / 1e6, what,
                 object != nullptr ? object->metaObject()->className() : "");
}

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(object);
        if (widget != nullptr && widget->isWindow()) {
            if (event->type() == QEvent::Show)
                milestone("show", object);
            else if (event->type() == QEvent::Paint)
                milestone("paint", object);
        }
        if (event->type() != QEvent::Paint || qobject_cast<QDialog *>(object) == nullptr)
            return false;
        // The time is taken once the paint (the dialog, its controls, the flush to the screen)
        // is over: at the next turn of the event loop.
        qApp->removeEventFilter(this);
        QTimer::singleShot(0, [] { record_and_exit(); });
        return false;
    }
};

void install()
{
    milestone("application made", nullptr);
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr)
        qApp->installEventFilter(new FirstPaint);
}

// Runs when the library is loaded: the filter goes in as soon as the program makes its
// application object.
__attribute__((constructor)) void arm()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    started_ns = now.tv_sec * 1000000000LL + now.tv_nsec;
    if (std::getenv("ZELVO_FIRST_PAINT_FILE") != nullptr)
        qAddPreRoutine(install);
}

}  // namespace
