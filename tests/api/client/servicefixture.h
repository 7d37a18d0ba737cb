#pragma once

// The local service stand-in as the API client tests see it: scripted answers per endpoint and
// the record of what arrived.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

class Paced;
namespace api {
struct NetworkServiceCollaborators;
}

// One scripted answer. An empty script means the endpoint's fixture answer.
struct ScriptedAnswer {
    int status = 200;
    std::optional<QByteArray> body;       // absent: the fixture body (or an error body for non-200)
    bool dropConnection = false;          // the connection breaks in the middle of the answer
    bool dropAfterRequest = false;        // the request is read whole, then the connection breaks
    int delayMs = 0;                      // wait before answering
    std::optional<qint64> dateOffsetSecs; // "Date" this far from the real time
    qint64 padTo = 0;                     // the body padded with blanks to this many bytes
    bool paced = false;                   // the body sent a byte at each beat of the stand-in's TrickleClock

    static ScriptedAnswer ok(QByteArray body = {})
    {
        ScriptedAnswer a;
        if (!body.isNull()) a.body = body;
        return a;
    }
    static ScriptedAnswer http(int status, std::optional<QByteArray> body = std::nullopt)
    {
        ScriptedAnswer a;
        a.status = status;
        a.body = std::move(body);
        return a;
    }
    static ScriptedAnswer drop()
    {
        ScriptedAnswer a;
        a.dropConnection = true;
        return a;
    }
    static ScriptedAnswer dropUnanswered()
    {
        ScriptedAnswer a;
        a.dropAfterRequest = true;
        return a;
    }
    ScriptedAnswer delayed(int ms) const
    {
        ScriptedAnswer a = *this;
        a.delayMs = ms;
        return a;
    }
    ScriptedAnswer paddedTo(qint64 bytes) const
    {
        ScriptedAnswer a = *this;
        a.padTo = bytes;
        return a;
    }
    // The body a byte at each beat of the TrickleClock that paces the stand-in (pacing()).
    ScriptedAnswer trickled() const
    {
        ScriptedAnswer a = *this;
        a.paced = true;
        return a;
    }
    ScriptedAnswer dated(qint64 offsetSecs) const
    {
        ScriptedAnswer a = *this;
        a.dateOffsetSecs = offsetSecs;
        return a;
    }
};

// A request as the stand-in received and checked it.
struct ReceivedRequest {
    QString endpoint;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QJsonObject json;
    bool signatureValid = false;
    std::optional<QString> vendorID; // "vendor_id" decrypted with the key it should use
};

class ServiceFixture {
public:
    virtual ~ServiceFixture() = default;

    // Starts the stand-in; false when it cannot run here.
    static std::unique_ptr<ServiceFixture> start();

    // "https://127.0.0.1:<port>": the API domain the client should use.
    virtual QString baseURL() const = 0;
    // The full URL of a path on the stand-in (support chat, payment activation).
    virtual QString url(const QString &path) const = 0;
    virtual QString apiPath() const = 0;
    // The stand-in's CA, for a transport of the test's own.
    virtual QString caPath() const = 0;
    // The stand-in, for the TrickleClock that its trickled answers go at.
    virtual Paced &pacing() = 0;

    // `endpoint` is an endpoint word, or a path of the stand-in when it starts with '/'.
    virtual void script(const QString &endpoint, QList<ScriptedAnswer> answers) = 0;
    virtual QList<ReceivedRequest> received(const QString &endpoint) const = 0;
    int count(const QString &endpoint) const { return int(received(endpoint).size()); }
    virtual void reset() = 0;
    // Answers "geoip" with the JSON envelope instead of plain text.
    virtual void answerGeoIPAsJSON(bool json) = 0;
    // Answers "geoip" with a generated list of `entries` networks (0: the fixture again).
    virtual void serveGeneratedGeoIP(int entries) = 0;

    // Fills the client's signing, resolver, clock-check, value-store and transport members with
    // the development deployment pointed at this stand-in. Clock, scheduler and defaults must
    // already be set.
    virtual void wire(api::NetworkServiceCollaborators &c) = 0;
    // The device identifier the stand-in expects in "vendor_id".
    virtual QString deviceID() const = 0;
    // Makes the keychain unreadable with no mirror: the identifier becomes untrusted.
    virtual void lockKeychain() = 0;
    // Leaves the client without its "vendor_id" key, so every request says "Encryption Error".
    virtual void dropEncryptionKey() = 0;
    virtual bool clockWrong() const = 0;
    // Transport failures the domain resolver was told about for the current domain.
    virtual int resolverTransportFailures() const = 0;
};
