// What the user sees of each outcome the connection manager reports: the failure notices the home
// screen answers (with their Russian texts), and the toasts and the dialog of the extension update.
#include "home/tunneloutcomepresenter.h"
#include "platform/clock/clock.h"
#include "platform/notify/notificationhub.h"
#include "testing/manualclock.h"
#include "tunnel/systemextensionmanager.h"
#include "ui/overlay/overlaycenter.h"

#include <QtTest>

using home::TunnelOutcomePresenter;
using platform::netext::VPNError;
using tunnel::TunnelOutcome;
using Kind = TunnelOutcome::Kind;

// Checks how one component turns outcomes into what the user sees. Each test builds its own rig,
// hands it one or more outcomes and then reads three results: the notices recorded from the hub,
// the toast or dialog held by the overlays, and the number of retries asked for. The notice table
// carries whole outcomes in a test column, which is why the type is declared to the meta-object
// system here. The update tests feed several outcomes in sequence to one rig, because what is on
// screen depends on those before.
Q_DECLARE_METATYPE(TunnelOutcome)

namespace {

// The order of the members matters: the overlays are given a pointer to the clock, and the
// presenter pointers to the hub and the overlays, so each is declared after what it points to and
// is destroyed before it. The callbacks capture this, so a rig has to stay where it was built.
struct Rig {
    platform::ManualClock clock;
    platform::NotificationHub hub;
    std::unique_ptr<ui::OverlayCenter> overlays;
    std::unique_ptr<TunnelOutcomePresenter> presenter;
    QList<QPair<QString, QVariantMap>> posts;
    int retries = 0;

    Rig()
    {
        // The overlays are scheduled on the manual clock, which no test here advances, so a timed
        // toast does not run out in the middle of a check.
        ui::OverlayEnvironment overlayEnv;
        overlayEnv.scheduler = &clock;
        overlays = std::make_unique<ui::OverlayCenter>(overlayEnv);
        presenter = std::make_unique<TunnelOutcomePresenter>(
            TunnelOutcomePresenter::Environment{&hub, overlays.get(), [this] { ++retries; }});
        // Only these two names are recorded. An empty posts list therefore means that neither of
        // them was sent, not that the hub was silent.
        for (const char *name :
             {TunnelOutcomePresenter::kVPNConnectionFailed, TunnelOutcomePresenter::kVPNExtensionCrashed})
            hub.observe(QString::fromLatin1(name), nullptr,
                        [this, name](const QVariantMap &info) { posts << qMakePair(QString::fromLatin1(name), info); });
    }

    // Runs pending events without waiting, so that queued deliveries reach posts before it is
    // counted. Several rounds leave room for work that one round queues for the next; the manual
    // clock does not move.
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
};

TunnelOutcome withError(VPNError error)
{
    return TunnelOutcome::connectFailed(std::move(error));
}

} // namespace

class TestTunnelOutcomePresenter : public QObject {
    Q_OBJECT
private slots:
    // Outcomes that become a notice for the home screen: its name and the text it carries.
    void notices_data()
    {
        QTest::addColumn<TunnelOutcome>("outcome");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text"); // empty: the notice carries no text

        // The error's own text, "x", is missing from the expected one: for this domain and the
        // next a fixed sentence replaces it.
        QTest::newRow("connect failed, tunnel error")
            << withError(VPNError::vpn(VPNError::ConnectionFailed, QStringLiteral("x"))) << "VPNConnectionFailed"
            << "Не удалось подключиться к серверу. Проверьте интернет-соединение.";
        QTest::newRow("connect failed, network error")
            << withError(VPNError{QStringLiteral("NSURLErrorDomain"), -1009, QStringLiteral("x")})
            << "VPNConnectionFailed"
            << "Нет подключения к интернету. Проверьте WiFi или мобильные данные.";
        // For any other domain the error's text is kept, appended to a general opening sentence.
        QTest::newRow("connect failed, other domain")
            << withError(VPNError{QStringLiteral("VelmoraTunnel"), 1, QStringLiteral("Туннели не найдены")})
            << "VPNConnectionFailed"
            << "Не удалось подключиться к VPN. Туннели не найдены";
        // The expected text comes from the same function with 15, so this row checks that osMajor
        // reaches it, not how the instruction is worded.
        TunnelOutcome approval = TunnelOutcome::of(Kind::ExtensionNeedsApproval);
        approval.osMajor = 15;
        QTest::newRow("approval") << approval << "VPNConnectionFailed" << tunnel::sysextApprovalInstruction(15);
        QTest::newRow("reboot") << TunnelOutcome::of(Kind::ExtensionNeedsReboot) << "VPNConnectionFailed"
                                << "Для завершения установки расширения перезагрузите компьютер.";
        TunnelOutcome failed = TunnelOutcome::of(Kind::ExtensionFailed);
        failed.message = QStringLiteral("Расширение не установлено");
        QTest::newRow("activation failed") << failed << "VPNConnectionFailed"
                                           << "Расширение не установлено";
        QTest::newRow("extension crashed")
            << TunnelOutcome::of(Kind::ExtensionCrashed) << "VPNExtensionCrashed" << QString();
    }
    void notices()
    {
        QFETCH(TunnelOutcome, outcome);
        QFETCH(QString, name);
        QFETCH(QString, text);
        Rig rig;
        rig.presenter->present(outcome);
        rig.settle();
        QCOMPARE(rig.posts.size(), 1);
        QCOMPARE(rig.posts.first().first, name);
        // A missing "object" entry reads as an empty string, which is how the crash row, with no
        // text, matches.
        QCOMPARE(rig.posts.first().second.value(QStringLiteral("object")).toString(), text);
        QVERIFY(!rig.overlays->toast());
        QVERIFY(!rig.overlays->dialog());
    }

