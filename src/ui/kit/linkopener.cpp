#include "ui/kit/linkopener.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QJSEngine>

namespace ui {

LinkOpener::LinkOpener(QObject *parent)
    : QObject(parent), m_handler([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
}

LinkOpener &LinkOpener::shared()
{
    static LinkOpener *instance = new LinkOpener(qApp);
    return *instance;
}

LinkOpener *LinkOpener::create(QQmlEngine *, QJSEngine *)
{
    LinkOpener *opener = &shared();
    QJSEngine::setObjectOwnership(opener, QJSEngine::CppOwnership);
    return opener;
}

bool LinkOpener::isAllowed(const QUrl &url)
{
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return !url.host().isEmpty();
    return scheme == QLatin1String("mailto") || scheme == QLatin1String("tg");
}

bool LinkOpener::canOpen(const QUrl &url) const
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return true;
    return isAllowed(url);
}

bool LinkOpener::open(const QUrl &url)
{
    if (!isAllowed(url)) {
        emit refused(url);
        return false;
    }
    return m_handler ? m_handler(url) : false;
}

} // namespace ui
