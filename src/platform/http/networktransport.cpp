#include "platform/http/networktransport.h"
#include "platform/http/curlloop.h"
#include "platform/http/deadline.h"
#include "platform/http/proxysettings.h"
#include "platform/http/transfer.h"
#include "platform/tasks/callbackawaiter.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <exception>
#include <memory>
#include <unordered_map>

namespace platform::http {

namespace {

// The most hops a request follows; a loop ends with HTTPTooManyRedirects.
constexpr int kMaxRedirects = 10;

bool endsItsLine(const QByteArray &bytes)
{
    return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
}

class Exchange;

// Copies that share no data with the caller's: what goes to the network thread is its own (Qt's
// shared strings count their owners inside Qt, where ThreadSanitizer cannot follow them).
QByteArray own(const QByteArray &bytes)
{
    return QByteArray(bytes.constData(), bytes.size());
}

QString own(const QString &text)
{
    return QString(text.constData(), text.size());
}

QUrl own(const QUrl &url)
{
    return QUrl::fromEncoded(url.toEncoded());
}

Headers own(const Headers &headers)
{
    Headers copy;
    for (const auto &[name, value] : headers)
        copy.append({own(name), own(value)});
    return copy;
}

// The scheduler for the wait limits of a request sent on this thread, when the transport names
// none: the application's shared one on the main thread (where tests may put their own), and on
// any other thread a Qt scheduler of that thread's own (a scheduler's timers belong to one thread
// and its loop; another thread's must not be touched).
Scheduler &schedulerOfThisThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return Scheduler::shared();
    thread_local QtScheduler own;
    return own;
}

// The requests of one caller's thread, while it has any: the one descriptor its loop watches for
// all of them (a request costs the loop no descriptor of its own to make or to look at), and the
// exchange each transfer's news goes to.
class Receiver {
public:
    static std::shared_ptr<Receiver> forThisThread()
    {
        thread_local std::weak_ptr<Receiver> current;
        std::shared_ptr<Receiver> receiver = current.lock();
        if (!receiver) {
            receiver = std::make_shared<Receiver>();
            current = receiver;
        }
        return receiver;
    }

    Receiver() : m_mailbox(std::make_shared<Mailbox>()), m_notifier(m_mailbox->descriptor(), QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this] { deliver(); });
    }

    const std::shared_ptr<Mailbox> &mailbox() const { return m_mailbox; }
    void enroll(const Transfer *transfer, Exchange *exchange) { m_exchanges[transfer] = exchange; }
    void withdraw(const Transfer *transfer) { m_exchanges.erase(transfer); }

private:
    void deliver();

    std::shared_ptr<Mailbox> m_mailbox;
    QSocketNotifier m_notifier;
    std::unordered_map<const Transfer *, Exchange *> m_exchanges;
};

