#include "testing/testpaths.h"
#include "servicefixture.h"

#include "api/client/deploymentvalues.h"
#include "api/client/deviceclockcheck.h"
#include "api/client/domainresolver.h"
#include "api/client/networkservice.h"
#include "api/client/obfuscatedvaluestore.h"
#include "api/client/securitymanager.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/http/networktransport.h"
#include "support/servicestandin.h"
#include "testing/fakekeychain.h"
#include "testing/manualclock.h"

#include <QJsonArray>
#include <QLocale>
#include <QStringDecoder>

namespace {

// The C locale keeps day and month names English on every machine. GMT is quoted literal text, so
// the conversion to UTC must come first: 15:04 at UTC+3 prints as 12:04:00 GMT.
QByteArray httpDate(const QDateTime &time)
{
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

class StandinFixture final : public ServiceFixture {
public:
    bool start()
    {
        if (!m_standin.start()) return false;
        m_apiPath = m_standin.command({{"cmd", "api_path"}}).value("api_path").toString().toUtf8();
        // Built once and kept across reset(), which replaces only the state around it.
        m_transport = std::make_unique<platform::http::NetworkTransport>(
            platform::http::NetworkTransport::Options{m_standin.caPath()});
        reset();
        // Without an API path, pathOf() would script answers under the wrong paths, so the start
        // counts as failed.
        return !m_apiPath.isEmpty();
    }

    QString baseURL() const override { return m_standin.origin(); }
    QString url(const QString &path) const override { return m_standin.url(path); }
    QString apiPath() const override { return api::ObfuscatedValueStore::shared().text(api::ValueId::ApiPath); }
    QString caPath() const override { return m_standin.caPath(); }
    Paced &pacing() override { return m_standin; }

    void script(const QString &endpoint, QList<ScriptedAnswer> answers) override
    {
        const QString path = pathOf(endpoint);
        for (const ScriptedAnswer &a : answers) {
            // Each answer is a command of its own, valid once, so three answers become three
            // commands in list order.
            QJsonObject cmd{{"cmd", "script"}, {"path", path}, {"times", 1}};
            // A cut connection wins over a dropped one when both are set, and neither carries a
            // status, body or headers.
            if (a.dropConnection) {
                cmd.insert("cut", true);
            } else if (a.dropAfterRequest) {
                cmd.insert("drop", true);
            } else {
                cmd.insert("status", a.status);
                QByteArray body;
                // A given body wins even when it is empty. Without one, 200 takes the endpoint's
                // fixture file and other statuses, such as 500, go out with an empty body.
                if (a.body)
                    body = *a.body;
                else if (a.status == 200)
                    body = fixtureBody(endpoint);
                QStringDecoder utf8(QStringDecoder::Utf8);
                // The decoder runs lazily, on this conversion to QString, so hasError() means
                // something only after it.
                const QString text = utf8.decode(body);
                if (utf8.hasError())
                    cmd.insert("body_base64", QString::fromLatin1(body.toBase64())); // an image, say
                else
                    cmd.insert("body", text);
                cmd.insert("delay_ms", a.delayMs);
                if (a.padTo > 0) cmd.insert("pad_to", double(a.padTo));
                if (a.paced) cmd.insert("paced", true);
                QJsonObject headers;
                // Counted from the moment of scripting, not of sending: an offset of -3600 gives a
                // date one hour before this call, and a delay does not move it.
                if (a.dateOffsetSecs)
                    headers.insert("Date", QString::fromLatin1(
                                               httpDate(QDateTime::currentDateTimeUtc().addSecs(*a.dateOffsetSecs))));
                // Judged by the first byte, so plain text and images go out without a content type
                // from here.
                if (body.startsWith('{') || body.startsWith('[')) headers.insert("Content-Type", "application/json");
                cmd.insert("headers", headers);
            }
            m_standin.command(cmd);
        }
    }

    QList<ReceivedRequest> received(const QString &endpoint) const override
    {
        const QJsonArray list =
            m_standin.command({{"cmd", "requests"}, {"endpoint", endpoint}}).value("requests").toArray();
        QList<ReceivedRequest> out;
        for (const QJsonValue &v : list) {
            const QJsonObject o = v.toObject();
            ReceivedRequest r;
            r.endpoint = endpoint;
            const QJsonObject headers = o.value("headers").toObject();
            for (auto it = headers.begin(); it != headers.end(); ++it)
                r.headers.insert(it.key().toLatin1(), it.value().toString().toLatin1());
            r.body = o.value("body").toString().toUtf8();
            // A body that is not a JSON object leaves this empty; the text stays available in
            // `body`.
            r.json = QJsonDocument::fromJson(r.body).object();
            r.signatureValid = o.value("signature_valid").toBool();
            if (o.contains("vendor_id")) r.vendorID = o.value("vendor_id").toString();
            out << r;
        }
        return out;
    }

    void reset() override
    {
        // These four commands drop scripted answers and recorded requests, and undo
        // answerGeoIPAsJSON() and serveGeneratedGeoIP().
        m_standin.command({{"cmd", "clear"}});
        m_standin.command({{"cmd", "forget_requests"}});
        m_standin.command({{"cmd", "geoip_form"}, {"form", "text"}});
        m_standin.command({{"cmd", "geoip_list"}, {"entries", 0}});
        m_keychain = std::make_unique<platform::FakeKeychain>();
        m_identityDefaults = std::make_unique<platform::KeyValueStore>();
        // Has to follow the two lines above, as the new manager is given references to both
        // stores.
        makeSecurity(true);
        m_resolverDefaults = std::make_unique<platform::KeyValueStore>();
        // Left empty here because its clock starts from the client's time, which is first known in
        // wire().
        m_resolver.reset();
        m_clockCheck = std::make_unique<api::DeviceClockCheck>([] { return true; }, [] { return true; });
    }

    void answerGeoIPAsJSON(bool json) override
    {
        m_standin.command({{"cmd", "geoip_form"}, {"form", json ? "json" : "text"}});
    }

    void serveGeneratedGeoIP(int entries) override { m_standin.command({{"cmd", "geoip_list"}, {"entries", entries}}); }

    void wire(api::NetworkServiceCollaborators &c) override
    {
        // Built once per reset, so a second client wired in the same test shares the resolver and
        // its failure count.
        if (!m_resolver) {
            api::DomainResolver::Sources sources{baseURL(), baseURL() + QStringLiteral("/domain/manifest"),
                                                 baseURL() + QStringLiteral("/domain/source.txt")};
            // Its own clock, so that its timers never mix with the client's pauses.
            m_resolverClock = std::make_unique<platform::ManualClock>(c.clock->now());
            m_resolver = std::make_unique<api::DomainResolver>(sources, *m_transport, *m_resolverDefaults,
                                                               *m_resolverClock, *m_resolverClock);
        }
        c.security = m_security.get();
        c.keychain = m_keychain.get();
        c.resolver = m_resolver.get();
        c.clockCheck = m_clockCheck.get();
        c.values = &api::ObfuscatedValueStore::shared();
        c.transport = m_transport.get();
        const QString ca = m_standin.caPath();
        // Makes a new transport at each call. The path is captured by value, so the factory does
        // not depend on the fixture's lifetime.
        c.supportTransport = [ca]() -> std::unique_ptr<platform::http::Transport> {
            return std::make_unique<platform::http::NetworkTransport>(platform::http::NetworkTransport::Options{ca});
        };
    }

    QString deviceID() const override { return m_security->vendorID().id; }

    void lockKeychain() override
    {
        m_keychain->setMode(platform::FakeKeychain::Mode::Locked);
        // The mirrored identifier goes too, or it could stand in for the one in the locked
        // keychain.
        m_identityDefaults->remove(api::SecurityManager::kMirrorKey);
    }

    // Replaces the manager but keeps both stores. Call it before wire(), since a client wired
    // earlier still points at the old manager.
    void dropEncryptionKey() override { makeSecurity(false); }
    bool clockWrong() const override { return m_clockCheck->wrong(); }
    int resolverTransportFailures() const override
    {
        // Zero until wire() has built the resolver.
        return m_resolver ? int(m_resolver->state().transportFailures) : 0;
    }

private:
    void makeSecurity(bool withEncryptionKey)
    {
        m_security = std::make_unique<api::SecurityManager>(
            [withEncryptionKey](std::uint8_t id) {
                // Withholds this one key and passes on the other values, so a test sees the effect
                // of its absence alone.
                if (!withEncryptionKey && id == api::ValueId::VendorIdAesKey) return QByteArray();
                return api::ObfuscatedValueStore::shared().value(id);
            },
            *m_keychain, *m_identityDefaults);
        m_security->vendorID(); // creates the identifier (and its mirror) once
    }

    QString pathOf(const QString &endpoint) const
    {
        // Tested first, so a full path is used unchanged. Plain names other than the two below are
        // appended to the API path with no separator added: "/v/" and "config" give "/v/config".
        if (endpoint.startsWith(u'/')) return endpoint; // a path of its own (icons)
        if (endpoint == QLatin1String("support")) return QStringLiteral("/support/chat");
        if (endpoint == QLatin1String("activate")) return QStringLiteral("/pay/activate");
        return QString::fromUtf8(m_apiPath) + endpoint;
    }

    QByteArray fixtureBody(const QString &endpoint) const
    {
        QFile f(VELMORA_FIXTURE_PATH("/service-standin/") + (endpoint == QLatin1String("geoip")
                                                                 ? QStringLiteral("geoip.txt")
                                                                 : endpoint + QStringLiteral(".json")));
        f.open(QIODevice::ReadOnly);
        return f.readAll().replace("{origin}", m_standin.origin().toUtf8());
    }

    mutable ServiceStandin m_standin;
    QByteArray m_apiPath;
    std::unique_ptr<platform::http::NetworkTransport> m_transport;
    std::unique_ptr<platform::FakeKeychain> m_keychain;
    std::unique_ptr<platform::KeyValueStore> m_identityDefaults;
    std::unique_ptr<api::SecurityManager> m_security;
    std::unique_ptr<platform::KeyValueStore> m_resolverDefaults;
    std::unique_ptr<platform::ManualClock> m_resolverClock;
    std::unique_ptr<api::DomainResolver> m_resolver;
    std::unique_ptr<api::DeviceClockCheck> m_clockCheck;
};

} // namespace

std::unique_ptr<ServiceFixture> ServiceFixture::start()
{
    auto fixture = std::make_unique<StandinFixture>();
    if (!fixture->start()) return nullptr;
    return fixture;
}
