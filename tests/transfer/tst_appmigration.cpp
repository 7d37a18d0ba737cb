#include "transferharness.h"

#include "transfer/appmigrationmodel.h"

#include <QJsonDocument>
#include <QTest>

using namespace transfer;
using namespace std::chrono_literals;

namespace {

api::MigrationConfig config(const char *json)
{
    return api::MigrationConfig::fromJson(QJsonDocument::fromJson(QByteArray(json)).object()).value();
}

// The home screen's side of the sheet, scripted.
struct HomeSide {
    api::MigrationConfig block;
    std::optional<QString> code;
    std::optional<QString> answer;
    int requests = 0;
    int migrated = 0;
    int dismissed = 0;

    MigrationSource source()
    {
        MigrationSource s;
        s.config = [this] { return std::optional<api::MigrationConfig>(block); };
        s.transferCode = [this] { return code; };
        s.onMigrate = [this] { ++migrated; };
        s.onDismiss = [this] { ++dismissed; };
        s.requestCode = [this]() -> QCoro::Task<std::optional<QString>> {
            ++requests;
            co_return answer;
        };
        return s;
    }
};

} // namespace

// The migration sheet: its server texts, the three stored steps, the copy capsules, the fetch
// button and the polling for the confirmation code.
class AppMigrationTest : public QObject {
    Q_OBJECT

private slots:
    void texts();
    void pollInterval_data();
    void pollInterval();
    void installAndCopy();
    void fetchAndPoll();
    void previewMode();
};

void AppMigrationTest::texts()
{
    TransferHarness h;
    HomeSide home;
    {
        AppMigrationModel m(home.source(), h.services());
        QCOMPARE(m.title(), QStringLiteral("Мы переехали в новое приложение"));
        QCOMPARE(m.installButtonText(), QStringLiteral("Скачать новое приложение"));
        QCOMPARE(m.dismissText(), QStringLiteral("Напомнить позже"));
        QCOMPARE(m.step3Title(), QStringLiteral("Код подтверждения"));
        QCOMPARE(m.codeHint(),
                 QStringLiteral("Начните перенос в новом приложении — код придёт в push-уведомлении и появится здесь"));
        QCOMPARE(m.fetchButtonText(), QStringLiteral("Получить код"));
    }
    // A text the server sends is shown as it is, also empty; an empty button text is not.
    home.block = config(R"({"title":"","text":"Новый текст","step1_title":"Шаг","code_button":""})");
    AppMigrationModel m(home.source(), h.services());
    QCOMPARE(m.title(), QString());
    QCOMPARE(m.subtitle(), QStringLiteral("Новый текст"));
    QCOMPARE(m.step1Title(), QStringLiteral("Шаг"));
    QCOMPARE(m.fetchButtonText(), QStringLiteral("Получить код"));
    // ... and the empty button hides the fetch button for good.
    h.defaults.setBool(QStringLiteral("migrationStepInstallTapped"), true);
    h.defaults.setBool(QStringLiteral("migrationStepIdCopied"), true);
    QCOMPARE(m.codeState(), QStringLiteral("hint"));
}

void AppMigrationTest::pollInterval_data()
{
    QTest::addColumn<int>("configured");  // -99: absent
    QTest::addColumn<qint64>("interval"); // -1: no polling
    QTest::newRow("absent") << -99 << qint64(25);
    QTest::newRow("zero") << 0 << qint64(-1);
    QTest::newRow("negative") << -3 << qint64(-1);
    QTest::newRow("5 is 10") << 5 << qint64(10);
    QTest::newRow("45") << 45 << qint64(45);
}

void AppMigrationTest::pollInterval()
{
    QFETCH(int, configured);
    const std::optional<qint64> value = configured == -99 ? std::nullopt : std::optional<qint64>(configured);
    QTEST(AppMigrationModel::pollIntervalSecs(value).value_or(-1), "interval");
    // A value beyond any sleep is taken as a week, never overflowing.
    QCOMPARE(AppMigrationModel::pollIntervalSecs(std::numeric_limits<qint64>::max()), qint64(7 * 24 * 3600));
}

