// What other processes of the user leave for the application: the disconnect request in the group
// suite (read, honoured when fresh, cleared) and the live-activity state record. The first byte
// picks the reader, the rest is the input.

#include "fuzzinput.h"
#include "platform/defaults/keyvaluestore.h"
#include "storefile.h"
#include "testing/fakedarwinnotifycenter.h"
#include "testing/manualclock.h"
#include "tunnel/crossprocessrequests.h"
#include "tunnel/vpnactivityattributes.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace {

using tunnel::CrossProcessRequests;
using ContentState = tunnel::VPNActivityAttributes::ContentState;

// A date stored at a fixed offset of 0 s from UTC (an offset, or a zone without transitions) is
// the same instant as that date in UTC, and may read back as the latter: such dates are compared
// in UTC, wherever they lie. One that is no instant (its day invalid) has nothing to convert and
// may read back in UTC all the same: its day and time are compared, in UTC. Any other offset or
// zone is compared as stored.
QVariant inUtc(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        const bool fixedZero =
            date.offsetFromUtc() == 0 &&
            (date.timeSpec() == Qt::OffsetFromUTC ||
             (date.timeSpec() == Qt::TimeZone && date.timeZone().isValid() && !date.timeZone().hasTransitions()));
        if (!fixedZero) return value;
        return date.isValid() ? QVariant(date.toUTC()) : QVariant(QDateTime(date.date(), date.time(), Qt::UTC));
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant &e : list)
            e = inUtc(e);
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (QVariant &e : map)
            e = inUtc(e);
        return map;
    }
    default:
        return value;
    }
}

// Values compared through their stored form, so that a NaN equals itself.
QByteArray storedForm(const QVariantMap &values)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_4);
    stream << inUtc(values).toMap();
    return out;
}

// The suite's file as another process left it. The check clears a request whatever its age,
// honours it once when it is less than 10 s old (or from the future), and keeps every other value
// of the suite as it was.
void disconnectRequest(const QByteArray &file)
{
    static platform::FakeDarwinNotifyCenter center;
    const QString flagKey = QString::fromLatin1(CrossProcessRequests::kShouldDisconnectKey);
    const QString timeKey = QString::fromLatin1(CrossProcessRequests::kDisconnectRequestTimeKey);
    const QString path = fuzz::storeFile(QStringLiteral("group.defaults"), file);
    QFile::remove(path + QStringLiteral(".damaged"));

    platform::KeyValueStore suite(path, platform::KeyValueStore::Sharing::Shared);
    QVariantMap before;
    for (const QString &key : suite.keys())
        before.insert(key, suite.object(key));
    const bool requested = suite.boolValue(flagKey).value_or(false);
    const double requestedAt = suite.doubleValue(timeKey).value_or(0.0);

    platform::ManualClock clock;
    int disconnects = 0;
    CrossProcessRequests requests({&suite, &clock, &center, [&disconnects] { ++disconnects; }});
    requests.checkPendingDisconnectRequest();
    requests.checkPendingDisconnectRequest();

    const double age = clock.nowSecsF() - requestedAt;
    fuzz::check(disconnects == (requested && age < CrossProcessRequests::kDisconnectRequestMaxAgeSecs ? 1 : 0),
                "a fresh request disconnects once, any other does nothing", QByteArray::number(requestedAt, 'g', 17));

    const platform::KeyValueStore reread(path, platform::KeyValueStore::Sharing::Shared);
    QVariantMap after;
    for (const QString &key : reread.keys())
        after.insert(key, reread.object(key));
    QVariantMap expected = before;
    if (requested) expected.insert(flagKey, false);
    fuzz::check(storedForm(after) == storedForm(expected), "the suite keeps every value but the cleared request",
                storedForm(before).toHex());
}

// A byte count as shown: the number and unit read back to the count, to the precision shown.
void checkCountText(const QString &text, long double count)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+(?:\\.\\d)?) (Б|КБ|МБ|ГБ)$"));
    const QRegularExpressionMatch match = form.match(text);
    fuzz::check(match.hasMatch(), "a count reads as a number and a unit", text.toUtf8());
    const long double shown = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    const int step = unit == QStringLiteral("Б")    ? 0
                     : unit == QStringLiteral("КБ") ? 1
                     : unit == QStringLiteral("МБ") ? 2
                                                    : 3;
    const long double scaled = count / std::pow(1024.0L, step);
    fuzz::check(std::fabs(shown - scaled) <= (step == 1 ? 0.5L : 0.05L) + scaled * 1e-12L,
                "a count text reads back to its count", text.toUtf8() + ' ' + QByteArray::number(double(count)));
    fuzz::check(step == 3 || scaled < 1024.0L, "a count is shown in the largest unit it reaches", text.toUtf8());
}

// The state's JSON as a presentation hands it back: what reads writes to JSON that reads to the
// same state, and the traffic texts tell the counts (and their sum) as they are.
void liveActivityState(const QByteArray &json)
{
    const std::optional<ContentState> read = ContentState::fromJson(QJsonDocument::fromJson(json).object());
    if (!read) return;
    const QJsonObject written = read->toJson();
    fuzz::check(written.size() == 4, "the state writes its four keys only", QJsonDocument(written).toJson());
    const QByteArray text = QJsonDocument(written).toJson(QJsonDocument::Compact);
    const std::optional<ContentState> reread = ContentState::fromJson(QJsonDocument::fromJson(text).object());
    fuzz::check(reread && *reread == *read && qHash(*reread) == qHash(*read), "a written state reads back the same",
                json + '\n' + text);
    checkCountText(read->downloadedText(), read->downloadedBytes);
    checkCountText(read->uploadedText(), read->uploadedBytes);
    checkCountText(read->totalText(), (long double)(read->downloadedBytes) + (long double)(read->uploadedBytes));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::pick(data, size, disconnectRequest, liveActivityState);
    return 0;
}
