// Dialogs 104 and 105 with a scripted user on the offscreen platform: saved answers shown, typing
// through the edit fields with their beeps, separators blanked, the required-field flow, Enter
// moving on, the underlined labels, the dotted field underline and the give-back of fonts.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "dialogs/card_script.h"
#include "front_end/edit_fields.h"
#include "front_end/form.h"
#include "front_end/library.h"
#include "front_end/saved_data.h"
#include "front_end/session_steps.h"
#include "platform/profile/profile.h"

namespace {

using namespace card_test;

// Each test that opens a dialog queues the user's steps in a CardScript first, because the show_
// call returns after a step has clicked a button or asked the dialog to close. The steps copy what
// they see into locals captured by reference, and the expectations on those locals follow once the
// dialog has ended. The fixture's record carries the answers in and out: saved values are put in
// before the call, and what the form read back is compared after it. SetUp takes a count of live
// GDI objects that TearDown compares again, so each test also checks that the form gave its
// underline font back.
class FormDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::ensure_application();
        // Zeroing comes first: done later, it would wipe the instance and whatever
        // init_session_record sets up. It also makes every answer an empty string.
        std::memset(&record, 0, sizeof record);
        record.instance = library_instance;
        init_session_record(&record);
        plat::reset_beep_count();
        // Taken last, so that objects already alive before the test body belong to the baseline
        // and do not count as leaks.
        gdi_before = plat::live_gdi_objects();
    }
    void TearDown() override
    {
        // Runs after the test body even when an expectation failed there. The pointer and the
        // count are checked separately, since a cleared pointer alone would not show that the font
        // was deleted.
        EXPECT_EQ(record.underline_font, nullptr);
        EXPECT_EQ(plat::live_gdi_objects(), gdi_before);
    }
    // Gives a value to the six fields the form insists on, so that OK in dialog 104 ends with 0. A
    // test that needs a gap empties one of them afterwards; the optional fields stay as they were.
    void fill_required()
    {
        std::strcpy(record.first_name, "Ada");
        std::strcpy(record.last_name, "Byron");
        std::strcpy(record.address1, "12 St James Sq.");
        std::strcpy(record.city, "London");
        std::strcpy(record.state, "Middlesex");
        std::strcpy(record.zip, "SW1Y 4JH");
    }
    SessionRecord record;
    int gdi_before = 0;
};

// False also when the control has no font set or the font cannot be read, so a true result means
// that an underlined font is really attached.
bool underlined(HWND control)
{
    plat::LOGFONT font{};
    plat::HFONT handle = plat::GetFont(control);
    return handle && plat::GetObject(handle, &font) && font.underline != 0;
}

TEST_F(FormDialogs, SavedAnswersAreShownAndChildButtonsChecked)
{
    fill_required();
    std::strcpy(record.phone, "555-0100");
    std::strcpy(record.age2, "7");
    std::strcpy(record.sex2, "2");
    std::strcpy(record.child1, "3");
    // A caption that does not belong to the saved digit 2. OK must replace it with the caption of
    // the chosen button, "Female".
    std::strcpy(record.sex2_text, "stale");
    std::string first, phone, age2;
    // Each flag starts at the opposite of what is expected below, so the test fails if the step
    // does not run.
    unsigned checked120 = 0, checked119 = 1, checked173 = 0, checked171 = 1;
    bool focus_on_first = false, label_underlined = false;
    CardScript script;
    script.then(104, [&](HWND d) {
        first = text_of(d, 101);
        phone = text_of(d, 111);
        age2 = text_of(d, 116);
        checked120 = plat::IsDlgButtonChecked(d, 120);
        checked119 = plat::IsDlgButtonChecked(d, 119);
        checked173 = plat::IsDlgButtonChecked(d, 173);
        checked171 = plat::IsDlgButtonChecked(d, 171);
        // Read before the click on OK, while the dialog still has its opening focus.
        focus_on_first = plat::GetFocus() == item(d, 101);
        label_underlined = underlined(item(d, 146)) && underlined(item(d, 151));
        screenshot(d, "104-form");
        click(d, 161);
    });
    // 0 is the result of OK with no required field empty; an empty one gives 1 instead.
    EXPECT_EQ(show_registration_form(nullptr, &record), 0);
    EXPECT_EQ(first, "Ada");
    EXPECT_EQ(phone, "555-0100");
    EXPECT_EQ(age2, "7");
    EXPECT_EQ(checked120, plat::BST_CHECKED);
    EXPECT_EQ(checked119, plat::BST_UNCHECKED);
    EXPECT_EQ(checked173, plat::BST_CHECKED);
    EXPECT_EQ(checked171, plat::BST_UNCHECKED);
    EXPECT_TRUE(focus_on_first);
    EXPECT_TRUE(label_underlined);
    // OK read the chosen buttons back with their captions.
    EXPECT_STREQ(record.sex2, "2");
    EXPECT_STREQ(record.sex2_text, "Female");
    EXPECT_STREQ(record.child1_text, "Three");
    EXPECT_STREQ(record.sex1_text, "");   // never chosen: caption stays empty
}

