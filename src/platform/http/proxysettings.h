#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace platform::http {

// Whether the environment names a proxy for `scheme` (libcurl then takes it from there, no_proxy
// included).
bool environmentNamesProxy(const QString &scheme);

// Whether Qt asks no proxy factory for `url`: a host named localhost, or a loopback address (such
// a hop goes straight to its host).
bool goesWithoutProxy(const QUrl &url);

// What the desktop's answer for `url` depends on, for hops that may share one lookup: the origin
// of an https URL (its path is sent inside the tunnel, and browsers hand proxy scripts none of
// it), the whole URL otherwise.
QString proxyLookupKey(const QUrl &url);

// What Qt reports as the proxy for `url` (the desktop's, as the application turns Qt's system
// lookup on), as a libcurl proxy URL; empty for none.
QByteArray desktopProxy(const QUrl &url);

} // namespace platform::http