// The caller's side of one request, on the caller's thread: its wait limits on the caller's clock
// and scheduler, the redirects it follows (a hop at a time, each a request of its own on the
// network thread), and what the transfer tells, handed on as events of this thread's loop. The
// first end counts (an answer, a failure, a limit, a cancellation); nothing is handed on after it.
class Exchange {
public:
    Exchange(const NetworkTransport::Options &options, const Request &request)
        : m_request(request), m_scheduler(options.scheduler ? *options.scheduler : schedulerOfThisThread()),
          m_clock(options.clock ? *options.clock : Clock::shared()), m_startedAt(m_clock.continuous()),
          m_wholeLimit(request.transferLimit()), m_idle(m_scheduler, [this] { silent(); }),
          m_total(m_scheduler, [this] { expire(); }), m_slow(m_scheduler, [this] { checkProgress(); }),
          m_extraCaFile(options.extraCaFile), m_reuse(options.reuseConnections), m_url(request.url),
          m_method(request.method), m_sendsBody(request.method != "GET" || !request.body.isEmpty())
    {
    }
    ~Exchange() { release(); }
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    // Hands the request to the network thread; false with the outcome set when it cannot go.
    bool start()
    {
        m_loop = CurlLoop::instance();
        if (!m_loop) {
            m_outcome = Result(Error::url(UrlError::Cancelled, QStringLiteral("the application is ending")));
            return false;
        }
        Request copy = m_request;
        copy.bodySink = {};
        copy.progress = {};
        copy.url = own(m_request.url);
        copy.method = own(m_request.method);
        copy.headers = own(m_request.headers);
        copy.credentialHeaders.clear();
        for (const QByteArray &name : m_request.credentialHeaders)
            copy.credentialHeaders.append(own(name));
        copy.body = own(m_request.body);
        copy.boundInterface = own(m_request.boundInterface);
        copy.dialAddress = own(m_request.dialAddress);
        m_receiver = Receiver::forThisThread();
        m_transfer = std::make_shared<Transfer>(std::move(copy), bool(m_request.bodySink), bool(m_request.progress),
                                                m_reuse, m_receiver->mailbox());
        m_receiver->enroll(m_transfer.get(), this);
        // The whole limit runs from now; the wait for bytes and the slow-progress rule once the
        // network thread has handed the hop to libcurl (not while it waits for the desktop's proxy
        // answer or its turn behind its host's other requests, where nothing can move).
        m_total.start(m_wholeLimit);
        m_transfer->setHop(hop());
        m_loop->add(m_transfer);
        return true;
    }

    // Cancels the request from any thread (the transfer carries it over to this one).
    std::function<void()> canceller() const
    {
        return [transfer = m_transfer] { transfer->cancel(); };
    }

    void onEnd(std::function<void(bool)> wake)
    {
        if (m_outcome)
            wake(true);
        else
            m_wake = std::move(wake);
    }

    Result takeOutcome()
    {
        release();
        return std::move(*m_outcome);
    }

    // What the transfer told since the last look, in order; a cancellation first of all.
    void take()
    {
        if (!m_transfer) return;
        std::deque<TransferEvent> events = m_transfer->takeEvents();
        for (TransferEvent &event : events) {
            if (m_outcome) return;
            if (m_transfer->cancelled()) {
                finish(Error::url(UrlError::Cancelled, QStringLiteral("cancelled")));
                return;
            }
            switch (event.kind) {
            case TransferEvent::Kind::Moved:
                m_progressBytes += event.bytes;
                moved();
                break;
            case TransferEvent::Kind::Waiting:
                // Waiting its turn, the request moves no bytes. A call's own limit runs on (it
                // never waits past it unsent); a download's wait for bytes and slow-progress rule
                // do not run (its window starts over once it goes).
                if (m_request.minProgressBytes > 0) {
                    m_idle.stop();
                    m_slow.stop();
                    m_progressAtMark = m_progressBytes;
                } else if (!m_idle.running()) {
                    m_idle.start(m_request.timeout);
                }
                break;
            case TransferEvent::Kind::Body:
            case TransferEvent::Kind::Progress:
                // News that waited for this look: the whole limit may have passed meanwhile (the
                // machine slept, or this thread was busy), and then none of it is handed on.
                if (pastWholeLimit()) {
                    expire();
                    return;
                }
                if (!handOn(event)) return;
                if (m_transfer->cancelled()) {
                    finish(Error::url(UrlError::Cancelled, QStringLiteral("cancelled")));
                    return;
                }
                moved();
                break;
            case TransferEvent::Kind::Redirect:
                follow(event.next, event.status);
                break;
            case TransferEvent::Kind::End:
                finish(std::move(*event.result));
                break;
            }
        }
    }

private:
    // Hands a piece on to the sink and the progress function. One that throws ends the request
    // as failed (false): the answer did not all reach its receiver, and nothing more is handed on.
    bool handOn(const TransferEvent &event)
    {
        // Looked at again while the piece is handed on: a cancel from another thread that returned
        // before this look is seen here, and one that comes within it waits for the hand-off to end.
        const Transfer::HandingOn handingOn(*m_transfer);
        if (m_transfer->cancelled()) return true;
        QString failure;
        try {
            if (event.kind == TransferEvent::Kind::Body) m_request.bodySink(event.chunk);
            if (event.received >= 0 && m_request.progress && !m_outcome && !m_transfer->cancelled())
                m_request.progress(event.received, event.expected);
            return true;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("an unknown error");
        }
        finish(Error::other(QStringLiteral("the answer's receiver failed: %1").arg(failure)));
        return false;
    }

