// ZELVO_PRINT into a PDF file, read back page by page: the page rule, the results, the printing
// box and its "&Abort" button, the WIN.INI printer entry.
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "platform/memory/global_memory.h"
#include "platform/profile/profile.h"
#include "platform/ui/scripted_user.h"
#include "print_fixture.h"
#include "services/print/printing.h"
#include "support/param_text.h"
#include "zelvsys.h"

namespace plat = zelvo::plat;
using namespace print_test;

namespace {

// The page as the platform lays it out: lines per page, line height and character width in points.
struct PageGeometry {
    int lines_per_page;
    double line_points;
    double char_points;
};

// Measures the page through a device context of its own. It has to be deleted here, because
// TearDown expects no live device contexts.
PageGeometry page_geometry() {
    HDC dc = plat::CreateDC("CUPS", "measure", "measure:", nullptr);
    EXPECT_NE(dc, nullptr);
    plat::TEXTMETRIC tm{};
    EXPECT_TRUE(plat::GetTextMetrics(dc, &tm));
    const double dpi = plat::GetDeviceCaps(dc, plat::LOGPIXELSY);
    // Sizes come in device dots. Dots * 72 / dpi gives points, the unit of the pdftotext -bbox
    // boxes they are compared with: 50 dots at 300 dpi are 12 points. The integer division for the
    // lines drops a partial line at the foot of the page.
    PageGeometry g{plat::GetDeviceCaps(dc, plat::VERTRES) / tm.tmHeight, tm.tmHeight * 72.0 / dpi,
                   tm.tmAveCharWidth * 72.0 / dpi};
    plat::DeleteDC(dc);
    return g;
}

// Every row is 7 characters up to row9999, and the last has no line end. With an empty line_end
// the rows run together, so row i starts at offset (i - 1) * 7, which lets a test cut out the row
// it expects.
std::string numbered_lines(int count, const char *line_end) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "row%04d", i);
        text += line;
        if (i < count)
            text += line_end;
    }
    return text;
}

std::vector<std::string> words_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

class ZelvoPrint : public PrintTest {};

TEST_F(ZelvoPrint, TextThatFitsPrintsOnOnePage) {
    std::string path = text_file("card.txt", "First line\r\nSecond line\r\nThird line");
    // With 1 as the second argument the printer comes from Print Setup, which the fixture answers
    // with the PDF file; the WIN.INI tests pass 0.
    ASSERT_EQ(ZELVO_PRINT(path.c_str(), 1), 0);
    auto pages = pdf_pages(pdf);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(words_of(pages[0]),
              (std::vector<std::string>{"First", "line", "Second", "line", "Third", "line"}));
}

// The card holds the user's name and address: its PDF is private whatever the umask, and an
// earlier readable copy at the same path becomes private too.
TEST_F(ZelvoPrint, PdfFileIsWrittenPrivate) {
    // Under umask 022 a file created with the usual 0666 would end up 0644, so the 0600 checked
    // below can't come from the umask.
    const mode_t old_mask = umask(022);
    std::string path = text_file("card.txt", "Zoe Example\r\n1 Main St");
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "over a readable file" : "new file");
        if (existed) {
            // The temporary stream closes at the end of this statement. Rewriting a file keeps its
            // mode, so the PDF left by the first pass would stay 0600 without the chmod.
            std::ofstream(pdf) << "old";
            ASSERT_EQ(chmod(pdf.c_str(), 0644), 0);
        } else {
            std::remove(pdf.c_str());
        }
        ASSERT_EQ(ZELVO_PRINT(path.c_str(), 1), 0);
        struct stat info{};
        ASSERT_EQ(stat(pdf.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(pdf_pages(pdf).size(), 1u);
    }
    umask(old_mask);
}

