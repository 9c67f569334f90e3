// The product's window icon, compiled into the platform library: every card dialog shows it, and
// the tools give it to their own windows.
#pragma once
#include <QIcon>

namespace zelvo::plat {

// The icon in the sizes it is drawn for (16 and 48 pixels, scaled for others).
QIcon product_icon();

}  // namespace zelvo::plat
