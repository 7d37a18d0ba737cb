#pragma once

#include "platform/clock/clock.h"
#include "platform/physpath/pathwatcher.h"
#include "platform/sockets/connection.h"
#include "platform/tasks/cancellation.h"

#include <QByteArray>
#include <QCoroTask>
#include <QStringList>

#include <optional>

// DNS A queries sent straight to a public resolver over one physical interface, around the tunnel
// and the system's resolver. Only the subset of the message format the probes need is written and
// read.
namespace health {

struct ScopedResolveResult {
    enum class Kind { Addresses, IfaceUnavailable, Failed };
    Kind kind = Kind::Failed;
    QStringList addresses; // never empty for `addresses`

    static ScopedResolveResult found(QStringList list) { return {Kind::Addresses, std::move(list)}; }
    static ScopedResolveResult ifaceUnavailable() { return {Kind::IfaceUnavailable, {}}; }
    static ScopedResolveResult failed() { return {Kind::Failed, {}}; }
    bool operator==(const ScopedResolveResult &) const = default;
};

class ScopedResolver {
public:
    struct Deps {
        platform::sockets::ConnectionFactory *connections = nullptr; // shared when null
        platform::Scheduler *scheduler = nullptr;                    // shared when null
        quint16 port = 53;                                           // tests use their own
    };
    ScopedResolver();
    explicit ScopedResolver(Deps deps) : m_deps(deps) {}

    // One query to `resolverIP` (an IPv4 address) on port 53, bound to `interface`, ending after
    // at most max(timeoutMs, 1) ms.
    QCoro::Task<ScopedResolveResult> query(QString host, QString resolverIP, platform::physpath::NetInterface interface,
                                           qint64 timeoutMs, platform::CancellationToken token = {}) const;
    // The same question to every dotted-quad resolver of the list at once, each with the full
    // time limit; the first answer with addresses wins and the others are cancelled.
    QCoro::Task<ScopedResolveResult> scopedResolve(QString host, QStringList resolverIPs,
                                                   platform::physpath::NetInterface interface, qint64 timeoutMs,
                                                   platform::CancellationToken token = {}) const;

    // The query message for `host` (one trailing dot dropped) with `id`; none when a label is
    // empty or longer than 63 bytes.
    static std::optional<QByteArray> buildQuery(const QString &host, quint16 id);
    // The A-record addresses of a reply to `id`, in record order; none when the reply is rejected
    // (short, other id, not a response, an error code, a broken question section).
    static std::optional<QStringList> parseAnswers(const QByteArray &reply, quint16 id);
    // A fresh query id, 1-65535, from the system's secure random source.
    static quint16 randomId();

private:
    Deps m_deps;
};

} // namespace health
