/*
 * Checks what the subscription panel and the service management screen show and do for a given
 * service answer. A test fills a PaymentHarness with a panel, a published answer or a scripted
 * reply, builds a model over its services, and compares the model's texts, rows and signals, along
 * with the harness's records of opened links, events and fetches. Cancellation also runs through
 * the shared overlay center, so those tests install one that runs on the harness's manual clock.
 * Time there moves when a test advances it, while queued tasks still need the event loop to turn,
 * so the order of presses, waits and clock steps matters.
 */
#include "paymentharness.h"
#include "testing/manualclock.h"

#include "subscription/paymenttexts.h"
#include "subscription/servicemanagementmodel.h"
#include "subscription/subpanelmodel.h"
#include "subscription/subscriptiondialogs.h"
#include "ui/overlay/overlaycenter.h"

#include "testing/testpaths.h"
#include "testing/waitfor.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace subscription;
using namespace std::chrono_literals;

// Test data columns are stored and fetched by metatype, so the scripted answers need this to
// travel from the _data function to QFETCH.
Q_DECLARE_METATYPE(std::function<api::CancelServiceResponse()>)

namespace {

// The other fields stay at their defaults, so a test sets just those it is about.
api::SubPanel panelIn(const QString &state)
{
    api::SubPanel p;
    p.state = state;
    return p;
}

// The aggregate's order is text, action, link, while the parameters start with the action. A
// std::nullopt text and an empty one are different inputs: for support, the absent one gives a
// default title.
api::SubPanel::PrimaryCTA cta(const QString &action, std::optional<QString> text, std::optional<QString> link = {})
{
    return {std::move(text), action, std::move(link)};
}

// Flattens rows to "title=value" in order, so a single comparison covers the texts, their order
// and the absence of extra rows.
QStringList rowTexts(const QVariantList &rows)
{
    QStringList out;
    for (const QVariant &row : rows) {
        const QVariantMap m = row.toMap();
        out << m.value("title").toString() + u'=' + m.value("value").toString();
    }
    return out;
}

// Presses the shown dialog's button with this title.
void press(ui::OverlayCenter &center, const QString &title)
{
    // A failed check here returns from this helper alone; the calling test carries on with its
    // next line.
    QVERIFY(center.dialog());
    for (const ui::OverlayDialogButton &button : center.dialog()->buttons) {
        if (button.title == title) {
            // The loop walks the buttons of the dialog being shown, and handling one may close
            // that dialog, so it returns at once instead of stepping to the next button.
            center.handle(button);
            return;
        }
    }
    QFAIL("no such button");
}

// Installs an overlay center as the shared one for the length of a test. It keeps a reference to
// the clock, so declare it after the harness that owns the clock; a model declared after it is
// then destroyed before it.
struct Overlays {
    platform::ManualClock &clock;
    ui::OverlayCenter center;
    explicit Overlays(platform::ManualClock &c) : clock(c), center(environment(c))
    {
        ui::OverlayCenter::setShared(&center);
    }
    // The destructor's body runs before the members are destroyed, so the shared pointer is
    // cleared while the center still exists.
    ~Overlays() { ui::OverlayCenter::setShared(nullptr); }
    // Static because it is called from the constructor's initializer list, before the object is
    // complete. The center's timers run on the manual clock, so a test passes pauses by advancing
    // it.
    static ui::OverlayCenter::Environment environment(platform::ManualClock &c)
    {
        ui::OverlayCenter::Environment env;
        env.scheduler = &c;
        return env;
    }
};

} // namespace

// QTest runs the private slots in the order they are declared and pairs each test with the slot of
// the same name plus _data, calling the test once per row.
class TestSubscriptionPanel : public QObject {
    Q_OBJECT
private slots:
    // The expected dates are calendar days made from Unix seconds, so the zone is fixed before the
    // first test formats one. 1772366400 is noon on 1 March 2026 in UTC.
    void initTestCase() { qputenv("TZ", "UTC"); }
    void statusCard_data();
    void statusCard();
    void detailsOnlyWhileActive();
    void actionButton_data();
    void actionButton();
    void purchaseAndSupportTaps();
    void paymentStatusesAreNeverGuessedAsPaid_data();
    void paymentStatusesAreNeverGuessedAsPaid();
    void cancellationOutcomes_data();
    void cancellationOutcomes();
    void cancelDialogDatesAndRepeats();
    void managementFaceAndTexts();
    void managementLoading();
    void standinAnswerReadsInRussian();
};

