/*
 * Keeps the VPN profiles in one JSON file and swaps the configuration text that carries the key
 * for a sealed one when writing and back when reading. Loading, finding, saving and removing take
 * m_mutex first and then work through readLocked() and writeLocked(), which expect it to be held.
 * A change also takes the file lock before it reads, edits the whole list and writes it back, so
 * another process's change isn't lost in between. Plain reads do without the file lock until they
 * meet a clear key to move.
 */
#include "platform/netext/profilestore.h"

#include "platform/paths/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUuid>

#include <cerrno>

namespace platform::netext {

// An empty identifier, as in a manager that was never bound, is carried over and makes save()
// create a new profile.
StoredProfile StoredProfile::of(const TunnelProviderManager &manager)
{
    StoredProfile p;
    p.identifier = manager.identifier();
    p.generation = manager.generation();
    p.localizedDescription = manager.localizedDescription;
    p.isEnabled = manager.isEnabled;
    p.isOnDemandEnabled = manager.isOnDemandEnabled;
    p.onDemandRules = manager.onDemandRules;
    p.protocolConfiguration = manager.protocolConfiguration;
    return p;
}

// Each call builds a separate manager, so editing it leaves this record alone; the generation
// bound here is the one a later save is checked against.
ManagerPtr StoredProfile::makeManager(std::shared_ptr<TunnelSession> session) const
{
    auto m = std::make_shared<TunnelProviderManager>();
    m->localizedDescription = localizedDescription;
    m->isEnabled = isEnabled;
    m->isOnDemandEnabled = isOnDemandEnabled;
    m->onDemandRules = onDemandRules;
    m->protocolConfiguration = protocolConfiguration;
    m->bind(identifier, generation, std::move(session));
    return m;
}

namespace {

QJsonObject toJson(const StoredProfile &p)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), p.identifier);
    o.insert(QStringLiteral("generation"), qint64(p.generation));
    // Optional texts are written only when set, so none and an empty text stay distinct: a missing
    // key reads back as none.
    if (p.localizedDescription) o.insert(QStringLiteral("localizedDescription"), *p.localizedDescription);
    o.insert(QStringLiteral("enabled"), p.isEnabled);
    o.insert(QStringLiteral("onDemandEnabled"), p.isOnDemandEnabled);
    QJsonArray rules;
    for (const OnDemandRule &r : p.onDemandRules)
        rules.append(QJsonObject{{QStringLiteral("action"), QStringLiteral("connect")},
                                 {QStringLiteral("interfaceTypeMatch"), r.interfaceTypeMatch}});
    o.insert(QStringLiteral("onDemandRules"), rules);
    if (p.protocolConfiguration) {
        const TunnelProviderProtocol &proto = *p.protocolConfiguration;
        QJsonObject po;
        po.insert(QStringLiteral("providerBundleIdentifier"), proto.providerBundleIdentifier);
        if (proto.serverAddress) po.insert(QStringLiteral("serverAddress"), *proto.serverAddress);
        QJsonObject config;
        for (auto it = proto.providerConfiguration.cbegin(); it != proto.providerConfiguration.cend(); ++it) {
            // The exact type is tested, not whether the value converts: the text "true" must come
            // back as a text and not as a Boolean. A value of another type is left out of the
            // file.
            if (it->typeId() == QMetaType::Bool)
                config.insert(it.key(), it->toBool());
            else if (it->typeId() == QMetaType::QString)
                config.insert(it.key(), it->toString());
        }
        po.insert(QStringLiteral("providerConfiguration"), config);
        o.insert(QStringLiteral("protocol"), po);
    }
    return o;
}

