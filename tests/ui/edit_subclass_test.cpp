// An edit control's window procedure replaced and called back: the installed procedure sees every
// typed character first and may refuse or change it, and draws after the control painted itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QImage>
#include <QProcess>
#include <QWidget>

#include "support/dialog_driver.h"
#include "ui/test_templates.h"
#include "zelvo_host.h"

namespace p = zelvo::plat;
using zelvo::test::DialogDriver;
using namespace ui_test;

namespace {

ZELVO_WNDPROC saved_proc = nullptr;
std::string chars_seen;
int paints_seen = 0;

int16_t quiet_proc(HWND, uint16_t message, WPARAM, LPARAM)
{
    return message == p::WM_INITDIALOG ? 1 : 0;
}

// Refuses digits with a beep, turns 'x' into 'X', passes everything else on.
int32_t filtering_proc(HWND control, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    if (message == p::WM_CHAR) {
        chars_seen.push_back(static_cast<char>(wparam));
        if (wparam >= '0' && wparam <= '9') {
            p::MessageBeep(0);
            return 0;
        }
        if (wparam == 'x')
            wparam = 'X';
    }
    return p::CallWindowProc(saved_proc, control, message, wparam, lparam);
}

// After the control painted itself: its frame painted over in the window colour, then a dotted
// line (two pixels on, two off) along the bottom pixel row.
int32_t underlining_proc(HWND control, uint16_t message, WPARAM wparam, LPARAM lparam)
{
    if (message != p::WM_PAINT)
        return p::CallWindowProc(saved_proc, control, message, wparam, lparam);
    int32_t result = p::CallWindowProc(saved_proc, control, message, wparam, lparam);
    ++paints_seen;
    p::RECT client{};
    p::GetClientRect(control, &client);
    p::HWINDC dc = p::GetDC(control);
    p::HPEN pen = p::CreatePen(p::PS_SOLID, 1, p::GetSysColor(p::COLOR_WINDOW));
    p::HGDIOBJ old_pen = p::SelectObject(dc, pen);
    p::HGDIOBJ old_brush = p::SelectObject(dc, p::GetStockObject(p::NULL_BRUSH));
    p::Rectangle(dc, 0, 0, client.right, client.bottom);
    const uint8_t bits[16] = {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33,
                              0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33};
    p::HBITMAP bitmap = p::CreateBitmap(8, 8, 1, 1, bits);
    p::HBRUSH brush = p::CreatePatternBrush(bitmap);
    p::SelectObject(dc, p::GetStockObject(p::NULL_PEN));
    p::SelectObject(dc, brush);
    p::Rectangle(dc, 0, client.bottom - 1, client.right, client.bottom + 1);
    p::SelectObject(dc, old_pen);
    p::SelectObject(dc, old_brush);
    p::DeleteObject(pen);
    p::DeleteObject(brush);
    p::DeleteObject(bitmap);
    p::ReleaseDC(control, dc);
    return result;
}

class EditSubclass : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_proc = nullptr;
        chars_seen.clear();
        paints_seen = 0;
        p::reset_beep_count();
    }
    DialogDriver driver;
};

TEST_F(EditSubclass, InstalledProcedureRefusesConvertsAndPassesCharacters)
{
    driver.on_dialog(dialog_with_default, [&](HWND d) {
        HWND edit = p::GetDlgItem(d, name_edit);
        saved_proc = reinterpret_cast<ZELVO_WNDPROC>(p::GetWindowLong(edit, p::GWL_WNDPROC));
        ASSERT_NE(saved_proc, nullptr);
        EXPECT_EQ(p::SetWindowLong(edit, p::GWL_WNDPROC, reinterpret_cast<intptr_t>(&filtering_proc)),
                  reinterpret_cast<intptr_t>(saved_proc));

        DialogDriver::type(d, name_edit, "ab");
        DialogDriver::type(d, name_edit, "1");
        EXPECT_EQ(DialogDriver::text(d, name_edit), "ab");   // refused: the control is unchanged
        EXPECT_EQ(p::beep_count(), 1);
        DialogDriver::type(d, name_edit, "xy");
        EXPECT_EQ(DialogDriver::text(d, name_edit), "abXy");
        DialogDriver::type(d, name_edit, "\b");
        EXPECT_EQ(DialogDriver::text(d, name_edit), "abX");
        EXPECT_EQ(chars_seen, "ab1xy\b");

        // Putting the control's own procedure back ends the filtering.
        EXPECT_EQ(p::SetWindowLong(edit, p::GWL_WNDPROC, reinterpret_cast<intptr_t>(saved_proc)),
                  reinterpret_cast<intptr_t>(&filtering_proc));
        DialogDriver::type(d, name_edit, "7x");
        EXPECT_EQ(DialogDriver::text(d, name_edit), "abX7x");
        EXPECT_EQ(p::beep_count(), 1);
        DialogDriver::end(d, 0);
    });
    p::DialogBoxParam(test_module(), dialog_with_default, nullptr, quiet_proc, 0);
    EXPECT_EQ(driver.pending_actions(), 0);
}