TEST_F(FormDialogs, AGroupLeftUnchosenKeepsItsValueAndLosesAStaleCaption)
{
    fill_required();
    // Captions saved by an older card whose buttons are not chosen now.
    std::strcpy(record.sex3_text, "Male");
    std::strcpy(record.child1, "7");   // no button carries this digit
    std::strcpy(record.child1_text, "Seven");
    bool none_checked = false;
    CardScript script;
    script.then(104, [&](HWND d) {
        // The outer false stands if the step does not run. Here the flag starts true and a single
        // checked button turns it false for good.
        none_checked = true;
        for (int id : {121, 122, 171, 172, 173, 174})
            none_checked = none_checked && plat::IsDlgButtonChecked(d, id) == plat::BST_UNCHECKED;
        click(d, 161);
    });
    EXPECT_EQ(show_registration_form(nullptr, &record), 0);
    EXPECT_TRUE(none_checked);
    // With no button chosen, reading the form leaves the value alone and empties the caption. So
    // the saved 7 survives, but "Seven" does not, and a caption cannot outlive the choice it
    // described.
    EXPECT_STREQ(record.sex3, "");
    EXPECT_STREQ(record.sex3_text, "");
    EXPECT_STREQ(record.child1, "7");
    EXPECT_STREQ(record.child1_text, "");
}

TEST_F(FormDialogs, TypedAnswersReachTheRecordCleanedOfSeparators)
{
    CardScript script;
    script.then(104, [&](HWND d) {
        // Typed keys pass the field's class, which capitalises the start of a word: "ada" arrives
        // as "Ada".
        plat::type_text(item(d, 101), "ada");
        // Pasted text skips the typing filter; reading the form still blanks the separators.
        plat::SetDlgItemText(d, 103, "Smith, Jr.");
        plat::type_text(item(d, 106), "12 main st.");
        plat::type_text(item(d, 108), "salem");
        plat::type_text(item(d, 109), "or");
        plat::type_text(item(d, 110), "97301");
        plat::SetDlgItemText(d, 107, "Suite 5; Floor: 2");
        // Radio buttons reach the record as a digit and a caption: 172 stores "2" and "Two" in the
        // child1 pair, 114 stores "1" and "Male" in the sex1 pair.
        click(d, 172);
        click(d, 114);
        click(d, 161);
    });
    EXPECT_EQ(show_registration_form(nullptr, &record), 0);
    EXPECT_STREQ(record.first_name, "Ada");
    // Each separator is replaced by one blank and nothing is closed up. The comma in "Smith, Jr."
    // becomes a blank beside the one already there, hence two blanks and an unchanged length.
    EXPECT_STREQ(record.last_name, "Smith  Jr.");
    EXPECT_STREQ(record.address1, "12 Main St.");
    EXPECT_STREQ(record.address2, "Suite 5  Floor  2");
    EXPECT_STREQ(record.city, "Salem");
    // Capitalisation works on the first letter of a word, so "or" gives "Or" and not "OR"; the zip
    // is the field shown in capitals throughout.
    EXPECT_STREQ(record.state, "Or");
    EXPECT_STREQ(record.zip, "97301");
    EXPECT_STREQ(record.child1, "2");
    EXPECT_STREQ(record.child1_text, "Two");
    EXPECT_STREQ(record.sex1, "1");
    EXPECT_STREQ(record.sex1_text, "Male");
}

struct TypingCase {
    int control;
    const char *keys;
    const char *shown;
    // Number of keys the field's class refuses. A key that is dropped because the field is full
    // does not count here, as the "qz" case shows with 0.
    int beeps;
};