// Missing or mistyped fields fall back to defaults, such as false for "enabled" and 0 for
// "generation"; only a missing or empty id rejects the record.
std::optional<StoredProfile> fromJson(const QJsonObject &o)
{
    StoredProfile p;
    p.identifier = o.value(QStringLiteral("id")).toString();
    if (p.identifier.isEmpty()) return std::nullopt;
    p.generation = quint64(o.value(QStringLiteral("generation")).toInteger());
    if (o.value(QStringLiteral("localizedDescription")).isString())
        p.localizedDescription = o.value(QStringLiteral("localizedDescription")).toString();
    p.isEnabled = o.value(QStringLiteral("enabled")).toBool();
    p.isOnDemandEnabled = o.value(QStringLiteral("onDemandEnabled")).toBool();
    for (const QJsonValue &r : o.value(QStringLiteral("onDemandRules")).toArray()) {
        // The stored action is not read, since Connect is the only action and the default of a new
        // rule.
        OnDemandRule rule;
        rule.interfaceTypeMatch =
            r.toObject().value(QStringLiteral("interfaceTypeMatch")).toString(QStringLiteral("any"));
        p.onDemandRules.append(rule);
    }
    const QJsonValue pv = o.value(QStringLiteral("protocol"));
    if (pv.isObject()) {
        const QJsonObject po = pv.toObject();
        TunnelProviderProtocol proto;
        proto.providerBundleIdentifier = po.value(QStringLiteral("providerBundleIdentifier")).toString();
        if (po.value(QStringLiteral("serverAddress")).isString())
            proto.serverAddress = po.value(QStringLiteral("serverAddress")).toString();
        const QJsonObject config = po.value(QStringLiteral("providerConfiguration")).toObject();
        for (auto it = config.begin(); it != config.end(); ++it) {
            if (it->isBool())
                proto.providerConfiguration.insert(it.key(), it->toBool());
            else if (it->isString())
                proto.providerConfiguration.insert(it.key(), it->toString());
        }
        p.protocolConfiguration = proto;
    }
    return p;
}

// The entry of the provider configuration that passes through the vault; other entries are written
// as they are.
const QString kConfigKey = QStringLiteral("wgQuickConfig");

VPNError keychainError(int status, bool writing)
{
    const QString what = writing ? QStringLiteral("stored") : QStringLiteral("read");
    // These two statuses mean that no key can be kept at all. The description has to begin with
    // kKeyStorageUnavailable, because isKeyStorageUnavailable() recognises the failure by that
    // start.
    if (status == Keychain::NotAvailable || status == Keychain::Internal)
        return VPNError::vpn(VPNError::ConfigurationReadWriteFailed,
                             QLatin1String(ProfileStore::kKeyStorageUnavailable) +
                                 QStringLiteral(" (%1): the VPN key cannot be ").arg(status) + what);
    if (status == Keychain::InteractionNotAllowed)
        return VPNError::vpn(VPNError::ConfigurationReadWriteFailed,
                             QStringLiteral("the keychain is locked: the VPN key cannot be ") + what);
    return VPNError::vpn(VPNError::ConfigurationReadWriteFailed,
                         QStringLiteral("the keychain failed (%1): the VPN key cannot be ").arg(status) + what);
}

VPNError readWriteError(const QString &what)
{
    // Reads errno as the failed call left it, so nothing that may change errno should run between
    // that call and this one.
    const bool denied = errno == EACCES || errno == EPERM;
    return VPNError::vpn(VPNError::ConfigurationReadWriteFailed,
                         denied ? QStringLiteral("permission denied: ") + what
                                : QStringLiteral("could not access the VPN preferences: ") + what);
}

} // namespace

ProfileStore::ProfileStore(QString path, Keychain *keychain) : m_path(std::move(path)), m_vault(keychain)
{
    platform::paths::removeLeftoverWrites(m_path);
}

QString ProfileStore::defaultPath()
{
    return platform::paths::applicationSupport() + QStringLiteral("/netext/profiles.json");
}

std::optional<QList<StoredProfile>> ProfileStore::readLocked(std::optional<VPNError> *error, bool *clearKeys) const
{
    QFile f(m_path);
    // No file yet counts as an empty list, not as a failure, so that the first save has something
    // to append to.
    if (!f.exists()) return QList<StoredProfile>{};
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = readWriteError(m_path);
        return std::nullopt;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    // Damaged content is an error and not an empty list; otherwise the next save() would replace
    // the whole file with just its own profile.
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error)
            *error = VPNError::vpn(VPNError::ConfigurationReadWriteFailed,
                                   QStringLiteral("the VPN preferences are unreadable"));
        return std::nullopt;
    }
    QList<StoredProfile> out;
    for (const QJsonValue &v : doc.object().value(QStringLiteral("profiles")).toArray()) {
        std::optional<StoredProfile> p = fromJson(v.toObject());
        // A record without an id is skipped, and as changes write back only the list read here,
        // the next one drops it from the file.
        if (!p) continue;
        if (p->protocolConfiguration) {
            ProviderConfiguration &config = p->protocolConfiguration->providerConfiguration;
            const auto text = config.constFind(kConfigKey);
            if (text != config.cend() && text->typeId() == QMetaType::QString) {
                // Tested on the text as the file holds it, before the opened text takes its place
                // below. The flag is only ever set, so the caller has to clear it first.
                if (clearKeys && PrivateKeyVault::holdsClearKey(text->toString())) *clearKeys = true;
                const PrivateKeyVault::Result opened = m_vault.open(text->toString());
                // One key that cannot be opened fails the whole read. Leaving out just that
                // profile would make the next save() or remove() delete it from the file.
                if (!opened.text) {
                    if (error) *error = keychainError(opened.status, false);
                    return std::nullopt;
                }
                config.insert(kConfigKey, *opened.text);
            }
        }
        out.append(*p);
    }
    return out;
}

