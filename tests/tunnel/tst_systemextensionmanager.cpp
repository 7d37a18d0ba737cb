/*
 * Drives SystemExtensionManager through its queries, activation, location check and error texts,
 * with a fake extension layer and a manual clock standing in for the platform. init() gives every
 * test a new bundle directory, layer, clock and manager; a test first sets the layer's fields,
 * then calls the manager, then compares the result with what the layer recorded. Most coroutines
 * run through run(), which turns the event loop until they end; the retry test starts its own,
 * because it must move the clock while the query waits. Expected log lines are registered before
 * the call that writes them, since QTest matches a message as it arrives.
 */
#include "platform/clock/clock.h"
#include "platform/sysext/extensionlayout.h"
#include "platform/sysext/systemextensions.h"
#include "testing/fakesystemextensions.h"
#include "testing/manualclock.h"
#include "tunnel/systemextensionmanager.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tunnel;
using namespace std::chrono_literals;
using platform::sysext::ExtensionProperties;
using platform::sysext::FakeSystemExtensions;
using platform::sysext::ReplacementAction;

// The data tables carry lists of this type, and the layer outcomes below, as columns, which QTest
// stores by metatype.
Q_DECLARE_METATYPE(ExtensionProperties)
Q_DECLARE_METATYPE(FakeSystemExtensions::Outcome)

namespace {

// The defaults describe an enabled copy, neither awaiting approval nor being uninstalled, so a row
// spells out only what matters to it.
ExtensionProperties installedCopy(const QString &version, const QString &shortVersion = QStringLiteral("1.0.0"),
                                  bool awaitingApproval = false, bool uninstalling = false)
{
    return {QStringLiteral("com.velmora.macos.tunnel"), version, shortVersion, awaitingApproval, uninstalling};
}

// An application bundle whose extension copy has an Info.plist with `dictBody` inside its
// dictionary; no Info.plist at all when `dictBody` is empty.
void writeBundle(const QString &root, const QString &dictBody)
{
    // The identifier has to match the one in installedCopy(), so that the bundled and the
    // installed copy are the same extension.
    const QString dir = platform::sysext::bundledExtensionDirectory(root, "com.velmora.macos.tunnel");
    // QVERIFY returns from the function it stands in, which is why this helper returns void. The
    // directory is made even when no Info.plist follows.
    QVERIFY(QDir().mkpath(dir + "/Contents"));
    if (dictBody.isEmpty()) return;
    QFile f(platform::sysext::infoPlistPath(dir));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The body goes in unescaped, so rows can choose the element type, such as an integer in place
    // of a string. The data is flushed when `f` is destroyed, before any query reads it.
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dictBody.toUtf8() +
            "</dict></plist>\n");
}

// Runs the event loop until `task` ends (at most two seconds) and gives its value.
template <typename T> T run(QCoro::Task<T> task)
{
    // Stays empty until the task ends. When T is itself an optional, as for installedVersion(), an
    // ended task with no version still sets the outer one.
    std::optional<T> out;
    // The lambda needs a name: after a suspension its coroutine still reaches `out` and `task`
    // through the lambda object, and a temporary would be gone by then.
    auto wrapper = [&]() -> QCoro::Task<> { out = co_await task; };
    wrapper();
    QDeadlineTimer deadline(2000);
    while (!out && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    // Ends the whole test program, because there is no T to return and QVERIFY does not fit a
    // function with a return value.
    if (!out) qFatal("the task did not end");
    return std::move(*out);
}

} // namespace

// QTest calls init() and cleanup() around each test function and each of its data rows, so rows
// share no state. A slot ending in _data fills the table for the slot of the same name.
class TestSystemExtensionManager : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void queries_data();
    void queries();
    void failingQueriesAreRetriedOneSecondApart_data();
    void failingQueriesAreRetriedOneSecondApart();
    void activation_data();
    void activation();
    void completionAfterApprovalIsIgnored();
    void errorTexts_data();
    void errorTexts();
    void location_data();
    void location();
    void failedStatesCompareByMessage();

private:
    // Members are destroyed in reverse order, so the manager goes before the layer and the clock,
    // to which it was given raw pointers.
    std::unique_ptr<QTemporaryDir> m_bundle;
    std::unique_ptr<FakeSystemExtensions> m_layer;
    std::unique_ptr<platform::ManualClock> m_clock;
    std::unique_ptr<SystemExtensionManager> m_manager;
};

