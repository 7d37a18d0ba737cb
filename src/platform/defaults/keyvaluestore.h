#pragma once

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace platform {

// A typed key-value store in place of the system's defaults domains. Values keep their kind:
// a Boolean, a 64-bit integer, a double, a string, bytes, a date, an array or a map; reading a key
// as another kind gives absent, and absent is distinct from any stored value.
//
// A store with a file path keeps every value in that file (0600, in a 0700 folder), replaced
// atomically (written aside, synced, renamed over): the file is always one whole state the store
// had, never a short or empty one. Writing the value a key already holds (the same kind and value)
// writes nothing and reports no change. A read never writes.
//
// When a write reaches the disk:
// - A private store (the standard domain) changes its values at once (a read right after sees
//   them, and `changed` is emitted before the setter returns), and hands a copy of its values to
//   the writer (filewriter.h): a thread that replaces the file while the turn goes on, so the turn
//   never waits on the disk. On the main thread it hands over at the end of the event-loop turn (a
//   queued call after the events already waiting), however many writes the turn made; on another
//   thread with its loop running, at each write (that loop may end with the turn); on a thread with
//   no loop running, or without an application, the file is replaced before the setter returns.
//   While a replacement is under way, the newest values handed over wait behind it in place of any
//   older ones: the file gets the states in order, the last one always. flush() hands over what is
//   left and waits until the writer has tried it; the application's quit, the application object's
//   destruction, the store's destruction and the making of another store over the same file flush.
//   Private stores over one file in this process share their values: each sees the others' writes
//   at once, and the file gets them all (each emits `changed` for its own writes only). They may
//   live on different threads.
// - A shared store (the application group suite) is also written by the tunnel extension and the
//   widget: every write reaches its file before the setter returns (another process sees it on its
//   next read), under a file lock taken around the read-modify-write so two processes never lose
//   each other's keys (the file read whole under that lock, so no key is written from an older
//   copy). It notices changes made by other processes on the next read, and judges "already held"
//   on the file's current value. Several values changed together go in one setValues() call, one
//   replacement.
// A store without a path lives in memory only and is what tests use.
//
// When the disk refuses a write (full, read-only, not ours to write): the file keeps its old
// content, the store keeps the values it could not write (reads see them) and writes them, with the
// newest values, again after a pause (a second, doubled by each such try that fails, up to 30 s,
// and a second again once a write works), at a shared store's next write and at flush(), so that a
// clean quit after the disk came back loses nothing. A private store's change waits for the next
// try, brought forward to a second after the last one: the turns do not meet the refusing disk, and
// a change made once the disk takes writes again reaches the file within about a second, however
// long the pause had grown. A change made while a refused try is under way is never replaced by
// that try's older values. A private store destroyed before its file took its values leaves them
// with the writer, and a store made over that file later takes them up (nothing older is written
// over its changes). A shared store's kept edit is an edit of one key against the value and the
// write mark the file had when it was made (the file notes which replacement last wrote each key:
// storefile.h): once another process has written that key since, even with the value it had (set
// and set back), its newer write wins, the edit is dropped and `changed` reports the key; the same
// holds for an answer() once another process writes the keys of its ask again, and for an edit of a
// key that had no write mark when it was made (another process's write gives it one). An edit nobody
// overtook, a removal included, stays over what the file holds at every reload. A file written by
// a writer that keeps no marks is judged on its values alone. The log says once when a file's writes start failing,
// with the reason, and once when they work again; when the last try, at the application's end (or a
// shared store's destruction), fails too, one line says how many changed values were not written to
// which file.
//
// A file that exists but cannot be read (another user's, a disk that fails to give it) is never
// written over: the store runs with its values in memory (flush() is false, fileUnreadable() true).
// It is read again at each change, each flush() (a shared store's tries included), at a read once
// its stamp (inode, size, time) changed, and by the store itself after a pause (a second, doubled by
// each read that fails, up to 30 s; on the store's thread, while its loop runs). Once it reads, the
// changes made meanwhile go over what it holds (none is taken for overtaken) and are written at once
// (on a later turn, not waiting for the next change): each is from then an edit against the value
// and the write marks the file had as it read, so it stands over refused writes and reloads until
// another process writes its key. A value set in place of an absent one (Origin::InPlaceOfAbsent: a
// default, a first-seen time, a state made from nothing) gives way to the file's value of its key
// instead, and is written only where the file lacks the key. The keys the file brought are reported
// by `changed` on a later turn. The log says when the file cannot be read and when it reads again
// (with how many changes were kept over it): one line for each change of state, however often the
// file flaps, at most one of each kind a minute (a change the minute kept quiet is told once it is
// over, if it still holds). A quit (flushAtEnd()) that leaves changes unwritten because the file
// cannot be read says so once.
//
// What a kill or a crash loses: of a shared store, only writes that failed (the log said so). Of a
// private store, every change made after the values of the last replacement that finished were
// handed over: with the disk well, the changes of up to three replacements' time and the turn under
// way (a replacement's time is what a flush() after one write takes: on a disk that replaces the
// file in 5 ms, some 15 ms of changes); while the disk refuses, everything since the last
// replacement that worked, and once it takes writes again, up to a second more (until a change made
// then is tried) or, with no change made after it, until the next try (at most 30 s). The file
// always holds at least that replacement's values, whole.
class KeyValueStore : public QObject {
    Q_OBJECT
public:
    enum class Sharing { Private, Shared };
    // Why a value is written: `Chosen`, a change someone made; `InPlaceOfAbsent`, a value set only
    // because its key was absent (a default, a first-seen time, a state built from nothing). They
    // differ only while the file cannot be read: once it reads, a value set in place of absent
    // gives way to the file's value of that key (and `changed` reports the key), and is written
    // only where the file lacks it.
    enum class Origin { Chosen, InPlaceOfAbsent };
    // A store's values, shared by the private stores over one file.
    struct Values;

    explicit KeyValueStore(QString path = {}, Sharing sharing = Sharing::Private, QObject *parent = nullptr);
    ~KeyValueStore() override;

    // The standard domain and the application group suite. Tests may install their own.
    static KeyValueStore &standard();
    static KeyValueStore &group();
    static void setStandard(KeyValueStore *store);
    static void setGroup(KeyValueStore *store);

    bool contains(const QString &key) const;
    QVariant object(const QString &key) const;
    QStringList keys() const;

    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> intValue(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QByteArray> bytesValue(const QString &key) const;
    std::optional<QDateTime> dateValue(const QString &key) const;
    std::optional<QVariantList> arrayValue(const QString &key) const;
    std::optional<QStringList> stringArrayValue(const QString &key) const;
    std::optional<QVariantMap> mapValue(const QString &key) const;

    void setBool(const QString &key, bool value);
    void setInt(const QString &key, qint64 value);
    void setDouble(const QString &key, double value);
    void setString(const QString &key, const QString &value);
    void setBytes(const QString &key, const QByteArray &value);
    void setDate(const QString &key, const QDateTime &value);
    void setArray(const QString &key, const QVariantList &value);
    void setStringArray(const QString &key, const QStringList &value);
    void setMap(const QString &key, const QVariantMap &value);
    // Writes several values in one file replacement; `changed` follows in the given order. Each
    // value must be one of the kinds above (integers as qlonglong).
    void setValues(const QList<std::pair<QString, QVariant>> &values, Origin origin = Origin::Chosen);
    void remove(const QString &key);
    // Sets `key` to `value` in answer to an ask another process makes by writing `key` with the
    // keys `askedWith` (such as the ask's time). In a shared store, until the answer is in the file,
    // another process's later write of any of those keys is a newer ask: the answer yields to it as
    // to a newer write of `key` (`changed` reports the key), even when the ask writes the very
    // values the answer was made against. Elsewhere it is a plain write of `key`.
    void answer(const QString &key, const QVariant &value, const QStringList &askedWith);
    // Removes every key starting with `prefix` in one write.
    void removeWithPrefix(const QString &prefix);

    QString path() const { return m_path; }
    // True while the store's file exists but could not be read: what it holds is unknown.
    bool fileUnreadable() const;

    // Flushes at the application's quit or end, or the store's: when that fails, the log says what
    // is lost.
    bool flushAtEnd();

    // Hands over what this store's turn changed now rather than at the end of the turn (and tries
    // again at once what the disk refused), and waits until the writer has tried everything handed
    // over. True when the file holds every value; false when the disk refused (the values are kept
    // and tried again) or the file cannot be read (the values stay in memory).
    bool flush();
    // How many times this store's file was replaced since its values were read from it (for
    // measurements; any thread).
    quint64 fileReplacements() const;

    // A shared store also reports the keys that another process changed, as soon as its file is
    // replaced (through the file system's change notices: nothing is polled). Main thread; calling
    // it again does nothing.
    void watchOutsideChanges();

    // For tests: called before each try at replacing a private store's file, on the thread that
    // replaces it, with the file's path (a test holds it there to play a slow disk). None by default.
    static void setReplacementHookForTests(std::function<void(const QString &path)> hook);

signals:
    // A key this store wrote, or (once watched) one that another process changed.
    void changed(const QString &key);

private:
    // What a shared store changed and has not written yet: a key's value (none for a removal), the
    // file's value of that key when the edit was made (none: absent), and the write marks then of
    // that key and of the keys the edit answers (none: no mark).
    struct Edit {
        std::optional<QVariant> value;
        std::optional<QVariant> base;
        QHash<QString, std::optional<quint64>> against;
        // Made while the file could not be read: nothing is known of what it was made against (the
        // file's value and marks once it reads stand for that).
        bool blind = false;
        // Made blind, only because the key was absent: the file's value goes over it.
        bool inPlaceOfAbsent = false;
    };
    struct Reload {
        // The keys whose edit another process's newer write overtook (the edit is dropped).
        QStringList overtaken;
        // The file could not be read before.
        bool readAgain = false;
    };

    void put(const QString &key, QVariant value);
    // Reads the file again when it changed since it was last read (or `always`); a private store's
    // only when it could not be read.
    void refreshIfChangedOnDisk(bool always = false) const;
    // Reads the file, this shared store's unwritten edits over it.
    Reload load() const;
    // True when another process's write since the edit was made (seen in the file's `values` and
    // `marks`) overtook it.
    static bool overtaken(const QString &key, const Edit &edit, const QVariantMap &values,
                          const QHash<QString, quint64> &marks);
    // A store whose file could not be read reads it again (when its stamp changed, or `always`),
    // the changes made meanwhile over it; true when it did now.
    bool readAgain(bool always) const;
    QVariantMap snapshot() const;
    // `answers`: the keys of another process's ask that the edit answers (see answer()).
    void write(const std::function<void(QVariantMap &)> &edit, const QStringList &changedKeys,
               const QStringList &answers = {}, Origin origin = Origin::Chosen);
    // Tells the log (see ReadTrouble) that the file could not be read (`why`) or reads again with
    // `meanwhile` changes kept over it, and keeps the probe going while it is needed.
    void noteRead(bool unreadable, const QString &why, qsizetype meanwhile = 0) const;
    // While the file cannot be read, or the log owes a line, the store comes back to it (this
    // store's thread, with its loop running).
    void armProbe() const;
    void probe();
    // Writes (a shared store) or hands over (a private one) the changes kept while the file could
    // not be read.
    void writeKept();
    // True when `key` already holds exactly `value` (its kind included).
    bool holds(const QString &key, const QVariant &value) const;
    // A private store's hand-over after a write: `first` when its values had nothing unwritten.
    void scheduleHandOver(bool first);
    // Hands the private store's values over to the writer, if they changed since the last time.
    void handOver();
    // The shared store's replacement, made before the setter returns; false when the disk refused.
    // `timed`: a try made when the pause after a failed one was over.
    bool writeShared(bool timed = false);
    // Writes again what the shared store could not write.
    bool retryShared(bool timed = false);

    QString m_path;
    Sharing m_sharing;
    std::shared_ptr<Values> m_data;
    mutable QByteArray m_fileStamp;
    QObject *m_watcher = nullptr;
    mutable QMap<QString, Edit> m_pending;
    QTimer *m_retryTimer = nullptr;
    mutable QTimer *m_probe = nullptr;
    mutable std::chrono::milliseconds m_probePause{1000};
};

} // namespace platform
