#include "platform/defaults/keyvaluestore.h"

#include "platform/paths/paths.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QtEndian>

#include <sys/stat.h>

namespace platform {

namespace {

KeyValueStore *g_standard = nullptr;
KeyValueStore *g_group = nullptr;

constexpr quint32 kMagic = 0x564B5631; // "VKV1"
// Far above any real store (a few hundred kilobytes at most).
constexpr qint64 kMaxStoreBytes = 64 * 1024 * 1024;

// Identity of the file's current content: inode, size and modification time.
QByteArray stampOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return QByteArray::number(qulonglong(st.st_ino)) + ':' + QByteArray::number(qlonglong(st.st_size)) + ':' +
           QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
}

bool isAllowed(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDateTime:
        return true;
    case QMetaType::QVariantList:
        for (const QVariant &e : v.toList())
            if (!isAllowed(e)) return false;
        return true;
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            if (!isAllowed(it.value())) return false;
        return true;
    }
    default:
        return false;
    }
}

} // namespace

KeyValueStore::KeyValueStore(QString path, Sharing sharing, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_sharing(sharing)
{
    if (!m_path.isEmpty()) {
        paths::ensurePrivateDir(QFileInfo(m_path).absolutePath());
        load();
    }
}

KeyValueStore::~KeyValueStore() = default;

void KeyValueStore::watchOutsideChanges()
{
    if (m_watcher || m_sharing != Sharing::Shared || m_path.isEmpty()) return;
    // The file is replaced on every write, so its folder is watched.
    auto *watcher = new QFileSystemWatcher(QStringList{QFileInfo(m_path).absolutePath()}, this);
    m_watcher = watcher;
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this] { refreshIfChangedOnDisk(); });
}

KeyValueStore &KeyValueStore::standard()
{
    if (g_standard) return *g_standard;
    static auto *store = new KeyValueStore(paths::preferences() + QStringLiteral("/standard.defaults"));
    return *store;
}

KeyValueStore &KeyValueStore::group()
{
    if (g_group) return *g_group;
    static auto *store = new KeyValueStore(
        paths::groupContainer() + QStringLiteral("/%1.defaults").arg(QLatin1String(paths::kAppGroup)), Sharing::Shared);
    return *store;
}

void KeyValueStore::setStandard(KeyValueStore *store)
{
    g_standard = store;
}
void KeyValueStore::setGroup(KeyValueStore *store)
{
    g_group = store;
}

void KeyValueStore::load() const
{
    m_fileStamp = stampOf(m_path);
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_values.clear();
        return;
    }
    // The magic and the size come first: a file that is not a store, or larger than any store, is
    // never handed to the parser.
    const QByteArray head = file.peek(4);
    const bool plausible =
        head.size() == 4 && qFromBigEndian<quint32>(head.constData()) == kMagic && file.size() <= kMaxStoreBytes;
    QVariantMap values;
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_4);
    if (plausible) {
        quint32 magic = 0;
        in >> magic >> values;
    }
    if (!plausible || in.status() != QDataStream::Ok) {
        // Keep the damaged file aside for support rather than overwrite it on the next write.
        file.close();
        QFile::remove(m_path + QStringLiteral(".damaged"));
        QFile::rename(m_path, m_path + QStringLiteral(".damaged"));
        m_values.clear();
        m_fileStamp.clear();
        return;
    }
    m_values = std::move(values);
}

void KeyValueStore::refreshIfChangedOnDisk() const
{
    if (m_sharing != Sharing::Shared || m_path.isEmpty() || stampOf(m_path) == m_fileStamp) return;
    const QVariantMap before = m_values;
    load();
    if (!m_watcher) return;
    // Whoever reads first, the change is reported once, on a later turn (never inside a getter).
    QStringList keys = before.keys() + m_values.keys();
    keys.removeDuplicates();
    auto *self = const_cast<KeyValueStore *>(this);
    for (const QString &key : std::as_const(keys)) {
        if (before.contains(key) != m_values.contains(key) || before.value(key) != m_values.value(key))
            QMetaObject::invokeMethod(
                self, [self, key] { emit self->changed(key); }, Qt::QueuedConnection);
    }
}

