// The product's window icon, compiled into the platform library: as pixels for a GUI application
// and as PNG resources, read when first drawn, for a program without one.
#include "platform/ui/icon.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QVariant>

#include "platform/ui/icon_pixels.h"   // made in the build from the PNG files

namespace zelvo::plat {

QIcon product_icon()
{
    const struct {
        const char *path;
        int size;
    } kImages[] = {{":/zelvo/icons/zelvo-16.png", 16}, {":/zelvo/icons/zelvo-48.png", 48}};
    // Made once per application, which keeps it (every card dialog asks for it again).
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
        // From the same pictures' pixels, compiled in: reading the PNG files would ask the
        // image-format plug-ins about them and decode them on the way to the first window.
        for (const icon_pixels::Image &pixels : icon_pixels::kImages)
            if (pixels.size == image.size)
                icon.addPixmap(QPixmap::fromImage(QImage(reinterpret_cast<const uchar *>(pixels.pixels),
                                                         pixels.size, pixels.size, pixels.size * 4,
                                                         QImage::Format_ARGB32)));
    }
    if (gui)
        app->setProperty(kKept, icon);
    return icon;
}

}  // namespace zelvo::plat