void TestSubscriptionPanel::statusCard_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("colour");
    QTest::newRow("recurring") << "active_recurring"
                               << "Подписка активна"
                               << "Автопродление включено"
                               << "green";
    QTest::newRow("manual") << "active_manual"
                            << "Подписка активна"
                            << "Автопродление выключено"
                            << "green";
    QTest::newRow("expired") << "expired"
                             << "Подписка истекла"
                             << "Подписка истекла"
                             << "orange";
    QTest::newRow("refunded") << "refunded"
                              << "Возврат средств"
                              << "Возврат оформлен"
                              << "orange";
    QTest::newRow("blocked") << "blocked"
                             << "Доступ заблокирован"
                             << "Доступ ограничен"
                             << "red";
    QTest::newRow("none") << "none"
                          << "Нет подписки"
                          << "Нет подписки"
                          << "blue";
    // A state the model doesn't know reads as no subscription, with the same texts and colour as
    // "none", and so does an empty one.
    QTest::newRow("unknown word") << "trial"
                                  << "Нет подписки"
                                  << "Нет подписки"
                                  << "blue";
    QTest::newRow("empty") << ""
                           << "Нет подписки"
                           << "Нет подписки"
                           << "blue";
}

void TestSubscriptionPanel::statusCard()
{
    QFETCH(QString, state);
    QFETCH(QString, title);
    QFETCH(QString, status);
    QFETCH(QString, colour);
    PaymentHarness h;
    SubPanelModel model(panelIn(state), h.services());
    QCOMPARE(model.stateTitle(), title);
    QCOMPARE(model.statusText(), status);
    QCOMPARE(model.stateColor(), colour);
    // A title sent with the panel replaces the one derived from the state, but the status line
    // still comes from the state.
    api::SubPanel titled = panelIn(state);
    titled.title = "Премиум";
    model.setPanel(titled);
    QCOMPARE(model.stateTitle(), QString("Премиум"));
    QCOMPARE(model.statusText(), status);
}

// Walks one panel through successive edits; the model sees an edit when setPanel is called with
// the changed copy.
void TestSubscriptionPanel::detailsOnlyWhileActive()
{
    PaymentHarness h;
    api::SubPanel p = panelIn("active_manual");
    SubPanelModel model(p, h.services());
    QVERIFY(model.details().isEmpty()); // no divider without rows

    p.planName = "Год";
    p.price = "2 990 ₽";
    p.billingPeriod = "год";
    // A zero date counts as absent, so the row falls back to nextBillingDate and reads 1 March
    // 2026. With manual renewal that row is labelled as the end of access.
    p.validUntil = 0;
    p.nextBillingDate = 1772366400;
    model.setPanel(p);
    QCOMPARE(rowTexts(model.details()),
             (QStringList{"План=Год", "Стоимость=2 990 ₽ / год", "Доступ до=1 марта 2026"}));
    p.state = "active_recurring";
    p.billingPeriod = "";
    // 1767268800 is noon on 1 January 2026 in UTC. Now that validUntil is set it wins over
    // nextBillingDate, which still holds 1 March; the recurring state changes the label to the
    // next charge. The empty billing period drops the " / " from the price as well.
    p.validUntil = 1767268800;
    model.setPanel(p);
    QCOMPARE(rowTexts(model.details()),
             (QStringList{"План=Год", "Стоимость=2 990 ₽", "Следующее списание=1 января 2026"}));
    p.price = "";
    model.setPanel(p);
    QCOMPARE(rowTexts(model.details()), (QStringList{"План=Год", "Следующее списание=1 января 2026"}));
    // The plan and the dates are still filled in, so it is the state alone that hides the rows.
    p.state = "expired";
    model.setPanel(p);
    QVERIFY(model.details().isEmpty());
}

