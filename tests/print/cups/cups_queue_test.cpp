// Printing through a real CUPS queue: a private scheduler with a cups-pdf queue as its default
// destination (scripts/start-cups.sh), the card printed through it and the PDF that comes out read
// back. Where the scheduler cannot be started here, the tests skip and say why.
#include <pwd.h>
#include <unistd.h>

#include <QTimer>

#include <chrono>
#include <sstream>
#include <thread>

#include "front_end/card_text.h"
#include "platform/print/print.h"
#include "platform/profile/profile.h"
#include "platform/ui/scripted_user.h"
#include "print/print_fixture.h"
#include "services/print/printing.h"
#include "zelvsys.h"

namespace plat = zelvo::plat;
using namespace print_test;

namespace {

struct Scheduler {
    bool ready = false;
    bool started_here = false;
    std::string dir;
    std::string pdf_dir;   // where cups-pdf writes the queue's jobs
    std::string reason;
};

Scheduler &scheduler() {
    static Scheduler s;
    return s;
}

// Uses the scheduler the test command started (ZELVO_CUPS_SERVER), else starts one.
void start_scheduler() {
    Scheduler &s = scheduler();
    if (const char *server = std::getenv("ZELVO_CUPS_SERVER"); server != nullptr && *server) {
        setenv("CUPS_SERVER", server, 1);
        if (const char *pdf_dir = std::getenv("ZELVO_CUPS_PDF_DIR"); pdf_dir != nullptr)
            s.pdf_dir = pdf_dir;
        s.ready = true;
        return;
    }
    if (geteuid() != 0) {
        s.reason = "not running as root: the cups-pdf backend needs root";
        return;
    }
    char pattern[] = "/tmp/zelvo-cups-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        s.reason = "no directory for the scheduler";
        return;
    }
    s.dir = pattern;
    std::string script = std::string(ZELVO_SOURCE_DIR) + "/scripts/start-cups.sh";
    // The script checks that a job comes out as a PDF before it says the queue is ready, and
    // otherwise says in one line why it cannot.
    std::string out = run(shell_quoted(script) + " " + shell_quoted(s.dir) + " 2>&1");
    // The rest of the first line that starts with `key`.
    auto value = [&out](const std::string &key) {
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(key, 0) == 0)
                return line.substr(key.size());
        return std::string();
    };
    std::string server = value("CUPS_SERVER=");
    if (server.empty()) {
        std::string why = value("start-cups.sh: ");
        s.reason = "no CUPS queue that prints here: " + (why.empty() ? out : why);
        return;
    }
    s.pdf_dir = value("CUPS_PDF_DIR=");
    setenv("CUPS_SERVER", server.c_str(), 1);
    s.started_here = true;
    s.ready = true;
}

// Where the queue's jobs come out: cups-pdf's Out directory as the script read it, else its
// default, the printing user's $HOME/PDF.
std::string home_pdf_dir() {
    if (!scheduler().pdf_dir.empty())
        return scheduler().pdf_dir;
    const passwd *pw = getpwuid(geteuid());
    return std::string(pw != nullptr ? pw->pw_dir : "/root") + "/PDF";
}

// Waits (at most 60 s) for cups-pdf to write the job whose title contains `stem`.
std::string wait_for_pdf(const std::string &stem) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(home_pdf_dir(), ec)) {
            std::string name = e.path().filename().string();
            if (name.find(stem) != std::string::npos && name.size() > 4 &&
                name.substr(name.size() - 4) == ".pdf" && !pdf_pages(e.path().string()).empty())
                return e.path().string();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {};
}

// The job's PDF if it is there now.
std::string wait_for_pdf_now(const std::string &stem) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(home_pdf_dir(), ec))
        if (e.path().filename().string().find(stem) != std::string::npos)
            return e.path().string();
    return {};
}

