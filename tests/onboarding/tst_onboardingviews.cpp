#include "../ui/quickitems.h"
#include "app/quickwindowhost.h"
#include "app/tabrouter.h"
#include "onboarding/onboardingscreen.h"
#include "onboardingfixture.h"
#include "testing/manualclock.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Velmora_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_OnboardingPlugin)

using onboarding::OnboardingFlow;
using onboarding::OnboardingScreen;
using namespace std::chrono_literals;
using kittest::click;
using kittest::findItem;

namespace {

void wheel(QQuickWindow *w, QPoint delta, Qt::ScrollPhase phase)
{
    const QPointF at(w->width() / 2.0, w->height() / 3.0);
    QWheelEvent event(at, w->mapToGlobal(at), delta, {}, Qt::NoButton, Qt::NoModifier, phase, false);
    QGuiApplication::sendEvent(w, &event);
}

// The main window as the application builds it, over one standard store that outlives it (the
// next launch reads the same store).
struct Launch {
    explicit Launch(platform::ManualClock &clock)
        : flow({&clock, [] { return false; }}),
          host(engine, QUrl("qrc:/qt/qml/Velmora/Shell/Main.qml"),
               {{"router", QVariant::fromValue(&router)}, {"onboarding", QVariant::fromValue(&flow)}})
    {
    }
    QQuickWindow *show()
    {
        host.showMainWindow();
        QQuickWindow *w = host.window();
        if (!w || !QTest::qWaitForWindowExposed(w)) return nullptr;
        w->requestActivate();
        if (!QTest::qWaitForWindowActive(w)) qWarning("the window did not become active");
        return w;
    }
    OnboardingScreen *screen()
    {
        QQuickItem *view = findItem(host.window()->contentItem(), "onboardingView");
        return view ? view->property("screen").value<OnboardingScreen *>() : nullptr;
    }
    bool homeShown() const
    {
        QQuickItem *content = findItem(host.window()->contentItem(), "mainContent");
        return content && content->property("item").value<QObject *>() && findItem(content, "tab0");
    }
    bool layerShown() const { return findItem(host.window()->contentItem(), "onboardingView"); }

    OnboardingFlow flow;
    app::TabRouter router{app::TabRouter::Environment{}};
    QQmlApplicationEngine engine;
    app::QuickWindowHost host;
};

} // namespace

class TestOnboardingViews : public QObject {
    Q_OBJECT

    std::unique_ptr<OnboardingFixture> m_fixture;
    platform::ManualClock *m_clock = nullptr;
    platform::KeyValueStore *m_store = nullptr;

private slots:
    void init()
    {
        m_fixture = std::make_unique<OnboardingFixture>();
        m_clock = &m_fixture->clock;
        m_store = &m_fixture->store;
    }
    void cleanup() { m_fixture.reset(); }

    // First launch: the onboarding covers the window and the tabs are not built; the user pages
    // by the button, the arrow key and a scroll swipe, skips, and lands on the home tab. The next
    // launch goes straight home.
    void firstLaunchPagesAndSkips()
    {
        {
            Launch launch(*m_clock);
            QQuickWindow *w = launch.show();
            QVERIFY(w);
            QVERIFY(launch.layerShown());
            QVERIFY(!launch.homeShown());
            OnboardingScreen *screen = launch.screen();
            QVERIFY(screen);
            QVERIFY(m_store->doubleValue(OnboardingFlow::kShownAtKey).value_or(0) > 0);
            QVERIFY(launch.flow.claimPrewarm());

            click(w, findItem(w->contentItem(), "onboardingPrimaryButton"));
            QCOMPARE(screen->page(), 1);
            m_clock->advance(400ms);
            QCOMPARE(screen->settledPage(), 1);

            QTRY_VERIFY(findItem(w->contentItem(), "onboardingView")->hasActiveFocus());
            QTest::keyClick(w, Qt::Key_Right);
            QCOMPARE(screen->page(), 2);
            QTRY_COMPARE(findItem(w->contentItem(), "onboardingPrimaryLabel")->property("text").toString(),
                         QStringLiteral("Поехали"));
            m_clock->advance(400ms);

            // A swipe to the right goes back a page; the momentum after it does nothing.
            wheel(w, QPoint(60, 0), Qt::ScrollBegin);
            wheel(w, QPoint(80, 0), Qt::ScrollMomentum);
            QCOMPARE(screen->page(), 1);
            m_clock->advance(400ms);

            QQuickItem *skip = findItem(w->contentItem(), "onboardingSkipButton");
            QTRY_VERIFY(skip->isEnabled() && skip->opacity() > 0.99);
            click(w, skip);
            QVERIFY(screen->finishing());
            m_clock->advance(32ms);
            QVERIFY(!launch.flow.isActive());
            QVERIFY(OnboardingFlow::completedThisLaunch());
            QTRY_VERIFY(launch.homeShown());
            QVERIFY(launch.layerShown());
            m_clock->advance(360ms);
            QTRY_VERIFY(!launch.layerShown());
        }
        Launch second(*m_clock);
        QVERIFY(!second.flow.isActive());
        QVERIFY(second.show());
        QVERIFY(second.homeShown());
        QVERIFY(!second.layerShown());
    }

