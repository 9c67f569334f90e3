// The product icon: at each size it is drawn for, the pixels of the picture it is made from.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>

#include <cstdlib>
#include <memory>

#include "platform/ui/icon.h"

namespace {

// The largest difference between two pixels' channels (alpha, red, green, blue).
int channel_difference(QRgb a, QRgb b)
{
    return std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                     std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

TEST(ProductIcon, EachSizeShowsItsPicture)
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "test_ui";
        static char *argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
    const QIcon icon = zelvo::plat::product_icon();
    ASSERT_EQ(icon.availableSizes().size(), 2);
    for (const int size : {16, 48}) {
        SCOPED_TRACE(size);
        // Compared as drawn, premultiplied by alpha. The pictures have 16 bits a channel; going
        // to 8 bits by another path may round a channel by one.
        const QImage picture = QImage(QString(":/zelvo/icons/zelvo-%1.png").arg(size))
                                   .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(picture.size(), QSize(size, size));
        const QImage shown =
            icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(shown.size(), QSize(size, size));
        int worst = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const QRgb want = picture.pixel(x, y), got = shown.pixel(x, y);
                worst = std::max(worst, channel_difference(want, got));
            }
        EXPECT_LE(worst, 1);
    }
}

}  // namespace