bool ProfileStore::isKeyStorageUnavailable(const VPNError &error)
{
    // The code alone is not enough: a locked keychain and a file that cannot be accessed use the
    // same one.
    return error.isVPNError(VPNError::ConfigurationReadWriteFailed) &&
           error.description.startsWith(QLatin1String(kKeyStorageUnavailable));
}

bool ProfileStore::writeLocked(const QList<StoredProfile> &profiles, std::optional<VPNError> *error,
                               bool keepClearKey) const
{
    const QString dir = QFileInfo(m_path).absolutePath();
    // The configuration texts the file holds now, as they are written in it.
    QSet<QString> stored;
    if (keepClearKey) {
        QFile current(m_path);
        if (current.open(QIODevice::ReadOnly)) {
            const QJsonArray old =
                QJsonDocument::fromJson(current.readAll()).object().value(QStringLiteral("profiles")).toArray();
            for (const QJsonValue &v : old)
                if (const std::optional<StoredProfile> p = fromJson(v.toObject()); p && p->protocolConfiguration)
                    stored.insert(p->protocolConfiguration->providerConfiguration.value(kConfigKey).toString());
        }
    }
    QJsonArray arr;
    // Works on a copy of each profile, so the caller's list keeps the opened texts and only the
    // file gets the sealed ones.
    for (StoredProfile p : profiles) {
        if (p.protocolConfiguration) {
            ProviderConfiguration &config = p.protocolConfiguration->providerConfiguration;
            const auto text = config.constFind(kConfigKey);
            if (text != config.cend() && text->typeId() == QMetaType::QString) {
                const QString clear = text->toString();
                const PrivateKeyVault::Result sealed = m_vault.seal(clear);
                // A key is never written to the file in the clear. Only a key that was already
                // there (a file from before the keychain) may stay while nothing can take it.
                const bool unusable = sealed.status == Keychain::NotAvailable || sealed.status == Keychain::Internal;
                // Example: the file holds profile A with clear text T, and B is removed while
                // there is no key storage. T is in `stored`, so A is written back unchanged and
                // the removal succeeds. If A's text was edited to U, it is not in `stored` and the
                // write fails. A locked keychain does not count as unusable, so it fails the write
                // even for T.
                if (!sealed.text && keepClearKey && unusable && stored.contains(clear)) {
                    arr.append(toJson(p));
                    continue;
                }
                if (!sealed.text) {
                    // The file is written only after the loop, so giving up here leaves its old
                    // content in place.
                    if (error) *error = keychainError(sealed.status, true);
                    return false;
                }
                config.insert(kConfigKey, *sealed.text);
            }
        }
        arr.append(toJson(p));
    }
    const QByteArray data =
        QJsonDocument(QJsonObject{{QStringLiteral("profiles"), arr}}).toJson(QJsonDocument::Indented);
    // Cleared so that an EACCES left by some earlier call is not reported as a denied permission
    // here.
    errno = 0;
    if (!platform::paths::ensurePrivateDir(dir) || !platform::paths::writeFileAtomically(m_path, data)) {
        if (error) *error = readWriteError(m_path);
        return false;
    }
    return true;
}

