// Dialog 107 with a scripted user: the summary's texts in their rows, the company named in the
// opt-out box, which starts unchecked; OK with and without the box, a close request and Esc.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dialogs/card_script.h"
#include "front_end/hardware_summary.h"
#include "front_end/library.h"
#include "front_end/session_steps.h"

namespace {

using namespace card_test;

// Runs the real dialog against a prepared record, with the user's part played by a script. Each
// test queues a step for dialog 107 before it calls show_hardware_dialog, because that call
// returns only when the step has ended the dialog. The step copies what it sees into local
// variables, and the checks on them and on the record follow after the return. SetUp gives every
// row a different text, so a text in the wrong row shows up as a mismatch.
class HardwareDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::ensure_application();
        std::memset(&record, 0, sizeof record);
        record.instance = library_instance;
        init_session_record(&record);
        // Filled after init_session_record so that the whole run of codes is known; a code the
        // dialog changes then stands out against the X characters.
        std::memset(record.codes, 'X', code_count);
        const struct {
            char *field;
            size_t size;
            const char *text;
        } texts[] = {
            {record.cpu_text, sizeof record.cpu_text, "80486"},
            {record.coprocessor_text, sizeof record.coprocessor_text, "Present"},
            {record.memory_text, sizeof record.memory_text, "16000 KB"},
            {record.display_text, sizeof record.display_text, "VGA"},
            {record.hard_drives_text, sizeof record.hard_drives_text, "C (101) D (201) E (301) F  G "},
            {record.floppy_drives_text, sizeof record.floppy_drives_text, "A (1.44M) B (1.2M)"},
            {record.other_drives_text, sizeof record.other_drives_text, "E (CD) F "},
            {record.parallel_ports_text, sizeof record.parallel_ports_text, "1"},
            {record.printer_text, sizeof record.printer_text, "PDF"},
            {record.serial_ports_text, sizeof record.serial_ports_text, "2"},
            {record.mouse_text, sizeof record.mouse_text, "PS/2"},
            {record.dos_version_text, sizeof record.dos_version_text, "6.22"},
            {record.windows_version_text, sizeof record.windows_version_text, "3.10"},
        };
        for (const auto &t : texts)
            std::snprintf(t.field, t.size, "%s", t.text);
        // The flag and its code start as consent. A refusal therefore has to write both, and a
        // path that must leave them alone can be told from one that stores 0.
        record.send_configuration = 1;
        record.codes[code_send_configuration] = '1';
    }
    SessionRecord record;
};

TEST_F(HardwareDialog, ShowsEachTextInItsRowAndNamesTheCompany)
{
    const struct {
        int control;
        const char *text;
    } rows[] = {
        {126, "80486"},   {127, "Present"},  {128, "16000 KB"}, {129, "VGA"},
        {130, "C (101) D (201) E (301) F  G "}, {131, "A (1.44M) B (1.2M)"}, {132, "E (CD) F "},
        {133, "1"},       {134, "PDF"},      {135, "2"},        {136, "PS/2"},
        {137, "6.22"},    {138, "3.10"},
    };
    std::vector<std::string> shown;
    std::string box;
    // 9 is no button state, so a step that never ran cannot pass for an unchecked box.
    unsigned checked = 9;
    CardScript script;
    script.then(107, [&](HWND d) {
        for (const auto &row : rows)
            shown.push_back(text_of(d, row.control));
        box = text_of(d, 139);
        checked = plat::IsDlgButtonChecked(d, 139);
        screenshot(d, "107-hardware");
        // Everything is read before this click, since OK ends the dialog and its controls go with
        // it.
        click(d, 1);
    });
    EXPECT_EQ(show_hardware_dialog(nullptr, &record), 1);
    // Must stop the test on a mismatch: with an empty list the loop below would compare nothing
    // and pass.
    ASSERT_EQ(shown.size(), std::size(rows));
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], rows[i].text) << rows[i].control;
    // The company name ends in its own full stop and the sentence adds another, hence the two at
    // the end.
    EXPECT_EQ(box, "Do NOT send my system configuration to Tovaris, Inc..");
    EXPECT_EQ(checked, plat::BST_UNCHECKED);
    EXPECT_EQ(record.send_configuration, 1);
    EXPECT_EQ(record.codes[code_send_configuration], '1');
}

// The first OK leaves the record at 0, so the second showing starts from a stored refusal. The box
// must still come up unchecked, and OK must write 1 and '1' again instead of keeping the old
// answer.
TEST_F(HardwareDialog, CheckingTheBoxRefusesAndEachShowingStartsUnchecked)
{
    unsigned checked_second_time = 9;
    CardScript script;
    script.then(107, [&](HWND d) {
        click(d, 139);
        click(d, 1);
    });
    EXPECT_EQ(show_hardware_dialog(nullptr, &record), 1);
    EXPECT_EQ(record.send_configuration, 0);
    EXPECT_EQ(record.codes[code_send_configuration], '0');

    script.then(107, [&](HWND d) {
        checked_second_time = plat::IsDlgButtonChecked(d, 139);
        click(d, 1);
    });
    EXPECT_EQ(show_hardware_dialog(nullptr, &record), 1);
    EXPECT_EQ(checked_second_time, plat::BST_UNCHECKED);
    EXPECT_EQ(record.send_configuration, 1);
    EXPECT_EQ(record.codes[code_send_configuration], '1');
}

// Here the box and the record disagree when the dialog ends. The result 162 instead of 1 marks the
// close request, and the checked box is dropped without being stored.
TEST_F(HardwareDialog, ACloseRequestKeepsTheFlagEvenWithTheBoxChecked)
{
    CardScript script;
    script.then(107, [&](HWND d) {
        click(d, 139);
        plat::request_close(d);
    });
    EXPECT_EQ(show_hardware_dialog(nullptr, &record), 162);
    EXPECT_EQ(record.send_configuration, 1);
    EXPECT_EQ(record.codes[code_send_configuration], '1');
}

TEST_F(HardwareDialog, EscapeLeavesTheDialogOpen)
{
    bool open_after_escape = false;
    CardScript script;
    script.then(107, [&](HWND d) {
        plat::press_key(d, plat::Key::Escape);
        // Lets any closing that Escape may have set off take effect before the window is looked
        // at.
        plat::process_events();
        // A dialog that was only hidden would still be a window, so visibility is tested too.
        open_after_escape = plat::IsWindow(d) && plat::IsWindowVisible(d);
        // Escape has not ended the dialog, so the step must, or show_hardware_dialog would not
        // return.
        click(d, 1);
    });
    EXPECT_EQ(show_hardware_dialog(nullptr, &record), 1);
    EXPECT_TRUE(open_after_escape);
}

}  // namespace
