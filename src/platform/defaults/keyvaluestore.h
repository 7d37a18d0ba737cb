#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

// A typed key-value store in place of the system's defaults domains. Values keep their kind:
// a Boolean, a 64-bit integer, a double, a string, bytes, a date, an array or a map; reading a key
// as another kind gives absent, and absent is distinct from any stored value.
//
// A store with a file path keeps every value in that file (0600, in a 0700 folder), replaced
// atomically (written aside, synced, renamed over). Writing the value a key already holds (the
// same kind and value) writes nothing and reports no change. A read never writes.
//
// When a write reaches the disk:
// - A private store (the standard domain) changes its values at once (a read right after sees
//   them, and `changed` is emitted before the setter returns), and at the end of the event-loop
//   turn (a queued call after the events already waiting), however many writes the turn made,
//   hands a copy of its values to the writer: a thread that replaces the file while the turn goes
//   on, so the turn never waits on the disk. While a replacement is under way, the newest values
//   handed over wait behind it in place of any older ones: the file gets the states in order, the
//   last one always. Without an application, or on a thread with no event loop running, the file
//   is replaced before the setter returns. flush() hands over what is left and waits until the
//   file holds it; the application's end (its quit and the application object's destruction), the
//   store's destruction and the making of another store over the same file in this process flush.
//   A crash or a kill loses what was written since the last replacement finished (the writes of
//   the events handled since and a replacement under way, milliseconds), never more: the file is
//   always one whole earlier state.
// - A shared store (the application group suite) is also written by the tunnel extension and the
//   widget: every write reaches its file before the setter returns (another process sees it on its
//   next read), under a file lock taken around the read-modify-write so two processes never lose
//   each other's keys. It notices changes made by other processes on the next read. Several values
//   changed together go in one setValues() call, one replacement.
// A store without a path lives in memory only and is what tests use.
class KeyValueStore : public QObject {
    Q_OBJECT
public:
    enum class Sharing { Private, Shared };
    // What a private store has handed over to the writer (the source file's own).
    struct Outbox;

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
    void setValues(const QList<std::pair<QString, QVariant>> &values);
    void remove(const QString &key);
    // Removes every key starting with `prefix` in one write.
    void removeWithPrefix(const QString &prefix);

    QString path() const { return m_path; }

    // Hands over what this store's turn changed now rather than at the end of the turn, and waits
    // until everything handed over is in the file: a store made over the file afterwards reads it.
    void flush();
    // How many times this store has replaced its file since it was made (for measurements; any
    // thread).
    quint64 fileReplacements() const;

    // A shared store also reports the keys that another process changed, as soon as its file is
    // replaced (through the file system's change notices: nothing is polled). Main thread; calling
    // it again does nothing.
    void watchOutsideChanges();

    // For tests: called before each replacement of a private store's file, on the thread that
    // replaces it, with the file's path (a test holds it there to play a slow disk). None by default.
    static void setReplacementHookForTests(std::function<void(const QString &path)> hook);

signals:
    // A key this store wrote, or (once watched) one that another process changed.
    void changed(const QString &key);

private:
    void put(const QString &key, QVariant value);
    void refreshIfChangedOnDisk() const;
    void load() const;
    void write(const std::function<void(QVariantMap &)> &edit, const QStringList &changedKeys);
    // True when `key` already holds exactly `value` (its kind included).
    bool holds(const QString &key, const QVariant &value) const;
    // The shared store's replacement, made before the setter returns.
    void writeFile();
    void scheduleFlush();
    // Hands the private store's values over to the writer, if they changed since the last time.
    void handOver();

    QString m_path;
    Sharing m_sharing;
    mutable QVariantMap m_values;
    mutable QByteArray m_fileStamp;
    QObject *m_watcher = nullptr;
    // A private store's values changed in memory and not yet in its file.
    bool m_unwritten = false;
    std::shared_ptr<Outbox> m_outbox;
};

} // namespace platform