TEST_F(ZelvoPrint, OneLineMoreThanAPageMovesThatLineToTheSecondPage) {
    const PageGeometry g = page_geometry();
    ASSERT_GT(g.lines_per_page, 10);
    const int count = g.lines_per_page + 1;
    std::string path = text_file("long.txt", numbered_lines(count, "\r\n"));
    ASSERT_EQ(ZELVO_PRINT(path.c_str(), 1), 0);

    auto words = pdf_words(pdf);
    std::map<int, std::vector<Word>> by_page;
    for (const Word &w : words)
        by_page[w.page].push_back(w);
    ASSERT_EQ(by_page.size(), 2u);
    ASSERT_EQ(by_page[1].size(), static_cast<size_t>(g.lines_per_page));
    EXPECT_EQ(by_page[1].front().text, "row0001");
    // The string holds count - 1 rows of 7 characters, and its last 7 are the last row of the
    // first page. With 60 lines per page, count is 61 and offset 59 * 7 = 413 of 420 gives
    // row0060.
    EXPECT_EQ(by_page[1].back().text, numbered_lines(count - 1, "").substr((count - 2) * 7));
    ASSERT_EQ(by_page[2].size(), 1u);
    EXPECT_EQ(by_page[2][0].text, numbered_lines(count, "").substr((count - 1) * 7));
    // The second page starts with the line end that closed the first, so its line is the second.
    const double first_top = by_page[1][0].y_min;
    // A quarter of a line leaves slack for rounding, yet still tells the second line from the
    // first, where the difference would be 0.
    EXPECT_NEAR(by_page[2][0].y_min - first_top, g.line_points, g.line_points / 4);
}

TEST_F(ZelvoPrint, AmpersandsStayAndTabsGoToEveryEighthColumn) {
    const PageGeometry g = page_geometry();
    // Fish & Chips is 12 characters, so its tab goes on to column 16; the tab that opens the
    // second line goes to column 8.
    std::string path = text_file("amp.txt", "Fish & Chips\tA&&B\n\r\tTabbed &Abort");
    ASSERT_EQ(ZELVO_PRINT(path.c_str(), 1), 0);
    auto words = pdf_words(pdf);
    std::map<std::string, Word> at;
    for (const Word &w : words)
        at[w.text] = w;
    // These checks come first because at[...] on a missing word would insert an empty one with its
    // box at 0, and the position checks would then compare against that.
    ASSERT_TRUE(at.count("&")) << "the lone ampersand is printed";
    ASSERT_TRUE(at.count("A&&B"));
    ASSERT_TRUE(at.count("&Abort"));
    ASSERT_TRUE(at.count("Fish"));
    ASSERT_TRUE(at.count("Tabbed"));
    const double left = at["Fish"].x_min;
    // Positions are taken from the left edge of Fish, so the page margin cancels out. Counting in
    // average character widths fits a font whose characters are all equally wide.
    EXPECT_NEAR(at["A&&B"].x_min - left, 16 * g.char_points, 1.0);   // after 12 characters
    EXPECT_NEAR(at["Tabbed"].x_min - left, 8 * g.char_points, 1.0);
    EXPECT_GT(at["Tabbed"].y_min, at["Fish"].y_min);
}

TEST_F(ZelvoPrint, TextIsReadInTheSystemCodePage) {
    // Windows-1252: e acute, the euro sign and a right single quote.
    std::string path = text_file("cp.txt", "Caf\xE9 costs 3\x80 \x92til");
    ASSERT_EQ(ZELVO_PRINT(path.c_str(), 1), 0);
    auto pages = pdf_pages(pdf);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find("Caf\u00E9 costs 3\u20AC \u2019til"), std::string::npos) << pages[0];
}

TEST_F(ZelvoPrint, MissingFileGives101AndGivesEverythingBack) {
    EXPECT_EQ(ZELVO_PRINT((dir / "no-such-file.txt").c_str(), 1), ZELVO_ERR_FILE);
    EXPECT_EQ(zelvo::sys::printing_box(), nullptr);
    EXPECT_EQ(plat::live_global_blocks(), 0);
}

struct LengthCase {
    int32_t length;
    int16_t result;
};

// GoogleTest finds this overload through the parameter's namespace and uses it in its messages;
// without it the case would be shown as raw bytes.
void PrintTo(const LengthCase &c, std::ostream *out)
{
    *out << "{" << c.length << " bytes -> " << c.result << "}";
}

class FileLength : public PrintTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(FileLength, FilesFromTheLimitOnAreRefused) {
    // Long paragraphs of words, so that the length is reached with few lines.
    std::string text;
    // Adds one character at a time by position: a line end at index 599, 1199 and so on, otherwise
    // a space at each index with remainder 5 modulo 6, and x elsewhere. That makes five-letter
    // words, with 54 line ends in 32757 bytes.
    while (static_cast<int32_t>(text.size()) < GetParam().length)
        text += (text.size() % 600 == 599) ? '\n' : (text.size() % 6 == 5 ? ' ' : 'x');
    text.resize(GetParam().length);
    std::string path = text_file("size.txt", text);
    EXPECT_EQ(ZELVO_PRINT(path.c_str(), 1), GetParam().result);
    EXPECT_EQ(plat::live_global_blocks(), 0);
}

