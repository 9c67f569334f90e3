// Text that reaches the form's fields other than by single key presses: input-method commits
// (dead keys, compose, IBus) and pastes go through each field's class filter, capitalisation and
// Windows-1252 conversion with the beeps of a typed key; the text being composed never reaches
// the field.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QInputMethodEvent>
#include <cstring>
#include <string>
#include <vector>

#include "dialogs/card_script.h"
#include "front_end/form.h"
#include "front_end/library.h"
#include "front_end/session_steps.h"

namespace {

using namespace card_test;

// Sends text into the fields of dialog 104 by key presses, composition events, commits and pastes,
// and compares the text shown and the number of beeps with a row of expected values. A row's
// inputs go into one field in their order through deliver(), and the beep counter is reset once
// before the first of them, so the expected count is the total for the row. Each row opens its own
// dialog on a new record and leaves it with button 162, which does not ask for the required
// fields. The last test follows a refused commit through to the record.
enum class Via { Keys, Preedit, Commit, Paste };

struct Input {
    Via via;
    // Turned into a QString by deliver(), so it may hold characters that Windows-1252 lacks.
    const char *utf8;
};

struct InputCase {
    // Becomes part of the test's name and of the screenshot's, so it must be unique and keep to
    // letters, digits and underscores.
    const char *name;
    int control;
    std::vector<Input> inputs;
    // One byte per character, unlike the input. Pasting "Łódź" gives "\xD3" "d": the first and
    // last letters have no byte and are dropped, and ó then starts the word and becomes Ó. The
    // literal is split because d would otherwise be read as another hex digit.
    const char *shown;   // Windows-1252
    // Keys and commits beep once for each refused character, so "4a2b" in an age field gives "42"
    // and 2 beeps. A paste beeps once however much it loses: "k1a,0b1," drops two commas for 1
    // beep.
    int beeps;
};

// Sends what a user's keyboard and input method deliver into the field.
void deliver(HWND control, const Input &input)
{
    const QString text = QString::fromUtf8(input.utf8);
    QWidget *widget = widget_of(control);
    switch (input.via) {
    case Via::Keys:
        type_unicode(control, text);
        break;
    case Via::Preedit: {
        // The text is passed as the composition and the commit string stays empty, so the field
        // has nothing to take in yet.
        QInputMethodEvent event(text, {});
        QCoreApplication::sendEvent(widget, &event);
        break;
    }
    case Via::Commit: {
        // A commit also ends whatever was being composed.
        QInputMethodEvent event;
        event.setCommitString(text);
        // sendEvent handles the event before it returns, so the event may live on the stack and
        // the next input finds this one finished.
        QCoreApplication::sendEvent(widget, &event);
        break;
    }
    case Via::Paste:
        QApplication::clipboard()->setText(text);
        plat::SetFocus(control);
        // The shortcut makes the edit control run its own paste, which is the path under test; the
        // clipboard and the focus must be set before it.
        QTest::keyClick(widget, Qt::Key_V, Qt::ControlModifier);
        break;
    }
}

class FormInput : public ::testing::TestWithParam<InputCase> {
protected:
    void SetUp() override
    {
        plat::ensure_application();
        // Cleared before the instance and the session values go in, and again for each row, so no
        // answer carries over from the row before.
        std::memset(&record, 0, sizeof record);
        record.instance = library_instance;
        init_session_record(&record);
    }
    SessionRecord record;
};

TEST_P(FormInput, GoesThroughTheFieldsClassLikeTypedKeys)
{
    const InputCase &c = GetParam();
    std::string shown, preedit_seen;
    int beeps = -1;
    CardScript script;
    script.then(104, [&](HWND d) {
        HWND control = item(d, c.control);
        plat::SetFocus(control);
        plat::reset_beep_count();
        for (const Input &input : c.inputs)
            deliver(control, input);
        // Both results are read while the dialog is open, before the click on 162 ends it.
        beeps = plat::beep_count();
        shown = text_of(d, c.control);
        screenshot(d, std::string("104-input-") + c.name);
        click(d, 162);
    });
    EXPECT_EQ(show_registration_form(nullptr, &record), 162);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(beeps, c.beeps);
}

// Field classes: 101 First Name, 103 Last Name (names), 106 Address (addresses), 108 City
// (places), 110 Zip (upper case), 116 an age.
const InputCase input_cases[] = {
    {"DeadCircumflexThenKeys", 101, {{Via::Preedit, "^"}, {Via::Commit, "ê"}, {Via::Keys, "ve"}}, "\xCAve", 0},
    {"ComposedApostropheRefused", 103, {{Via::Keys, "o"}, {Via::Commit, "'"}, {Via::Keys, "neil"}}, "Oneil", 1},
    {"CharacterOutsideTheCodePage", 106, {{Via::Keys, "1 "}, {Via::Commit, "ł"}, {Via::Keys, "odz"}}, "1 Odz", 1},
    {"EuroSignIsInTheCodePage", 106, {{Via::Commit, "€5"}}, "\x80" "5", 0},
    {"CyrillicLetterInCity", 108, {{Via::Keys, "Kiev"}, {Via::Commit, "Ж"}}, "Kiev", 1},
    {"ZipLettersUpperCasedCommaRefused", 110, {{Via::Commit, "k1a,0b1"}}, "K1A0B1", 1},
    {"SeveralCharactersInOneCommit", 101, {{Via::Commit, "élise marie"}}, "\xC9lise Marie", 0},
    {"EachRefusedCharacterOfACommitBeeps", 116, {{Via::Commit, "4a2b"}}, "42", 2},
    {"PreeditAloneLeavesTheFieldEmpty", 108, {{Via::Preedit, "´"}}, "", 0},
    {"PasteCapitalisesAndRefusesWithOneBeep", 103, {{Via::Paste, "o'neil-smith"}}, "Oneilsmith", 1},
    {"PasteIntoZipUpperCasesAndDropsCommas", 110, {{Via::Paste, "k1a,0b1,"}}, "K1A0B1", 1},
    {"PasteOutsideTheCodePageNeverGivesAQuestionMark", 108, {{Via::Paste, "Łódź"}}, "\xD3" "d", 1},
    {"PasteLineBreaksBecomeBlanks", 106, {{Via::Paste, "12 main st\napt 4"}}, "12 Main St Apt 4", 0},
};

// The lambda names each test after its row, so a failure shows the case by name and not by its
// index.
INSTANTIATE_TEST_SUITE_P(Fields, FormInput, ::testing::ValuesIn(input_cases),
                         [](const ::testing::TestParamInfo<InputCase> &info) { return info.param.name; });

// Stands outside the fixture, whose tests run once per row, and so prepares its own record in the
// same order as SetUp does.
TEST(FormInputRecord, ACommittedCharacterOutsideTheCodePageNeverReachesTheRecord)
{
    plat::ensure_application();
    SessionRecord record;
    std::memset(&record, 0, sizeof record);
    record.instance = library_instance;
    init_session_record(&record);
    CardScript script;
    script.then(104, [&](HWND d) {
        plat::SetFocus(item(d, 108));
        deliver(item(d, 108), {Via::Keys, "Perm"});
        // This letter has no Windows-1252 byte. The earlier letters arrive as keys, so the refusal
        // must leave text that is already in the field untouched.
        deliver(item(d, 108), {Via::Commit, "ь"});
        click(d, 162);
    });
    EXPECT_EQ(show_registration_form(nullptr, &record), 162);
    // Checks the saved answer and not just the field: no question mark or other substitute was
    // added on the way to the record.
    EXPECT_STREQ(record.city, "Perm");
}

}  // namespace
