// The status channel: levels, the callback in text and info-code mode, the status window, the
// message texts, the $-codes and their substitution, and the buffers taken and given back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>
#include "platform/clock/time_source.h"
#include "platform/comm/scripted_line.h"
#include "platform/resources/resources.h"
#include "platform/ui/ui.h"
#include "services/common/allocator.h"
#include "services/common/run_flags.h"
#include "services/library.h"
#include "services/resources/dialogs.h"
#include "services/status/status.h"
#include "zelvsys.h"

namespace plat = zelvo::plat;
using zelvo::sys::set_status_value;

namespace {

// The callbacks are plain functions without a context argument, so what they receive is collected
// in these two globals. SetUp empties them, and a test that opens the channel twice has to clear
// them itself in between.
std::vector<std::string> texts;
std::vector<intptr_t> codes;

// In text mode the integer carries a pointer to the text. It is copied at once, so the tests don't
// depend on how long the channel's buffer keeps its content.
int16_t text_callback(intptr_t value) {
    texts.emplace_back(reinterpret_cast<const char *>(value));
    return 0;
}

int16_t code_callback(intptr_t value) {
    codes.push_back(value);
    return 0;
}

// The order matters: the tests on substitution order rely on "$F" coming before "$I", and
// EveryCodeHasItsValue pairs this list with its values by index.
const char *const all_codes[] = {"$#", "$P", "$B", "$F", "$L", "$S", "$A", "$N", "$I", "$W"};

// The channel, the code values, the run flags and the info-code mode are shared by the whole
// process. SetUp and TearDown therefore reset them around each test, and TearDown also checks that
// no allocator block is still held.
class StatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A test program holds both libraries in one module: make sure our tables are the ones
        // found under the handle.
        plat::register_string_table(zelvo::sys::library_instance(), zelvo::sys::message_table());
        plat::register_dialog_templates(zelvo::sys::library_instance(), services_dialog_templates());
        texts.clear();
        codes.clear();
        // Code values outlive a channel, so those left by an earlier test would otherwise turn up
        // in this one's texts.
        for (const char *code : all_codes) set_status_value(code, "");
        baseline = zelvo::sys::held_blocks();
    }
    void TearDown() override {
        _StatusClose();
        // The flags are cleared before the mode is switched off, because ZELVO_INFOCODES is
        // ignored while `busy` is set. InfoCodeModeOnlyChangesOutsideARun ends with busy = 1, and
        // in the other order the mode could leak into the next test.
        zelvo::sys::run_flags() = {};
        ZELVO_INFOCODES(0);
        EXPECT_FALSE(zelvo::sys::status_channel_open());
        EXPECT_EQ(zelvo::sys::held_blocks(), baseline);
    }
    static std::string code_text(int32_t number) {
        // A message holds at most 80 characters, and one more byte is needed for the terminator.
        char buffer[81];
        ZELVO_CODETOSTRING(number, buffer);
        return buffer;
    }
    int baseline = 0;
};

// The level given on opening is the highest one let through. With 2, reports at levels 1 and 2
// return 0 and reach the callback, while levels 3 and 4 return 1 and leave no trace in `texts`.
TEST_F(StatusTest, CallbackGetsTextsUpToItsLevel) {
    set_status_value("$P", "2");
    _StatusOpen(nullptr, 2, text_callback);
    EXPECT_EQ(_StatusReport(1, 107, nullptr), 0);
    EXPECT_EQ(_StatusReport(2, 108, nullptr), 0);
    EXPECT_EQ(_StatusReport(3, 125, nullptr), 1);
    EXPECT_EQ(_StatusReport(4, 0, "we timed out!"), 1);
    std::vector<std::string> expected = {"Dialing the modem.", "Found a modem on COM2"};
    EXPECT_EQ(texts, expected);
}