    // The update with the tunnel on: a progress toast that stays, then the success toast, then
    // the progress toast is gone for good. No notice on the way.
    void updateApplied()
    {
        Rig rig;
        rig.presenter->present(TunnelOutcome::of(Kind::ExtensionUpdateStarted));
        QVERIFY(rig.overlays->toast());
        // A copy, since the next outcome puts another toast in its place.
        const ui::OverlayToast progress = *rig.overlays->toast();
        QCOMPARE(progress.id, QStringLiteral("sysext_update"));
        QCOMPARE(progress.text, QStringLiteral("Обновление применяется, переподключаем…"));
        QCOMPARE(progress.style, ui::OverlayToastStyle::Progress);
        QVERIFY(progress.haptic);
        QVERIFY(!progress.isTimed());

        rig.presenter->present(TunnelOutcome::of(Kind::ExtensionUpdateApplied));
        QVERIFY(rig.overlays->toast());
        QCOMPARE(rig.overlays->toast()->text, QStringLiteral("Обновление применено"));
        QCOMPARE(rig.overlays->toast()->style, ui::OverlayToastStyle::Success);
        QVERIFY(rig.overlays->toast()->haptic);
        QVERIFY(rig.overlays->toast()->isTimed());

        rig.presenter->present(TunnelOutcome::of(Kind::ExtensionUpdateFinished));
        // The progress toast could still be the suspended one or the one shown, so both are
        // checked. The success toast may remain, hence the test on the id and not on there being
        // no toast.
        QVERIFY(!rig.overlays->suspendedProgressToast());
        QVERIFY(!rig.overlays->toast() || rig.overlays->toast()->id != QStringLiteral("sysext_update"));
        rig.settle();
        QVERIFY(rig.posts.isEmpty());
    }

    // The reconnect after the update failed: the retry dialog, whose first button is the retry
    // and whose second only closes it; the progress toast goes.
    void updateReconnectFailed()
    {
        Rig rig;
        rig.presenter->present(TunnelOutcome::of(Kind::ExtensionUpdateStarted));
        rig.presenter->present(TunnelOutcome::of(Kind::ExtensionUpdateReconnectFailed));
        // The finishing outcome comes after the failure and must take away the progress toast
        // only; the dialog has to survive it.
        rig.presenter->present(TunnelOutcome::of(Kind::ExtensionUpdateFinished));
        QVERIFY(rig.overlays->dialog());
        const ui::OverlayDialog dialog = *rig.overlays->dialog();
        QCOMPARE(dialog.id, QStringLiteral("sysext_update_reconnect_failed"));
        QCOMPARE(dialog.title, QStringLiteral("Не удалось переподключиться"));
        QCOMPARE(dialog.buttons.size(), 2);
        QVERIFY(!rig.overlays->toast());
        // Calls the button's action directly. It has to reach the callback given to the presenter
        // in the rig, which raises retries from 0 to 1.
        dialog.buttons.first().action();
        QCOMPARE(rig.retries, 1);
        rig.settle();
        QVERIFY(rig.posts.isEmpty());
    }
};

QTEST_MAIN(TestTunnelOutcomePresenter)
#include "tst_tunneloutcomepresenter.moc"
