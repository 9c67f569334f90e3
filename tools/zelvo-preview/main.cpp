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
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front_end/resources/dialogs.h"
#include "platform/module/module.h"
#include "platform/ui/icon.h"
#include "platform/ui/ui.h"
#include "services/resources/dialogs.h"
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
    return 0;
}

std::string file_name_of(const plat::DialogTemplate &t)
{
    return t.name != nullptr ? std::string(t.name) : "dialog-" + std::to_string(t.number);
}

// The dialog's client area below a plain caption bar, so the caption shows in the picture too.
QImage with_caption(QWidget *dialog)
{
    QPixmap client = dialog->grab();
    qreal ratio = client.devicePixelRatio();
    QFont font = dialog->font();
    font.setBold(true);
    int bar = QFontMetrics(font).height() + 8;
    QSize size(dialog->width() + 2, dialog->height() + bar + 2);
    QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32);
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

struct BoxShot {
    std::string path;
    std::vector<std::string> problems;
    bool saved = false;
};

// Pictures a message box as soon as it is shown, then answers it.
void picture_box(HWND box, void *context)
{
    auto *shot = static_cast<BoxShot *>(context);
    QTimer::singleShot(0, [box, shot] {
        QWidget *widget = zelvo_widget_from_window(box);
        if (widget != nullptr) {
            shot->saved = with_caption(widget).save(QString::fromStdString(shot->path));
            shot->problems = plat::layout_problems(box);
        }
        plat::EndDialog(box, plat::IDOK);
    });
}

void usage(std::FILE *out)
{
    std::fprintf(out,
                 "usage: zelvo-preview [--out DIR] [--scale N] [--3d] [--show] [--message TEXT] [NAME...]\n"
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
                 "  --out DIR    where the pictures go (default: the current directory)\n"
                 "  --scale N    the screen scale factor to draw at (default 1, or $QT_SCALE_FACTOR)\n"
                 "  --3d         draw with the 3-D look of the controls plugin\n"
                 "\n"
                 "Without a display (no DISPLAY or WAYLAND_DISPLAY, no QT_QPA_PLATFORM) the pictures are\n"
                 "drawn on Qt's offscreen platform.\n"
                 "\n"
                 "Example:\n"
                 "  zelvo-preview --out /tmp/dialogs --scale 2 104 107\n");
}

}  // namespace

int main(int argc, char **argv)
{
    std::string out_dir = ".";
    std::string scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qgetenv("QT_SCALE_FACTOR").toStdString() : "1";
    bool show = false, three_d = false;
    std::string message;
    bool with_message = false;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out_dir = argv[++i];
        } else if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
            scale = argv[++i];
            qputenv("QT_SCALE_FACTOR", scale.c_str());
        } else if (std::strcmp(argv[i], "--show") == 0) {
            show = true;
        } else if (std::strcmp(argv[i], "--message") == 0 && i + 1 < argc) {
            message = argv[++i];
            with_message = true;
        } else if (std::strcmp(argv[i], "--3d") == 0) {
            three_d = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || argv[i][0] == '-') {
            const bool help = std::strcmp(argv[i], "--help") == 0;
            usage(help ? stdout : stderr);
            return help ? 0 : 2;
        } else {
            wanted.emplace_back(argv[i]);
        }
    }

    // Without a display the pictures are drawn on Qt's offscreen platform, unless another
    // platform is named (an empty name names none: Qt would try the display and give up).
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        if (show) {
            std::fprintf(stderr, "zelvo-preview: --show needs a display (DISPLAY or WAYLAND_DISPLAY)\n");
            return 2;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setWindowIcon(plat::product_icon());
    HINSTANCE self = plat::module_instance_of(reinterpret_cast<const void *>(&usage));
    std::vector<plat::DialogTemplate> all;
    for (const auto &t : card_dialog_templates())
        all.push_back(t);
    for (const auto &t : services_dialog_templates())
        all.push_back(t);
    plat::register_dialog_templates(self, all);
    if (three_d)
        plat::set_3d_look(self, true);
    if (!QDir().mkpath(QString::fromStdString(out_dir))) {
        std::fprintf(stderr, "zelvo-preview: cannot make %s\n", out_dir.c_str());
        return 2;
    }

    int with_problems = 0, shown = 0;
    for (const plat::DialogTemplate &t : all) {
        std::string name = file_name_of(t);
        std::string key = t.name != nullptr ? t.name : std::to_string(t.number);
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), key) == wanted.end())
            continue;
        ++shown;
        plat::ResourceId id = t.name != nullptr ? plat::ResourceId(t.name) : plat::ResourceId(t.number);
        if (show) {
            plat::DialogBoxParam(self, id, nullptr, empty_procedure, 0);
            continue;
        }
        HWND dialog = plat::CreateDialogParam(self, id, nullptr, empty_procedure, 0);
        if (dialog == nullptr) {
            std::fprintf(stderr, "%s: cannot be made\n", name.c_str());
            ++with_problems;
            continue;
        }
        plat::ShowWindow(dialog, true);
        app.processEvents();
        QWidget *widget = zelvo_widget_from_window(dialog);
        std::string path = out_dir + "/" + name + "@" + scale + "x.png";
        if (!with_caption(widget).save(QString::fromStdString(path)))
            std::fprintf(stderr, "%s: cannot write %s\n", name.c_str(), path.c_str());
        std::vector<std::string> problems = plat::layout_problems(dialog);
        std::printf("%s: %s%s\n", name.c_str(), path.c_str(), problems.empty() ? "" : " (layout problems)");
        for (const std::string &p : problems)
            std::printf("  %s\n", p.c_str());
        if (!problems.empty())
            ++with_problems;
        plat::DestroyWindow(dialog);
        app.processEvents();
    }
    if (with_message) {
        ++shown;
        BoxShot shot;
        shot.path = out_dir + "/message-box@" + scale + "x.png";
        plat::set_dialog_shown_hook(&picture_box, &shot);
        plat::MessageBox(nullptr, message.c_str(), "Zelvo", plat::MB_OK);
        plat::set_dialog_shown_hook(nullptr, nullptr);
        std::printf("message box: %s%s\n", shot.path.c_str(), shot.problems.empty() ? "" : " (layout problems)");
        for (const std::string &p : shot.problems)
            std::printf("  %s\n", p.c_str());
        if (!shot.saved || !shot.problems.empty())
            ++with_problems;
    }
    if (shown == 0) {
        std::fprintf(stderr, "zelvo-preview: no such dialog\n");
        return 2;
    }
    return with_problems == 0 ? 0 : 1;
}
