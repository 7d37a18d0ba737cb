/*
 * Answers the client's HTTP requests locally: it verifies their HMAC signatures, opens the AES-GCM
 * sealed vendor ID and replies from fixture files, scripted entries or generated data. install()
 * binds the handlers to a server, and they keep a pointer to the ApiRoutes object, which must
 * therefore outlive their use. Alongside the handlers an observer logs requests by endpoint, with
 * its own verdict on the signature. command() reads or empties that log and switches the form and
 * size of the geoip list, which later requests then see.
 */
#include "apiroutes.h"

#include "platform/crypto/crypto.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cstring>

namespace crypto = platform::crypto;

namespace {

// Each word serves as the last part of the request path and as the name given to
// standardEndpoint(), which by default answers from the fixture of that name: "getkey" is read
// from getkey.json.
const char *const kEndpoints[] = {"main",    "getkey",        "change_server", "check_app_version", "add_push",
                                  "geoip",   "service_lists", "st_open",       "cancel_sub_api",    "request_move_code",
                                  "move_sub"};

// A secret may be written as plain text or as an object with a "hex" field: {"hex":"6162"} gives
// the two bytes "ab", while the string "6162" gives four characters. A missing value gives an
// empty array.
QByteArray valueBytes(const QJsonValue &v)
{
    if (v.isObject()) return QByteArray::fromHex(v.toObject().value(QLatin1String("hex")).toString().toLatin1());
    return v.toString().toUtf8();
}

// The error word is put into the JSON without escaping, so it has to be free of quotes and
// backslashes.
HttpReply refuse(int status, const char *error)
{
    return HttpReply::json(status, QByteArray(R"({"error":")") + error + R"("})");
}

// Names of icons: a service key or a host, as the client's cache files and favicon requests
// use them.
bool isIconName(const QByteArray &name)
{
    // The first character must be a lower-case letter or a digit, with at most 252 more after it.
    // An empty name, upper case and slashes do not match.
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9._-]{0,252}$"));
    return pattern.match(QString::fromLatin1(name)).hasMatch();
}

} // namespace

// Reads the keys and paths of a deployment. Only the API HMAC key and a 32-byte vendor ID key are
// required; without them there is no result. The payment and support values may be absent and are
// then left empty.
std::optional<ApiDeployment> ApiDeployment::fromJson(const QJsonObject &o)
{
    ApiDeployment d;
    d.apiHmacKey = valueBytes(o.value(QLatin1String("api_hmac_key")));
    d.vendorIdKey = crypto::fromBase64(o.value(QLatin1String("vendor_id_aes_key")).toString()).value_or(QByteArray());
    d.apiPath = o.value(QLatin1String("api_path")).toString().toUtf8();
    // The path gets a slash at both ends so that endpoint words can be appended directly: "api/v1"
    // becomes "/api/v1/", and an empty path becomes a single "/".
    if (!d.apiPath.startsWith('/')) d.apiPath.prepend('/');
    if (!d.apiPath.endsWith('/')) d.apiPath += '/';
    d.paymentHmacKey = valueBytes(o.value(QLatin1String("payment_hmac_key")));
    d.paymentMessage = valueBytes(o.value(QLatin1String("payment_hmac_message")));
    d.supportKey = crypto::fromBase64(o.value(QLatin1String("support_aes_key")).toString()).value_or(QByteArray());
    // A 16-byte support key is repeated to fill 32 bytes; a key of another length is kept as it
    // is.
    if (d.supportKey.size() == 16) d.supportKey += d.supportKey;
    d.supportSecret = valueBytes(o.value(QLatin1String("support_hmac_secret")));
    d.supportMessage = valueBytes(o.value(QLatin1String("support_hmac_message")));
    if (d.apiHmacKey.isEmpty() || d.vendorIdKey.size() != 32) return std::nullopt;
    return d;
}

ApiRoutes::ApiRoutes(ApiDeployment deployment, QString fixturesDir, QByteArray origin)
    : m_d(std::move(deployment)), m_fixtures(std::move(fixturesDir)), m_origin(std::move(origin))
{
}

