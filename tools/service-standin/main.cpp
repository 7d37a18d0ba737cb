// velmora_service_standin [--port N] [--state-dir DIR] [--cert-mode valid|expired|notyet|wronghost]
//                         [--deployment FILE] [--geoip-entries N] [--main-answer VARIANT] [--standalone]
//
// Stands in for the service on 127.0.0.1 over HTTPS. At start it makes a test CA and a server
// certificate; once it listens it writes the CA to <state-dir>/ca.pem (default:
// <runtime>/service-standin) and prints one JSON line {"ready":true,"port":N,"ca":PATH}. Its
// standard input takes one JSON command a line and answers each with one JSON line:
//   {"cmd":"script","path":P,"status":S,"body":B,"delay_ms":D,"hang":bool,"drop":bool,"cut":bool,
//    "trickle_ms":T,"pad_to":BYTES,"no_length":bool,"no_close_notify":bool,"headers":{...},"times":N}
//                                    ("body_base64" in place of "body" for binary answers, such as
//                                    the update feed's signed packages)
//                                    next N answers of P (N < 0: every one until cleared);
//                                    trickle_ms sends the body a byte at a time;
//                                    paced: a byte at each beat of the pace channel;
//                                    no_close_notify (with no_length) ends the TCP connection
//                                    after the answer without the TLS closing alert;
//                                    "raw_base64" sends these bytes as the whole answer, then
//                                    ends the connection (no_close_notify: without the alert;
//                                    raw_keep_open: it stays open for the next request)
//   {"cmd":"clear"}                  forget every scripted answer
//   {"cmd":"hits","path":P}          {"hits":N}: requests seen for P
//   {"cmd":"reset_hits"}
// Besides the API it serves the speed-test endpoints "GET /__down?bytes=N" and "POST /__up".
// and the commands of the API routes (apiroutes.h): "requests", "forget_requests", "geoip_form",
// "geoip_list", "api_path". Besides the API it serves generated PNGs as service icons
// ("/icons/<key>.png") and favicons ("/faviconV2?url=https://<host>"). `--geoip-entries N` answers
// "geoip" with a generated list of N networks (at least 1000 makes one the client accepts) in
// place of the fixture. "main" answers with main.json, a subscriber's configuration that shows every
// screen of the client; `--main-answer VARIANT` answers with main_VARIANT.json instead ("active":
// the reduced configuration the tests are written against; "expired": a user whose subscription has
// ended, who is offered the tariffs, as `scripts/run --expired` starts it). Fixture answers come
// from --fixtures (default: tests/fixtures/service-standin). It exits when its standard input
// closes, unless --standalone is given (then it ignores its standard input and runs until it is
// stopped).
//
// `--pace-fd N` names a channel to the test (a stream socket) for the answers scripted "paced":
// their bodies go a byte at each beat the test gives, so that the test's clock moves with the
// bytes sent. The stand-in writes 'w' on it when a piece waits for a beat and 'i' when none does
// any longer; at each 'b' it reads, it sends the next byte of every paced answer.

#include "apiroutes.h"
#include "standinserver.h"
#include "testca.h"

#include "platform/crypto/crypto.h"
#include "platform/paths/paths.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QUrlQuery>
#include <QSslCertificate>
#include <QSslKey>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace crypto = platform::crypto;

