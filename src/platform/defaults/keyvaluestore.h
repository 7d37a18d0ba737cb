#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace platform {

// A typed key-value store in place of the system's defaults domains. Values keep their kind:
// a Boolean, a 64-bit integer, a double, a string, bytes, a date, an array or a map; reading a key
// as another kind gives absent, and absent is distinct from any stored value.
//
// A store with a file path keeps every value in that file (0600, in a 0700 folder), replaced
// atomically on each write. A shared store (the application group suite) is also written by the
// tunnel extension: it notices changes made by other processes on the next read, and takes a file
// lock around each write so two processes never lose each other's keys. A store without a path
// lives in memory only and is what tests use.
class KeyValueStore : public QObject {
    Q_OBJECT
public:
    enum class Sharing { Private, Shared };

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

    // A shared store also reports the keys that another process changed, as soon as its file is
    // replaced (through the file system's change notices: nothing is polled). Main thread; calling
    // it again does nothing.
    void watchOutsideChanges();

signals:
    // A key this store wrote, or (once watched) one that another process changed.
    void changed(const QString &key);

private:
    void put(const QString &key, QVariant value);
    void refreshIfChangedOnDisk() const;
    void load() const;
    void write(const std::function<void(QVariantMap &)> &edit, const QStringList &changedKeys);

    QString m_path;
    Sharing m_sharing;
    mutable QVariantMap m_values;
    mutable QByteArray m_fileStamp;
    QObject *m_watcher = nullptr;
};

} // namespace platform
