#pragma once

// The seams between NetworkService and the services it uses: signing, the domain resolver, the
// clock check, the value store and the HTTPS transport. Only NetworkService's own files include it.

#include "api/client/networkservice.h"

#include <QDateTime>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace api::detail {

struct HttpAnswer {
    bool isHttp = true;
    int status = 0;
    QByteArray body;
    std::optional<QString> dateHeader;
};

// Fills the members left empty with the process-wide instances.
void fillDefaults(NetworkService::Collaborators &c);

QByteArray storeValue(const NetworkService::Collaborators &c, int id);
std::pair<QString, bool> vendorID(const NetworkService::Collaborators &c);
std::optional<QString> encrypt(const NetworkService::Collaborators &c, const QString &text);
QString signature(const NetworkService::Collaborators &c, const QByteArray &body, qint64 timestamp,
                  const QString &nonce);
std::optional<QString> paymentSignature(const NetworkService::Collaborators &c);

QCoro::Task<QString> currentDomain(const NetworkService::Collaborators &c);
QCoro::Task<> noteReachable(const NetworkService::Collaborators &c, QString url);
QCoro::Task<> noteTransportFailure(const NetworkService::Collaborators &c, QString url, std::exception_ptr error);

void observeDate(const NetworkService::Collaborators &c, const QString &dateHeader, const QDateTime &start,
                 const QDateTime &end);
void observeError(const NetworkService::Collaborators &c, std::exception_ptr error);

// The numeric code of a transport error as the transport reports it.
int errorCode(std::exception_ptr error);
// Timed out, host not found, cannot connect, connection lost, DNS failure, offline, data not
// allowed: the failures the support chat retries once.
bool isTransientNetworkError(std::exception_ptr error);

// One transfer on the shared API session. Throws the transport's error when there is no answer.
QCoro::Task<HttpAnswer> transfer(const NetworkService::Collaborators &c, const ServiceRequest &request,
                                 platform::CancellationToken token);

// A session of its own for one support message (waits for connectivity, 60 s limits).
class SupportSession;
std::shared_ptr<SupportSession> makeSupportSession(const NetworkService::Collaborators &c);
QCoro::Task<HttpAnswer> transfer(const NetworkService::Collaborators &c, SupportSession &session,
                                 const ServiceRequest &request, platform::CancellationToken token);

} // namespace api::detail
