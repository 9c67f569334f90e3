// The printed card's text byte for byte, and write_card_text's file: made in the private
// temporary directory, printed, and gone afterwards on every way out.
#include <sys/stat.h>

#include <cstring>

#include "front_end/card_text.h"
#include "platform/clock/time_source.h"
#include "platform/files/files.h"
#include "platform/module/module.h"
#include "print_fixture.h"
#include "zelvsys.h"

namespace plat = zelvo::plat;
using namespace print_test;

namespace {

// N is deduced from the array, so each field gets its own size: a longer value is cut to N - 1
// characters and still ends in a zero byte.
template <size_t N>
void set(char (&field)[N], const char *value) {
    std::snprintf(field, N, "%s", value);
}

// The children cover the four mixes of age and sex: both for child 1, sex alone for child 2, age
// alone for child 3, neither for child 4. The first two letters of codes start as X so that a test
// can see them replaced.
SessionRecord filled_record() {
    SessionRecord r{};
    set(r.product_name, "Zelvo Writer");
    set(r.company_name, "Zelvo Software");
    set(r.mail_address1, "100 Main Street");
    set(r.mail_address2, "Springfield, IL 62701");
    set(r.fax_number, "1-800-555-0199");
    set(r.client_code, "ABC");
    set(r.product_code, "ZW1");
    set(r.first_name, "Ada");
    set(r.initial, "B");
    set(r.last_name, "Lovelace");
    set(r.company, "Engines Ltd");
    set(r.address1, "12 Byron Road");
    set(r.address2, "Flat 3");
    set(r.city, "London");
    set(r.state, "LDN");
    set(r.zip, "NW1 6XE");
    set(r.country, "UK");
    set(r.phone, "020 7946 0000");
    set(r.child1_text, "Two");
    set(r.age1, "7");
    set(r.sex1_text, "Male");
    set(r.sex2_text, "Female");
    set(r.age3, "12");
    set(r.survey_a, "Yes");
    set(r.survey_b, "No");
    set(r.codes, "XXFMV2112P10");
    // Must not be zero for the configuration lines and the last ten codes to appear on the card;
    // with 0 they come out empty and as X.
    r.send_configuration = 1;
    set(r.cpu_text, "80486");
    set(r.coprocessor_text, "Yes");
    set(r.display_text, "VGA");
    set(r.memory_text, "16384 KB");
    set(r.hard_drives_text, "C D");
    set(r.floppy_drives_text, "A");
    set(r.other_drives_text, "E");
    set(r.parallel_ports_text, "1");
    set(r.printer_text, "ZelvoPDF");
    set(r.serial_ports_text, "2");
    set(r.mouse_text, "PS/2");
    set(r.dos_version_text, "6.22");
    set(r.windows_version_text, "3.11");
    return r;
}

// One entry for each of the 56 lines, so entry i is line i + 1 of the card. The date matches the
// fixture's clock. In the child lines an age is followed by a comma and a blank; without an age
// two blanks take that place, so child 4 ends in three blanks after its colon.
const std::vector<std::string> filled_card = {
    "",
    "    Zelvo Writer",
    "    Registration Card                       Today's date: 03/04/07",
    "",
    "    Please mail this Zelvo to:",
    "",
    "\t\t\tZelvo Software",
    "\t\t\t100 Main Street",
    "\t\t\tSpringfield, IL 62701",
    "",
    "    or, FAX this sheet (NO COVER SHEET REQUIRED) to:  1-800-555-0199",
    "",
    "            Product code: ABCZW1",
    "              First name: Ada",
    "                 Initial: B",
    "               Last name: Lovelace",
    "                 Company: Engines Ltd",
    "",
    "                Address1: 12 Byron Road",
    "                Address2: Flat 3",
    "                    City: London",
    "                   State: LDN",
    "                Zip Code: NW1 6XE",
    "                 Country: UK",
    "",
    "                   Phone: 020 7946 0000",
    "                Children: Two",
    "                 Child 1: 7, Male",
    "                 Child 2:   Female",
    "                 Child 3: 12, ",
    "                 Child 4:   ",
    "",
    "           Computer type: 80486",
    "             Coprocessor: Yes",
    "            Monitor type: VGA",
    "                  Memory: 16384 KB",
    "             Hard drives: C D",
    "           Floppy drives: A",
    "            Other drives: E",
    "          Parallel ports: 1",
    "                 Printer: ZelvoPDF",
    "            Serial Ports: 2",
    "                   Mouse: PS/2",
    "             DOS version: 6.22",
    "         Windows version: 3.11",
    "                    Code: YNFMV2112P10",
    "",
    "     YYY:ABCZW1 :Ada :B :",
    "     :Lovelace :Engines Ltd :",
    "     :12 Byron Road :Flat 3 :",
    "     :London :LDN :NW1 6XE : UK:",
    "     :020 7946 0000 :",
    "     :Two :",
    "     :7 :Male : :Female :12 : : : :",
    "     :16384 KB :ZelvoPDF :6.22 :3.11 :",
    "     :Y :N :F :M :V :2 :1 :1 :2 :P :1 :0 :YYY",
};

// Puts LF CR between lines but not after the last: "a" and "b" give a, LF, CR, b. card_lines
// undoes this.
std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (i + 1 < lines.size())
            out += "\n\r";
    }
    return out;
}