// The shown column is "cancel", "none", or "primary:" followed by the button's title.
void TestSubscriptionPanel::actionButton_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<std::optional<bool>>("canCancel");
    QTest::addColumn<std::optional<api::SubPanel::PrimaryCTA>>("button");
    QTest::addColumn<bool>("serviceActive");
    QTest::addColumn<QString>("shown");
    using B = std::optional<api::SubPanel::PrimaryCTA>;
    using C = std::optional<bool>;
    QTest::newRow("buy") << "expired" << C() << B(cta("buy", QString("Купить"))) << false << "primary:Купить";
    // An empty title hides a buy button, whereas support without a text falls back to a default
    // title in a row below.
    QTest::newRow("buy without text") << "expired" << C() << B(cta("buy", QString(""))) << false << "none";
    QTest::newRow("renew while active state")
        << "active_manual" << C() << B(cta("renew", QString("Продлить"))) << false << "none";
    // Renewal is hidden on either of two grounds: the panel's own state is active, or the
    // published answer says the service is active, even when the panel says expired.
    QTest::newRow("renew while service active")
        << "expired" << C() << B(cta("renew", QString("Продлить"))) << true << "none";
    QTest::newRow("support default title")
        << "blocked" << C() << B(cta("support", std::nullopt)) << false << "primary:Связаться с поддержкой";
    // A "cancel" action does not turn into a primary button; the cancel button depends on
    // canCancel, which is false here.
    QTest::newRow("cancel action") << "active_recurring" << C(false) << B(cta("cancel", QString("Отменить"))) << false
                                   << "none";
    QTest::newRow("unknown action") << "expired" << C() << B(cta("gift", QString("Подарок"))) << false << "none";
    // With canCancel true the cancel button is shown in place of the support action that came with
    // the panel.
    QTest::newRow("can cancel wins") << "active_recurring" << C(true) << B(cta("support", QString("Помощь"))) << false
                                     << "cancel";
}

void TestSubscriptionPanel::actionButton()
{
    QFETCH(QString, state);
    QFETCH(std::optional<bool>, canCancel);
    QFETCH(std::optional<api::SubPanel::PrimaryCTA>, button);
    QFETCH(bool, serviceActive);
    QFETCH(QString, shown);
    PaymentHarness h;
    if (serviceActive) {
        // Whether the service is active comes from the published answer and not from the panel, so
        // it is put in the harness before the model is built.
        h.response = api::APIResponse{};
        h.response->main.isActive = true;
    }
    api::SubPanel p = panelIn(state);
    p.canCancel = canCancel;
    p.primaryCta = button;
    SubPanelModel model(p, h.services());
    const QString got = model.showsCancelButton()    ? QString("cancel")
                        : model.showsPrimaryButton() ? "primary:" + model.primaryButtonTitle()
                                                     : QString("none");
    QCOMPARE(got, shown);
}

// Follows one tap through three kinds of link: a usable one is opened, an empty one on a renewal
// asks for the purchase flow, and an unusable one on support asks for the support flow.
void TestSubscriptionPanel::purchaseAndSupportTaps()
{
    PaymentHarness h;
    api::SubPanel p = panelIn("expired");
    p.primaryCta = cta("buy", QString("Купить"), QString("https://velmora.test/buy"));
    SubPanelModel model(p, h.services());
    QSignalSpy purchase(&model, &SubPanelModel::purchaseRequested);
    QSignalSpy support(&model, &SubPanelModel::supportRequested);
    model.primaryTapped();
    QCOMPARE(h.opened, QList<QUrl>{QUrl("https://velmora.test/buy")});
    QCOMPARE(h.events.last().value("target"), QString("subscription_buy"));

    p.primaryCta = cta("renew", QString("Продлить"), QString(""));
    model.setPanel(p);
    model.primaryTapped();
    // The count covers both taps so far: opening the buy link emitted no purchase request, and the
    // renewal with an empty link emitted one.
    QCOMPARE(purchase.size(), 1);

    p.primaryCta = cta("support", std::nullopt, QString("::не ссылка::"));
    model.setPanel(p);
    // Taken after the panel is replaced and just before the tap, so the comparison below covers
    // what the tap itself reports.
    const int events = h.events.size();
    model.primaryTapped();
    QCOMPARE(support.size(), 1);
    QCOMPARE(h.events.size(), events); // no target event without a link
    QCOMPARE(h.opened.size(), 1);
}