void TestSystemExtensionManager::init()
{
    m_bundle = std::make_unique<QTemporaryDir>();
    m_layer = std::make_unique<FakeSystemExtensions>();
    m_clock = std::make_unique<platform::ManualClock>();
    // Only the layer, the scheduler and the bundle root are set; the location fields keep their
    // defaults and are tested in location() with a manager of its own.
    SystemExtensionEnvironment env;
    env.extensions = m_layer.get();
    env.scheduler = m_clock.get();
    env.bundleRoot = m_bundle->path();
    m_manager = std::make_unique<SystemExtensionManager>(env);
}

// The manager goes first because its environment points into the layer and the clock.
void TestSystemExtensionManager::cleanup()
{
    m_manager.reset();
    m_layer.reset();
    m_clock.reset();
    m_bundle.reset();
}

void TestSystemExtensionManager::queries_data()
{
    QTest::addColumn<QList<ExtensionProperties>>("installed");
    QTest::addColumn<QString>("plist");
    QTest::addColumn<bool>("current");
    QTest::addColumn<bool>("active");
    QTest::addColumn<std::optional<QString>>("version");
    // The version of the bundled copy in most rows; "current" compares an installed copy with it.
    const QString v5 = "<key>CFBundleVersion</key><string>5</string>";
    using Copies = QList<ExtensionProperties>;
    QTest::newRow("nothing installed") << Copies{} << v5 << false << false << std::optional<QString>();
    // The version matches the bundle's 5, yet a copy that waits for approval counts neither as
    // installed nor as active. The next row shows the same for a copy being uninstalled.
    QTest::newRow("only copy awaits approval")
        << Copies{installedCopy("5", "1.0.0", true)} << v5 << false << false << std::optional<QString>();
    QTest::newRow("only copy is being uninstalled")
        << Copies{installedCopy("5", "1.0.0", false, true)} << v5 << false << false << std::optional<QString>();
    QTest::newRow("same version") << Copies{installedCopy("5")} << v5 << true << true << std::optional<QString>("5");
    // Current means equal, not at least as new: 6 against the bundled 5 is active but not current.
    QTest::newRow("installed copy is newer")
        << Copies{installedCopy("6")} << v5 << false << true << std::optional<QString>("6");
    // Copy 9 is skipped because it awaits approval, then 5 decides and 7 is not looked at. Picking
    // the highest version would give 7 and make "current" false.
    QTest::newRow("first enabled copy decides")
        << Copies{installedCopy("9", "1.0.0", true), installedCopy("5"), installedCopy("7")} << v5 << true << true
        << std::optional<QString>("5");
    // With no bundled version to compare against, an enabled copy of whatever version counts as
    // current, here 4.
    QTest::newRow("no Info.plist in the bundle")
        << Copies{installedCopy("4")} << "" << true << true << std::optional<QString>("4");
    // An integer element is treated as a missing version. Were the 5 read, the installed 4 would
    // not be current.
    QTest::newRow("version is not text") << Copies{installedCopy("4")}
                                         << "<key>CFBundleVersion</key><integer>5</integer>" << true << true
                                         << std::optional<QString>("4");
    // The short version does not stand in for the missing key; a comparison of 4 with its 5 would
    // give false.
    QTest::newRow("no version key") << Copies{installedCopy("4")}
                                    << "<key>CFBundleShortVersionString</key><string>5</string>" << true << true
                                    << std::optional<QString>("4");
}

void TestSystemExtensionManager::queries()
{
    QFETCH(QList<ExtensionProperties>, installed);
    QFETCH(QString, plist);
    writeBundle(m_bundle->path(), plist);
    m_layer->installed = installed;
    QTEST(run(m_manager->isCurrentVersionInstalled()), "current");
    QTEST(run(m_manager->isExtensionActive()), "active");
    QTEST(run(m_manager->installedVersion()), "version");
    // One request for each of the three queries: answers are not kept from one query to the next,
    // and a successful one is not repeated.
    QCOMPARE(m_layer->propertiesRequests, 3);
    QVERIFY(!m_manager->activeRunner());
}

void TestSystemExtensionManager::failingQueriesAreRetriedOneSecondApart_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("requests");
    // Three requests are the limit. After two failures the third finds the installed copy; after
    // three the query answers false although the copy is there.
    QTest::newRow("two failures, then the answer") << 2 << true << 3;
    QTest::newRow("three failures give the negative answer") << 3 << false << 3;
}