    // The hop to make now: the request's own headers, less its credentials once a hop has left its
    // origin; whether the desktop is asked for a proxy for the hop's URL; the extra roots' file.
    // What takes a look at the system is the network thread's.
    Hop hop() const
    {
        Hop h;
        h.url = own(m_url);
        h.method = own(m_method);
        h.sendsBody = m_sendsBody;
        for (const auto &header : m_request.headers) {
            const QByteArray &name = header.first;
            if (name.compare("Host", Qt::CaseInsensitive) == 0 ||
                name.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
                name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0 ||
                name.compare("Connection", Qt::CaseInsensitive) == 0 || (m_leftOrigin && credential(name)))
                continue;
            h.headers.append({own(header.first), own(header.second)});
        }
        if (m_request.boundInterface.isEmpty()) {
            // The environment's proxy is libcurl's to read, but a SOCKS one that would have the
            // hop's name looked up here is given the name.
            const std::optional<QByteArray> environment = environmentProxy(m_url.scheme());
            h.desktopProxy = !environment;
            if (environment) h.proxy = proxyGivenNames(*environment);
        }
        h.extraRootsFile = own(m_extraCaFile);
        return h;
    }

    // Whether the header `name` carries the request's credentials.
    bool credential(const QByteArray &name) const
    {
        for (const char *always : {"Authorization", "Cookie", "Proxy-Authorization"})
            if (name.compare(always, Qt::CaseInsensitive) == 0) return true;
        return std::any_of(m_request.credentialHeaders.begin(), m_request.credentialHeaders.end(),
                           [&](const QByteArray &named) { return name.compare(named, Qt::CaseInsensitive) == 0; });
    }

    // A redirect to follow (the network thread has checked where it leads): the next hop goes as
    // a request of its own. The whole-transfer limit runs on.
    void follow(const QUrl &next, int status)
    {
        if (++m_hops > kMaxRedirects) {
            finish(Error::url(UrlError::HTTPTooManyRedirects,
                              QStringLiteral("more than %1 redirects").arg(kMaxRedirects)));
            return;
        }
        // 301 and 302 continue a POST as a GET, 303 anything but a HEAD; 307 and 308 repeat it as it was.
        if (((status == 301 || status == 302) && m_method == "POST") || (status == 303 && m_method != "HEAD")) {
            m_method = "GET";
            m_sendsBody = false;
        }
        if (!sameOrigin(m_url, next)) m_leftOrigin = true;
        m_url = next;
        if (pastWholeLimit()) {
            expire();
            return;
        }
        // The next hop may wait its turn too: its wait for bytes starts once it is under way.
        m_idle.stop();
        m_transfer->setHop(hop());
        m_loop->add(m_transfer);
    }

    void finish(Result result)
    {
        if (m_outcome) return;
        m_outcome = std::move(result);
        release();
        if (m_wake) m_wake(true);
    }

    // The transfer leaves the network thread's loop; nothing it tells is looked at again.
    void release()
    {
        m_idle.stop();
        m_total.stop();
        m_slow.stop();
        if (m_transfer && !m_released) {
            m_receiver->withdraw(m_transfer.get());
            m_released = true;
            m_transfer->stop();
            m_loop->remove(m_transfer);
        }
    }

    void expire() { finish(Error::url(UrlError::TimedOut, QStringLiteral("the request timed out"))); }
    // No byte moved for the whole idle limit: the network thread hears why the hop ends.
    void silent()
    {
        if (m_transfer) m_transfer->endsBySilence();
        expire();
    }

    Duration elapsed() const { return std::chrono::duration_cast<Duration>(m_clock.continuous() - m_startedAt); }

