#include "app/appicon.h"

namespace app {

QIcon applicationIcon()
{
    QIcon builtIn;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        builtIn.addFile(QStringLiteral(":/velmora/icons/%1x%1/apps/velmora.png").arg(size), QSize(size, size));
    return QIcon::fromTheme(QStringLiteral("velmora"), builtIn);
}

} // namespace app