// 32757 is the longest length accepted here and 32758 is already refused with 105. 40000 doesn't
// fit in a signed 16-bit integer, where it would turn negative, so it shows that a long file is
// not mistaken for a short one.
INSTANTIATE_TEST_SUITE_P(Limit, FileLength,
                         ::testing::Values(LengthCase{32757, 0}, LengthCase{32758, 105},
                                           LengthCase{40000, 105}),
                         [](const auto &info) { return "Bytes" + std::to_string(info.param.length); });

struct ShownDialogs {
    std::vector<std::string> names;
    std::vector<std::string> captions;
    std::vector<std::string> button_texts;
    std::vector<HWND> windows;
};

// Called for a dialog that is shown; context is the ShownDialogs of the test. That is a local
// variable, so the hook is good only until the test ends, and TearDown removes it.
void record_dialog(HWND dialog, void *context) {
    auto *shown = static_cast<ShownDialogs *>(context);
    shown->names.push_back(plat::dialog_template_name(dialog));
    char text[64] = {};
    plat::GetWindowText(dialog, text, sizeof text);
    shown->captions.push_back(text);
    text[0] = '\0';
    plat::GetDlgItemText(dialog, 100, text, sizeof text);
    shown->button_texts.push_back(text);
    shown->windows.push_back(dialog);
}

TEST_F(ZelvoPrint, CancelledSetupGives112AndShowsNoBox) {
    plat::answer_print_setup(plat::SetupAnswer::cancel);
    ShownDialogs shown;
    plat::set_dialog_shown_hook(record_dialog, &shown);
    std::string path = text_file("card.txt", "text");
    EXPECT_EQ(ZELVO_PRINT(path.c_str(), 1), ZELVO_ERR_NO_PRINTER);
    EXPECT_TRUE(shown.names.empty());
    EXPECT_FALSE(fs::exists(pdf));
}

// The Print Setup dialog itself, worked as a user would: OK prints on its printer, Cancel is 112.
struct SetupCase {
    const char *name;
    bool accept;
    int16_t result;
};

void PrintTo(const SetupCase &c, std::ostream *out)
{
    *out << "{" << c.name << ": " << (c.accept ? "accepted" : "rejected") << " -> " << c.result << "}";
}

