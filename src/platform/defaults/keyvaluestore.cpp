#include "platform/defaults/keyvaluestore.h"

#include "platform/paths/paths.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QtEndian>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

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

// Every private store with a file, so that what waits for the end of a turn is written when the
// application ends, and a second store made over the same file first sees the first one's writes.
QMutex g_liveLock;
QSet<KeyValueStore *> g_live;

QList<KeyValueStore *> liveStoresOfThisThread(const QString &path = {})
{
    const QMutexLocker lock(&g_liveLock);
    QList<KeyValueStore *> out;
    for (KeyValueStore *store : std::as_const(g_live))
        if (store->thread() == QThread::currentThread() && (path.isEmpty() || store->path() == path)) out.append(store);
    return out;
}

void flushLiveStores()
{
    for (KeyValueStore *store : liveStoresOfThisThread())
        store->flush();
}

// The same kind and the same stored form: 1 and 1.0, a null and an empty string, or two dates of
// one instant in other zones are different values here (each reads back as what was written).
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId()) return false;
    switch (a.typeId()) {
    case QMetaType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case QMetaType::QString: {
        const QString x = a.toString(), y = b.toString();
        return x.isNull() == y.isNull() && x == y;
    }
    case QMetaType::QByteArray: {
        const QByteArray x = a.toByteArray(), y = b.toByteArray();
        return x.isNull() == y.isNull() && x == y;
    }
    case QMetaType::QDateTime: {
        const QDateTime x = a.toDateTime(), y = b.toDateTime();
        return x == y && x.timeSpec() == y.timeSpec() && x.offsetFromUtc() == y.offsetFromUtc() &&
               x.timeZone() == y.timeZone();
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size()) return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!sameValue(x.at(i), y.at(i))) return false;
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap(), y = b.toMap();
        if (x.size() != y.size()) return false;
        for (auto i = x.cbegin(), j = y.cbegin(); i != x.cend(); ++i, ++j)
            if (i.key() != j.key() || !sameValue(i.value(), j.value())) return false;
        return true;
    }
    default:
        return a == b;
    }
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

// Reads a store file with every length and count it states checked against the bytes that remain
// before anything is allocated for it: a damaged file can never ask for more memory than its own
// size. Only the kinds a store keeps (and a few other fixed-size numbers) are read; anything else
// makes the file damaged.
class StoreReader {
public:
    explicit StoreReader(const QByteArray &data) : m_in(data) { m_in.setVersion(QDataStream::Qt_6_4); }

    bool read(QVariantMap &values)
    {
        quint32 magic = 0;
        m_in >> magic;
        return magic == kMagic && readMap(values, 0) && m_in.status() == QDataStream::Ok;
    }

private:
    // Nesting far deeper than any stored value means damage (and would exhaust the stack).
    static constexpr int kMaxDepth = 32;
    // The fewest bytes a stored value takes: its kind, its null flag and one byte (a bool).
    static constexpr qint64 kMinValueBytes = 4 + 1 + 1;
    static constexpr qint64 kMinStringBytes = 4;

    qint64 remaining() const { return m_in.device()->bytesAvailable(); }

    bool readCount(quint32 &count, qint64 minEntryBytes)
    {
        m_in >> count;
        return m_in.status() == QDataStream::Ok && qint64(count) * minEntryBytes <= remaining();
    }

    // Strings and byte arrays: a 4-byte length (all ones for a null one), then the bytes.
    template <typename T> bool readBlob(T &out)
    {
        const QByteArray head = m_in.device()->peek(4);
        if (head.size() != 4) return false;
        const quint32 length = qFromBigEndian<quint32>(head.constData());
        if (length != 0xFFFFFFFF && qint64(length) > remaining() - 4) return false;
        m_in >> out;
        return m_in.status() == QDataStream::Ok;
    }

    bool readMap(QVariantMap &map, int depth)
    {
        quint32 count = 0;
        if (depth > kMaxDepth || !readCount(count, kMinStringBytes + kMinValueBytes)) return false;
        for (quint32 i = 0; i < count; ++i) {
            QString key;
            QVariant value;
            if (!readBlob(key) || !readValue(value, depth + 1)) return false;
            map.insert(key, value);
        }
        return true;
    }

    bool readList(QVariantList &list, int depth)
    {
        quint32 count = 0;
        if (depth > kMaxDepth || !readCount(count, kMinValueBytes)) return false;
        list.reserve(count);
        for (quint32 i = 0; i < count; ++i) {
            QVariant value;
            if (!readValue(value, depth + 1)) return false;
            list.append(value);
        }
        return true;
    }

