// The smallest host of the registration card: a main window that runs ZELVO_REGISTER once at
// start and shows what the card left in the counters. Run headless (QT_QPA_PLATFORM=offscreen,
// ZELVO_ANSWERS=FILE), as in a host's CI, it prints the outcome and ends with the card.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

#include <zelvdlg.h>
#include <zelvo_host.h>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Minimal Host");
    auto *label = new QLabel("Starting...", &window);
    window.setCentralWidget(label);
    window.resize(360, 120);
    window.show();

    QTimer::singleShot(0, &window, [&] {
        CounterRecord counters{};
        int16_t registered = 0;
        const int16_t result = ZELVO_REGISTER(zelvo_window_from_widget(&window), 0, 1, 3,
                                              &counters, &registered);
        const QString outcome = QString("Result %1: registered %2, run %3 times, bypassed %4 times")
                                    .arg(result)
                                    .arg(registered ? "yes" : "no")
                                    .arg(counters.times_run)
                                    .arg(counters.times_bypassed);
        label->setText(outcome);
        // Nobody sees the window without a display: end with the card.
        if (QGuiApplication::platformName() == "offscreen") {
            std::printf("%s\n", outcome.toUtf8().constData());
            app.exit(result == 0 ? 0 : 1);
        }
    });
    return app.exec();
}