TEST_F(StatusTest, LogLinesAreFormattedAndTheirCodesReplaced) {
    set_status_value("$P", "3");
    _StatusOpen(nullptr, 4, text_callback);
    // Number 0 means that the text comes from the format and its arguments instead of the message
    // table. The suffix in 1200L is needed because %ld reads a long from the variable arguments.
    EXPECT_EQ(_StatusReport(4, 0, "%d login errors - Resetting baud rate to %ld baud.", 2, 1200L), 0);
    EXPECT_EQ(_StatusReport(4, 0, "on COM$P: >%s<", "ATZ"), 0);
    std::vector<std::string> expected = {"2 login errors - Resetting baud rate to 1200 baud.",
                                         "on COM3: >ATZ<"};
    EXPECT_EQ(texts, expected);
}

TEST_F(StatusTest, LongLogLineIsCutToTheBuffer) {
    _StatusOpen(nullptr, 4, text_callback);
    std::string long_text(400, 'w');
    EXPECT_EQ(_StatusReport(4, 0, "%s", long_text.c_str()), 0);
    ASSERT_EQ(texts.size(), 1u);
    // Of the 400 characters 161 arrive, so a log line may be longer than the 80 characters of a
    // table message. The report still counts as delivered and returns 0.
    EXPECT_EQ(texts[0], std::string(161, 'w'));
}

TEST_F(StatusTest, NumbersWithoutTextAreDropped) {
    _StatusOpen(nullptr, 3, text_callback);
    // 315 isn't in the message table, and number 0 without a format has no text either. Both
    // return 1, the same result as a report filtered by its level.
    EXPECT_EQ(_StatusReport(2, 315, nullptr), 1);
    EXPECT_EQ(_StatusReport(1, 0, nullptr), 1);
    EXPECT_TRUE(texts.empty());
}

TEST_F(StatusTest, InfoCodeModeSendsNumbers) {
    ZELVO_INFOCODES(1);
    _StatusOpen(nullptr, 2, code_callback);
    EXPECT_TRUE(zelvo::sys::info_code_mode());
    EXPECT_EQ(_StatusReport(2, 104, nullptr), 0);
    // A number without a text is dropped in text mode but delivered here, since no lookup takes
    // place before the callback.
    EXPECT_EQ(_StatusReport(2, 315, nullptr), 0);
    EXPECT_EQ(_StatusReport(1, 0, "%s", ""), 0);
    EXPECT_EQ(_StatusReport(3, 125, nullptr), 1);
    // Negative numbers arrive with their sign, so the value must not pass through an unsigned type
    // on its way to the callback.
    EXPECT_EQ(_StatusReport(1, -2, nullptr), 0);
    std::vector<intptr_t> expected = {104, 315, 0, -2};
    EXPECT_EQ(codes, expected);
    // A level-4 line reaches the callback as 0 when the level lets it through.
    _StatusClose();
    codes.clear();
    _StatusOpen(nullptr, 4, code_callback);
    EXPECT_EQ(_StatusReport(4, 0, "we got NAKed!"), 0);
    EXPECT_EQ(codes, std::vector<intptr_t>{0});
    // 315 has no text: the callback's own lookup gives it an empty one.
    EXPECT_EQ(code_text(315), "");
}

TEST_F(StatusTest, InfoCodeModeOnlyChangesOutsideARun) {
    ZELVO_INFOCODES(1);
    // Setting the flag by hand puts the library in the state of a running transmission, without
    // starting one.
    zelvo::sys::run_flags().busy = 1;
    ZELVO_INFOCODES(0);
    EXPECT_TRUE(zelvo::sys::info_code_mode());
    zelvo::sys::run_flags().busy = 0;
    ZELVO_INFOCODES(0);
    EXPECT_FALSE(zelvo::sys::info_code_mode());
    zelvo::sys::run_flags().busy = 1;
    // The lock works in both directions: the first half shows that the mode can't be switched off
    // while busy, and this call shows that it can't be switched on either.
    ZELVO_INFOCODES(5);
    EXPECT_FALSE(zelvo::sys::info_code_mode());
}

