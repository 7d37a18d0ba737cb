// The home screen over scripted ports: the switch, the chip, the texts and the delay modal as a
// user sees and uses them in the window.

#include "../ui/quickitems.h"
#include "home/homecontroller.h"
#include "home/updatebannermodel.h"
#include "homefakes.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "ui/kit/theme.h"
#include "ui/kit/uikit.h"
#include "ui/overlay/overlaycenter.h"
#include "testing/manualclock.h"
#include "update/appupdater.h"

#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// The QML modules are static plugins. Each has to be named here, so that the linker keeps it and
// the engine finds its types when HomeView.qml and the sheets are loaded.
Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_HomePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_RoutingPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SubscriptionPlugin)

using namespace home;
using namespace homefakes;
using namespace std::chrono_literals;

namespace {

// Used in two ways: as the key that scripted answers carry, and as the placeholder configuration
// passed to open() for answers with the accepted flag.
const QString kKey = QStringLiteral("[Interface]\nAddress = 10.0.0.2/32\n\n[Peer]\nEndpoint = 198.51.100.1:51820");

// The view keeps some items built but hidden: the tests look for what the user sees.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    return kittest::findShownItem(root, name);
}

// A click as the user makes it: the screen is scrolled first so that the item is in view.
void click(QQuickWindow *window, QQuickItem *item)
{
    // A failed check in a helper leaves only the helper: the test is marked as failed, but its
    // next lines still run.
    QVERIFY(item);
    // Looks upwards for the scrolling area. An item of a sheet, or of a banner put straight into a
    // window, has none above it and is clicked where it lies.
    QQuickItem *scroller = item;
    while (scroller && scroller->objectName() != QLatin1String("homeScroller"))
        scroller = scroller->parentItem();
    if (scroller) {
        // The position is relative to the visible part of the scroller, so the present scroll
        // offset is already in it and has to be added back below.
        const qreal top = item->mapToItem(scroller, QPointF(0, 0)).y();
        if (top < 0 || top + item->height() > scroller->height()) {
            // Puts the item in the middle of the visible part. In a scroller 600 high at offset 0,
            // an item 40 high at 700 gives 0 + 700 - 280 = 420, so it ends up at 280. The lower
            // bound of 0 keeps an item near the start from scrolling past the top.
            const qreal y = scroller->property("contentY").toReal() + top - (scroller->height() - item->height()) / 2;
            scroller->setProperty("contentY", std::max<qreal>(0, y));
        }
    }
    kittest::click(window, item);
}

// An item that is not shown gives a marker in place of a text, so a comparison can tell a missing
// item from one with an empty text.
QString textOf(QQuickItem *root, const QString &name)
{
    QQuickItem *item = findItem(root, name);
    return item ? item->property("text").toString() : QStringLiteral("<hidden>");
}

// The order of the members matters, as they are destroyed from the last to the first: the view
// goes before its window and engine, those before the controller, and the controller before the
// ports it holds plain pointers to. The banner model is not owned and has to outlive the screen.
struct Screen {
    platform::ManualClock clock;
    platform::KeyValueStore defaults;
    platform::NotificationHub hub;
    ui::OverlayCenter overlays{ui::OverlayEnvironment{&clock, {}, {}, {}, {}}};
    // The alerts' lifetimes run on the screen's clock.
    home::AlertManager alerts{home::AlertManager::Environment{&defaults, &clock, [](const auto &) {}}};
    FakeApi api;
    FakeTunnel tunnel{clock};
    std::unique_ptr<HomeController> controller;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QObject> object;
    // Points into `object`, which owns it. Whoever resets `object` early has to clear this pointer
    // too.
    QQuickItem *view = nullptr;
    // Handed to the view and the controller when set.
    QObject *updateBanner = nullptr;
    // The view finds the controller as the application's screen does: the installed one.
    bool installed = false;
    std::function<std::optional<QString>(std::optional<bool>, bool)> homeHint;

    // Builds the controller and the view and waits until the window is up. The banner, the hint
    // and the `installed` flag are read only here, so a test sets them first, along with the
    // answer it wants for the first load. False means that the QML did not load or the window was
    // never exposed.
    bool open(const QString &placeholder = {})
    {
        HomeEnvironment env;
        env.api = &api;
        env.tunnel = &tunnel;
        env.defaults = &defaults;
        env.clock = &clock;
        // The manual clock is the scheduler as well, so the timers the controller sets through it
        // run out only when run() or a test moves the clock.
        env.scheduler = &clock;
        env.hub = &hub;
        env.overlays = &overlays;
        env.alerts = &alerts;
        env.log = [](SupportLog::Event, const QString &) {};
        env.placeholderConfig = placeholder;
        env.homeHint = homeHint;
        controller = std::make_unique<HomeController>(std::move(env));
        ui::installKit(engine);
        window.resize(352, 627);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Home/qml/HomeView.qml")));
        if (!component.isReady()) {
            qWarning() << component.errorString();
            return false;
        }
        // Passed as initial properties so that the view's first bindings and its completion
        // handlers already find them; set after creation, they would come too late for those.
        QVariantMap initial{{"updateBanner", QVariant::fromValue(updateBanner)}};
        if (installed)
            HomeController::install(controller.get());
        else
            initial.insert("c", QVariant::fromValue<QObject *>(controller.get()));
        object.reset(component.createWithInitialProperties(initial));
        view = qobject_cast<QQuickItem *>(object.get());
        // An item made from a component has no visual parent and is not drawn until it is placed
        // in a window.
        view->setParentItem(window.contentItem());
        view->setSize(window.size());
        window.show();
        // This waits in real time; the manual clock stands still meanwhile.
        return QTest::qWaitForWindowExposed(&window);
    }
    // The loop includes its end, so the clock moves one step further than asked: run(100) makes
    // 150 ms and run(0) still makes 50 ms. Checks close to a limit have to allow for that. QML
    // animations in real time are not moved by it, which is why some checks below try repeatedly.
    void run(qint64 ms)
    {
        for (qint64 t = 0; t <= ms; t += 50) {
            QCoreApplication::processEvents();
            clock.advance(50ms);
        }
        QCoreApplication::processEvents();
    }
};

} // namespace

class TestHomeView : public QObject {
    Q_OBJECT
private slots:
    void switchConnectsAndChipChangesServer();
    void failedLoadOffersRetry();
    void failedLoadShowsTheWholeAdvice_data();
    void failedLoadShowsTheWholeAdvice();
    void delayModalCountsDown();
    void timersIgnoreTabSwitches_data();
    void timersIgnoreTabSwitches();
    void timersStopWithTheScreen();
    void subscriptionCardFolds();
    void offerCardLeadsToStore();
    void alertCardStyling();
    void securityCardFollowsConnection();
    void noticeBannerLayout();
    void hiddenPartsWaitForFirstShow();
    void updateBannerFollowsUpdater();
    void statusLineShowsOnboardingHint();
    void viewOutlivesItsController();
    void sheetsFollowTheController();
    void newerSheetOutlivesTheOldOnesClose();
    void migrationPromoFillsItsSheet();
    void advancedModeHandsOverToSupport();
    void alertCardSlots_data();
    void alertCardSlots();
    // The same rows serve both alert slot tests, so each position that can hold a card is also
    // tried for emptying; the expected slot is simply not read there.
    void acceptedAnswerEmptiesTheSlot_data() { alertCardSlots_data(); }
    void acceptedAnswerEmptiesTheSlot();
    void switchShowsBlockAndPosition_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }
    void switchShowsBlockAndPosition();
    void statusCardFollowsTheTunnel();
    void priceLineUnderTheCapsule();
    void reselectScrollsToTheTop_data();
    void reselectScrollsToTheTop();
};