    // Return walks to the end and finishes; dragging the row turns a page too.
    void finishWithReturn()
    {
        Launch launch(*m_clock);
        QQuickWindow *w = launch.show();
        QVERIFY(w);
        OnboardingScreen *screen = launch.screen();
        QVERIFY(screen);
        QTRY_VERIFY(findItem(w->contentItem(), "onboardingView")->hasActiveFocus());

        QQuickItem *pager = findItem(w->contentItem(), "onboardingPager");
        const QPoint start = pager->mapToScene(QPointF(pager->width() * 0.8, pager->height() * 0.8)).toPoint();
        QTest::mousePress(w, Qt::LeftButton, {}, start);
        for (int dx = 10; dx <= 200; dx += 10)
            QTest::mouseMove(w, start - QPoint(dx, 0), 5);
        QTest::mouseRelease(w, Qt::LeftButton, {}, start - QPoint(200, 0), 5);
        QCOMPARE(screen->page(), 1);
        m_clock->advance(400ms);

        QTest::keyClick(w, Qt::Key_Return);
        QCOMPARE(screen->page(), 2);
        m_clock->advance(400ms);
        QTest::keyClick(w, Qt::Key_Space);
        QVERIFY(screen->finishing());
        m_clock->advance(32ms);
        QTRY_VERIFY(launch.homeShown());
        m_clock->advance(360ms);
        QTRY_VERIFY(!launch.layerShown());
    }

    void inputKeepsThePage_data()
    {
        QTest::addColumn<QString>("input");
        for (const char *input : {"Tab", "Shift+Tab", "pointer moved", "pointer pressed", "vertical wheel"})
            QTest::newRow(input) << QString::fromLatin1(input);
    }

    // A user at work on the screen (Tab every 3 s, say) keeps the page: any key or pointer input
    // starts the idle time again, on the last page too. Left alone, the screen goes on by itself.
    void inputKeepsThePage()
    {
        QFETCH(QString, input);
        Launch launch(*m_clock);
        QQuickWindow *w = launch.show();
        QVERIFY(w);
        OnboardingScreen *screen = launch.screen();
        QVERIFY(screen);
        QTRY_VERIFY(findItem(w->contentItem(), "onboardingView")->hasActiveFocus());

        int count = 0;
        const auto touch = [&] {
            // A point of the page that holds no control: its title.
            QQuickItem *title = nullptr;
            for (QQuickItem *item = findItem(w->contentItem(), "pagerRow"); item && !title;)
                title = findItem(item->childItems().value(screen->settledPage()), "onboardingTitle");
            QVERIFY(title);
            // The pointer moves between two points; it presses at one, where it stays.
            const QPoint spot = kittest::centreOf(title) + QPoint(++count % 2 * 8, 0);
            if (input == QLatin1String("Tab"))
                QTest::keyClick(w, Qt::Key_Tab);
            else if (input == QLatin1String("Shift+Tab"))
                QTest::keyClick(w, Qt::Key_Backtab);
            else if (input == QLatin1String("pointer moved"))
                QTest::mouseMove(w, spot);
            else if (input == QLatin1String("pointer pressed"))
                QTest::mouseClick(w, Qt::LeftButton, {}, kittest::centreOf(title));
            else
                wheel(w, QPoint(0, -40), Qt::NoScrollPhase);
        };
        for (const int page : {0, 2}) {
            for (int i = 0; i < 10; ++i) {
                touch();
                if (QTest::currentTestFailed()) return;
                m_clock->advance(3s);
            }
            QCOMPARE(screen->settledPage(), page);
            QVERIFY(!screen->finishing());
            // Nor does the button pulse: the user is there.
            QCOMPARE(screen->ctaNudge(), 0);
            if (page == 0) {
                QVERIFY(screen->nextPageKey());
                QVERIFY(screen->nextPageKey());
                m_clock->advance(400ms);
            }
        }
        // 25 s after the last input the last page finishes by itself.
        m_clock->advance(25s - 3s - 1ms);
        QVERIFY(!screen->finishing());
        m_clock->advance(1ms);
        QVERIFY(screen->finishing());
    }