class PrintSetupDialog : public PrintTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(PrintSetupDialog, AnswerDecidesThePrinter) {
    // Replaces the fixture's ready answer, so the real dialog opens and the callback below has to
    // close it.
    plat::answer_print_setup(plat::SetupAnswer::show);
    std::string title;
    const bool accept = GetParam().accept;
    plat::on_print_setup_shown([&title, accept](QWidget *dialog) {
        title = dialog->windowTitle().toStdString();
        auto *d = static_cast<QDialog *>(dialog);
        accept ? d->accept() : d->reject();
    });
    std::string path = text_file("card.txt", "Printed after Print Setup");
    EXPECT_EQ(ZELVO_PRINT(path.c_str(), 1), GetParam().result);
    // title stays empty unless the callback ran, so this also proves that the dialog was really
    // shown.
    EXPECT_EQ(title, "Print Setup");
    if (accept) {
        auto pages = pdf_pages(pdf);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_NE(pages[0].find("Printed after Print Setup"), std::string::npos);
    } else {
        EXPECT_FALSE(fs::exists(pdf));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, PrintSetupDialog,
                         ::testing::Values(SetupCase{"Ok", true, 0}, SetupCase{"Cancel", false, 112}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ZelvoPrint, PrintingBoxIsShownDuringTheJobAndDestroyedAfter) {
    ShownDialogs shown;
    plat::set_dialog_shown_hook(record_dialog, &shown);
    std::string path = text_file("card.txt", "text");
    ASSERT_EQ(ZELVO_PRINT(path.c_str(), 1), 0);
    ASSERT_EQ(shown.names.size(), 1u);
    EXPECT_EQ(shown.names[0], "PRINTDIALOG");
    EXPECT_EQ(shown.captions[0], "Printing...");
    EXPECT_EQ(shown.button_texts[0], "&Abort");
    EXPECT_FALSE(plat::IsWindow(shown.windows[0]));
    EXPECT_EQ(zelvo::sys::print_abort_flag(), 0);
}

TEST_F(ZelvoPrint, AbortPressedWhileSpoolingGives110AndLeavesNoOutput) {
    const PageGeometry g = page_geometry();
    int checks = 0;
    // Only the first abort check posts a click, by a zero timer that fires once control is back in
    // the event loop. The button is captured by value because the callback has returned by then.
    plat::on_abort_check([&checks](HDC) {
        // The user's click arrives as an event, which only the abort procedure's loop delivers.
        if (checks++ == 0) {
            HWND button = plat::GetDlgItem(zelvo::sys::printing_box(), 100);
            QTimer::singleShot(0, [button] { plat::click(button); });
        }
    });
    std::string path = text_file("long.txt", numbered_lines(3 * g.lines_per_page, "\r\n"));
    EXPECT_EQ(ZELVO_PRINT(path.c_str(), 1), ZELVO_ERR_ABORTED);
    EXPECT_EQ(zelvo::sys::print_abort_flag(), 1);
    EXPECT_FALSE(fs::exists(pdf)) << "a cancelled job prints nothing";
    EXPECT_EQ(zelvo::sys::printing_box(), nullptr);
}

TEST_F(ZelvoPrint, PrinterThatCannotBeOpenedRefusesTheDocument) {
    // The chosen destination is gone by the time the job starts.
    fs::create_directories(dir / "gone");
    // The directory exists while the path is set and is removed before printing, so the failure
    // comes from the job and not from this call.
    plat::print_to_pdf_file((dir / "gone" / "out.pdf").string());
    fs::remove_all(dir / "gone");
    std::string path = text_file("card.txt", "text");
    int16_t result = ZELVO_PRINT(path.c_str(), 1);
    EXPECT_LT(result, 0);
    EXPECT_EQ(zelvo::sys::printing_box(), nullptr);
}

// Every word of the text comes out once, in order, whatever the page breaks.
struct ParagraphCase {
    const char *name;
    std::string text;
    bool whole_words;   // a word fits on a line, so none may be cut
};

void PrintTo(const ParagraphCase &c, std::ostream *out)
{
    *out << "{" << c.name << ": " << zelvo::test::brief_text(c.text) << (c.whole_words ? ", whole words" : "")
         << "}";
}

// Numbered words make a lost, repeated or swapped one show up in a comparison. 3000 words with a
// one-letter prefix are 3000 * 5 + 2999 = 17999 characters, below the 32758 at which a file is
// refused.
std::string words_text(const char *prefix, int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        char w[32];
        std::snprintf(w, sizeof w, "%s%04d", prefix, i);
        if (i > 1)
            text += ' ';
        text += w;
    }
    return text;
}

class LongParagraph : public PrintTest, public ::testing::WithParamInterface<ParagraphCase> {};

TEST_P(LongParagraph, EveryPageTakesSomeTextAndNothingIsLost) {
    std::string path = text_file("para.txt", GetParam().text);
    ASSERT_EQ(ZELVO_PRINT(path.c_str(), 1), 0);
    auto pages = pdf_pages(pdf);
    ASSERT_GE(pages.size(), 3u);
    std::vector<std::string> printed;
    for (const std::string &page : pages) {
        auto w = words_of(page);
        EXPECT_FALSE(w.empty());
        printed.insert(printed.end(), w.begin(), w.end());
    }
    if (GetParam().whole_words) {
        EXPECT_EQ(printed, words_of(GetParam().text));
    } else {
        // A word too wide for the line is printed in pieces. Joined without separators they must
        // give back the same 30000 letters, so a lost or doubled one changes the length.
        std::string joined;
        for (const std::string &w : printed)
            joined += w;
        EXPECT_EQ(joined, GetParam().text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layout, LongParagraph,
    ::testing::Values(ParagraphCase{"NoLineEnds", words_text("w", 3000), true},
                      ParagraphCase{"AfterAShortLine", "short line\r\n" + words_text("p", 3000), true},
                      ParagraphCase{"OneWordWiderThanTheLine", std::string(30000, 'z'), false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ZelvoPrint, PageBreaksFallOnlyAtLineEnds) {
    // Paragraphs of a few wrapped lines each: none may be split over two pages.
    std::string text;
    for (int p = 1; p <= 60; ++p) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "P%02dw", p);
        // Words look like P07w0001, so their first three characters name the paragraph. 60
        // paragraphs of 359 characters and 59 line ends of two make 21658 bytes, below the size
        // limit.
        text += words_text(prefix, 40);
        if (p < 60)
            text += "\n\r";
    }
    std::string path = text_file("paras.txt", text);
    ASSERT_EQ(ZELVO_PRINT(path.c_str(), 1), 0);
    std::map<std::string, std::set<int>> pages_of;
    for (const Word &w : pdf_words(pdf))
        pages_of[w.text.substr(0, 3)].insert(w.page);
    ASSERT_EQ(pages_of.size(), 60u);
    std::set<int> all_pages;
    for (const auto &[paragraph, pages] : pages_of) {
        EXPECT_EQ(pages.size(), 1u) << paragraph << " is split";
        all_pages.insert(pages.begin(), pages.end());
    }
    // On a single page no paragraph could be split, so the test needs at least two to prove
    // anything.
    EXPECT_GE(all_pages.size(), 2u);
}

// ---- the WIN.INI printer -------------------------------------------------------------------

struct DeviceCase {
    const char *name;
    const char *entry;
    int16_t result;
};

void PrintTo(const DeviceCase &c, std::ostream *out)
{
    *out << "{" << c.name << ": device=" << zelvo::test::brief_text(c.entry) << " -> " << c.result << "}";
}

class WinIniPrinter : public PrintTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(WinIniPrinter, UsableEntryPrintsOthersGive112) {
    ASSERT_TRUE(plat::WriteProfileString("windows", "device", GetParam().entry));
    std::string path = text_file("card.txt", "text");
    // Print Setup would still be answered with the PDF file, so a result of 112 also shows that a
    // bad entry doesn't fall back on the dialog.
    EXPECT_EQ(ZELVO_PRINT(path.c_str(), 0), GetParam().result);
    EXPECT_EQ(fs::exists(pdf), GetParam().result == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, WinIniPrinter,
    ::testing::Values(DeviceCase{"NameDriverPort", "Office,CUPS,Office:", 0},
                      DeviceCase{"LeadingCommasAndBlanks", ",,Office, CUPS ,LPT1:", 0},
                      DeviceCase{"Empty", "", 112}, DeviceCase{"OnlyCommas", ",,,", 112},
                      DeviceCase{"NoPort", "Office,CUPS", 112}, DeviceCase{"NameOnly", "Office", 112},
                      DeviceCase{"Garbage", " , ,\x01\x02", 112}),
    [](const auto &info) { return std::string(info.param.name); });

// Expected pieces are given for unusable entries too: what was found stays in its field and the
// others are empty strings.
struct SplitCase {
    const char *entry;
    bool usable;
    const char *device;
    const char *driver;
    const char *port;
};

// The device name runs to the next comma and keeps its blanks. After it, commas and blanks both
// separate and a run of them counts as one, so HP,,,LPT1: gives LPT1: as the driver and leaves no
// port, which makes the entry unusable. A fourth piece is ignored.
constexpr SplitCase split_cases[] = {
    {"HP LaserJet III,HPPCL5A,LPT1:", true, "HP LaserJet III", "HPPCL5A", "LPT1:"},
    {",,HP,drv,port", true, "HP", "drv", "port"},
    {"HP,  drv  port,", true, "HP", "drv", "port"},
    {"HP,drv port extra", true, "HP", "drv", "port"},
    {"HP,drv", false, "HP", "drv", ""},
    {"HP,,,LPT1:", false, "HP", "LPT1:", ""},
    {",,,", false, "", "", ""},
    {"", false, "", "", ""},
};

TEST(PrinterEntry, SplitsIntoDeviceDriverAndPort) {
    for (const SplitCase &c : split_cases) {
        zelvo::sys::PrinterEntry e;
        EXPECT_EQ(zelvo::sys::split_printer_entry(c.entry, &e), c.usable) << c.entry;
        EXPECT_STREQ(e.device, c.device) << c.entry;
        EXPECT_STREQ(e.driver, c.driver) << c.entry;
        EXPECT_STREQ(e.port, c.port) << c.entry;
    }
}

TEST(PrinterEntry, OverlongNameIsCutNotOverrun) {
    std::string entry = std::string(300, 'n') + ",drv,port";
    zelvo::sys::PrinterEntry e;
    EXPECT_TRUE(zelvo::sys::split_printer_entry(entry.c_str(), &e));
    // 79 characters are kept and the rest of the name is skipped up to the comma, so the driver is
    // still read from the right place.
    EXPECT_EQ(std::string(e.device), std::string(79, 'n'));
    EXPECT_STREQ(e.driver, "drv");
}

}  // namespace
