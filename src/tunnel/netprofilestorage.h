#pragma once

#include "api/models/netprofileconfig.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tunnel {

// The network-profile lines on the application's side: the backend lines derived from the
// server's profile after every main configuration, the user's local lines from the profile
// editor, and the server's override policy. All of it lives in the standard store (never the
// group suite). The tunnel receives the four line texts with the extras snapshot and applies its
// built-in defaults, then the local lines, then the backend lines, so a key sent by the server
// wins over the same key set locally.
//
// A line text is zero or more "key=value" lines joined by "\n", without a final line feed; a key
// never written reads as the empty text. Main thread.

namespace netProfileKeys {
inline const QString backendDevice = QStringLiteral("netProfile.be.dev");
inline const QString backendPeer = QStringLiteral("netProfile.be.prt");
inline const QString access = QStringLiteral("netProfile.access");
inline const QString overridable = QStringLiteral("netProfile.overridable");
inline const QString lockAll = QStringLiteral("netProfile.lockAll");
inline const QString localDevice = QStringLiteral("netProfile.lo.dev");
inline const QString localPeer = QStringLiteral("netProfile.lo.prt");
} // namespace netProfileKeys

// The four line-text keys, in the order the tunnel snapshot lists them.
inline const QStringList netProfileStorageKeys = {netProfileKeys::backendDevice, netProfileKeys::backendPeer,
                                                  netProfileKeys::localDevice, netProfileKeys::localPeer};

struct NetProfileLines {
    QString device;
    QString peer;
    friend bool operator==(const NetProfileLines &, const NetProfileLines &) = default;
};

// Stores the server's profile (absent when the answer carries none, which clears the backend
// lines) with its access flag, policy and lock. True when the backend device or peer text
// changed; a change of access, policy or lock alone gives false.
bool storeBackendNetProfile(const std::optional<api::NetProfileConfig> &profile);

NetProfileLines loadBackendNetProfileLines();
// The line keys present in the stored backend lines.
QSet<QString> backendNetProfileKeys();
// The names that decide what the editor leaves editable; empty while the server locks all.
QSet<QString> loadNetProfileOverridePolicy();

NetProfileLines loadLocalNetProfileLines();
// Stores the user's lines unchanged; two empty texts clear the local overrides.
void saveLocalNetProfileLines(const QString &device, const QString &peer);

// The four line texts under their own keys, empty where nothing is stored.
QMap<QString, QString> netProfileTunnelSnapshot();

// The policy names that cover a line key besides the key itself ("emit_…" lines answer to
// "emit" and "header", "timing_…" to "timing", hop and port lines to "hop" and "ports", the mode
// lines to "mode", "keyed_prf" to "feature_a", "antiprobe" to "feature_b").
QStringList netProfileOverrideGroups(const QString &key);
// Whether the editor lets the user change `key`: always when the server did not send it,
// otherwise only when the policy names the key or one of its groups.
bool netProfileKeyEditable(const QString &key, const QSet<QString> &backendKeys, const QSet<QString> &policy);

} // namespace tunnel