class CupsQueue : public PrintTest {
protected:
    static void SetUpTestSuite() { start_scheduler(); }
    static void TearDownTestSuite() {
        if (scheduler().started_here) {
            std::string script = std::string(ZELVO_SOURCE_DIR) + "/scripts/start-cups.sh";
            run(shell_quoted(script) + " --stop " + shell_quoted(scheduler().dir));
            std::error_code ec;
            fs::remove_all(scheduler().dir, ec);
        }
    }
    void SetUp() override {
        if (!scheduler().ready)
            GTEST_SKIP() << scheduler().reason;
        PrintTest::SetUp();
        plat::print_to_pdf_file("");   // the real queue this time
    }
};

void remember_path(const char *path, void *context) { *static_cast<std::string *>(context) = path; }

TEST_F(CupsQueue, DefaultQueueAnswersWinIniDevice) {
    char entry[80];
    ASSERT_TRUE(plat::default_printer_device(entry, sizeof entry));
    EXPECT_STREQ(entry, "ZelvoPDF,CUPS,ZelvoPDF:");
}

TEST_F(CupsQueue, WinIniWithoutDeviceNamesTheDefaultQueue) {
    char entry[81];
    EXPECT_EQ(plat::GetProfileString("windows", "device", ",,,", entry, sizeof entry), 23);
    EXPECT_STREQ(entry, "ZelvoPDF,CUPS,ZelvoPDF:");
    char name[50] = {};
    EXPECT_EQ(ZELVO_DEFAULTPRINTER(name, 49), 0);
    EXPECT_STREQ(name, "ZelvoPDF");
    // An entry that is there, even an empty one, is the user's choice and stays.
    ASSERT_TRUE(plat::WriteProfileString("windows", "device", ""));
    EXPECT_EQ(plat::GetProfileString("windows", "device", ",,,", entry, sizeof entry), 0);
    EXPECT_EQ(ZELVO_DEFAULTPRINTER(name, 49), -1);
}

TEST_F(CupsQueue, WinIniWithoutDevicePrintsOnTheDefaultQueue) {
    std::string path = text_file("zelvodefaulttest.txt", "Printed on the default queue");
    ASSERT_EQ(ZELVO_PRINT(path.c_str(), 0), 0);
    std::string out = wait_for_pdf(dir.filename().string() + "_zelvodefaulttest");
    ASSERT_FALSE(out.empty());
    auto pages = pdf_pages(out);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find("Printed on the default queue"), std::string::npos);
    fs::remove(out);
}

TEST_F(CupsQueue, CardPrintedThroughTheDefaultQueueComesOutAsPdf) {
    SessionRecord r{};
    std::snprintf(r.product_name, sizeof r.product_name, "Zelvo Writer");
    std::snprintf(r.first_name, sizeof r.first_name, "Grace");
    std::snprintf(r.last_name, sizeof r.last_name, "Hopper");
    std::snprintf(r.client_code, sizeof r.client_code, "ABC");
    std::string card_path;
    on_card_file_written(remember_path, &card_path);
    ASSERT_EQ(write_card_text(&r), 0);
    on_card_file_written(nullptr, nullptr);
    ASSERT_FALSE(card_path.empty());
    EXPECT_FALSE(fs::exists(card_path));

    std::string out = wait_for_pdf(fs::path(card_path).stem().string());
    ASSERT_FALSE(out.empty()) << "no PDF from the queue in " << home_pdf_dir();
    auto pages = pdf_pages(out);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find("Registration Card"), std::string::npos) << pages[0];
    EXPECT_NE(pages[0].find("Hopper"), std::string::npos);
    EXPECT_NE(pages[0].find(":YYY"), std::string::npos);
    // ZELVO_KEEP_PRINT_OUTPUT=DIR keeps the queue's PDF there, to be looked at.
    if (const char *keep = std::getenv("ZELVO_KEEP_PRINT_OUTPUT"); keep && *keep) {
        std::error_code ec;
        fs::copy_file(out, fs::path(keep) / "CupsQueue.Card.pdf", fs::copy_options::overwrite_existing, ec);
    }
    if (!HasFailure())
        fs::remove(out);
}

