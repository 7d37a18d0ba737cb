/*
 * Runs DpiProbe against a scripted transport, a settings group and a manual clock, and checks the
 * single log line each run produces. Fixture wires these together and turns the switches on;
 * runOnce starts a run, waits for its finished signal and confirms that one line was added. The
 * transport advances the clock itself, so the durations in the line are exact. Further cases cover
 * the switch levels, the endpoints, the spacing between runs and the wording of sizes and errors.
 */
#include "health/dpiprobe.h"
#include "platform/defaults/keyvaluestore.h"
#include "testing/manualclock.h"

#include <QUrlQuery>
#include <QtTest>

using namespace health;
using platform::ManualClock;
namespace http = platform::http;

namespace {

// Answers each request from a script keyed by "<method> <size>": a status, or an error after a
// number of body bytes. Every transfer takes `costMs` on the manual clock.
class ScriptedTransport final : public http::Transport {
public:
    explicit ScriptedTransport(ManualClock &clock) : m_clock(clock) {}
    // The defaults describe a success, so a test scripts only the transfers that should go wrong.
    struct Step {
        int status = 200;
        std::optional<http::Error> error;
        qint64 bytesBeforeError = 0;
    };
    // For a GET the size comes from the "bytes" query item, for a POST from the body length: "GET
    // 524288", "POST 65536".
    QMap<QString, Step> script;
    QList<http::Request> requests;
    // Shows up in the log line as "10ms". A test that counts exact intervals sets it to 0.
    int costMs = 10;

    QCoro::Task<http::Result> send(http::Request request, platform::CancellationToken) override
    {
        requests << request;
        const QString size = request.method == "POST" ? QString::number(request.body.size())
                                                      : QUrlQuery(request.url).queryItemValue("bytes");
        const Step step = script.value(QString::fromLatin1(request.method) + ' ' + size);
        // Time passes before the outcome is handed over, so failures cost as much as successes.
        m_clock.advance(platform::Duration(costMs));
        if (step.error) {
            // The partial body reaches the sink before the error is returned, which lets the probe
            // report how far a download got.
            if (request.bodySink) request.bodySink(QByteArray(step.bytesBeforeError, 'x'));
            co_return *step.error;
        }
        // A GET without a scripted error delivers its full size whatever the status, so a 503 also
        // comes with a body.
        if (request.bodySink && request.method == "GET") request.bodySink(QByteArray(size.toInt(), 'x'));
        http::Response response;
        response.status = step.status;
        co_return response;
    }

private:
    ManualClock &m_clock;
};

struct Fixture {
    // The order of these members matters: transport refers to clock, and probe holds pointers to
    // transport, group and clock. Members are built in this order and destroyed in reverse, so
    // probe comes last.
    ManualClock clock;
    platform::KeyValueStore group;
    ScriptedTransport transport{clock};
    QStringList log;
    // The callback captures this, so a Fixture must not be copied or moved. A failing QCOMPARE
    // returns from the lambda only, before the line is logged, so runOnce then reports false as
    // well.
    DpiProbe probe{{&transport, &group, &clock, [this](SupportLog::Event e, const QString &m) {
                        QCOMPARE(e, SupportLog::Event::DPI);
                        log << m;
                    }}};

