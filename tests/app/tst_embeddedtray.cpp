// The tray on X11's older embedded tray, under a virtual X display of the test's own: a tray (a
// window that owns the screen's tray selection, which the test takes and drops) that comes after
// the client is followed as it comes and as it goes, whichever way it goes.

#include "xtrayowner.h"
#include "platform/tray/tray.h"

#include <QApplication>
#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>

#include <optional>

class TestEmbeddedTray : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

    void followsATrayThatComesAndGoes_data()
    {
        QTest::addColumn<int>("going");
        using G = xtray::Owner::Going;
        QTest::newRow("the tray gives the selection up") << int(G::Released);
        QTest::newRow("the tray's window is destroyed") << int(G::WindowDestroyed);
        QTest::newRow("the tray's client is gone") << int(G::ClientGone);
    }

    // No tray as the client starts (and no tray host over D-Bus): none is available; one that
    // comes later is, and is not once it has gone.
    void followsATrayThatComesAndGoes()
    {
        QFETCH(int, going);
        platform::QtTray tray(QDBusConnection(QStringLiteral("no bus")));
        QVERIFY(!tray.isAvailable());
        QSignalSpy changes(&tray, &platform::Tray::availabilityChanged);
        std::optional<xtray::Owner> owner(std::in_place);
        QVERIFY(owner->connected());
        QVERIFY(owner->take());
        QTRY_VERIFY(tray.isAvailable());
        QCOMPARE(changes.size(), 1);
        owner->go(xtray::Owner::Going(going));
        QTRY_VERIFY(!tray.isAvailable());
        QCOMPARE(changes.size(), 2);
        // And again: a tray that comes back is followed as the first was.
        owner.emplace();
        QVERIFY(owner->take());
        QTRY_VERIFY(tray.isAvailable());
        QCOMPARE(changes.size(), 3);
    }

    // A tray there as the client starts is available at once.
    void findsATrayThereAtTheStart()
    {
        xtray::Owner owner;
        QVERIFY(owner.take());
        platform::QtTray tray(QDBusConnection(QStringLiteral("no bus")));
        QVERIFY(tray.isAvailable());
    }
};

QTEST_MAIN(TestEmbeddedTray)
#include "tst_embeddedtray.moc"
