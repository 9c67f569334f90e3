// The product's window icon from the resources compiled into the platform library.
#include "platform/ui/icon.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>

namespace zelvo::plat {

QIcon product_icon()
{
    const struct {
        const char *path;
        int size;
    } kImages[] = {{":/zelvo/icons/zelvo-16.png", 16}, {":/zelvo/icons/zelvo-48.png", 48}};
    QIcon icon;
    const bool gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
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
    return icon;
}

}  // namespace zelvo::plat
