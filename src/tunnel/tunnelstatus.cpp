#include "tunnel/tunnelstatus.h"

#include "tunnel/textutil.h"

#include <QStringList>

namespace tunnel {

const QSet<QString> &tunnelStatusKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("obfs_version"),
        QStringLiteral("obfs_release"),
        QStringLiteral("obfuscation_mode"),
        QStringLiteral("mode_pool"),
        QStringLiteral("endpoint"),
        QStringLiteral("autoselect"),
        QStringLiteral("last_handshake_time_sec"),
        QStringLiteral("hop_count"),
        QStringLiteral("hop_last_reason"),
        QStringLiteral("hop_last_time_sec"),
        QStringLiteral("hop_mode_ok"),
        QStringLiteral("hop_mode_fail"),
        QStringLiteral("hop_first_handshake_ms"),
    };
    return keys;
}

TunnelStatus parseTunnelStatus(const std::optional<QString> &text)
{
    TunnelStatus status;
    if (!text || text->isEmpty()) return status;
    bool inPeer = false;
    for (QString raw : text->split(u'\n', Qt::SkipEmptyParts)) {
        if (raw.endsWith(u'\r')) raw.chop(1); // CRLF line ends read as LF ones
        const QString line = trimBlanks(raw);
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0) continue;
        const QString key = line.left(eq);
        if (key == u"public_key") {
            if (inPeer) break; // only the interface and the first peer are described
            inPeer = true;
            continue;
        }
        if (tunnelStatusKeys().contains(key) && !status.contains(key)) status.insert(key, trimBlanks(line.mid(eq + 1)));
    }
    return status;
}

std::optional<QString> tunnelStatusPort(const std::optional<QString> &endpoint)
{
    if (!endpoint) return std::nullopt;
    const QString value = trimBlanks(*endpoint);
    const qsizetype colon = value.lastIndexOf(u':');
    if (colon <= 0) return std::nullopt;
    const QString port = value.mid(colon + 1);
    if (port.isEmpty()) return std::nullopt;
    for (QChar c : port)
        if (c < u'0' || c > u'9') return std::nullopt;
    return port;
}

namespace {

std::optional<QString> value(const TunnelStatus &status, const char *key)
{
    const auto it = status.constFind(QLatin1String(key));
    if (it == status.constEnd()) return std::nullopt;
    return *it;
}

std::optional<qint64> integer(const TunnelStatus &status, const char *key)
{
    const auto v = value(status, key);
    return v ? parseInt64Strict(*v) : std::nullopt;
}

} // namespace

qint64 tunnelStatusHopCount(const TunnelStatus &status)
{
    return integer(status, "hop_count").value_or(0);
}

bool tunnelStatusHasHandshake(const TunnelStatus &status)
{
    return integer(status, "last_handshake_time_sec").value_or(0) > 0;
}

std::optional<QString> tunnelStatusSummary(const TunnelStatus &status)
{
    if (status.isEmpty()) return std::nullopt;
    QStringList parts;
    if (const auto v = value(status, "obfuscation_mode")) parts << QStringLiteral("mode=") + *v;
    if (const auto port = tunnelStatusPort(value(status, "endpoint"))) parts << QStringLiteral("port=") + *port;
    parts << (value(status, "autoselect") == QStringLiteral("1") ? QStringLiteral("auto=1") : QStringLiteral("auto=0"));
    if (const auto v = value(status, "hop_first_handshake_ms")) parts << QStringLiteral("hs_ms=") + *v;
    parts << QStringLiteral("hops=") + QString::number(tunnelStatusHopCount(status));
    if (const auto v = value(status, "hop_last_reason"); v && *v != u"none") parts << QStringLiteral("last=") + *v;
    if (const auto v = value(status, "hop_mode_ok")) parts << QStringLiteral("ok=") + *v;
    if (const auto v = value(status, "hop_mode_fail")) parts << QStringLiteral("fail=") + *v;
    if (const auto v = value(status, "obfs_version")) parts << QStringLiteral("v=") + *v;
    return parts.join(u' ');
}

std::optional<QString> tunnelStatusHopSummary(qint64 previousHopCount, const TunnelStatus &status)
{
    const qint64 hops = tunnelStatusHopCount(status);
    if (hops <= previousHopCount) return std::nullopt;
    QStringList parts{QStringLiteral("hops=") + QString::number(hops)};
    if (const auto v = value(status, "hop_last_reason")) parts << QStringLiteral("reason=") + *v;
    if (const auto v = value(status, "obfuscation_mode")) parts << QStringLiteral("mode=") + *v;
    if (const auto port = tunnelStatusPort(value(status, "endpoint"))) parts << QStringLiteral("port=") + *port;
    return parts.join(u' ');
}

} // namespace tunnel
