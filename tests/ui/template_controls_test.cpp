// The controls of every dialog of both libraries as the card and the services library define them:
// identifiers, kinds, texts, the styles they must carry and their order; and the dialogs made from
// them, whose controls answer with those identifiers, window classes and texts.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "front_end/library.h"
#include "services/library.h"
#include "support/dialog_driver.h"

namespace p = zelvo::plat;
using K = p::ControlKind;

namespace {

// Accepts the initialisation and leaves every other message to the default handling, so the dialog
// stays exactly as its template made it.
int16_t quiet_proc(HWND, uint16_t message, WPARAM, LPARAM)
{
    return message == p::WM_INITDIALOG ? 1 : 0;
}

// Marks controls without an identifier of their own. They are still checked by position in the
// template, but cannot be looked up in the made dialog.
constexpr uint16_t none = p::NO_ID;

// One expected control. Identifier, kind and text must match exactly, while the style is a lower
// bound: bits beyond those in must are accepted, and a row that leaves must at 0 demands no style
// bit.
struct Row {
    uint16_t id;
    K kind;
    const char *text;
    uint32_t must = 0;   // style bits the control must carry
};

// An expected position and size in the template's own units, not pixels. The control is searched
// by identifier, so an entry is of use just for a control that has one.
struct Placed {
    uint16_t id;
    int16_t x, y, cx, cy;
};

// One test parameter, describing a whole dialog. The rows must be complete and in template order,
// because they are matched by index and their number is compared too; placed may name a few
// controls or stay empty. The label becomes part of the test's name, so it must be unique and made
// of letters, digits or underscores.
struct DialogCase {
    const char *label;
    bool services;           // a template of the services library (else of the card)
    p::ResourceId resource;
    std::vector<Row> rows;   // every control, in template order
    std::vector<Placed> placed = {};   // controls whose place is fixed
};

// Short names for the style bits, to keep the tables below readable. They are combined with | in
// the last field of a row.
constexpr uint32_t centred = p::SS_CENTER;
constexpr uint32_t right = p::SS_RIGHT;
constexpr uint32_t no_prefix = p::SS_NOPREFIX;
constexpr uint32_t upper = p::ES_UPPERCASE;
constexpr uint32_t stop = p::WS_TABSTOP;
constexpr uint32_t scrolls = p::ES_AUTOHSCROLL;

// Builds the rows of dialog 107 in template order: the explanation, 13 pairs of label and value,
// then the check box and the button, 29 in total. Each value directly follows its label, as the
// comparison by index requires.
std::vector<Row> hardware_rows()
{
    std::vector<Row> rows = {
        {none, K::Static,
         "Our program has detected the following configuration.  By sending us this information, we will be able "
         "to support you more effectively.\n\nIf you do not want to transmit this information, please check the "
         "box below."},
    };
    // The order of the labels fixes the identifiers of the values beside them, so moving or
    // inserting one shifts the numbers of those after it. The texts are compared to the letter.
    const char *labels[] = {"CPU:",          "Coprocesser:",    "Memory:",       "Display Type:", "Hard Drives:",
                            "Floppy Drives:", "Other Drives:",  "Parallel Ports:", "Printer:",    "Serial Ports:",
                            "Mouse:",        "DOS Version:",    "Windows Version:"};
    // The values count up from 126: "CPU:" gets 126, "Memory:" 128 and "Windows Version:" 138,
    // which ends just before the check box at 139.
    uint16_t value = 126;
    for (const char *label : labels) {
        // The label carries no identifier and must be right-aligned; the value after it takes the
        // next number and starts as "unknown".
        rows.push_back({none, K::Static, label, right});
        rows.push_back({value++, K::Static, "unknown"});
    }
    rows.push_back({139, K::CheckBox, "Do NOT send my system configuration to %1.", stop});
    rows.push_back({1, K::PushButton, "OK", stop});
    return rows;
}

// Places of the 13 values, the check box and the button of dialog 107. The labels are left out
// because they have no identifier to search by.
std::vector<Placed> hardware_places()
{
    std::vector<Placed> places;
    // The 13 must agree with the number of labels in hardware_rows. Lines are 10 units apart and 8
    // high: row 0 lies at y 52, row 12 at 52 + 120 = 172 and ends at 180, above the check box at
    // 190.
    for (uint16_t row = 0; row < 13; ++row)
        places.push_back({static_cast<uint16_t>(126 + row), 124, static_cast<int16_t>(52 + 10 * row), 172, 8});
    places.push_back({139, 10, 190, 235, 10});
    places.push_back({1, 250, 185, 40, 14});
    return places;
}

// The expected content of twelve dialogs, ten of the card and two of the services library. Texts
// are given raw: "%1" and the "&" of a mnemonic are expected unchanged, in the template as well as
// in the window text. In a run of radio buttons the first one carries the group and tab stop bits,
// as with 171 before 172 to 174; the others demand nothing. Rows may not be sorted by identifier,
// since their order is itself under test.
std::vector<DialogCase> cases()
{
    return {
        {"Intro103", false, 103,
         {{161, K::DefPushButton, "&Register Now", stop},
          {162, K::PushButton, "Register &Later", stop},
          {167, K::Static, "Please take a moment and register your copy of %1.\n As a registered user you will receive:"},
          {168, K::Static,
           "* free technical support from our friendly experts,\n* automatic notification of upgrades, and\n* special "
           "discounts on %1 products.",
           no_prefix},
          {none, K::Static, "For your convenience, you can register ELECTRONICALLY and FREE of charge."}}},
        {"Form104", false, 104,
         {{none, K::Static,
           "Please complete this registration card.  All underlined field names must be entered.  Use TAB or the "
           "mouse to move between fields.  Click OK to continue."},
          {146, K::Static, "First Name:"},
          {101, K::Edit, "", stop | scrolls},
          {none, K::Static, "Initial:"},
          {102, K::Edit, "", stop | upper},
          {147, K::Static, "Last Name:"},
          {103, K::Edit, "", stop | scrolls},
          {none, K::Static, "Company:"},
          {105, K::Edit, "", stop | scrolls},
          {148, K::Static, "Address1:"},
          {106, K::Edit, "", stop | scrolls},
          {none, K::Static, "Address2:"},
          {107, K::Edit, "", stop | scrolls},
          {149, K::Static, "City:"},
          {108, K::Edit, "", stop | scrolls},
          {150, K::Static, "State/Province:"},
          {109, K::Edit, "", stop | scrolls},
          {151, K::Static, "Zip/Postal Code:"},
          {110, K::Edit, "", stop | scrolls | upper},
          {none, K::Static, "Country:"},
          {154, K::Edit, "", stop | scrolls},
          {none, K::Static, "Phone:"},
          {111, K::Edit, "", stop | scrolls},
          {171, K::RadioButton, "One", stop | p::WS_GROUP},
          {172, K::RadioButton, "Two"},
          {173, K::RadioButton, "Three"},
          {174, K::RadioButton, "four or more"},
          {113, K::Edit, "", stop | scrolls},
          {114, K::RadioButton, "Male", stop | p::WS_GROUP},
          {115, K::RadioButton, "Female"},
          {116, K::Edit, "", stop | scrolls},
          {119, K::RadioButton, "Male", stop | p::WS_GROUP},
          {120, K::RadioButton, "Female"},
          {117, K::Edit, "", stop | scrolls},
          {121, K::RadioButton, "Male", stop | p::WS_GROUP},
          {122, K::RadioButton, "Female"},
          {118, K::Edit, "", stop | scrolls},
          {123, K::RadioButton, "Male", stop | p::WS_GROUP},
          {124, K::RadioButton, "Female"},
          {161, K::PushButton, "OK", stop},
          {162, K::PushButton, "Register &Later", stop},
          {none, K::Static, "Age:"},
          {none, K::Static, "Sex:"},
          {none, K::Static, "How many children are in your family?"},
          {none, K::Static, "Please indicate the age and sex of each child in your family."}}},
        {"Required105", false, 105,
         {{none, K::Static, "To process your registration correctly, we need the following information..."},
          {146, K::Static, "First Name:"},
          {101, K::Edit, "", stop},
          {147, K::Static, "Last Name:"},
          {103, K::Edit, "", stop},
          {148, K::Static, "Address1:"},
          {106, K::Edit, "", stop},
          {none, K::Static, "Address2:"},
          {107, K::Edit, "", stop},
          {149, K::Static, "City:"},
          {108, K::Edit, "", stop},
          {150, K::Static, "State/Province:"},
          {109, K::Edit, "", stop},
          {151, K::Static, "Zip/Postal Code:"},
          {110, K::Edit, "", stop | upper},
          {none, K::Static, "Country:"},
          {154, K::Edit, "", stop},
          {161, K::PushButton, "OK", stop},
          {162, K::PushButton, "Register &Later", stop}}},
        {"Method106", false, 106,
         {{none, K::GroupBox, "If you have a modem "},
          {none, K::GroupBox, "If you have a printer "},
          {none, K::GroupBox, "If you want to register at a later time "},
          {166, K::Static, "Please choose a method to register %1."},
          {none, K::Static,
           "Click Send to transmit the registration information to us over the telephone lines using our toll-free "
           "number."},
          {none, K::Static, "Click Print to print your registration and FAX or MAIL it to us."},
          {none, K::Static, "Click Register Later and the information you have entered will be saved until then."},
          {162, K::PushButton, "Register &Later", stop},
          {124, K::PushButton, "&Print", stop},
          {123, K::PushButton, "&Send", stop}}},
        {"Hardware107", false, 107, hardware_rows(), hardware_places()},
        {"Problem108", false, 108,
         {{141, K::Static, "", centred},
          {none, K::Static,
           "Your registration could not be transmitted.  Please make sure your modem is turned on and properly "
           "connected.  Click Retry to try transmitting again using your modem, or click Print to print your "
           "registration form and either FAX it to"},
          {none, K::Static,
           "our toll-free telephone number or MAIL it to us.  Or you can register at a later date.  We apologize for "
           "any inconvenience."},
          {123, K::DefPushButton, "&Retry", stop},
          {124, K::PushButton, "&Print", stop},
          {162, K::PushButton, "Register &Later", stop}}},
        {"Success109", false, 109,
         {{167, K::Static,
           "Your copy of %1 is now registered!  Thank you for your time and we hope you enjoy our product."},
          {none, K::Static,
           "If you would like a copy of your registration for your records, click Print to print one now."},
          {145, K::PushButton, "&Continue", stop},
          {124, K::DefPushButton, "&Print", stop}}},
        {"OutsideLine110", false, 110,
         {{none, K::Static,
           "Do you dial a special number to get an outside line such as a \"9\"?  If so, enter the number below."},
          {143, K::Edit, "", stop},
          {170, K::CheckBox, "Wait for dial tone before dialing", stop},
          {none, K::Static,
           "Most telephone systems require a \"1\" in front of 800 telephone numbers.  If you do not dial a \"1\", "
           "click the \"Do not dial...\" radio button below."},
          {159, K::RadioButton, "Dial \"1\" before dialing 800 telephone numbers", stop | p::WS_GROUP},
          {160, K::RadioButton, "Do NOT dial \"1\" before dialing 800 telephone numbers"},
          {none, K::Static, "Make sure your modem is plugged in and turned on."},
          {none, K::Static, "Click Continue to begin the transmission."},
          {145, K::DefPushButton, "&Continue", stop}}},
        {"Status111", false, 111,
         {{none, K::Static, "This transmission may take just over 1 minute."},
          {none, K::Static, "Status:"},
          {141, K::Static, ""},
          {2, K::PushButton, "Cancel", stop}}},
        {"Reminder113", false, 113,
         {{none, K::Static, "Thank you for printing..."},
          {167, K::Static, "To register your copy of %1, please either:"},
          {none, K::Static, "1)"},
          {none, K::Static, "Fax your registration to us using the toll free telephone number printed on the output."},
          {none, K::Static, "or"},
          {none, K::Static, "2)"},
          {none, K::Static, "Send us your registration via US Mail."},
          {none, K::Static, "If you want to print another copy of your registration card, click Print."},
          {145, K::DefPushButton, "&Continue", stop},
          {124, K::PushButton, "&Print", stop}}},
        // "Status:" is 30 units wide instead of 25, so that its text is not cut.
        {"StatusWindow", true, "STATUSDIALOG",
         {{none, K::Static, "This transmission may take just over 1 minute.", centred},
          {none, K::Static, "Status:"},
          {4321, K::Static, ""}},
         {{4321, 43, 31, 217, 8}}},
        {"PrintingBox", true, "PRINTDIALOG", {{100, K::DefPushButton, "&Abort", stop}}, {{100, 31, 16, 50, 14}}},
    };
}

// Prints the label on a failure; otherwise GoogleTest would dump the bytes of the structure.
void PrintTo(const DialogCase &c, std::ostream *out)
{
    *out << c.label;
}

// Templates are looked up per module, so each case must ask the library that registered its
// dialog. The services library gives its instance through a function, the card through a variable.
HINSTANCE module_of(const DialogCase &c)
{
    return c.services ? zelvo::sys::library_instance() : library_instance;
}

// Check boxes, radio buttons, group boxes and both sorts of push button share the class BUTTON.
// The class therefore cannot tell them apart; that is left to the comparison of kinds in the
// template test.
const char *class_of(K kind)
{
    switch (kind) {
    case K::Static:
        return "STATIC";
    case K::Edit:
        return "EDIT";
    default:
        return "BUTTON";
    }
}

// Both tests below run once for each case: the first reads the template alone, the second makes a
// dialog from it.
class TemplateControls : public ::testing::TestWithParam<DialogCase> {};

// Compares the registered template with the rows, index by index, without making a window. A
// control that was moved therefore fails even if its content is right.
TEST_P(TemplateControls, AreTheDialogsOwnInTheirOrder)
{
    const DialogCase &c = GetParam();
    const p::DialogTemplate *t = p::find_dialog_template(module_of(c), c.resource);
    ASSERT_NE(t, nullptr);
    // Must stop the test on a difference: the loop indexes both lists with the same number, and a
    // surplus control at the end would otherwise go unnoticed.
    ASSERT_EQ(t->controls.size(), c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i) {
        const Row &want = c.rows[i];
        const p::ControlTemplate &got = t->controls[i];
        // Names the control in the failures of this round, by index and by text, as many controls
        // share the identifier none.
        SCOPED_TRACE("control " + std::to_string(i) + " \"" + want.text + "\"");
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_STREQ(got.text, want.text);
        // Masking first lets additional bits pass. With stop | upper demanded, a control having
        // just one of the two fails.
        EXPECT_EQ(got.style & want.must, want.must);
        EXPECT_FALSE(got.style & p::WS_DISABLED);
    }
    // Searches the whole template for each placed identifier. Without the found flag, an
    // identifier that is absent would compare nothing and pass.
    for (const Placed &place : c.placed) {
        bool found = false;
        for (const p::ControlTemplate &got : t->controls)
            if (got.id == place.id) {
                found = true;
                // The four numbers are compared as one vector so that a failure prints them
                // together. The extra parentheses keep the commas inside the braces from splitting
                // the macro's arguments.
                EXPECT_EQ((std::vector<int>{got.x, got.y, got.cx, got.cy}),
                          (std::vector<int>{place.x, place.y, place.cx, place.cy}))
                    << "control " << place.id;
            }
        EXPECT_TRUE(found) << "control " << place.id;
    }
}

// The dialog made from the template answers for each identified control with its class and text.
TEST_P(TemplateControls, ReachedByIdentifierInTheMadeDialog)
{
    // CreateDialogParam makes a modeless dialog and returns at once, so the test can query the
    // window itself instead of scripting an answer.
    const DialogCase &c = GetParam();
    zelvo::test::DialogDriver driver;
    HWND d = p::CreateDialogParam(module_of(c), c.resource, nullptr, quiet_proc, 0);
    ASSERT_NE(d, nullptr);
    for (const Row &want : c.rows) {
        // Several controls share this marker, so a lookup by it could not single one out.
        if (want.id == none)
            continue;
        SCOPED_TRACE("control " + std::to_string(want.id));
        HWND control = p::GetDlgItem(d, want.id);
        ASSERT_NE(control, nullptr);
        // The control must be a direct child of the dialog, not nested in some other window such
        // as a group box.
        EXPECT_EQ(p::GetParent(control), d);
        // Room for the longest expected class name, six characters, and its terminating null.
        char name[16];
        p::GetClassName(control, name, sizeof name);
        EXPECT_STREQ(name, class_of(want.kind));
        // Must be larger than the longest text in the tables: at most 511 characters fit beside
        // the null, and a cut text would fail the length check below.
        char text[512];
        // The return value is the number of characters copied without the null, so it is compared
        // with strlen. An empty text, as in an edit, gives 0.
        EXPECT_EQ(p::GetWindowText(control, text, sizeof text), static_cast<int>(std::strlen(want.text)));
        EXPECT_STREQ(text, want.text);
        EXPECT_TRUE(p::IsWindowEnabled(control));
    }
    // The dialog is modeless, so nothing else ends it. Events are processed afterwards so that
    // what the destruction queued is handled before the next case.
    p::DestroyWindow(d);
    p::process_events();
}

// The label is the readable part of the test's name, for example
// Dialogs/TemplateControls.AreTheDialogsOwnInTheirOrder/Form104.
INSTANTIATE_TEST_SUITE_P(Dialogs, TemplateControls, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
