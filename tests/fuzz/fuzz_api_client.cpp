// The API client over scripted answers: its retries, the server's Date header, and the cached main
// configuration written and read back (its private key kept in the keychain). The first byte picks
// the reader: a call of the client over a script of answers, or a cached configuration as a
// previous run stored it.

#include "api/client/deviceclockcheck.h"
#include "api/client/domainresolver.h"
#include "api/client/mainconfigreceivers.h"
#include "api/client/networkservice.h"
#include "api/client/obfuscatedvaluestore.h"
#include "api/client/securitymanager.h"
#include "api/models/jsonreader.h"
#include "diagnostics/analyticsmanager.h"
#include "fuzzinput.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/keychain/privatekeys.h"
#include "testing/fakekeychain.h"
#include "testing/manualclock.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <cmath>

namespace {

using namespace std::chrono_literals;
using platform::http::Error;
namespace UrlError = platform::http::UrlError;

// One answer of the script: a transport failure, or an HTTP answer with its headers and body.
struct Answer {
    // When this is set, the other two fields keep their defaults, because readAnswer returns
    // before it fills them.
    std::optional<Error> error;
    platform::http::Response response;
    // How far the Date header is from the client's clock, when it is a well-formed date.
    std::optional<qint64> dateSkew;
};

// Hands out the script's answers in order; past its end the network is gone. Records when each
// request was sent.
class ScriptedTransport final : public platform::http::Transport {
public:
    // With no script every request times out. checkCache and storedCache use it this way, since
    // they only look at what a client reads from its cache.
    explicit ScriptedTransport(QList<Answer> script = {}) : m_script(std::move(script)) {}

    QCoro::Task<platform::http::Result> send(platform::http::Request, platform::CancellationToken) override
    {
        // Recorded before the script is consulted, so requests past its end also count as
        // attempts. While no clock is set, an invalid time is stored.
        sentAt.append(clock ? clock->now() : QDateTime());
        // The entry just added gives the position: the first request gets answer 0, the second
        // answer 1.
        const qsizetype index = sentAt.size() - 1;
        // checkFailure expects this same TimedOut error when a call ends past the script.
        if (index >= m_script.size()) co_return platform::http::Result(Error::url(UrlError::TimedOut));
        const Answer &answer = m_script[index];
        if (answer.error) co_return platform::http::Result(Error(*answer.error));
        co_return platform::http::Result(platform::http::Response(answer.response));
    }

