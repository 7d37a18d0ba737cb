// velmora-api-driver [--store FILE] [--domain URL] [--ca FILE] [--keychain memory|system]
//                    [--allow-untrusted-id] COMMAND
//
// Commands:
//   cached   print the cached main configuration (as a new client reads it at start) and its age
//   main     fetch the main configuration, hand it over, cache it and print it
//   getkey | change_server | check_app_version | service_lists | st_open | geoip
//            run that request and print what came back
//
// The defaults store (--store) keeps the cache between runs, as the standard defaults do for the
// application; the tuning flags go to a "<store>.group" file next to it. The domain defaults to the
// built-in one of this build's deployment (the local stand-in for a development build).
//
// Example, against the stand-in:
//   build/bin/velmora_service_standin --standalone --port 47443 &
//   build/bin/velmora-api-driver --store /tmp/drv.kv main
//   build/bin/velmora-api-driver --store /tmp/drv.kv cached

#include "api/client/deploymentvalues.h"
#include "api/models/jsonreader.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/http/networktransport.h"
#include "platform/keychain/keychain.h"
#include "testing/fakekeychain.h"
#include "testing/standaloneapi.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

using namespace api;

namespace {

// The flush makes each line appear at once and keeps it in order with the error lines when both
// streams go to the same place.
void out(const QString &text)
{
    std::fputs(qPrintable(text + u'\n'), stdout);
    std::fflush(stdout);
}

void err(const QString &text)
{
    std::fputs(qPrintable(text + u'\n'), stderr);
}

// Rethrows the stored exception so that the catch clauses can tell its type. Anything other than
// the two known types loses its message and becomes "unknown error". The pointer must not be null,
// since rethrowing a null one is undefined.
QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return QStringLiteral("API error %1: %2").arg(e.code, e.message);
    } catch (const platform::http::Error &e) {
        return QStringLiteral("transport error %1 %2").arg(e.code).arg(e.message);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// A short view of a main configuration: never the key material it carries.
void printConfig(const APIResponse &response)
{
    // A dash stands for a field that is missing; a field that is present but empty prints as a
    // blank.
    const MainConfig &m = response.main;
    out(QStringLiteral("  title:        %1").arg(m.mainTitle.value_or(QStringLiteral("-"))));
    // An optional bool has three outcomes: yes, no, or a dash when the server did not say.
    out(QStringLiteral("  active:       %1").arg(m.isActive ? (*m.isActive ? "yes" : "no") : "-"));
    out(QStringLiteral("  link domain:  %1").arg(m.mainDomain.value_or(QStringLiteral("-"))));
    out(QStringLiteral("  support link: %1").arg(m.linkSupport.value_or(QStringLiteral("-"))));
    out(QStringLiteral("  routing:      %1").arg(response.routing ? "present" : "absent"));
    out(QStringLiteral("  net profile:  %1").arg(response.netProfile ? "present" : "absent"));
}

// Awaits one request and prints its record as indented JSON. Failures of the task are caught here,
// printed to stderr and turned into exit status 1, so the caller carries on to its finish step.
// The status pointer is used after a suspension and must outlive the coroutine; it points to a
// local of main, which stays in the event loop meanwhile.
template <class T> QCoro::Task<> runRecord(QCoro::Task<T> task, int *status)
{
    try {
        const T record = co_await std::move(task);
        // Encoding and parsing again gives an object whose fields can be changed before printing,
        // whatever the record type. A keyData of 44 characters, for example, is printed as "<44
        // characters, not shown>".
        QJsonObject object = QJsonDocument::fromJson(json::encode(record)).object();
        // A tunnel configuration carries a private key: say that it came, never what it is.
        if (object.contains(QLatin1String("keyData")))
            object.insert(QStringLiteral("keyData"),
                          QStringLiteral("<%1 characters, not shown>")
                              .arg(object.value(QLatin1String("keyData")).toString().size()));
        out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)));
    } catch (...) {
        err(describe(std::current_exception()));
        *status = 1;
    }
}

} // namespace

