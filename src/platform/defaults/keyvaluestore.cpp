#include "platform/defaults/keyvaluestore.h"

#include "platform/defaults/filewriter.h"
#include "platform/defaults/storefile.h"
#include "platform/paths/paths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <mutex>

namespace platform {

namespace {

KeyValueStore *g_standard = nullptr;
KeyValueStore *g_group = nullptr;

// Every store with a file, so that what waits for the end of a turn (or a failed write's next try)
// is written when the application ends. And the values of the private stores' files: private
// stores over one file in this process share them.
QMutex g_liveLock;
QSet<KeyValueStore *> g_live;
QHash<QString, std::weak_ptr<KeyValueStore::Values>> g_privateFiles;
// The values of private stores that ended before their file took them: the writer still tries them,
// and a store made over that file afterwards takes them up rather than read the file's older ones
// (and have them written over its own later).
QHash<QString, std::shared_ptr<KeyValueStore::Values>> g_unwrittenFiles;

QList<KeyValueStore *> liveStoresOfThisThread(const QString &path = {})
{
    const QMutexLocker lock(&g_liveLock);
    QList<KeyValueStore *> out;
    for (KeyValueStore *store : std::as_const(g_live))
        if (store->thread() == QThread::currentThread() && (path.isEmpty() || store->path() == path)) out.append(store);
    return out;
}

void endLiveStores()
{
    for (KeyValueStore *store : liveStoresOfThisThread())
        store->flushAtEnd();
}

} // namespace

// A store's values. Private stores over one file in this process share them (and what their file
// still lacks); a shared store and a store in memory have their own.
struct KeyValueStore::Values {
    explicit Values(const QString &path) : outbox(std::make_shared<defaults::Outbox>(path)) {}
    // Guards the two below: private stores over one file may live on different threads.
    mutable QMutex lock;
    QVariantMap values;
    // The keys changed since the last hand-over to the writer.
    QSet<QString> unwritten;
    const std::shared_ptr<defaults::Outbox> outbox;
    // A shared store's failed writes (its own thread's).
    defaults::WriteTrouble sharedTrouble;
    // The file exists but cannot be read: it is never written, and the values live in memory.
    bool unreadable = false;
};

KeyValueStore::KeyValueStore(QString path, Sharing sharing, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_sharing(sharing)
{
    if (m_path.isEmpty()) {
        m_data = std::make_shared<Values>(m_path);
        return;
    }
    paths::ensurePrivateDir(QFileInfo(m_path).absolutePath());
    if (m_sharing == Sharing::Private) {
        bool joined = false;
        {
            const QMutexLocker lock(&g_liveLock);
            std::weak_ptr<Values> &file = g_privateFiles[m_path];
            m_data = file.lock();
            joined = m_data != nullptr;
            // Values a store that ended left unwritten are this one's now.
            g_unwrittenFiles.remove(m_path);
            if (!joined) {
                m_data = std::make_shared<Values>(m_path);
                file = m_data;
                paths::removeLeftoverWrites(m_path);
                load();
            }
            g_live.insert(this);
        }
        // The file then holds what the stores already over it changed.
        if (joined) flush();
    } else {
        m_data = std::make_shared<Values>(m_path);
        paths::removeLeftoverWrites(m_path);
        // Another shared store of this process over the same file tries again what it could not
        // write yet.
        for (KeyValueStore *other : liveStoresOfThisThread(m_path))
            other->flush();
        load();
        const QMutexLocker lock(&g_liveLock);
        g_live.insert(this);
    }
    static std::once_flag atEnd;
    std::call_once(atEnd, [] { qAddPostRoutine(endLiveStores); });
    if (const QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &KeyValueStore::flushAtEnd);
}

KeyValueStore::~KeyValueStore()
{
    {
        const QMutexLocker lock(&g_liveLock);
        g_live.remove(this);
    }
    const bool written = flushAtEnd();
    if (m_sharing != Sharing::Private || m_path.isEmpty()) return;
    const QMutexLocker lock(&g_liveLock);
    if (written || m_data->unreadable)
        g_unwrittenFiles.remove(m_path);
    else
        g_unwrittenFiles.insert(m_path, m_data);
    if (m_data.use_count() == 1) g_privateFiles.remove(m_path);
}

bool KeyValueStore::flushAtEnd()
{
    if (flush()) return true;
    // A private store's values stay with the writer, whose last try says what it could not write.
    if (m_sharing == Sharing::Shared && !m_data->unreadable)
        defaults::log(m_data->sharedTrouble.lost(m_path, m_pending.size()));
    return false;
}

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

QStringList KeyValueStore::load() const
{
    m_fileStamp = defaults::stampOf(m_path);
    QVariantMap values;
    QString why;
    switch (defaults::readStoreFile(m_path, values, &why)) {
    case defaults::FileRead::Read:
    case defaults::FileRead::Missing:
        break;
    case defaults::FileRead::Damaged:
        m_fileStamp.clear();
        break;
    case defaults::FileRead::Unreadable: {
        // Whatever it holds is kept as it is, and the values live in memory.
        bool first = false;
        {
            const QMutexLocker lock(&m_data->lock);
            first = !std::exchange(m_data->unreadable, true);
        }
        if (first)
            qWarning("defaults: cannot read %s: %s; it is kept as it is, and this run's changes stay in memory",
                     qPrintable(m_path), qPrintable(why));
        return {};
    }
    }
    // What this shared store changed and could not write yet stays over what the file holds, unless
    // another process has written that key since the edit: its write is the newer one.
    QStringList overtaken;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const auto inFile = values.constFind(it.key());
        if (!defaults::sameValue(inFile == values.cend() ? std::optional<QVariant>() : *inFile, it->base)) {
            overtaken << it.key();
            it = m_pending.erase(it);
            continue;
        }
        if (it->value)
            values.insert(it.key(), *it->value);
        else
            values.remove(it.key());
        ++it;
    }
    const QMutexLocker lock(&m_data->lock);
    m_data->unreadable = false;
    m_data->values = std::move(values);
    return overtaken;
}

QVariantMap KeyValueStore::snapshot() const
{
    const QMutexLocker lock(&m_data->lock);
    return m_data->values;
}

void KeyValueStore::refreshIfChangedOnDisk(bool always) const
{
    if (m_sharing != Sharing::Shared || m_path.isEmpty() || (!always && defaults::stampOf(m_path) == m_fileStamp))
        return;
    const QVariantMap before = snapshot();
    const QStringList overtaken = load();
    const QVariantMap after = snapshot();
    // Whoever reads first, the change is reported once, on a later turn (never inside a getter): every
    // key another process changed once watched, and always a key whose value this store reported
    // and another process's newer write replaced.
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    auto *self = const_cast<KeyValueStore *>(this);
    for (const QString &key : std::as_const(keys)) {
        if ((m_watcher || overtaken.contains(key)) &&
            (before.contains(key) != after.contains(key) || before.value(key) != after.value(key)))
            QMetaObject::invokeMethod(
                self, [self, key] { emit self->changed(key); }, Qt::QueuedConnection);
    }
}

void KeyValueStore::write(const std::function<void(QVariantMap &)> &edit, const QStringList &changedKeys)
{
    if (m_path.isEmpty()) {
        const QMutexLocker lock(&m_data->lock);
        edit(m_data->values);
    } else if (m_sharing == Sharing::Shared) {
        const paths::FileLock lock(m_path);
        // What the file holds now, read whole: no key is written from an older copy.
        refreshIfChangedOnDisk(true);
        {
            const QMutexLocker valuesLock(&m_data->lock);
            const auto valueOf = [&](const QString &key) {
                const auto it = m_data->values.constFind(key);
                return it == m_data->values.cend() ? std::nullopt : std::optional<QVariant>(*it);
            };
            // An edit keeps the value the file had when the key was first changed and not written.
            for (const QString &key : changedKeys)
                if (!m_pending.contains(key)) m_pending.insert(key, {std::nullopt, valueOf(key)});
            edit(m_data->values);
            for (const QString &key : changedKeys)
                m_pending[key].value = valueOf(key);
        }
        writeShared();
    } else {
        bool first = false;
        {
            const QMutexLocker lock(&m_data->lock);
            edit(m_data->values);
            first = m_data->unwritten.isEmpty();
            // A file that cannot be read is never written over: the values live in memory.
            if (!m_data->unreadable) m_data->unwritten.unite(QSet<QString>(changedKeys.cbegin(), changedKeys.cend()));
        }
        scheduleHandOver(first);
    }
    for (const QString &key : changedKeys)
        emit changed(key);
}

void KeyValueStore::scheduleHandOver(bool first)
{
    const QCoreApplication *app = QCoreApplication::instance();
    const bool here = thread() == QThread::currentThread();
    if (app && here && thread() == app->thread()) {
        // The main thread: at the end of this turn (before its loop starts, its first turn).
        if (first) QMetaObject::invokeMethod(this, &KeyValueStore::handOver, Qt::QueuedConnection);
    } else if (here && thread()->loopLevel() > 0) {
        // Another thread's loop, which may end with this very turn: now (the writer still takes
        // only the newest of what it is handed while it writes).
        handOver();
    } else {
        flush();
    }
}

void KeyValueStore::handOver()
{
    // Under the values' lock, so that of two threads' hand-overs the newer values go last.
    const QMutexLocker lock(&m_data->lock);
    if (m_data->unwritten.isEmpty()) return;
    defaults::FileWriter::instance().handOver(m_data->outbox, defaults::serialized(m_data->values),
                                              std::exchange(m_data->unwritten, {}));
}

bool KeyValueStore::flush()
{
    if (m_path.isEmpty()) return true;
    if (m_sharing == Sharing::Shared) return retryShared();
    handOver();
    return defaults::FileWriter::instance().flush(m_data->outbox) && !m_data->unreadable;
}

quint64 KeyValueStore::fileReplacements() const
{
    return m_data->outbox->replacements.load();
}

void KeyValueStore::setReplacementHookForTests(std::function<void(const QString &path)> hook)
{
    defaults::FileWriter::setReplacementHookForTests(std::move(hook));
}

bool KeyValueStore::writeShared(bool timed)
{
    // A file this store cannot read is never replaced: its other keys would be lost.
    if (m_data->unreadable) return false;
    int error = 0;
    const bool written =
        paths::writeFileAtomically(m_path, defaults::serialized(snapshot()), paths::Durability::Synced, &error);
    if (written) {
        m_data->outbox->replacements.fetch_add(1);
        m_pending.clear();
        m_fileStamp = defaults::stampOf(m_path);
    }
    defaults::log(m_data->sharedTrouble.note(m_path, written, error, timed));
    if (written) {
        if (m_retryTimer) m_retryTimer->stop();
    } else if (thread() == QThread::currentThread() && thread()->eventDispatcher()) {
        if (!m_retryTimer) {
            m_retryTimer = new QTimer(this);
            m_retryTimer->setSingleShot(true);
            connect(m_retryTimer, &QTimer::timeout, this, [this] { retryShared(true); });
        }
        m_retryTimer->start(m_data->sharedTrouble.nextPause());
    }
    return written;
}

bool KeyValueStore::retryShared(bool timed)
{
    if (m_pending.isEmpty()) return true;
    const paths::FileLock lock(m_path);
    refreshIfChangedOnDisk(true);
    // Another process's newer writes may have overtaken every edit: nothing of this store's is left
    // to write.
    return m_pending.isEmpty() || writeShared(timed);
}

bool KeyValueStore::holds(const QString &key, const QVariant &value) const
{
    // A shared store compares with what the file holds now: another process may have changed it.
    refreshIfChangedOnDisk();
    const QMutexLocker lock(&m_data->lock);
    const auto it = m_data->values.constFind(key);
    return it != m_data->values.cend() && defaults::sameValue(*it, value);
}

bool KeyValueStore::contains(const QString &key) const
{
    refreshIfChangedOnDisk();
    const QMutexLocker lock(&m_data->lock);
    return m_data->values.contains(key);
}

QVariant KeyValueStore::object(const QString &key) const
{
    refreshIfChangedOnDisk();
    const QMutexLocker lock(&m_data->lock);
    return m_data->values.value(key);
}

QStringList KeyValueStore::keys() const
{
    refreshIfChangedOnDisk();
    const QMutexLocker lock(&m_data->lock);
    return m_data->values.keys();
}

void KeyValueStore::put(const QString &key, QVariant value)
{
    Q_ASSERT(defaults::isAllowed(value));
    if (holds(key, value)) return;
    write([&](QVariantMap &m) { m.insert(key, std::move(value)); }, {key});
}

void KeyValueStore::setValues(const QList<std::pair<QString, QVariant>> &values)
{
    QList<std::pair<QString, QVariant>> changing;
    QStringList keys;
    for (const auto &[key, value] : values) {
        Q_ASSERT(defaults::isAllowed(value));
        if (holds(key, value)) continue;
        changing.append({key, value});
        keys.append(key);
    }
    if (changing.isEmpty()) return;
    write(
        [&](QVariantMap &m) {
            for (const auto &[key, value] : changing)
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
