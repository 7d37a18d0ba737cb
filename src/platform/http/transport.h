#pragma once

#include "platform/clock/clock.h"
#include "platform/tasks/cancellation.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace platform::http {

// URL-loading error codes, numerically the ones the client's failure handling branches on.
// The domain of the URL-loading errors below, as error values carry it.
inline constexpr auto kUrlErrorDomain = "NSURLErrorDomain";

namespace UrlError {
inline constexpr int Unknown = -1;
inline constexpr int Cancelled = -999;
inline constexpr int BadURL = -1000;
inline constexpr int TimedOut = -1001;
inline constexpr int UnsupportedURL = -1002;
inline constexpr int CannotFindHost = -1003;
inline constexpr int CannotConnectToHost = -1004;
inline constexpr int NetworkConnectionLost = -1005;
inline constexpr int DNSLookupFailed = -1006;
inline constexpr int HTTPTooManyRedirects = -1007;
inline constexpr int ResourceUnavailable = -1008;
inline constexpr int NotConnectedToInternet = -1009;
inline constexpr int RedirectToNonExistentLocation = -1010;
inline constexpr int BadServerResponse = -1011;
inline constexpr int UserAuthenticationRequired = -1013;
inline constexpr int CannotDecodeContentData = -1016;
inline constexpr int CannotParseResponse = -1017;
inline constexpr int InternationalRoamingOff = -1018;
inline constexpr int CallIsActive = -1019;
inline constexpr int DataNotAllowed = -1020;
inline constexpr int DataLengthExceedsMaximum = -1103;
inline constexpr int SecureConnectionFailed = -1200;
inline constexpr int ServerCertificateHasBadDate = -1201;
inline constexpr int ServerCertificateUntrusted = -1202;
inline constexpr int ServerCertificateHasUnknownRoot = -1203;
inline constexpr int ServerCertificateNotYetValid = -1204;
inline constexpr int ClientCertificateRejected = -1205;
inline constexpr int ClientCertificateRequired = -1206;
} // namespace UrlError

// A failed transfer. URL-loading errors carry one of the codes above; `Cancellation` is the
// error of a task that was cancelled while it waited (not a transfer failure); `Other` is any
// other failure.
struct Error {
    enum class Domain { Url, Cancellation, Other };
    Domain domain = Domain::Url;
    int code = UrlError::Unknown;
    QString message;
    // The operating system's error number behind a failure to connect (errno), 0 when none.
    int systemError = 0;

    bool isUrlError() const { return domain == Domain::Url; }
    bool is(int urlCode) const { return domain == Domain::Url && code == urlCode; }

    static Error url(int code, QString message = {}) { return {Domain::Url, code, std::move(message), 0}; }
    static Error cancellation() { return {Domain::Cancellation, 0, QStringLiteral("cancelled"), 0}; }
    static Error other(QString message) { return {Domain::Other, 0, std::move(message), 0}; }
};

using Headers = QList<std::pair<QByteArray, QByteArray>>;

