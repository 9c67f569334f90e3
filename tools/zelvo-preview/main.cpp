// zelvo-preview: every dialog template of the card and the services library, shown with an empty
// dialog procedure; writes one PNG per dialog (caption bar included) and reports layout problems.
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "front_end/resources/dialogs.h"
#include "platform/module/module.h"
#include "platform/ui/icon.h"
#include "platform/ui/ui.h"
#include "services/resources/dialogs.h"
#include "tools/common/cli.h"
#include "zelvo_host.h"

namespace plat = zelvo::plat;

namespace {

// Handles nothing; a close request ends a shown dialog so that a person can dismiss it.
int16_t empty_procedure(HWND dialog, uint16_t message, WPARAM, LPARAM)
{
    if (message == plat::WM_CLOSE) {
        plat::EndDialog(dialog, 0);
        return 1;
    }
    // Zero leaves every other message unhandled, so a dialog appears just as its template
    // describes it.
    return 0;
}

// A template has either a name or a number. The number gets a prefix here for the file name only:
// 104 becomes "dialog-104", while the command line takes plain "104".
std::string file_name_of(const plat::DialogTemplate &t)
{
    return t.name != nullptr ? std::string(t.name) : "dialog-" + std::to_string(t.number);
}

// The dialog's client area below a plain caption bar, so the caption shows in the picture too.
QImage with_caption(QWidget *dialog)
{
    // The grabbed pixmap holds device pixels, width and height times the ratio, whereas the layout
    // below is reckoned in logical pixels.
    QPixmap client = dialog->grab();
    qreal ratio = client.devicePixelRatio();
    QFont font = dialog->font();
    font.setBold(true);
    int bar = QFontMetrics(font).height() + 8;
    // Room for a one-pixel frame at the left, right and top, with the bar above the client area. A
    // 200 x 100 dialog and a font 16 high give a bar of 24 and a size of 202 x 126, which at ratio
    // 2 makes an image of 404 x 252.
    QSize size(dialog->width() + 2, dialog->height() + bar + 2);
    QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32);
    // Set before the painter opens, so that all drawing below is in logical coordinates and the
    // pixmap lands at its logical size without being rescaled.
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(64, 64, 64));
    QPainter painter(&image);
    painter.fillRect(QRect(1, 1, dialog->width(), bar - 1), QColor(0, 0, 128));
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(QRect(6, 1, dialog->width() - 8, bar - 1), Qt::AlignVCenter | Qt::AlignLeft,
                     dialog->windowTitle());
    painter.drawPixmap(1, bar, client);
    return image;
}

// Carries the path into picture_box and the results back out through the hook's untyped context
// pointer. `saved` stays false when the box has no widget or the file can't be written.
struct BoxShot {
    std::string path;
    std::vector<std::string> problems;
    bool saved = false;
};

// Pictures a message box as soon as it is shown, then answers it.
void picture_box(HWND box, void *context)
{
    auto *shot = static_cast<BoxShot *>(context);
    // The zero timer puts the work off until the event loop runs again, after the hook has
    // returned. The captured `shot` must still exist then; it does, because main waits inside
    // MessageBox meanwhile.
    QTimer::singleShot(0, [box, shot] {
        QWidget *widget = zelvo_widget_from_window(box);
        if (widget != nullptr) {
            shot->saved = with_caption(widget).save(QString::fromStdString(shot->path));
            shot->problems = plat::layout_problems(box);
        }
        // Done even when there was no widget to picture: nobody else answers the box, and main
        // would stay blocked in MessageBox.
        plat::EndDialog(box, plat::IDOK);
    });
}

constexpr const char *kTool = "zelvo-preview";