TEST_F(FormDialogs, TypingFollowsEachFieldsClassWithBeeps)
{
    // The beeps follow from the keys: in "a 7" the age field refuses the letter and the blank,
    // giving "7" and 2 beeps. In "mary ann o'neil-smith" the apostrophe and the hyphen are
    // refused, so no new word starts after them and the name runs on as "Oneilsmith".
    const TypingCase cases[] = {
        {101, "mary ann o'neil-smith", "Mary Ann Oneilsmith", 2},
        {106, "main st.", "Main St.", 0},
        {113, "a 7", "7", 2},
        {111, "(503) 555-0100 x12/4.X", "(503) 555-0100 x12/4.X", 0},
        {111, "#", "", 1},
        {110, "k1a-0b1", "K1A-0B1", 0},
        {110, ",", "", 1},
        {101, "\xE9lise", "\xC9lise", 0},   // élise in Windows-1252 becomes Élise
        {102, "qz", "Q", 0},                // the initial holds one character
    };
    for (const TypingCase &c : cases) {
        std::string shown;
        // No count can be -1, so a step that did not run cannot pass for a field without beeps.
        int beeps = -1;
        CardScript script;
        script.then(104, [&](HWND d) {
            // Reset inside the step, once the dialog is up, so that the count covers the typing of
            // this case and nothing before it.
            plat::reset_beep_count();
            plat::type_text(item(d, c.control), c.keys);
            beeps = plat::beep_count();
            shown = text_of(d, c.control);
            click(d, 162);
        });
        EXPECT_EQ(show_registration_form(nullptr, &record), 162);
        EXPECT_EQ(shown, c.shown) << c.keys;
        EXPECT_EQ(beeps, c.beeps) << c.keys;
        // Register Later keeps what was typed, so without this the next case on the same control
        // would open with the old text in it. It clears the record from first_name up to, but not
        // including, fax and therefore depends on the order of the members in SessionRecord.
        std::memset(&record.first_name, 0, offsetof(SessionRecord, fax) - offsetof(SessionRecord, first_name));
    }
}

TEST_F(FormDialogs, ACompanyTypedBeforeExistingTextIsCapitalised)
{
    std::strcpy(record.company, "ylo Corp");
    std::string shown;
    CardScript script;
    script.then(104, [&](HWND d) {
        HWND company = item(d, 105);
        plat::SetFocus(company);
        // An empty selection at 0 puts the caret before the text. The capital depends on that
        // position: at 0 the x starts a word, while further in it would stay small.
        plat::SendMessage(company, plat::EM_SETSEL, 0, 0);
        plat::press_key(d, plat::Key::Home);
        plat::type_text(company, "x");
        shown = text_of(d, 105);
        click(d, 162);
    });
    show_registration_form(nullptr, &record);
    EXPECT_EQ(shown, "Xylo Corp");
}

TEST_F(FormDialogs, ACharacterTheCodePageCannotHoldIsRefusedWithABeep)
{
    std::string shown;
    int beeps = -1;
    CardScript script;
    script.then(104, [&](HWND d) {
        plat::type_text(item(d, 101), "Ivan");
        // The counter is cleared after "Ivan", so the one beep expected below belongs to the
        // refused letter alone.
        plat::reset_beep_count();
        // Sent as Unicode because the letter has no Windows-1252 byte that type_text could pass.
        type_unicode(item(d, 101), QString::fromUtf8("\xD0\x96"));   // Cyrillic Zhe
        beeps = plat::beep_count();
        shown = text_of(d, 101);
        click(d, 162);
    });
    EXPECT_EQ(show_registration_form(nullptr, &record), 162);
    // The refused letter leaves no trace, not even a question mark as a substitute, and the same
    // holds for the record below.
    EXPECT_EQ(shown, "Ivan");
    EXPECT_EQ(beeps, 1);
    EXPECT_STREQ(record.first_name, "Ivan");
}

TEST_F(FormDialogs, AnOverlongPasteIsCutToTheField)
{
    // Longer than both fields under test, so each of them has to cut it at its own limit.
    const std::string paste(300, 'w');
    CardScript script;
    script.then(104, [&](HWND d) {
        plat::SetDlgItemText(d, 101, paste.c_str());
        plat::SetDlgItemText(d, 110, paste.c_str());
        click(d, 162);
    });
    EXPECT_EQ(show_registration_form(nullptr, &record), 162);
    // The limit leaves room for the closing zero: 49 letters and the zero make 50 bytes, and 15
    // and the zero make 16 for the zip.
    EXPECT_EQ(std::strlen(record.first_name), 49u);
    EXPECT_EQ(std::strlen(record.zip), 15u);
    EXPECT_EQ(record.initial[0], '\0');   // the neighbour is untouched
}

