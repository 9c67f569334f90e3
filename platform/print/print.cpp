// Printer device contexts over Qt Print Support: a QPrinter writing a PDF file (the user's, or a
// private one handed to a CUPS queue when the job ends well) with a QPainter during the job, the
// fixed-pitch default font, and DrawText-style line layout.
#include "platform/print/print.h"
#include "platform/module/module.h"
#include "platform/ui/ui.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTimer>

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

struct ZelvoPrinterDC {
    std::unique_ptr<QPrinter> printer;
    std::unique_ptr<QPainter> painter;          // held from StartDoc to EndDoc
    QFont font;
    std::string queue;                           // empty when printing to a PDF file
    std::string pdf_path;                        // empty when printing to a queue
    std::string spool_path;                      // a queue's job, rendered before it is sent
    zelvo::plat::ABORTPROC_FN abort_proc = nullptr;
    bool first_page_started = false;             // QPainter::begin opens the first page itself
    bool page_open = false;
    bool cancelled = false;
    int job = 0;
};

namespace zelvo::plat {

namespace {

std::set<HDC> &live_dcs() {
    static std::set<HDC> dcs;
    return dcs;
}

struct Hooks {
    std::string pdf_path;
    SetupAnswer setup = SetupAnswer::show;
    std::function<void(QWidget *)> setup_shown;
    std::function<void(HDC)> abort_check;
};

Hooks &hooks() {
    static Hooks h;
    return h;
}

bool valid(HDC dc) { return dc != nullptr && live_dcs().count(dc) != 0; }

// Printing needs a GUI application for its fonts; the dialog platform makes one when the host
// has none. false when there is no GUI application to print with.
bool have_gui_application() {
    ensure_application();
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

// Windows-1252 to Unicode: 0x80-0x9F carry the typographic characters, the rest is Latin-1.
constexpr char16_t cp1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QChar from_cp1252(unsigned char c) {
    if (c >= 0x80 && c < 0xA0)
        return QChar(cp1252_high[c - 0x80]);
    return QChar(c);
}

QFont default_font() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSizeF(10.0);
    return font;
}

// Printers keep at least half an inch of paper free around the text.
void keep_margins(QPrinter &printer) {
    const qreal min_mm = 12.7;
    QMarginsF m = printer.pageLayout().margins(QPageLayout::Millimeter);
    m.setLeft(std::max(m.left(), min_mm));
    m.setTop(std::max(m.top(), min_mm));
    m.setRight(std::max(m.right(), min_mm));
    m.setBottom(std::max(m.bottom(), min_mm));
    printer.setPageMargins(m, QPageLayout::Millimeter);
}

// A job for a queue is rendered into a private PDF file and handed to CUPS only when it ends
// well, so that a cancelled job never reaches the printer.
HDC adopt(std::unique_ptr<QPrinter> printer, const std::string &queue, const std::string &pdf) {
    std::string spool;
    if (!queue.empty()) {
        char path[260];
        if (GetTempFileName("prn", path) == 0)
            return nullptr;
        spool = path;
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QString::fromStdString(spool));
    }
    keep_margins(*printer);
    auto *dc = new ZelvoPrinterDC;
    dc->spool_path = spool;
    dc->printer = std::move(printer);
    dc->font = default_font();
    dc->queue = queue;
    dc->pdf_path = pdf;
    live_dcs().insert(dc);
    return dc;
}

// A PDF printed to a file holds the user's name and address: the file is made (or kept) 0600
// before Qt writes it, so it is never readable by others, not even while it is written.
void make_private(const std::string &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;   // the printer's own open then reports what is wrong with the path
    fchmod(fd, 0600);
    close(fd);
}

std::unique_ptr<QPrinter> pdf_printer(const std::string &path) {
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QString::fromStdString(path));
    return printer;
}

HDC dc_for_queue(const std::string &name) {
    if (!hooks().pdf_path.empty())
        return adopt(pdf_printer(hooks().pdf_path), {}, hooks().pdf_path);
    QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(name));
    if (info.isNull())
        return nullptr;
    auto printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    if (!printer->isValid())
        return nullptr;
    return adopt(std::move(printer), name, {});
}

// cupsPrintFile from the CUPS library that Qt's print support loads too; null without CUPS.
using CupsPrintFile = int (*)(const char *queue, const char *file, const char *title,
                              int num_options, void *options);