// Registers every route and the observer. The handlers that need keys or fixtures capture this
// object by pointer, while the loop names are captured by value because they are gone once the
// loop moves on.
void ApiRoutes::install(StandinServer &server)
{
    for (const char *word : kEndpoints) {
        const QString endpoint = QLatin1String(word);
        server.route("POST", m_d.apiPath + word,
                     [this, endpoint](const HttpRequest &r) { return standardEndpoint(endpoint, r); });
    }
    server.route("POST", m_d.apiPath + "echo", [this](const HttpRequest &r) { return echo(r); });
    server.route("POST", kSupportPath, [this](const HttpRequest &r) { return support(r); });
    server.route("POST", kActivationPath, [this](const HttpRequest &r) { return activation(r); });
    // Test payment pages: the checkout (bank-app link, card-issuer frame, finish link), the page
    // that redirects to the finish address, the store page and a missing page.
    for (const char *page : {"checkout", "frame", "finish", "store"}) {
        const QString name = QLatin1String(page);
        server.route("GET", QByteArray("/pay/page/") + page, [this, name](const HttpRequest &) {
            HttpReply reply;
            reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            // The page name picks the file, so "checkout" is served from pay_checkout.html.
            reply.body = fixture(QStringLiteral("pay_") + name + QStringLiteral(".html"));
            return reply;
        });
    }
    // Service icons ("/icons/<key>.png", "?size=N") and favicons in the form the client asks
    // for them ("/faviconV2?url=https://<host>&size=N"); a name the client would never send is
    // not found.
    server.routePrefix("GET", "/icons/", [](const HttpRequest &r) {
        // For "/icons/youtube.png" the prefix is cut to "youtube.png", and the last four
        // characters are then dropped to leave the key "youtube".
        const QByteArray file = r.path.mid(int(std::strlen("/icons/")));
        if (!file.endsWith(".png")) return refuse(404, "not_found");
        return icon(file.chopped(4), r.query);
    });
    server.route("GET", "/faviconV2", [](const HttpRequest &r) {
        // Only the host of the decoded address names the icon. A missing or unusable address has
        // an empty host, which icon() answers with 404.
        const QUrl site(
            QUrlQuery(QString::fromLatin1(r.query)).queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded));
        return icon(site.host().toLatin1(), r.query);
    });
    server.route("GET", "/pay/page/missing", [](const HttpRequest &) {
        HttpReply reply;
        reply.status = 404;
        reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        reply.body = "<html><body>404</body></html>";
        return reply;
    });
    server.setObserver([this](const HttpRequest &r) { record(r); });
}

// Gives the name under which a request is logged, or an empty string for one that is not. The two
// fixed paths are compared first because a short API path such as "/" would be a prefix of them
// too. A word without a route of its own still gets a name if it lies under the API path.
QString ApiRoutes::endpointOf(const QByteArray &path) const
{
    if (path == kSupportPath) return QStringLiteral("support");
    if (path == kActivationPath) return QStringLiteral("activate");
    if (path.startsWith(m_d.apiPath)) return QString::fromUtf8(path.mid(m_d.apiPath.size()));
    return {};
}

