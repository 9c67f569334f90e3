// The dialog templates of the registration card: captions, sizes in dialog units, and controls in
// template order (the tab order) with their identifiers, kinds, texts and styles.
#include "front_end/resources/dialogs.h"

namespace {

using zelvo::plat::ControlTemplate;
using zelvo::plat::DialogTemplate;
using K = zelvo::plat::ControlKind;
namespace p = zelvo::plat;

// Marks controls that cannot be picked out by number, since many in one dialog share this value.
// In dialog 107 the caption "CPU:" carries it while the text beside it has its own number, 126.
// Each text that holds a %1 has a real number (166, 167, 168 or 139). Keep it so when adding one,
// because a control numbered none cannot be told from its neighbours when its text has to be
// filled in.
constexpr uint16_t none = p::NO_ID;
// No style bits at all: in Win32 that is a left-aligned static text that wraps at its width and
// takes an ampersand as the mark of an underlined letter. It carries neither a tab stop nor a
// group start, so a label placed between two radio buttons does not split their group.
constexpr uint32_t label = 0;
// In Win32 the alignments of a static control are values of one type field, not separate bits:
// left is 0, centre 1, right 2, and 3 already means an icon. Combine at most one of them with
// plain, as control 141 of dialog 108 does with centred | plain; centred | right would give
// another kind of control.
constexpr uint32_t centred = p::SS_CENTER;
// Used for the captions of dialog 107. Each starts at x 10 and is 111 wide, so its text ends at
// 121, three units before the value column at 124. Right alignment keeps the colon next to the
// value however long the caption is; a change to the width has to move the value column too.
constexpr uint32_t right = p::SS_RIGHT;
constexpr uint32_t plain = p::SS_NOPREFIX;
// The horizontal scroll lets an entry grow longer than its box, so the width of the box does not
// limit the length of the text. The group bit matters for what comes before the field: in dialog
// 104 edit 113 follows radio button 174 and edit 116 follows 115, and each ends the radio group
// ahead of it. Without the bit the group would run on to the next control that has one.
constexpr uint32_t edit = p::WS_TABSTOP | p::WS_GROUP | p::WS_BORDER | p::ES_AUTOHSCROLL;
// For field 110 in dialogs 104 and 105, which should stay alike as both show the same postal code
// entry. The control turns letters into capitals as they are typed, so "k1a 0b1" becomes "K1A
// 0B1"; the scrolling of edit is kept.
constexpr uint32_t upper_edit = edit | p::ES_UPPERCASE;
// Spelled out rather than built from edit, because adding bits with | cannot take the scroll bit
// away again. In Win32 a single-line field without that bit accepts no more typed text than fits
// its box, so the width of 18 units of field 102 is also its limit on typing. Widening the box
// lets longer entries in.
constexpr uint32_t short_edit = p::WS_TABSTOP | p::WS_GROUP | p::WS_BORDER | p::ES_UPPERCASE;  // no scrolling
// Has the same bits as first_radio and check; what the control becomes is decided by its kind in
// the table, and so is the default button (DefPushButton), not by this style. As each button
// starts a group of its own, the Tab key moves between buttons while the arrow keys do not. In
// dialog 110 the button 145 also closes the group that radio button 159 opened.
constexpr uint32_t button = p::WS_TABSTOP | p::WS_GROUP;
// Opens a radio group, which lasts until the next control in the array that has the group bit.
// Dialog 104 has five: 171 to 174, then the pairs 114/115, 119/120, 121/122 and 123/124. The pairs
// are not numbered in one run, as 116 to 118 are edit fields, so code must not treat 114 to 124 as
// one range of buttons.
constexpr uint32_t first_radio = p::WS_TABSTOP | p::WS_GROUP;
// Without a group bit the button belongs to the group opened before it, so its place in the array
// counts, not its place on the screen. If "Three" (173) were moved behind edit 113, it would leave
// the group of 171 and join the one that the edit starts, though it would still be drawn in the
// same row.
constexpr uint32_t next_radio = 0;
// A group of its own keeps a check box apart from its neighbours: in dialog 110, box 170 ends the
// group of edit 143, and the radio pair 159/160 then opens the next one. Mind the sense of box 139
// in dialog 107: its caption is a refusal, so a tick means that the configuration is not to be
// sent.
constexpr uint32_t check = p::WS_TABSTOP | p::WS_GROUP;
// For the three frames of dialog 106, which take no input and so have no tab stop. A frame does
// not own what lies in it; the two are tied by coordinates alone. The frames start at y 20, 70 and
// 120, their texts at 32, 82 and 132, their buttons at 40, 90 and 140, so a frame that moves needs
// its text and button moved by the same amount.
constexpr uint32_t group = p::WS_GROUP;
// Leaves out WS_VISIBLE, as Win32 shows a modal dialog by itself once its initialisation is done,
// which lets it be centred before it is seen. A modeless dialog stays hidden without that bit,
// which is why the row of dialog 111 adds it. There is no system menu bit either, so the caption
// bar has no close box and the buttons of the dialog have to offer the way out.
constexpr uint32_t card_frame = p::DS_MODALFRAME | p::WS_CAPTION;
// Dialog units are derived from the font: in Win32 one unit is a quarter of the average character
// width across and an eighth of the character height down. Another face or point size therefore
// rescales the dialogs and can change where texts wrap. Heights follow from this: 8 units hold one
// line, 18 two and 26 three, with a little to spare.
constexpr const char *face = "MS Sans Serif";

// ---- 103: intro ---------------------------------------------------------------------------
constexpr ControlTemplate intro_controls[] = {
//    id    kind              text                                                x    y    cx   cy  style
    {161,  K::DefPushButton, "&Register Now",                                     52,  86,  62,  14, button},
    {162,  K::PushButton,    "Register &Later",                                   124, 86,  62,  14, button},
    {167,  K::Static,        "Please take a moment and register your copy of %1.\n As a registered user you will receive:",
                                                                                  10,  8,   217, 26, label},
    {168,  K::Static,        "* free technical support from our friendly experts,\n* automatic notification of upgrades, and\n* special discounts on %1 products.",
                                                                                  20,  36,  207, 26, plain},
    {none, K::Static,        "For your convenience, you can register ELECTRONICALLY and FREE of charge.",
                                                                                  10,  64,  217, 18, label},
};

// ---- 104: registration form -----------------------------------------------------------------
constexpr ControlTemplate form_controls[] = {
//    id    kind            text                x    y    cx   cy  style
    {none, K::Static,      "Please complete this registration card.  All underlined field names must be entered.  Use TAB or the mouse to move between fields.  Click OK to continue.",
                                                8,   6,   326, 24, label},
    {146,  K::Static,      "First Name:",       8,   36,  62,  8,  label},
    {101,  K::Edit,        "",                  72,  34,  120, 12, edit},
    {none, K::Static,      "Initial:",          200, 36,  30,  8,  label},
    {102,  K::Edit,        "",                  232, 34,  18,  12, short_edit},
    {147,  K::Static,      "Last Name:",        8,   52,  62,  8,  label},
    {103,  K::Edit,        "",                  72,  50,  262, 12, edit},
    {none, K::Static,      "Company:",          8,   68,  62,  8,  label},
    {105,  K::Edit,        "",                  72,  66,  262, 12, edit},
    {148,  K::Static,      "Address1:",         8,   84,  62,  8,  label},
    {106,  K::Edit,        "",                  72,  82,  262, 12, edit},
    {none, K::Static,      "Address2:",         8,   100, 62,  8,  label},
    {107,  K::Edit,        "",                  72,  98,  262, 12, edit},
    {149,  K::Static,      "City:",             8,   116, 62,  8,  label},
    {108,  K::Edit,        "",                  72,  114, 120, 12, edit},
    {150,  K::Static,      "State/Province:",   200, 116, 58,  8,  label},
    {109,  K::Edit,        "",                  260, 114, 74,  12, edit},
    {151,  K::Static,      "Zip/Postal Code:",  8,   132, 62,  8,  label},
    {110,  K::Edit,        "",                  72,  130, 64,  12, upper_edit},
    {none, K::Static,      "Country:",          146, 132, 36,  8,  label},
    {154,  K::Edit,        "",                  184, 130, 150, 12, edit},
    {none, K::Static,      "Phone:",            8,   148, 62,  8,  label},
    {111,  K::Edit,        "",                  72,  146, 120, 12, edit},
    {171,  K::RadioButton, "One",               148, 164, 30,  10, first_radio},
    {172,  K::RadioButton, "Two",               182, 164, 30,  10, next_radio},
    {173,  K::RadioButton, "Three",             216, 164, 38,  10, next_radio},
    {174,  K::RadioButton, "four or more",      258, 164, 68,  10, next_radio},
    {113,  K::Edit,        "",                  32,  192, 20,  12, edit},
    {114,  K::RadioButton, "Male",              32,  208, 32,  10, first_radio},
    {115,  K::RadioButton, "Female",            32,  218, 40,  10, next_radio},
    {116,  K::Edit,        "",                  108, 192, 20,  12, edit},
    {119,  K::RadioButton, "Male",              108, 208, 32,  10, first_radio},
    {120,  K::RadioButton, "Female",            108, 218, 40,  10, next_radio},
    {117,  K::Edit,        "",                  184, 192, 20,  12, edit},
    {121,  K::RadioButton, "Male",              184, 208, 32,  10, first_radio},
    {122,  K::RadioButton, "Female",            184, 218, 40,  10, next_radio},
    {118,  K::Edit,        "",                  260, 192, 20,  12, edit},
    {123,  K::RadioButton, "Male",              260, 208, 32,  10, first_radio},
    {124,  K::RadioButton, "Female",            260, 218, 40,  10, next_radio},
    {161,  K::PushButton,  "OK",                212, 144, 52,  14, button},
    {162,  K::PushButton,  "Register &Later",   270, 144, 64,  14, button},
    {none, K::Static,      "Age:",              8,   194, 22,  8,  label},
    {none, K::Static,      "Sex:",              8,   210, 22,  8,  label},
    {none, K::Static,      "How many children are in your family?",
                                                8,   165, 136, 8,  label},
    {none, K::Static,      "Please indicate the age and sex of each child in your family.",
                                                8,   179, 326, 8,  label},
};

// ---- 105: required information ------------------------------------------------------------
constexpr ControlTemplate required_controls[] = {
//    id    kind         text                  x    y    cx   cy  style
    {none, K::Static,   "To process your registration correctly, we need the following information...",
                                               8,   6,   301, 10, label},
    {146,  K::Static,   "First Name:",         8,   24,  62,  8,  label},
    {101,  K::Edit,     "",                    72,  22,  237, 12, edit},
    {147,  K::Static,   "Last Name:",          8,   39,  62,  8,  label},
    {103,  K::Edit,     "",                    72,  37,  237, 12, edit},
    {148,  K::Static,   "Address1:",           8,   54,  62,  8,  label},
    {106,  K::Edit,     "",                    72,  52,  237, 12, edit},
    {none, K::Static,   "Address2:",           8,   69,  62,  8,  label},
    {107,  K::Edit,     "",                    72,  67,  237, 12, edit},
    {149,  K::Static,   "City:",               8,   84,  62,  8,  label},
    {108,  K::Edit,     "",                    72,  82,  100, 12, edit},
    {150,  K::Static,   "State/Province:",     180, 84,  58,  8,  label},
    {109,  K::Edit,     "",                    240, 82,  69,  12, edit},
    {151,  K::Static,   "Zip/Postal Code:",    8,   99,  62,  8,  label},
    {110,  K::Edit,     "",                    72,  97,  64,  12, upper_edit},
    {none, K::Static,   "Country:",            144, 99,  36,  8,  label},
    {154,  K::Edit,     "",                    182, 97,  127, 12, edit},
    {161,  K::PushButton, "OK",                177, 115, 60,  14, button},
    {162,  K::PushButton, "Register &Later",   243, 115, 66,  14, button},
};

// ---- 106: method --------------------------------------------------------------------------
constexpr ControlTemplate method_controls[] = {
//    id    kind            text                                       x    y    cx   cy  style
    {none, K::GroupBox,    "If you have a modem ",                     8,   20,  270, 46, group},
    {none, K::GroupBox,    "If you have a printer ",                   8,   70,  270, 46, group},
    {none, K::GroupBox,    "If you want to register at a later time ", 8,   120, 270, 46, group},
    {166,  K::Static,      "Please choose a method to register %1.",   10,  6,   266, 10, label},
    {none, K::Static,      "Click Send to transmit the registration information to us over the telephone lines using our toll-free number.",
                                                                       16,  32,  192, 28, label},
    {none, K::Static,      "Click Print to print your registration and FAX or MAIL it to us.",
                                                                       16,  82,  192, 28, label},
    {none, K::Static,      "Click Register Later and the information you have entered will be saved until then.",
                                                                       16,  132, 192, 28, label},
    {162,  K::PushButton,  "Register &Later",                          212, 140, 60,  14, button},
    {124,  K::PushButton,  "&Print",                                   212, 90,  60,  14, button},
    {123,  K::PushButton,  "&Send",                                    212, 40,  60,  14, button},
};

// ---- 107: hardware configuration ----------------------------------------------------------
constexpr ControlTemplate hardware_controls[] = {
//    id    kind          text                 x    y    cx   cy  style
    {none, K::Static,    "Our program has detected the following configuration.  By sending us this information, we will be able to support you more effectively.\n\nIf you do not want to transmit this information, please check the box below.",
                                               10,  8,   280, 36, label},
    {none, K::Static,    "CPU:",               10,  52,  111, 8,  right},
    {126,  K::Static,    "unknown",            124, 52,  172, 8,  plain},
    {none, K::Static,    "Coprocesser:",       10,  62,  111, 8,  right},
    {127,  K::Static,    "unknown",            124, 62,  172, 8,  plain},
    {none, K::Static,    "Memory:",            10,  72,  111, 8,  right},
    {128,  K::Static,    "unknown",            124, 72,  172, 8,  plain},
    {none, K::Static,    "Display Type:",      10,  82,  111, 8,  right},
    {129,  K::Static,    "unknown",            124, 82,  172, 8,  plain},
    {none, K::Static,    "Hard Drives:",       10,  92,  111, 8,  right},
    {130,  K::Static,    "unknown",            124, 92,  172, 8,  plain},
    {none, K::Static,    "Floppy Drives:",     10,  102, 111, 8,  right},
    {131,  K::Static,    "unknown",            124, 102, 172, 8,  plain},
    {none, K::Static,    "Other Drives:",      10,  112, 111, 8,  right},
    {132,  K::Static,    "unknown",            124, 112, 172, 8,  plain},
    {none, K::Static,    "Parallel Ports:",    10,  122, 111, 8,  right},
    {133,  K::Static,    "unknown",            124, 122, 172, 8,  plain},
    {none, K::Static,    "Printer:",           10,  132, 111, 8,  right},
    {134,  K::Static,    "unknown",            124, 132, 172, 8,  plain},
    {none, K::Static,    "Serial Ports:",      10,  142, 111, 8,  right},
    {135,  K::Static,    "unknown",            124, 142, 172, 8,  plain},
    {none, K::Static,    "Mouse:",             10,  152, 111, 8,  right},
    {136,  K::Static,    "unknown",            124, 152, 172, 8,  plain},
    {none, K::Static,    "DOS Version:",       10,  162, 111, 8,  right},
    {137,  K::Static,    "unknown",            124, 162, 172, 8,  plain},
    {none, K::Static,    "Windows Version:",   10,  172, 111, 8,  right},
    {138,  K::Static,    "unknown",            124, 172, 172, 8,  plain},
    {139,  K::CheckBox,  "Do NOT send my system configuration to %1.",
                                               10,  190, 235, 10, check},
    {1,    K::PushButton, "OK",                250, 185, 40,  14, button},
};

// ---- 108: transmission problem ------------------------------------------------------------
constexpr ControlTemplate problem_controls[] = {
//    id    kind              text                x    y    cx   cy  style
    {141,  K::Static,        "",                  10,  6,   251, 8,  centred | plain},
    {none, K::Static,        "Your registration could not be transmitted.  Please make sure your modem is turned on and properly connected.  Click Retry to try transmitting again using your modem, or click Print to print your registration form and either FAX it to",
                                                  10,  18,  251, 24, label},
    // The sentence goes on here: this text starts on the line after the last line of the one
    // above, so that the two read as one paragraph.
    {none, K::Static,        "our toll-free telephone number or MAIL it to us.  Or you can register at a later date.  We apologize for any inconvenience.",
                                                  10,  42,  251, 18, label},
    {123,  K::DefPushButton, "&Retry",            44,  82,  54,  14, button},
    {124,  K::PushButton,    "&Print",            108, 82,  54,  14, button},
    {162,  K::PushButton,    "Register &Later",   172, 82,  62,  14, button},
};

// ---- 109: transmission successful ---------------------------------------------------------
constexpr ControlTemplate success_controls[] = {
//    id    kind              text         x    y    cx   cy  style
    {167,  K::Static,        "Your copy of %1 is now registered!  Thank you for your time and we hope you enjoy our product.",
                                           10,  8,   197, 26, label},
    {none, K::Static,        "If you would like a copy of your registration for your records, click Print to print one now.",
                                           10,  36,  197, 18, label},
    {145,  K::PushButton,    "&Continue",  48,  62,  56,  14, button},
    {124,  K::DefPushButton, "&Print",     114, 62,  56,  14, button},
};

// ---- 110: outside line prefix -------------------------------------------------------------
constexpr ControlTemplate outside_line_controls[] = {
//    id    kind              text                                             x    y    cx   cy  style
    {none, K::Static,        "Do you dial a special number to get an outside line such as a \"9\"?  If so, enter the number below.",
                                                                               10,  6,   217, 18, label},
    {143,  K::Edit,          "",                                               10,  28,  40,  12, edit},
    {170,  K::CheckBox,      "Wait for dial tone before dialing",              60,  29,  164, 10, check},
    {none, K::Static,        "Most telephone systems require a \"1\" in front of 800 telephone numbers.  If you do not dial a \"1\", click the \"Do not dial...\" radio button below.",
                                                                               10,  46,  217, 26, label},
    {159,  K::RadioButton,   "Dial \"1\" before dialing 800 telephone numbers",    14,  76,  213, 10, first_radio},
    {160,  K::RadioButton,   "Do NOT dial \"1\" before dialing 800 telephone numbers", 14, 88, 213, 10, next_radio},
    {none, K::Static,        "Make sure your modem is plugged in and turned on.", 10, 106, 217, 8,  label},
    {none, K::Static,        "Click Continue to begin the transmission.",      10,  118, 217, 8,  label},
    {145,  K::DefPushButton, "&Continue",                                      90,  138, 56,  14, button},
};

// ---- 111: modem transmission status (modeless) --------------------------------------------
constexpr ControlTemplate status_controls[] = {
//    id    kind           text                                              x    y    cx   cy  style
    {none, K::Static,     "This transmission may take just over 1 minute.",  10,  8,   251, 8,  centred},
    {none, K::Static,     "Status:",                                         10,  24,  30,  8,  label},
    {141,  K::Static,     "",                                                42,  24,  219, 18, plain},
    {2,    K::PushButton, "Cancel",                                          108, 52,  54,  14, button},
};

// ---- 113: reminder ------------------------------------------------------------------------
constexpr ControlTemplate reminder_controls[] = {
//    id    kind              text                                 x    y    cx   cy  style
    {none, K::Static,        "Thank you for printing...",          10,  6,   226, 8,  label},
    {167,  K::Static,        "To register your copy of %1, please either:",
                                                                   10,  20,  226, 18, label},
    {none, K::Static,        "1)",                                 16,  40,  12,  8,  label},
    {none, K::Static,        "Fax your registration to us using the toll free telephone number printed on the output.",
                                                                   30,  40,  206, 18, label},
    {none, K::Static,        "or",                                 30,  60,  20,  8,  label},
    {none, K::Static,        "2)",                                 16,  72,  12,  8,  label},
    {none, K::Static,        "Send us your registration via US Mail.",
                                                                   30,  72,  206, 8,  label},
    {none, K::Static,        "If you want to print another copy of your registration card, click Print.",
                                                                   10,  90,  226, 18, label},
    {145,  K::DefPushButton, "&Continue",                          62,  116, 56,  14, button},
    {124,  K::PushButton,    "&Print",                             128, 116, 56,  14, button},
};

// Ties each dialog number to its frame and controls; the name is null, so the number identifies a
// dialog. Control numbers have a meaning only within one dialog: 124 is Print in 106, 108, 109 and
// 113 but a "Female" button in 104, and 123 is Send in 106, Retry in 108 and "Male" in 104. The
// position 0,0 is a placeholder that center_dialog replaces. A size has to enclose the controls:
// in 107 the OK button ends at 290,199 within 301 by 208.
constexpr DialogTemplate card_dialogs[] = {
//   number name     caption                       x  y  cx   cy   font  pt style                      controls
    {103, nullptr, "Zelvo",                      0, 0, 237, 108, face, 8, card_frame,                intro_controls},
    {104, nullptr, "Zelvo",                      0, 0, 342, 236, face, 8, card_frame,                form_controls},
    {105, nullptr, "Required Information",       0, 0, 317, 133, face, 8, card_frame,                required_controls},
    {106, nullptr, "Zelvo",                      0, 0, 286, 183, face, 8, card_frame,                method_controls},
    {107, nullptr, "Hardware Configuration",     0, 0, 301, 208, face, 8, card_frame,                hardware_controls},
    {108, nullptr, "Transmission Problem",       0, 0, 271, 103, face, 8, card_frame,                problem_controls},
    {109, nullptr, "Transmission Successful",    0, 0, 217, 83,  face, 8, card_frame,                success_controls},
    {110, nullptr, "Outside Line Prefix",        0, 0, 237, 163, face, 8, card_frame,                outside_line_controls},
    {111, nullptr, "Modem Transmission Status",  0, 0, 271, 73,  face, 8, card_frame | p::WS_VISIBLE, status_controls},
    {113, nullptr, "Reminder",                   0, 0, 246, 138, face, 8, card_frame,                reminder_controls},
};

}  // namespace

// Called by library_start, which hands the result to register_dialog_templates together with the
// instance handle. That happens in the shared object's constructor, possibly ahead of other
// start-up code, so the tables must stay constexpr: their contents are then in place before any
// constructor runs. The caller gets a view, not a copy; it stays valid while the library is loaded
// and must not be used after that.
std::span<const zelvo::plat::DialogTemplate> card_dialog_templates()
{
    // The array turns into a span that takes its length from the array type, ten rows at present.
    // A dialog added to the table is therefore registered without a change here or in
    // library_start.
    return card_dialogs;
}