void TestSystemExtensionManager::failingQueriesAreRetriedOneSecondApart()
{
    QFETCH(int, failures);
    m_layer->installed = {installedCopy("1")};
    m_layer->failingPropertiesQueries = failures;
    // Covers the first failure only. Each registration takes one message, and a registered message
    // that never comes fails the test.
    QTest::ignoreMessage(QtCriticalMsg, "sysext: ошибка 1 — properties query failed");
    std::optional<bool> out;
    // Started by hand because run() would only wait for the real deadline: the pauses between
    // requests end only when the test moves the manual clock.
    auto query = [&]() -> QCoro::Task<> { out = co_await m_manager->isExtensionActive(); };
    query();
    QVERIFY(m_manager->activeRunner());
    // Three requests have two pauses between them, and `pause` is also the number of requests made
    // so far.
    for (int pause = 1; pause < 3; ++pause) {
        QTRY_COMPARE(m_clock->pendingTimers(), std::size_t(1)); // the failure came in; the pause began
        // The runner belongs to a single request and is let go before the pause, not kept until
        // the next try.
        QVERIFY(!m_manager->activeRunner());
        // The request after this pause fails only if failures remain. With two failures that holds
        // for pause 1 but not for pause 2; with three it holds for both. It must be registered
        // before the clock moves, as the request starts from there.
        if (failures > pause) QTest::ignoreMessage(QtCriticalMsg, "sysext: ошибка 1 — properties query failed");
        // One millisecond short of the second, the count must not have moved, even after a turn of
        // the event loop.
        m_clock->advance(999ms);
        QCoreApplication::processEvents();
        QCOMPARE(m_layer->propertiesRequests, pause);
        // The thousandth millisecond makes the request from inside advance(), so the count is
        // compared without running events.
        m_clock->advance(1ms);
        QCOMPARE(m_layer->propertiesRequests, pause + 1);
    }
    QTRY_VERIFY(out.has_value());
    QTEST(*out, "active");
    QTEST(m_layer->propertiesRequests, "requests");
    // No pause is left over, so the third failure did not schedule a fourth request.
    QCOMPARE(m_clock->pendingTimers(), std::size_t(0));
}

void TestSystemExtensionManager::activation_data()
{
    QTest::addColumn<QList<ExtensionProperties>>("installed");
    QTest::addColumn<FakeSystemExtensions::Outcome>("layerOutcome");
    QTest::addColumn<std::optional<SystemExtensionOutcome>>("outcome");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QList<ReplacementAction>>("decisions");
    QTest::addColumn<QStringList>("infoLog");
    QTest::addColumn<QString>("errorLog");
    using Copies = QList<ExtensionProperties>;
    using Decisions = QList<ReplacementAction>;
    using O = FakeSystemExtensions::Outcome;
    // Marks rows that end in an error; they have a non-zero error code, while the others use 0 for
    // no error.
    const auto none = std::optional<SystemExtensionOutcome>();
    const QString finished0 = "sysext: завершено (result=0)";

    // With no copy installed there is nothing to replace, so the layer asks for no decision and
    // the list stays empty.
    QTest::newRow("first install completes")
        << Copies{} << O::Complete << std::optional(SystemExtensionOutcome::Completed) << 0 << Decisions{}
        << QStringList{finished0} << "";
    QTest::newRow("approval needed") << Copies{} << O::NeedsApproval
                                     << std::optional(SystemExtensionOutcome::NeedsUserApproval) << 0 << Decisions{}
                                     << QStringList{"sysext: требуется одобрение пользователя"} << "";
    QTest::newRow("completes after a reboot")
        << Copies{} << O::Reboot << std::optional(SystemExtensionOutcome::WillCompleteAfterReboot) << 0 << Decisions{}
        << QStringList{"sysext: завершено (result=1)"} << "";
    QTest::newRow("fails") << Copies{} << O::Fail << none << 9 << Decisions{} << QStringList{}
                           << "sysext: ошибка 9 — activation failed";
    // Version and short version both match the new copy, so the manager cancels. The layer reports
    // that cancellation as error 11, which reaches the caller as a failure rather than as a
    // completed activation.
    QTest::newRow("same versions: replacement cancelled")
        << Copies{installedCopy("1")} << O::Complete << none << 11 << Decisions{ReplacementAction::Cancel}
        << QStringList{"sysext: та же версия — пропускаем замену"} << "sysext: ошибка 11 — the request was canceled";
    // The version is 1 on both sides, but 0.9.0 differs from 1.0.0 and that is enough to replace.
    // The log names only the versions, hence "1 → 1".
    QTest::newRow("other short version is replaced")
        << Copies{installedCopy("1", "0.9.0")} << O::Complete << std::optional(SystemExtensionOutcome::Completed) << 0
        << Decisions{ReplacementAction::Replace} << QStringList{"sysext: обновление 1 → 1", finished0} << "";
    // A difference in either direction leads to replacement, so 7 gives way to the older 1.
    QTest::newRow("newer installed copy is replaced too")
        << Copies{installedCopy("7")} << O::Complete << std::optional(SystemExtensionOutcome::Completed) << 0
        << Decisions{ReplacementAction::Replace} << QStringList{"sysext: обновление 7 → 1", finished0} << "";
    // Both versions are equal here, as in the cancelled row, but a copy still awaiting approval is
    // replaced all the same, and without the update line in the log.
    QTest::newRow("copy awaiting approval is replaced")
        << Copies{installedCopy("1", "1.0.0", true)} << O::Complete << std::optional(SystemExtensionOutcome::Completed)
        << 0 << Decisions{ReplacementAction::Replace} << QStringList{finished0} << "";
}