// Closing the channel doesn't touch the mode. Only opening a channel that shows the library's own
// window ends it, and level 0 without a callback creates no such window.
TEST_F(StatusTest, InfoCodeModeOutlivesTheChannel) {
    ZELVO_INFOCODES(1);
    _StatusOpen(nullptr, 2, code_callback);
    _StatusClose();
    EXPECT_TRUE(zelvo::sys::info_code_mode());
    _StatusOpen(nullptr, 0, nullptr);   // no window: the mode stays
    EXPECT_TRUE(zelvo::sys::info_code_mode());
}

TEST_F(StatusTest, WindowShowsTextsOfItsLevels) {
    set_status_value("$P", "1");
    set_status_value("$B", "9600");
    // Without a callback and with a level above 0, the channel creates its own window and writes
    // the reports there.
    _StatusOpen(nullptr, 2, nullptr);
    HWND window = zelvo::sys::status_window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(plat::IsWindowVisible(window));
    char caption[64];
    plat::GetWindowText(window, caption, sizeof caption);
    EXPECT_STREQ(caption, "Transmission Information");
    char shown[128];
    // The control is read anew on each call, so every check sees the text as it stands after the
    // latest report.
    auto shown_text = [&]() {
        plat::GetDlgItemText(window, zelvo::sys::STATUS_TEXT_ID, shown, sizeof shown);
        return std::string(shown);
    };
    EXPECT_EQ(shown_text(), "");
    EXPECT_EQ(_StatusReport(2, 104, nullptr), 0);
    EXPECT_EQ(shown_text(), "Looking for modem on COM1 at 9600 baud.");
    EXPECT_EQ(_StatusReport(3, 106, nullptr), 1);
    EXPECT_EQ(_StatusReport(4, 0, "we timed out!"), 1);
    // The two filtered reports must leave the previous text standing; they neither clear nor
    // replace it.
    EXPECT_EQ(shown_text(), "Looking for modem on COM1 at 9600 baud.");
    EXPECT_EQ(_StatusReport(1, 107, nullptr), 0);
    EXPECT_EQ(shown_text(), "Dialing the modem.");
    _StatusClose();
    // The old handle is kept in `window` to prove that the window itself is destroyed, and not
    // just forgotten by status_window().
    EXPECT_FALSE(plat::IsWindow(window));
    EXPECT_EQ(zelvo::sys::status_window(), nullptr);
}

// The window only shows texts: a centred note, the label and the status text, and no buttons.
TEST_F(StatusTest, WindowTemplateHoldsItsThreeTextsAndNoButtons) {
    const plat::DialogTemplate *t =
        plat::find_dialog_template(zelvo::sys::library_instance(), "STATUSDIALOG");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ((std::vector<int>{t->x, t->y, t->cx, t->cy}), (std::vector<int>{35, 60, 270, 56}));
    EXPECT_NE(t->style & plat::WS_VISIBLE, 0u);
    // Without a system menu the caption has no close box for the user to click.
    EXPECT_EQ(t->style & plat::WS_SYSMENU, 0u);
    struct Shown {
        uint16_t id;
        const char *text;
        int x, y, cy;
    };
    // The entries are compared by index, so they must stand in the template's order. Only the
    // status text has an id of its own, because it alone is addressed later through
    // GetDlgItemText. Widths are checked apart, after the loop.
    const Shown shown[] = {
        {plat::NO_ID, "This transmission may take just over 1 minute.", 6, 8, 8},
        {plat::NO_ID, "Status:", 10, 31, 8},
        {zelvo::sys::STATUS_TEXT_ID, "", 43, 31, 8},
    };
    ASSERT_EQ(t->controls.size(), std::size(shown));
    for (size_t i = 0; i < std::size(shown); ++i) {
        const plat::ControlTemplate &c = t->controls[i];
        SCOPED_TRACE(shown[i].text);
        EXPECT_EQ(c.kind, plat::ControlKind::Static);
        EXPECT_EQ(c.id, shown[i].id);
        EXPECT_STREQ(c.text, shown[i].text);
        EXPECT_EQ((std::vector<int>{c.x, c.y, c.cy}),
                  (std::vector<int>{shown[i].x, shown[i].y, shown[i].cy}));
    }
    EXPECT_EQ(t->controls[0].cx, 257);
    EXPECT_NE(t->controls[0].style & plat::SS_CENTER, 0u);
    EXPECT_EQ(t->controls[2].cx, 217);
}

