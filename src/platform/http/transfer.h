#pragma once

#include "platform/http/deadline.h"
#include "platform/http/networktransport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <functional>
#include <initializer_list>
#include <optional>

namespace platform::http {

// One request, its redirects and its answer: a libcurl easy handle in the shared loop, with the
// transport's limits around it. The first end counts (an answer, a failure, a limit, a
// cancellation); from then on every libcurl callback of the transfer stops it, and the awaiting
// coroutine resumes on a later turn of the event loop, where the handle leaves the loop.
class Transfer {
public:
    Transfer(const NetworkTransport::Options &options, const Request &request);
    ~Transfer() { release(); }
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    // Sets the transfer up and starts it; false with the outcome set when the request cannot go.
    bool start();
    // Waits for the first end and leaves the loop.
    void onEnd(std::function<void(bool)> wake);
    bool ended() const { return m_outcome.has_value(); }
    void cancel() { finish(Error::url(UrlError::Cancelled, QStringLiteral("cancelled"))); }
    Result takeOutcome();

    // libcurl is done with the transfer.
    void done(CURLcode code);
    // Leaves the loop; libcurl calls nothing of it after this.
    void release();
    // The loop is going away: the handle goes with it.
    void detach();
    CURL *easy() const { return m_easy; }

    // The TLS connection `ssl` received its closing alert.
    static void noteClosingAlert(const SSL *ssl);
    // Whether two URLs share a scheme, a host and a port (the default one when they name none).
    static bool sameOrigin(const QUrl &a, const QUrl &b);

private:
    bool setUp();
    void follow();
    bool setUpHeaders();
    bool credential(const QByteArray &name) const;

    void finish(Result result);
    void fail(int code, QString message) { finish(Error::url(code, std::move(message))); }
    void expire() { fail(UrlError::TimedOut, QStringLiteral("the request timed out")); }
    void tooLarge();

    Duration elapsed() const;
    void moved();
    void checkProgress();

    // The answer's head (answerhead.cpp).
    Response response(QByteArray body) const;
    bool headEnded();
    bool uncoded() const;
    bool onlyValues(const char *name, std::initializer_list<const char *> taken) const;
    bool lengthWellFormed() const;
    void watchClosingAlert(curl_off_t declared);
    void stopWatchingClosingAlert();

    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onBody(char *data, size_t size, size_t count, void *self);
    static int onProgress(void *self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up);
    static int onConnected(void *self, char *remoteAddress, char *localAddress, int remotePort, int localPort);
    static CURLcode onTlsContext(CURL *, void *context, void *roots);
    static int onNote(CURL *, curl_infotype type, char *data, size_t size, void *self);
    bool refused() const;
    void sendAgainOnANewConnection();

    const Request &m_request;
    Scheduler &m_scheduler;
    const Clock &m_clock;
    const std::chrono::nanoseconds m_startedAt;
    const Duration m_wholeLimit;
    Deadline m_idle;
    Deadline m_total;
    Deadline m_slow;
    QString m_extraCaFile;
    const bool m_reuse;
    // The hop being made: where, how, and whether with the request's body.
    QUrl m_url;
    QByteArray m_method;
    bool m_sendsBody;
    // The redirect to follow once this hop's answer is read past, and redirects followed so far.
    std::optional<QUrl> m_next;
    int m_nextStatus = 0;
    int m_hops = 0;
    qint64 m_skippedBytes = 0;
    // A hop went to another origin: the request's credentials stay behind from then on.
    bool m_leftOrigin = false;

    CURL *m_easy = nullptr;
    bool m_added = false;
    curl_slist *m_headers = nullptr;
    curl_slist *m_connectTo = nullptr;
    QByteArray m_interface;
    QByteArray m_urlBytes;
    QByteArray m_extraCaName;
    QByteArray m_proxy;
    char m_message[CURL_ERROR_SIZE] = {};
    // The message was written before libcurl made its last attempt at the request.
    bool m_earlierMessage = false;

    std::optional<Result> m_outcome;
    std::function<void(bool)> m_wake;
    QByteArray m_answer;
    qint64 m_headBytes = 0;
    qint64 m_bodyBytes = 0;
    qint64 m_declared = -1;
    bool m_delivering = false;
    // Requests sent (a redirect or a resend is one more); whether the answer to the last one
    // began its head, and whether a head of a final status ended there.
    int m_sent = 0;
    bool m_headStarted = false;
    bool m_headComplete = false;
    // For the slow-progress rule: head and wire bytes so far, and at the start of the window.
    qint64 m_progressBytes = 0;
    qint64 m_progressAtMark = 0;
    curl_off_t m_lastDown = 0;
    curl_off_t m_lastUp = 0;
    // HTTP/2: the stream of the last request, the last stream a server going away took, whether
    // libcurl said the request was refused, and whether it was sent again here.
    qint64 m_stream = -1;
    QByteArray m_connection; // its two ends
    qint64 m_goawayLast = -1;
    bool m_refused = false;
    bool m_resentAfterRefusal = false;
    // The TLS connection whose end frames the answer, and whether its closing alert came.
    const SSL *m_closingSsl = nullptr;
    bool m_closingAlert = false;
};

} // namespace platform::http