void AppMigrationTest::installAndCopy()
{
    TransferHarness h;
    HomeSide home;
    home.block = config(R"({"link":"","code_poll_sec":0})");
    {
        AppMigrationModel m(home.source(), h.services());
        m.openNewApp(); // no link: nothing
        QVERIFY(!m.installTapped());
        QCOMPARE(home.migrated, 0);
    }
    home.block = config(R"({"link":"https://new.velmora.test/get","code_poll_sec":0})");
    AppMigrationModel m(home.source(), h.services());
    m.openNewApp();
    m.openNewApp();
    QVERIFY(m.installTapped());
    QCOMPARE(home.migrated, 2);
    QCOMPARE(h.opened.size(), 2);

    m.copyDeviceID();
    QCOMPARE(h.clipboard, h.deviceID);
    QVERIFY(m.idCopied() && m.idJustCopied());
    h.clock.advance(1500ms);
    m.copyDeviceID();
    h.clock.advance(500ms); // two seconds after the first tap
    QVERIFY(!m.idJustCopied());
    QCOMPARE(h.migrationLog, (QStringList{"copy_id", "copy_id"}));

    // Steps 1 and 2 done: the fetch button; a fetch that finds nothing says so.
    QCOMPARE(m.codeState(), QStringLiteral("fetch"));
    m.fetchCode();
    QCOMPARE(m.codeState(), QStringLiteral("fetching"));
    TransferHarness::settle();
    QCOMPARE(m.codeState(), QStringLiteral("fetch"));
    QCOMPARE(m.fetchCaption(),
             QStringLiteral("Код ещё не готов — начните перенос в новом приложении и попробуйте снова"));
    home.answer = QStringLiteral("K7Q2");
    m.fetchCode();
    TransferHarness::settle();
    QCOMPARE(m.codeState(), QStringLiteral("code"));
    QCOMPARE(m.shownCode(), QStringLiteral("K7Q2"));
    QCOMPARE(h.migrationLog.mid(2), (QStringList{"code empty", "code ok"}));
    m.copyCode();
    QCOMPARE(h.clipboard, QStringLiteral("K7Q2"));
    QVERIFY(m.codeCopied());

    m.remindLater();
    QCOMPARE(home.dismissed, 1);
}

void AppMigrationTest::fetchAndPoll()
{
    TransferHarness h;
    HomeSide home;
    AppMigrationModel m(home.source(), h.services());
    QCOMPARE(m.codeState(), QStringLiteral("hint"));
    h.clock.advance(24s);
    TransferHarness::settle();
    QCOMPARE(home.requests, 0);
    h.clock.advance(1s);
    TransferHarness::settle();
    QCOMPARE(home.requests, 1);
    h.clock.advance(25s);
    TransferHarness::settle();
    QCOMPARE(home.requests, 2);
    // A code found by polling shows, and polling ends.
    home.answer = QStringLiteral("A1B2");
    h.clock.advance(25s);
    TransferHarness::settle();
    QCOMPARE(m.shownCode(), QStringLiteral("A1B2"));
    h.clock.advance(100s);
    TransferHarness::settle();
    QCOMPARE(home.requests, 3);

    // A code known to the home screen shows at once and nothing is asked; an empty one is none.
    HomeSide known;
    known.code = QStringLiteral("Q1");
    AppMigrationModel withCode(known.source(), h.services());
    QCOMPARE(withCode.codeState(), QStringLiteral("code"));
    HomeSide empty;
    empty.code = QString();
    AppMigrationModel withEmpty(empty.source(), h.services());
    QCOMPARE(withEmpty.codeState(), QStringLiteral("hint"));
    h.clock.advance(25s);
    TransferHarness::settle();
    QCOMPARE(known.requests, 0);
    QCOMPARE(empty.requests, 1);

    // A code that reaches the home screen by a reload replaces the hint.
    HomeSide later;
    AppMigrationModel waiting(later.source(), h.services());
    later.code = QStringLiteral("Z9");
    h.publish(false);
    QCOMPARE(waiting.shownCode(), QStringLiteral("Z9"));
}

void AppMigrationTest::previewMode()
{
    TransferHarness h;
    HomeSide home;
    AppMigrationModel m(home.source(), h.services());
    m.setPreviewMode(true);
    h.clock.advance(60s);
    TransferHarness::settle();
    QCOMPARE(home.requests, 0);
    m.copyDeviceID();
    QVERIFY(m.idCopied());
    home.answer = QStringLiteral("C0DE");
    m.fetchCode();
    TransferHarness::settle();
    QCOMPARE(home.requests, 1);
    QVERIFY(h.migrationLog.isEmpty());
    QVERIFY(h.events.isEmpty());
}

QTEST_GUILESS_MAIN(AppMigrationTest)
#include "tst_appmigration.moc"