CupsPrintFile cups_print_file() {
    static CupsPrintFile fn = [] {
        void *cups = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
        return cups ? reinterpret_cast<CupsPrintFile>(dlsym(cups, "cupsPrintFile")) : nullptr;
    }();
    return fn;
}

// The CUPS calls of the default-queue lookup, from the same library; all null without CUPS.
struct CupsDest {
    char *name;
    char *instance;
    int is_default;
    int num_options;
    void *options;
};
struct CupsLookup {
    const char *(*server)() = nullptr;
    int (*port)() = nullptr;
    int (*encryption)() = nullptr;
    void *(*connect)(const char *host, int port, void *addrlist, int family, int encryption,
                     int blocking, int msec, int *cancel) = nullptr;
    void (*set_timeout)(void *http, double timeout, int (*cb)(void *http, void *data),
                        void *data) = nullptr;
    CupsDest *(*named_dest)(void *http, const char *name, const char *instance) = nullptr;
    void (*free_dests)(int count, CupsDest *dests) = nullptr;
    void (*close)(void *http) = nullptr;
    bool ok() const {
        return server && port && encryption && connect && set_timeout && named_dest && free_dests &&
               close;
    }
};

// The lookup functions, loaded on first use. Loading may happen on a lookup's own thread while
// the host forks: a child must never wait for an initialisation that its parent's thread had
// under way, so the table is published through an atomic pointer rather than a guarded static
// (two threads loading at once both get the same library; one table is kept).
const CupsLookup &cups_lookup() {
    static std::atomic<const CupsLookup *> loaded{nullptr};
    if (const CupsLookup *fns = loaded.load(std::memory_order_acquire))
        return *fns;
    auto *f = new CupsLookup;
    if (void *cups = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL)) {
        auto take = [cups](auto &fn, const char *symbol) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(cups, symbol));
        };
        take(f->server, "cupsServer");
        take(f->port, "ippPort");
        take(f->encryption, "cupsEncryption");
        take(f->connect, "httpConnect2");
        take(f->set_timeout, "httpSetTimeout");
        take(f->named_dest, "cupsGetNamedDest");
        take(f->free_dests, "cupsFreeDests");
        take(f->close, "httpClose");
    }
    const CupsLookup *expected = nullptr;
    if (!loaded.compare_exchange_strong(expected, f, std::memory_order_acq_rel)) {
        delete f;
        return *expected;
    }
    return *f;
}

// The longest the default-queue lookup may take: a print server that does not answer must not
// hold up the caller (the hardware survey of the card) for longer.
constexpr auto kLookupLimit = std::chrono::milliseconds(200);

// CUPS waits on the connection in slices of this length and asks within_deadline after each.
constexpr auto kLookupSlice = std::chrono::milliseconds(20);

// Go on (1) while another slice ends before the lookup's deadline, give up (0) otherwise.
int within_deadline(void *, void *deadline) {
    return std::chrono::steady_clock::now() + kLookupSlice <=
                   *static_cast<std::chrono::steady_clock::time_point *>(deadline)
               ? 1
               : 0;
}

// Asks the print server named by the CUPS settings (CUPS_SERVER, client.conf) for the default
// queue (the user's lpoptions default, $LPDEST or $PRINTER, else the server's default) in one
// request, on a connection of its own that gives up at `deadline`.
std::string ask_default_queue(const CupsLookup &cups, std::chrono::steady_clock::time_point deadline) {
    // The server first: naming it ("host:port" in CUPS_SERVER) also sets the port.
    const char *named = cups.server();
    const std::string server = named != nullptr ? named : "";
    const int port = cups.port();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return {};
    void *http = cups.connect(server.c_str(), port, nullptr, AF_UNSPEC, cups.encryption(), 1,
                              static_cast<int>(left.count()), nullptr);
    if (http == nullptr)
        return {};
    cups.set_timeout(http, std::chrono::duration<double>(kLookupSlice).count(), within_deadline,
                     &deadline);
    std::string name;
    if (CupsDest *dest = cups.named_dest(http, nullptr, nullptr)) {
        if (dest->name != nullptr)
            name = dest->name;
        cups.free_dests(1, dest);
    }
    cups.close(http);
    return name;
}

// One default-queue lookup on a thread of its own: its answer, once done, and the time after
// which nobody waits for it.
struct QueueLookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::string name;
    std::chrono::steady_clock::time_point deadline;
};

