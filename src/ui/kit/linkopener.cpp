#include "ui/kit/linkopener.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QJSEngine>
#include <QProcess>
#include <QRegularExpression>

namespace ui {

namespace {

// Asks the desktop's MIME database for the scheme's handler; bounded, so a hung helper costs a
// click two seconds at most.
bool desktopHandlesScheme(const QString &scheme)
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme});
    if (!query.waitForFinished(2000)) {
        query.kill();
        query.waitForFinished(500);
        return false;
    }
    return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

LinkOpener::LinkOpener(QObject *parent)
    : QObject(parent), m_handler([](const QUrl &url) { return QDesktopServices::openUrl(url); }),
      m_probe(desktopHandlesScheme)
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

bool LinkOpener::openAsWritten(const QUrl &url)
{
    const bool plainWeb =
        url.isValid() && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 && !url.host().isEmpty();
    if (!plainWeb) return open(url);
    return m_handler ? m_handler(url) : false;
}

const QStringList &LinkOpener::paymentAppSchemes()
{
    static const QStringList schemes{QStringLiteral("sberpay"), QStringLiteral("sbolpay"),
                                     QStringLiteral("tinkoffbank"), QStringLiteral("alfabank")};
    return schemes;
}

bool LinkOpener::isPaymentAppLink(const QUrl &url)
{
    if (!url.isValid()) return false;
    static const QRegularExpression fasterPayments(QStringLiteral("^bank[0-9]{6,16}$"));
    const QString scheme = url.scheme().toLower();
    return fasterPayments.match(scheme).hasMatch() || paymentAppSchemes().contains(scheme);
}

bool LinkOpener::openApplicationLink(const QUrl &url)
{
    if (isAllowed(url)) return open(url);
    if (!isPaymentAppLink(url)) {
        emit refused(url);
        return false;
    }
    if (m_probe && !m_probe(url.scheme().toLower())) return false;
    return m_handler ? m_handler(url) : false;
}

} // namespace ui