    Fixture()
    {
        // Both switches are needed: the recorder on, and a DPI level of at least 2 for run to
        // start anything.
        group.setInt("iosFixes.diagRecorderEnabled", 1);
        group.setInt("iosFixes.dpiDiag", 2);
    }
    // Runs the probe and waits for its line; false when the run was skipped.
    bool runOnce(const QString &reason)
    {
        const int before = int(log.size());
        probe.run(reason);
        // A refused run leaves isRunning false straight after the call, so a skip is told apart
        // without waiting.
        if (!probe.isRunning()) return false;
        QSignalSpy done(&probe, &DpiProbe::finished);
        if (!done.wait(10'000)) return false;
        return log.size() == before + 1;
    }
};

} // namespace

class TestDpiProbe : public QObject {
    Q_OBJECT
private slots:
    // The recorder switch overrides the level: 0 with 5 gives 0. A negative level counts as 0, and
    // so do absent keys. At level 1 the probe still does not run; that takes 2.
    void switchLevels_data()
    {
        QTest::addColumn<std::optional<qint64>>("recorder");
        QTest::addColumn<std::optional<qint64>>("dpi");
        QTest::addColumn<int>("level");
        using V = std::optional<qint64>;
        QTest::newRow("recorder off") << V(0) << V(5) << 0;
        QTest::newRow("level 1") << V(1) << V(1) << 1;
        QTest::newRow("on") << V(1) << V(2) << 2;
        QTest::newRow("negative") << V(1) << V(-3) << 0;
        QTest::newRow("absent") << V() << V() << 0;
    }
    void switchLevels()
    {
        QFETCH(std::optional<qint64>, recorder);
        QFETCH(std::optional<qint64>, dpi);
        QFETCH(int, level);
        Fixture f;
        // The Fixture constructor has set both keys, so they are removed first; otherwise the
        // "absent" row would see 1 and 2.
        f.group.remove("iosFixes.diagRecorderEnabled");
        f.group.remove("iosFixes.dpiDiag");
        if (recorder) f.group.setInt("iosFixes.diagRecorderEnabled", *recorder);
        if (dpi) f.group.setInt("iosFixes.dpiDiag", *dpi);
        QCOMPARE(f.probe.diagLevel(), level);
        f.probe.run("verdict");
        QCOMPARE(f.probe.isRunning(), level >= 2);
    }

    void fullRunLine()
    {
        Fixture f;
        // 300 * 1024 bytes arrive before the timeout, which the line shows as "timeout@300k". The
        // failed upload below has no byte count, only "lost".
        f.transport.script["GET 524288"] = {0, http::Error::url(http::UrlError::TimedOut), 300 * 1024};
        f.transport.script["POST 65536"] = {0, http::Error::url(http::UrlError::NetworkConnectionLost), 0};
        QVERIFY(f.runOnce("verdict"));
        QCOMPARE(f.log.last(), QStringLiteral("probe reason=verdict down=4k:ok:10ms,64k:ok:10ms,512k:fail:timeout@300k "
                                              "up=4k:ok:10ms,64k:fail:lost"));
        QVERIFY(!f.probe.isRunning());
        // Requests 0 to 2 are the downloads of 4k, 64k and 512k, so index 3 is the first upload,
        // of 4096 zero bytes.
        const http::Request &upload = f.transport.requests.at(3);
        QCOMPARE(upload.method, QByteArray("POST"));
        QCOMPARE(upload.url, DpiProbe::defaultUpURL());
        QCOMPARE(upload.body, QByteArray(4096, '\0'));
        QCOMPARE(upload.headers.first().second, QByteArray("application/octet-stream"));
        QCOMPARE(upload.timeout, DpiProbe::kTransferLimit);
        QCOMPARE(upload.totalTimeout, DpiProbe::kTransferLimit);
    }

    // A failure ends its own direction only: after the 4k download fails, 64k and 512k are not
    // tried, but the uploads still start, and they stop at their first failure too. A bad status
    // is written as "http503", an error with no known code as "err".
    void firstDownloadFailureStillRunsTheUploads()
    {
        Fixture f;
        f.transport.script["GET 4096"] = {503, std::nullopt, 0};
        f.transport.script["POST 4096"] = {0, http::Error::other("boom"), 0};
        QVERIFY(f.runOnce("verdict"));
        QCOMPARE(f.log.last(), QStringLiteral("probe reason=verdict down=4k:fail:http503 up=4k:fail:err"));
    }

    void endpoints()
    {
        Fixture f;
        f.probe.setEndpoints(QStringLiteral("https://speed.example/__down?a=1"),
                             QStringLiteral("http://speed.example/up"));
        // The plain http address is refused and the default stays in use, while the valid download
        // address given in the same call is taken.
        QCOMPARE(f.probe.upURL(), DpiProbe::defaultUpURL());
        QCOMPARE(f.probe.downURL(), QUrl("https://speed.example/__down?a=1"));
        QVERIFY(f.runOnce("verdict"));
        // The query is replaced by the single item "bytes".
        QCOMPARE(f.transport.requests.first().url, QUrl("https://speed.example/__down?bytes=4096"));
        // An https address without a host is refused as well.
        f.probe.setEndpoints(QStringLiteral("https:///nohost"), std::nullopt);
        QCOMPARE(f.probe.downURL(), DpiProbe::defaultDownURL());
        f.probe.setEndpoints(std::nullopt, QStringLiteral("https://up.example/__up"));
        QCOMPARE(f.probe.upURL(), QUrl("https://up.example/__up"));
        QCOMPARE(f.probe.downURL(), DpiProbe::defaultDownURL());
    }