    // A pointer that does not move is no user at work: moves reported at the point where the
    // pointer already is (as a window system sends them when a window comes up under a still
    // pointer, or a screen is redrawn) do not start the idle time again; the page turns 25 s
    // after the last real move.
    void aStillPointerIsNoInput()
    {
        Launch launch(*m_clock);
        QQuickWindow *w = launch.show();
        QVERIFY(w);
        OnboardingScreen *screen = launch.screen();
        QVERIFY(screen);
        QTRY_VERIFY(findItem(w->contentItem(), "onboardingView")->hasActiveFocus());
        const QPointF spot(w->width() / 2.0, 40);
        const auto moveTo = [w](QPointF at) {
            QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(w, &move);
        };
        moveTo(spot);
        m_clock->advance(3s);
        moveTo(spot + QPointF(8, 0));
        for (int i = 0; i < 8; ++i) {
            m_clock->advance(3s);
            moveTo(spot + QPointF(8, 0));
        }
        QCOMPARE(screen->settledPage(), 0);
        // 25 s after the last move that went somewhere.
        m_clock->advance(1s - 1ms);
        QCOMPARE(screen->page(), 0);
        m_clock->advance(1ms);
        QCOMPARE(screen->page(), 1);
    }

    // Only the page in view is shown to a screen reader: the one left, off to the side (and cut
    // off by the pager), is not reported as showing, nor is its content.
    void onlyThePageInViewIsShown()
    {
        QAccessible::setActive(true);
        Launch launch(*m_clock);
        QQuickWindow *w = launch.show();
        QVERIFY(w);
        OnboardingScreen *screen = launch.screen();
        QVERIFY(screen);
        QQuickItem *row = findItem(w->contentItem(), "pagerRow");
        QVERIFY(row);
        const QList<QQuickItem *> pages = row->childItems();
        QCOMPARE(pages.size(), 3);
        // The keyboard on the first page's demo switch: the page it leaves takes its focus away,
        // and the keys stay with the screen.
        QQuickItem *view = findItem(w->contentItem(), "onboardingView");
        QTRY_VERIFY(view->hasActiveFocus());
        QQuickItem *demoSwitch = findItem(pages[0], "heroDemoSwitch");
        demoSwitch->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(demoSwitch->hasActiveFocus());
        for (int page = 0; page < 3; ++page) {
            if (page > 0) {
                QTest::keyClick(w, Qt::Key_Right);
                QCOMPARE(screen->page(), page);
                QVERIFY2(view->hasActiveFocus(), qPrintable(w->activeFocusItem()->objectName()));
                m_clock->advance(400ms);
                // The row has come to rest.
                QTRY_COMPARE(row->x(), -page * row->parentItem()->width());
                QTest::qWait(50);
            }
            QAccessibleInterface *title =
                QAccessible::queryAccessibleInterface(findItem(pages[page], "onboardingTitle"));
            // Once it has come in.
            QVERIFY(title);
            QTRY_VERIFY(!title->state().invisible);
            QStringList faults;
            for (int other = 0; other < 3; ++other) {
                if (other == page) continue;
                QList<QQuickItem *> items{pages[other]};
                for (qsizetype i = 0; i < items.size(); ++i)
                    items += items[i]->childItems();
                for (QQuickItem *item : items) {
                    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(item);
                    if (node && node->isValid() && !node->state().invisible)
                        faults << QStringLiteral("page %1 shows %2 \"%3\"")
                                      .arg(other + 1)
                                      .arg(item->objectName(), node->text(QAccessible::Name));
                }
            }
            QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("on page %1:\n").arg(page + 1) + faults.join('\n')));
        }
    }
};

QTEST_MAIN(TestOnboardingViews)
#include "tst_onboardingviews.moc"
