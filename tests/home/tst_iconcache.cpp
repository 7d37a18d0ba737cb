// The remote picture cache against the local service stand-in: pictures load, are kept in memory
// and in the private folder, and every failure (404, too large, not a picture, not https) is no
// picture and leaves the kept file alone.

#include "home/iconcache.h"
#include "platform/http/networktransport.h"
#include "support/servicestandin.h"
#include "support/trickleclock.h"
#include "platform/http/requestlimits.h"
#include "platform/clock/clock.h"
#include "platform/tasks/cancellation.h"
#include "testing/manualclock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace home;

namespace {

// Plain-text pictures: the stand-in scripts bodies as text.
QString picture(int width, int height, const char *pixel = "255 0 0 ")
{
    QString body = QStringLiteral("P3\n%1 %2\n255\n").arg(width).arg(height);
    for (int i = 0; i < width * height; ++i)
        body += QLatin1String(pixel);
    return body;
}

QImage load(IconCache &cache, const QUrl &url)
{
    QImage result;
    bool done = false;
    platform::startTask(&cache, [&]() -> QCoro::Task<> {
        result = co_await cache.image(url);
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 10000)
        QTest::qWait(10);
    return result;
}

} // namespace

class TestIconCache : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_standin.start()); }
    void picturesAndFailures();
    void staleFileIsServedThenRefreshed();
    void sizeLimitHoldsWhateverTheHeaderSays_data();
    void sizeLimitHoldsWhateverTheHeaderSays();
    void trickledPictureEndsWithinTheIconLimit();
    void defaultFolderKeepsWhatEarlierVersionsCached_data();
    void defaultFolderKeepsWhatEarlierVersionsCached();

private:
    ServiceStandin m_standin;
};

void TestIconCache::picturesAndFailures()
{
    QTemporaryDir dir;
    platform::http::NetworkTransport transport({m_standin.caPath()});
    platform::ManualClock clock;
    IconCache::Options options;
    options.transport = &transport;
    options.dir = dir.path() + "/RemoteImages";
    options.clock = &clock;
    options.maxBytes = 64 * 1024;
    options.maxSide = 64;
    IconCache cache(options);
    QVERIFY(!(QFileInfo(options.dir).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup)));

    const QUrl url(m_standin.url("/img/banner.ppm"));
    m_standin.script("/img/banner.ppm", 200, picture(4, 2));
    QImage image = load(cache, url);
    QCOMPARE(image.size(), QSize(4, 2));
    QVERIFY(QFile::exists(options.dir + "/" + IconCache::fileName(url)));
    QCOMPARE(IconCache::fileName(url).size(), 64);
    // The second call is served from memory.
    QCOMPARE(load(cache, url).size(), QSize(4, 2));
    QCOMPARE(m_standin.hits("/img/banner.ppm"), 1);
    QCOMPARE(cache.cached(IconCache::fileName(url)).size(), QSize(4, 2));

    struct Case {
        const char *name;
        int status;
        QString body;
    };
    const QList<Case> failures = {
        {"missing", 404, picture(2, 2)},
        {"not modified", 304, QString()},
        {"server error", 500, picture(2, 2)},
        {"not a picture", 200, "<html><body>Ошибка</body></html>"},
        {"too many pixels", 200, picture(65, 1)},
        {"too many bytes", 200, picture(100, 60, "255 255 255 255 255 255 ").left(70 * 1024)},
        {"empty picture", 200, "P3\n0 0\n255\n"},
    };
    for (const Case &c : failures) {
        const QString path = QStringLiteral("/img/%1.ppm").arg(QString(c.name).replace(' ', '-'));
        m_standin.script(path, c.status, c.body);
        QVERIFY2(load(cache, QUrl(m_standin.url(path))).isNull(), c.name);
        QVERIFY2(!QFile::exists(options.dir + "/" + IconCache::fileName(QUrl(m_standin.url(path)))), c.name);
    }
    // Only https is loaded.
    m_standin.script("/img/plain.ppm", 200, picture(1, 1));
    QVERIFY(load(cache, QUrl(QStringLiteral("http://127.0.0.1:%1/img/plain.ppm").arg(m_standin.port()))).isNull());
    QVERIFY(load(cache, QUrl("file:///etc/hostname")).isNull());
    QCOMPARE(m_standin.hits("/img/plain.ppm"), 0);

    // Another URL is another picture, also when it differs only in the query.
    m_standin.script("/img/banner.ppm", 200, picture(3, 3));
    QCOMPARE(load(cache, QUrl(m_standin.url("/img/banner.ppm?v=2"))).size(), QSize(3, 3));
}