    void gates()
    {
        Fixture f;
        // With free transfers the clock moves only by the steps below, so the limits can be tested
        // to the second.
        f.transport.costMs = 0;
        QVERIFY(f.runOnce("verdict"));
        QVERIFY(!f.runOnce("verdict")); // within 600 s
        f.clock.advance(std::chrono::seconds(599));
        QVERIFY(!f.runOnce("verdict"));
        // 599 + 1 = 600 s since the first run, which is enough. The refused attempt in between did
        // not restart the wait.
        f.clock.advance(std::chrono::seconds(1));
        QVERIFY(f.runOnce("verdict"));
        f.clock.advance(std::chrono::seconds(1799));
        // The "foreground" reason needs 1800 s since the last run, where "verdict" needs 600 s:
        // 1799 s is refused, one second more is accepted.
        QVERIFY(!f.runOnce("foreground"));
        f.clock.advance(std::chrono::seconds(1));
        QVERIFY(f.runOnce("foreground"));

        // Six starts an hour; an entry exactly 3600 s old still counts.
        Fixture g;
        g.transport.costMs = 0;
        // Starts fall at 0, 600, 1200, 1800, 2400 and 3000 s, each just far enough from the last,
        // and the loop leaves the clock at 3600 s. From here only the hourly count can refuse a
        // run.
        for (int i = 0; i < 6; ++i) {
            QVERIFY(g.runOnce("verdict"));
            g.clock.advance(std::chrono::seconds(600));
        }
        // Now 3600 s after the first start: it still counts, the seventh is skipped.
        QVERIFY(!g.runOnce("verdict"));
        // One millisecond more puts the first start beyond the hour, leaving five that count.
        g.clock.advance(std::chrono::milliseconds(1));
        QVERIFY(g.runOnce("verdict"));
    }

    void skippedWhileRunning()
    {
        Fixture f;
        f.probe.run("verdict");
        QVERIFY(f.probe.isRunning());
        // The second call is dropped, not queued: one line is logged in the end.
        f.probe.run("verdict");
        QSignalSpy done(&f.probe, &DpiProbe::finished);
        QVERIFY(done.wait(10'000));
        QCOMPARE(f.log.size(), 1);
    }

    void sizesAndWords()
    {
        QCOMPARE(DpiProbe::formatSize(1023), QStringLiteral("1023"));
        QCOMPARE(DpiProbe::formatSize(1024), QStringLiteral("1k"));
        // Whole kilobytes are rounded down: 2047 / 1024 gives 1. Below 1024 the plain number is
        // written without a unit.
        QCOMPARE(DpiProbe::formatSize(2047), QStringLiteral("1k"));
        QCOMPARE(DpiProbe::formatSize(524288), QStringLiteral("512k"));
        QCOMPARE(DpiProbe::errorWord(http::Error::url(http::UrlError::CannotFindHost)), QStringLiteral("connect"));
        QCOMPARE(DpiProbe::errorWord(http::Error::url(http::UrlError::NotConnectedToInternet)),
                 QStringLiteral("offline"));
        QCOMPARE(DpiProbe::errorWord(http::Error::url(http::UrlError::Cancelled)), QStringLiteral("cancel"));
        // An error without a word of its own is written as "net" followed by its numeric code,
        // here -1202.
        QCOMPARE(DpiProbe::errorWord(http::Error::url(http::UrlError::ServerCertificateUntrusted)),
                 QStringLiteral("net-1202"));
    }
};

QTEST_GUILESS_MAIN(TestDpiProbe)
#include "tst_dpiprobe.moc"