void TestHomeView::switchConnectsAndChipChangesServer()
{
    Screen s;
    // Makes a JSON string of the key by writing it into an array and cutting off the brackets. The
    // key's line breaks come out escaped, so it can be pasted into the answers below.
    const QByteArray key = QJsonDocument(QJsonArray{kKey}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    // The first answer already carries a key, so the switch has one to connect with.
    s.api.mainScript = {[&] {
        return response(
            R"({"main":{"main_title":"Подписка активна","main_text":"До 1 мая","server_change_auto_reconnect":true,"key_data":)" +
            key + "}}");
    }};
    s.api.keyScript = {[&] { return keyResponse(R"({"keyData":)" + key + "}"); }};
    s.api.changeScript = {[&] { return keyResponse(R"({"keyData":)" + key + R"(,"key_ip":"203.0.113.7"})"); }};
    QVERIFY(s.open());
    s.run(100);
    QCOMPARE(textOf(s.view, "cardTitle"), QString("Подписка активна"));
    QCOMPARE(textOf(s.view, "cardBody"), QString("До 1 мая"));
    QCOMPARE(textOf(s.view, "statusText"), QString("Не подключено"));

    // Nothing is configured in the tunnel at this point: the one click has to install the key and
    // connect.
    click(&s.window, findItem(s.view, "vpnSwitch"));
    s.run(500);
    QCOMPARE(s.tunnel.state, ConnectionState::Connected);
    QCOMPARE(textOf(s.view, "statusText"), QString("Подключено"));

    click(&s.window, findItem(s.view, "serverChip"));
    s.run(200);
    // After these steps the change may still be under way or already be over, depending on how far
    // the scripted ports got, so both are accepted.
    QVERIFY(s.controller->serverChangeBusy() || s.controller->serverChangeSucceeded());
    s.run(1500);
    QCOMPARE(textOf(s.view, "serverChip"), QString("Сервер #38757"));

    // Switching off after a server change shows that the change left the switch usable and the
    // tunnel under its control.
    click(&s.window, findItem(s.view, "vpnSwitch"));
    s.run(300);
    QCOMPARE(s.tunnel.state, ConnectionState::Disconnected);
    QCOMPARE(textOf(s.view, "statusText"), QString("Не подключено"));
}

void TestHomeView::failedLoadOffersRetry()
{
    Screen s;
    // The body only throws, so the return type has to be written out; deduced, it would be void
    // and would not fit the script.
    s.api.mainScript = {[]() -> api::APIResponse { throw api::APIError{"SERVER_OVERLOAD", "m", std::nullopt}; }};
    QVERIFY(s.open());
    s.run(100);
    QCOMPARE(textOf(s.view, "statusText"), QString("Нет связи с сервером"));
    QCOMPARE(textOf(s.view, "cardTitle"), QString("Не удалось загрузить данные"));
    QCOMPARE(textOf(s.view, "customButton"), QString("Повторить"));
    // Replaced before the click, because the click starts the new load.
    s.api.mainScript = {[] { return response(R"({"main":{"main_text":"Данные на месте"}})"); }};
    click(&s.window, findItem(s.view, "customButton"));
    s.run(100);
    QCOMPARE(textOf(s.view, "cardBody"), QString("Данные на месте"));
    // The retry button belongs to the failed load only and goes with the first good answer.
    QCOMPARE(textOf(s.view, "customButton"), QString("<hidden>"));
}

void TestHomeView::failedLoadShowsTheWholeAdvice_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("start");
    QTest::newRow("key storage") << "KEYCHAIN_LOCKED"
                                 << "Хранилище ключей недоступно";
    QTest::newRow("server") << "SERVER_OVERLOAD"
                            << "Сервер не отвечает";
}

// A failed load explains itself in the main card: the advice is read to its end (no line is cut
// off), and the retry button follows it.
void TestHomeView::failedLoadShowsTheWholeAdvice()
{
    QFETCH(QString, code);
    QFETCH(QString, start);
    Screen s;
    // The code is captured by value and thrown when the controller asks for its load, which
    // happens only once the screen is open.
    s.api.mainScript = {[code]() -> api::APIResponse { throw api::APIError{code, "m", std::nullopt}; }};
    QVERIFY(s.open());
    s.run(100);
    QQuickItem *body = findItem(s.view, "cardBody");
    QVERIFY(body);
    QVERIFY2(body->property("text").toString().startsWith(start), qPrintable(body->property("text").toString()));
    // `truncated` tells whether the text was cut at a line limit or shortened with dots. On
    // failure the number of lines shown is printed to help find the limit.
    QVERIFY2(!body->property("truncated").toBool(),
             qPrintable(QStringLiteral("%1 lines shown").arg(body->property("lineCount").toInt())));
    // A text may be complete and still be squeezed: a layout that gives it less than its content
    // height would let it run over what follows.
    QVERIFY(body->height() >= body->property("contentHeight").toReal());
    QQuickItem *retry = findItem(s.view, "customButton");
    QVERIFY(retry);
    // The button's top is measured in the body's own coordinates, so a value of at least the
    // body's height means that it begins at or below the lower edge.
    QVERIFY(retry->mapToItem(body, QPointF(0, 0)).y() >= body->height());
}

