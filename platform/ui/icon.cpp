// The product's window icon from the resources compiled into the platform library.
#include "platform/ui/icon.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>
#include <QVariant>

namespace zelvo::plat {

QIcon product_icon()
{
    const struct {
        const char *path;
        int size;
    } kImages[] = {{":/zelvo/icons/zelvo-16.png", 16}, {":/zelvo/icons/zelvo-48.png", 48}};
    // Decoded once per application, which keeps it (every card dialog asks for it again).
    constexpr const char *kKept = "zelvo_product_icon";
    QCoreApplication *app = QCoreApplication::instance();
    const bool gui = qobject_cast<QGuiApplication *>(app) != nullptr;
    if (gui) {
        const QVariant kept = app->property(kKept);
        if (kept.canConvert<QIcon>())
            return kept.value<QIcon>();
    }
    QIcon icon;
    for (const auto &image : kImages) {
        const QString path = QString::fromLatin1(image.path);
        if (!gui) {
            icon.addFile(path, QSize(image.size, image.size));   // read when first drawn
            continue;
        }
        // Read as the PNG files they are: asking the image-format plug-ins what the file is
        // would load each of them (and the libraries behind them) on the way to the first window.
        QImageReader reader(path, "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    if (gui)
        app->setProperty(kKept, icon);
    return icon;
}

}  // namespace zelvo::plat
