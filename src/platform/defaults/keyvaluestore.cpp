#include "platform/defaults/keyvaluestore.h"

#include "platform/clock/clock.h"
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

// Tells the log when a store's file cannot be read and when it reads again: one line for each change
// of state, however often the file flaps between the two, and at most one of each kind a minute. A
// change told nothing because its kind spoke less than a minute ago is told once that minute is
// over, if it still holds (the store's probe comes back for it). And once, what a last flush that
// could not read the file leaves unwritten.
class ReadTrouble {
public:
    static constexpr std::chrono::minutes kQuietTime{1};

    std::optional<QString> unreadable(const QString &path, const QString &why)
    {
        m_unreadable = true;
        m_why = why;
        return due(path);
    }
    std::optional<QString> readAgain(const QString &path, qsizetype meanwhile)
    {
        m_unreadable = false;
        m_meanwhile += meanwhile;
        m_lossTold = false;
        return due(path);
    }
    // The line the state owes, once its kind may speak again.
    std::optional<QString> due(const QString &path)
    {
        if (m_unreadable == m_toldUnreadable) {
            if (!m_unreadable) m_meanwhile = 0;
            return std::nullopt;
        }
        const std::chrono::nanoseconds now = Clock::shared().continuous();
        std::optional<std::chrono::nanoseconds> &last = m_told[m_unreadable ? 0 : 1];
        if (last && now - *last < kQuietTime) return std::nullopt;
        last = now;
        m_toldUnreadable = m_unreadable;
        if (m_unreadable)
            return QStringLiteral("defaults: cannot read %1: %2; it is kept as it is, and this run's changes stay in "
                                  "memory until it can be read")
                .arg(path, m_why);
        return QStringLiteral("defaults: %1 is read again; %2 values changed meanwhile are kept over what it holds")
            .arg(path, QString::number(std::exchange(m_meanwhile, 0)));
    }
    // How long until an owed line may be told (none: nothing is owed).
    std::optional<std::chrono::milliseconds> owedIn() const
    {
        if (m_unreadable == m_toldUnreadable) return std::nullopt;
        const std::optional<std::chrono::nanoseconds> &last = m_told[m_unreadable ? 0 : 1];
        const auto left = last ? *last + kQuietTime - Clock::shared().continuous() : std::chrono::nanoseconds(0);
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
    }
    // After the last flush, the file still unreadable: the line saying that `count` changed values
    // never reached it; once until it reads again.
    std::optional<QString> lost(const QString &path, qsizetype count)
    {
        if (count == 0 || std::exchange(m_lossTold, true)) return std::nullopt;
        return QStringLiteral("defaults: %1 changed values were not written to %2: it could not be read")
            .arg(QString::number(count), path);
    }

private:
    bool m_unreadable = false;
    bool m_toldUnreadable = false;
    bool m_lossTold = false;
    QString m_why;
    qsizetype m_meanwhile = 0;
    // When the last line of each kind was told: "cannot read", "read again".
    std::optional<std::chrono::nanoseconds> m_told[2];
};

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
    // A shared store's file's write marks, as it last read or wrote them (its own thread's).
    defaults::WriteMarks marks;
    // The file exists but cannot be read: it is never written, and the values live in memory until
    // it is read again; `unwritten` keeps the keys changed meanwhile.
    bool unreadable = false;
    // A private store's file's stamp when it could not be read (guarded by `lock`).
    QByteArray unreadableStamp;
    // The file was read again with changes of this run to write over it: the next write hands over
    // (guarded by `lock`).
    bool joined = false;
    // Of a private store's keys changed while the file could not be read, those set only because
    // they were absent: the file's value goes over them once it reads (guarded by `lock`).
    QSet<QString> inPlaceOfAbsent;
    // What the log was told of the file's reads (guarded by `lock`).
    ReadTrouble readTrouble;

    bool isUnreadable() const
    {
        const QMutexLocker locked(&lock);
        return unreadable;
    }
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
    // A store of the main thread flushes on whichever thread ends the application: a display lost
    // while the window draws may end it on the render thread, while the main thread waits on that
    // thread and never comes back. A store of another thread flushes there, as its loop takes it.
    if (const QCoreApplication *app = QCoreApplication::instance())
        connect(
            app, &QCoreApplication::aboutToQuit, this,
            [this, app] {
                if (thread() == app->thread() || thread() == QThread::currentThread())
                    flushAtEnd();
                else
                    QMetaObject::invokeMethod(
                        this, [this] { flushAtEnd(); }, Qt::QueuedConnection);
            },
            Qt::DirectConnection);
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
    if (written || m_data->isUnreadable())
        g_unwrittenFiles.remove(m_path);
    else
        g_unwrittenFiles.insert(m_path, m_data);
    if (m_data.use_count() == 1) g_privateFiles.remove(m_path);
}

