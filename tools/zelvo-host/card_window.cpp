// zelvo-host without a command: the Kestrin host application. Its main window calls ZELVO_SHOW3D
// when asked and ZELVO_REGISTER at start, then shows the counters and the registered flag. With
// --demo it first starts the service and the modem in a private Windows directory, and after the
// card shows the registration as the service stored it. Without a display a scripted user
// answers the card.
#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFormLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPrinterInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <climits>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/module/module.h"
#include "platform/print/print.h"
#include "platform/answers/answers.h"
#include "platform/answers/card_user.h"
#include "platform/ui/icon.h"
#include "tools/common/cli.h"
#include "tools/zelvo-host/commands.h"
#include "tools/zelvo-host/rig.h"
#include "zelvdlg.h"
#include "zelvo_host.h"
#include "zelvsys.h"

namespace zelvo::host {

using plat::Answers;
using plat::CardUser;

namespace {

// The host product the card registers; the window is named after it.
constexpr const char *host_product = "Kestrin";
constexpr int default_time_limit_s = 300;
// The demonstration's tools start once the card's first dialog is painted, or after this long.
constexpr int kToolsStartLimitMs = 200;
// The main window's contents come once the card's first dialog is painted, or after this long.
constexpr int kContentsLimitMs = 200;

}  // namespace

const char *const window_summary =
    "The Kestrin host application: a main window that calls ZELVO_REGISTER at start (and\n"
    "ZELVO_SHOW3D first with --3d), then shows the counters and the registered flag.\n"
    "\n"
    "With --demo it makes a private Windows directory, starts zelvo-service on loopback and\n"
    "zelvo-modem on a pseudo-terminal, maps COM1 to the modem, and runs the card: Send reaches\n"
    "the service with no modem, network or printer (with no print queue, Print offers a PDF\n"
    "file). After the card the window shows the registration as the service stored it.\n"
    "\n"
    "Without a display (no DISPLAY or WAYLAND_DISPLAY) the card runs on Qt's offscreen platform\n"
    "with a scripted user who answers intro, form, hardware, method Send and outside line; each\n"
    "status text is printed as it comes, then the result, the counters and the stored record.\n"
    "The exit status of a scripted --demo is 0 only when the service stored the registration;\n"
    "otherwise it is 0 when ZELVO_REGISTER ran (result 0), 2 for bad options or answers.\n"
    "\n"
    "Options:\n"
    "  --demo             the demonstration described above\n"
    "  --force            show the card even when registered or past the bypass limit\n"
    "  --no-count-run     do not count this start in the times run\n"
    "  --bypass-limit N   no card once it was put off N times (0..65535, default 3)\n"
    "  --3d               call ZELVO_SHOW3D first: the card's dialogs take the 3-D look\n"
    "  --answers FILE     the scripted user's answers, a UTF-8 text file of 'key = value'\n"
    "                     lines with the form's keys (First Name, Initial, Last Name,\n"
    "                     Company, Address1, Address2, City, State, Zip, Country, Phone,\n"
    "                     Child1, Age1..Age4, Sex1..Sex4), Send Hardware (yes/no), Method\n"
    "                     (Send, Print, Later), Outside Line, Dial One (yes/no), Print Copy\n"
    "                     (yes: Print on the success dialog) and On Problem (Later, Retry,\n"
    "                     Print); each value must fit its field in Windows-1252 (so 'Zoë'\n"
    "                     is fine, Cyrillic or emoji are refused); implies --scripted.\n"
    "                     Any host takes the same file in ZELVO_ANSWERS=FILE, and so does\n"
    "                     zelvo-host when --answers is not given.\n"
    "  --scripted         let the scripted user answer even when there is a display\n"
    "  --pdf FILE         with --demo: Print writes the card to FILE (by default only when\n"
    "                     there is no print queue, to ~/zelvo-card.pdf)\n"
    "  --time-limit S     the scripted user gives up after S seconds (default 300)\n"
    "  --tools DIR        where zelvo-service and zelvo-modem are (default: beside zelvo-host)\n"
    "  --help             this text\n"
    "  --version          the version\n"
    "Each option that takes a value takes it as --option VALUE or --option=VALUE. Qt's own\n"
    "options (-platform, -style and the like) are not taken; Qt reads its environment\n"
    "variables (QT_QPA_PLATFORM, QT_SCALE_FACTOR, ...) as usual.\n"
    "\n"
    "Examples:\n"
    "  zelvo-host --demo\n"
    "  zelvo-host --demo --answers my-answers.ini --3d\n"
    "  zelvo-host --force --bypass-limit 5\n";

namespace {

struct HostOptions {
    bool demo = false;
    bool force = false;
    bool count_run = true;
    uint16_t bypass_limit = 3;
    bool show3d = false;
    bool scripted = false;
    std::string answers_path;
    std::string pdf_path;     // empty: zelvo-card.pdf in the home directory
    bool pdf_given = false;   // --pdf: print to the file even when there is a print queue
    int time_limit_s = default_time_limit_s;
    std::string tools_dir;
};

enum HostOption { kDemo, kForce, kNoCountRun, kBypassLimit, k3d, kAnswers, kScripted, kPdf, kTimeLimit,
                  kTools };

constexpr cli::Option kHostOptions[] = {
    {"demo", false, kDemo},          {"force", false, kForce},   {"no-count-run", false, kNoCountRun},
    {"bypass-limit", true, kBypassLimit}, {"3d", false, k3d},    {"answers", true, kAnswers},
    {"scripted", false, kScripted},  {"pdf", true, kPdf},        {"time-limit", true, kTimeLimit},
    {"tools", true, kTools},
};

// What the command line asks of the host application.
enum class Request { Run, Help, Version, Wrong };

// Fills `options`; Wrong with `error` for an operand or a bad value (an unknown option or a
// missing value the shared parser has reported already, leaving `error` empty).
Request parse_options(const std::vector<std::string> &args, HostOptions *options, std::string *error) {
    const auto parsed = cli::parse("zelvo-host", kHostOptions, args);
    if (!parsed)
        return Request::Wrong;
    Request request = Request::Run;
    for (const auto &[id, value] : parsed->options) {
        switch (id) {
        case cli::kHelp: request = Request::Help; break;
        case cli::kVersion: if (request != Request::Help) request = Request::Version; break;
        case kDemo: options->demo = true; break;
        case kForce: options->force = true; break;
        case kNoCountRun: options->count_run = false; break;
        case k3d: options->show3d = true; break;
        case kScripted: options->scripted = true; break;
        case kBypassLimit: {
            const auto number = cli::parse_long(value, 0, 65535);
            if (!number) {
                *error = "--bypass-limit needs a number from 0 to 65535";
                return Request::Wrong;
            }
            options->bypass_limit = static_cast<uint16_t>(*number);
            break;
        }
        case kTimeLimit: {
            const auto number = cli::parse_long(value, 1, 86400);
            if (!number) {
                *error = "--time-limit needs a number of seconds from 1 to 86400";
                return Request::Wrong;
            }
            options->time_limit_s = static_cast<int>(*number);
            break;
        }
        case kAnswers:
            options->answers_path = value;
            options->scripted = true;
            break;
        case kPdf:
            options->pdf_path = value;
            options->pdf_given = true;
            break;
        case kTools: options->tools_dir = value; break;
        }
    }
    if (request != Request::Run)
        return request;
    if (!parsed->operands.empty()) {
        *error = "unknown command '" + parsed->operands.front() + "'";
        return Request::Wrong;
    }
    if (options->pdf_given && options->pdf_path.empty()) {
        *error = "--pdf needs a file name";
        return Request::Wrong;
    }
    return Request::Run;
}

// Qt's offscreen platform warns about window size hints it cannot pass on; that says nothing
// to the user of the demonstration.
QtMessageHandler qt_default_handler = nullptr;
void quiet_offscreen_messages(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (text.contains("does not support propagateSizeHints") || text.contains("XDG_RUNTIME_DIR not set"))
        return;
    if (qt_default_handler)
        qt_default_handler(type, context, text);
}

// SIGINT, SIGTERM and SIGHUP end the card and the demonstration in order (the rig's tools
// stopped, its directory removed): the handler only wakes the event loop.
int signal_pipe[2] = {-1, -1};
void on_signal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = write(signal_pipe[1], &byte, 1);
}

bool catch_signals() {
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
    return true;
}

bool have_display() {
    const char *x = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

std::string absolute(const std::string &path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

// The number of registrations `zelvo-service list --count` reports, or -1.
long stored_count(const Rig &rig) {
    const std::string text = rig.list({"--count"});
    long count = -1;
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9')
            digits += c;
        else if (!digits.empty())
            break;
    if (!digits.empty() && digits.size() < 10)
        count = std::stol(digits);
    return count;
}

// The main window: what the card left in the counters, the flag and, in the demo, the service.
struct HostWindow {
    QMainWindow window;
    QLabel *status = nullptr;
    QLabel *registered = nullptr;
    QLabel *times_registered = nullptr;
    QLabel *times_bypassed = nullptr;
    QLabel *times_run = nullptr;
    QPlainTextEdit *stored = nullptr;
    QVBoxLayout *column = nullptr;

    bool demo = false;

    // The window itself, at its size: its contents come with add_contents(), and so does its
    // first paint (shown before the card's dialog, it would paint before the dialog does).
    explicit HostWindow(bool demo_window) : demo(demo_window) {
        window.setWindowTitle(host_product);
        window.resize(demo ? 760 : 420, demo ? 520 : 220);
        window.setUpdatesEnabled(false);
    }

    // The title, the status and the counters. The rich-text title and the form's labels cost
    // font lookups and a layout, so they are made once the card's first dialog has painted (or
    // when the card ends, if it showed none); until then the window is shown unpainted.
    void add_contents() {
        if (column != nullptr)
            return;
        auto *central = new QWidget(&window);
        column = new QVBoxLayout(central);
        column->addWidget(new QLabel(QString("<h2>%1</h2>").arg(host_product), central));
        status = new QLabel("Starting the registration card...", central);
        status->setWordWrap(true);
        column->addWidget(status);
        auto *form = new QFormLayout;
        registered = new QLabel("-", central);
        times_registered = new QLabel("-", central);
        times_bypassed = new QLabel("-", central);
        times_run = new QLabel("-", central);
        form->addRow("Registered:", registered);
        form->addRow("Times registered:", times_registered);
        form->addRow("Times bypassed:", times_bypassed);
        form->addRow("Times run:", times_run);
        column->addLayout(form);
        if (demo)
            column->addStretch(1);   // the stored registration's place
        window.setCentralWidget(central);
        window.setUpdatesEnabled(true);
    }

    // The demonstration's view of the registration as the service stored it. Its fixed-pitch
    // text box costs a font lookup and a paint of its own, so the window gets it only once the
    // card's first dialog is up (or when the card ends, if it showed none).
    void add_stored_view() {
        if (stored != nullptr)
            return;
        add_contents();
        QWidget *central = window.centralWidget();
        delete column->takeAt(column->count() - 1);   // the place kept for it
        column->addWidget(new QLabel("The registration as the service stored it:", central));
        stored = new QPlainTextEdit(central);
        stored->setReadOnly(true);
        stored->setLineWrapMode(QPlainTextEdit::NoWrap);
        QFont fixed("Monospace");
        fixed.setStyleHint(QFont::TypeWriter);
        stored->setFont(fixed);
        stored->setPlainText("(nothing yet)");
        column->addWidget(stored, 1);
    }

    void show_outcome(int16_t result, int16_t flag, const CounterRecord &counters) {
        add_contents();
        status->setText(result == 0 ? "The registration card has run."
                                    : QString("ZELVO_REGISTER failed (%1).").arg(result));
        registered->setText(flag ? "yes" : "no");
        times_registered->setText(QString::number(counters.times_registered));
        times_bypassed->setText(QString::number(counters.times_bypassed));
        times_run->setText(QString::number(counters.times_run));
    }
};

// Runs `work` once a dialog has been painted: two turns of the event loop after the first paint
// of a dialog window from now on (the paint and what follows it, the flush to the screen, are
// over by then), or after `limit_ms` if no dialog paints by then (a platform that paints
// nothing).
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(std::function<void()> work, int limit_ms) : work_(std::move(work)) {
        qApp->installEventFilter(this);
        QTimer::singleShot(limit_ms, this, [this] { run(); });
    }

    bool eventFilter(QObject *object, QEvent *event) override {
        if (event->type() == QEvent::Paint && qobject_cast<QDialog *>(object) != nullptr)
            QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, [this] { run(); }); });
        return false;
    }