// Matching ignores case, as "PAID" and "Pending" show. A word outside the known ones, an empty
// status and a missing one end as "unknown", so a payment is not shown as successful without a
// word that says so.
void TestSubscriptionPanel::paymentStatusesAreNeverGuessedAsPaid_data()
{
    QTest::addColumn<std::optional<QString>>("status");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("symbol");
    using S = std::optional<QString>;
    QTest::newRow("succeeded") << S("succeeded") << "success"
                               << "checkmark.circle.fill";
    QTest::newRow("paid") << S("PAID") << "success"
                          << "checkmark.circle.fill";
    QTest::newRow("success") << S("success") << "success"
                             << "checkmark.circle.fill";
    QTest::newRow("pending mixed case") << S("Pending") << "pending"
                                        << "clock.fill";
    QTest::newRow("failed") << S("FAILED") << "failed"
                            << "xmark.circle.fill";
    QTest::newRow("cancelled") << S("cancelled") << "failed"
                               << "xmark.circle.fill";
    QTest::newRow("unknown word") << S("refunded") << "unknown"
                                  << "questionmark.circle.fill";
    QTest::newRow("empty") << S("") << "unknown"
                           << "questionmark.circle.fill";
    QTest::newRow("absent") << S() << "unknown"
                            << "questionmark.circle.fill";
}

// Sends the same status through both models, as they take history from different types: the panel
// from its own items, the management screen from the service user.
void TestSubscriptionPanel::paymentStatusesAreNeverGuessedAsPaid()
{
    QFETCH(std::optional<QString>, status);
    QFETCH(QString, kind);
    QFETCH(QString, symbol);
    PaymentHarness h;
    api::SubPanel p = panelIn("active_recurring");
    api::SubPanel::PaymentHistoryItem item;
    item.status = status;
    item.amount = "990 ₽";
    item.date = 1772366400;
    p.paymentHistory = QList<api::SubPanel::PaymentHistoryItem>{item};
    SubPanelModel panel(p, h.services());
    const QVariantMap row = panel.history().first().toMap();
    QCOMPARE(row.value("status").toString(), kind);
    QCOMPARE(row.value("symbol").toString(), symbol);
    QCOMPARE(row.value("date").toString(), QString("1 мар. 2026"));

    h.response = api::APIResponse{};
    api::ServiceUser user;
    user.service = api::ServiceData{};
    // The status is a plain string in this type, so an absent one is passed as empty; both are
    // expected to read as "unknown".
    user.paymentHistory = QList<api::PaymentHistoryData>{{"p1", 1772366400, "990 ₽", "Месяц", status.value_or("")}};
    h.response->serviceUser = user;
    ServiceManagementModel management(h.services());
    platform::testing::waitFor(management.loadServiceData());
    const QVariantMap own = management.history().first().toMap();
    QCOMPARE(own.value("status").toString(), kind);
    // The management screen writes the year with two digits, the panel with four, for the same
    // timestamp.
    QCOMPARE(own.value("date").toString(), QString("1 мар. 26"));
}

// An empty dialog column means the cancellation succeeds; otherwise it holds the title of the
// error dialog. The reason column is what the last tracked event must carry.
void TestSubscriptionPanel::cancellationOutcomes_data()
{
    QTest::addColumn<std::function<api::CancelServiceResponse()>>("answer");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("reason");
    using A = std::function<api::CancelServiceResponse()>;
    QTest::newRow("done") << A([] {
        return api::CancelServiceResponse{1, {}, {}};
    }) << ""
                          << "";
    // An answer that arrives with a code other than 1 is a refusal: the title says cancelling
    // failed, and the event has no reason to give.
    QTest::newRow("500") << A([] {
        return api::CancelServiceResponse{500, QString("t"), QString("m")};
    }) << "Не удалось отменить"
                         << "";
    QTest::newRow("2") << A([] {
        return api::CancelServiceResponse{2, {}, {}};
    }) << "Не удалось отменить"
                       << "";
    QTest::newRow("network") << A([]() -> api::CancelServiceResponse { throw platform::http::Error::url(-1009); })
                             << "Ошибка соединения"
                             << "NETWORK_ERROR";
    // An API error carries its own code into the event's reason and gets the title for a failed
    // cancellation, while the transport error above gets the connection title.
    QTest::newRow("decode") << A([]() -> api::CancelServiceResponse {
        throw api::APIError{"DECODE_ERROR", "Failed to decode response", std::nullopt};
    }) << "Не удалось отменить"
                            << "DECODE_ERROR";
    // An exception of another type is shown as a connection problem, with a lower-case reason that
    // keeps it apart from the transport error's "NETWORK_ERROR".
    QTest::newRow("other error") << A([]() -> api::CancelServiceResponse { throw std::runtime_error("x"); })
                                 << "Ошибка соединения"
                                 << "network_error";
}