std::optional<QList<StoredProfile>> ProfileStore::readMigrating(std::optional<VPNError> *error) const
{
    bool clearKeys = false;
    auto all = readLocked(error, &clearKeys);
    // After one failed move this store object stops trying, so later reads neither rewrite the
    // file nor repeat the warning.
    if (!all || !clearKeys || m_migrationFailed) return all;
    // A file from before the keys moved to the keychain: rewritten once, under the file lock, with
    // the profiles as they are now. Failing that, it is read as it is and tried again next run.
    platform::paths::ensurePrivateDir(QFileInfo(m_path).absolutePath());
    const platform::paths::FileLock fileLock(m_path);
    // The first read ran without the file lock, so another process may have changed the file or
    // moved the keys since. Both the list and the flag are taken anew, and only a key still in the
    // clear leads to a write.
    clearKeys = false;
    const auto current = readLocked(nullptr, &clearKeys);
    if (current && clearKeys) {
        std::optional<VPNError> failure;
        // Passing false makes a key that cannot be moved a failure. With true the write could
        // succeed with the key still in the clear, and each later read would rewrite the file
        // again.
        if (!writeLocked(*current, &failure, false)) {
            m_migrationFailed = true;
            qWarning("netext: the VPN key stays in the preferences file: %s", qPrintable(failure->description));
        }
    }
    // An error of the second read is not reported; the list of the first read is returned instead.
    return current ? current : all;
}

std::optional<QList<StoredProfile>> ProfileStore::loadAll(std::optional<VPNError> *error) const
{
    QMutexLocker lock(&m_mutex);
    return readMigrating(error);
}

std::optional<StoredProfile> ProfileStore::find(const QString &identifier, std::optional<VPNError> *error) const
{
    QMutexLocker lock(&m_mutex);
    const auto all = readMigrating(error);
    // Both a failed read and an unknown identifier give none; only the failed read sets `error`.
    if (!all) return std::nullopt;
    for (const StoredProfile &p : *all)
        if (p.identifier == identifier) return p;
    return std::nullopt;
}

std::optional<StoredProfile> ProfileStore::save(const StoredProfile &profile, std::optional<VPNError> *error)
{
    QMutexLocker lock(&m_mutex);
    // Other processes change the file too: their read, change and write must not interleave with ours.
    platform::paths::ensurePrivateDir(QFileInfo(m_path).absolutePath());
    const platform::paths::FileLock fileLock(m_path);
    // readLocked() is enough here, as writeLocked() tries to seal the text of every profile
    // anyway.
    auto all = readLocked(error);
    if (!all) return std::nullopt;
    StoredProfile stored = profile;
    if (stored.identifier.isEmpty()) {
        stored.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
        stored.generation = 1;
        all->append(stored);
    } else {
        qsizetype index = -1;
        for (qsizetype i = 0; i < all->size(); ++i)
            if (all->at(i).identifier == stored.identifier) index = i;
        // Example: two copies are loaded at generation 3. Saving the first stores 4; the second
        // still carries 3 and fails as stale instead of overwriting that change. A profile removed
        // meanwhile fails the same way and is not created again.
        if (index < 0 || all->at(index).generation != stored.generation) {
            if (error)
                *error =
                    VPNError::vpn(VPNError::ConfigurationStale,
                                  QStringLiteral("the VPN configuration was changed or removed since it was loaded"));
            return std::nullopt;
        }
        stored.generation += 1;
        (*all)[index] = stored;
    }
    if (!writeLocked(*all, error, true)) return std::nullopt;
    // Carries the new generation, which the caller needs for its next save, and the configuration
    // text as passed in, not the sealed one.
    return stored;
}

bool ProfileStore::remove(const QString &identifier, std::optional<VPNError> *error)
{
    QMutexLocker lock(&m_mutex);
    platform::paths::ensurePrivateDir(QFileInfo(m_path).absolutePath());
    const platform::paths::FileLock fileLock(m_path);
    auto all = readLocked(error);
    if (!all) return false;
    const auto before = all->size();
    // Matches by identifier alone, so unlike save() a removal also works from an outdated copy.
    all->removeIf([&](const StoredProfile &p) { return p.identifier == identifier; });
    // Nothing matched, so the file is left unwritten.
    if (all->size() == before) {
        if (error)
            *error =
                VPNError::vpn(VPNError::ConfigurationUnknown, QStringLiteral("the VPN configuration does not exist"));
        return false;
    }
    return writeLocked(*all, error, true);
}

QByteArray ProfileStore::snapshot() const
{
    QMutexLocker lock(&m_mutex);
    QFile f(m_path);
    // The bytes are returned as they are, without parsing or a keychain call. A missing,
    // unreadable or empty file all give an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace platform::netext
