// What the network checks read from servers: DNS answers (and the questions they repeat), the
// reply of the HEAD probe (its Date line), HTTP Date headers, and the request the probe writes for
// a URL from the service. The first byte picks the reader, the rest is the input.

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

void probeReply(const QString &reply)
{
    const std::optional<QString> date = health::dateHeader(reply);
    if (!date) return;
    fuzz::check(!date->contains(QLatin1String("\r\n")), "the date is one line", date->toUtf8());
    api::DeviceClockCheck::parseHttpDate(date->trimmed());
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

// The probe's request for a URL is three header lines and an empty one, whatever the URL holds.
void probeRequest(const QString &text)
{
    const std::optional<health::BypassTarget> target = health::BypassTarget::fromUrl(QUrl(text));
    if (!target) return;
    const QByteArray request = target->requestBytes();
    fuzz::check(request.count("\r\n") == 4 && request.endsWith("\r\n\r\n"), "the request has its three lines only",
                request);
    fuzz::check(request.count('\n') == 4 && !request.contains('\0'), "no other line break or NUL in the request",
                request);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::pick(
        data, size, dnsAnswer, dnsQuestion, [](const QByteArray &input) { probeReply(QString::fromLatin1(input)); },
        [](const QByteArray &input) { httpDate(QString::fromUtf8(input)); },
        [](const QByteArray &input) { probeRequest(QString::fromUtf8(input)); });
    return 0;
}
