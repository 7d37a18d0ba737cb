#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace platform::http {

// The proxy the environment names for `scheme` as libcurl reads it (libcurl then takes it from
// there, no_proxy and NO_PROXY included): `<scheme>_proxy`, also in upper case but for http
// (libcurl leaves HTTP_PROXY alone), else all_proxy or ALL_PROXY; an empty value names none.
std::optional<QByteArray> environmentProxy(const QString &scheme);
inline bool environmentNamesProxy(const QString &scheme)
{
    return environmentProxy(scheme).has_value();
}

// The environment's `proxy` as libcurl is given it: a SOCKS proxy whose scheme has the client
// look the hop's name up (socks5, socks4, socks) as the one of its version that is given the name
// (socks5h, socks4a), as the desktop's SOCKS proxy is: a name reached through a proxy is not asked
// of the local resolver. Empty for any other (libcurl reads it from the environment itself).
QByteArray proxyGivenNames(const QByteArray &proxy);

// Whether Qt asks no proxy factory for `url`: a host named localhost, or a loopback address (such
// a hop goes straight to its host).
bool goesWithoutProxy(const QUrl &url);

// What the desktop's answer for `url` depends on, for hops that may share one lookup: the origin
// of an https URL (its path is sent inside the tunnel, and browsers hand proxy scripts none of
// it), the whole URL otherwise.
QString proxyLookupKey(const QUrl &url);

// What a proxy script or the desktop's settings are asked about for a hop to `url`: for https its
// origin alone (browsers hand a proxy script no more of a URL it sends inside a tunnel), for
// others the URL; never its user and password.
QUrl proxyQueryUrl(const QUrl &url);

// What Qt reports as the proxy for `url` (an application's own proxy or factory), as a libcurl
// proxy URL; empty for none.
QByteArray desktopProxy(const QUrl &url);

// The desktop's proxy settings (its settings service, a proxy script) as libproxy words them for
// one URL: proxy URLs in order of preference ("http://host:port", "socks://host:port",
// "direct://"). Each lookup thread makes its own and uses it alone: libproxy's factories and the
// script engines they start are not shared between threads.
class ProxyResolver {
public:
    virtual ~ProxyResolver() = default;
    virtual QList<QByteArray> proxiesFor(const QByteArray &url) = 0;
};

// A resolver of libproxy's own (a factory of its own).
std::unique_ptr<ProxyResolver> makeDesktopResolver();

// The proxy libcurl is given for the desktop's answer `proxies`: the first entry of a kind it
// takes (an http or SOCKS 5 proxy, its name resolved by the proxy, or "" for none: direct). An
// answer naming proxies of no kind it takes, or malformed, gives none (std::nullopt): the hop
// then goes nowhere rather than around the proxy the user set. An empty answer goes direct.
std::optional<QByteArray> chosenProxy(const QList<QByteArray> &proxies);

} // namespace platform::http
