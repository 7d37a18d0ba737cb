// What other programs hand the application: the messages of a later launch on the instance socket,
// the links opened under "velmora:" and "zelvane:", and the widget's command and state files. The
// first byte picks the reader, the rest is the input.

#include "../app/faketunnel.h"
#include "app/urlactions.h"
#include "app/widgetbridge.h"
#include "fuzzinput.h"
#include "platform/notify/notificationhub.h"
#include "platform/singleinstance/singleinstance.h"
#include "testing/manualclock.h"

namespace {

// The messages do not depend on how the stream is cut, and each is one trimmed line of bounded size.
void instanceStream(const QByteArray &input)
{
    if (input.isEmpty()) return;
    const int step = 1 + quint8(input[0]) % 97;
    const QByteArray stream = input.mid(1);
    platform::InstanceLineReader whole;
    const QList<QByteArray> all = whole.feed(stream);
    platform::InstanceLineReader pieces;
    QList<QByteArray> cut;
    for (qsizetype at = 0; at < stream.size(); at += step)
        cut += pieces.feed(QByteArrayView(stream).sliced(at, qMin<qsizetype>(step, stream.size() - at)));
    fuzz::check(whole.refused() == pieces.refused(), "refusal does not depend on the cuts", stream.left(200));
    fuzz::check(all == cut, "the messages do not depend on the cuts", stream.left(200));
    fuzz::check(all.size() <= platform::InstanceLineReader::kMaxLines, "at most the line limit of messages");
    for (const QByteArray &message : all) {
        fuzz::check(!message.isEmpty() && message.size() <= platform::InstanceLineReader::kMaxLineBytes,
                    "a message is not empty and within the line limit", message.left(200));
        fuzz::check(!message.contains('\n') && message == message.trimmed(), "a message is one trimmed line",
                    message.left(200));
    }
}

template <class Record> void widgetFile(const QByteArray &input)
{
    const std::optional<Record> read = Record::fromJson(input);
    if (!read) return;
    const QByteArray written = read->toJson();
    const std::optional<Record> reread = Record::fromJson(written);
    fuzz::check(reread.has_value(), "a written widget record reads back", written);
    fuzz::check(*reread == *read, "a written widget record reads back the same", input + "\n" + written);
}

void widgetDate(const QString &text)
{
    const std::optional<QDateTime> date = app::parseWidgetDate(text);
    if (!date) return;
    fuzz::check(date->isValid(), "a read date is valid", text.toUtf8());
    const QString written = app::widgetDateText(*date);
    const std::optional<QDateTime> reread = app::parseWidgetDate(written);
    fuzz::check(reread && *reread == *date, "a written date reads back the same",
                (text + QLatin1Char('\n') + written).toUtf8());
}

// A link without the widget's token changes nothing on its own: at most it asks the user, and only
// to disconnect.
void link(const QString &text)
{
    static platform::ManualClock clock;
    static platform::NotificationHub hub;
    FakeTunnel tunnel;
    QStringList asked;
    app::UrlActionsEnvironment env;
    env.tunnel = &tunnel;
    env.clock = &clock;
    env.notifications = &hub;
    env.confirm = [&asked](const QString &action, const std::function<void()> &) { asked << action; };
    app::UrlActions actions(env);
    const QUrl url(text);
    actions.handleURL(url);
    actions.handleURL(url);
    fuzz::check(tunnel.calls.isEmpty(), "an untrusted link does not act on the tunnel", text.toUtf8());
    fuzz::check(asked.size() <= 1, "a link repeated at once asks once", text.toUtf8());
    for (const QString &action : asked)
        fuzz::check(action == QLatin1String("disconnect"), "only a disconnect is asked for", text.toUtf8());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::pick(
        data, size, instanceStream, widgetFile<app::WidgetCommand>, widgetFile<app::WidgetVPNState>,
        [](const QByteArray &input) { widgetDate(QString::fromUtf8(input)); },
        [](const QByteArray &input) { link(QString::fromUtf8(input)); });
    return 0;
}