void usage()
{
    std::printf(
        "Usage: zelvo-preview [--out DIR] [--scale N] [--3d] [--show] [--message TEXT] [NAME...]\n"
        "\n"
        "Draws the dialog templates of the card and of the services library with an empty\n"
        "dialog procedure, writes a picture of each and lists layout problems (controls that\n"
        "overlap, reach outside the dialog or have their text cut, and a paragraph split by a\n"
        "blank gap).\n"
        "\n"
        "  writes DIR/<name>@<N>x.png for each dialog (NAME: 103 ... 113, STATUSDIALOG,\n"
        "  PRINTDIALOG; all when none is given) and lists layout problems; --show runs each\n"
        "  dialog on screen until it is closed; --message also writes message-box@<N>x.png of a\n"
        "  message box with TEXT. The exit status is 1 when a layout has problems.\n"
        "\n"
        "Options (each as --option VALUE or --option=VALUE):\n"
        "  --out DIR       where the pictures go (default: the current directory)\n"
        "  --scale N       the screen scale factor to draw at (default 1, or $QT_SCALE_FACTOR)\n"
        "  --3d            draw with the 3-D look of the controls plugin\n"
        "  --show          show each dialog on screen instead of writing its picture\n"
        "  --message TEXT  also picture a message box saying TEXT\n"
        "  --help          this text\n"
        "  --version       the version\n"
        "\n"
        "Without a display (no DISPLAY or WAYLAND_DISPLAY, no QT_QPA_PLATFORM) the pictures are\n"
        "drawn on Qt's offscreen platform. Qt's own options (-platform, -style and the like) are\n"
        "not taken; Qt reads its environment variables (QT_QPA_PLATFORM, ...) as usual.\n"
        "\n"
        "Example:\n"
        "  zelvo-preview --out /tmp/dialogs --scale 2 104 107\n");
}

// These share one switch with the common kHelp and kVersion, so their values must differ from
// those two.
enum Id { kOut, kScale, kShow, kMessage, k3d };

// The flag in the middle tells whether the option takes a value.
constexpr zelvo::cli::Option kTable[] = {
    {"out", true, kOut},         {"scale", true, kScale}, {"show", false, kShow},
    {"message", true, kMessage}, {"3d", false, k3d},
};

}  // namespace