void KeyValueStore::write(const std::function<void(QVariantMap &)> &edit, const QStringList &changedKeys)
{
    if (m_path.isEmpty()) {
        edit(m_values);
    } else {
        std::optional<paths::FileLock> lock;
        if (m_sharing == Sharing::Shared) {
            lock.emplace(m_path);
            refreshIfChangedOnDisk();
        }
        edit(m_values);
        QByteArray data;
        QDataStream out(&data, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << kMagic << m_values;
        if (!paths::writeFileAtomically(m_path, data)) qWarning("defaults: could not write %s", qPrintable(m_path));
        m_fileStamp = stampOf(m_path);
    }
    for (const QString &key : changedKeys)
        emit changed(key);
}

bool KeyValueStore::contains(const QString &key) const
{
    refreshIfChangedOnDisk();
    return m_values.contains(key);
}

QVariant KeyValueStore::object(const QString &key) const
{
    refreshIfChangedOnDisk();
    return m_values.value(key);
}

QStringList KeyValueStore::keys() const
{
    refreshIfChangedOnDisk();
    return m_values.keys();
}

namespace {
template <typename T> std::optional<T> typed(const QVariant &v, QMetaType::Type type)
{
    if (v.typeId() != type) return std::nullopt;
    return v.value<T>();
}
} // namespace

std::optional<bool> KeyValueStore::boolValue(const QString &key) const
{
    return typed<bool>(object(key), QMetaType::Bool);
}
std::optional<qint64> KeyValueStore::intValue(const QString &key) const
{
    return typed<qint64>(object(key), QMetaType::LongLong);
}
std::optional<double> KeyValueStore::doubleValue(const QString &key) const
{
    return typed<double>(object(key), QMetaType::Double);
}
std::optional<QString> KeyValueStore::stringValue(const QString &key) const
{
    return typed<QString>(object(key), QMetaType::QString);
}
std::optional<QByteArray> KeyValueStore::bytesValue(const QString &key) const
{
    return typed<QByteArray>(object(key), QMetaType::QByteArray);
}
std::optional<QDateTime> KeyValueStore::dateValue(const QString &key) const
{
    return typed<QDateTime>(object(key), QMetaType::QDateTime);
}
std::optional<QVariantList> KeyValueStore::arrayValue(const QString &key) const
{
    return typed<QVariantList>(object(key), QMetaType::QVariantList);
}
std::optional<QVariantMap> KeyValueStore::mapValue(const QString &key) const
{
    return typed<QVariantMap>(object(key), QMetaType::QVariantMap);
}

std::optional<QStringList> KeyValueStore::stringArrayValue(const QString &key) const
{
    const auto list = arrayValue(key);
    if (!list) return std::nullopt;
    QStringList out;
    out.reserve(list->size());
    for (const QVariant &v : *list) {
        if (v.typeId() != QMetaType::QString) return std::nullopt;
        out.append(v.toString());
    }
    return out;
}

void KeyValueStore::put(const QString &key, QVariant value)
{
    Q_ASSERT(isAllowed(value));
    write([&](QVariantMap &m) { m.insert(key, std::move(value)); }, {key});
}

void KeyValueStore::setBool(const QString &key, bool value)
{
    put(key, QVariant(value));
}
void KeyValueStore::setInt(const QString &key, qint64 value)
{
    put(key, QVariant::fromValue<qlonglong>(value));
}
void KeyValueStore::setDouble(const QString &key, double value)
{
    put(key, QVariant(value));
}
void KeyValueStore::setString(const QString &key, const QString &value)
{
    put(key, QVariant(value));
}
void KeyValueStore::setBytes(const QString &key, const QByteArray &value)
{
    put(key, QVariant(value));
}
void KeyValueStore::setDate(const QString &key, const QDateTime &value)
{
    put(key, QVariant(value));
}
void KeyValueStore::setArray(const QString &key, const QVariantList &value)
{
    put(key, QVariant(value));
}
void KeyValueStore::setStringArray(const QString &key, const QStringList &value)
{
    QVariantList list;
    list.reserve(value.size());
    for (const QString &s : value)
        list.append(s);
    put(key, QVariant(list));
}
void KeyValueStore::setMap(const QString &key, const QVariantMap &value)
{
    put(key, QVariant(value));
}

void KeyValueStore::setValues(const QList<std::pair<QString, QVariant>> &values)
{
    if (values.isEmpty()) return;
    QStringList keys;
    keys.reserve(values.size());
    for (const auto &[key, value] : values) {
        Q_ASSERT(isAllowed(value));
        keys.append(key);
    }
    write(
        [&](QVariantMap &m) {
            for (const auto &[key, value] : values)
                m.insert(key, value);
        },
        keys);
}

void KeyValueStore::remove(const QString &key)
{
    if (!contains(key)) return;
    write([&](QVariantMap &m) { m.remove(key); }, {key});
}

void KeyValueStore::removeWithPrefix(const QString &prefix)
{
    QStringList gone;
    for (const QString &k : keys())
        if (k.startsWith(prefix)) gone.append(k);
    if (gone.isEmpty()) return;
    write(
        [&](QVariantMap &m) {
            for (const QString &k : gone)
                m.remove(k);
        },
        gone);
}

} // namespace platform