bool KeyValueStore::flushAtEnd()
{
    if (flush()) return true;
    std::optional<QString> line;
    {
        const QMutexLocker lock(&m_data->lock);
        // The changes made while the file could not be read stay in memory, and end with it.
        if (m_data->unreadable)
            line = m_data->readTrouble.lost(m_path,
                                            m_sharing == Sharing::Shared ? m_pending.size() : m_data->unwritten.size());
    }
    // A private store's values stay with the writer, whose last try says what it could not write.
    if (!line && m_sharing == Sharing::Shared && !m_data->isUnreadable())
        line = m_data->sharedTrouble.lost(m_path, m_pending.size());
    defaults::log(line);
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

void KeyValueStore::noteRead(bool unreadable, const QString &why, qsizetype meanwhile) const
{
    std::optional<QString> line;
    {
        const QMutexLocker lock(&m_data->lock);
        line =
            unreadable ? m_data->readTrouble.unreadable(m_path, why) : m_data->readTrouble.readAgain(m_path, meanwhile);
    }
    defaults::log(line);
    armProbe();
}

void KeyValueStore::armProbe() const
{
    if (m_path.isEmpty() || thread() != QThread::currentThread() || !thread()->eventDispatcher()) return;
    std::optional<std::chrono::milliseconds> wait;
    {
        const QMutexLocker lock(&m_data->lock);
        // A line owed is looked at as often, and told when its minute is over.
        wait = m_data->readTrouble.owedIn();
        if (m_data->unreadable || wait) wait = std::min(wait.value_or(m_probePause), m_probePause);
    }
    if (!wait) {
        m_probePause = defaults::WriteTrouble::kFirstPause;
        if (m_probe) m_probe->stop();
        return;
    }
    if (!m_probe) {
        auto *self = const_cast<KeyValueStore *>(this);
        m_probe = new QTimer(self);
        m_probe->setSingleShot(true);
        connect(m_probe, &QTimer::timeout, self, &KeyValueStore::probe);
    }
    if (!m_probe->isActive() || m_probe->remainingTimeAsDuration() > *wait) m_probe->start(*wait);
}

void KeyValueStore::probe()
{
    // A file that could not be read is tried again (a second, doubled by each try that fails, up
    // to 30 s): once it reads, the changes kept meanwhile are written.
    m_probePause = std::min(m_probePause * 2, defaults::WriteTrouble::kLongestPause);
    readAgain(true);
    std::optional<QString> line;
    {
        const QMutexLocker lock(&m_data->lock);
        line = m_data->readTrouble.due(m_path);
    }
    defaults::log(line);
    armProbe();
}

void KeyValueStore::writeKept()
{
    if (m_sharing == Sharing::Shared) {
        if (!m_pending.isEmpty()) retryShared();
    } else {
        handOver();
    }
}

bool KeyValueStore::overtaken(const QString &key, const Edit &edit, const QVariantMap &values,
                              const defaults::WriteMarks &marks)
{
    const auto inFile = values.constFind(key);
    if (!defaults::sameValue(inFile == values.cend() ? std::optional<QVariant>() : *inFile, edit.base)) return true;
    // The same value, but written again since by another process (set and set back, or an ask
    // made again). A file written without marks says nothing of who wrote it: its values decide.
    for (auto it = edit.against.cbegin(); it != edit.against.cend(); ++it) {
        const auto now = marks.constFind(it.key());
        if (now != marks.cend() && (!it.value() || *it.value() != *now)) return true;
    }
    return false;
}

KeyValueStore::Reload KeyValueStore::load() const
{
    m_fileStamp = defaults::stampOf(m_path);
    QVariantMap values;
    defaults::WriteMarks marks;
    QString why;
    switch (defaults::readStoreFile(m_path, values, &why, &marks)) {
    case defaults::FileRead::Read:
    case defaults::FileRead::Missing:
        break;
    case defaults::FileRead::Damaged:
        m_fileStamp.clear();
        break;
    case defaults::FileRead::Unreadable: {
        // Whatever it holds is kept as it is, and the values live in memory until it reads again.
        {
            const QMutexLocker lock(&m_data->lock);
            m_data->unreadable = true;
            m_data->unreadableStamp = m_fileStamp;
        }
        noteRead(true, why);
        return {};
    }
    }
    // What this shared store changed and could not write yet stays over what the file holds, unless
    // another process has written that key (or a key it answers) since the edit: its write is the
    // newer one. An edit made while the file could not be read is one against what the file holds
    // now, and stands from here as any other (a value set only because the key was absent gives way
    // to the file's value of it).
    Reload reload;
    reload.readAgain = m_data->isUnreadable();
    qsizetype meanwhile = 0;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const auto inFile = values.constFind(it.key());
        if (it->blind ? it->inPlaceOfAbsent && inFile != values.cend() : overtaken(it.key(), *it, values, marks)) {
            reload.overtaken << it.key();
            it = m_pending.erase(it);
            continue;
        }
        if (it->blind) {
            ++meanwhile;
            it->blind = false;
            it->inPlaceOfAbsent = false;
            it->base = inFile == values.cend() ? std::nullopt : std::optional<QVariant>(*inFile);
            for (auto mark = it->against.begin(); mark != it->against.end(); ++mark) {
                const auto now = marks.constFind(mark.key());
                mark.value() = now == marks.cend() ? std::nullopt : std::optional<quint64>(*now);
            }
        }
        if (it->value)
            values.insert(it.key(), *it->value);
        else
            values.remove(it.key());
        ++it;
    }
    {
        const QMutexLocker lock(&m_data->lock);
        m_data->unreadable = false;
        m_data->values = std::move(values);
        m_data->marks = std::move(marks);
    }
    if (reload.readAgain) {
        noteRead(false, {}, meanwhile);
        // What was kept meanwhile is written as soon as the file reads (on a later turn: this may be
        // a getter's read).
        if (meanwhile > 0)
            QMetaObject::invokeMethod(const_cast<KeyValueStore *>(this), &KeyValueStore::writeKept,
                                      Qt::QueuedConnection);
    }
    return reload;
}