void TestSystemExtensionManager::activation()
{
    QFETCH(QList<ExtensionProperties>, installed);
    QFETCH(FakeSystemExtensions::Outcome, layerOutcome);
    QFETCH(int, errorCode);
    QFETCH(QStringList, infoLog);
    QFETCH(QString, errorLog);
    m_layer->installed = installed;
    m_layer->nextOutcome = layerOutcome;
    // Set for all rows but seen only where the layer fails; it is the 9 in that row's error code
    // and log line.
    m_layer->failure.code = 9;
    for (const QString &line : infoLog)
        QTest::ignoreMessage(QtInfoMsg, qPrintable(line));
    if (!errorLog.isEmpty()) QTest::ignoreMessage(QtCriticalMsg, qPrintable(errorLog));

    const auto result = run(m_manager->activate());
    QTEST(result.outcome, "outcome");
    QCOMPARE(result.error.has_value(), errorCode != 0);
    if (result.error) {
        QCOMPARE(result.error->kind, SysExtError::Kind::Failed);
        QCOMPARE(result.error->code, errorCode);
    }
    QTEST(m_layer->decisions, "decisions");
    QCOMPARE(m_layer->activationRequests, 1);
    // The runner is released once the outcome is delivered, also when that outcome is an approval
    // still to come.
    QVERIFY(!m_manager->activeRunner());
}

// Once "approval needed" has been delivered, the completion the layer reports after the user
// approves only writes its log line.
void TestSystemExtensionManager::completionAfterApprovalIsIgnored()
{
    m_layer->nextOutcome = FakeSystemExtensions::Outcome::NeedsApproval;
    QTest::ignoreMessage(QtInfoMsg, "sysext: требуется одобрение пользователя");
    QCOMPARE(run(m_manager->activate()).outcome, std::optional(SystemExtensionOutcome::NeedsUserApproval));
    QTest::ignoreMessage(QtInfoMsg, "sysext: завершено (result=0)");
    m_layer->approve();
    // Approval reaches the installed list through the event loop, so the test waits for the copy
    // to lose its awaiting flag.
    QTRY_VERIFY(m_layer->installed.size() == 1 && !m_layer->installed.first().isAwaitingUserApproval);
    // One more turn leaves room for the late completion to reach the manager after its task has
    // already ended.
    QCoreApplication::processEvents();
    // The approved copy now counts as active, and the manager still answers queries after the late
    // report.
    QVERIFY(run(m_manager->isExtensionActive()));
}

void TestSystemExtensionManager::errorTexts_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    // The system version is an argument, so the wordings for both systems can be compared on any
    // machine.
    QTest::addColumn<int>("osMajor");
    QTest::addColumn<QString>("text");
    const int failed = int(SysExtError::Kind::Failed);
    const QString signature = "Расширение не прошло проверку подписи. Установите приложение из подписанного DMG.";
    QTest::newRow("missing entitlement") << failed << 2 << 15 << signature;
    QTest::newRow("signature invalid") << failed << 8 << 15 << signature;
    QTest::newRow("validation failed") << failed << 9 << 15 << signature;
    QTest::newRow("unsupported location") << failed << 3 << 15 << "Приложение должно находиться в папке «Программы».";
    // Among these rows only code 10 depends on the system: 15 is told to turn on a switch, 14 to
    // press a button in the security section.
    QTest::newRow("forbidden, newer system")
        << failed << 10 << 15
        << "Расширение заблокировано системой. Разрешите сетевое расширение «Velmora»: откройте настройки и "
           "включите переключатель напротив «Velmora», затем подключитесь снова.";
    QTest::newRow("forbidden, older system")
        << failed << 10 << 14
        << "Расширение заблокировано системой. Разрешите сетевое расширение «Velmora»: откройте настройки, в блоке "
           "«Безопасность» нажмите «Разрешить» рядом с «Velmora», затем подключитесь снова.";
    QTest::newRow("authorization required")
        << failed << 13 << 15 << "Требуется подтверждение. Повторите и подтвердите системный запрос.";
    QTest::newRow("any other code: the error's own text") << failed << 4 << 15 << "layer text";
    QTest::newRow("not in the applications folder") << int(SysExtError::Kind::NotInApplications) << 0 << 15
                                                    << "Переместите приложение в папку «Программы» и запустите снова.";
    QTest::newRow("translocated") << int(SysExtError::Kind::Translocated) << 0 << 15
                                  << "Приложение запущено из временной папки. Перетащите его в «Программы» через "
                                     "Finder и перезапустите.";
}

