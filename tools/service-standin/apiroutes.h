#pragma once

// The service API on the stand-in: every endpoint of the client with its fixture answer, the
// checks a real service makes (signature, "vendor_id"), and the record of what arrived.

#include "standinserver.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

struct ApiDeployment {
    QByteArray apiHmacKey;
    QByteArray vendorIdKey;
    QByteArray apiPath; // with a leading and a trailing slash
    QByteArray paymentHmacKey;
    QByteArray paymentMessage;
    QByteArray supportKey; // decoded (16-byte keys are doubled as the client does)
    QByteArray supportSecret;
    QByteArray supportMessage;

    static std::optional<ApiDeployment> fromJson(const QJsonObject &deployment);
};

class ApiRoutes {
public:
    static constexpr auto kSupportPath = "/support/chat";
    static constexpr auto kActivationPath = "/pay/activate";

    ApiRoutes(ApiDeployment deployment, QString fixturesDir, QByteArray origin);

    // The most networks a generated GeoIP list holds.
    static constexpr int kMaxGeoIPEntries = 65536;

    // Installs the routes and the request recorder on `server`.
    void install(StandinServer &server);

    // Control commands: {"cmd":"requests","endpoint":E} lists what arrived for an endpoint word
    // ("support" and "activate" for the two paths of their own); {"cmd":"forget_requests"};
    // {"cmd":"geoip_form","form":"text"|"json"}; {"cmd":"geoip_list","entries":N} (a list of N
    // generated networks in place of the fixture; 0: the fixture again); {"cmd":"api_path"}.
    // Absent for other commands.
    std::optional<QJsonObject> command(const QJsonObject &cmd);

    // The endpoint word of a request path, or empty when it is none of the client's.
    QString endpointOf(const QByteArray &path) const;

    // Serves a generated GeoIP list of `entries` networks (0: the fixture).
    void setGeoIPEntries(int entries);
    // The answer of "main": the fixture main_<variant>.json, or main.json (every screen of the
    // client shown) when `variant` is empty.
    void setMainAnswer(const QString &variant) { m_mainVariant = variant; }
    // The generated list: one network a line, after a comment line.
    static QByteArray generatedGeoIP(int entries);
    // A square PNG of `size` pixels whose colour follows `name`: the service icons and favicons.
    static QByteArray iconPng(const QByteArray &name, int size);

private:
    HttpReply standardEndpoint(const QString &endpoint, const HttpRequest &request);
    HttpReply echo(const HttpRequest &request);
    HttpReply support(const HttpRequest &request);
    HttpReply activation(const HttpRequest &request);
    HttpReply geoip() const;
    static HttpReply icon(const QByteArray &name, const QByteArray &query);
    // The first reply whose "match" the text contains (any letter case): its "status" (200 when
    // absent) and "body" (a string is sent as it is, a broken answer).
    static std::optional<HttpReply> scriptedReply(const QJsonArray &replies, const QString &text);
    void record(const HttpRequest &request);
    QByteArray fixture(const QString &name) const;
    std::optional<QString> openVendorID(const QJsonObject &body, const QString &key, const QByteArray &aesKey) const;
    bool standardSignatureValid(const HttpRequest &request) const;
    bool supportSignatureValid(const HttpRequest &request) const;
    bool paymentSignatureValid(const HttpRequest &request) const;

    ApiDeployment m_d;
    QString m_fixtures;
    QByteArray m_origin;
    bool m_geoipJson = false;
    int m_geoipEntries = 0;
    QString m_mainVariant;
    QMap<QString, QJsonArray> m_requests;
};
