// The dialogs of both libraries as registered at library start: captions and sizes, the form's tab
// order, edit styles, the product's window icon, and a layout without overlaps, cut texts or split
// paragraphs at 100% and 200% (drawn by the preview tool, also where there is no display).
#include <gtest/gtest.h>

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QWidget>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>
#include <vector>

#include "front_end/library.h"
#include "front_end/resources/dialogs.h"
#include "services/library.h"
#include "services/resources/dialogs.h"
#include "support/dialog_driver.h"
#include "zelvo_host.h"

namespace p = zelvo::plat;

namespace {

// Accepts the initialisation and handles nothing else, so what is checked comes from the template
// and not from a dialog procedure.
int16_t quiet_proc(HWND, uint16_t message, WPARAM, LPARAM)
{
    return message == p::WM_INITDIALOG ? 1 : 0;
}

// A dialog is identified by name if that is not null, otherwise by number. Named entries leave the
// number at 0, which then appears just in messages. The size is in template units.
struct Expected {
    uint16_t number;
    const char *name;
    const char *caption;
    int16_t cx, cy;
};

// Must list every dialog of the card: its length is compared with the number of registered
// templates, so adding a dialog means adding a line here.
constexpr Expected card_dialogs[] = {
    {103, nullptr, "Zelvo", 237, 108},
    {104, nullptr, "Zelvo", 342, 236},
    {105, nullptr, "Required Information", 317, 133},
    {106, nullptr, "Zelvo", 286, 183},
    {107, nullptr, "Hardware Configuration", 301, 208},
    {108, nullptr, "Transmission Problem", 271, 103},
    {109, nullptr, "Transmission Successful", 217, 83},
    {110, nullptr, "Outside Line Prefix", 237, 163},
    {111, nullptr, "Modem Transmission Status", 271, 73},
    {113, nullptr, "Reminder", 246, 138},
};

constexpr Expected services_dialogs[] = {
    {0, "STATUSDIALOG", "Transmission Information", 270, 56},
    {0, "PRINTDIALOG", "Printing...", 113, 48},
};

// Checks the template first, then a window made from it. An ASSERT here leaves just this function,
// so the caller's loop still goes on to the remaining dialogs.
void expect_dialog(HINSTANCE module, const Expected &e)
{
    p::ResourceId id = e.name != nullptr ? p::ResourceId(e.name) : p::ResourceId(e.number);
    const p::DialogTemplate *t = p::find_dialog_template(module, id);
    ASSERT_NE(t, nullptr) << (e.name ? e.name : std::to_string(e.number));
    EXPECT_STREQ(t->caption, e.caption);
    EXPECT_EQ(t->cx, e.cx);
    EXPECT_EQ(t->cy, e.cy);
    EXPECT_STREQ(t->font_face, "MS Sans Serif");
    EXPECT_EQ(t->point_size, 8);

    // Made from the template, the dialog lays out without overlaps or cut texts.
    HWND d = p::CreateDialogParam(module, id, nullptr, quiet_proc, 0);
    ASSERT_NE(d, nullptr);
    // The dialog is shown and its events are processed before anything is measured, so that
    // pending layout work is done by then.
    p::ShowWindow(d, true);
    p::process_events();
    char caption[64];
    p::GetWindowText(d, caption, sizeof caption);
    EXPECT_STREQ(caption, e.caption);
    // The window shows the product's icon, drawn for the small and the large size.
    const QIcon icon = zelvo_widget_from_window(d)->windowIcon();
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16))) << e.caption;
    EXPECT_TRUE(icon.availableSizes().contains(QSize(48, 48))) << e.caption;
    // A blank icon has the same colour everywhere, so a pixel low in the middle is compared with
    // one near the corner. The null check comes first because a null image has no pixels to read.
    const QImage large = icon.pixmap(QSize(48, 48)).toImage();
    EXPECT_FALSE(large.isNull()) << e.caption;
    if (!large.isNull()) {
        EXPECT_NE(large.pixel(24, 40), large.pixel(2, 2)) << e.caption << ": the icon is blank";
    }
    // Each reported problem becomes a failure of its own, so one run shows them all.
    for (const std::string &problem : p::layout_problems(d))
        ADD_FAILURE() << t->caption << " (" << e.number << "): " << problem;
    p::DestroyWindow(d);
    p::process_events();
}

TEST(Templates, CardDialogsAreRegisteredUnderTheCardInstance)
{
    zelvo::test::DialogDriver driver;
    for (const Expected &e : card_dialogs)
        expect_dialog(library_instance, e);
    // Catches a registered dialog that is absent from the table, which the loop alone would not
    // notice.
    EXPECT_EQ(card_dialog_templates().size(), std::size(card_dialogs));
}

TEST(Templates, ServicesDialogsAreRegisteredUnderTheServicesInstance)
{
    zelvo::test::DialogDriver driver;
    for (const Expected &e : services_dialogs)
        expect_dialog(zelvo::sys::library_instance(), e);
    const p::DialogTemplate *status = p::find_dialog_template(zelvo::sys::library_instance(), "statusdialog");
    ASSERT_NE(status, nullptr);   // names compare without regard to case
    EXPECT_EQ(status->x, 35);
    EXPECT_EQ(status->y, 60);
}