TEST_F(EditSubclass, MessagesSentToTheControlGoThroughTheInstalledProcedure)
{
    driver.on_dialog(dialog_with_default, [&](HWND d) {
        HWND edit = p::GetDlgItem(d, name_edit);
        saved_proc = reinterpret_cast<ZELVO_WNDPROC>(
            p::SetWindowLong(edit, p::GWL_WNDPROC, reinterpret_cast<intptr_t>(&filtering_proc)));
        p::SendMessage(edit, p::WM_CHAR, '5', 1);
        p::SendMessage(edit, p::WM_CHAR, 'x', 1);
        p::SendMessage(edit, p::WM_SETTEXT, 0, reinterpret_cast<LPARAM>("set"));
        EXPECT_EQ(DialogDriver::text(d, name_edit), "set");
        p::SendMessage(edit, p::EM_SETSEL, 0, 1 | (3 << 16));   // select "et"
        p::SendMessage(edit, p::WM_CHAR, 'x', 1);
        EXPECT_EQ(DialogDriver::text(d, name_edit), "sX");
        EXPECT_EQ(chars_seen, "5xx");
        EXPECT_EQ(p::beep_count(), 1);
        DialogDriver::end(d, 0);
    });
    p::DialogBoxParam(test_module(), dialog_with_default, nullptr, quiet_proc, 0);
}

// The screen scale this process runs at: QT_SCALE_FACTOR, 1 when unset.
int process_scale()
{
    const char *factor = std::getenv("QT_SCALE_FACTOR");
    return factor != nullptr && *factor != '\0' ? std::atoi(factor) : 1;
}

QRgb rgb_of(p::COLORREF c)
{
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF).rgb();
}

// Checked at the process's own scale; PaintScale below runs it again in a child at each scale.
// Drawing is in logical pixels: at scale s each logical pixel is an s x s block of the picture.
TEST_F(EditSubclass, PaintingHookDrawsAfterTheControlHasPainted)
{
    int objects_before = p::live_gdi_objects();
    QImage image;
    driver.on_dialog(dialog_with_default, [&](HWND d) {
        HWND edit = p::GetDlgItem(d, name_edit);
        saved_proc = reinterpret_cast<ZELVO_WNDPROC>(
            p::SetWindowLong(edit, p::GWL_WNDPROC, reinterpret_cast<intptr_t>(&underlining_proc)));
        p::SetDlgItemText(d, name_edit, "W");
        image = zelvo_widget_from_window(edit)->grab().toImage();
        DialogDriver::end(d, 0);
    });
    p::DialogBoxParam(test_module(), dialog_with_default, nullptr, quiet_proc, 0);

    ASSERT_GT(paints_seen, 0);
    ASSERT_FALSE(image.isNull());
    const int s = process_scale();
    ASSERT_EQ(image.devicePixelRatio(), static_cast<double>(s));
    const QRgb window = rgb_of(p::GetSysColor(p::COLOR_WINDOW));
    const QRgb text = rgb_of(p::GetSysColor(p::COLOR_WINDOWTEXT));
    const int w = image.width(), h = image.height();   // device pixels
    ASSERT_EQ(w % s, 0);
    ASSERT_EQ(h % s, 0);
    // The frame is painted over in the window colour: the whole top logical row, the whole left
    // logical column and the whole right logical column.
    for (int dy = 0; dy < s; ++dy)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(image.pixel(x, dy), window) << "top row, device x " << x << " y " << dy;
    for (int dx = 0; dx < s; ++dx)
        for (int y = 0; y < h - s; ++y) {
            ASSERT_EQ(image.pixel(dx, y), window) << "left column, device x " << dx << " y " << y;
            ASSERT_EQ(image.pixel(w - 1 - dx, y), window) << "right column, device x " << w - 1 - dx << " y " << y;
        }
    // The bottom logical row: two logical pixels of the text colour, two of the background, up
    // to right - 2; the last one is the background.
    for (int dy = 0; dy < s; ++dy) {
        int y = h - s + dy;
        for (int x = 0; x < w - s; ++x)
            ASSERT_EQ(image.pixel(x, y), (x / s % 4 < 2) ? text : window) << "bottom row, device x " << x << " y " << y;
        for (int x = w - s; x < w; ++x)
            EXPECT_EQ(image.pixel(x, y), window) << "bottom right, device x " << x << " y " << y;
    }
    // The typed text is still there: some text-coloured pixel inside.
    bool inked = false;
    for (int y = 2 * s; y < h - 2 * s && !inked; ++y)
        for (int x = 2 * s; x < w / 2 && !inked; ++x)
            inked = qGray(image.pixel(x, y)) < 128;
    EXPECT_TRUE(inked);
    EXPECT_EQ(p::live_gdi_objects(), objects_before);
}