    // Bytes moved: the wait for the next ones starts over, and the continuous clock is asked
    // whether the whole transfer is past its limit (a timer does not count time asleep).
    bool pastWholeLimit() const { return elapsed() >= m_wholeLimit; }

    // (A hop's first news is that it was handed to libcurl: its wait for bytes starts there, and
    // the request's first such news starts the slow-progress rule.)
    void moved()
    {
        if (m_outcome) return;
        if (pastWholeLimit()) {
            expire();
            return;
        }
        m_idle.start(m_request.timeout);
        if (m_request.minProgressBytes > 0 && !m_slow.running()) m_slow.start(Request::kSlowProgressWindow);
    }

    void checkProgress()
    {
        if (m_progressBytes - m_progressAtMark < m_request.minProgressBytes) {
            expire();
            return;
        }
        m_progressAtMark = m_progressBytes;
        m_slow.start(Request::kSlowProgressWindow);
    }

    const Request &m_request;
    Scheduler &m_scheduler;
    const Clock &m_clock;
    const std::chrono::nanoseconds m_startedAt;
    const Duration m_wholeLimit;
    Deadline m_idle;
    Deadline m_total;
    Deadline m_slow;
    const QString m_extraCaFile;
    const bool m_reuse;
    // The hop being made: where, how, and whether with the request's body; redirects followed so
    // far, and whether one went to another origin (the request's credentials stay behind from then
    // on).
    QUrl m_url;
    QByteArray m_method;
    bool m_sendsBody;
    int m_hops = 0;
    bool m_leftOrigin = false;
    // For the slow-progress rule: head and wire bytes so far, and at the start of the window.
    qint64 m_progressBytes = 0;
    qint64 m_progressAtMark = 0;

    CurlLoop *m_loop = nullptr;
    std::shared_ptr<Receiver> m_receiver;
    std::shared_ptr<Transfer> m_transfer;
    bool m_released = false;
    std::optional<Result> m_outcome;
    std::function<void(bool)> m_wake;
};

// The transfers that told, in order, each to its exchange (one that has ended, or gone, is passed
// over). An exchange may end its request, and its owner go, within its look.
void Receiver::deliver()
{
    const std::shared_ptr<Receiver> self = forThisThread();
    for (const std::weak_ptr<Transfer> &told : m_mailbox->take()) {
        const std::shared_ptr<Transfer> transfer = told.lock();
        if (!transfer) continue;
        const auto it = m_exchanges.find(transfer.get());
        if (it != m_exchanges.end()) it->second->take();
    }
}

} // namespace

NetworkTransport::NetworkTransport(Options options, QObject *parent) : QObject(parent), m_options(std::move(options)) {}

NetworkTransport::NetworkTransport() : NetworkTransport(Options{}) {}

NetworkTransport::~NetworkTransport() = default;

QCoro::Task<Result> NetworkTransport::send(Request request, CancellationToken token)
{
    if (token.isCancelled()) co_return Error::url(UrlError::Cancelled, QStringLiteral("cancelled"));
    if (!request.url.isValid() || request.url.host().isEmpty())
        co_return Error::url(UrlError::BadURL, QStringLiteral("bad URL"));
    const QString scheme = request.url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        co_return Error::url(UrlError::UnsupportedURL, QStringLiteral("unsupported URL"));
    // A header name or value that would end its line: nothing is sent.
    for (const auto &[name, value] : request.headers)
        if (name.isEmpty() || name.contains(':') || endsItsLine(name) || endsItsLine(value))
            co_return Error::url(UrlError::BadURL, QStringLiteral("a header holds a line break"));

    Exchange exchange(m_options, request);
    if (!exchange.start()) co_return exchange.takeOutcome();
    // Cancellation may come from any thread; the exchange hears of it on its own.
    auto registration = token.onCancel(exchange.canceller());
    CallbackAwaiter<bool> ended{[&](std::function<void(bool)> done) { exchange.onEnd(std::move(done)); }};
    co_await ended;
    registration.reset();
    co_return exchange.takeOutcome();
}

} // namespace platform::http