void TestHomeView::delayModalCountsDown()
{
    Screen s;
    s.api.mainScript = {[] { return response(R"({"main":{"ccept":true}})"); }};
    QVERIFY(s.open(kKey));
    s.run(100);
    // The answer holds no text of its own; with the accepted flag and a placeholder configuration
    // the card falls back on this built-in line.
    QCOMPARE(textOf(s.view, "cardBody"), QString("Нажмите на переключатель выше для подключения к VPN."));
    // In this state the click opens the countdown and leaves the tunnel alone until it has run out
    // or been closed.
    click(&s.window, findItem(s.view, "vpnSwitch"));
    s.run(100);
    QCOMPARE(textOf(s.view, "delayCountdown"), QString("Осталось 15 сек."));
    s.run(3000);
    // With the extra steps of run(), 3.2 s have passed since the click. Of 15 s there are 11.8 s
    // left, shown as 12.
    QCOMPARE(textOf(s.view, "delayCountdown"), QString("Осталось 12 сек."));
    // Closing it cancels the connect.
    // The sheet scrolls; its button lies below the window's edge.
    QVERIFY(QMetaObject::invokeMethod(findItem(s.view, "delayClose"), "clicked"));
    // Goes past the 15 s the countdown had. One that was merely hidden would connect in this time,
    // and the tunnel would end up configured.
    s.run(20'000);
    QVERIFY(!findItem(s.view, "delayModal"));
    QVERIFY(!s.tunnel.configured);
}

// What a connect or an alert does does not depend on the tab the user looked at: a hanging
// connect gets its timeout dialog at its time and an alert ends at its lifetime, whether the user
// stays, leaves the tab and comes back, or is on another tab when the time comes.
void TestHomeView::timersIgnoreTabSwitches_data()
{
    // Each entry flips the tab, so a list of odd length leaves the user elsewhere: the row with
    // only 2000 is away when the 10 s are over, and so is the last row, from 8000 on.
    QTest::addColumn<QList<qint64>>("switches"); // ms after the switch's click: the tab goes and comes
    QTest::newRow("stays on the tab") << QList<qint64>{};
    QTest::newRow("leaves and comes back") << QList<qint64>{2000, 4000};
    QTest::newRow("away when the time comes") << QList<qint64>{2000};
    QTest::newRow("back and forth") << QList<qint64>{1000, 1500, 3000, 3500, 8000};
}

void TestHomeView::timersIgnoreTabSwitches()
{
    QFETCH(QList<qint64>, switches);
    Screen s;
    s.api.mainScript = {[] {
        return response(
            R"({"main":{"main_text":"Текст"},"info":{"id":"tabs","type":"alert","title":"Работы","duration_minutes":1}})");
    }};
    QVERIFY(s.open());
    // The alert card comes up some time after the load, so the tests that need it let more than a
    // second pass before looking.
    s.run(1200);
    QVERIFY(s.controller->showAlert());
    // Read after the run, hence a little later than the card came up. With a life of one minute
    // the card may have been up for less than half a second by now, or the check at 59.5 s would
    // find it gone.
    const auto alertShownAt = s.clock.now();
    // A configured tunnel lets the click connect at once without fetching a key; the hanging
    // result then keeps it connecting, so only the time-out can end the wait.
    s.tunnel.configured = true;
    s.tunnel.connectResult = FakeTunnel::ConnectResult::Hangs;
    click(&s.window, findItem(s.view, "vpnSwitch"));
    const auto connectAt = s.clock.now();
    QCOMPARE(s.tunnel.state, ConnectionState::Connecting);

    // The manual clock moves in small steps until `ms` after the click, or after the alert showed.
    const auto until = [&s](const QDateTime &from, qint64 ms) {
        // The span is measured on the clock from a fixed moment, so calls one after another share
        // one time line and do not add up. For a moment already past only the queued events are
        // handled, and the overshoot stays below 50 ms.
        while (from.msecsTo(s.clock.now()) < ms) {
            QCoreApplication::processEvents();
            s.clock.advance(50ms);
        }
        QCoreApplication::processEvents();
    };

    // The tab goes and comes at the given moments; the connect's time-out is 10 s.
    bool active = true;
    for (qint64 when : switches) {
        until(connectAt, when);
        // The first switch leaves the tab, as the screen starts out active.
        active = !active;
        s.view->setProperty("tabActive", active);
    }
    until(connectAt, 9'900);
    // A pair of checks brackets the limit: no dialog at 9.9 s and one by 10.1 s. A time-out that
    // started afresh on returning to the tab would miss the second.
    QVERIFY(!s.overlays.dialog());
    until(connectAt, 10'100);
    QVERIFY(s.overlays.dialog());
    QCOMPARE(s.overlays.dialog()->id, QString("home_connection_error"));

    // The alert lives its minute from when it showed.
    until(alertShownAt, 59'500);
    // The alert showed before the click and no clock time passed between the two, so this carries
    // on from the 10.1 s reached above and waits out the rest of the minute.
    QVERIFY(s.controller->showAlert());
    until(alertShownAt, 60'100);
    QVERIFY(!s.controller->showAlert());
}

// The screen going away (not a switch of tabs) stops the connect's time-out and the alert's
// lifetime: a screen that is gone neither raises the time-out dialog nor ends the alert later.
void TestHomeView::timersStopWithTheScreen()
{
    Screen s;
    s.api.mainScript = {[] {
        return response(
            R"({"main":{"main_text":"Текст"},"info":{"id":"gone","type":"alert","title":"Работы","duration_minutes":1}})");
    }};
    QVERIFY(s.open());
    s.run(1200);
    QVERIFY(s.controller->showAlert());
    s.tunnel.configured = true;
    s.tunnel.connectResult = FakeTunnel::ConnectResult::Hangs;
    click(&s.window, findItem(s.view, "vpnSwitch"));
    QCOMPARE(s.tunnel.state, ConnectionState::Connecting);
    // Both timers have to be running here; otherwise finding them stopped after the view is gone
    // would prove nothing.
    QVERIFY(s.controller->connectionTimerArmed());
    QVERIFY(s.controller->alertTimerArmed());

    s.run(2000);
    // Destroys the view alone. The controller and its timers live on in Screen, so it is the going
    // of the view that has to stop them.
    s.object.reset();
    s.view = nullptr;
    QVERIFY(!s.controller->connectionTimerArmed());
    QVERIFY(!s.controller->alertTimerArmed());
    // Past the connect's 10 s and the alert's minute.
    s.run(61'000);
    QVERIFY(!s.overlays.dialog());
    // The alert's flag stays as it was: its timer was stopped, not run out early.
    QVERIFY(s.controller->showAlert());
}

void TestHomeView::subscriptionCardFolds()
{
    Screen s;
    // The theme is one object for the whole program, so the setting reaches the view that open()
    // is about to make.
    ui::Theme::shared().setReduceMotion(true);
    s.api.mainScript = {[] {
        return response(R"({"main":{"main_title":"Подписка Velmora","sub_active":true,"main_text":"Всё оплачено"}})");
    }};
    QVERIFY(s.open());
    s.run(100);
    // An active subscription takes the place of the plain main card and of the offer: only one of
    // the three is up.
    QVERIFY(!findItem(s.view, "mainCard"));
    QVERIFY(!findItem(s.view, "offerCard"));
    QVERIFY(findItem(s.view, "subscriptionCard"));
    QCOMPARE(textOf(s.view, "subscriptionHeader"), QString("Подписка Velmora"));
    QCOMPARE(textOf(s.view, "subscriptionText"), QString("Всё оплачено"));
    QCOMPARE(s.defaults.boolValue("sub_card_last_active"), true);

    // The header folds it and the choice is remembered; a click on the open body folds it too.
    click(&s.window, findItem(s.view, "subscriptionHeader"));
    s.run(100);
    // Folded, the header stops showing the title from the answer and tells the state of the
    // subscription by a fixed text.
    QCOMPARE(textOf(s.view, "subscriptionHeader"), QString("Подписка активна"));
    QCOMPARE(textOf(s.view, "subscriptionText"), QString("<hidden>"));
    QCOMPARE(s.defaults.boolValue("sub_card_collapsed"), true);
    // Stored beside the folding itself, so a state chosen by the user can be told from one the
    // card took on its own.
    QCOMPARE(s.defaults.boolValue("sub_card_user_touched"), true);
    click(&s.window, findItem(s.view, "subscriptionHeader"));
    s.run(100);
    // Opening writes false and does not remove the key, so the open state is remembered as a
    // choice as well.
    QCOMPARE(s.defaults.boolValue("sub_card_collapsed"), false);
    QQuickItem *body = findItem(s.view, "subscriptionText");
    QVERIFY(body);
    // The card grows to its open height in real time and clips what is beyond it: click once the
    // body lies inside it.
    QQuickItem *card = findItem(s.view, "subscriptionCard");
    QVERIFY(card);
    // Takes the middle of the body's lower edge into the card's coordinates. While it lies below
    // the card's present height it is clipped, and a click there could miss the body.
    QTRY_VERIFY(body->mapToItem(card, QPointF(body->width() / 2, body->height())).y() <= card->height());
    click(&s.window, body);
    s.run(100);
    QTRY_COMPARE(s.defaults.boolValue("sub_card_collapsed"), std::optional<bool>(true));
}

void TestHomeView::offerCardLeadsToStore()
{
    Screen s;
    s.api.mainScript = {[] {
        return response(R"({"main":{"btn_type":"exp","btn_text":"Оформить","ccept":false,"switch":"exp",
            "home_offer":{"enabled":true,"title":"Velmora за минуту","benefits":[{"icon":"globe","text":"Весь мир"}]}},
            "tariffs":{"plans":[{"type":"month","price_current":"299"},{"type":"year","price_current":"1990"}]}})");
    }};
    QVERIFY(s.open());
    s.run(100);
    // An enabled offer replaces the main card, as the active subscription does.
    QVERIFY(!findItem(s.view, "mainCard"));
    QCOMPARE(textOf(s.view, "offerTitle"), QString("Velmora за минуту"));
    // The price per month is worked out from the yearly plan: 1990 / 12 = 165.8, shown as 166. The
    // monthly plan gives the other figure as it stands.
    QCOMPARE(textOf(s.view, "offerFooter"),
             QString("1990 ₽ за год (166 ₽/мес) или 299 ₽ помесячно\nСБП или "
                     "карта · поддержка 24/7 в приложении"));
    // The rows are named by their index. The answer has one benefit, so there is a row 0 and no
    // row 1.
    QVERIFY(findItem(s.view, "offerBenefit0"));
    QVERIFY(!findItem(s.view, "offerBenefit1"));
    // No server change is offered while the switch leads to the paywall.
    QVERIFY(!findItem(s.view, "serverChip"));
    QStringList sources;
    // Observed only after the load has settled, so whatever is heard comes from the click.
    s.hub.observe(QStringLiteral("OpenPaywall"), &s.window,
                  [&](const QVariantMap &info) { sources << info.value("source").toString(); });
    click(&s.window, findItem(s.view, "offerCta"));
    s.run(50);
    // The exact list also proves that one click asks for the paywall once.
    QCOMPARE(sources, QStringList{"open_buy"});
    QVERIFY(s.controller->isNavigatingToPayment());
}

void TestHomeView::alertCardStyling()
{
    struct Case {
        const char *name;
        QByteArray info;
        QColor background;
        QColor ink;
        QString symbol;
        bool closable;
        bool compact;
    };
    ui::Theme &theme = ui::Theme::shared();
    // The expected colours come from the theme, so the cases hold in either scheme. "F0A" is the
    // short form without a hash sign, each digit doubled to FF, 00, AA, and "#1C1C1E" is 28, 28,
    // 30. "##FFF" cannot be read, and "Gift" does not match "gift" because of its case, so both
    // fall back on the defaults of the alert's type.
    const QList<Case> cases = {
        {"success defaults", R"({"id":"a","type":"success","title":"Готово"})", theme.noticeGreen(), Qt::white,
         "checkmark.circle.fill", true, false},
        {"alert defaults", R"({"id":"b","type":"alert","title":"Работы"})", theme.noticeOrange(), Qt::white,
         "exclamationmark.triangle.fill", true, false},
        {"service colours and icon",
         R"({"id":"c","type":"alert","title":"Подарок","bg_color":"#1C1C1E","text_color":"F0A","icon":"gift"})",
         QColor(28, 28, 30), QColor(0xFF, 0x00, 0xAA), "gift.fill", true, false},
        {"unreadable colours fall back", R"({"id":"d","type":"alert","title":"Т","bg_color":"##FFF","icon":"Gift"})",
         theme.noticeOrange(), Qt::white, "exclamationmark.triangle.fill", true, false},
        {"not dismissible, compact",
         R"({"id":"e","type":"alert","title":"Коротко","dismissible":false,"compact":true})", theme.noticeOrange(),
         Qt::white, "exclamationmark.triangle.fill", false, true},
    };
    for (const Case &c : cases) {
        // A new screen for each case, with its own store and alert manager, so an alert presented
        // in one case cannot affect the next.
        Screen s;
        const QByteArray info = c.info;
        s.api.mainScript = {[info] { return response(R"({"main":{"main_text":"Текст"},"info":)" + info + "}"); }};
        QVERIFY(s.open());
        s.run(1200);
        QQuickItem *card = findItem(s.view, "alertCard");
        QVERIFY2(card, c.name);
        // The checks carry the name of the case, since one function runs them all and a bare
        // failure would not tell which one it was.
        QVERIFY2(card->property("background").value<QColor>() == c.background, c.name);
        QVERIFY2(card->property("ink").value<QColor>() == c.ink, c.name);
        QVERIFY2(card->property("symbol").toString() == c.symbol, c.name);
        // The absence of a part is checked as strictly as its presence: a close button on an alert
        // that cannot be dismissed fails the case.
        QVERIFY2(bool(findItem(s.view, "alertClose")) == c.closable, c.name);
        QVERIFY2(bool(findItem(s.view, "alertCompactBody")) == c.compact, c.name);
    }
}

void TestHomeView::securityCardFollowsConnection()
{
    Screen s;
    s.api.mainScript = {[] { return response(R"({"main":{"main_title":"Velmora"}})"); }};
    QVERIFY(s.open());
    s.run(100);
    QVERIFY(!findItem(s.view, "securityCard"));

    // A second screen over its own ports: the card needs an accepted answer with a configuration
    // to connect with, which the first screen did not have.
    Screen accepted;
    accepted.api.mainScript = {[] { return response(R"({"main":{"ccept":true}})"); }};
    QVERIFY(accepted.open(kKey));
    accepted.run(100);
    QVERIFY(findItem(accepted.view, "securityCard"));
    QCOMPARE(textOf(accepted.view, "securityScore"), QString("35"));
    QCOMPARE(textOf(accepted.view, "securityBadge"), QString("Защита отключена"));
    QCOMPARE(textOf(accepted.view, "securityTip"), QString("Включите VPN для максимальной защиты"));
    // Connecting counts the score up to 100 in 0.8 s.
    accepted.tunnel.setState(ConnectionState::Connected);
    // The score is animated in real time, so moving the manual clock would not help; the check
    // tries again until the final number is there.
    QTRY_COMPARE_WITH_TIMEOUT(textOf(accepted.view, "securityScore"), QString("100"), 10'000);
    QCOMPARE(textOf(accepted.view, "securityBadge"), QString("Максимальная защита"));

    // The title makes room for the badge at every width the window takes, in both states.
    for (const bool connected : {true, false}) {
        accepted.tunnel.setState(connected ? ConnectionState::Connected : ConnectionState::Disconnected);
        for (const int width : {300, 352, 393, 500}) {
            // Only the view is resized, not the window, which lets the widths go beyond the
            // window's 352.
            accepted.view->setWidth(width);
            accepted.run(0);
            QQuickItem *title = findItem(accepted.view, "securityTitle");
            QQuickItem *badge = findItem(accepted.view, "securityBadge");
            QVERIFY(title && badge);
            // Both edges are taken in scene coordinates, as the two items need not have the same
            // parent. They are lambdas so that each new try measures again.
            const auto titleEnd = [&] { return title->mapToScene(QPointF(title->width(), 0)).x(); };
            const auto badgeStart = [&] { return badge->mapToScene(QPointF(0, 0)).x(); };
            // The row lays itself out on the next frame.
            QTRY_VERIFY2(titleEnd() <= badgeStart(),
                         qPrintable(QString("width %1: title ends at %2, badge starts at %3")
                                        .arg(width)
                                        .arg(titleEnd())
                                        .arg(badgeStart())));
        }
    }
}

// The banner is tried on its own here, without a controller or a home screen: everything it shows
// comes from one map, and a part appears only when its entry is in that map.
void TestHomeView::noticeBannerLayout()
{
    QQmlEngine engine;
    ui::installKit(engine);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Home/qml/HomeNoticeBanner.qml")));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    QQuickWindow window;
    window.resize(340, 400);
    struct Case {
        const char *name;
        QVariantMap banner;
        bool action, secondary, progress, close;
        qreal fill; // of the bar's width; -1 without a bar
    };
    const QVariantMap base{{"icon", "arrow.down.circle.fill"},
                           {"tint", "orange"},
                           {"title", "Обновление"},
                           {"message", "Доступна новая версия"}};
    // Works on a copy of the common entries. Inserting a whole map replaces entries of the same
    // name, so a case could also override one of them.
    auto with = [&](QVariantMap extra) {
        QVariantMap m = base;
        m.insert(extra);
        return m;
    };
    const QList<Case> cases = {
        {"no buttons", base, false, false, false, false, -1},
        {"only the second button", with({{"secondaryTitle", "Позже"}}), false, true, false, false, -1},
        {"both, progress and close",
         with({{"actionTitle", "Обновить"},
               {"secondaryTitle", "Позже"},
               {"hasProgress", true},
               {"progress", 0.25},
               {"closable", true}}),
         true, true, true, true, 0.25},
    };
    for (const Case &c : cases) {
        // Owned by this turn of the loop, so the banner leaves the shared window before the next
        // case puts its own there.
        std::unique_ptr<QObject> object(component.createWithInitialProperties({{"banner", c.banner}}));
        auto *banner = qobject_cast<QQuickItem *>(object.get());
        banner->setParentItem(window.contentItem());
        banner->setWidth(340);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(bool(findItem(banner, "bannerAction")) == c.action, c.name);
        QVERIFY2(bool(findItem(banner, "bannerSecondary")) == c.secondary, c.name);
        QVERIFY2(bool(findItem(banner, "bannerProgress")) == c.progress, c.name);
        QVERIFY2(bool(findItem(banner, "bannerClose")) == c.close, c.name);
        if (c.progress) {
            QQuickItem *bar = findItem(banner, "bannerProgress");
            // The fill is a share of the bar's own width, not of the banner's: 0.25 of whatever
            // width the layout gave the bar.
            QCOMPARE(findItem(banner, "bannerProgressFill")->width(), bar->width() * c.fill);
        }
        // These signals are declared in QML and have no C++ member to point at, so the spy has to
        // find them by their text.
        QSignalSpy actions(banner, SIGNAL(action()));
        QSignalSpy closes(banner, SIGNAL(closed()));
        if (c.action) {
            click(&window, findItem(banner, "bannerAction"));
            QCOMPARE(actions.count(), 1);
        }
        if (c.close) {
            click(&window, findItem(banner, "bannerClose"));
            QCOMPARE(closes.count(), 1);
        }
    }
}

void TestHomeView::updateBannerFollowsUpdater()
{
    ui::Theme::shared().setReduceMotion(true);
    // The updater and its model are declared before the screen and so are destroyed after it; the
    // view holds only a plain pointer to the model.
    update::AppUpdater updater({});
    home::UpdateBannerModel model(updater);
    Screen s;
    s.updateBanner = &model;
    s.api.mainScript = {[] { return response(R"({"main":{"main_title":"Velmora"}})"); }};
    QVERIFY(s.open());
    s.run(100);
    // With nothing to update there is no banner at all, which makes its later appearance the work
    // of presentFoundUpdate().
    QVERIFY(!findItem(s.view, "homeUpdateBanner"));

    // A ready update: its notes, install or later; later puts it away.
    int dismissed = 0;
    updater.presentFoundUpdate(
        {"3.2.0", "3.2", QString("<p>Быстрее</p><p>Надёжнее</p><p>Красивее</p>"), {}, false, {}, 0},
        update::UpdateStage::Installing, [&](update::UpdateChoice choice) {
            // Only a dismissal counts, so an answer to install by mistake would leave the counter
            // at 0.
            if (choice == update::UpdateChoice::Dismiss) ++dismissed;
        });
    s.run(100);
    QQuickItem *banner = findItem(s.view, "homeUpdateBanner");
    QVERIFY(banner);
    QCOMPARE(textOf(banner, "bannerTitle"), QString("Доступна версия 3.2"));
    // The notes come as HTML with three paragraphs. The banner drops the tags and keeps the first
    // two, one to a line.
    QCOMPARE(textOf(banner, "bannerMessage"), QString("Быстрее\nНадёжнее"));
    QCOMPARE(textOf(banner, "bannerAction"), QString("Обновить"));
    // At this stage the second button is the way to put the update off, so no close button is
    // offered beside it.
    QVERIFY(!findItem(banner, "bannerClose"));
    click(&s.window, findItem(banner, "bannerSecondary"));
    s.run(100);
    QCOMPARE(dismissed, 1);
    // The version is remembered in its short form "3.2", the one in the banner's title, and not as
    // "3.2.0".
    QCOMPARE(updater.postponedVersion(), std::optional<QString>("3.2"));
    QVERIFY(!findItem(s.view, "homeUpdateBanner"));

    // A download: its progress, and the close button cancels it.
    int cancelled = 0;
    // Another version than the one just postponed, so that the postponement cannot be what decides
    // whether this banner shows.
    updater.presentFoundUpdate({"3.3.0", "3.3", {}, {}, false, {}, 0}, update::UpdateStage::NotDownloaded,
                               [](update::UpdateChoice) {});
    updater.beginDownload([&] { ++cancelled; });
    // The expected length has to be known for a share to be worked out: 1000 of 4000 bytes fill a
    // quarter of the bar.
    updater.setExpectedLength(4000);
    updater.addReceivedBytes(1000);
    s.run(100);
    banner = findItem(s.view, "homeUpdateBanner");
    QVERIFY(banner);
    QCOMPARE(findItem(banner, "bannerProgressFill")->width(), findItem(banner, "bannerProgress")->width() * 0.25);
    click(&s.window, findItem(banner, "bannerClose"));
    // A second click before any time has passed, as an impatient user makes it. The cancel
    // callback must still run only once.
    click(&s.window, findItem(banner, "bannerClose"));
    QCOMPARE(cancelled, 1);

    // A failure: retry and close; closing it takes the banner away.
    updater.finishMsiInstall(QString("Не удалось установить"));
    s.run(100);
    // Looked up anew after each stage, since the earlier item may have been replaced when the
    // banner changed.
    banner = findItem(s.view, "homeUpdateBanner");
    QVERIFY(banner);
    QCOMPARE(textOf(banner, "bannerMessage"), QString("Не удалось установить"));
    QCOMPARE(textOf(banner, "bannerAction"), QString("Повторить"));
    QVERIFY(!findItem(banner, "bannerSecondary"));
    click(&s.window, findItem(banner, "bannerClose"));
    s.run(100);
    // Closing the failure also takes the updater back to idle, so the model has nothing left to
    // show.
    QCOMPARE(updater.state(), update::AppUpdateState::idle());
    QVERIFY(!findItem(s.view, "homeUpdateBanner"));
}

void TestHomeView::statusLineShowsOnboardingHint()
{
    // The hint speaks while nothing else is to be said: not over a switch block nor an offer. It is
    // asked with the answer's subscription flag.
    QList<std::optional<bool>> asked;
    // Records each question before answering it. While the tunnel is not disconnected it gives no
    // hint, so the ordinary state text would stand.
    const auto hint = [&](std::optional<bool> subActive, bool isDisconnected) -> std::optional<QString> {
        asked << subActive;
        if (!isDisconnected) return std::nullopt;
        return QString("Нажмите, чтобы включить");
    };
    struct Case {
        const char *name;
        QByteArray answer; // empty: the load fails
        QString status;
        QList<std::optional<bool>> asked;
    };
    // An empty list of expected flags is a demand of its own: the hint must not even be asked
    // then, as something more important has the line.
    const QList<Case> cases = {
        {"active subscription",
         R"({"main":{"main_title":"Velmora","sub_active":true}})",
         "Нажмите, чтобы включить",
         {true}},
        {"no subscription flag", R"({"main":{"main_title":"Velmora"}})", "Нажмите, чтобы включить", {std::nullopt}},
        {"no connection to the service", "", "Нет связи с сервером", {}},
        {"an offer speaks first",
         R"({"main":{"btn_type":"exp","btn_text":"Оформить","switch":"exp",
             "home_offer":{"enabled":true,"status":"Осталось оформить подписку"}}})",
         "Осталось оформить подписку",
         {}},
    };
    for (const Case &c : cases) {
        // The list is shared by all cases; without clearing it, the last two would find the
        // questions of the first two.
        asked.clear();
        Screen s;
        s.homeHint = hint;
        const QByteArray answer = c.answer;
        s.api.mainScript = {[answer]() -> api::APIResponse {
            if (answer.isEmpty()) throw api::APIError{"SERVER_OVERLOAD", "m", std::nullopt};
            return response(answer);
        }};
        QVERIFY(s.open());
        s.run(100);
        QVERIFY2(textOf(s.view, "statusText") == c.status,
                 qPrintable(QString(c.name) + ": " + textOf(s.view, "statusText")));
        // Checked by membership and not by equality, because the view may ask several times, and
        // with no flag yet before the answer is in.
        for (const auto &flag : c.asked)
            QVERIFY2(asked.contains(flag), c.name);
        if (c.asked.isEmpty()) QVERIFY2(asked.isEmpty(), c.name);
    }
}

void TestHomeView::viewOutlivesItsController()
{
    // The application's controller may go before the screen does: the screen stays quiet.
    Screen s;
    // Makes open() install the controller instead of handing it over, so the view reaches it by
    // the application's own way and has to notice when it goes.
    s.installed = true;
    s.api.mainScript = {[] { return response(R"({"main":{"main_title":"Velmora","ccept":true}})"); }};
    QVERIFY(s.open(kKey));
    s.run(100);
    // From here on any warning fails the test. QML reports a binding that reads from a missing
    // object as a warning and carries on, so this is how such a binding is noticed.
    QTest::failOnWarning(QRegularExpression(".*"));
    // The reverse of the usual order, in which Screen takes the view down before the controller.
    s.controller.reset();
    s.run(100);
    QVERIFY(s.view->isVisible());
    // Done by hand so that the view's teardown without a controller happens inside the test, still
    // under the rule about warnings.
    s.object.reset();
}

namespace {

// Takes the place of the embedded browser, whose engine a test cannot start.
const QByteArray kWebPageStub = R"(import QtQuick
Rectangle {
    objectName: "webPageStub"
    property url url
    signal completed()
    signal backAtRoot()
})";

// Goes through the direct children instead of using findItem(), which sees only what is shown, so
// a sheet is found by name whether it is up or not. Null means that there is no sheet of that
// name.
QQuickItem *sheetNamed(QQuickItem *view, const QString &sheet)
{
    QQuickItem *sheets = findItem(view, "homeSheets");
    for (QQuickItem *child : sheets->childItems())
        if (child->objectName() == sheet + "Sheet") return child;
    return nullptr;
}

} // namespace

void TestHomeView::sheetsFollowTheController()
{
    // Each request reaches its sheet through a server alert; every way out of a sheet clears the
    // request.
    struct Case {
        const char *name;
        QByteArray alert;
        QString sheet;
        QString screen;
        bool fullHeight;
        QString closeBy; // "close" button, "backdrop", or a signal of the web page
    };
    // Between them the cases take each way out: the close button, the backdrop and the two signals
    // of the web page. A web page fills the height unless the answer asks for the sheet style.
    const QList<Case> cases = {
        {"smart mode", R"("function":"smart")", "advanced", "advancedModeView", true, "close"},
        {"logs screen", R"("function":"screen","screen":"logs")", "logs", "supportLogView", true, "close"},
        {"speed test screen", R"("function":"screen","screen":"speedtest")", "speedtest", "speedTestView", true,
         "close"},
        {"web page, full", R"("function":"web_modal","link":"https://example.com/news")", "web", "webPageStub", true,
         "completed"},
        {"web page, sheet style", R"("function":"web_modal","link":"https://example.com/news","web_style":"sheet")",
         "web", "webPageStub", false, "backAtRoot"},
        {"web page, sheet style, backdrop",
         R"("function":"web_modal","link":"https://example.com/news","web_style":"sheet")", "web", "webPageStub", false,
         "backdrop"},
    };
    QTemporaryDir dir;
    QFile stub(dir.filePath("WebPageStub.qml"));
    QVERIFY(stub.open(QIODevice::WriteOnly) && stub.write(kWebPageStub) > 0);
    // Closing writes the buffered text out; the engine opens the file by its path and would
    // otherwise read an empty one.
    stub.close();
    for (const Case &c : cases) {
        Screen s;
        const QByteArray alert = c.alert;
        s.api.mainScript = {[alert] {
            return response(R"({"main":{"main_text":"Текст"},"info":{"id":"a","type":"alert","title":"Новости",)" +
                            alert + "}}");
        }};
        QVERIFY(s.open());
        QQuickItem *sheets = findItem(s.view, "homeSheets");
        const QUrl browser = sheets->property("webView").toUrl();
        // The page that the stub is about to replace must exist among the resources, as nothing
        // below would notice its absence. The path of a qrc address, put behind a colon, is the
        // name QFile uses for the same resource.
        QVERIFY2(QFile::exists(u':' + browser.path()), qPrintable(browser.toString()));
        // Has to happen before the sheet opens and loads its page.
        sheets->setProperty("webView", QUrl::fromLocalFile(stub.fileName()));
        s.run(1200);
        QVERIFY2(findItem(s.view, "alertCard"), c.name);
        // The tap goes straight to the controller, so the test depends on the function in the
        // answer and not on where the card lies.
        s.controller->alertTapped();
        s.run(500);
        QVERIFY2(s.controller->sheet() == c.sheet, c.name);

        QQuickItem *sheet = sheetNamed(s.view, c.sheet);
        QVERIFY2(sheet && sheet->property("presented").toBool(), c.name);
        // Looked for inside its own sheet, so a screen opened in the wrong one is not accepted.
        QQuickItem *screen = findItem(sheet, c.screen);
        QVERIFY2(screen, c.name);
        QVERIFY2(sheet->property("detent").toString() == (c.fullHeight ? "full" : "medium"), c.name);
        if (c.sheet == "web") QVERIFY2(screen->property("url").toUrl() == QUrl("https://example.com/news"), c.name);
        // No other sheet is up.
        for (QQuickItem *other : findItem(s.view, "homeSheets")->childItems())
            if (other != sheet) QVERIFY2(!other->property("presented").toBool(), c.name);

        if (c.closeBy == "close") {
            click(&s.window, findItem(sheet, "sheetCloseButton"));
        } else if (c.closeBy == "backdrop") {
            // A sheet of medium height leaves the top of the window free, so a point 40 below the
            // edge lies on the backdrop and not on the sheet.
            QTest::mouseClick(&s.window, Qt::LeftButton, {}, QPoint(s.view->width() / 2, 40));
        } else {
            // A QML signal can be invoked by its name like a method, which lets the stub report
            // what the real page would.
            QVERIFY(QMetaObject::invokeMethod(screen, c.closeBy.toLatin1()));
        }
        s.run(500);
        QVERIFY2(s.controller->sheet().isEmpty(), c.name);
        // The address is cleared along with the request, so a link from this visit is not left for
        // the next web sheet.
        QVERIFY2(s.controller->webSheetAddress().isEmpty(), c.name);
        QVERIFY2(!sheet->property("presented").toBool(), c.name);
        // The page stays loaded while its sheet slides away in real time, so its removal is waited
        // for.
        QTRY_VERIFY2(!findItem(s.view, c.screen), c.name);
    }
}

void TestHomeView::newerSheetOutlivesTheOldOnesClose()
{
    Screen s;
    s.api.mainScript = {[] { return response(R"({"main":{"main_text":"Текст"}})"); }};
    QVERIFY(s.open());
    s.run(100);
    s.controller->setSheet("logs");
    s.run(500);
    QVERIFY(findItem(s.view, "supportLogView"));
    // A second request replaces the first: the log sheet goes down without clearing it.
    s.controller->setSheet("speedtest");
    s.run(500);
    // The first sheet has closed by now. Had its closing cleared the request without looking whose
    // it was, this would be empty and the second sheet would go down too.
    QCOMPARE(s.controller->sheet(), QString("speedtest"));
    QVERIFY(findItem(s.view, "speedTestView"));
    QTRY_VERIFY(!findItem(s.view, "supportLogView"));
    // Each opening makes the screen afresh.
    QPointer<QQuickItem> first = findItem(s.view, "speedTestView");
    s.controller->setSheet("");
    // The old page has to be gone before the next request, or the same one might simply be shown
    // again.
    QTRY_VERIFY(!findItem(s.view, "speedTestView"));
    s.controller->setSheet("speedtest");
    s.run(500);
    QVERIFY(findItem(s.view, "speedTestView"));
    // The guarded pointer turns null once the first page is deleted, so this holds for a new page,
    // even at the same address, and fails only if the old one was kept.
    QVERIFY(findItem(s.view, "speedTestView") != first);
}

void TestHomeView::migrationPromoFillsItsSheet()
{
    // The promotion is laid out in its sheet, as wide and as tall as the sheet's room, however
    // large it would be on its own (its list scrolls there): nothing of it runs past the window.
    QTemporaryDir dir;
    QFile stub(dir.filePath("PromoStub.qml"));
    QVERIFY(stub.open(QIODevice::WriteOnly));
    // The stub's own size is wrong on purpose: 100 is narrower than the window and 2000 far taller
    // than its 627. Only a sheet that sets the size itself can pass the comparison below.
    stub.write("import QtQuick\nItem { objectName: \"promoStub\"; implicitWidth: 100; implicitHeight: 2000 }\n");
    stub.close();
    Screen s;
    s.api.mainScript = {[] { return response(R"({"main":{"main_text":"Текст"}})"); }};
    QVERIFY(s.open());
    s.view->setProperty("promoView", QUrl::fromLocalFile(stub.fileName()));
    s.run(100);
    s.controller->setShowMigrationPromo(true);
    s.run(600);
    QQuickItem *promo = nullptr;
    // The assignment is part of the condition, so the search is repeated until the sheet has
    // loaded the page.
    QTRY_VERIFY((promo = findItem(s.view, "promoStub")));
    QQuickItem *content = promo;
    // Climbs to the part of the sheet that holds the page; ending without one would mean that the
    // page was put somewhere else.
    while (content && content->objectName() != "sheetContent")
        content = content->parentItem();
    QVERIFY(content);
    QCOMPARE(promo->width(), content->width());
    QCOMPARE(promo->height(), content->height());
    // Once the sheet has slid up.
    QTRY_VERIFY(promo->mapToScene(QPointF(0, promo->height())).y() <= s.window.height() + 0.5);
}

void TestHomeView::advancedModeHandsOverToSupport()
{
    Screen s;
    s.api.mainScript = {[] { return response(R"({"main":{"main_text":"Текст"}})"); }};
    QVERIFY(s.open());
    s.run(100);
    QSignalSpy support(s.controller.get(), &HomeController::switchToSupport);
    s.controller->setSheet("advanced");
    s.run(500);
    QQuickItem *explainer = findItem(s.view, "advancedModeView");
    QVERIFY(explainer);
    // Sends the page's own signal in place of a click, so the test covers the way from the page to
    // the controller and not the layout of the button.
    QVERIFY(QMetaObject::invokeMethod(explainer, "supportTapped"));
    s.run(500);
    QCOMPARE(support.count(), 1);
    // The sheet has to go as well, or it would still cover the home screen after the visit to
    // support.
    QCOMPARE(s.controller->sheet(), QString());
    QTRY_VERIFY(!findItem(s.view, "advancedModeView"));
}

// At rest the screen holds none of the parts it does not show: no hidden card, no modal, no
// closed sheet's page and no shadow (a blur's passes and textures cost memory).
void TestHomeView::hiddenPartsWaitForFirstShow()
{
    Screen s;
    s.api.mainScript = {[] { return response(R"({"main":{"main_title":"Velmora"}})"); }};
    QVERIFY(s.open());
    s.run(100);
    QVERIFY(findItem(s.view, "mainCard"));
    const QStringList hidden{"noticeBanner", "alertCard",    "subscriptionCard",
                             "offerCard",    "securityCard", "delayModal"};
    // A walk over the whole tree, hidden items included. findItem() would be of no use, since a
    // part that is built but not shown is just what must not exist.
    QList<QQuickItem *> items{s.view};
    // The list grows while it is walked, so it is gone through by index; an iterator could be left
    // invalid by the append at the end.
    for (qsizetype i = 0; i < items.size(); ++i) {
        QQuickItem *item = items[i];
        QVERIFY2(!hidden.contains(item->objectName()), qPrintable(item->objectName()));
        // QML gives the classes of its types generated endings, and a type based on another has
        // that one further up its chain, so each class on the way up is compared by the start of
        // its name.
        for (const QMetaObject *m = item->metaObject(); m; m = m->superClass())
            QVERIFY2(!QByteArray(m->className()).startsWith("KitShadowBlur") &&
                         !QByteArray(m->className()).startsWith("KitShadowRect"),
                     m->className());
        // The holder of a sheet's page may exist, but its `item` has to be null while the sheet is
        // closed.
        if (item->objectName() == QLatin1String("sheetContent")) QVERIFY(!item->property("item").value<QObject *>());
        items += item->childItems();
    }
}

// The item's top in the screen's scrolling content.
qreal contentTop(QQuickItem *view, QQuickItem *item)
{
    // Measured against the moving content and not the visible frame, so the result stays the same
    // however far the screen is scrolled.
    QQuickItem *content = findItem(view, "homeScroller")->property("contentItem").value<QQuickItem *>();
    return item->mapToItem(content, QPointF(0, 0)).y();
}

void TestHomeView::alertCardSlots_data()
{
    QTest::addColumn<QByteArray>("position");
    QTest::addColumn<bool>("bottom");
    QTest::newRow("bottom") << QByteArray(R"("position":"bottom",)") << true;
    QTest::newRow("top") << QByteArray(R"("position":"top",)") << false;
    QTest::newRow("none") << QByteArray() << false;
    // The word is compared with its case: "Bottom" is not known and falls back to the top, like a
    // missing position.
    QTest::newRow("other word") << QByteArray(R"("position":"Bottom",)") << false;
}

// The alert card sits above the banners, or under the status card when the service says "bottom";
// it is only ever in one place.
void TestHomeView::alertCardSlots()
{
    QFETCH(QByteArray, position);
    QFETCH(bool, bottom);
    Screen s;
    s.api.mainScript = {[position] {
        return response(R"({"main":{"main_text":"Текст"},"info":{"id":"a",)" + position +
                        R"("type":"alert","title":"Работы на сервере"}})");
    }};
    QVERIFY(s.open());
    s.run(1200);
    QQuickItem *top = findItem(s.view, "alertTopSlot");
    QQuickItem *under = findItem(s.view, "alertBottomSlot");
    QCOMPARE(bool(under), bottom);
    // Exactly one slot may be up. A slot without a card counts as not shown, so an empty one
    // cannot pass for the right place.
    QCOMPARE(bool(top), !bottom);
    QQuickItem *card = findItem(bottom ? under : top, "alertCard");
    QVERIFY(card);
    // The column places a new card when the window next lays out (polishes) its items.
    const auto placed = [&] {
        // Measured again on each try, because a card that has not been placed yet still reports an
        // old position.
        const qreal y = contentTop(s.view, card);
        const qreal status = contentTop(s.view, findItem(s.view, "statusCard"));
        // Both neighbours are checked: at the bottom the card lies between the status card and the
        // main card, at the top between the title and the status card.
        return bottom ? y > status && y < contentTop(s.view, findItem(s.view, "mainCard"))
                      : y < status && y > contentTop(s.view, findItem(s.view, "homeTitle"));
    };
    QTRY_VERIFY(placed());
}

// An answer with the accepted flag drops the alert: its card leaves whichever slot it was in, and
// no empty card stays behind.
void TestHomeView::acceptedAnswerEmptiesTheSlot()
{
    QFETCH(QByteArray, position);
    Screen s;
    s.api.mainScript = {[position] {
        return response(R"({"main":{"main_text":"Текст"},"info":{"id":"accepted",)" + position +
                        R"("type":"alert","title":"Работы на сервере"}})");
    }};
    QVERIFY(s.open());
    s.run(1200);
    // Makes sure that there was a card to lose before the second answer comes.
    QVERIFY(findItem(s.view, "alertCard"));
    s.api.mainScript = {
        [] { return response(R"({"main":{"ccept":true},"info":{"id":"accepted","type":"alert","title":"Работы"}})"); }};
    // Asks for a new load by the application's notification instead of calling the controller. The
    // answer still carries an alert of the same id, so it is the accepted flag that removes it.
    s.hub.post(QStringLiteral("RefreshMainAPI"), {{QStringLiteral("allowPolling"), false}});
    s.run(1200);
    QCOMPARE(s.controller->cceptBool(), true);
    QVERIFY(!s.controller->showAlert());
    // The slots are checked along with the card, as a slot left behind would keep its room in the
    // column.
    QVERIFY(!findItem(s.view, "alertTopSlot"));
    QVERIFY(!findItem(s.view, "alertBottomSlot"));
    QVERIFY(!findItem(s.view, "alertCard"));
}

// The big switch at half opacity while something blocks it (it stays tappable: a tap explains the
// block), at full opacity when free; its track green when on, in both schemes.
void TestHomeView::switchShowsBlockAndPosition()
{
    QFETCH(QString, scheme);
    // Set before the view is made. The theme is shared by the whole program, so the last line of
    // the test puts it back to the system's setting.
    ui::Theme::shared().setSetting(scheme);
    Screen s;
    s.api.mainScript = {[]() -> api::APIResponse { throw api::APIError{"SERVER_OVERLOAD", "m", std::nullopt}; }};
    QVERIFY(s.open());
    s.run(100);
    QQuickItem *toggle = findItem(s.view, "vpnSwitch");
    QVERIFY(toggle);
    // The track is the control's background item; its colour shows the position independently of
    // the handle.
    auto *track = toggle->property("background").value<QQuickItem *>();
    QVERIFY(track);
    QCOMPARE(s.controller->switchBlock(), SwitchBlock::ApiError);
    QCOMPARE(toggle->opacity(), 0.5);
    // Dimmed but still enabled: a disabled control would swallow the tap that is to explain the
    // block.
    QVERIFY(toggle->isEnabled());

    s.api.mainScript = {[] { return response(R"({"main":{"main_text":"Данные на месте"}})"); }};
    click(&s.window, findItem(s.view, "customButton"));
    s.run(100);
    QCOMPARE(s.controller->switchBlock(), SwitchBlock::None);
    QCOMPARE(toggle->opacity(), 1.0);
    // The colour may still be on its way when the state has already changed, so it is tried
    // repeatedly, while the opacity is expected at once.
    QTRY_COMPARE(track->property("color").value<QColor>(), ui::Theme::shared().gray4());

    s.tunnel.configured = true;
    click(&s.window, toggle);
    s.run(500);
    QCOMPARE(s.tunnel.state, ConnectionState::Connected);
    QCOMPARE(toggle->opacity(), 1.0);
    QTRY_COMPARE(track->property("color").value<QColor>(), ui::Theme::shared().green());
    ui::Theme::shared().setSetting(QStringLiteral("system"));
}

// The status card holds, top to bottom, the state picture, the switch, the capsule and the chip;
// the picture shows the VPN on only while a configured tunnel is connected.
void TestHomeView::statusCardFollowsTheTunnel()
{
    Screen s;
    s.api.mainScript = {[] { return response(R"({"main":{"main_text":"Текст"}})"); }};
    QVERIFY(s.open());
    s.run(100);
    QCOMPARE(textOf(s.view, "homeTitle"), QString("Главная"));
    QQuickItem *card = findItem(s.view, "statusCard");
    QQuickItem *image = findItem(s.view, "stateImage");
    QVERIFY(card && image);
    QVERIFY(card->isAncestorOf(image));
    QCOMPARE(image->height(), 213.0);
    QVERIFY(image->property("source").toString().endsWith("Disable.svg"));
    // Below any real position, so the first item passes; after that each one has to start lower
    // than the one before it.
    qreal last = -1;
    for (const char *name : {"stateImage", "vpnSwitch", "statusCapsule", "serverChip"}) {
        QQuickItem *item = findItem(s.view, name);
        QVERIFY2(item && card->isAncestorOf(item), name);
        QVERIFY2(contentTop(s.view, item) > last, name);
        last = contentTop(s.view, item);
    }
    // The picture depends on two things, the profile and the state, so both are set before it is
    // expected to change.
    s.tunnel.configured = true;
    s.tunnel.setState(ConnectionState::Connected);
    s.run(0);
    QVERIFY(image->property("source").toString().endsWith("Enable.svg"));
    QCOMPARE(image->property("status").toInt(), 1); // loaded
    s.tunnel.setState(ConnectionState::Connecting);
    s.run(0);
    // Connecting counts as not protected: the picture goes back at once and does not wait for the
    // tunnel to be down.
    QVERIFY(image->property("source").toString().endsWith("Disable.svg"));
}

// While the offer shows and the VPN is off, the price per month stands under the capsule in bold;
// a tap is the switch's tap.
void TestHomeView::priceLineUnderTheCapsule()
{
    Screen s;
    s.api.mainScript = {[] {
        return response(R"({"main":{"btn_type":"exp","ccept":false,"switch":"exp",
            "home_offer":{"enabled":true,"title":"Velmora за минуту"}},
            "tariffs":{"plans":[{"type":"month","price_current":"299"},{"type":"year","price_current":"1990"}]}})");
    }};
    QVERIFY(s.open());
    s.run(100);
    QQuickItem *line = findItem(s.view, "offerPriceLine");
    QVERIFY(line);
    // The line keeps its plain wording apart from the marked-up one in its inner text, where the
    // price is bold. The price is the yearly plan by the month: 1990 / 12 = 165.8, shown as 166.
    QCOMPARE(line->property("text").toString(), QString("от 166 ₽/мес при оплате за год"));
    QCOMPARE(textOf(s.view, "offerPriceText"), QString("от <b>166 ₽/мес</b> при оплате за год"));
    QVERIFY(contentTop(s.view, line) > contentTop(s.view, findItem(s.view, "statusCapsule")));
    QVERIFY(findItem(s.view, "statusCard")->isAncestorOf(line));
    QStringList sources;
    s.hub.observe(QStringLiteral("OpenPaywall"), &s.window,
                  [&](const QVariantMap &info) { sources << info.value("source").toString(); });
    click(&s.window, line);
    s.run(50);
    // The source is the switch's "switch_exp", whereas the button of the offer card reports
    // "open_buy"; this is how the tap is known to take the switch's path.
    QCOMPARE(sources, QStringList{"switch_exp"});

    // A configured tunnel that connects: the line goes while the VPN is not off.
    s.tunnel.configured = true;
    s.tunnel.setState(ConnectionState::Connecting);
    s.run(0);
    // The offer itself has not changed, so it is the state of the tunnel alone that takes the line
    // away and brings it back below.
    QVERIFY(!findItem(s.view, "offerPriceLine"));
    s.tunnel.setState(ConnectionState::Disconnected);
    s.run(0);
    QVERIFY(findItem(s.view, "offerPriceLine"));
}