TEST_F(CupsQueue, WinIniPrinterPrintsThroughItsQueue) {
    ASSERT_TRUE(plat::WriteProfileString("windows", "device", "ZelvoPDF,CUPS,ZelvoPDF:"));
    std::string path = text_file("zelvoinitest.txt", "Printed from the WIN.INI printer");
    ASSERT_EQ(ZELVO_PRINT(path.c_str(), 0), 0);
    std::string out = wait_for_pdf(dir.filename().string() + "_zelvoinitest");
    ASSERT_FALSE(out.empty());
    auto pages = pdf_pages(out);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find("Printed from the WIN.INI printer"), std::string::npos);
    fs::remove(out);
}

TEST_F(CupsQueue, AbortedJobNeverReachesTheQueue) {
    int checks = 0;
    plat::on_abort_check([&checks](HDC) {
        if (checks++ == 0) {
            HWND button = plat::GetDlgItem(zelvo::sys::printing_box(), 100);
            QTimer::singleShot(0, [button] { plat::click(button); });
        }
    });
    std::string path = text_file("zelvoaborttest.txt", "This job is aborted");
    ASSERT_EQ(ZELVO_PRINT(path.c_str(), 1), ZELVO_ERR_ABORTED);
    // Whatever the queue received would have come out by the time a second job does.
    std::string later = text_file("zelvoafterabort.txt", "The next job");
    plat::on_abort_check({});
    ASSERT_EQ(ZELVO_PRINT(later.c_str(), 1), 0);
    std::string out = wait_for_pdf(dir.filename().string() + "_zelvoafterabort");
    ASSERT_FALSE(out.empty());
    fs::remove(out);
    EXPECT_EQ(wait_for_pdf_now(dir.filename().string() + "_zelvoaborttest"), "");
}

TEST_F(CupsQueue, QueueThatIsNotThereGives112) {
    ASSERT_TRUE(plat::WriteProfileString("windows", "device", "NoSuchQueue,CUPS,NoSuchQueue:"));
    std::string path = text_file("card.txt", "text");
    EXPECT_EQ(ZELVO_PRINT(path.c_str(), 0), ZELVO_ERR_NO_PRINTER);
}

TEST_F(CupsQueue, QueueRemovedAfterSetupRefusesTheDocument) {
    const std::string ppd = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";
    ASSERT_EQ(std::system(("lpadmin -p ZelvoGone -E -v cups-pdf:/ -P " + ppd + " >/dev/null 2>&1").c_str()), 0);
    HDC dc = plat::CreateDC("CUPS", "ZelvoGone", "ZelvoGone:", nullptr);
    ASSERT_NE(dc, nullptr);
    ASSERT_EQ(std::system("lpadmin -x ZelvoGone >/dev/null 2>&1"), 0);
    plat::DOCINFO info{sizeof(plat::DOCINFO), "gone", nullptr};
    EXPECT_LT(plat::StartDoc(dc, &info), 0);
    EXPECT_TRUE(plat::DeleteDC(dc));
}

TEST_F(CupsQueue, QueueRemovedDuringTheJobGives114AndGivesEverythingBack) {
    const std::string ppd = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";
    ASSERT_EQ(std::system(("lpadmin -p ZelvoVanish -E -v cups-pdf:/ -P " + ppd + " >/dev/null 2>&1").c_str()), 0);
    ASSERT_TRUE(plat::WriteProfileString("windows", "device", "ZelvoVanish,CUPS,ZelvoVanish:"));
    // The document is started; the queue goes before the job can be handed to it.
    bool removed = false;
    plat::on_abort_check([&removed](HDC) {
        if (!removed)
            removed = std::system("lpadmin -x ZelvoVanish >/dev/null 2>&1") == 0;
    });
    std::string path = text_file("zelvovanishtest.txt", "This job has no queue to go to");
    EXPECT_EQ(ZELVO_PRINT(path.c_str(), 0), ZELVO_ERR_PAGE);
    plat::on_abort_check({});
    EXPECT_TRUE(removed);
    EXPECT_EQ(zelvo::sys::printing_box(), nullptr);
    EXPECT_EQ(zelvo::sys::print_abort_flag(), 0);
    if (!removed)
        std::system("lpadmin -x ZelvoVanish >/dev/null 2>&1");
}

}  // namespace