// Splits at the LF CR line ends; any other CR or LF stays inside its line.
std::vector<std::string> card_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find("\n\r", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    // The rest after the last line end is kept even when empty, so n line ends give n + 1 lines
    // and a card that ended in LF CR would count one line too many.
    lines.push_back(text.substr(start));
    return lines;
}

// Fixes the date the card prints and clears the process-wide hooks after each test, so that no
// test sees another's clock, write failure or callback.
class CardText : public PrintTest {
protected:
    void SetUp() override {
        PrintTest::SetUp();
        plat::set_time_source(&clock);
    }
    // Runs even when an ASSERT left the test early. The clock belongs to this fixture and the
    // callback's context is often a local of the test, so neither pointer may stay registered once
    // they are gone.
    void TearDown() override {
        plat::set_time_source(nullptr);
        plat::inject_write_failure(-1);
        on_card_file_written(nullptr, nullptr);
        PrintTest::TearDown();
    }
    // The card files in the private temporary directory.
    std::vector<std::string> card_files() {
        std::vector<std::string> out;
        std::error_code ec;
        // With ec, a directory that cannot be opened gives an empty list instead of an exception.
        // rfind from position 0 matches "reg" at the start of the name and nowhere else.
        for (const auto &e : fs::directory_iterator(plat::private_temp_directory(), ec))
            if (e.path().filename().string().rfind("reg", 0) == 0)
                out.push_back(e.path().string());
        return out;
    }
    // Month and day differ, so a card that swapped them would not read 03/04/07.
    plat::VirtualClock clock{plat::DosDate{2007, 3, 4}, 0};
};

TEST_F(CardText, FilledRecordGivesTheCardByteForByte) {
    SessionRecord r = filled_record();
    EXPECT_EQ(format_card_text(&r), joined(filled_card));
    // format_card_text also changes the record it is given: the answers Yes and No replace the
    // first two letters, turning XXFMV2112P10 into YNFMV2112P10.
    EXPECT_EQ(r.codes[0], 'Y');
    EXPECT_EQ(r.codes[1], 'N');
}

TEST_F(CardText, FiftySixLinesEndedByLfCrAndNoneAfterTheLast) {
    SessionRecord r = filled_record();
    std::string text = format_card_text(&r);
    EXPECT_EQ(card_lines(text).size(), 56u);
    // card_lines leaves a lone LF inside its line, so the LF bytes are counted separately: 56
    // lines need exactly 55, each with a CR behind it.
    size_t lf = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++lf;
            ASSERT_LT(i + 1, text.size());
            EXPECT_EQ(text[i + 1], '\r') << "line end at " << i;
        }
    }
    EXPECT_EQ(lf, 55u);
    EXPECT_EQ(text.substr(text.size() - 4), ":YYY");
}