// The screen scale is fixed when the application starts, so each scale gets a child process of
// this program running only the painting test.
class PaintScale : public ::testing::TestWithParam<int> {};

TEST_P(PaintScale, FramePaintedOverAndBottomRowDottedInLogicalPixels)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(GetParam()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("/proc/self/exe"),
                {QStringLiteral("--gtest_filter=EditSubclass.PaintingHookDrawsAfterTheControlHasPainted")});
    ASSERT_TRUE(child.waitForStarted(10000));
    bool finished = child.waitForFinished(120000);
    if (!finished) {
        child.kill();
        child.waitForFinished(5000);
    }
    ASSERT_TRUE(finished) << "the child did not finish in time";
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Scales, PaintScale, ::testing::Values(1, 2),
                         [](const auto &info) { return "Scale" + std::to_string(info.param); });

TEST_F(EditSubclass, DrawingObjectsRejectBadHandles)
{
    EXPECT_FALSE(p::DeleteObject(p::GetStockObject(p::NULL_BRUSH)));   // stock objects stay
    EXPECT_EQ(p::CreatePatternBrush(nullptr), nullptr);
    EXPECT_EQ(p::CreateBitmap(8, 8, 1, 8, nullptr), nullptr);   // monochrome only
    p::HPEN pen = p::CreatePen(p::PS_SOLID, 1, 0);
    EXPECT_TRUE(p::DeleteObject(pen));
    EXPECT_FALSE(p::Rectangle(nullptr, 0, 0, 4, 4));
    EXPECT_EQ(p::SelectObject(nullptr, p::GetStockObject(p::NULL_PEN)), nullptr);
    EXPECT_EQ(p::ReleaseDC(nullptr, nullptr), 0);
    EXPECT_FALSE(p::DeleteObject(static_cast<p::HFONT>(nullptr)));
}

TEST_F(EditSubclass, UnderlinedCopyOfTheDialogFont)
{
    driver.on_dialog(dialog_with_default, [&](HWND d) {
        p::HFONT dialog_font = p::GetFont(d);
        ASSERT_NE(dialog_font, nullptr);
        p::LOGFONT description{};
        ASSERT_TRUE(p::GetObject(dialog_font, &description));
        EXPECT_STREQ(description.face_name, "MS Sans Serif");
        EXPECT_EQ(description.height, -8);
        EXPECT_EQ(description.underline, 0);
        description.underline = 1;
        p::HFONT underlined = p::CreateFontIndirect(&description);
        HWND label = p::GetDlgItem(d, plain_static);
        p::SetFont(label, underlined, false);
        EXPECT_EQ(p::GetFont(label), underlined);
        EXPECT_TRUE(zelvo_widget_from_window(label)->font().underline());
        p::SetFont(label, dialog_font, false);
        EXPECT_EQ(p::GetFont(label), dialog_font);
        EXPECT_FALSE(zelvo_widget_from_window(label)->font().underline());
        EXPECT_TRUE(p::DeleteObject(underlined));
        EXPECT_FALSE(p::DeleteObject(underlined));
        EXPECT_FALSE(p::DeleteObject(dialog_font));   // the dialog's own font goes with the dialog
        DialogDriver::end(d, 0);
    });
    p::DialogBoxParam(test_module(), dialog_with_default, nullptr, quiet_proc, 0);
}

}  // namespace