// Drives one cancellation from the tap through the confirmation to its result, either a reloaded
// panel or an error dialog.
void TestSubscriptionPanel::cancellationOutcomes()
{
    QFETCH(std::function<api::CancelServiceResponse()>, answer);
    QFETCH(QString, dialog);
    QFETCH(QString, reason);
    PaymentHarness h;
    Overlays overlays(h.clock);
    h.cancellation = answer;
    api::SubPanel before = panelIn("active_recurring");
    before.canCancel = true;
    // The reloaded panel has a different state from the first one, so a model that kept its old
    // panel would fail the check on success.
    h.mainConfig = [] {
        api::APIResponse fresh;
        fresh.subPanel = panelIn("active_manual");
        return fresh;
    };
    auto model = std::make_unique<SubPanelModel>(before, h.services());
    model->cancelTapped();
    QCOMPARE(overlays.center.dialog()->id, cancelSubscriptionDialogId);
    press(overlays.center, "Отключить");
    QVERIFY(overlays.center.dialogWorking());

    if (dialog.isEmpty()) {
        // Two turns of the event loop let the cancellation's answer come back while the manual
        // clock stands still, so the checks below show that the reload waits for time to pass and
        // that the dialog stays busy meanwhile.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(overlays.center.dialogWorking()); // reloads 2 s later
        QCOMPARE(h.mainFetches, 0);
        h.clock.advance(2000ms);
        // Advancing the clock releases the delay, but the fetch and the panel update still finish
        // on the event loop, hence the waiting forms of the checks.
        QTRY_COMPARE(h.mainFetches, 1);
        QTRY_VERIFY(!overlays.center.dialogWorking());
        QCOMPARE(model->panel().state, QString("active_manual"));
        QVERIFY(h.events.last().isEmpty());
        return;
    }
    // The error dialog follows the confirmation, so the confirmation must finish before the clock
    // is advanced over the pause between them.
    QTRY_VERIFY(!overlays.center.dialogWorking());
    h.clock.advance(1000ms); // the pause between dialogs
    QTRY_VERIFY(overlays.center.dialog() && overlays.center.dialog()->id == subscriptionErrorDialogId);
    QCOMPARE(overlays.center.dialog()->title, dialog);
    QVERIFY(overlays.center.dialog()->message->contains(supportEmail()));
    QCOMPARE(h.events.last().value("reason"), reason);
    // A failed cancellation does not reload the configuration, so the panel stays as it was.
    QCOMPARE(h.mainFetches, 0);
}

void TestSubscriptionPanel::cancelDialogDatesAndRepeats()
{
    PaymentHarness h;
    Overlays overlays(h.clock);
    api::SubPanel p = panelIn("active_recurring");
    p.nextBillingDate = 1772366400; // not consulted by the confirmation
    SubPanelModel model(p, h.services());
    model.cancelTapped();
    // A second tap while the confirmation is open must not queue another copy behind it.
    model.cancelTapped();
    QCOMPARE(overlays.center.dialogQueue().size(), 0);
    QVERIFY(overlays.center.dialog()->message->startsWith("Подписка перестанет продлеваться, и"));
    press(overlays.center, "Оставить подписку");
    QVERIFY(!overlays.center.dialog());

    p.validUntil = 1772366400;
    model.setPanel(p);
    // Passes the pause between dialogs, so that the confirmation can be shown again after the one
    // just closed.
    h.clock.advance(1000ms);
    model.cancelTapped();
    QVERIFY(overlays.center.dialog()->message->contains("после 1 марта 2026 доступ"));
    overlays.center.handle(overlays.center.dialog()->cancelButton()); // a click outside runs nothing
    QCoreApplication::processEvents();
    QVERIFY(!overlays.center.dialogWorking());
}

