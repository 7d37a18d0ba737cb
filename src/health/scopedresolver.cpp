/*
 * Resolves a host name by sending hand-built DNS queries over UDP from one chosen interface. The
 * fan-out method drops unusable resolver addresses and runs one query for each that remains. A
 * query draws an id, builds the message, opens its own connection, sends once that is ready and
 * matches the single reply against the id. An unavailable interface is kept apart from a plain
 * failure all the way up to the combined result.
 */
#include "health/scopedresolver.h"

#include "health/boundconnection.h"
#include "health/boundedwait.h"
#include "health/smartstatuspolicy.h"
#include "platform/crypto/crypto.h"
#include "platform/tasks/taskgroup.h"

#include <QHostAddress>

#include <cerrno>

namespace health {

using platform::sockets::ConnectionError;
using platform::sockets::ConnectionState;

namespace {

ScopedResolveResult fromError(const std::optional<ConnectionError> &error)
{
    return isInterfaceUnavailable(error) ? ScopedResolveResult::ifaceUnavailable() : ScopedResolveResult::failed();
}

// Reads network byte order: the bytes 0x01 0x2C give 300. Nothing is checked here, so callers make
// sure that both bytes exist.
quint16 readU16(const QByteArray &bytes, qsizetype at)
{
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}

// Skips one name from `p`; false when the name runs past the end. A compression pointer ends the
// name and is not followed.
bool skipName(const QByteArray &bytes, qsizetype &p)
{
    const qsizetype length = bytes.size();
    while (p < length) {
        const quint8 b = quint8(bytes[p]);
        if (b == 0) {
            p += 1;
            return true;
        }
        // Tested before the label step, because a pointer byte such as 0xC0 would otherwise be
        // taken for a label of 192 bytes.
        if ((b & 0xC0) == 0xC0) {
            if (p + 2 > length) return false;
            p += 2;
            return true;
        }
        // Steps over the length byte and the label, 4 bytes for "www". A length that leads past
        // the end stops the loop, and the name is refused.
        p += b + 1;
    }
    return false;
}

} // namespace

std::optional<QByteArray> ScopedResolver::buildQuery(const QString &host, quint16 id)
{
    QString name = host;
    // Without this, "example.com." would split into a last empty label and be refused below.
    if (name.endsWith(QLatin1Char('.'))) name.chop(1);
    QByteArray message;
    message.append(char(id >> 8)).append(char(id & 0xFF));
    // The rest of the header: recursion desired, one question and no other records. The length is
    // passed explicitly because the literal contains zero bytes.
    message.append("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    for (const QString &label : name.split(QLatin1Char('.'))) {
        const QByteArray bytes = label.toUtf8();
        // The limit counts UTF-8 bytes, not characters. A larger length would need the two top
        // bits, which are reserved for other uses such as pointers.
        if (bytes.isEmpty() || bytes.size() > 63) return std::nullopt;
        message.append(char(bytes.size())).append(bytes);
    }
    // Ends the name and asks for type A, class IN. For "a.bc" the name takes 6 bytes with its
    // closing zero, so the message is 12 + 6 + 4 = 22 bytes long.
    message.append("\x00\x00\x01\x00\x01", 5);
    return message;
}

std::optional<QStringList> ScopedResolver::parseAnswers(const QByteArray &reply, quint16 id)
{
    const qsizetype length = reply.size();
    if (length < 12 || readU16(reply, 0) != id) return std::nullopt;
    // The top bit of byte 2 marks a response; the low four bits of byte 3 are the response code, 0
    // meaning no error.
    if (!(quint8(reply[2]) & 0x80) || (quint8(reply[3]) & 0x0F) != 0) return std::nullopt;
    const int questions = readU16(reply, 4);
    const int answers = readU16(reply, 6);
    qsizetype p = 12;
    for (int i = 0; i < questions; ++i) {
        if (!skipName(reply, p) || p + 4 > length) return std::nullopt;
        p += 4;
    }
    QStringList addresses;
    for (int i = 0; i < answers; ++i) {
        // A broken question section rejects the reply, but a cut-off answer section only ends the
        // loop and keeps the addresses read so far.
        if (!skipName(reply, p) || p + 10 > length) break;
        const quint16 type = readU16(reply, p);
        const quint16 rdLength = readU16(reply, p + 8);
        p += 10;
        if (p + rdLength > length) break;
        if (type == 1 && rdLength == 4)
            addresses.append(QStringLiteral("%1.%2.%3.%4")
                                 .arg(quint8(reply[p]))
                                 .arg(quint8(reply[p + 1]))
                                 .arg(quint8(reply[p + 2]))
                                 .arg(quint8(reply[p + 3])));
        // Records of other types are stepped over by their length, so addresses that follow an
        // alias record are still found.
        p += rdLength;
    }
    return addresses;
}

ScopedResolver::ScopedResolver() : ScopedResolver(Deps{}) {}

quint16 ScopedResolver::randomId()
{
    for (;;) {
        const QByteArray bytes = platform::crypto::randomBytes(2);
        if (bytes.size() < 2) return 1;
        const quint16 id = quint16((quint8(bytes[0]) << 8) | quint8(bytes[1]));
        // Zero is drawn again rather than mapped to another value, which would make that value
        // more likely than the rest.
        if (id != 0) return id;
    }
}

QCoro::Task<ScopedResolveResult> ScopedResolver::query(QString host, QString resolverIP,
                                                       platform::physpath::NetInterface interface, qint64 timeoutMs,
                                                       platform::CancellationToken token) const
{
    QHostAddress resolver;
    // QHostAddress also accepts IPv6 text, hence the separate protocol check.
    if (!resolver.setAddress(resolverIP) || resolver.protocol() != QAbstractSocket::IPv4Protocol)
        co_return ScopedResolveResult::failed();
    const quint16 id = randomId();
    const auto message = buildQuery(host, id);
    if (!message) co_return ScopedResolveResult::failed();

    auto &factory = m_deps.connections ? *m_deps.connections : platform::sockets::ConnectionFactory::shared();
    std::shared_ptr<platform::sockets::Connection> connection = factory.udp(resolver, m_deps.port, interface.name);

    BoundedWait<ScopedResolveResult> wait;
    wait.token = token;
    wait.timeoutMs = timeoutMs;
    wait.cancelValue = ScopedResolveResult::failed();
    wait.teardown = [connection] { connection->cancel(); };
    wait.scheduler = m_deps.scheduler;
    // The handlers hold the connection weakly: the box's teardown holds it strongly already.
    std::weak_ptr<platform::sockets::Connection> weak = connection;
    wait.start = [weak, message = *message, id](const std::shared_ptr<NWOnceBox<ScopedResolveResult>> &box) {
        auto connection = weak.lock();
        if (!connection) return;
        connection->setStateHandler([box, weak, message, id](ConnectionState state,
                                                             const std::optional<ConnectionError> &error) {
            finishOnBoundState(
                state, error, *box, ScopedResolveResult::ifaceUnavailable(), ScopedResolveResult::failed(),
                [box, weak, message, id] {
                    auto c = weak.lock();
                    if (!c) return;
                    c->send(message, [box, weak, id](const std::optional<ConnectionError> &sendError) {
                        if (sendError) return box->finish(fromError(sendError));
                        auto c = weak.lock();
                        if (!c) return;
                        // One datagram only: a stray or mismatching reply ends the query.
                        c->receive(1, 65536,
                                   [box, id](const QByteArray &content, bool, const std::optional<ConnectionError> &e) {
                                       if (e) return box->finish(fromError(e));
                                       const auto list = parseAnswers(content, id);
                                       // A valid reply without addresses counts as a failure,
                                       // which keeps an empty list out of a found result.
                                       box->finish(list && !list->isEmpty() ? ScopedResolveResult::found(*list)
                                                                            : ScopedResolveResult::failed());
                                   });
                    });
                });
        });
        // Started only after the state handler is in place, so that no state change goes unseen.
        connection->start();
    };
    const ScopedResolveResult result = co_await boundedWait(std::move(wait));
    co_return result;
}

QCoro::Task<ScopedResolveResult> ScopedResolver::scopedResolve(QString host, QStringList resolverIPs,
                                                               platform::physpath::NetInterface interface,
                                                               qint64 timeoutMs,
                                                               platform::CancellationToken token) const
{
    QStringList resolvers;
    for (const QString &ip : resolverIPs)
        if (SmartStatusPolicy::isValidIPv4(ip)) resolvers.append(ip);
    if (resolvers.isEmpty() || host.isEmpty() || timeoutMs < 1) co_return ScopedResolveResult::failed();

    QList<platform::ChildTask<ScopedResolveResult>> children;
    // query() takes its arguments by value, so each task keeps its own copies once the lambda has
    // returned. This resolver object must outlive the await.
    for (const QString &ip : resolvers)
        children.append([this, host, ip, interface, timeoutMs](platform::CancellationToken child) {
            return query(host, ip, interface, timeoutMs, child);
        });
    std::optional<ScopedResolveResult> winner;
    int results = 0;
    int unavailable = 0;
    co_await platform::runChildren<ScopedResolveResult>(children, token, [&](const ScopedResolveResult &r) {
        ++results;
        if (r.kind == ScopedResolveResult::Kind::IfaceUnavailable) ++unavailable;
        if (r.kind != ScopedResolveResult::Kind::Addresses) return false;
        winner = r;
        return true;
    });
    if (winner) co_return *winner;
    // The interface is blamed only when every reported result says so: three out of three do,
    // while two and one timeout give a plain failure. The first test covers the case of no
    // results, where 0 == 0 would otherwise match.
    if (results > 0 && results == unavailable) co_return ScopedResolveResult::ifaceUnavailable();
    co_return ScopedResolveResult::failed();
}

} // namespace health