    bool readValue(QVariant &value, int depth)
    {
        quint32 type = 0;
        qint8 isNull = 0;
        m_in >> type >> isNull;
        if (m_in.status() != QDataStream::Ok) return false;
        switch (type) {
        case QMetaType::Bool:
        case QMetaType::LongLong:
        case QMetaType::Double:
        case QMetaType::QDateTime:
        // Not written by this store, but fixed in size: read rather than losing the whole file.
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Float: {
            // Fixed size, or (a date's time zone) read in bounded steps by the stream itself.
            const QMetaType kind{int(type)};
            value = QVariant(kind);
            return kind.load(m_in, value.data()) && m_in.status() == QDataStream::Ok;
        }
        case QMetaType::QString: {
            QString s;
            if (!readBlob(s)) return false;
            value = s;
            return true;
        }
        case QMetaType::QByteArray: {
            QByteArray b;
            if (!readBlob(b)) return false;
            value = b;
            return true;
        }
        case QMetaType::QVariantList: {
            QVariantList list;
            if (!readList(list, depth)) return false;
            value = list;
            return true;
        }
        case QMetaType::QVariantMap: {
            QVariantMap map;
            if (!readMap(map, depth)) return false;
            value = map;
            return true;
        }
        default:
            return false;
        }
    }

    QDataStream m_in;
};

QByteArray serialized(const QVariantMap &values)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << kMagic << values;
    return data;
}

std::mutex g_hookLock;
std::function<void(const QString &)> g_replacementHook;

std::function<void(const QString &)> replacementHook()
{
    const std::lock_guard lock(g_hookLock);
    return g_replacementHook;
}

} // namespace

// What a store has handed over to the writer, shared by the two. Every field but the path and the
// count is guarded by the writer's lock.
struct KeyValueStore::Outbox {
    QString path;
    // The newest values handed over and not yet begun: a newer hand-over replaces them.
    std::optional<QByteArray> waiting;
    // In the writer's queue (it has `waiting`, and is not being written).
    bool queued = false;
    quint64 handedOver = 0;
    // How many of the hand-overs are in the file (or failed): the values of the newest one
    // written cover every one before it.
    quint64 done = 0;
    std::atomic<quint64> replacements{0};
};

namespace {

// Replaces private stores' files on a thread of its own, so that the thread that changed the
// values never waits on the disk. One for the process, started by the first hand-over; at the
// process's end it writes what is still handed over and its thread is joined. A store's file is
// replaced one snapshot at a time, in the order they were handed over, with at most one waiting.
class FileWriter {
public:
    static FileWriter &instance()
    {
        // Never destroyed (a store may still hand over while the statics are destroyed): the
        // stopper below only ends its thread, after which hand-overs are written on the spot.
        static auto *writer = new FileWriter;
        static const Stopper stopper{writer};
        return *writer;
    }

    void handOver(const std::shared_ptr<KeyValueStore::Outbox> &box, QByteArray data)
    {
        std::unique_lock lock(m_lock);
        ++box->handedOver;
        if (m_stopped) {
            // The process is ending and the thread is gone: write in this one.
            const quint64 upTo = box->handedOver;
            lock.unlock();
            replace(*box, data);
            lock.lock();
            box->done = std::max(box->done, upTo);
            m_done.notify_all();
            return;
        }
        box->waiting = std::move(data);
        if (!box->queued) {
            box->queued = true;
            m_queue.push_back(box);
        }
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
        m_work.notify_one();
    }

    // Returns once everything handed over for `box` is written.
    void waitFor(const KeyValueStore::Outbox &box)
    {
        std::unique_lock lock(m_lock);
        m_done.wait(lock, [&] { return box.done == box.handedOver; });
    }

private:
    struct Stopper {
        FileWriter *writer;
        ~Stopper() { writer->stop(); }
    };

    void stop()
    {
        {
            const std::lock_guard lock(m_lock);
            m_stopping = true;
            m_work.notify_one();
        }
        if (m_thread.joinable()) m_thread.join();
        const std::lock_guard lock(m_lock);
        m_stopped = true;
    }

