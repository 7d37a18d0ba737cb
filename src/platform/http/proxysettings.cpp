#include "platform/http/proxysettings.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>

#include <proxy.h>

#include <cstdlib>

namespace platform::http {

std::optional<QByteArray> environmentProxy(const QString &scheme)
{
    // As libcurl reads them: a variable set to nothing is not set; the scheme's own in lower case,
    // else (but for http: a CGI program's environment carries the request's "Proxy" header as
    // HTTP_PROXY) in upper case, else all_proxy, else ALL_PROXY.
    const QByteArray lower = scheme.toLower().toLatin1() + "_proxy";
    QByteArrayList names{lower};
    if (lower != "http_proxy") names.append(lower.toUpper());
    names.append({"all_proxy", "ALL_PROXY"});
    for (const QByteArray &name : names)
        if (const char *value = std::getenv(name.constData()); value && *value) return QByteArray(value);
    return std::nullopt;
}

QByteArray proxyGivenNames(const QByteArray &proxy)
{
    const qsizetype end = proxy.indexOf("://");
    if (end < 0) return {};
    const QByteArray scheme = proxy.left(end).toLower();
    const QByteArray rest = proxy.mid(end);
    if (scheme == "socks5") return "socks5h" + rest;
    if (scheme == "socks4" || scheme == "socks") return "socks4a" + rest;
    return {};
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

QUrl proxyQueryUrl(const QUrl &url)
{
    QUrl query = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    if (url.scheme().toLower() == QLatin1String("https")) {
        query = query.adjusted(QUrl::RemoveQuery);
        query.setPath(QStringLiteral("/"));
    }
    return query;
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

namespace {

class LibproxyResolver final : public ProxyResolver {
public:
    LibproxyResolver() : m_factory(px_proxy_factory_new()) {}
    ~LibproxyResolver() override
    {
        if (m_factory) px_proxy_factory_free(m_factory);
    }
    QList<QByteArray> proxiesFor(const QByteArray &url) override
    {
        QList<QByteArray> answer;
        if (!m_factory) return answer;
        char **proxies = px_proxy_factory_get_proxies(m_factory, url.constData());
        if (!proxies) return answer;
        for (char **p = proxies; *p; ++p)
            answer.append(QByteArray(*p));
        px_proxy_factory_free_proxies(proxies);
        return answer;
    }

private:
    pxProxyFactory *m_factory;
};

// One entry of the desktop's answer as libcurl's proxy ("" for direct), or none when it is
// malformed or of a kind not taken (strictly parsed: a blank or a control character is no part of
// a URL). Only what is checked goes on: a scheme taken, a host, a port in range, the user and
// password, and no path, query or fragment.
std::optional<QByteArray> usableProxy(const QByteArray &entry)
{
    const QUrl url = QUrl::fromEncoded(entry, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("direct")) return QByteArray();
    QString curlScheme;
    int defaultPort = 0;
    if (scheme == QLatin1String("http")) {
        curlScheme = QStringLiteral("http");
        defaultPort = 8080;
    } else if (scheme == QLatin1String("socks") || scheme == QLatin1String("socks5")) {
        curlScheme = QStringLiteral("socks5h"); // the proxy resolves the name: none is looked up here
        defaultPort = 1080;
    } else {
        return std::nullopt;
    }
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty() || url.hasQuery() || url.hasFragment() ||
        !(url.path().isEmpty() || url.path() == QLatin1String("/")))
        return std::nullopt;
    const int port = url.port(defaultPort);
    if (port < 1 || port > 65535) return std::nullopt;
    QUrl proxy;
    proxy.setScheme(curlScheme);
    proxy.setHost(url.host());
    proxy.setPort(port);
    proxy.setUserName(url.userName(QUrl::FullyDecoded), QUrl::DecodedMode);
    proxy.setPassword(url.password(QUrl::FullyDecoded), QUrl::DecodedMode);
    if (!proxy.isValid()) return std::nullopt;
    return proxy.toEncoded();
}

} // namespace

std::unique_ptr<ProxyResolver> makeDesktopResolver()
{
    return std::make_unique<LibproxyResolver>();
}

std::optional<QByteArray> chosenProxy(const QList<QByteArray> &proxies)
{
    if (proxies.isEmpty()) return QByteArray();
    for (const QByteArray &entry : proxies)
        if (std::optional<QByteArray> proxy = usableProxy(entry)) return proxy;
    return std::nullopt;
}

} // namespace platform::http
