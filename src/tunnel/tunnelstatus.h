#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

// Readers of the extension's runtime-statistics text (provider message 5): the interface lines and
// the first peer, reduced to the keys the obfuscation watch cares about.
namespace tunnel {

using TunnelStatus = QHash<QString, QString>;

const QSet<QString> &tunnelStatusKeys();

TunnelStatus parseTunnelStatus(const std::optional<QString> &text);
std::optional<QString> tunnelStatusPort(const std::optional<QString> &endpoint);
qint64 tunnelStatusHopCount(const TunnelStatus &status);
bool tunnelStatusHasHandshake(const TunnelStatus &status);
std::optional<QString> tunnelStatusSummary(const TunnelStatus &status);
std::optional<QString> tunnelStatusHopSummary(qint64 previousHopCount, const TunnelStatus &status);

} // namespace tunnel
