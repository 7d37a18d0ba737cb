#include "platform/http/proxysettings.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>

#include <cstdlib>

namespace platform::http {

bool environmentNamesProxy(const QString &scheme)
{
    const QByteArray lower = scheme.toLower().toLatin1() + "_proxy";
    for (const QByteArray &name : {lower, lower.toUpper(), QByteArray("all_proxy"), QByteArray("ALL_PROXY")}) {
        const char *value = std::getenv(name.constData());
        if (value && *value) return true;
    }
    return false;
}

bool goesWithoutProxy(const QUrl &url)
{
    const QString host = url.host().toLower();
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("localhost.")) ||
           QHostAddress(host).isLoopback();
}

QString proxyLookupKey(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https")) return url.adjusted(QUrl::RemoveFragment).toString();
    return scheme + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') + QString::number(url.port(443));
}

QByteArray desktopProxy(const QUrl &url)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy &p : proxies) {
        QUrl proxy;
        if (p.type() == QNetworkProxy::HttpProxy)
            proxy.setScheme(QStringLiteral("http"));
        else if (p.type() == QNetworkProxy::Socks5Proxy)
            proxy.setScheme(QStringLiteral("socks5h"));
        else
            continue;
        proxy.setHost(p.hostName());
        proxy.setPort(p.port());
        if (!p.user().isEmpty()) {
            proxy.setUserName(p.user());
            proxy.setPassword(p.password());
        }
        return proxy.toEncoded();
    }
    return {};
}

} // namespace platform::http