void TestIconCache::staleFileIsServedThenRefreshed()
{
    QTemporaryDir dir;
    platform::http::NetworkTransport transport({m_standin.caPath()});
    platform::ManualClock clock;
    IconCache::Options options;
    options.transport = &transport;
    options.dir = dir.path();
    options.clock = &clock;
    const QUrl url(m_standin.url("/img/stale.ppm"));
    const QString file = dir.path() + "/" + IconCache::fileName(url);
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(picture(2, 2).toLatin1());
    }
    const QDateTime written = QFileInfo(file).lastModified();

    // Exactly seven days old: served, not refreshed.
    clock.setWallTime(written.addSecs(IconCache::kRevalidateAfterSecs));
    {
        IconCache cache(options);
        QCOMPARE(load(cache, url).size(), QSize(2, 2));
        QTest::qWait(50);
        QCOMPARE(m_standin.hits("/img/stale.ppm"), 0);
    }
    // Older: served at once, refreshed behind; a failed refresh keeps the file.
    clock.setWallTime(written.addSecs(IconCache::kRevalidateAfterSecs + 1));
    {
        m_standin.script("/img/stale.ppm", 500, QString());
        IconCache cache(options);
        QCOMPARE(load(cache, url).size(), QSize(2, 2));
        QTRY_COMPARE(m_standin.hits("/img/stale.ppm"), 1);
        QTest::qWait(50);
        QCOMPARE(QFileInfo(file).lastModified(), written);
    }
    {
        m_standin.script("/img/stale.ppm", 200, picture(5, 5));
        IconCache cache(options);
        QCOMPARE(load(cache, url).size(), QSize(2, 2));
        QTRY_COMPARE(cache.cached(IconCache::fileName(url)).size(), QSize(5, 5));
        QCOMPARE(load(cache, url).size(), QSize(5, 5));
    }
    // A damaged file is replaced by a download.
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("P3\n2 2\n255\n1 2");
    }
    m_standin.script("/img/stale.ppm", 200, picture(6, 6));
    IconCache cache(options);
    QCOMPARE(load(cache, url).size(), QSize(6, 6));
}

void TestIconCache::sizeLimitHoldsWhateverTheHeaderSays_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("decoded");
    // A one-pixel GIF frame; its header gives the screen's size first.
    const auto gif = [](quint16 screenWidth) {
        QByteArray bytes = QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
        bytes[6] = char(screenWidth & 0xFF);
        bytes[7] = char(screenWidth >> 8);
        return bytes;
    };
    QTest::newRow("one pixel") << gif(1) << QSize(1, 1);
    // The reader reports the frame's size, the picture comes out as wide as the screen.
    QTest::newRow("screen wider than the limit") << gif(10497) << QSize();
    QTest::newRow("screen at the limit") << gif(64) << QSize(64, 1);
}

void TestIconCache::sizeLimitHoldsWhateverTheHeaderSays()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, decoded);
    const QImage image = IconCache::decode(bytes, 64);
    QCOMPARE(image.isNull() ? QSize() : image.size(), decoded);
}

void TestIconCache::trickledPictureEndsWithinTheIconLimit()
{
    // A picture sent a byte every 2 s: no picture, within the icon's limit.
    QTemporaryDir dir;
    TrickleClock time(std::chrono::seconds(2));
    time.pace(m_standin);
    platform::http::NetworkTransport transport({m_standin.caPath(), &time.transfers(), &time.clock()});
    IconCache::Options options;
    options.transport = &transport;
    options.dir = dir.path() + "/RemoteImages";
    options.clock = &time.clock();
    IconCache cache(options);
    m_standin.command({{"cmd", "script"}, {"path", "/img/slow.ppm"}, {"body", picture(8, 8)}, {"paced", true}});
    const auto from = time.clock().continuous();
    std::optional<std::chrono::nanoseconds> endedAt;
    QImage image;
    platform::startTask(&cache, [&]() -> QCoro::Task<> {
        image = co_await cache.image(QUrl(m_standin.url("/img/slow.ppm")));
        endedAt = time.clock().continuous();
    });
    QTRY_VERIFY_WITH_TIMEOUT(endedAt.has_value(), 20'000);
    m_standin.clear();
    QVERIFY(image.isNull());
    const auto took = std::chrono::duration_cast<platform::Duration>(*endedAt - from);
    QVERIFY2(took <= platform::http::limits::kIcon.total + 3 * time.step(),
             qPrintable(QStringLiteral("%1 ms").arg(took.count())));
}

// The application's cache folder is spelt as its settings' and data's ("velmora"). Pictures that
// an earlier version kept in "Velmora" are served from disk, not fetched again, and the earlier
// folder goes; a picture already in the current folder wins over an earlier one.
void TestIconCache::defaultFolderKeepsWhatEarlierVersionsCached_data()
{
    QTest::addColumn<bool>("currentToo");
    QTest::newRow("only the earlier folder") << false;
    QTest::newRow("both folders") << true;
}

void TestIconCache::defaultFolderKeepsWhatEarlierVersionsCached()
{
    QFETCH(bool, currentToo);
    QTemporaryDir home;
    const QByteArray before = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path()));
    const auto restore = qScopeGuard([before] { qputenv("XDG_CACHE_HOME", before); });

    // Not scripted: the stand-in has no such picture, only the disk can give it.
    const QUrl url(m_standin.url("/img/kept-from-before.ppm"));
    const auto keep = [&](const QString &folder, int width) {
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + u'/' + IconCache::fileName(url));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(picture(width, 2).toLatin1());
    };
    keep(home.path() + "/Velmora/RemoteImages", 4);
    if (currentToo) keep(home.path() + "/velmora/RemoteImages", 6);

    platform::http::NetworkTransport transport({m_standin.caPath()});
    const std::unique_ptr<IconCache> cache = IconCache::makeDefault(&transport);
    QCOMPARE(cache->dir(), home.path() + "/velmora/RemoteImages");
    QCOMPARE(load(*cache, url).size(), QSize(currentToo ? 6 : 4, 2));
    QCOMPARE(QFileInfo::exists(home.path() + "/Velmora"), currentToo);
}

QTEST_MAIN(TestIconCache)
#include "tst_iconcache.moc"