// Covers which face the management screen takes, then the texts of its own card for an active and
// an inactive service.
void TestSubscriptionPanel::managementFaceAndTexts()
{
    PaymentHarness h;
    h.response = api::APIResponse{};
    h.response->subPanel = panelIn("expired");
    api::ServiceUser user;
    api::ServiceData data;
    data.planName = "Год";
    data.price = "2 990 ₽";
    // The word "каждый" is removed wherever it occurs, not just at the start, so this period
    // becomes "год, раз" in the price row below.
    data.billingPeriod = "каждый год, каждый раз";
    data.nextBillingDate = 1772366400;
    data.isActive = true;
    user.service = data;
    h.response->serviceUser = user;
    QVERIFY(ServiceManagementModel(h.services()).showsPanel());
    // A service passed in explicitly keeps the screen on its own card, even though a panel is
    // published.
    QVERIFY(!ServiceManagementModel(h.services(), data.toServiceInfo()).showsPanel());

    h.response->subPanel.reset();
    ServiceManagementModel model(h.services());
    QVERIFY(!model.showsPanel());
    platform::testing::waitFor(model.loadServiceData());
    QCOMPARE(h.mainFetches, 0); // the published answer is enough
    QCOMPARE(model.cardTitle(), QString("Ваша подписка"));
    QCOMPARE(model.statusText(), QString("Включено"));
    QCOMPARE(rowTexts(model.rows()), (QStringList{"План=Год", "Стоимость=2 990 ₽ / год, раз",
                                                  "Следующий платеж=1 марта 2026"}));

    data.isActive = false;
    data.billingPeriod = "";
    data.nextBillingDate.reset();
    // These are copies, so a change to data reaches the model after it is assigned to the user,
    // the user to the response, and the service data is loaded again.
    user.service = data;
    h.response->serviceUser = user;
    platform::testing::waitFor(model.loadServiceData());
    QCOMPARE(model.cardTitle(), QString("Автопродление"));
    QCOMPARE(model.statusText(), QString("Выключено"));
    // Without a next billing date its row is gone. An empty period leaves the separator after the
    // price here, unlike on the panel, which drops it.
    QCOMPARE(rowTexts(model.rows()), (QStringList{"План=Год", "Стоимость=2 990 ₽ / "}));
}

void TestSubscriptionPanel::managementLoading()
{
    PaymentHarness h;
    // A fetch that throws must end inside the model: the load still completes and leaves the
    // screen without a service.
    h.mainConfig = []() -> api::APIResponse { throw platform::http::Error::url(-1009); };
    ServiceManagementModel model(h.services());
    platform::testing::waitFor(model.loadServiceData());
    QVERIFY(!model.hasService()); // nothing loaded, nothing shown

    h.mainConfig = [] {
        api::APIResponse fresh;
        fresh.serviceUser = api::ServiceUser{};
        return fresh;
    };
    platform::testing::waitFor(model.loadServiceData());
    QVERIFY(!model.hasService());
    QVERIFY(model.history().isEmpty());
    // The failed attempt counts too: one fetch threw and one brought a user without a plan. The
    // second happened because nothing usable was published after the first.
    QCOMPARE(h.mainFetches, 2);

    // Appearing uses a published plan; the refresh action asks the service all the same.
    api::ServiceUser user;
    // A default-constructed plan is enough to count as a service; what matters is that it is
    // present.
    user.service = api::ServiceData{};
    // This test does not set h.response itself, so the line relies on it already holding an answer
    // by now.
    h.response->serviceUser = user;
    platform::testing::waitFor(model.loadServiceData(false));
    QCOMPARE(h.mainFetches, 2);
    QVERIFY(model.hasService());
    platform::testing::waitFor(model.loadServiceData(true));
    QCOMPARE(h.mainFetches, 3);
    QVERIFY(!model.hasService()); // the fresh answer has no plan
}

// The service stand-in's default answer (a subscriber's configuration) reads as the service's own
// would: what the subscription panel and the management screen show of it is Russian.
void TestSubscriptionPanel::standinAnswerReadsInRussian()
{
    QFile fixture(VELMORA_FIXTURE_PATH("/service-standin/main.json"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    PaymentHarness h;
    h.response = api::APIResponse::fromJsonData(fixture.readAll());
    // Checked before the optionals are dereferenced below, so a fixture without one of these parts
    // fails the test here.
    QVERIFY(h.response && h.response->subPanel && h.response->serviceUser);
    SubPanelModel panel(*h.response->subPanel, h.services());
    ServiceManagementModel management(h.services());
    platform::testing::waitFor(management.loadServiceData());
    QStringList shown = rowTexts(panel.details()) + rowTexts(management.rows());
    shown << panel.stateTitle() << panel.statusText() << management.cardTitle() << management.statusText();
    // Four of the texts are added whatever the fixture holds, so more than six means at least
    // three rows came from it; otherwise the loop could pass with hardly anything to look at.
    QVERIFY(shown.size() > 6);
    // Two Latin letters in a row count as untranslated text; a single one is let through.
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]{2,}"));
    for (const QString &text : shown)
        QVERIFY2(!latin.match(text).hasMatch(), qPrintable(text));
}

// Runs on a QCoreApplication without a GUI, which still supplies the event loop the waits need.
// The moc include below is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSubscriptionPanel)
#include "tst_subscriptionpanel.moc"