void TestHomeView::reselectScrollsToTheTop_data()
{
    QTest::addColumn<QVariant>("object");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("home") << QVariant("home") << true;
    QTest::newRow("settings") << QVariant("settings") << false;
    QTest::newRow("mode") << QVariant("mode") << false;
    // The notification's value can be of any type; a number has to be ignored and must not be
    // taken for a tab's name.
    QTest::newRow("not text") << QVariant(1) << false;
}

void TestHomeView::reselectScrollsToTheTop()
{
    QFETCH(QVariant, object);
    QFETCH(bool, scrolls);
    Screen s;
    s.api.mainScript = {[] { return response(R"({"main":{"main_text":"Текст"}})"); }};
    QVERIFY(s.open());
    s.run(100);
    QQuickItem *scroller = findItem(s.view, "homeScroller");
    // Starts away from the top, so that both scrolling and staying put can be seen.
    scroller->setProperty("contentY", 200);
    s.hub.post(QStringLiteral("tabBarScrollToTop"), {{"object", object}});
    // The scrolling runs in real time, so this waits on the real clock. The rows that must not
    // scroll wait just as long, to give a wrong scroll the time to show.
    QTest::qWait(400);
    QCOMPARE(scroller->property("contentY").toReal(), scrolls ? 0.0 : 200.0);
}

// The tests open real windows and therefore need the full GUI application, not the core one that
// suffices for the parts without a view.
QTEST_MAIN(TestHomeView)
#include "tst_homeview.moc"