// The window can only show texts, so opening it switches the mode off, and report 303 then appears
// as its message instead of being sent as a number.
TEST_F(StatusTest, WindowTurnsInfoCodeModeOff) {
    ZELVO_INFOCODES(1);
    _StatusOpen(nullptr, 2, nullptr);
    EXPECT_NE(zelvo::sys::status_window(), nullptr);
    EXPECT_FALSE(zelvo::sys::info_code_mode());
    EXPECT_EQ(_StatusReport(1, 303, nullptr), 0);
    char shown[128];
    plat::GetDlgItemText(zelvo::sys::status_window(), zelvo::sys::STATUS_TEXT_ID, shown,
                         sizeof shown);
    EXPECT_STREQ(shown, "Hanging up the phone.");
}

// A run without a callback shows its own window, which turns info-code mode off for good.
TEST_F(StatusTest, RunWithTheLibrarysWindowEndsInfoCodeMode) {
    plat::VirtualClock clock{{1994, 5, 2}, 20000};
    // The time source is set for the whole process and points to a local object. It has to be
    // reset before this test returns, or later code would read a clock that no longer exists.
    plat::set_time_source(&clock);
    plat::ScriptedLine line;   // no port answers: no modem
    char pattern[] = "/tmp/zelvo-status-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string record = dir + "/record.txt";
    std::ofstream(record) << "R\r\n";
    ZELVO_INFOCODES(1);
    EXPECT_EQ(ZELVO_TRANSMIT(nullptr, nullptr, nullptr, 2, record.c_str(), "5550136", "X", 1, 5,
                             1, 2400, 2, 128, 0),
              ZELVO_ERR_NO_MODEM);
    EXPECT_FALSE(zelvo::sys::info_code_mode());
    // With a callback and info-code mode on, a run leaves the mode as it was.
    ZELVO_INFOCODES(1);
    EXPECT_EQ(ZELVO_TRANSMIT(nullptr, nullptr, code_callback, 2, record.c_str(), "5550136", "X", 1,
                             5, 1, 2400, 2, 128, 0),
              ZELVO_ERR_NO_MODEM);
    EXPECT_TRUE(zelvo::sys::info_code_mode());
    // 501 is the number of "Can't find a modem!". The run sends other reports as well, so the test
    // looks for this one anywhere in the list instead of comparing the whole list.
    EXPECT_NE(std::find(codes.begin(), codes.end(), 501), codes.end());
    std::remove(record.c_str());
    rmdir(dir.c_str());
    plat::set_time_source(nullptr);
}

TEST_F(StatusTest, InfoCodeModeWithoutACallbackDropsReports) {
    _StatusOpen(nullptr, 2, nullptr);
    // The order is the reverse of WindowTurnsInfoCodeModeOff: opening the window would have
    // cleared the mode, so it is set afterwards. Numbers go only to a callback, and with none
    // given the report returns 1 and the window stays blank.
    ZELVO_INFOCODES(1);   // outside a run, after the window opened
    EXPECT_EQ(_StatusReport(1, 107, nullptr), 1);
    char shown[128];
    plat::GetDlgItemText(zelvo::sys::status_window(), zelvo::sys::STATUS_TEXT_ID, shown,
                         sizeof shown);
    EXPECT_STREQ(shown, "");
}

TEST_F(StatusTest, LevelZeroWithoutCallbackShowsNothing) {
    _StatusOpen(nullptr, 0, nullptr);
    EXPECT_EQ(zelvo::sys::status_window(), nullptr);
    EXPECT_EQ(_StatusReport(1, 107, nullptr), 1);
}

// No channel is open here, so even a level-1 report is dropped with 1, and info-code mode makes no
// difference.
TEST_F(StatusTest, ClosedChannelFiltersEverything) {
    EXPECT_EQ(_StatusReport(1, 107, nullptr), 1);
    ZELVO_INFOCODES(1);
    EXPECT_EQ(_StatusReport(1, 107, nullptr), 1);
}