// A file that cannot be opened gives an empty array, so a handler using it replies with an empty
// body and its usual status.
QByteArray ApiRoutes::fixture(const QString &name) const
{
    QFile f(m_fixtures + u'/' + name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Links in the fixtures point back at this stand-in.
    return f.readAll().replace("{origin}", m_origin);
}

// Takes the sealed value from the named field, decodes its base64 and opens it with the given key.
// A missing field, bad base64 or a failed authentication all give no value, while an ID that opens
// to an empty text still counts as found.
std::optional<QString> ApiRoutes::openVendorID(const QJsonObject &body, const QString &key,
                                               const QByteArray &aesKey) const
{
    const auto sealed = crypto::fromBase64(body.value(key).toString());
    const auto opened = sealed ? crypto::aesGcmOpen(aesKey, *sealed) : std::nullopt;
    if (!opened) return std::nullopt;
    return QString::fromUtf8(*opened);
}

// Checks a standard request's signature and opens its "vendor_id"; answers what it found.
HttpReply ApiRoutes::echo(const HttpRequest &request)
{
    // The signature covers the raw body, so it is checked before the body is parsed.
    if (!standardSignatureValid(request)) return refuse(401, "bad_signature");
    const QJsonDocument doc = QJsonDocument::fromJson(request.body);
    if (!doc.isObject()) return refuse(400, "bad_body");
    const QJsonObject body = doc.object();
    const auto vendorID = openVendorID(body, QStringLiteral("vendor_id"), m_d.vendorIdKey);
    if (!vendorID) return refuse(400, "bad_vendor_id");
    const QJsonObject answer{{QStringLiteral("ok"), true},
                             {QStringLiteral("vendor_id"), *vendorID},
                             {QStringLiteral("version_info"), body.value(QLatin1String("version_info"))}};
    return HttpReply::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

// The signature is the hex HMAC of the body, timestamp and nonce joined without separators: body
// {}, timestamp 1700000000 and nonce n1 are signed as "{}1700000000n1". All three headers must be
// present, and the digits are expected in lower case, as toHex() writes them.
bool ApiRoutes::standardSignatureValid(const HttpRequest &request) const
{
    const auto signature = request.header("X-HMAC-Signature");
    const auto timestamp = request.header("X-Timestamp");
    const auto nonce = request.header("X-Nonce");
    if (!signature || !timestamp || !nonce) return false;
    bool numeric = false;
    // Only the success flag is wanted here; the HMAC below uses the timestamp's bytes as received,
    // not the parsed number.
    timestamp->toLongLong(&numeric);
    if (!numeric) return false;
    const QByteArray expected = crypto::hmacSha256(m_d.apiHmacKey, request.body + *timestamp + *nonce).toHex();
    return crypto::constantTimeEqual(expected, *signature);
}

// Support requests sign the deployment's fixed message instead of their body, so the expected
// value is the same for each of them. A missing header is compared as an empty value and does not
// match.
bool ApiRoutes::supportSignatureValid(const HttpRequest &request) const
{
    const QByteArray expected = crypto::hmacSha256(m_d.supportSecret, m_d.supportMessage).toHex();
    return crypto::constantTimeEqual(expected, request.header("X-HMAC-Signature").value_or(QByteArray()));
}

// Built like the support signature, but with the payment key and message, so the two are not
// interchangeable when those differ.
bool ApiRoutes::paymentSignatureValid(const HttpRequest &request) const
{
    const QByteArray expected = crypto::hmacSha256(m_d.paymentHmacKey, m_d.paymentMessage).toHex();
    return crypto::constantTimeEqual(expected, request.header("X-HMAC-Signature").value_or(QByteArray()));
}

// Logs a request with a verdict of its own instead of relying on the handler's, so one with a bad
// signature is kept too, marked signature_valid false. The checks here must stay in step with
// those in the handlers.
void ApiRoutes::record(const HttpRequest &request)
{
    const QString endpoint = endpointOf(request.path);
    if (endpoint.isEmpty()) return;
    // A body that is not a JSON object becomes an empty one here, so no vendor ID is found; the
    // entry still holds the body's text.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    bool signatureValid = false;
    std::optional<QString> vendor;
    if (endpoint == QLatin1String("support")) {
        signatureValid = supportSignatureValid(request);
        vendor = openVendorID(body, QStringLiteral("vendor_id"), m_d.supportKey);
    } else if (endpoint == QLatin1String("activate")) {
        signatureValid = paymentSignatureValid(request);
        // Activation carries its ID in "user" and seals it with the support key, unlike the
        // standard endpoints.
        vendor = openVendorID(body, QStringLiteral("user"), m_d.supportKey);
    } else {
        signatureValid = standardSignatureValid(request);
        vendor = openVendorID(body, QStringLiteral("vendor_id"), m_d.vendorIdKey);
    }
    QJsonObject headers;
    // Names are lower-cased so the log can be searched without regard to the client's spelling. If
    // a name occurs twice, the later value replaces the earlier one.
    for (const auto &[name, value] : request.headers)
        headers.insert(QString::fromLatin1(name.toLower()), QString::fromLatin1(value));
    QJsonObject entry{{QStringLiteral("headers"), headers},
                      {QStringLiteral("body"), QString::fromUtf8(request.body)},
                      {QStringLiteral("signature_valid"), signatureValid}};
    // The field is left out when the ID did not open, which keeps that case apart from an ID that
    // is empty.
    if (vendor) entry.insert(QStringLiteral("vendor_id"), *vendor);
    m_requests[endpoint].append(entry);
}

// Checks run from the outside in: signature (401), JSON object (400), vendor ID (403). Past them
// the most specific answer wins: geoip, then a scripted transfer reply, then the chosen variant of
// main, then the plain fixture.
HttpReply ApiRoutes::standardEndpoint(const QString &endpoint, const HttpRequest &request)
{
    if (!standardSignatureValid(request)) return refuse(401, "bad_signature");
    const QJsonDocument doc = QJsonDocument::fromJson(request.body);
    if (!doc.isObject()) return refuse(400, "bad_body");
    if (!openVendorID(doc.object(), QStringLiteral("vendor_id"), m_d.vendorIdKey)) return refuse(403, "bad_vendor_id");
    if (endpoint == QLatin1String("geoip")) return geoip();
    // The transfer requests answer by what they carry: the old device's ID for a code, the code
    // for a move (see transfer_replies.json); anything else gets the plain fixture.
    if (endpoint == QLatin1String("request_move_code") || endpoint == QLatin1String("move_sub")) {
        const QJsonObject body = doc.object();
        const QString key =
            endpoint == QLatin1String("move_sub") ? QStringLiteral("code") : QStringLiteral("user_account");
        // The file holds one array of replies per endpoint name. If it is missing or has no such
        // array, the list is empty and the plain fixture is used.
        const QJsonArray replies = QJsonDocument::fromJson(fixture(QStringLiteral("transfer_replies.json")))
                                       .object()
                                       .value(endpoint)
                                       .toArray();
        if (auto reply = scriptedReply(replies, body.value(key).toString())) return *reply;
    }
    // A variant called "x" is read from main_x.json, and no variant means main.json.
    if (endpoint == QLatin1String("main") && !m_mainVariant.isEmpty())
        return HttpReply::json(200, fixture(QStringLiteral("main_") + m_mainVariant + QStringLiteral(".json")));
    return HttpReply::json(200, fixture(endpoint + QStringLiteral(".json")));
}

HttpReply ApiRoutes::support(const HttpRequest &request)
{
    // There is no separate answer for a malformed body: it parses to an empty object, has no
    // vendor ID and ends in the 403 below.
    if (!supportSignatureValid(request)) return refuse(401, "bad_signature");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    if (!openVendorID(body, QStringLiteral("vendor_id"), m_d.supportKey)) return refuse(403, "bad_vendor_id");
    // Scripted replies: the first entry whose word the message contains (any letter case) gives
    // the status and body; an entry's body that is a string is sent as it is (a broken answer).
    const QString text = body.value(QLatin1String("message_text")).toString();
    if (auto reply =
            scriptedReply(QJsonDocument::fromJson(fixture(QStringLiteral("support_replies.json"))).array(), text))
        return *reply;
    return HttpReply::json(200, fixture(QStringLiteral("support.json")));
}

// Picks the first entry whose "match" word occurs anywhere in the text, so a narrow word has to
// stand before a wider one it contains: with "code" listed first, "code expired" would not be
// reached. No match gives no value, and the caller falls back to its fixture.
std::optional<HttpReply> ApiRoutes::scriptedReply(const QJsonArray &replies, const QString &text)
{
    const QString lower = text.toLower();
    for (const QJsonValue &entry : replies) {
        const QJsonObject reply = entry.toObject();
        const QString word = reply.value(QLatin1String("match")).toString().toLower();
        // An empty word is contained in every text, so an entry without one would hide all those
        // after it.
        if (word.isEmpty() || !lower.contains(word)) continue;
        // The status defaults to 200, and a body that is missing or not an object is sent as {}.
        const int status = reply.value(QLatin1String("status")).toInt(200);
        const QJsonValue answer = reply.value(QLatin1String("body"));
        if (answer.isString()) return HttpReply::text(status, answer.toString().toUtf8());
        return HttpReply::json(status, QJsonDocument(answer.toObject()).toJson(QJsonDocument::Compact));
    }
    return std::nullopt;
}

HttpReply ApiRoutes::activation(const HttpRequest &request)
{
    if (!paymentSignatureValid(request)) return refuse(401, "bad_signature");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const auto user = openVendorID(body, QStringLiteral("user"), m_d.supportKey);
    // pay_type has to repeat the sealed "user" string exactly. The comparison is on the sealed
    // text, so the same ID sealed a second time with another nonce would not be equal.
    if (!user || body.value(QLatin1String("pay_type")) != body.value(QLatin1String("user")))
        return refuse(403, "bad_vendor_id");
    return HttpReply::json(200, fixture(QStringLiteral("activate.json")));
}

// Handles one control command and returns its reply. No value means the command is not one of
// these, which lets the caller tell an unknown name from a handled one.
std::optional<QJsonObject> ApiRoutes::command(const QJsonObject &cmd)
{
    const QString name = cmd.value(QLatin1String("cmd")).toString();
    // Reading leaves the log as it is; only forget_requests empties it. An endpoint with no logged
    // requests gives an empty array.
    if (name == QLatin1String("requests"))
        return QJsonObject{
            {QStringLiteral("requests"), m_requests.value(cmd.value(QLatin1String("endpoint")).toString())}};
    if (name == QLatin1String("forget_requests")) {
        m_requests.clear();
        return QJsonObject{{QStringLiteral("ok"), true}};
    }
    if (name == QLatin1String("geoip_form")) {
        // Any form other than "json" selects the plain text list.
        m_geoipJson = cmd.value(QLatin1String("form")).toString() == QLatin1String("json");
        return QJsonObject{{QStringLiteral("ok"), true}};
    }
    if (name == QLatin1String("geoip_list")) {
        // Entries that are missing or not a number count as 0, which brings back the fixture list.
        setGeoIPEntries(cmd.value(QLatin1String("entries")).toInt());
        return QJsonObject{{QStringLiteral("ok"), true}};
    }
    if (name == QLatin1String("api_path"))
        return QJsonObject{{QStringLiteral("api_path"), QString::fromUtf8(m_d.apiPath)}};
    return std::nullopt;
}

// A negative count becomes 0, the value that geoip() takes to mean the fixture, and a larger one
// stops at the limit.
void ApiRoutes::setGeoIPEntries(int entries)
{
    m_geoipEntries = std::clamp(entries, 0, kMaxGeoIPEntries);
}

QByteArray ApiRoutes::generatedGeoIP(int entries)
{
    QByteArray text = "# networks of the stand-in\n";
    for (int i = 0; i < entries; ++i)
        text += "10." + QByteArray::number(i / 256) + '.' + QByteArray::number(i % 256) + ".0/24\n";
    return text;
}

// Two settings decide the answer: an entry count of 0 serves a fixture and any other count a
// generated list, each as JSON or as text.
HttpReply ApiRoutes::geoip() const
{
    if (m_geoipEntries == 0) {
        if (m_geoipJson) return HttpReply::json(200, fixture(QStringLiteral("geoip.json")));
        return HttpReply::text(200, fixture(QStringLiteral("geoip.txt")));
    }
    const QByteArray list = generatedGeoIP(m_geoipEntries);
    if (!m_geoipJson) return HttpReply::text(200, list);
    QJsonArray cidrs;
    // The JSON form carries networks only, so the leading comment is dropped along with the empty
    // piece that split() yields after the last line break.
    for (const QByteArray &line : list.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#')) cidrs.append(QString::fromLatin1(line));
    const QJsonObject envelope{{QStringLiteral("data"), QJsonObject{{QStringLiteral("cidrs"), cidrs}}},
                               {QStringLiteral("version"), QStringLiteral("stand-in")}};
    return HttpReply::json(200, QJsonDocument(envelope).toJson(QJsonDocument::Compact));
}

// Draws an icon that depends only on name and size: a coloured square with a white one in the
// middle. At size 64 the white part starts at 16 and is 32 wide.
QByteArray ApiRoutes::iconPng(const QByteArray &name, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    const uint hash = qHash(name);
    // The remainder keeps the hue within 0 to 359, the range fromHsv() accepts.
    image.fill(QColor::fromHsv(int(hash % 360), 160, 220));
    QPainter painter(&image);
    painter.fillRect(size / 4, size / 4, size / 2, size / 2, Qt::white);
    // The painter lets go of the image before it is encoded.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Serves both icon routes. The name is checked first, so an unsuitable one gives 404 whatever the
// size.
HttpReply ApiRoutes::icon(const QByteArray &name, const QByteArray &query)
{
    if (!isIconName(name)) return refuse(404, "not_found");
    bool numeric = false;
    const int asked = QUrlQuery(QString::fromLatin1(query)).queryItemValue(QStringLiteral("size")).toInt(&numeric);
    // A missing or non-numeric size gives 64. Others are held between 1 and 512, so 0 becomes 1
    // and 9999 becomes 512; this avoids an empty image and an oversized one.
    const int size = numeric ? std::clamp(asked, 1, 512) : 64;
    HttpReply reply;
    reply.headers = {{"Content-Type", "image/png"}};
    reply.body = iconPng(name, size);
    return reply;
}
