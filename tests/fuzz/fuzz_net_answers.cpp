// What the network checks read from servers: DNS answers (and the questions they repeat), the
// Date value of the HEAD probe's answer as a server sends it, HTTP Date headers, and the probe's
// target for a URL from the service. The first byte picks the reader, the rest is the input.

#include "api/client/deviceclockcheck.h"
#include "fuzzinput.h"
#include "health/headprobe.h"
#include "health/scopedresolver.h"

#include <QHostAddress>
#include <QLocale>
#include <QTimeZone>

namespace {

quint16 idOf(const QByteArray &input)
{
    return input.size() < 2 ? 0 : quint16((quint8(input[0]) << 8) | quint8(input[1]));
}

void dnsAnswer(const QByteArray &reply)
{
    const quint16 id = idOf(reply);
    const std::optional<QStringList> addresses = health::ScopedResolver::parseAnswers(reply, id);
    for (const QString &address : addresses.value_or(QStringList())) {
        QHostAddress parsed;
        fuzz::check(parsed.setAddress(address) && parsed.protocol() == QHostAddress::IPv4Protocol,
                    "an answer is an IPv4 address", address.toUtf8());
    }
    // An answer to another question is never taken.
    fuzz::check(!health::ScopedResolver::parseAnswers(reply, quint16(id + 1)), "an answer to another id is refused");
}

// The question the resolver sends, answered with no record: read back as an empty answer.
void dnsQuestion(const QByteArray &input)
{
    const quint16 id = idOf(input);
    const QString host = QString::fromUtf8(input.mid(2));
    const std::optional<QByteArray> query = health::ScopedResolver::buildQuery(host, id);
    if (!query) return;
    fuzz::check(idOf(*query) == id, "the query carries its id");
    fuzz::check(!health::ScopedResolver::parseAnswers(*query, id), "a question is not read as an answer");
    QByteArray reply = *query;
    reply[2] = char(0x81);
    reply[3] = char(0x80);
    const std::optional<QStringList> empty = health::ScopedResolver::parseAnswers(reply, id);
    fuzz::check(empty && empty->isEmpty(), "an answer without records to our own question reads as empty", *query);
}

// A Date value as it comes in the probe's answer (blanks around it, any bytes in it).
void probeDate(const QString &value)
{
    api::DeviceClockCheck::parseHttpDate(value.trimmed());
}

// A date that parses, written again in the form servers use, parses to the same instant.
void httpDate(const QString &text)
{
    const QDateTime parsed = api::DeviceClockCheck::parseHttpDate(text);
    if (!parsed.isValid()) return;
    const QString again =
        QLocale::c().toString(parsed.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) + QStringLiteral(" GMT");
    const QDateTime reread = api::DeviceClockCheck::parseHttpDate(again);
    fuzz::check(reread.isValid() && reread == parsed, "a parsed date reads back the same",
                (text + QLatin1Char('\n') + again).toUtf8());
}

// The probe's URL for a target from the service names the same target again.
void probeTarget(const QString &text)
{
    const std::optional<health::BypassTarget> target = health::BypassTarget::fromUrl(QUrl(text));
    if (!target) return;
    const QUrl url = target->url();
    fuzz::check(url.isValid() && url.scheme() == QLatin1String("https"), "the probe's URL is https", url.toEncoded());
    const std::optional<health::BypassTarget> again = health::BypassTarget::fromUrl(url);
    fuzz::check(again && *again == *target, "the probe's URL names the same target", url.toEncoded());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::pick(
        data, size, dnsAnswer, dnsQuestion, [](const QByteArray &input) { probeDate(QString::fromLatin1(input)); },
        [](const QByteArray &input) { httpDate(QString::fromUtf8(input)); },
        [](const QByteArray &input) { probeTarget(QString::fromUtf8(input)); });
    return 0;
}