TEST_F(StatusTest, ChannelTakesOneBufferAndGivesItBack) {
    _StatusOpen(nullptr, 2, text_callback);
    EXPECT_EQ(zelvo::sys::held_blocks(), baseline + 1);
    // Opening an open channel must not take a second block, because a single close has to bring
    // the count back to the baseline.
    _StatusOpen(nullptr, 2, text_callback);   // opened again: still one
    EXPECT_EQ(zelvo::sys::held_blocks(), baseline + 1);
    _StatusClose();
    EXPECT_EQ(zelvo::sys::held_blocks(), baseline);
}

TEST_F(StatusTest, NoBufferMeansReportsAreDropped) {
    std::vector<void *> taken;
    // Small blocks are taken until the allocator returns null, so that nothing is left for the
    // channel's own buffer.
    for (int i = 0; i < 1000; ++i) {
        void *block = _MemAlloc(4);
        if (!block) break;
        taken.push_back(block);
    }
    // Fewer than 1000 blocks means the loop ended because the allocator ran out. If all 1000 had
    // been granted, the rest of the test would prove nothing about a failed allocation.
    ASSERT_LT(taken.size(), 1000u);
    _StatusOpen(nullptr, 2, text_callback);
    EXPECT_EQ(_StatusReport(1, 107, nullptr), 1);
    EXPECT_TRUE(texts.empty());
    _StatusClose();
    // The blocks go back before TearDown, which compares the number of held blocks with the
    // baseline.
    for (void *block : taken) _MemFree(block);
}

// ---- the texts ------------------------------------------------------------------------------

struct TextCase {
    uint16_t number;
    const char *text;
};

// Even numbers have a $-code in their text and odd ones have none, a rule that a later test checks
// on the library's table. A message added to that table needs an entry here too, because the sizes
// are compared.
constexpr TextCase text_cases[] = {
    {100, "Can't initialize COM$P"},
    {102, "Can't reset COM$P"},
    {104, "Looking for modem on COM$P at $B baud."},
    {106, "Switching to $B baud."},
    {107, "Dialing the modem."},
    {108, "Found a modem on COM$P"},
    {109, "Searching CONNECT string for baudrate."},
    {111, "Dial failed!"},
    {114, "LogonID = $I Password = $W"},
    {115, "Reading the login information."},
    {117, "Sending login verification."},
    {119, "Passwords don't match!"},
    {121, "Logging in."},
    {123, "Can't get login verification!"},
    {125, "Waiting for login verification."},
    {127, "We received login verification."},
    {200, "Receiving to $F!"},
    {201, "Transmitting the registration."},
    {203, "The ASCII protocol is unsupported at this time."},
    {205, "The ZMODEM protocol is unsupported at this time."},
    {207, "The EXT1 protocol is unsupported at this time."},
    {209, "The EXT2 protocol is unsupported at this time."},
    {211, "Unsupported protocol!"},
    {213, "Transmitting with the ZELV protocol."},
    {215, "Writing receive buffer."},
    {217, "Waiting for a block."},
    {219, "Timeout reading a block."},
    {221, "File reception complete"},
    {222, "$S bytes received ($A ACK) ($N NAK)"},
    {223, "Bad buffer received!"},
    {224, "Partial file: $S bytes received ($A ACK) ($N NAK)"},
    {225, "Transmission successful"},
    {227, "Transmission failed"},
    {301, "We got NO CARRIER from modem."},
    {303, "Hanging up the phone."},
    {305, "Dropping DTR successfully hung up phone."},
    {307, "Sending +++ to modem."},
    {309, "We got an OK from modem."},
    {311, "Phone is hung up."},
    {313, "ERROR - phone is NOT hung up!"},
    {401, "Registration successful!"},
    {500, "Error opening $F!"},
    {501, "Can't find a modem!"},
    {502, "Error writing to $F!"},
    {503, "Aborting registration."},
    {505, "User NOT logged in!"},
    {507, "Registration failed!"},
    {509, "Maximum file size exceeded!"},
};