    // Set after construction, because the clock belongs to the Client, and the Client needs the
    // transport to be built.
    const platform::Clock *clock = nullptr;
    QList<QDateTime> sentAt;

private:
    QList<Answer> m_script;
};

// The resolver's own sources are never reachable.
class Unreachable final : public platform::http::Transport {
public:
    QCoro::Task<platform::http::Result> send(platform::http::Request, platform::CancellationToken) override
    {
        co_return platform::http::Result(Error::url(UrlError::CannotConnectToHost));
    }
};

// The C locale keeps day and month names English on any machine, as HTTP requires. The quotes make
// GMT literal text, and milliseconds are dropped.
QByteArray httpDate(const QDateTime &time)
{
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

// An answer: a kind byte (failure, or the Date header's form), a byte choosing the error or status,
// the Date's offset or text, then the body up to "\0\0\0".
Answer readAnswer(fuzz::Cursor &in, const QDateTime &now)
{
    // The closing 0 is a marker for an error made with Error::other instead of a URL error: choice
    // 10, or 21 since 21 % 11 = 10, gives "refused".
    static const int errors[] = {UrlError::TimedOut,
                                 UrlError::CannotConnectToHost,
                                 UrlError::NetworkConnectionLost,
                                 UrlError::DataLengthExceedsMaximum,
                                 UrlError::ServerCertificateNotYetValid,
                                 UrlError::ServerCertificateHasBadDate,
                                 UrlError::NotConnectedToInternet,
                                 UrlError::CannotDecodeContentData,
                                 UrlError::Cancelled,
                                 UrlError::SecureConnectionFailed,
                                 0};
    // 200 is listed twice, at positions 0 and 13, so accepted answers come up more often. 0 and -1
    // are not HTTP statuses; expect() treats them as the end of the call.
    static const int statuses[] = {200, 503, 500, 404, 401, 403, 429, 0, -1, 204, 302, 400, 502, 200, 201};
    Answer answer;
    // The low three bits decide failure or answer, the next two the Date form, the top bit the
    // Content-Type. For 0x89, or 137: 137 % 8 = 1 is an answer, 137 / 8 % 4 = 1 a plain Date
    // header, and 0x80 is set.
    const quint8 kind = in.byte();
    const quint8 choice = in.byte();
    // A failure uses up just these two bytes, so the next answer of the script starts right after
    // them.
    if (kind % 8 == 0) {
        const int code = errors[choice % std::size(errors)];
        answer.error = code == 0 ? Error::other(QStringLiteral("refused")) : Error::url(code);
        return answer;
    }
    answer.response.status = statuses[choice % std::size(statuses)];
    switch (kind / 8 % 4) {
    case 0:
        break;
    case 1:
    case 2: {
        // A well-formed date this far from the client's clock; the second form in lower case with
        // blanks around it, after an "X-Date" that must not count.
        const qint64 skew = qint16(in.u16());
        // The signed 16 bits give -32768 to 32767 seconds, about nine hours either way; 0xFFFF is
        // one second behind. Keeping the number lets expect() judge the clock without parsing the
        // header.
        answer.dateSkew = skew;
        const QByteArray date = httpDate(now.addSecs(skew));
        if (kind / 8 % 4 == 1) {
            answer.response.headers.append({"Date", date});
        } else {
            answer.response.headers.append({QByteArray("X-Date"), QByteArray("Mon, 01 Jan 2001 00:00:00 GMT")});
            // Carries the same skew as the plain form, so the client must match the header name in
            // any case and strip the blanks to reach the same verdict.
            answer.response.headers.append({"date", " \t" + date + "\t "});
        }
        break;
    }
    default:
        // Arbitrary text. dateSkew stays empty, which sends expect() down the path that parses the
        // header itself.
        answer.response.headers.append({"Date", in.until("\n")});
        break;
    }
    if (kind & 0x80) answer.response.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    answer.response.body = in.until("\0\0\0");
    return answer;
}

// done is kept apart from the other two so that a waiting loop has one flag to poll, whether the
// call returned or threw.
template <class T> struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

// Turns a thrown exception into data, so run() can poll for the end instead of awaiting it. The
// coroutine writes through out after it resumes, so out must live until done is set.
template <class T> QCoro::Task<> runInto(QCoro::Task<T> task, Outcome<T> *out)
{
    try {
        out->value = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    // Set last and on both paths: whoever sees done also sees the value or the error.
    out->done = true;
}

// Counts characters as a reader sees them: "e" followed by a combining accent is 1 here, though
// its size() is 2. Each move that finds a boundary closes one character, and -1 ends the loop.
qsizetype graphemes(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

// The client with its collaborators, all in memory, on a manual clock.
struct Client {
    static constexpr auto kDomain = "https://api.velmora.test";

    // Objects passed in are handed to the service by address, so they must outlive this Client.
    // identity is declared before security and therefore exists when security is given it.
    explicit Client(platform::KeyValueStore &defaults, platform::FakeKeychain &keychain,
                    platform::http::Transport &transport)
        : security([](std::uint8_t id) { return api::ObfuscatedValueStore::shared().value(id); }, keychain, identity),
          clockCheck([] { return true; }, [] { return true; })
    {
        identity.setString(api::SecurityManager::kLegacyKey, QStringLiteral("4F0C1F6A-7E2B-4C8F-9D1A-2B3C4D5E6F70"));
        // Stored before the resolver is built over these defaults, with both times at the clock's
        // present, so the resolver starts from a domain that was fetched just now.
        api::DomainResolver::State state;
        state.domain = QLatin1String(kDomain);
        state.fetchedAt = state.lastAttemptAt = clock.nowSecsF();
        resolverDefaults.setBytes(api::DomainResolver::kStateKey, state.toJson());
        resolver = std::make_unique<api::DomainResolver>(api::DomainResolver::Sources{QLatin1String(kDomain), {}, {}},
                                                         unreachable, resolverDefaults, clock, clock);
        resolver->setLogSink([](const QString &, const QString &) {});
        api::NetworkServiceCollaborators c;
        c.security = &security;
        c.resolver = resolver.get();
        c.clockCheck = &clockCheck;
        c.values = &api::ObfuscatedValueStore::shared();
        c.transport = &transport;
        c.defaults = &defaults;
        c.keychain = &keychain;
        // One manual clock is both the time source and the scheduler, so advancing it in run()
        // moves the recorded send times and lets the retry pauses elapse together.
        c.clock = &clock;
        c.scheduler = &clock;
        c.receivers = &receivers;
        c.log = [](SupportLog::Event, const QString &) {};
        c.analytics = &analytics;
        c.appVersion = [] { return QStringLiteral("1.0"); };
        service = std::make_unique<api::NetworkService>(c);
    }

    // Runs the call to its end, moving the clock through the pauses between attempts.
    template <class T> Outcome<T> run(QCoro::Task<T> task)
    {
        // Declared before the runner, which holds a pointer to it.
        Outcome<T> out;
        QCoro::Task<> runner = runInto(std::move(task), &out);
        // 400 steps of 250 ms allow 100 seconds, far more than the 6 seconds of three 2-second
        // pauses, so a call that never ends fails the check below instead of hanging. 250 ms also
        // divides both retry delays evenly, which the exact spacing check in scriptedCall relies
        // on.
        for (int step = 0; step < 400 && !out.done; ++step) {
            QCoreApplication::processEvents();
            // The clock stands still once the call has ended, so scriptedCall can use its time as
            // the moment the configuration was received.
            if (!out.done) clock.advance(250ms);
        }
        fuzz::check(out.done, "a call ends once its pauses have passed");
        return out;
    }

    // Members are destroyed in reverse order: the service goes first, then what it points to, and
    // this clock last. Keep the clock first and the service last.
    platform::ManualClock clock;
    platform::KeyValueStore identity;
    platform::KeyValueStore resolverDefaults;
    Unreachable unreachable;
    api::SecurityManager security;
    api::DeviceClockCheck clockCheck;
    std::unique_ptr<api::DomainResolver> resolver;
    api::MainConfigReceivers receivers;
    AnalyticsManager analytics;
    std::unique_ptr<api::NetworkService> service;
};

// The keychain as the first byte of a reader sets it: working, locked, absent, or refusing new items.
void setUp(platform::FakeKeychain &keychain, quint8 mode)
{
    // scriptedCall and storedCache work out keychainWorks with the same % 4 == 0, so the cases
    // here and there must change together.
    switch (mode % 4) {
    case 1:
        keychain.setMode(platform::FakeKeychain::Mode::Locked);
        break;
    case 2:
        keychain.setMode(platform::FakeKeychain::Mode::NoService);
        break;
    case 3:
        keychain.setRefuseWrites(true);
        break;
    default:
        break;
    }
}

// Looks for the marker anywhere in the text, not just at its start. A missing key holds no
// reference.
bool holdsReference(const std::optional<QString> &config)
{
    return config && config->contains(QLatin1String("keychain:"));
}

// The cached main configuration as stored: its key is never there in the clear, and it reads back
// as the configuration it was written from, the key put back from the keychain (or left out when
// the keychain could not keep it, or when the service sent a reference in place of a key).
void checkCache(platform::KeyValueStore &defaults, platform::FakeKeychain &keychain, bool keychainWorks,
                const api::APIResponse &written, const std::optional<QDateTime> &receivedAt)
{
    const auto stored = defaults.bytesValue(QLatin1String(api::NetworkService::kCachedResponseKey));
    fuzz::check(stored.has_value(), "the configuration is cached");
    // Decoded straight from the stored bytes, without a client, because a client would already
    // have put the key back from the keychain.
    const std::optional<api::APIResponse> raw = api::APIResponse::fromJsonData(*stored);
    fuzz::check(raw.has_value(), "the cached configuration reads back", *stored);
    fuzz::check(!raw->main.keyData || !platform::PrivateKeyVault::holdsClearKey(*raw->main.keyData),
                "no private key is cached in the clear", *stored);

    // A second client over the same defaults and keychain plays the later run; it shares no memory
    // of the configuration with the first.
    ScriptedTransport silent;
    Client later(defaults, keychain, silent);
    const std::optional<api::APIResponse> &reread = later.service->currentResponse();
    fuzz::check(reread.has_value(), "a later run reads the cached configuration", *stored);
    const std::optional<QDateTime> at = later.service->currentResponseReceivedAt();
    // Comparing has_value() first makes *receivedAt valid whenever at is set. One millisecond of
    // difference is allowed, and two missing times also agree.
    fuzz::check(at.has_value() == receivedAt.has_value() && (!at || qAbs(at->msecsTo(*receivedAt)) <= 1),
                "a later run knows when the cached configuration was received");
    const std::optional<QString> &key = written.main.keyData;
    // A key text with no clear private key must survive even a locked keychain, as there is
    // nothing to move into it. With a clear key and a locked keychain, the key may be missing
    // afterwards, but it may not come back changed.
    const bool keyKept =
        !holdsReference(key) && (keychainWorks || !platform::PrivateKeyVault::holdsClearKey(key.value_or(QString())));
    if (keyKept)
        fuzz::check(reread->main.keyData == key, "the cached configuration keeps its key", *stored);
    else
        fuzz::check(!reread->main.keyData || reread->main.keyData == key, "a key that cannot be kept is left out",
                    *stored);
    // The key was judged above, so it is taken over from the reread copy, and the comparison
    // covers all the other fields.
    api::APIResponse expected = written;
    expected.main.keyData = reread->main.keyData;
    fuzz::check(reread->toJsonData() == expected.toJsonData(), "the cached configuration reads back whole",
                written.toJsonData() + '\n' + reread->toJsonData());
}

// What the client's answer to a call must be after the attempts the script allows.
struct Expected {
    int attempts = 0;
    std::optional<Answer> last; // none: the network was gone
    // Follows the latest evidence: a later answer with a usable date can set it back to false.
    bool clockWrong = false;
};

// A separate model of the client's retry rules, to compare the real call against. With an empty
// script and maxRetries 3 it gives 4 attempts, no last answer and a clock that is not wrong.
Expected expect(const QList<Answer> &script, int maxRetries, const QList<QDateTime> &sentAt)
{
    Expected e;
    // The bound is inclusive: the first attempt is not a retry, so maxRetries 3 allows four
    // attempts.
    for (int attempt = 0; attempt <= maxRetries; ++attempt) {
        ++e.attempts;
        e.last = attempt < script.size() ? std::optional<Answer>(script[attempt]) : std::nullopt;
        if (!e.last) {
            if (attempt == maxRetries) break;
            continue;
        }
        if (e.last->error) {
            // These two errors are evidence of a wrong clock by themselves. Other transport errors
            // leave the earlier verdict as it was.
            if (e.last->error->is(UrlError::ServerCertificateNotYetValid) ||
                e.last->error->is(UrlError::ServerCertificateHasBadDate))
                e.clockWrong = true;
            // An oversized answer is final. Every other transport error, Cancelled included, is
            // tried again while attempts remain.
            if (e.last->error->is(UrlError::DataLengthExceedsMaximum)) break;
            continue;
        }
        const platform::http::Response &r = e.last->response;
        // Ends the call before the Date header is considered, so the verdict on the clock stays as
        // the earlier attempts left it.
        if (r.status <= 0) break;
        if (e.last->dateSkew) {
            // Assigned rather than combined with the old value, so a skew under the threshold
            // clears a verdict left by an earlier certificate error.
            e.clockWrong = std::abs(*e.last->dateSkew) >= api::DeviceClockCheck::kThresholdSeconds;
        } else if (const auto date = r.header("Date")) {
            static const QRegularExpression blanks(QStringLiteral("^[ \\t]+|[ \\t]+$"));
            const QDateTime server = api::DeviceClockCheck::parseHttpDate(QString::fromLatin1(*date).remove(blanks));
            // An unreadable date changes nothing. The index check covers a client that sent fewer
            // requests than this model expects, which the attempt count in scriptedCall then
            // reports. The difference is cut to whole seconds towards zero: 1999 ms counts as 1.
            if (server.isValid() && attempt < sentAt.size())
                e.clockWrong = std::fabs(std::trunc(double(sentAt[attempt].msecsTo(server)) / 1000.0)) >=
                               double(api::DeviceClockCheck::kThresholdSeconds);
        }
        // 503 is the one HTTP status that is retried; 500, 502 and 429 end the call at once.
        if (r.status != 503) break;
    }
    return e;
}

template <class T> void checkFailure(const Outcome<T> &out, const Expected &e)
{
    // Must come before the rethrow, which needs a non-null exception pointer.
    fuzz::check(out.error != nullptr, "a call without an accepted answer fails");
    try {
        std::rethrow_exception(out.error);
    } catch (const api::APIError &error) {
        fuzz::check(!error.message.isEmpty() && error.message == error.message.trimmed(),
                    "an error's message is trimmed text", error.message.toUtf8());
        fuzz::check(graphemes(error.message) <= 500, "an error's message is at most 500 characters");
        if (error.title)
            fuzz::check(!error.title->isEmpty() && graphemes(*error.title) <= 80 &&
                            *error.title == error.title->trimmed(),
                        "an error's title is short trimmed text", error.title->toUtf8());
        // Also makes the access to e.last below valid.
        fuzz::check(e.last && !e.last->error, "an API error follows an HTTP answer", error.code.toUtf8());
        const int status = e.last->response.status;
        // A 200 gets here only when its body could not be decoded. 201 and 204 are failures too
        // and take their code from fromHttpStatus.
        const QString code = status <= 0     ? QStringLiteral("NETWORK_ERROR")
                             : status == 200 ? QStringLiteral("DECODE_ERROR")
                                             : api::APIError::fromHttpStatus(status).code;
        fuzz::check(error.code == code, "the error names the answer's status", error.code.toUtf8());
    } catch (const Error &error) {
        fuzz::check(!e.last || e.last->error, "a transport error follows a transport failure");
        // Without a last answer the script had run out, and ScriptedTransport answered with
        // TimedOut.
        const Error sent = e.last ? *e.last->error : Error::url(UrlError::TimedOut);
        fuzz::check(error.domain == sent.domain && error.code == sent.code,
                    "the last transport failure is handed on unchanged", error.message.toUtf8());
    } catch (...) {
        fuzz::fail("a call fails with an API or transport error only");
    }
}

// Input: the call (main configuration, key, server change) and keychain mode in one byte, then the
// script of answers.
void scriptedCall(const QByteArray &input)
{
    fuzz::Cursor in(input);
    const quint8 setup = in.byte();
    // The remainder picks the call and the quotient the keychain mode. For 14: 14 % 3 = 2 is a
    // server change, and 14 / 3 = 4, with 4 % 4 = 0, a working keychain.
    const int call = setup % 3;
    // A server change gets a single attempt. These counts and the delays below have to match the
    // client's own, since the checks compare against them exactly.
    const int maxRetries = call == 2 ? 0 : 3;
    const auto retryDelay = call == 2 ? 1000ms : 2000ms;
    platform::FakeKeychain keychain;
    setUp(keychain, setup / 3);
    const bool keychainWorks = setup / 3 % 4 == 0;

    // Relies on a new ManualClock starting at the same time as the one inside the Client built
    // later.
    const QDateTime start = platform::ManualClock().now();
    QList<Answer> script;
    // Reads at most one answer per possible attempt and dates each for the moment that attempt is
    // due: with a 2000 ms delay, answer 2 is dated 4000 ms after the start.
    for (int i = 0; i <= maxRetries && !in.atEnd(); ++i)
        script.append(readAnswer(in, start.addMSecs(i * retryDelay.count())));

    platform::KeyValueStore defaults;
    ScriptedTransport transport(script);
    Client client(defaults, keychain, transport);
    transport.clock = &client.clock;

    std::optional<QByteArray> accepted;
    std::exception_ptr failure;
    std::optional<api::APIResponse> main;
    if (call == 0) {
        const Outcome<api::APIResponse> out = client.run(client.service->fetchMainConfig());
        main = out.value;
        failure = out.error;
    } else {
        const Outcome<api::VPNKeyResponse> out =
            client.run(call == 1 ? client.service->getKey() : client.service->changeServer());
        // Kept as encoded JSON, so the check at the end compares the whole key answer in one go.
        if (out.value) accepted = api::json::encode(*out.value);
        failure = out.error;
    }

    // Can only be worked out after the run, because judging a free-text Date header needs the real
    // send times.
    const Expected e = expect(script, maxRetries, transport.sentAt);
    fuzz::check(transport.sentAt.size() == e.attempts, "the call makes the attempts its answers allow",
                QByteArray::number(transport.sentAt.size()));
    for (qsizetype i = 1; i < transport.sentAt.size(); ++i)
        fuzz::check(transport.sentAt[i - 1].msecsTo(transport.sentAt[i]) == retryDelay.count(),
                    "attempts are the retry delay apart");
    fuzz::check(client.clockCheck.wrong() == e.clockWrong, "the clock is wrong exactly when the last date says so");

    const bool ok = e.last && !e.last->error && e.last->response.status == 200;
    // Left empty for any other outcome. Decoding it is harmless to the checks, as they also
    // require ok.
    const QByteArray body = ok ? e.last->response.body : QByteArray();
    if (call == 0) {
        const std::optional<api::APIResponse> decoded = api::APIResponse::fromJsonData(body);
        fuzz::check(main.has_value() == (ok && decoded.has_value()), "an answer is taken when it is 200 and reads",
                    body);
        fuzz::check(!client.service->isLoading() && !client.service->isFetchingMainConfig(),
                    "the client is idle after the call");
        if (!main) {
            checkFailure(Outcome<api::APIResponse>{true, main, failure}, e);
            // The defaults started empty, so an entry here could only come from this failed call.
            fuzz::check(!defaults.contains(QLatin1String(api::NetworkService::kCachedResponseKey)),
                        "nothing is cached from a failed call");
            return;
        }
        // Both sides can be dereferenced: main is set, and the check above ties that to decoded
        // being set.
        fuzz::check(main->toJsonData() == decoded->toJsonData() &&
                        client.service->currentResponse()->toJsonData() == decoded->toJsonData(),
                    "the configuration taken is the answer's", body);
        checkCache(defaults, keychain, keychainWorks, *main, client.clock.now());
        return;
    }
    const std::optional<api::VPNKeyResponse> decoded = api::json::decode<api::VPNKeyResponse>(body);
    fuzz::check(accepted.has_value() == (ok && decoded.has_value()), "an answer is taken when it is 200 and reads",
                body);
    if (!accepted) {
        checkFailure(Outcome<api::VPNKeyResponse>{true, std::nullopt, failure}, e);
        return;
    }
    fuzz::check(*accepted == api::json::encode(*decoded), "the key taken is the answer's", body);
}

// A cached configuration as a previous run left it (with its key, when it has one, in the
// keychain): read at start, written again, read the same.
void storedCache(const QByteArray &input)
{
    fuzz::Cursor in(input);
    // The whole byte is the mode here, unlike in scriptedCall, where the call is split off first.
    const quint8 mode = in.byte();
    const QByteArray stored = in.rest();
    platform::FakeKeychain keychain;
    // The key the seeds refer to, kept by an earlier run.
    platform::PrivateKeyVault(&keychain).seal(
        QStringLiteral("PrivateKey = AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
    // Comes after the key is sealed: in the other order, a locked or refusing keychain would not
    // have taken the key.
    setUp(keychain, mode);
    const bool keychainWorks = mode % 4 == 0;

    platform::KeyValueStore defaults;
    // Stored before the client is built, because the client reads its cache at start;
    // currentResponse() below is checked without any call being made.
    defaults.setBytes(QLatin1String(api::NetworkService::kCachedResponseKey), stored);
    ScriptedTransport silent;
    Client client(defaults, keychain, silent);
    const std::optional<api::APIResponse> decoded = api::APIResponse::fromJsonData(stored);
    const std::optional<api::APIResponse> &read = client.service->currentResponse();
    fuzz::check(read.has_value() == decoded.has_value(), "a cached configuration is read when it reads", stored);
    if (!read) return;
    api::APIResponse expected = *decoded;
    // The client may have restored the key from the keychain or left it out, so only the rest is
    // compared here and the key is judged separately.
    expected.main.keyData = read->main.keyData;
    fuzz::check(read->toJsonData() == expected.toJsonData(), "the cached configuration is read whole", stored);
    // References are left out because the client replaces them with the key they refer to, so the
    // two texts need not match.
    if (keychainWorks && decoded->main.keyData && !holdsReference(decoded->main.keyData))
        fuzz::check(read->main.keyData == decoded->main.keyData, "a cached key in the clear is read", stored);
    // Read again after the client has started: by then a clear key must be gone from the stored
    // bytes, whatever the keychain's mode.
    const QByteArray now = defaults.bytesValue(QLatin1String(api::NetworkService::kCachedResponseKey)).value_or("");
    const std::optional<api::APIResponse> rewritten = api::APIResponse::fromJsonData(now);
    fuzz::check(rewritten &&
                    (!rewritten->main.keyData || !platform::PrivateKeyVault::holdsClearKey(*rewritten->main.keyData)),
                "a cached key in the clear leaves the cache", now);

    client.service->cacheResponse(*read);
    // cacheResponse was given no time of receipt, so the later run must not report one either.
    checkCache(defaults, keychain, keychainWorks, *read, std::nullopt);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Static, because QCoreApplication has to exist for all inputs, and the event processing in
    // run() depends on it.
    static QCoreApplication app(*argc, *argv);
    // Registered by address below, so both stores must last as long as the process. They are
    // shared by all inputs, while the checks use their own local stores.
    static platform::KeyValueStore standard;
    static platform::KeyValueStore group;
    platform::KeyValueStore::setStandard(&standard);
    platform::KeyValueStore::setGroup(&group);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::pick(data, size, scriptedCall, storedCache);
    return 0;
}