int main(int argc, char **argv)
{
    std::string out_dir = ".";
    std::string scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qgetenv("QT_SCALE_FACTOR").toStdString() : "1";
    bool show = false, three_d = false;
    std::string message;
    bool with_message = false;
    const auto parsed = zelvo::cli::parse(kTool, kTable, {argv + 1, argv + argc});
    if (!parsed)
        return 2;
    for (const auto &[id, value] : parsed->options) {
        switch (id) {
        case zelvo::cli::kHelp:
            usage();
            return 0;
        case zelvo::cli::kVersion:
            zelvo::cli::print_version(kTool);
            return 0;
        case kOut: out_dir = value; break;
        case kScale:
            scale = value;
            // Qt reads the factor from the environment when the application object is made, so
            // this has to come before QApplication.
            qputenv("QT_SCALE_FACTOR", scale.c_str());
            break;
        case kShow: show = true; break;
        // The separate flag lets an empty TEXT still ask for a box.
        case kMessage:
            message = value;
            with_message = true;
            break;
        case k3d: three_d = true; break;
        }
    }
    const std::vector<std::string> &wanted = parsed->operands;

    // Without a display the pictures are drawn on Qt's offscreen platform, unless another
    // platform is named (an empty name names none: Qt would try the display and give up).
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // On the offscreen platform a shown dialog would be invisible, and nobody could close it
        // to let the run go on.
        if (show) {
            return zelvo::cli::fail_usage(kTool, "--show needs a display (DISPLAY or WAYLAND_DISPLAY)");
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Qt is given the program's name only: every word of the command line is ours.
    static int qt_argc = 1;
    // QApplication keeps references to both variables, so they must live as long as it does.
    static char *qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    QApplication::setWindowIcon(plat::product_icon());
    // The address of a function in this program identifies its module. Templates are registered
    // under this handle, and each dialog is created with the same one.
    HINSTANCE self = plat::module_instance_of(reinterpret_cast<const void *>(&empty_procedure));
    std::vector<plat::DialogTemplate> all;
    for (const auto &t : card_dialog_templates())
        all.push_back(t);
    for (const auto &t : services_dialog_templates())
        all.push_back(t);
    // Both sets go in together, before the first dialog is asked for by name or number.
    plat::register_dialog_templates(self, all);
    if (three_d)
        plat::set_3d_look(self, true);
    // Creates missing parent directories too, and succeeds when the directory already exists.
    if (!QDir().mkpath(QString::fromStdString(out_dir))) {
        std::fprintf(stderr, "zelvo-preview: cannot make %s\n", out_dir.c_str());
        return 2;
    }

    // `with_problems` decides between exit status 0 and 1; `shown` tells whether the names given
    // selected anything.
    int with_problems = 0, shown = 0;
    for (const plat::DialogTemplate &t : all) {
        std::string name = file_name_of(t);
        // The form a user types, compared whole and with case: "STATUSDIALOG" or "104".
        std::string key = t.name != nullptr ? t.name : std::to_string(t.number);
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), key) == wanted.end())
            continue;
        ++shown;
        plat::ResourceId id = t.name != nullptr ? plat::ResourceId(t.name) : plat::ResourceId(t.number);
        if (show) {
            // Modal: returns once empty_procedure has ended the dialog on a close request. No
            // picture is written and no layout checked in this mode.
            plat::DialogBoxParam(self, id, nullptr, empty_procedure, 0);
            continue;
        }
        // Modeless, so control comes back at once for the picture; the dialog then has to be
        // destroyed explicitly below.
        HWND dialog = plat::CreateDialogParam(self, id, nullptr, empty_procedure, 0);
        if (dialog == nullptr) {
            std::fprintf(stderr, "%s: cannot be made\n", name.c_str());
            // A dialog that can't be made counts as a problem, but the remaining ones are still
            // drawn.
            ++with_problems;
            continue;
        }
        plat::ShowWindow(dialog, true);
        // Lets the pending show and layout events take effect before the widget is grabbed.
        app.processEvents();
        QWidget *widget = zelvo_widget_from_window(dialog);
        std::string path = out_dir + "/" + name + "@" + scale + "x.png";
        if (!with_caption(widget).save(QString::fromStdString(path)))
            std::fprintf(stderr, "%s: cannot write %s\n", name.c_str(), path.c_str());
        // Needs the live dialog, so it comes before DestroyWindow.
        std::vector<std::string> problems = plat::layout_problems(dialog);
        std::printf("%s: %s%s\n", name.c_str(), path.c_str(), problems.empty() ? "" : " (layout problems)");
        for (const std::string &p : problems)
            std::printf("  %s\n", p.c_str());
        // Counts dialogs, not findings: three problems in one dialog add one.
        if (!problems.empty())
            ++with_problems;
        plat::DestroyWindow(dialog);
        app.processEvents();
    }
    // Independent of the loop above, so the box is pictured with --show as well.
    if (with_message) {
        ++shown;
        BoxShot shot;
        shot.path = out_dir + "/message-box@" + scale + "x.png";
        // MessageBox doesn't return until the box is answered, so the hook must be in place
        // beforehand. It is removed afterwards because it points at the local `shot`.
        plat::set_dialog_shown_hook(&picture_box, &shot);
        plat::MessageBox(nullptr, message.c_str(), "Zelvo", plat::MB_OK);
        plat::set_dialog_shown_hook(nullptr, nullptr);
        std::printf("message box: %s%s\n", shot.path.c_str(), shot.problems.empty() ? "" : " (layout problems)");
        for (const std::string &p : shot.problems)
            std::printf("  %s\n", p.c_str());
        if (!shot.saved || !shot.problems.empty())
            ++with_problems;
    }
    // A name that matches nothing is an error only if nothing else was shown; the message box
    // counts as shown.
    if (shown == 0)
        return zelvo::cli::fail_usage(kTool, "no such dialog");
    return with_problems == 0 ? 0 : 1;
}