// Every number with its text, byte for byte, and no number besides them.
TEST_F(StatusTest, TableHoldsTheTexts) {
    // Equal sizes together with a successful lookup of every number below rule out extra entries,
    // provided that no number occurs twice. The next test checks that.
    EXPECT_EQ(zelvo::sys::message_table().size(), std::size(text_cases));
    for (const TextCase &c : text_cases) {
        char buffer[81];
        // LoadString returns the length without the terminator, so a text cut to fit the buffer
        // would fail here as well.
        EXPECT_EQ(plat::LoadString(zelvo::sys::library_instance(), c.number, buffer, sizeof buffer),
                  static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(buffer, c.text) << c.number;
    }
}

TEST_F(StatusTest, EvenNumbersCarryCodesAndOddOnesNone) {
    std::set<uint16_t> seen;
    for (const plat::StringEntry &entry : zelvo::sys::message_table()) {
        EXPECT_TRUE(seen.insert(entry.id).second) << "twice: " << entry.id;
        // With 80 characters or fewer, each text fits the 81-byte buffers used for messages.
        EXPECT_LE(std::strlen(entry.text), 80u) << entry.id;
        bool has_code = false;
        for (const char *code : all_codes) has_code = has_code || std::strstr(entry.text, code);
        if (entry.id % 2 == 0)
            EXPECT_TRUE(has_code) << entry.id;
        else
            EXPECT_EQ(std::strchr(entry.text, '$'), nullptr) << entry.id;
    }
    EXPECT_EQ(seen.count(315), 0u);
}

TEST_F(StatusTest, CodeToStringSubstitutesTheLastValues) {
    set_status_value("$P", "2");
    set_status_value("$B", "2400");
    char buffer[81];
    // The result is the length of the text before its codes are replaced. Here it is 38, although
    // the finished text has 39 characters: "$P" shrinks to "2" and "$B" grows to "2400".
    EXPECT_EQ(ZELVO_CODETOSTRING(104, buffer),
              static_cast<int16_t>(std::strlen("Looking for modem on COM$P at $B baud.")));
    EXPECT_STREQ(buffer, "Looking for modem on COM2 at 2400 baud.");
    // The old content shows that an unknown number empties the buffer instead of leaving it alone.
    std::strcpy(buffer, "old");
    EXPECT_EQ(ZELVO_CODETOSTRING(315, buffer), 0);
    EXPECT_STREQ(buffer, "");
    // 0x10000 + 107 is 65643, and its low 16 bits are 107 again.
    EXPECT_EQ(code_text(0x10000 + 107), "Dialing the modem.");   // only the low 16 bits count
    EXPECT_EQ(ZELVO_CODETOSTRING(107, nullptr), 0);
}

// ---- substitution ---------------------------------------------------------------------------

TEST_F(StatusTest, StringSubReplacesTheFirstOccurrenceOnly) {
    set_status_value("$P", "4");
    // Each code is handled once per call, so a second "$P" stays in the text even though its value
    // is known.
    char text[81] = "COM$P and COM$P";
    ZELVO_STRINGSUB(text);
    EXPECT_STREQ(text, "COM4 and COM$P");
}

TEST_F(StatusTest, StringSubFollowsTheOrderOfTheCodes) {
    // The value of "$F" itself contains "$I". As "$F" is replaced first, the "$I" it brings in is
    // still ahead and gets its value too, which gives C:\136NO_ID.TXT.
    set_status_value("$F", "C:\\$I.TXT");
    set_status_value("$I", "136NO_ID");
    char later[81] = "Error opening $F!";
    ZELVO_STRINGSUB(later);
    EXPECT_STREQ(later, "Error opening C:\\136NO_ID.TXT!");

    set_status_value("$F", "file");
    set_status_value("$I", "id $F");   // "$F" was handled before "$I": it stays
    char earlier[81] = "$I";
    ZELVO_STRINGSUB(earlier);
    EXPECT_STREQ(earlier, "id $F");
}

TEST_F(StatusTest, EveryCodeHasItsValue) {
    const char *values[] = {"5551234", "1", "2400", "c.txt", "L", "S", "0", "0", "136ABC", "W"};
    for (size_t i = 0; i < std::size(all_codes); ++i) set_status_value(all_codes[i], values[i]);
    // The codes stand in the reverse of the order in which they are listed, so each has to be
    // found wherever it is and not just at the front.
    char text[81] = "$W$I$N$A$S$L$F$B$P$#";
    ZELVO_STRINGSUB(text);
    EXPECT_STREQ(text, "W136ABC00SLc.txt240015551234");
}

TEST_F(StatusTest, ValuesKeepTheirWidths) {
    // 120 characters are longer than any of the three widths tested: 39 are kept for "$#", 50 for
    // "$I" and 100 for "$F".
    std::string long_value(120, '9');
    set_status_value("$#", long_value.c_str());
    set_status_value("$I", long_value.c_str());
    set_status_value("$F", long_value.c_str());
    char text[81] = "$#";
    ZELVO_STRINGSUB(text);
    EXPECT_EQ(std::string(text), std::string(39, '9'));
    std::strcpy(text, "$I");
    ZELVO_STRINGSUB(text);
    EXPECT_EQ(std::string(text), std::string(50, '9'));
    std::strcpy(text, "$F");
    ZELVO_STRINGSUB(text);
    EXPECT_EQ(std::string(text), std::string(80, '9'));   // 100 kept, 80 fit
}

// `result` is 0 when the code was found and replaced, even if the text had to be cut, and 1 when
// the text was left unchanged.
struct SubstituteCase {
    const char *name;
    std::string text;
    const char *code;
    std::string value;
    int16_t result;
    std::string after;
};

// The cut cases all end at 80 characters. In CutAtEighty 78 are taken, so "12345" gives only "12".
// In LongValueCut the value fills all 80 and " tail" is lost. In RestCut the value is one
// character longer than the code, which pushes the last of the 78 r's out.
const SubstituteCase substitute_cases[] = {
    {"Absent", "no code here", "$P", "1", 1, "no code here"},
    {"AtTheStart", "$Bbaud", "$B", "9600", 0, "9600baud"},
    {"AtTheEnd", "rate $B", "$B", "9600", 0, "rate 9600"},
    {"EmptyValue", "[$L]", "$L", "", 0, "[]"},
    {"CutAtEighty", std::string(78, 'a') + "$P", "$P", "12345", 0, std::string(78, 'a') + "12"},
    {"LongValueCut", "$F tail", "$F", std::string(100, 'f'), 0, std::string(80, 'f')},
    {"RestCut", "$P" + std::string(78, 'r'), "$P", "123", 0, "123" + std::string(77, 'r')},
};

TEST_F(StatusTest, SubstituteCodeCases) {
    for (const SubstituteCase &c : substitute_cases) {
        SCOPED_TRACE(c.name);
        // The buffer has room for the 80 characters at which the function cuts, plus the
        // terminator. The two longest inputs fill it completely before the call.
        char text[81];
        std::strcpy(text, c.text.c_str());
        EXPECT_EQ(_SubstituteCode(text, c.code, c.value.c_str()), c.result);
        EXPECT_EQ(std::string(text), c.after);
    }
}

// Substitution needs a block from the allocator for its work. When none can be had, it returns 1,
// as it does for an absent code, and the text must not be left half changed.
TEST_F(StatusTest, SubstituteCodeWithoutScratchChangesNothing) {
    std::vector<void *> taken;
    for (int i = 0; i < 1000; ++i) {
        void *block = _MemAlloc(4);
        if (!block) break;
        taken.push_back(block);
    }
    ASSERT_LT(taken.size(), 1000u);
    char text[81] = "COM$P";
    EXPECT_EQ(_SubstituteCode(text, "$P", "1"), 1);
    EXPECT_STREQ(text, "COM$P");
    // The blocks are held until both checks are done, since freeing them earlier would let the
    // call find its scratch memory.
    for (void *block : taken) _MemFree(block);
}

}  // namespace