namespace {

void reply(const QJsonObject &o)
{
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

HttpReply scriptedReply(const QJsonObject &cmd)
{
    HttpReply r;
    r.status = cmd.value(QLatin1String("status")).toInt(200);
    r.body = cmd.contains(QLatin1String("body_base64"))
                 ? QByteArray::fromBase64(cmd.value(QLatin1String("body_base64")).toString().toLatin1())
                 : cmd.value(QLatin1String("body")).toString().toUtf8();
    r.delayMs = cmd.value(QLatin1String("delay_ms")).toInt(0);
    r.hang = cmd.value(QLatin1String("hang")).toBool(false);
    r.drop = cmd.value(QLatin1String("drop")).toBool(false);
    r.cut = cmd.value(QLatin1String("cut")).toBool(false);
    r.trickleMs = cmd.value(QLatin1String("trickle_ms")).toInt(0);
    r.paced = cmd.value(QLatin1String("paced")).toBool(false);
    r.padTo = qint64(cmd.value(QLatin1String("pad_to")).toDouble(0));
    r.noLength = cmd.value(QLatin1String("no_length")).toBool(false);
    r.noCloseNotify = cmd.value(QLatin1String("no_close_notify")).toBool(false);
    if (cmd.contains(QLatin1String("raw_base64")))
        r.raw = QByteArray::fromBase64(cmd.value(QLatin1String("raw_base64")).toString().toLatin1());
    r.rawKeepsConnection = cmd.value(QLatin1String("raw_keep_open")).toBool(false);
    const QJsonObject headers = cmd.value(QLatin1String("headers")).toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        r.headers.append(std::pair<QByteArray, QByteArray>(it.key().toUtf8(), it.value().toString().toUtf8()));
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The build's own deployment file and fixture folder, a line each in a file the build put beside
    // the program.
    QStringList defaults;
    {
        QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/velmora_service_standin.defaults"));
        if (file.open(QIODevice::ReadOnly)) defaults = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    }
    defaults.resize(2);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("port"), QStringLiteral("TCP port (0: any free one)"), QStringLiteral("port"),
                      QStringLiteral("0")});
    parser.addOption({QStringLiteral("state-dir"), QStringLiteral("where ca.pem is written"), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("cert-mode"), QStringLiteral("valid|expired|notyet|wronghost"),
                      QStringLiteral("mode"), QStringLiteral("valid")});
    parser.addOption(
        {QStringLiteral("deployment"), QStringLiteral("deployment file"), QStringLiteral("file"), defaults.at(0)});
    parser.addOption({QStringLiteral("fixtures"), QStringLiteral("folder of the fixture answers"),
                      QStringLiteral("dir"), defaults.at(1)});
    parser.addOption({QStringLiteral("geoip-entries"), QStringLiteral("serve a generated GeoIP list of N networks"),
                      QStringLiteral("n"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("main-answer"), QStringLiteral("answer \"main\" with main_VARIANT.json"),
                      QStringLiteral("variant")});
    parser.addOption({QStringLiteral("standalone"), QStringLiteral("ignore standard input; run until stopped")});
    parser.addOption({QStringLiteral("pace-fd"), QStringLiteral("the descriptor of the pace channel"),
                      QStringLiteral("fd"), QStringLiteral("-1")});
    parser.process(app);

    std::optional<ApiDeployment> deployment;
    {
        QFile file(parser.value(QStringLiteral("deployment")));
        if (file.open(QIODevice::ReadOnly))
            deployment = ApiDeployment::fromJson(QJsonDocument::fromJson(file.readAll()).object());
    }
    if (!deployment) {
        std::fprintf(stderr, "service stand-in: cannot read the API values of the deployment file\n");
        return 1;
    }

    const QString mode = parser.value(QStringLiteral("cert-mode"));
    const ServerCertMode certMode = mode == QLatin1String("expired")     ? ServerCertMode::Expired
                                    : mode == QLatin1String("notyet")    ? ServerCertMode::NotYetValid
                                    : mode == QLatin1String("wronghost") ? ServerCertMode::WrongHost
                                                                         : ServerCertMode::Valid;
    const TestCertificates certs =
        makeTestCertificates(certMode, {QStringLiteral("127.0.0.1")},
                             {QStringLiteral("localhost"), QStringLiteral("service-standin.test"),
                              // names of many hosts on one stand-in (dialled at 127.0.0.1)
                              QStringLiteral("*.service-standin.test")});
    if (certs.caPem.isEmpty()) {
        std::fprintf(stderr, "service stand-in: cannot make the test certificates\n");
        return 1;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certs.serverCertPem, QSsl::Pem));
    tls.setPrivateKey(QSslKey(certs.serverKeyPem, QSsl::Ec, QSsl::Pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients are not asked for certificates
    StandinServer server(tls);
    const quint16 port = quint16(parser.value(QStringLiteral("port")).toUInt());
    if (!server.listen(port)) {
        std::fprintf(stderr, "service stand-in: cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    // The CA file is the sign that the stand-in serves (scripts/run waits for it): it is written
    // only once the port is ours, never for a server that another process answers on.
    QString stateDir = parser.value(QStringLiteral("state-dir"));
    if (stateDir.isEmpty()) stateDir = platform::paths::runtime() + QStringLiteral("/service-standin");
    const QString caPath = stateDir + QStringLiteral("/ca.pem");
    if (!platform::paths::ensurePrivateDir(stateDir) || !platform::paths::writeFileAtomically(caPath, certs.caPem)) {
        std::fprintf(stderr, "service stand-in: cannot write %s\n", qPrintable(caPath));
        return 1;
    }
    const QByteArray origin = "https://127.0.0.1:" + QByteArray::number(server.port());

    // Routes. Add new endpoints here.
    server.route("GET", "/domain/manifest",
                 [origin](const HttpRequest &) { return HttpReply::json(200, R"({"domain":")" + origin + R"("})"); });
    server.route("GET", "/domain/source.txt",
                 [origin](const HttpRequest &) { return HttpReply::text(200, origin + "\n"); });
    // The speed-test endpoints: "GET /__down?bytes=N" answers N bytes (streamed, at most 256 MiB),
    // "POST /__up" takes a body and answers with its size.
    server.route("GET", "/__down", [](const HttpRequest &request) {
        const QUrlQuery query(QString::fromLatin1(request.query));
        const qint64 bytes =
            std::clamp<qint64>(query.queryItemValue(QStringLiteral("bytes")).toLongLong(), 0, 256LL * 1024 * 1024);
        HttpReply reply;
        reply.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/octet-stream"));
        reply.padTo = bytes;
        return reply;
    });
    server.route("POST", "/__up", [](const HttpRequest &request) {
        return HttpReply::json(200, R"({"received":)" + QByteArray::number(request.body.size()) + "}");
    });
    ApiRoutes api(*deployment, parser.value(QStringLiteral("fixtures")), origin);
    api.setGeoIPEntries(parser.value(QStringLiteral("geoip-entries")).toInt());
    api.setMainAnswer(parser.value(QStringLiteral("main-answer")));
    api.install(server);
    bool paceGiven = false;
    const int paceFd = parser.value(QStringLiteral("pace-fd")).toInt(&paceGiven);
    if (paceGiven && paceFd >= 0) server.setPaceChannel(paceFd);

    // Control channel on standard input.
    QByteArray pending;
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    notifier.setEnabled(!parser.isSet(QStringLiteral("standalone")));
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buf, n);
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QJsonObject cmd = QJsonDocument::fromJson(pending.left(nl)).object();
            pending.remove(0, nl + 1);
            const QString name = cmd.value(QLatin1String("cmd")).toString();
            const QByteArray path = cmd.value(QLatin1String("path")).toString().toUtf8();
            if (name == QLatin1String("script")) {
                const HttpReply scripted = scriptedReply(cmd);
                if (scripted.paced && paceFd < 0) {
                    reply({{QStringLiteral("error"), QStringLiteral("no pace channel")}});
                    continue;
                }
                server.script(path, scripted, cmd.value(QLatin1String("times")).toInt(1));
                reply({{QStringLiteral("ok"), true}});
            } else if (name == QLatin1String("clear")) {
                server.clearScripts();
                reply({{QStringLiteral("ok"), true}});
            } else if (name == QLatin1String("hits")) {
                reply({{QStringLiteral("hits"), server.hits(path)}});
            } else if (name == QLatin1String("reset_hits")) {
                server.resetHits();
                reply({{QStringLiteral("ok"), true}});
            } else if (const auto answer = api.command(cmd)) {
                reply(*answer);
            } else {
                reply({{QStringLiteral("error"), QStringLiteral("unknown command")}});
            }
        }
    });

    reply({{QStringLiteral("ready"), true}, {QStringLiteral("port"), server.port()}, {QStringLiteral("ca"), caPath}});
    return app.exec();
}