struct Request {
    QUrl url;
    QByteArray method = "GET";
    Headers headers; // sent in this order; a name or value holding CR or LF fails with BadURL
    // Names (any case) of `headers` that are the request's credentials. These, and Authorization,
    // Cookie and Proxy-Authorization, go to the request's own origin only: a redirect to another
    // scheme, host or port drops them, for that hop and every later one.
    QList<QByteArray> credentialHeaders;
    QByteArray body;
    // Longest wait for the next bytes (connecting, sending, the answer's first and later bytes);
    // each byte that moves starts it over. When it passes the transfer fails with TimedOut. It
    // counts from the moment each hop is handed to libcurl, while it waits behind its host's first
    // connection (none ready yet: a host that is down fails the requests waiting for it together,
    // each at its own limit), and while it waits its turn behind the requests of a host that
    // answers (for a connection, six at most, or a stream of one): a request never waits past it
    // unsent. Not while the hop waits for the desktop's proxy answer; and a download with a
    // slow-progress rule (`minProgressBytes`) waits its turn with neither running. Making a
    // connection may take it whole at each address of the host's name.
    Duration timeout{60'000};
    // Limit for the whole transfer, however busy, counted on the continuous clock (time asleep
    // counts) from send(): waiting for a proxy answer or a turn, every hop and every pause counts.
    // kTransferLimitFloor (or the idle limit, when longer) when none is given. A request kind's own
    // figures come from requestlimits.h through RequestBudget.
    std::optional<Duration> totalTimeout;
    // Slow progress: while the request waits for the network (as for `timeout`), an answer (its
    // heads and its body on the wire) that moves fewer bytes than this in any kSlowProgressWindow
    // ends the transfer with TimedOut; a wait for its turn is no part of a window (one starts over
    // when it goes). 0: no such rule.
    qint64 minProgressBytes = 0;
    static constexpr Duration kSlowProgressWindow{30'000};
    // Largest answer body accepted, in the bytes received, checked while it arrives (a declared
    // length past it is refused at once): a larger one fails with
    // UrlError::DataLengthExceedsMaximum and nothing of it past the limit is handed on.
    qint64 maxBodyBytes = kDefaultMaxBodyBytes;
    // Redirects are followed only to the same scheme, host and port (a request that carries a
    // signature never leaves its origin); otherwise to anywhere but from https to http. A refused
    // redirect fails with UrlError::RedirectToNonExistentLocation; after 10 the transfer fails
    // with UrlError::HTTPTooManyRedirects. 301 and 302 after a POST, and 303, continue as a GET
    // without the body. The whole-transfer limit counts every hop.
    bool sameOriginRedirectsOnly = false;

    static constexpr qint64 kDefaultMaxBodyBytes = 1024 * 1024;
    static constexpr Duration kTransferLimitFloor{120'000};
    Duration transferLimit() const;
    // When set, the answer's body is handed over here as it arrives (also the part that came
    // before a failure) and Response::body stays empty; `maxBodyBytes` still ends a longer one.
    // An answer outside 2xx (redirects aside) is judged by its head: it is handed on at once
    // with its status and headers, and its body is not read.
    // No coding is asked for and none is undone but chunked framing: a 2xx answer whose body
    // carries one (Content-Encoding other than identity, Transfer-Encoding other than chunked)
    // fails with UrlError::CannotDecodeContentData before any of its body is handed on; any other
    // answer that carries one is handed on by its head, its body not read.
    std::function<void(QByteArrayView chunk)> bodySink;
    // When set, told the bytes of the answer's body received so far and the size the answer
    // declared (-1 while none is known), as they arrive.
    std::function<void(qint64 received, qint64 expected)> progress;
    // For the health probes, which must go around the tunnel. When set, the request leaves by this
    // network interface only (a missing one fails with NotConnectedToInternet), through no proxy,
    // on a connection of its own that is not kept, and a redirect is the answer, not followed.
    QString boundInterface;
    // When set, the connection goes to this address (or name) at the URL's port; the URL's host
    // still names the server for TLS and the name its certificate must carry.
    QString dialAddress;
};

// An HTTP answer of any status.
struct Response {
    QUrl url;
    int status = 0;
    Headers headers;
    QByteArray body;
    // Case-insensitive header lookup; the first occurrence wins.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

class Result {
public:
    Result() : m_value(Error{}) {}
    Result(Response r) : m_value(std::move(r)) {}
    Result(Error e) : m_value(std::move(e)) {}
    bool ok() const { return std::holds_alternative<Response>(m_value); }
    const Response &response() const { return std::get<Response>(m_value); }
    const Error &error() const { return std::get<Error>(m_value); }

private:
    std::variant<Response, Error> m_value;
};

// Sends one request and yields its answer or its failure. No answer is cached, neither locally
// nor by honouring a server's cache headers. A request whose method may not be repeated (POST,
// PATCH) reaches the server at most once per send: when its connection ends before an answer it
// fails with UrlError::NetworkConnectionLost. Cancelling the token aborts the transfer, which then
// fails with UrlError::Cancelled (also once the transport that sent it is gone). Once the cancel
// has returned, nothing reaches the request's body sink or progress function: a cancel from
// another thread waits for a piece being handed on to them to be through, so neither may wait for
// a thread that cancels its own request. A cancel made from inside a sink or progress function
// (of this request or any other) waits for nothing: two sinks may cancel each other's request, and
// the other's piece under way then ends after the cancel has returned.
class Transport {
public:
    virtual ~Transport() = default;
    virtual QCoro::Task<Result> send(Request request, CancellationToken token = {}) = 0;
};

} // namespace platform::http
