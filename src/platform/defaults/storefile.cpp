#include "platform/defaults/storefile.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::defaults {

namespace {

constexpr quint32 kMagic = 0x564B5631;      // "VKV1"
constexpr quint32 kMarksMagic = 0x564B4D31; // "VKM1"
// Far above any real store (a few hundred kilobytes at most).
constexpr qint64 kMaxStoreBytes = 64 * 1024 * 1024;

} // namespace

QByteArray stampOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return QByteArray::number(qulonglong(st.st_ino)) + ':' + QByteArray::number(qlonglong(st.st_size)) + ':' +
           QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
}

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

bool sameValue(const std::optional<QVariant> &a, const std::optional<QVariant> &b)
{
    return a.has_value() == b.has_value() && (!a || sameValue(*a, *b));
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

quint64 newWriteMark()
{
    return QRandomGenerator::system()->generate64();
}

QByteArray serialized(const QVariantMap &values, const WriteMarks &marks)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << kMagic << values;
    if (!marks.isEmpty()) {
        out << kMarksMagic << quint32(marks.size());
        // In key order: the same marks give the same bytes.
        QStringList keys = marks.keys();
        keys.sort();
        for (const QString &key : std::as_const(keys))
            out << key << marks.value(key);
    }
    return data;
}

namespace {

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

    // The write marks after the values, if any; a damaged tail gives none (the values stand).
    WriteMarks readMarks()
    {
        WriteMarks marks;
        quint32 magic = 0;
        quint32 count = 0;
        if (remaining() < 8) return marks;
        m_in >> magic;
        if (magic != kMarksMagic || !readCount(count, kMinStringBytes + 8)) return {};
        for (quint32 i = 0; i < count; ++i) {
            QString key;
            quint64 mark = 0;
            if (!readBlob(key)) return {};
            m_in >> mark;
            if (m_in.status() != QDataStream::Ok) return {};
            marks.insert(key, mark);
        }
        return marks;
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

} // namespace

FileRead readStoreFile(const QString &path, QVariantMap &values, QString *why, WriteMarks *marks)
{
    values.clear();
    if (marks) marks->clear();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return FileRead::Missing;
        if (why) *why = QString::fromLocal8Bit(::strerror(errno));
        return FileRead::Unreadable;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (why) *why = file.errorString();
        return FileRead::Unreadable;
    }
    // A file larger than any store is never read in.
    const bool tooLarge = file.size() > kMaxStoreBytes;
    const QByteArray content = tooLarge ? QByteArray() : file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (why) *why = file.errorString();
        return FileRead::Unreadable;
    }
    file.close();
    if (!tooLarge) {
        StoreReader reader(content);
        if (reader.read(values)) {
            if (marks) *marks = reader.readMarks();
            return FileRead::Read;
        }
    }
    // Kept aside for support rather than overwritten at the next write.
    // A damaged file that links lead to is put aside where it is, so the links stay links.
    values.clear();
    const QFileInfo info(path);
    const QString damaged = info.isSymLink() && info.exists() ? info.canonicalFilePath() : path;
    QFile::remove(damaged + QStringLiteral(".damaged"));
    QFile::rename(damaged, damaged + QStringLiteral(".damaged"));
    return FileRead::Damaged;
}

} // namespace platform::defaults