bool KeyValueStore::readAgain(bool always) const
{
    if (m_path.isEmpty() || !m_data->isUnreadable()) return false;
    if (m_sharing == Sharing::Shared) {
        refreshIfChangedOnDisk(always);
        return !m_data->isUnreadable();
    }
    QStringList shown;
    qsizetype meanwhile = 0;
    {
        QMutexLocker lock(&m_data->lock);
        if (!m_data->unreadable) return false;
        const QByteArray stamp = defaults::stampOf(m_path);
        if (!always && stamp == m_data->unreadableStamp) return false;
        m_data->unreadableStamp = stamp;
        QVariantMap values;
        QString why;
        if (defaults::readStoreFile(m_path, values, &why) == defaults::FileRead::Unreadable) {
            lock.unlock();
            noteRead(true, why);
            return false;
        }
        // The changes made meanwhile go over what the file holds, but for values set only because
        // their key was absent, where the file holds one.
        for (const QString &key : std::as_const(m_data->inPlaceOfAbsent))
            if (values.contains(key)) m_data->unwritten.remove(key);
        m_data->inPlaceOfAbsent.clear();
        for (const QString &key : std::as_const(m_data->unwritten)) {
            const auto mine = m_data->values.constFind(key);
            if (mine == m_data->values.cend())
                values.remove(key);
            else
                values.insert(key, *mine);
        }
        QStringList keys = values.keys() + m_data->values.keys();
        keys.removeDuplicates();
        for (const QString &key : std::as_const(keys))
            if (values.contains(key) != m_data->values.contains(key) ||
                !defaults::sameValue(values.value(key), m_data->values.value(key)))
                shown << key;
        meanwhile = m_data->unwritten.size();
        m_data->values = std::move(values);
        m_data->joined = meanwhile > 0;
        m_data->unreadable = false;
    }
    noteRead(false, {}, meanwhile);
    // What the file brought is told on a later turn (never inside a getter), and what was kept
    // meanwhile handed over then.
    auto *self = const_cast<KeyValueStore *>(this);
    if (meanwhile > 0) QMetaObject::invokeMethod(self, &KeyValueStore::writeKept, Qt::QueuedConnection);
    for (const QString &key : std::as_const(shown))
        QMetaObject::invokeMethod(
            self, [self, key] { emit self->changed(key); }, Qt::QueuedConnection);
    return true;
}

QVariantMap KeyValueStore::snapshot() const
{
    const QMutexLocker lock(&m_data->lock);
    return m_data->values;
}

void KeyValueStore::refreshIfChangedOnDisk(bool always) const
{
    if (m_sharing == Sharing::Private) {
        // A file that could not be read is read again once it changed.
        readAgain(always);
        return;
    }
    if (m_path.isEmpty() || (!always && defaults::stampOf(m_path) == m_fileStamp)) return;
    const QVariantMap before = snapshot();
    const Reload reload = load();
    const QStringList &overtaken = reload.overtaken;
    const QVariantMap after = snapshot();
    // Whoever reads first, the change is reported once, on a later turn (never inside a getter): every
    // key another process changed once watched, always a key whose value this store reported and
    // another process's newer write replaced, and every key a file read again brought.
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    auto *self = const_cast<KeyValueStore *>(this);
    for (const QString &key : std::as_const(keys)) {
        if ((m_watcher || reload.readAgain || overtaken.contains(key)) &&
            (before.contains(key) != after.contains(key) || before.value(key) != after.value(key)))
            QMetaObject::invokeMethod(
                self, [self, key] { emit self->changed(key); }, Qt::QueuedConnection);
    }
}

