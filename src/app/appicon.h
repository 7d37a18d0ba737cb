#pragma once

#include <QIcon>

namespace app {

// The application's icon, which the window gives the window manager: the icon theme's "velmora"
// where it is installed, else the same pictures built into the program; its sizes stop at 256 pixels.
QIcon applicationIcon();

} // namespace app