// The CUPS library being loaded on lookup threads. A fork waits until no load is under way (at
// most kLookupLimit) and no load starts while it forks, so a child never sees the library half
// loaded; the lock is released again in the parent and in the child.
struct LibraryLoads {
    std::mutex mutex;
    std::condition_variable done_cv;
    int under_way = 0;
};

LibraryLoads &library_loads() {
    static LibraryLoads loads;
    return loads;
}

void before_fork() {
    LibraryLoads &loads = library_loads();
    loads.mutex.lock();
    std::unique_lock<std::mutex> lock(loads.mutex, std::adopt_lock);
    loads.done_cv.wait_for(lock, kLookupLimit, [&loads] { return loads.under_way == 0; });
    lock.release();
}

void after_fork() { library_loads().mutex.unlock(); }

const CupsLookup &cups_lookup_on_lookup_thread() {
    LibraryLoads &loads = library_loads();
    {
        std::lock_guard<std::mutex> lock(loads.mutex);
        ++loads.under_way;
    }
    const CupsLookup &cups = cups_lookup();
    std::lock_guard<std::mutex> lock(loads.mutex);
    --loads.under_way;
    loads.done_cv.notify_all();
    return cups;
}

// The longest the check of port 631 waits for the kernel to tell how the connection went.
constexpr auto kPortCheckLimit = std::chrono::milliseconds(50);