    void run()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_work.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) return;
            const std::shared_ptr<KeyValueStore::Outbox> box = std::move(m_queue.front());
            m_queue.pop_front();
            box->queued = false;
            QByteArray data = std::move(*box->waiting);
            box->waiting.reset();
            const quint64 upTo = box->handedOver;
            lock.unlock();
            replace(*box, data);
            data = {};
            lock.lock();
            box->done = upTo;
            m_done.notify_all();
        }
    }

    static void replace(KeyValueStore::Outbox &box, const QByteArray &data)
    {
        if (const auto hook = replacementHook()) hook(box.path);
        if (!paths::writeFileAtomically(box.path, data)) qWarning("defaults: could not write %s", qPrintable(box.path));
        box.replacements.fetch_add(1);
    }

    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<KeyValueStore::Outbox>> m_queue;
    bool m_stopping = false;
    bool m_stopped = false;
    std::thread m_thread;
};

} // namespace

KeyValueStore::KeyValueStore(QString path, Sharing sharing, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_sharing(sharing), m_outbox(std::make_shared<Outbox>())
{
    m_outbox->path = m_path;
    if (!m_path.isEmpty()) {
        paths::ensurePrivateDir(QFileInfo(m_path).absolutePath());
        paths::removeLeftoverWrites(m_path);
        // Another store of this process over the same file hands over what it has not written yet.
        for (KeyValueStore *other : liveStoresOfThisThread(m_path))
            other->flush();
        load();
    }
    if (!m_path.isEmpty() && m_sharing == Sharing::Private) {
        static std::once_flag atEnd;
        std::call_once(atEnd, [] { qAddPostRoutine(flushLiveStores); });
        if (const QCoreApplication *app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, this, &KeyValueStore::flush);
        const QMutexLocker lock(&g_liveLock);
        g_live.insert(this);
    }
}

KeyValueStore::~KeyValueStore()
{
    {
        const QMutexLocker lock(&g_liveLock);
        g_live.remove(this);
    }
    flush();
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

void KeyValueStore::load() const
{
    m_fileStamp = stampOf(m_path);
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_values.clear();
        return;
    }
    // A file larger than any store is never read in.
    QVariantMap values;
    const bool ok = file.size() <= kMaxStoreBytes && StoreReader(file.readAll()).read(values);
    if (!ok) {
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
    } else if (m_sharing == Sharing::Shared) {
        const paths::FileLock lock(m_path);
        refreshIfChangedOnDisk();
        edit(m_values);
        writeFile();
    } else {
        edit(m_values);
        scheduleFlush();
    }
    for (const QString &key : changedKeys)
        emit changed(key);
}

void KeyValueStore::scheduleFlush()
{
    if (m_unwritten) return;
    m_unwritten = true;
    // The end of this turn, when a loop will run one: the main thread's (before its loop starts, its
    // first turn), or another thread's while it runs its loop. Otherwise now.
    const QCoreApplication *app = QCoreApplication::instance();
    const bool loopAhead =
        app && thread() == QThread::currentThread() && (thread() == app->thread() || thread()->loopLevel() > 0);
    if (!loopAhead) {
        flush();
        return;
    }
    QMetaObject::invokeMethod(this, &KeyValueStore::handOver, Qt::QueuedConnection);
}

void KeyValueStore::handOver()
{
    if (!m_unwritten) return;
    m_unwritten = false;
    FileWriter::instance().handOver(m_outbox, serialized(m_values));
}

void KeyValueStore::flush()
{
    handOver();
    if (m_sharing == Sharing::Private && !m_path.isEmpty()) FileWriter::instance().waitFor(*m_outbox);
}

quint64 KeyValueStore::fileReplacements() const
{
    return m_outbox->replacements.load();
}

void KeyValueStore::setReplacementHookForTests(std::function<void(const QString &path)> hook)
{
    const std::lock_guard lock(g_hookLock);
    g_replacementHook = std::move(hook);
}

void KeyValueStore::writeFile()
{
    if (!paths::writeFileAtomically(m_path, serialized(m_values)))
        qWarning("defaults: could not write %s", qPrintable(m_path));
    m_outbox->replacements.fetch_add(1);
    m_fileStamp = stampOf(m_path);
}

bool KeyValueStore::holds(const QString &key, const QVariant &value) const
{
    refreshIfChangedOnDisk();
    const auto it = m_values.constFind(key);
    return it != m_values.cend() && sameValue(*it, value);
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
    if (holds(key, value)) return;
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
    QList<std::pair<QString, QVariant>> changing;
    QStringList keys;
    for (const auto &[key, value] : values) {
        Q_ASSERT(isAllowed(value));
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