TEST_F(CardText, LabelColonsStandInColumn25) {
    SessionRecord r{};   // empty values show the labels alone
    auto lines = card_lines(format_card_text(&r));
    const int labelled[] = {13, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 26, 27, 28, 29, 30, 31,
                            33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46};
    for (int line : labelled) {
        const std::string &l = lines[line - 1];
        ASSERT_GE(l.size(), 26u) << "line " << line;
        // find counts from 0, so 24 is column 25. "First name" has 10 letters and stands behind 14
        // blanks, which puts its colon there.
        EXPECT_EQ(l.find(':'), 24u) << "line " << line << ": " << l;
        EXPECT_EQ(l[25], ' ') << "line " << line;
    }
}

TEST_F(CardText, SummaryNotSentLeavesItsLinesEmptyAndTenX) {
    SessionRecord r = filled_record();
    // The record keeps its configuration texts, so the empty lines below must come from this flag
    // and not from missing values.
    r.send_configuration = 0;
    auto lines = card_lines(format_card_text(&r));
    for (int line = 33; line <= 45; ++line) {
        const std::string &l = lines[line - 1];
        EXPECT_EQ(l.substr(l.size() - 2), ": ") << "line " << line << ": " << l;
        // 24 columns of label, the colon and one blank make 26, so nothing of the value is left.
        EXPECT_EQ(l.size(), 26u) << "line " << line;
    }
    EXPECT_EQ(lines[45], "                    Code: YNXXXXXXXXXX");
    EXPECT_EQ(lines[54], "     : : : : :");
    EXPECT_EQ(lines[55], "     :Y :N :X :X :X :X :X :X :X :X :X :X :YYY");
}

TEST_F(CardText, AllAnswersEmptyKeepEveryColon) {
    SessionRecord r{};
    set(r.client_code, "ABC");
    set(r.product_code, "ZW1");
    set(r.survey_a, "X");
    set(r.survey_b, "X");
    auto lines = card_lines(format_card_text(&r));
    ASSERT_EQ(lines.size(), 56u);
    for (int line = 14; line <= 27; ++line) {
        if (line == 18 || line == 25) {
            EXPECT_EQ(lines[line - 1], "") << "line " << line;
        } else {
            // Stops the test on a shorter line, where size() - 2 would wrap round to a huge
            // position and make substr throw.
            ASSERT_GE(lines[line - 1].size(), 2u) << "line " << line;
            EXPECT_EQ(lines[line - 1].substr(lines[line - 1].size() - 2), ": ") << "line " << line;
        }
    }
    for (int line = 28; line <= 31; ++line)
        EXPECT_EQ(lines[line - 1].substr(24), ":   ") << "line " << line;
    const std::vector<std::string> ruled = {
        "     YYY:ABCZW1 : : :",         "     : : :",
        "     : : :",                    "     : : : : :",
        "     : :",                      "     : :",
        "     : : : : : : : : :",        "     : : : : :",
        "     :X :X :X :X :X :X :X :X :X :X :X :X :YYY",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 47, lines.end()), ruled);
}

struct DateCase {
    plat::DosDate date;
    const char *text;
};

// Covers padding of one-digit months and days, both sides of the century change, and a year past
// 2100: 2105 modulo 100 is 5, printed as 05.
constexpr DateCase date_cases[] = {
    {{2007, 3, 4}, "03/04/07"},
    {{2000, 12, 31}, "12/31/00"},
    {{1999, 1, 9}, "01/09/99"},
    {{2010, 10, 10}, "10/10/10"},
    {{2105, 6, 15}, "06/15/05"},
};

TEST_F(CardText, DateIsMonthDayAndYearModulo100) {
    for (const DateCase &c : date_cases) {
        // The fixture registered this clock by address, so the new date reaches the next
        // format_card_text call without registering it again.
        clock.set_date(c.date);
        SessionRecord r{};
        auto lines = card_lines(format_card_text(&r));
        EXPECT_EQ(lines[2], std::string("    Registration Card                       Today's date: ") + c.text);
    }
}