// Walks the form with the function the Tab key relies on and records the identifiers it meets.
TEST(Templates, FormTabOrderIsTheTemplateOrder)
{
    zelvo::test::DialogDriver driver;
    HWND d = p::CreateDialogParam(library_instance, 104, nullptr, quiet_proc, 0);
    ASSERT_NE(d, nullptr);
    std::vector<int> order;
    HWND first = p::GetNextDlgTabItem(d, nullptr, false);
    // Ends on null, on returning to the first control, or after 40 entries. The limit stops a walk
    // that circles without ever meeting the first control again; the expected order has 22.
    for (HWND at = first; at != nullptr && order.size() < 40;) {
        order.push_back(p::GetDlgCtrlID(at));
        at = p::GetNextDlgTabItem(d, at, false);
        if (at == first)
            break;
    }
    // A radio group is a single stop: 171 stands for 171 to 174, and 114 for 114 and 115. 154
    // comes between 110 and 111, since template order counts and not the number.
    EXPECT_EQ(order, (std::vector<int>{101, 102, 103, 105, 106, 107, 108, 109, 110, 154, 111, 171, 113, 114,
                                       116, 119, 117, 121, 118, 123, 161, 162}));
    p::DestroyWindow(d);
}

TEST(Templates, FormEditStyles)
{
    const p::DialogTemplate *form = p::find_dialog_template(library_instance, 104);
    ASSERT_NE(form, nullptr);
    int edits = 0;
    for (const p::ControlTemplate &c : form->controls) {
        if (c.kind != p::ControlKind::Edit)
            continue;
        ++edits;
        EXPECT_TRUE(c.style & p::WS_BORDER) << c.id;
        // Comparing the two conditions checks both directions: 102 and 110 must have the style,
        // and no other edit may. The next line does the same for scrolling, with 102 as the
        // exception.
        EXPECT_EQ((c.style & p::ES_UPPERCASE) != 0, c.id == 102 || c.id == 110) << c.id;
        EXPECT_EQ((c.style & p::ES_AUTOHSCROLL) != 0, c.id != 102) << c.id;
    }
    // Guards against a loop that found too few edits and so checked too little.
    EXPECT_EQ(edits, 15);
    for (const p::ControlTemplate &c : form->controls)
        EXPECT_NE(c.kind, p::ControlKind::DefPushButton) << "dialog 104 has no default push button";
}

// Runs the preview tool for its full set of dialogs plus a message box, and keeps its output in
// report.txt for the failure message. The result is the status from std::system, of which just 0
// is used, as success.
int run_preview(const std::string &dir, const char *scale)
{
    // The environment variable lets the tests use tools from another place than the build
    // directory.
    const char *tools = std::getenv("ZELVO_TOOLS_DIR");
    std::string tool = std::string(tools != nullptr ? tools : ZELVO_BINARY_DIR "/tools") +
                       "/zelvo-preview/zelvo-preview";
    std::string command = "QT_QPA_PLATFORM=offscreen '" + tool + "' --scale " + scale +
                          " --message 'Please enter your First Name so that we can correctly process your registration.'"
                          " --out '" + dir +
                          "' > '" + dir + "/report.txt' 2>&1";
    return std::system(command.c_str());
}

// Here env removes the display variables and the platform choice, so the tool must turn to
// offscreen drawing by itself, whereas run_preview sets it. One dialog, 108, is enough, and
// without --scale its picture is named @1x.
TEST(Preview, WithoutADisplayItDrawsOffscreen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const char *tools = std::getenv("ZELVO_TOOLS_DIR");
    const std::string tool = std::string(tools != nullptr ? tools : ZELVO_BINARY_DIR "/tools") +
                             "/zelvo-preview/zelvo-preview";
    const std::string out = dir.path().toStdString();
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + tool + "' --out '" + out +
                                "' 108 > '" + out + "/report.txt' 2>&1";
    const int status = std::system(command.c_str());
    QFile report(dir.filePath("report.txt"));
    report.open(QIODevice::ReadOnly);
    EXPECT_EQ(status, 0) << report.readAll().toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath("dialog-108@1x.png")));
}

// The scale stays a string because it goes unchanged into the command line, the file names and the
// test name.
class PreviewScale : public ::testing::TestWithParam<const char *> {};

TEST_P(PreviewScale, EveryDialogIsWrittenWithoutLayoutProblems)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int status = run_preview(dir.path().toStdString(), GetParam());
    QFile report(dir.filePath("report.txt"));
    report.open(QIODevice::ReadOnly);
    EXPECT_EQ(status, 0) << report.readAll().toStdString();
    // Matches just the pictures of this scale: for "2" the pattern is *@2x.png.
    QStringList pictures = QDir(dir.path()).entryList({QStringLiteral("*@%1x.png").arg(GetParam())});
    EXPECT_EQ(pictures.size(), 13) << pictures.join(' ').toStdString();   // 12 dialogs and a message box
    EXPECT_TRUE(pictures.contains(QStringLiteral("message-box@%1x.png").arg(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Scales, PreviewScale, ::testing::Values("1", "2"),
                         [](const auto &info) { return std::string("Scale") + info.param; });

}  // namespace
