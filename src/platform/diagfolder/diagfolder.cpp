/*
 * Derives the diagnostics path from the group container, checking on each call that the container
 * is a directory, but not "diag" itself.
 */
#include "platform/diagfolder/diagfolder.h"

#include "platform/paths/paths.h"

#include <QFileInfo>

namespace platform {

std::optional<QString> tunnelDiagFolder()
{
    const QString container = paths::groupContainer();
    if (!QFileInfo(container).isDir()) return std::nullopt;
    return container + QStringLiteral("/diag");
}

} // namespace platform