TEST_F(FormDialogs, APastedLineBreakOrTabBecomesABlankAndTheAnswerIsSaved)
{
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char dir[] = "/tmp/zelvo-form-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string ini = std::string(dir) + "/zelvtovr.ini";
    // write_answers takes the path from the record, so it has to be set before the answers are
    // written.
    std::strcpy(record.ini_file, ini.c_str());
    CardScript script;
    script.then(104, [&](HWND d) {
        QApplication::clipboard()->setText(QString::fromUtf8("12 Main St\r\nApt 4\tRear"));
        plat::SetFocus(item(d, 106));
        // A real Ctrl+V goes through the edit control's own paste handling, which SetDlgItemText
        // would bypass.
        QTest::keyClick(widget_of(item(d, 106)), Qt::Key_V, Qt::ControlModifier);
        click(d, 162);
    });
    EXPECT_EQ(show_registration_form(nullptr, &record), 162);
    // Carriage return, line feed and tab are each replaced by one blank, which gives two blanks
    // before "Apt" and one before "Rear".
    EXPECT_STREQ(record.address1, "12 Main St  Apt 4 Rear");

    // An ini value ends at the end of its line, so a line break left in the address would cut the
    // saved answer off after "St".
    write_answers(&record);
    char saved[100] = "";
    // The default differs from any expected answer, so a key that was not written shows up as
    // "<missing>" and not as an empty value.
    plat::GetPrivateProfileString("User Demographics", "Address1", "<missing>", saved, sizeof saved,
                                  record.ini_file);
    EXPECT_STREQ(saved, "12 Main St  Apt 4 Rear");
    std::filesystem::remove_all(dir);
}

TEST_F(FormDialogs, RegisterLaterKeepsWhatWasTyped)
{
    CardScript script;
    script.then(104, [&](HWND d) {
        plat::type_text(item(d, 108), "bend");
        click(d, 162);
    });
    // Only the city has been filled in, and the result is still 162: Register Later reads the
    // fields without insisting on the required ones.
    EXPECT_EQ(show_registration_form(nullptr, &record), 162);
    EXPECT_STREQ(record.city, "Bend");
}

TEST_F(FormDialogs, ClosingTheFormIsRegisterLaterAndKeepsTheAnswers)
{
    CardScript script;
    script.then(104, [&](HWND d) {
        plat::type_text(item(d, 108), "bend");
        plat::request_close(d);
    });
    // Closing the window gives the same result as button 162, so a caller sees no difference
    // between the two.
    EXPECT_EQ(show_registration_form(nullptr, &record), 162);
    EXPECT_STREQ(record.city, "Bend");
}

TEST_F(FormDialogs, EmptyCityEndsTheFormWithOneAndTheRequiredDialogFocusesIt)
{
    fill_required();
    record.city[0] = '\0';
    bool focus_on_city = false, city_label_underlined = false;
    int boxes = 0;
    CardScript script;
    // OK with the city empty ends dialog 104 with 1 and no message; asking for the missing field
    // is left to dialog 105, which is opened by the second call below.
    script.then(104, [&](HWND d) { click(d, 161); });
    script.then(105, [&](HWND d) {
        // The first empty required field gets the focus on opening, here 108, although 101 and
        // other fields come before it.
        focus_on_city = plat::GetFocus() == item(d, 108);
        city_label_underlined = underlined(item(d, 149));
        screenshot(d, "105-required");
        plat::type_text(item(d, 108), "london");
        click(d, 161);
    });
    EXPECT_EQ(show_registration_form(nullptr, &record), 1);
    EXPECT_EQ(show_required_dialog(nullptr, &record), 161);
    EXPECT_TRUE(focus_on_city);
    EXPECT_TRUE(city_label_underlined);
    EXPECT_STREQ(record.city, "London");
    // Counts the message boxes among everything shown in both dialogs. None may appear, since the
    // city was filled before OK was clicked in dialog 105.
    for (uint16_t n : script.shown_dialogs)
        boxes += n == message_box;
    EXPECT_EQ(boxes, 0);
}