// Sets up the stores, keychain, transport and API, then runs one command. "cached" answers
// straight away without the event loop; the others run as a coroutine inside it. The exit status
// is 0 on success, 1 for a failed request or an empty cache, and 2 for a missing, surplus or
// unknown command.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-api-driver"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs the API client's requests from the command line."));
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("store"), QStringLiteral("defaults file kept between runs"), QStringLiteral("file")});
    parser.addOption(
        {QStringLiteral("domain"), QStringLiteral("API domain (default: the built-in one)"), QStringLiteral("url")});
    parser.addOption({QStringLiteral("ca"), QStringLiteral("extra trusted CA file (PEM)"), QStringLiteral("file")});
    parser.addOption({QStringLiteral("keychain"), QStringLiteral("memory (default) or system"), QStringLiteral("kind"),
                      QStringLiteral("memory")});
    parser.addOption(
        {QStringLiteral("allow-untrusted-id"), QStringLiteral("send \"main\" with an untrusted device id")});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("cached, main, getkey, change_server, ..."));
    // Handles --help and unknown options by itself and ends the process in those cases, so the
    // code below sees only options that parsed.
    parser.process(app);
    if (parser.positionalArguments().size() != 1) parser.showHelp(2);
    const QString command = parser.positionalArguments().first();

    const QString storePath = parser.value(QStringLiteral("store"));
    platform::KeyValueStore defaults(storePath);
    // "/tmp/drv.kv" gives "/tmp/drv.kv.group". With no --store the path stays empty, as a bare
    // suffix would create a file called ".group".
    platform::KeyValueStore group(storePath.isEmpty() ? QString() : storePath + QStringLiteral(".group"),
                                  platform::KeyValueStore::Sharing::Shared);
    // Installed before the API is built, so that code asking for the standard or group store gets
    // these two.
    platform::KeyValueStore::setStandard(&defaults);
    platform::KeyValueStore::setGroup(&group);

    platform::FakeKeychain memoryKeychain;
    // Only the exact word "system" selects the real keychain; any other value falls back to the
    // in-memory one.
    platform::Keychain &keychain = parser.value(QStringLiteral("keychain")) == QLatin1String("system")
                                       ? platform::Keychain::shared()
                                       : memoryKeychain;
    // A file given on the command line wins over the one set by the deployment.
    QString ca = parser.value(QStringLiteral("ca"));
    if (ca.isEmpty()) ca = deployment::extraTrustedCaFile();
    platform::http::NetworkTransport transport({ca});
    QString domain = parser.value(QStringLiteral("domain"));
    if (domain.isEmpty()) domain = ObfuscatedValueStore::shared().text(ValueId::DefaultDomain);
    // The API works on the transport, defaults and keychain made above, so they are declared first
    // and destroyed after it. Its log lines go to stderr, which leaves stdout to the results.
    StandaloneApi api(domain, transport, defaults, keychain, [](SupportLog::Event event, const QString &message) {
        err(QStringLiteral("log %1: %2").arg(SupportLog::rawValue(event), message));
    });
    NetworkService &service = api.service;

    int status = 0;
    if (command == QLatin1String("cached")) {
        // No request has been made at this point, so a response here can only come from the store.
        if (!service.currentResponse()) {
            out(QStringLiteral("no cached main configuration"));
            return 1;
        }
        // The stored time is in seconds, hence the division by 1000 below. If now is 1700000100500
        // ms and the entry says 1700000000, the age is 100.5 s, printed as 100. A missing entry
        // counts as 0, which gives the seconds since 1970.
        const double at = defaults.doubleValue(QLatin1String(NetworkService::kCachedResponseAtKey)).value_or(0);
        out(QStringLiteral("cached main configuration, %1 s old:")
                .arg(qint64(QDateTime::currentMSecsSinceEpoch() / 1000.0 - at)));
        printConfig(*service.currentResponse());
        return 0;
    }

    // Quits through a zero timer because the coroutine can finish before exec() starts, as it does
    // for an unknown command. A direct quit() would then have no effect and the loop would never
    // end.
    auto finish = [&app] { QTimer::singleShot(0, &app, &QCoreApplication::quit); };
    const bool allowUntrusted = parser.isSet(QStringLiteral("allow-untrusted-id"));
    // The captures live in this lambda object, not in the coroutine frame, so it has to be a named
    // local that lasts until the event loop returns. Calling a temporary lambda would leave them
    // dangling after the first suspension.
    auto run = [&]() -> QCoro::Task<> {
        if (command == QLatin1String("main")) {
            try {
                const APIResponse response = co_await service.fetchMainConfig(allowUntrusted);
                out(QStringLiteral("fetched and cached the main configuration:"));
                // Goes through the short view instead of runRecord, because a full dump would
                // include the key material.
                printConfig(response);
            } catch (...) {
                err(describe(std::current_exception()));
                status = 1;
            }
        } else if (command == QLatin1String("getkey")) {
            co_await runRecord(service.getKey(), &status);
        } else if (command == QLatin1String("change_server")) {
            co_await runRecord(service.changeServer(), &status);
        } else if (command == QLatin1String("check_app_version")) {
            co_await runRecord(service.checkAppVersion(), &status);
        } else if (command == QLatin1String("st_open")) {
            co_await runRecord(service.openStore(), &status);
        } else if (command == QLatin1String("service_lists")) {
            // This request and geoip report failure as an empty result rather than an error to
            // describe, so only the exit status is set here.
            const auto lists = co_await service.fetchServiceLists();
            if (lists)
                out(QString::fromUtf8(QJsonDocument::fromJson(json::encode(*lists)).toJson(QJsonDocument::Indented)));
            else
                status = 1;
        } else if (command == QLatin1String("geoip")) {
            const auto list = co_await service.fetchGeoIP();
            if (list)
                out(*list);
            else
                status = 1;
        } else {
            // Command names are checked only here, after all the setup. Status 2 sets a mistyped
            // command apart from a failed request.
            err(QStringLiteral("unknown command %1").arg(command));
            status = 2;
        }
        finish();
    };
    // Runs at once up to its first suspension; the rest continues inside exec(), and status is
    // read only after the loop has ended.
    run();
    app.exec();
    return status;
}