// What capture_card saw while the card file still existed. An empty path means the callback never
// ran, and mode stays 0 when stat fails, which the check for 0600 then reports.
struct WrittenCard {
    std::string path;
    std::string bytes;
    unsigned mode = 0;
};

// Has to copy the contents during the call, since the file is deleted by the time write_card_text
// returns. The context is the WrittenCard passed to on_card_file_written.
void capture_card(const char *path, void *context) {
    auto *card = static_cast<WrittenCard *>(context);
    card->path = path;
    // Binary mode keeps the LF CR pairs as they are in the file, for the byte comparison.
    std::ifstream in(path, std::ios::binary);
    card->bytes.assign(std::istreambuf_iterator<char>(in), {});
    struct stat st {};
    // The mask drops the file type bits and leaves the permissions.
    if (stat(path, &st) == 0)
        card->mode = st.st_mode & 0777;
}

TEST_F(CardText, PrintedCardFileIsPrivateAndGoneAfterPrinting) {
    SessionRecord r = filled_record();
    WrittenCard card;
    on_card_file_written(capture_card, &card);
    ASSERT_EQ(write_card_text(&r), 0);
    // parent_path gives no slash at the end while private_temp_directory does, so one is added
    // before comparing.
    EXPECT_EQ(fs::path(card.path).parent_path().string() + "/", plat::private_temp_directory());
    EXPECT_EQ(fs::path(card.path).filename().string().substr(0, 3), "reg");
    EXPECT_EQ(card.mode, 0600u);
    EXPECT_EQ(card.bytes, joined(filled_card));
    EXPECT_FALSE(fs::exists(card.path));
    // Looks for card files under any name, beyond the one path the callback reported.
    EXPECT_TRUE(card_files().empty());
    // The printed page carries the card.
    auto pages = pdf_pages(pdf);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find("Registration Card"), std::string::npos);
    EXPECT_NE(pages[0].find("Lovelace"), std::string::npos);
    EXPECT_NE(pages[0].find(":Y :N :F :M :V :2 :1 :1 :2 :P :1 :0 :YYY"), std::string::npos);
}

TEST_F(CardText, FailedPrintIsPassedOnAndTheFileStillGoes) {
    // Cancelling the printer setup makes the print fail after the card has been written.
    plat::answer_print_setup(plat::SetupAnswer::cancel);
    SessionRecord r = filled_record();
    WrittenCard card;
    on_card_file_written(capture_card, &card);
    EXPECT_EQ(write_card_text(&r), ZELVO_ERR_NO_PRINTER);
    // Shows that the file did exist, without which its absence afterwards would prove nothing.
    EXPECT_FALSE(card.path.empty());
    EXPECT_FALSE(fs::exists(card.path));
    EXPECT_TRUE(card_files().empty());
}

TEST_F(CardText, FailedWriteGives2DeletesTheFileAndPrintsNothing) {
    // Several points of failure, so that the clean-up is tried with different amounts already
    // written.
    for (int fail_at : {0, 5, 11}) {
        plat::inject_write_failure(fail_at);
        SessionRecord r = filled_record();
        EXPECT_EQ(write_card_text(&r), card_write_failed) << "write " << fail_at;
        plat::inject_write_failure(-1);
        EXPECT_TRUE(card_files().empty()) << "write " << fail_at;
        // No PDF means the failed write ended the call before printing.
        EXPECT_FALSE(fs::exists(pdf));
    }
}

TEST_F(CardText, NoTemporaryDirectoryGives1) {
    write_file((dir / "not-a-directory").string(), "x");
    // TMPDIR now names a regular file, and nothing can be created beneath one, so the card file
    // cannot be made.
    setenv("TMPDIR", (dir / "not-a-directory").c_str(), 1);
    SessionRecord r = filled_record();
    EXPECT_EQ(write_card_text(&r), card_not_created);
    EXPECT_FALSE(fs::exists(pdf));
}

}  // namespace
