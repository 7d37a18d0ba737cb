/*
 * Keeps the server's and the user's profile lines as plain texts in the standard store and decides
 * which keys the editor may change. A server profile is flattened into device and peer texts on
 * storing; the key set and the override policy are parsed back out of the stored texts on each
 * call. netProfileKeyEditable() then works only on the two sets it is given, so a caller must load
 * them again after a new profile is stored.
 */
#include "tunnel/netprofilestorage.h"

#include "platform/defaults/keyvaluestore.h"
#include "tunnel/textutil.h"

namespace tunnel {

namespace {

platform::KeyValueStore &store()
{
    return platform::KeyValueStore::standard();
}

QString text(const QString &key)
{
    return store().stringValue(key).value_or(QString());
}

} // namespace

bool storeBackendNetProfile(const std::optional<api::NetProfileConfig> &profile)
{
    QString device;
    QString peer;
    // A profile without settings gives two empty texts, just as an absent profile does, but its
    // access flag, policy and lock are still stored.
    if (profile && profile->settings) {
        device = api::netProfileDeviceLines(*profile->settings).join(u'\n');
        peer = api::netProfilePeerLines(*profile->settings).join(u'\n');
    }
    // The old texts must be read before the writes below, or the comparison at the end would find
    // no change.
    const NetProfileLines old = loadBackendNetProfileLines();

    auto &s = store();
    s.setString(netProfileKeys::backendDevice, device);
    s.setString(netProfileKeys::backendPeer, peer);
    s.setBool(netProfileKeys::access, profile && profile->access);
    s.setString(netProfileKeys::overridable, profile ? profile->overridable.join(u',') : QString());
    s.setBool(netProfileKeys::lockAll, profile && profile->lockAll);

    return device != old.device || peer != old.peer;
}

NetProfileLines loadBackendNetProfileLines()
{
    return {text(netProfileKeys::backendDevice), text(netProfileKeys::backendPeer)};
}

QSet<QString> backendNetProfileKeys()
{
    const NetProfileLines lines = loadBackendNetProfileLines();
    QSet<QString> keys;
    // The added line feed keeps the last device line and the first peer line apart.
    for (const QString &line : splitAtNewlines(lines.device + u'\n' + lines.peer)) {
        const QString piece = trimBlanks(line);
        const qsizetype eq = piece.indexOf(u'=');
        // Requires at least one character before the first "=": "a=b=c" yields "a", while "=b", an
        // empty piece or a line without "=" yields nothing.
        if (eq > 0) keys.insert(piece.left(eq));
    }
    return keys;
}

QSet<QString> loadNetProfileOverridePolicy()
{
    // The lock outranks a stored list; with an empty policy, each key the server sent is refused
    // for editing.
    if (store().boolValue(netProfileKeys::lockAll).value_or(false)) return {};
    const QString list = text(netProfileKeys::overridable);
    // Splitting an empty text would give one empty piece and so put an empty name into the policy.
    if (list.isEmpty()) return {};
    QSet<QString> names;
    for (const QString &piece : list.split(u','))
        names.insert(trimBlanks(piece));
    return names;
}

NetProfileLines loadLocalNetProfileLines()
{
    return {text(netProfileKeys::localDevice), text(netProfileKeys::localPeer)};
}

void saveLocalNetProfileLines(const QString &device, const QString &peer)
{
    store().setString(netProfileKeys::localDevice, device);
    store().setString(netProfileKeys::localPeer, peer);
}

QMap<QString, QString> netProfileTunnelSnapshot()
{
    QMap<QString, QString> snapshot;
    for (const QString &key : netProfileStorageKeys)
        snapshot.insert(key, text(key));
    return snapshot;
}

QStringList netProfileOverrideGroups(const QString &key)
{
    if (key.startsWith(u"emit_")) return {QStringLiteral("emit"), QStringLiteral("header")};
    if (key.startsWith(u"timing_")) return {QStringLiteral("timing")};
    if (key.startsWith(u"hop_") || key.startsWith(u"port_pool") || key.startsWith(u"autoselect"))
        return {QStringLiteral("hop"), QStringLiteral("ports")};
    if (key == u"obfuscation_mode" || key == u"mode_pool") return {QStringLiteral("mode")};
    if (key == u"keyed_prf") return {QStringLiteral("feature_a")};
    if (key == u"antiprobe") return {QStringLiteral("feature_b")};
    return {};
}

bool netProfileKeyEditable(const QString &key, const QSet<QString> &backendKeys, const QSet<QString> &policy)
{
    if (!backendKeys.contains(key)) return true;
    if (policy.contains(key)) return true;
    const QStringList groups = netProfileOverrideGroups(key);
    // With the policy {"ports"}, a server-sent "hop_x" is not named itself, but its groups are
    // "hop" and "ports", so it is editable.
    return std::any_of(groups.cbegin(), groups.cend(), [&](const QString &g) { return policy.contains(g); });
}

} // namespace tunnel
