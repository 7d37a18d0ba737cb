// The tray on X11's older embedded tray, under a virtual X display of the test's own: a tray (a
// window that owns the screen's tray selection, which the test takes and drops) that comes after
// the client is followed as it comes and as it goes, whichever way it goes, and a tray that comes
// is asked to dock the icon once.

#include "xtrayowner.h"
#include "platform/tray/tray.h"

#include <QApplication>
#include <QDBusConnection>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

#include <optional>

class TestEmbeddedTray : public QObject {
    Q_OBJECT
    // How a tray comes in docksTheIconOnce.
    enum class Flow { AnnouncedAtOnce, AnnouncedLate, TakenAgain, SecondTray };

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

    void docksTheIconOnce_data()
    {
        QTest::addColumn<int>("flow");
        QTest::newRow("announced as it takes the selection") << int(Flow::AnnouncedAtOnce);
        QTest::newRow("announced after the client has seen it") << int(Flow::AnnouncedLate);
        QTest::newRow("the same tray takes the selection again") << int(Flow::TakenAgain);
        QTest::newRow("a new tray after the first one's window went") << int(Flow::SecondTray);
    }

    // A tray that comes after the icon was shown is asked to dock it once, and the window it docked
    // stays: a second request would destroy the first window, which a tray that keeps its slots
    // shows as an empty one. A tray announces itself (MANAGER on the root window) as it takes the
    // selection; the client may see the selection change before the announcement or after.
    void docksTheIconOnce()
    {
        QFETCH(int, flow);
        platform::QtTray tray(QDBusConnection(QStringLiteral("no bus")));
        QPixmap image(22, 22);
        image.fill(Qt::darkGreen);
        tray.setIcon(QIcon(image));
        tray.show();
        std::optional<xtray::Owner> owner(std::in_place);
        QVERIFY(owner->take());
        if (flow == int(Flow::SecondTray)) {
            owner->announce();
            QTRY_VERIFY(!owner->dockRequests().empty());
            owner->go(xtray::Owner::Going::WindowDestroyed);
            QTRY_VERIFY(!tray.isAvailable());
            owner.emplace();
            QVERIFY(owner->take());
        }
        if (flow == int(Flow::AnnouncedLate)) {
            QTRY_VERIFY(tray.isAvailable());
        } else {
            owner->announce();
        }
        QTRY_VERIFY(!owner->dockRequests().empty());
        if (flow == int(Flow::AnnouncedLate)) owner->announce();
        if (flow == int(Flow::TakenAgain)) {
            // (Seen by the client apart from the first time: a round trip of its own between.)
            QGuiApplication::sync();
            QVERIFY(owner->take());
        }
        // Whatever the announcement leads to has been sent: the application has read every event
        // the server sent it before a round trip of its own, and its requests have reached the
        // server by the end of the next.
        QGuiApplication::sync();
        QGuiApplication::sync();
        const auto docks = owner->dockRequests();
        QCOMPARE(docks.size(), size_t(1));
        QVERIFY(owner->exists(docks.front()));
        QVERIFY(tray.isAvailable());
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