private:
    void run() {
        if (!work_)
            return;
        qApp->removeEventFilter(this);
        std::function<void()> work = std::move(work_);
        work_ = nullptr;
        work();
    }

    std::function<void()> work_;
};

}  // namespace

int window_command(const std::vector<std::string> &args) {
    HostOptions options;
    std::string error;
    switch (parse_options(args, &options, &error)) {
    case Request::Wrong:
        return error.empty() ? 2 : cli::fail_usage("zelvo-host", error);
    case Request::Help:
        print_usage(std::cout);
        return 0;
    case Request::Version:
        cli::print_version("zelvo-host");
        return 0;
    case Request::Run:
        break;
    }
    // ZELVO_ANSWERS, which any host takes, names the answers when --answers does not.
    if (const char *from_environment = std::getenv("ZELVO_ANSWERS");
        options.answers_path.empty() && from_environment != nullptr && *from_environment != '\0') {
        options.answers_path = from_environment;
        options.scripted = true;
    }
    const bool scripted = options.scripted || !have_display();
    Answers answers = plat::sample_answers();
    if (!options.answers_path.empty() && !plat::read_answers_file(options.answers_path, &answers, &error)) {
        std::cerr << "zelvo-host: " << error << "\n";
        return 2;
    }

    // The demonstration's line and service; the Windows directory is the rig's. The directory
    // and WIN.INI are made first; the tools are started once the card's first dialog is up and
    // come up while the user reads it; the outside-line dialog waits for them.
    std::unique_ptr<Rig> rig;
    std::string pdf;   // where Print writes when there is no print queue
    const time_t started = time(nullptr);
    if (options.demo) {
        RigOptions rig_options;
        rig_options.tools_dir = options.tools_dir;
        rig_options.number = "*";   // whatever number the card's edition dials
        rig = std::make_unique<Rig>();
        if (!rig->prepare(rig_options, &error)) {
            std::cerr << "zelvo-host: cannot start the demonstration: " << error << "\n";
            return 1;
        }
        std::cout << host_product << " demonstration" << (scripted ? " (scripted user)" : "") << "\n"
                  << "  Windows directory: " << rig->dir() << "\n"
                  << "  zelvo-service: database " << rig->database() << "\n"
                  << "  zelvo-modem: COM1 is " << rig->dir() << "/com1, a link to the modem's line\n"
                  << std::flush;
    }
    // Print writes to a PDF file when asked, or when the machine has no print queue. Asking the
    // print system takes a while, so it is done when the method dialog opens, before Print can
    // be chosen, rather than before the card.
    bool pdf_chosen = false;
    const auto choose_pdf = [&] {
        if (pdf_chosen)
            return;
        pdf_chosen = true;
        if (!options.pdf_given && !QPrinterInfo::availablePrinterNames().isEmpty())
            return;
        const char *home = std::getenv("HOME");
        pdf = !options.pdf_path.empty() ? absolute(options.pdf_path)
              : home && *home            ? std::string(home) + "/zelvo-card.pdf"
                                         : absolute("zelvo-card.pdf");
        zelvo::plat::print_to_pdf_file(pdf);
        std::cout << (options.pdf_given ? "  Print writes the card to "
                                        : "  no print queue: Print writes the card to ")
                  << pdf << std::endl;
    };

    if (!have_display())
        qt_default_handler = qInstallMessageHandler(quiet_offscreen_messages);
    static int qt_argc = 1;
    static char qt_name[] = "zelvo-host";
    static char *qt_argv[] = {qt_name, nullptr};
    QApplication app(qt_argc, qt_argv);
    QApplication::setApplicationName(host_product);
    QApplication::setWindowIcon(zelvo::plat::product_icon());   // the host's windows and the card's

    bool interrupted = false;
    std::unique_ptr<QSocketNotifier> signal_notifier;
    if (catch_signals()) {
        signal_notifier = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
        QObject::connect(signal_notifier.get(), &QSocketNotifier::activated, [&] {
            char byte;
            while (read(signal_pipe[0], &byte, 1) == 1) {
            }
            if (interrupted)
                return;
            interrupted = true;
            std::cerr << "zelvo-host: interrupted" << std::endl;
            ZELVO_ABORT();             // a transmission in progress ends at its next wait
            QApplication::exit(130);   // every dialog loop ends
        });
    }


    // The card keeps its answers and counters in the Windows directory: without one nothing
    // could be saved, so say so before the card starts.
    if (zelvo::plat::windows_directory().empty()) {
        const char *windir = std::getenv("ZELVO_WINDIR");
        std::cerr << "zelvo-host: cannot create the Windows directory"
                  << (windir && *windir ? std::string(" ") + windir : std::string())
                  << "; set ZELVO_WINDIR to a directory you can write\n";
        return 1;
    }

    HostWindow host(options.demo);
    host.window.show();

    AfterFirstPaint contents_after_paint([&] { host.add_contents(); }, kContentsLimitMs);

    std::unique_ptr<CardUser> user;
    if (scripted) {
        std::cout << (have_display() ? "A scripted user answers the card.\n"
                                     : "No display: the card runs offscreen and a scripted user "
                                       "answers it.\n")
                  << std::flush;
        user = std::make_unique<CardUser>(std::cout, answers, options.time_limit_s * 1000);
        user->set_abort(&ZELVO_ABORT);
        // Print Setup is answered as if the user chose the printer (the PDF file when there
        // is no print queue).
        zelvo::plat::answer_print_setup(zelvo::plat::SetupAnswer::choose);
    } else if (options.demo) {
        user = std::make_unique<CardUser>(std::cout, answers, 0, false);   // status texts only
    }
    // Before the line is used (and before the service's store is read) the tools must be up.
    bool rig_failure_told = false;
    const auto wait_for_rig = [&] {
        std::string why;
        if (!rig->wait_ready(&why) && !rig_failure_told) {
            rig_failure_told = true;
            std::cerr << "zelvo-host: the demonstration's modem or service did not start: " << why << "\n";
        }
    };
    std::unique_ptr<AfterFirstPaint> after_intro_paint;
    if (rig && user) {
        // The intro: start the tools once it has been painted, so that they come up while the
        // user reads it rather than before it appears.
        user->on_dialog(103, [&] {
            if (after_intro_paint)
                return;
            after_intro_paint = std::make_unique<AfterFirstPaint>(
                [&] {
                    host.add_stored_view();
                    std::string why;
                    if (!rig->spawn(&why) && !rig_failure_told) {
                        rig_failure_told = true;
                        std::cerr << "zelvo-host: cannot start the demonstration's tools: " << why << "\n";
                    }
                },
                kToolsStartLimitMs);
        });
        user->on_dialog(110, wait_for_rig);   // the outside line: before the transmission
        user->on_dialog(106, choose_pdf);     // the method: before Print can be chosen
    }
    if (rig && options.pdf_given)
        choose_pdf();

    int status = 0;
    QTimer::singleShot(0, &host.window, [&] {
        if (options.show3d) {
            const int16_t shown = ZELVO_SHOW3D();
            std::cout << "ZELVO_SHOW3D: " << (shown ? "the 3-D look is on" : "the 3-D look is not available")
                      << std::endl;
        }
        CounterRecord counters{};
        int16_t registered = 0;
        const int16_t result =
            ZELVO_REGISTER(zelvo_window_from_widget(&host.window), options.force ? 1 : 0,
                           options.count_run ? 1 : 0, options.bypass_limit, &counters, &registered);
        host.show_outcome(result, registered, counters);
        std::cout << "Result: ZELVO_REGISTER gave " << result << "; registered: "
                  << (registered ? "yes" : "no") << "\n"
                  << "Counters: times registered " << counters.times_registered
                  << ", times bypassed " << counters.times_bypassed << ", times run "
                  << counters.times_run << "\n";
        status = result == 0 ? 0 : 1;
        if (rig) {
            wait_for_rig();
            host.add_stored_view();
            const long count = stored_count(*rig);
            const std::string table = rig->list({"--format", "table"});
            const std::string json = rig->list({"--format", "json"});
            host.stored->setPlainText(count > 0 ? QString::fromStdString(table + "\n" + json)
                                                : "The service stored no registration.");
            std::cout << "Stored by zelvo-service: " << (count < 0 ? 0 : count) << " registration"
                      << (count == 1 ? "" : "s") << "\n";
            const bool dialed = user && !user->status_texts().empty();
            if (count > 0)
                std::cout << table << "\n" << json;
            else if (dialed)
                std::cout << "The service stored nothing; its and the modem's log:\n" << rig->logs();
            if (count <= 0 || registered != 1)
                status = 1;
        }
        struct stat printed {};
        if (!pdf.empty() && stat(pdf.c_str(), &printed) == 0 && printed.st_mtime >= started) {
            std::cout << "The printed card is in " << pdf << "\n";
            host.status->setText(host.status->text() +
                                 QString(" The printed card is in %1.").arg(QString::fromStdString(pdf)));
        }
        if (user && user->gave_up())
            status = 1;
        if (interrupted)
            status = 130;
        std::cout << std::flush;
        // Without a display nobody sees the window: the program ends with the card. With one,
        // the window shows the outcome until it is closed.
        if (!have_display())
            QApplication::exit(status);
    });
    app.exec();
    user.reset();
    if (rig)
        unlink((rig->dir() + "/zelvtovr.ini").c_str());   // the card's answers and counters
    return status;
}

}  // namespace zelvo::host
