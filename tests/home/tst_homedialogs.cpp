#include "home/homedialogs.h"
#include "platform/clock/clock.h"
#include "ui/overlay/overlaycenter.h"

#include <QTest>

using namespace home;
using namespace ui;

class TestHomeDialogs : public QObject {
    Q_OBJECT
private slots:
    void reconnectFailedAfterExtensionUpdate();
};

void TestHomeDialogs::reconnectFailedAfterExtensionUpdate()
{
    int retries = 0;
    const OverlayDialog d = HomeDialogs::sysextUpdateReconnectFailed([&] { ++retries; });
    QCOMPARE(d.id, QString("sysext_update_reconnect_failed"));
    QCOMPARE(d.title, QString("Не удалось переподключиться"));
    QCOMPARE(d.message,
             std::optional<QString>("Обновление установлено, но VPN не поднялся. Попробуйте включить его снова."));
    QCOMPARE(d.icon, std::optional<OverlayDialogIcon>(OverlayDialogIcon::badge("arrow.triangle.2.circlepath")));
    QVERIFY(!d.link);
    QCOMPARE(d.buttonLayout, OverlayDialogLayout::Automatic);
    QVERIFY(d.dismissOnTapOutside);
    QVERIFY(!d.opaqueCard);
    QCOMPARE(d.priority, qint64(0));
    QCOMPARE(d.buttons.size(), 2);
    QCOMPARE(d.buttons[0].title, QString("Повторить"));
    QCOMPARE(d.buttons[0].role, OverlayDialogRole::Normal);
    QCOMPARE(d.buttons[1].title, QString("Позже"));
    QCOMPARE(d.buttons[1].role, OverlayDialogRole::Cancel);
    for (const auto &b : d.buttons)
        QVERIFY(!b.isPlain && !b.isProminent && !b.keepsDialogOpen);
    QVERIFY(!d.buttons[1].action);

    // Through the presenter: "Позже" (also a click outside) only closes; "Повторить" closes and
    // retries.
    platform::ManualClock clock;
    OverlayEnvironment env;
    env.scheduler = &clock;
    OverlayCenter center(env);
    center.present(d);
    center.handle(center.dialog()->cancelButton());
    QVERIFY(!center.dialog());
    QCOMPARE(retries, 0);
    clock.advance(std::chrono::milliseconds(400));
    center.present(d);
    center.handle(center.dialog()->buttons[0]);
    QVERIFY(!center.dialog());
    QCOMPARE(retries, 1);
}

QTEST_GUILESS_MAIN(TestHomeDialogs)
#include "tst_homedialogs.moc"