void KeyValueStore::write(const std::function<void(QVariantMap &)> &edit, const QStringList &changedKeys,
                          const QStringList &answers, Origin origin)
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
            const auto markOf = [&](const QString &key) {
                const auto it = m_data->marks.constFind(key);
                return it == m_data->marks.cend() ? std::nullopt : std::optional<quint64>(*it);
            };
            // An edit keeps the value and the marks the file had when the key was first changed and
            // not written, and of the keys it answers (when the file could not be read, those it has
            // once it reads).
            const bool blind = m_data->unreadable;
            const auto markNow = [&](const QString &key) { return blind ? std::nullopt : markOf(key); };
            for (const QString &key : changedKeys) {
                auto it = m_pending.find(key);
                const bool made = it == m_pending.end();
                if (made) {
                    it = m_pending.insert(key, {std::nullopt, valueOf(key), {}, blind});
                    it->against.insert(key, markNow(key));
                }
                // A chosen value made blind is never turned into one that gives way.
                it->inPlaceOfAbsent = it->blind && origin == Origin::InPlaceOfAbsent && (made || it->inPlaceOfAbsent);
                for (const QString &asked : answers)
                    if (!it->against.contains(asked)) it->against.insert(asked, markNow(asked));
            }
            edit(m_data->values);
            for (const QString &key : changedKeys)
                m_pending[key].value = valueOf(key);
        }
        writeShared();
    } else {
        // A file that could not be read is tried again at each change.
        readAgain(true);
        bool first = false;
        {
            const QMutexLocker lock(&m_data->lock);
            edit(m_data->values);
            for (const QString &key : changedKeys) {
                // While the file cannot be read, a value set only because its key was absent gives
                // way to the file's once it reads; a chosen one never does.
                if (m_data->unreadable && origin == Origin::InPlaceOfAbsent &&
                    (!m_data->unwritten.contains(key) || m_data->inPlaceOfAbsent.contains(key)))
                    m_data->inPlaceOfAbsent.insert(key);
                else
                    m_data->inPlaceOfAbsent.remove(key);
            }
            first = m_data->unwritten.isEmpty() || std::exchange(m_data->joined, false);
            m_data->unwritten.unite(QSet<QString>(changedKeys.cbegin(), changedKeys.cend()));
        }
        // A file that cannot be read is never written over: the values live in memory meanwhile.
        if (!m_data->isUnreadable()) scheduleHandOver(first);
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
    if (m_data->unwritten.isEmpty() || m_data->unreadable) return;
    m_data->joined = false;
    defaults::FileWriter::instance().handOver(m_data->outbox, defaults::serialized(m_data->values),
                                              std::exchange(m_data->unwritten, {}));
}

bool KeyValueStore::flush()
{
    if (m_path.isEmpty()) return true;
    if (m_sharing == Sharing::Shared) return retryShared();
    readAgain(true);
    handOver();
    return defaults::FileWriter::instance().flush(m_data->outbox) && !m_data->isUnreadable();
}

bool KeyValueStore::fileUnreadable() const
{
    readAgain(false);
    return m_data->isUnreadable();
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
    if (m_data->isUnreadable()) return false;
    // The keys this write changes get its mark; the others keep those the file gave them.
    defaults::WriteMarks marks = m_data->marks;
    const quint64 mark = defaults::newWriteMark();
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        marks.insert(it.key(), mark);
    int error = 0;
    const bool written =
        paths::writeFileAtomically(m_path, defaults::serialized(snapshot(), marks), paths::Durability::Synced, &error);
    if (written) {
        m_data->outbox->replacements.fetch_add(1);
        m_data->marks = std::move(marks);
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
    if (m_pending.isEmpty()) {
        // Nothing to write; a file that could not be read is tried again all the same.
        readAgain(true);
        return !m_data->isUnreadable();
    }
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

void KeyValueStore::answer(const QString &key, const QVariant &value, const QStringList &askedWith)
{
    Q_ASSERT(defaults::isAllowed(value));
    if (holds(key, value)) return;
    write([&](QVariantMap &m) { m.insert(key, value); }, {key}, askedWith);
}

void KeyValueStore::setValues(const QList<std::pair<QString, QVariant>> &values, Origin origin)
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
        keys, {}, origin);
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