TEST_F(FormDialogs, EmptyZipInTheRequiredDialogNamesTheFieldAndStaysOpen)
{
    fill_required();
    record.zip[0] = '\0';
    std::string box_text, box_caption;
    bool focus_on_zip_after = false;
    CardScript script;
    script.then(105, [&](HWND d) {
        // Moves the focus away from the empty zip, so that finding it there later proves that the
        // dialog put it back.
        plat::SetFocus(item(d, 101));
        click(d, 161);   // the message box comes up; the step below answers it
    });
    script.then(message_box, [&](HWND box) {
        char caption[64] = "";
        plat::GetWindowText(box, caption, sizeof caption);
        box_caption = caption;
        box_text = text_of(box, plat::NO_ID);
        screenshot(box, "105-missing-field");
        click(box, plat::IDOK);
        // Back in dialog 105, still open: fill the zip and finish.
        QTimer::singleShot(0, [&] {
            // This step was handed the box and not the dialog beneath it, so dialog 105 is looked
            // up by its template number. Finding it also shows that OK with a missing field left
            // it open.
            for (HWND d : plat::live_dialogs()) {
                if (plat::dialog_template_number(d) == 105) {
                    focus_on_zip_after = plat::GetFocus() == item(d, 110);
                    plat::type_text(item(d, 110), "sw1y 4jh");
                    click(d, 161);
                }
            }
        });
    });
    EXPECT_EQ(show_required_dialog(nullptr, &record), 161);
    EXPECT_EQ(box_text,
              "Please enter your Zip/Postal Code so that we can correctly process your registration.");
    EXPECT_EQ(box_caption, "Kestrin");
    EXPECT_TRUE(focus_on_zip_after);
    EXPECT_STREQ(record.zip, "SW1Y 4JH");
    // Makes sure the dialog ended through the scripted clicks and not because the script ran out
    // of time.
    EXPECT_FALSE(script.timed_out);
}

TEST_F(FormDialogs, RegisterLaterInTheRequiredDialogEndsItWithFieldsEmpty)
{
    CardScript script;
    script.then(105, [&](HWND d) { click(d, 162); });
    // All required fields are empty here, yet 162 ends the dialog at once; the check that raises
    // the message box belongs to OK.
    EXPECT_EQ(show_required_dialog(nullptr, &record), 162);
    EXPECT_EQ(script.unexpected.size(), 0u);
    for (uint16_t n : script.shown_dialogs)
        EXPECT_NE(n, message_box);
}

TEST_F(FormDialogs, EnterMovesToTheNextEditFieldSkippingButtonsAndWraps)
{
    struct Move {
        int from;
        bool shift;
        int to;
    };
    const Move moves[] = {
        {101, false, 102},
        {111, false, 113},   // the number-of-children radio buttons are skipped
        {113, false, 116},   // and the sex buttons
        {118, false, 101},   // the last edit field wraps to the first
        {101, true, 118},    // Shift goes back, wrapping too
        {113, true, 111},
    };
    // A new dialog for each move, so that no move starts from where the last one landed.
    for (const Move &m : moves) {
        int landed = 0;
        CardScript script;
        script.then(104, [&](HWND d) {
            plat::SetFocus(item(d, m.from));
            plat::press_key(d, plat::Key::Enter, m.shift);
            // Read before the click on 162, which could move the focus itself.
            landed = plat::GetDlgCtrlID(plat::GetFocus());
            click(d, 162);
        });
        // 162 and not 161 also shows that Enter moved the focus without pressing OK.
        EXPECT_EQ(show_registration_form(nullptr, &record), 162);
        EXPECT_EQ(landed, m.to) << m.from << (m.shift ? " with Shift" : "");
    }
}

// The bottom row of an edit field as painted: two pixels of the text colour, two of the
// background, repeated.
struct Underline {
    bool dotted = false;
    // True when the top pixel row has no dark pixel over its whole width.
    bool frame_erased = false;
};

