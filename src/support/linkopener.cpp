#include "support/linkopener.h"

#include <QDesktopServices>

namespace support {

bool isOpenableLink(const QUrl &url)
{
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
    return (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty();
}

bool openExternalLink(const QUrl &url)
{
    if (!isOpenableLink(url)) return false;
    return QDesktopServices::openUrl(url);
}

} // namespace support
