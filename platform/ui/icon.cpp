// The product's window icon from the resources compiled into the platform library.
#include "platform/ui/icon.h"

namespace zelvo::plat {

QIcon product_icon()
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/zelvo/icons/zelvo-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/zelvo/icons/zelvo-48.png"), QSize(48, 48));
    return icon;
}

}  // namespace zelvo::plat
