#include "support/linkopener.h"

#include "ui/kit/linkopener.h"

namespace support {

bool openExternalLink(const QUrl &url)
{
    QUrl target = url;
    if (target.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0)
        target.setScheme(QStringLiteral("https"));
    return ui::LinkOpener::shared().open(target);
}

} // namespace support