// Paints the control into an image and judges two of its pixel rows. Both flags stay false when
// there is no widget, when the bottom row falls outside the image or when the field is narrower
// than the 16 pixels compared.
Underline look_at_underline(HWND control)
{
    Underline u;
    QWidget *widget = widget_of(control);
    if (!widget)
        return u;
    widget->repaint();
    const QImage image = widget->grab().toImage();
    // On a dense screen the image has more pixels than the widget has units. With a ratio of 2,
    // unit 3 is read at pixel 6, so positions are kept in widget units and scaled at each access.
    const qreal scale = image.devicePixelRatio();
    const int width = static_cast<int>(image.width() / scale);
    plat::RECT frame{};
    plat::GetWindowRect(control, &frame);
    // The window rectangle is in screen coordinates and its bottom lies one past the last row.
    // Converted to the control's own coordinates, a bottom of 20 at ratio 1 gives row 19.
    plat::POINT corner{frame.right, frame.bottom};
    plat::ScreenToClient(control, &corner);
    const int row = static_cast<int>((corner.y - 1) * scale);
    if (row < 0 || row >= image.height() || width < 16)
        return u;
    // qGray runs from 0 for black to 255 for white, so the middle divides line from background and
    // leaves room for colours that are not pure.
    auto dark = [&](int x) { return qGray(image.pixel(static_cast<int>(x * scale), row)) < 128; };
    u.dotted = true;
    // Checks four repeats, starting at 0, 4, 8 and 12: in each the first two pixels must be dark
    // and the next two light. One wrong pixel makes the result false.
    for (int x = 0; x + 4 <= 16; x += 4)
        u.dotted = u.dotted && dark(x) && dark(x + 1) && !dark(x + 2) && !dark(x + 3);
    // The top row is painted over in the window colour: no dark frame line there.
    bool any_dark_top = false;
    for (int x = 0; x < width; ++x)
        any_dark_top = any_dark_top || qGray(image.pixel(static_cast<int>(x * scale), 0)) < 128;
    u.frame_erased = !any_dark_top;
    return u;
}

TEST_F(FormDialogs, FieldsShowAsDottedLinesWithoutThe3DLook)
{
    Underline plain, three_d;
    CardScript script;
    script.then(104, [&](HWND d) {
        plain = look_at_underline(item(d, 101));
        click(d, 162);
    });
    show_registration_form(nullptr, &record);
    // Set between the two runs, so that the same field is painted first without and then with the
    // 3D look. The finished script takes a new step for the second dialog.
    record.ctl3d_active = 1;
    script.then(104, [&](HWND d) {
        three_d = look_at_underline(item(d, 101));
        screenshot(d, "104-form-3d");
        click(d, 162);
    });
    show_registration_form(nullptr, &record);
    EXPECT_TRUE(plain.dotted);
    EXPECT_TRUE(plain.frame_erased);
    EXPECT_FALSE(three_d.dotted);
    EXPECT_FALSE(three_d.frame_erased);   // the field keeps its own frame
}

TEST_F(FormDialogs, TheEditProcedureIsPutBackAndTheFontDeleted)
{
    ZELVO_WNDPROC during = nullptr, own = nullptr;
    CardScript script;
    script.then(104, [&](HWND d) {
        during = reinterpret_cast<ZELVO_WNDPROC>(plat::GetWindowLong(item(d, 101), plat::GWL_WNDPROC));
        // Copied before release_form runs, so the comparison does not depend on what that call
        // leaves in the record.
        own = record.saved_edit_proc;
        release_form(d, full_form_table);
        EXPECT_EQ(reinterpret_cast<ZELVO_WNDPROC>(plat::GetWindowLong(item(d, 101), plat::GWL_WNDPROC)), own);
        EXPECT_FALSE(underlined(item(d, 146)));
        // Puts the form back as the dialog had it before the step interfered. TearDown then checks
        // that whatever this second filling created was given back as well.
        fill_form(d, full_form_table);
        click(d, 162);
    });
    show_registration_form(nullptr, &record);
    EXPECT_EQ(during, &ZELVEDITPROC);
    EXPECT_NE(own, nullptr);
    // If the saved procedure were ZELVEDITPROC itself, the control's original procedure would be
    // lost and could not be put back.
    EXPECT_NE(own, &ZELVEDITPROC);
}

TEST_F(FormDialogs, ADialogWithoutARecordFillsAndReadsNothing)
{
    // With no window there is no record to work on, so filling and reading give 0 and the search
    // for a missing field gives null. TearDown confirms that no font was made on the way.
    EXPECT_EQ(fill_form(nullptr, full_form_table), 0);
    EXPECT_EQ(read_form(nullptr, full_form_table), 0);
    EXPECT_EQ(first_missing_required(nullptr, full_form_table), nullptr);
    EXPECT_EQ(ZELVEDITPROC(nullptr, plat::WM_CHAR, 'a', 0), 0);
}

}  // namespace