// Whether a print server may answer where the CUPS library would look for one. Settings that
// name a server or another configuration (CUPS_SERVER, IPP_PORT, CUPS_SERVERROOT, a client.conf)
// leave the answer to the library. Without them the library tries the scheduler's local socket,
// then port 631 on this machine; when neither is there the lookup can only fail to connect, so
// it says "no printer" without loading the library and the libraries behind it.
bool print_server_may_answer() {
    for (const char *name : {"CUPS_SERVER", "IPP_PORT", "CUPS_SERVERROOT"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    const char *home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        return true;   // the library would look the home directory up itself
    struct stat st {};
    for (const std::string &path : {std::string(home) + "/.cups/client.conf", std::string("/etc/cups/client.conf"),
                                    std::string("/run/cups/cups.sock"), std::string("/var/run/cups/cups.sock")})
        if (::stat(path.c_str(), &st) == 0 || errno != ENOENT)
            return true;
    // Port 631 on loopback: the kernel refuses a connection to a closed port at once; anything
    // else (accepted, or no word within kPortCheckLimit) may be a server.
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(631);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(631);
    v6.sin6_addr = in6addr_loopback;
    const std::pair<const sockaddr *, socklen_t> addresses[] = {
        {reinterpret_cast<const sockaddr *>(&v4), sizeof v4},
        {reinterpret_cast<const sockaddr *>(&v6), sizeof v6}};
    for (const auto &[address, length] : addresses) {
        const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;   // no such protocol here: nothing can listen on it
        int error = ::connect(fd, address, length) == 0 ? 0 : errno;
        if (error == EINPROGRESS) {
            pollfd done{fd, POLLOUT, 0};
            socklen_t size = sizeof error;
            if (::poll(&done, 1, static_cast<int>(kPortCheckLimit.count())) != 1 ||
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = EINPROGRESS;
        }
        ::close(fd);
        const bool refused = error == ECONNREFUSED || error == EADDRNOTAVAIL || error == ENETUNREACH ||
                             error == EAFNOSUPPORT;
        if (!refused)
            return true;
    }
    return false;
}

// Starts a lookup that gives up at now + kLookupLimit. Loading the CUPS library is part of it,
// so neither the library's loading nor the print server holds up the thread that starts it.
// Null when no thread can be had. Some waits inside CUPS (the 100-continue of a request) take
// no deadline: a lookup given up on ends by itself soon after, and nobody waits for it.
std::shared_ptr<QueueLookup> start_lookup() {
    static const bool fork_guarded = (library_loads(), pthread_atfork(before_fork, after_fork,
                                                                      after_fork) == 0);
    (void)fork_guarded;
    auto lookup = std::make_shared<QueueLookup>();
    lookup->deadline = std::chrono::steady_clock::now() + kLookupLimit;
    try {
        std::thread([lookup] {
            std::string name;
            if (print_server_may_answer()) {
                const CupsLookup &cups = cups_lookup_on_lookup_thread();
                if (cups.ok())
                    name = ask_default_queue(cups, lookup->deadline);
            }
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->name = std::move(name);
            lookup->done = true;
            lookup->done_cv.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        return nullptr;
    }
    return lookup;
}

// The lookup's answer, waiting for it until its deadline at most; empty when it gave none.
std::string answer_of(QueueLookup &lookup) {
    std::unique_lock<std::mutex> lock(lookup.mutex);
    if (!lookup.done_cv.wait_until(lock, lookup.deadline, [&lookup] { return lookup.done; }))
        return {};
    return lookup.name;
}

// The settings that choose the print server and the default queue, as the environment gives
// them: an early lookup answers only a question asked under the same settings.
std::string lookup_settings() {
    std::string settings;
    for (const char *name : {"CUPS_SERVER", "IPP_PORT", "CUPS_ENCRYPTION", "LPDEST", "PRINTER",
                             "HOME", "CUPS_USER"}) {
        const char *value = std::getenv(name);
        settings += value != nullptr ? "=" + std::string(value) : std::string("-");
        settings += '\n';
    }
    return settings;
}

// An early answer is taken only this soon after its lookup started; a later question asks the
// print server again, as the default queue may have changed since.
constexpr auto kEarlyAnswerLife = std::chrono::seconds(10);

// The lookup started ahead of its first question (start_default_printer_lookup). Only the
// process that started it takes it: a forked child has no thread behind it and never touches its
// state. At exit the process waits for it until its deadline at most, so that a lookup still
// inside the CUPS library does not run on while that library is torn down.
struct EarlyLookup {
    std::shared_ptr<QueueLookup> lookup;
    std::chrono::steady_clock::time_point started;
    std::string settings;
    pid_t pid = 0;
    std::atomic<bool> taken{false};

    ~EarlyLookup() {
        if (lookup && pid == getpid()) {
            std::unique_lock<std::mutex> lock(lookup->mutex);
            lookup->done_cv.wait_until(lock, lookup->deadline, [this] { return lookup->done; });
        }
    }
};

EarlyLookup &early_lookup() {
    static EarlyLookup early;
    return early;
}

// The early lookup's answer when it is there for this question: true with `name` set (empty for
// no printer), false when the question needs a lookup of its own.
bool take_early_answer(std::string *name) {
    EarlyLookup &early = early_lookup();
    if (!early.lookup || early.pid != getpid())
        return false;
    if (early.taken.exchange(true))
        return false;
    if (std::chrono::steady_clock::now() - early.started > kEarlyAnswerLife ||
        early.settings != lookup_settings())
        return false;
    *name = answer_of(*early.lookup);
    return true;
}

// The system's default print queue, or empty when there is none, CUPS is missing, or the print
// server has not answered within kLookupLimit of the lookup's start. The first question takes
// the early lookup's answer when one was started under the same settings.
std::string default_queue_name() {
    std::string name;
    if (take_early_answer(&name))
        return name;
    std::shared_ptr<QueueLookup> lookup = start_lookup();
    return lookup ? answer_of(*lookup) : std::string();
}

// Hands a finished job to its queue; false when CUPS refuses it.
bool send_to_queue(HDC dc) {
    CupsPrintFile print_file = cups_print_file();
    const std::string title = dc->printer->docName().toStdString();
    const bool sent = print_file != nullptr &&
                      print_file(dc->queue.c_str(), dc->spool_path.c_str(), title.c_str(), 0,
                                 nullptr) > 0;
    // Emptied, not removed: the name stays ours for the context's next job.
    QFile(QString::fromStdString(dc->spool_path)).resize(0);
    return sent;
}

// Calls the job's abort procedure; a zero answer cancels the job.
bool keep_going(HDC dc, int16_t error) {
    if (dc->cancelled)
        return false;
    if (dc->abort_proc == nullptr)
        return true;
    if (hooks().abort_check)
        hooks().abort_check(dc);
    if (dc->abort_proc(dc, error) == 0)
        dc->cancelled = true;
    return !dc->cancelled;
}

// Ends the painter of a job that will not be printed and removes what it wrote.
void discard_job(HDC dc) {
    if (dc->painter && dc->painter->isActive()) {
        dc->printer->abort();
        dc->painter->end();
    }
    dc->painter.reset();
    if (!dc->pdf_path.empty())
        QFile::remove(QString::fromStdString(dc->pdf_path));
    if (!dc->spool_path.empty())
        QFile(QString::fromStdString(dc->spool_path)).resize(0);
}

// ---- line layout ----

struct LaidLine {
    int begin;   // first character (index into the converted text)
    int end;     // one past the last character drawn
};

struct Layout {
    QString text;
    std::vector<LaidLine> lines;
    qreal tab_width = 0;
};

bool is_line_end(QChar c) { return c == u'\r' || c == u'\n'; }

// Character widths of the default font, looked up once per character (a page is measured many
// times while its end is sought).
struct Advances {
    const QFontMetricsF &fm;
    qreal latin1[256];
    explicit Advances(const QFontMetricsF &metrics) : fm(metrics) {
        for (qreal &w : latin1)
            w = -1;
    }
    qreal of(QChar c) {
        if (c.unicode() >= 256)
            return fm.horizontalAdvance(c);
        qreal &w = latin1[c.unicode()];
        if (w < 0)
            w = fm.horizontalAdvance(c);
        return w;
    }
};

// The width a character takes at x: a tab goes to the next stop.
qreal advance(Advances &widths, QChar c, qreal x, qreal tab_width, bool expand_tabs) {
    if (c == u'\t' && expand_tabs && tab_width > 0)
        return (std::floor(x / tab_width) + 1) * tab_width - x;
    return widths.of(c);
}

QString strip_prefixes(const QString &in) {
    QString out;
    for (int i = 0; i < in.size(); ++i) {
        if (in[i] == u'&') {
            if (i + 1 < in.size() && in[i + 1] == u'&') {
                out += u'&';
                ++i;
            }
            continue;
        }
        out += in[i];
    }
    return out;
}

Layout lay_out(HDC dc, const char *bytes, int count, qreal width, uint32_t format) {
    Layout layout;
    layout.text.reserve(count);
    for (int i = 0; i < count; ++i)
        layout.text += from_cp1252(static_cast<unsigned char>(bytes[i]));
    if (!(format & DT_NOPREFIX))
        layout.text = strip_prefixes(layout.text);

    QFontMetricsF fm(dc->font, dc->printer.get());
    Advances widths(fm);
    layout.tab_width = 8 * fm.averageCharWidth();
    const bool wrap = format & DT_WORDBREAK;
    const bool tabs = format & DT_EXPANDTABS;
    const QString &t = layout.text;
    const int n = t.size();

    int i = 0;
    while (i < n) {
        // One paragraph: up to the next line end.
        int line_begin = i;
        qreal x = 0;
        int last_blank = -1;   // position of the last blank of the current line
        while (i < n && !is_line_end(t[i])) {
            qreal w = advance(widths, t[i], x, layout.tab_width, tabs);
            if (wrap && x + w > width && i > line_begin) {
                int cut = i;
                int next = i;
                if (t[i] != u' ' && last_blank > line_begin) {
                    cut = last_blank;
                    next = last_blank + 1;
                }
                // The blanks at a break are not drawn on either line.
                while (cut > line_begin && t[cut - 1] == u' ')
                    --cut;
                while (next < n && t[next] == u' ')
                    ++next;
                layout.lines.push_back({line_begin, cut});
                line_begin = next;
                i = next;
                x = 0;
                last_blank = -1;
                continue;
            }
            if (t[i] == u' ')
                last_blank = i;
            x += w;
            ++i;
        }
        layout.lines.push_back({line_begin, i});
        // The line end: CR LF and LF CR count as one, as does a lone CR or LF.
        if (i < n) {
            QChar first = t[i++];
            if (i < n && is_line_end(t[i]) && t[i] != first)
                ++i;
        }
    }
    return layout;
}

}  // namespace

bool PrintDlg(PRINTDLG *pd) {
    if (pd == nullptr)
        return false;
    pd->hDC = nullptr;
    const bool widgets = ensure_application();
    const Hooks &h = hooks();
    if (h.setup == SetupAnswer::cancel)
        return false;
    if (h.setup == SetupAnswer::choose) {
        if (!have_gui_application())
            return false;
        HDC dc = nullptr;
        if (!h.pdf_path.empty()) {
            dc = adopt(pdf_printer(h.pdf_path), {}, h.pdf_path);
        } else {
            QString name = QPrinterInfo::defaultPrinterName();
            if (!name.isEmpty())
                dc = dc_for_queue(name.toStdString());
        }
        if (dc == nullptr)
            return false;
        if (pd->Flags & PD_RETURNDC)
            pd->hDC = dc;
        else
            DeleteDC(dc);
        return true;
    }

    if (!widgets)
        return false;   // a host without widgets gets no dialog
    std::unique_ptr<QPrinter> printer;
    if (!h.pdf_path.empty()) {
        printer = pdf_printer(h.pdf_path);
    } else {
        QPrinterInfo info = QPrinterInfo::defaultPrinter();
        printer = info.isNull() ? std::make_unique<QPrinter>(QPrinter::HighResolution)
                                : std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    }
    QPrintDialog dialog(printer.get());
    dialog.setWindowTitle(QStringLiteral("Print Setup"));
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    if (h.setup_shown) {
        auto hook = h.setup_shown;
        QTimer::singleShot(0, &dialog, [hook, &dialog] { hook(&dialog); });
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    if (!printer->isValid())
        return false;
    std::string queue;
    std::string pdf;
    if (printer->outputFormat() == QPrinter::PdfFormat)
        pdf = printer->outputFileName().toStdString();
    else
        queue = printer->printerName().toStdString();
    HDC dc = adopt(std::move(printer), queue, pdf);
    if (dc == nullptr)
        return false;
    if (pd->Flags & PD_RETURNDC)
        pd->hDC = dc;
    else
        DeleteDC(dc);
    return true;
}

HDC CreateDC(const char *, const char *device, const char *, const void *) {
    if (device == nullptr || *device == '\0' || !have_gui_application())
        return nullptr;
    return dc_for_queue(device);
}

bool DeleteDC(HDC dc) {
    if (!valid(dc))
        return false;
    if (dc->painter)
        discard_job(dc);
    if (!dc->spool_path.empty())
        QFile::remove(QString::fromStdString(dc->spool_path));
    live_dcs().erase(dc);
    delete dc;
    return true;
}

int SetAbortProc(HDC dc, ABORTPROC_FN proc) {
    if (!valid(dc))
        return -1;
    dc->abort_proc = proc;
    return 1;
}

int StartDoc(HDC dc, const DOCINFO *info) {
    if (!valid(dc) || dc->painter)
        return SP_ERROR;
    // The queue may have gone since the context was made.
    if (!dc->queue.empty() && QPrinterInfo::printerInfo(QString::fromStdString(dc->queue)).isNull())
        return SP_ERROR;
    if (info != nullptr && info->lpszDocName != nullptr)
        dc->printer->setDocName(QString::fromLocal8Bit(info->lpszDocName));
    if (info != nullptr && info->lpszOutput != nullptr) {
        dc->printer->setOutputFormat(QPrinter::PdfFormat);
        dc->printer->setOutputFileName(QString::fromLocal8Bit(info->lpszOutput));
        dc->pdf_path = info->lpszOutput;
        dc->queue.clear();
        if (!dc->spool_path.empty())
            QFile::remove(QString::fromStdString(dc->spool_path));
        dc->spool_path.clear();
    }
    if (!dc->pdf_path.empty())
        make_private(dc->pdf_path);
    dc->cancelled = false;
    dc->first_page_started = false;
    dc->page_open = false;
    dc->painter = std::make_unique<QPainter>();
    if (!dc->painter->begin(dc->printer.get())) {
        dc->painter.reset();
        return SP_ERROR;
    }
    dc->painter->setFont(dc->font);
    dc->painter->setPen(Qt::black);
    static int jobs = 0;
    dc->job = ++jobs;
    return dc->job;
}

int StartPage(HDC dc) {
    if (!valid(dc) || !dc->painter)
        return SP_ERROR;
    if (!keep_going(dc, 0))
        return SP_APPABORT;
    if (dc->page_open)
        return 1;
    if (dc->first_page_started && !dc->printer->newPage())
        return SP_ERROR;
    dc->first_page_started = true;
    dc->page_open = true;
    return 1;
}

int EndPage(HDC dc) {
    if (!valid(dc) || !dc->painter)
        return SP_ERROR;
    dc->page_open = false;
    if (!keep_going(dc, 0))
        return SP_APPABORT;
    return 1;
}

int EndDoc(HDC dc) {
    if (!valid(dc) || !dc->painter)
        return SP_ERROR;
    if (!keep_going(dc, 0)) {
        discard_job(dc);
        return SP_APPABORT;
    }
    bool ended = dc->painter->end();
    dc->painter.reset();
    if (!ended || dc->printer->printerState() == QPrinter::Error)
        return SP_ERROR;
    if (!dc->queue.empty() && !send_to_queue(dc))
        return SP_ERROR;
    return 1;
}

int GetDeviceCaps(HDC dc, int index) {
    if (!valid(dc))
        return 0;
    switch (index) {
    case HORZRES:
        return dc->printer->width();
    case VERTRES:
        return dc->printer->height();
    case LOGPIXELSX:
        return dc->printer->logicalDpiX();
    case LOGPIXELSY:
        return dc->printer->logicalDpiY();
    default:
        return 0;
    }
}

bool GetTextMetrics(HDC dc, TEXTMETRIC *metrics) {
    if (!valid(dc) || metrics == nullptr)
        return false;
    QFontMetrics fm(dc->font, dc->printer.get());
    metrics->tmHeight = fm.height();
    metrics->tmAscent = fm.ascent();
    metrics->tmDescent = fm.descent();
    metrics->tmExternalLeading = std::max(0, fm.leading());
    metrics->tmAveCharWidth = fm.averageCharWidth();
    metrics->tmMaxCharWidth = fm.maxWidth();
    return true;
}

int DrawText(HDC dc, const char *text, int count, RECT *rect, uint32_t format) {
    if (!valid(dc) || text == nullptr || rect == nullptr)
        return 0;
    if (count < 0)
        count = static_cast<int>(std::strlen(text));
    const qreal width = std::max(1, rect->right - rect->left);
    Layout layout = lay_out(dc, text, count, width, format);
    QFontMetricsF fm(dc->font, dc->printer.get());
    const int line_height = QFontMetrics(dc->font, dc->printer.get()).height();
    const int height = static_cast<int>(layout.lines.size()) * line_height;
    if (format & DT_CALCRECT) {
        rect->bottom = rect->top + height;
        return height;
    }
    if (!dc->painter || !dc->painter->isActive())
        return 0;
    const bool tabs = format & DT_EXPANDTABS;
    Advances widths(fm);
    qreal y = rect->top + fm.ascent();
    for (const LaidLine &line : layout.lines) {
        // Draw the line in runs between tabs, each run at its expanded position.
        qreal x = 0;
        QString run;
        qreal run_x = 0;
        for (int i = line.begin; i < line.end; ++i) {
            QChar c = layout.text[i];
            if (c == u'\t' && tabs) {
                if (!run.isEmpty())
                    dc->painter->drawText(QPointF(rect->left + run_x, y), run);
                run.clear();
                x += advance(widths, c, x, layout.tab_width, true);
                run_x = x;
                continue;
            }
            run += c;
            x += widths.of(c);
        }
        if (!run.isEmpty())
            dc->painter->drawText(QPointF(rect->left + run_x, y), run);
        y += line_height;
    }
    return height;
}

bool default_printer_device(char *buffer, int size) {
    if (buffer == nullptr || size <= 0)
        return false;
    buffer[0] = '\0';
    const std::string name = default_queue_name();
    if (name.empty())
        return false;
    // Cut to the buffer, as a profile value is.
    const std::string entry = name + ",CUPS," + name + ":";
    const size_t n = std::min(entry.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, entry.data(), n);
    buffer[n] = '\0';
    return true;
}

void start_default_printer_lookup() {
    EarlyLookup &early = early_lookup();
    if (early.lookup && early.pid == getpid())
        return;
    early.taken = false;
    early.started = std::chrono::steady_clock::now();
    early.settings = lookup_settings();
    early.pid = getpid();
    early.lookup = start_lookup();
}

void start_default_printer_lookup_with_application() {
    // The application's construction loads the window system's plug-ins; a lookup loading the
    // CUPS library at the same time would hold up those loads (one loader lock), so the lookup
    // starts once they are done and runs while the host makes its windows. Called at once when
    // the application exists already.
    qAddPreRoutine(start_default_printer_lookup);
}

void print_to_pdf_file(const std::string &path) { hooks().pdf_path = path; }
void answer_print_setup(SetupAnswer answer) { hooks().setup = answer; }
void on_print_setup_shown(std::function<void(QWidget *)> hook) { hooks().setup_shown = std::move(hook); }
void on_abort_check(std::function<void(HDC)> hook) { hooks().abort_check = std::move(hook); }
int live_device_contexts() { return static_cast<int>(live_dcs().size()); }

}  // namespace zelvo::plat