void TestSystemExtensionManager::errorTexts()
{
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(int, osMajor);
    QFETCH(QString, text);
    // Path and message are the same in all rows, so "layer text" comes out only for a code without
    // a text of its own, and the path in none.
    const SysExtError error{SysExtError::Kind(kind), "/somewhere/Velmora.app", code, "layer text"};
    QCOMPARE(error.description(osMajor), text);
}

void TestSystemExtensionManager::location_data()
{
    QTest::addColumn<std::optional<QString>>("prefix");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("translocated");
    QTest::addColumn<std::optional<int>>("error");
    const auto apps = std::optional<QString>("/Applications/");
    const auto ok = std::optional<int>();
    const auto notThere = std::optional<int>(int(SysExtError::Kind::NotInApplications));
    QTest::newRow("in the folder") << apps << "/Applications/Velmora.app" << false << ok;
    QTest::newRow("in a subfolder") << apps << "/Applications/Tools/Velmora.app" << false << ok;
    // The folder must stand at the very start of the path; finding "/Applications/" further in is
    // not enough.
    QTest::newRow("the user's own folder") << apps << "/home/u/Applications/Velmora.app" << false << notThere;
    // The slash that ends the prefix keeps out a sibling whose name merely begins with the
    // folder's.
    QTest::newRow("no slash after the folder name") << apps << "/ApplicationsVelmora.app" << false << notThere;
    QTest::newRow("case differs") << apps << "/applications/Velmora.app" << false << notThere;
    // The path passes the prefix test by itself, so the refusal comes from translocation alone.
    QTest::newRow("translocated comes first")
        << apps << "/Applications/Velmora.app" << true << std::optional<int>(int(SysExtError::Kind::Translocated));
    QTest::newRow("no requirement on this system") << std::optional<QString>() << "/opt/velmora" << false << ok;
}

void TestSystemExtensionManager::location()
{
    QFETCH(std::optional<QString>, prefix);
    QFETCH(QString, path);
    QFETCH(bool, translocated);
    QFETCH(std::optional<int>, error);
    // Builds its own manager, as the location fields are read from the environment. No scheduler
    // is given: the check answers directly, without a task.
    SystemExtensionEnvironment env;
    env.extensions = m_layer.get();
    // The paths need not exist on the test machine; they are given as plain text.
    env.bundleRoot = path;
    env.requiredLocationPrefix = prefix;
    env.isTranslocated = [translocated] { return translocated; };
    const SystemExtensionManager manager(env);
    const auto result = manager.checkAppLocation();
    QCOMPARE(result ? std::optional<int>(int(result->kind)) : std::nullopt, error);
    if (result && result->kind == SysExtError::Kind::NotInApplications) QCOMPARE(result->path, path);
}

void TestSystemExtensionManager::failedStatesCompareByMessage()
{
    using State = SystemExtensionState;
    QCOMPARE(State::failed("a"), State::failed("a"));
    QVERIFY(State::failed("a") != State::failed("b"));
    // A failure without a message is still a failure, not the default state.
    QVERIFY(State::failed("") != State{});
    const State active{State::Kind::Active, {}};
    const State approval{State::Kind::NeedsApproval, {}};
    const State reboot{State::Kind::NeedsReboot, {}};
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(active, (State{State::Kind::Active, {}}));
    // The messages are both empty, so the kind alone must tell these two apart.
    QVERIFY(approval != reboot);
}

QTEST_GUILESS_MAIN(TestSystemExtensionManager)
#include "tst_systemextensionmanager.moc"
