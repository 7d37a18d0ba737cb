/*
 * Tests two ways to pay: a plan chosen on the tariff screen, and a store page opened under a
 * cover. A test sets canned answers on its own PaymentHarness, builds a model or launcher from
 * h.services(), drives it as the user would, then reads back what the harness recorded: requests,
 * errors, events, posts, refusals and stored defaults. Time is the harness clock, moved by hand,
 * so waits and time limits are checked to the millisecond without real delay. Where work runs from
 * the event loop, the QTRY macros or processEvents let it run before the result is checked.
 */
#include "paymentharness.h"

#include "home/homesignals.h"
#include "subscription/optionsviewmodel.h"
#include "subscription/storelauncher.h"
#include "subscription/tariffscreenmodel.h"
#include "testing/waitfor.h"

#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace subscription;
using namespace std::chrono_literals;

// QTest::addColumn and QFETCH carry values through Qt's meta-type system, so the function type has
// to be declared before a data table can hold it.
Q_DECLARE_METATYPE(std::function<api::ActivationResponse()>)

namespace {

// Two plans, "month" first, so a screen that selects index 0 pays for the month. An empty
// activation string stands for a configuration without a usable address.
api::OptionsConfig options(const QString &activation = QStringLiteral("https://api.velmora.test/pay/activate"))
{
    return optionsWith({planCoded("month"), planCoded("year", "9 990")}, activation);
}

// Leaving out the result gives an answer that carries no code at all, which is a separate case
// from an unknown or negative code.
api::ActivationResponse reply(std::optional<qint64> result, std::optional<QString> link = std::nullopt,
                              std::optional<QString> title = std::nullopt,
                              std::optional<QString> message = std::nullopt)
{
    return {result, link, title, message};
}

// Runs one payment request to its end.
void pay(OptionsViewModel &model, std::optional<api::OptionsConfig> config = options())
{
    // Blocks until the task has finished, so a test can check errors and flags on the next line. A
    // config of std::nullopt passes through as a missing configuration.
    platform::testing::waitFor(model.proceedToPayment(std::move(config)));
}

api::APIResponse responseWithPanel(const QString &state, std::optional<qint64> validUntil = std::nullopt)
{
    api::APIResponse r;
    api::SubPanel panel;
    panel.state = state;
    panel.validUntil = validUntil;
    r.subPanel = panel;
    return r;
}

// The defaults give the one combination that opens the store: page enabled and accept true.
// Changing either argument makes a response for which the launcher must stay closed.
api::APIResponse storeEnabled(bool enabled = true, std::optional<bool> accept = true)
{
    api::APIResponse r;
    api::OptionsConfig o;
    o.storePage = api::OptionsConfig::StorePage{enabled};
    o.accept = accept;
    r.options = o;
    return r;
}

} // namespace

// Qt Test runs the private slots as tests and feeds each x() from the rows of x_data(), so the two
// names of a pair must be kept in step.
class TestPaymentFlow : public QObject {
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void failures_data();
    void failures();
    void choiceAndAddressAreCheckedFirst();
    void requestsWaitThreeSecondsOnTheContinuousClock();
    void snapshotIsTakenBeforeTheRequestAndArmedByAPage();
    void externalPageThatCannotOpenIsAFailure();
    void consentIsOfferedAtMostThreeTimes();
    void closingThePaymentSheet();
    void activeSubscriptionAfterPaymentReturnsHome();
    void storeStaysClosedWithoutTheStorePage_data();
    void storeStaysClosedWithoutTheStorePage();
    void storePageAfterTheSpinner();
    void storeFallsBackToTheTariffScreen_data();
    void storeFallsBackToTheTariffScreen();
    void storeLeftWhileLoadingDropsTheLateAnswer();
    void storePaymentFlowEnds();
};

void TestPaymentFlow::replies_data()
{
    QTest::addColumn<std::function<api::ActivationResponse()>>("answer");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");
    using A = std::function<api::ActivationResponse()>;
    QTest::newRow("no result") << A([] { return reply(std::nullopt); }) << "Ошибка"
                               << "Что-то пошло не так. Попробуйте позже.\n\nКод: PAY-02"
                               << "no_result_code";
    QTest::newRow("500 with addresses") << A([] {
        return reply(500, {}, QString("https://evil.example/x"), QString("Платёж 10.1.2.3:8080"));
    }) << "Ошибка сервера"
                                        << "Платёж\n\nКод: PAY-500"
                                        << "server_500";
    // A server title is not used without a server message: "Сбой" is dropped and the generic pair
    // appears.
    QTest::newRow("500 without message") << A([] { return reply(500, {}, QString("Сбой")); }) << "Ошибка"
                                         << "Ошибка сервера. Попробуйте позже.\n\nКод: PAY-500"
                                         << "server_500";
    // The link is there to show that a 505 stays an error even when the answer carries an address.
    QTest::newRow("505") << A([] { return reply(505, QString("https://pay.example/p")); }) << "Ошибка"
                         << "Ошибка сервера. Обратитесь в поддержку.\n\nКод: PAY-505"
                         << "server_505";
    QTest::newRow("result code 403") << A([] { return reply(403); }) << "Ошибка"
                                     << "Ошибка оплаты. Попробуйте позже.\n\nКод: PAY-R403"
                                     << "unknown_result_403";
    // The number goes into the texts as it is, minus sign included: -7 gives "PAY-R-7" and
    // "unknown_result_-7".
    QTest::newRow("negative result") << A([] { return reply(-7); }) << "Ошибка"
                                     << "Ошибка оплаты. Попробуйте позже.\n\nКод: PAY-R-7"
                                     << "unknown_result_-7";
    QTest::newRow("200 empty link") << A([] { return reply(200, QString("")); }) << "Ошибка"
                                    << "Не удалось открыть оплату. Попробуйте позже.\n\nКод: PAY-01"
                                    << "empty_url";
    // A success code with a link that cannot be parsed ends just like an empty link, with the same
    // text and the same reason.
    QTest::newRow("300 unparsable link") << A([] { return reply(300, QString("https://exa mple/%%")); }) << "Ошибка"
                                         << "Не удалось открыть оплату. Попробуйте позже.\n\nКод: PAY-01"
                                         << "empty_url";
}

// Checks one failed payment from request to message. failures() calls this body too, so whatever
// is asserted here must hold both for answers with an error in them and for thrown errors.
void TestPaymentFlow::replies()
{
    QFETCH(std::function<api::ActivationResponse()>, answer);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    PaymentHarness h;
    h.activation = answer;
    OptionsViewModel model(h.services());
    model.setSelectedOption(planCoded("month"));
    pay(model);
    QCOMPARE(h.activationCalls, QStringList{"https://api.velmora.test/pay/activate month c"});
    QCOMPARE(h.errors.size(), 1);
    QCOMPARE(h.errors.first().first, title);
    QCOMPARE(h.errors.first().second, message);
    QCOMPARE(h.events.last().value("reason"), reason);
    QCOMPARE(h.events.last().value("plan"), QString("month"));
    // A failure must leave the model idle with no page and no mark of an opened payment. If
    // processing stayed on, the user could not try again.
    QVERIFY(!model.isProcessing());
    QVERIFY(!model.webURL());
    QVERIFY(!model.didOpenPayment());
}

void TestPaymentFlow::failures_data()
{
    QTest::addColumn<std::function<api::ActivationResponse()>>("answer");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");
    using A = std::function<api::ActivationResponse()>;
    // Wraps an HTTP status in an answer that throws when it is called, so the error arises inside
    // the request and not while the table is built. The status is captured by value because the
    // function runs long after this call has returned.
    auto api = [](int status) {
        return A([status]() -> api::ActivationResponse { throw api::APIError::fromHttpStatus(status); });
    };
    QTest::newRow("forbidden") << api(403) << "Ошибка авторизации"
                               << "Перезапустите приложение и попробуйте снова."
                               << "api_error_FORBIDDEN";
    QTest::newRow("rate limit") << api(429) << "Слишком много запросов"
                                << "Пожалуйста, подождите немного и попробуйте снова."
                                << "api_error_RATE_LIMIT";
    // A status with no wording of its own gets the general text, while the reported reason still
    // names the status.
    QTest::newRow("http 502") << api(502) << "Ошибка"
                              << "Не удалось выполнить запрос. Попробуйте позже.\n\nКод: PAY-01"
                              << "api_error_HTTP_502";
    QTest::newRow("no answer from the network")
        << A([]() -> api::ActivationResponse { throw platform::http::Error::url(-1009); }) << "Ошибка соединения"
        << "Проверьте интернет и попробуйте снова.\n\nКод: PAY-01"
        << "api_error_NETWORK_ERROR";
    // The user reads the same title and advice as for a lost connection; only the code, PAY-02
    // against PAY-01, and the reason "unknown" tell the two apart.
    QTest::newRow("not an API error") << A([]() -> api::ActivationResponse { throw std::runtime_error("bug"); })
                                      << "Ошибка соединения"
                                      << "Проверьте интернет и попробуйте снова.\n\nКод: PAY-02"
                                      << "unknown";
}

void TestPaymentFlow::failures()
{
    // QFETCH reads the row of the test now running, so calling replies() here checks it against
    // the rows of failures_data().
    replies();
}

// Six attempts are made with no clock movement between them. The first five are turned down before
// any request, and the sixth still goes out, which shows that a refused attempt does not start the
// three-second wait.
void TestPaymentFlow::choiceAndAddressAreCheckedFirst()
{
    PaymentHarness h;
    OptionsViewModel model(h.services());
    pay(model);
    model.setSelectedOption(api::OptionsConfig::FeatureMode{}); // a plan without a code
    pay(model);
    model.setSelectedOption(planCoded("month"));
    pay(model, options(""));
    pay(model, std::nullopt);
    // The signed request goes to the service's own hosts only.
    pay(model, options("https://collector.example/pay"));
    pay(model, options("http://api.velmora.test:80/pay/activate")); // raised to https, accepted
    QCOMPARE(h.activationCalls.size(), 1);
    // Only the foreign host is logged as a refusal. The empty address and the missing
    // configuration give the user the same message but leave no entry here.
    QCOMPARE(h.refusals, QStringList{"payment host refused: collector.example"});
    QStringList messages;
    for (const auto &e : h.errors)
        messages << e.second;
    const QString unavailable = "Сервис временно недоступен. Попробуйте позже.\n\nКод: PAY-01";
    // Only the first five messages are compared, as the sixth attempt reaches the server and may
    // add an error of its own.
    QCOMPARE(messages.mid(0, 5),
             (QStringList{"Выберите вариант", "Выберите вариант", unavailable, unavailable, unavailable}));
    QVERIFY(!h.defaults.contains("pay_snap_taken") || h.activationCalls.size() == 1);
}

// The first request goes out at 0 s. At 1.2 s there are 1.8 s left, shown as 2; at 2.5 s there is
// 0.5 s left, shown as 1; at 3.0 s the next request passes. The remainder is rounded up, so the
// user is never told to wait 0 seconds, and refused attempts do not restart the wait.
void TestPaymentFlow::requestsWaitThreeSecondsOnTheContinuousClock()
{
    PaymentHarness h;
    h.activation = [] { return reply(505); };
    OptionsViewModel model(h.services());
    model.setSelectedOption(planCoded("month"));
    pay(model);
    h.clock.advance(1200ms);
    // A wall clock set back an hour changes nothing.
    h.clock.setWallTime(h.clock.now().addSecs(-3600));
    pay(model);
    h.clock.advance(1300ms);
    pay(model);
    h.clock.advance(500ms);
    pay(model);
    QCOMPARE(h.activationCalls.size(), 2);
    QCOMPARE(h.errors.at(1).first, QString("Подождите"));
    QCOMPARE(h.errors.at(1).second, QString("Пожалуйста, подождите 2 сек. перед следующей попыткой."));
    QCOMPARE(h.errors.at(2).second, QString("Пожалуйста, подождите 1 сек. перед следующей попыткой."));
}

void TestPaymentFlow::snapshotIsTakenBeforeTheRequestAndArmedByAPage()
{
    PaymentHarness h;
    h.response = responseWithPanel("expired", 1700000000);
    // The checks run inside the request itself, the only moment at which the order of writing can
    // be seen. A throw here would surface as a payment error, so the empty error list below proves
    // that both conditions held.
    h.activation = [&h] {
        // Written before the request leaves, armed only by an opened page.
        if (!h.defaults.boolValue("pay_snap_taken").value_or(false)) throw std::runtime_error("no snapshot");
        // The default of true makes a missing key fail as well: the flag must have been written as
        // false, not just left out.
        if (h.defaults.boolValue("pay_snap_armed").value_or(true)) throw std::runtime_error("armed early");
        return reply(200, QString("HTTP://pay.example:80/p?id=1"));
    };
    OptionsViewModel model(h.services());
    model.setSelectedOption(planCoded("month"));
    pay(model);
    QVERIFY(h.errors.isEmpty());
    QCOMPARE(h.defaults.stringValue("pay_snap_state"), std::optional<QString>("expired"));
    QCOMPARE(h.defaults.intValue("pay_snap_valid_until"), std::optional<qint64>(1700000000));
    QCOMPARE(h.defaults.stringValue("pay_snap_plan"), std::optional<QString>("month"));
    // 1290 is the number read from the price text of the "month" plan; the snapshot keeps a number
    // and not the text.
    QCOMPARE(h.defaults.doubleValue("pay_snap_price"), std::optional<double>(1290));
    QCOMPARE(h.defaults.boolValue("pay_snap_armed"), std::optional<bool>(true));
    QVERIFY(model.webURL());
    QCOMPARE(model.webURL()->url, QUrl("https://pay.example/p?id=1"));
    QVERIFY(model.webURL()->fullscreen);
    QVERIFY(model.isProcessing()); // until the page is on screen
    QVERIFY(model.didOpenPayment());

    // A price without digits removes the old price.
    h.clock.advance(3s);
    // A 505 opens no page, so the new snapshot must leave the armed flag false even though the
    // earlier payment had set it to true.
    h.activation = [] { return reply(505); };
    model.setSelectedOption(planCoded("year", "бесплатно"));
    pay(model);
    QVERIFY(!h.defaults.contains("pay_snap_price"));
    QCOMPARE(h.defaults.boolValue("pay_snap_armed"), std::optional<bool>(false));
}

// Result 300 sends the link out of the app, while 200 shows it in the app's own page. With no page
// to wait for, processing ends as soon as the link has been handed over, and webURL stays empty.
void TestPaymentFlow::externalPageThatCannotOpenIsAFailure()
{
    PaymentHarness h;
    h.activation = [] { return reply(300, QString("https://pay.example/p")); };
    OptionsViewModel model(h.services());
    model.setSelectedOption(planCoded("month"));
    pay(model);
    QCOMPARE(h.opened, QList<QUrl>{QUrl("https://pay.example/p")});
    QVERIFY(model.didOpenPayment());
    QVERIFY(!model.webURL());
    QVERIFY(!model.isProcessing());
    QVERIFY(h.errors.isEmpty());

    // The opener now reports failure, and the payment must not count as opened. The clock moves on
    // so that the three-second wait cannot be the cause of the one expected error.
    h.openSucceeds = false;
    h.clock.advance(3s);
    OptionsViewModel second(h.services());
    second.setSelectedOption(planCoded("month"));
    pay(second);
    QVERIFY(!second.didOpenPayment());
    QCOMPARE(h.errors.size(), 1);
    QCOMPARE(h.errors.first().second, QString("Не удалось открыть оплату. Попробуйте позже.\n\nКод: PAY-01"));
}

void TestPaymentFlow::consentIsOfferedAtMostThreeTimes()
{
    PaymentHarness h;
    h.activation = [] { return reply(505); };
    api::OptionsConfig config = options();
    config.agreeReccur = true;
    // Starting at 2 leaves exactly one showing: the first tap raises the count to 3, and the next
    // tap goes straight to payment.
    h.defaults.setInt(TariffScreenModel::consentCountKey, 2);
    TariffScreenModel screen(config, h.services());
    screen.appear();
    QCOMPARE(screen.selectedIndex(), 0);

    screen.continueTapped();
    QVERIFY(screen.consentShown());
    QCOMPARE(screen.consentShownCount(), 3);
    screen.dismissConsent(); // "Отмена": no payment
    // A request started by mistake would run from the event loop, so the queue is emptied before
    // checking that none was sent.
    QCoreApplication::processEvents();
    QVERIFY(h.activationCalls.isEmpty());

    screen.continueTapped(); // the third showing was the last
    QVERIFY(!screen.consentShown());
    QTRY_COMPARE(h.activationCalls.size(), 1);

    // The same screen offers consent again after this write, so the count is taken from the stored
    // defaults at the tap and not from a copy made when the screen was built.
    h.defaults.setInt(TariffScreenModel::consentCountKey, 0);
    h.clock.advance(3s);
    screen.select(1);
    screen.continueTapped();
    QVERIFY(screen.consentShown());
    // Confirming pays for the plan selected at that time, here index 1, "year". A confirmation
    // that fell back to the first plan would fail the check on the last call.
    screen.confirmConsent();
    QTRY_COMPARE(h.activationCalls.size(), 2);
    QVERIFY(h.activationCalls.last().endsWith("year c"));
}

// Ends the sheet in two ways. Going back from its first page only clears the address; a completed
// page posts a refresh and then the switch to home. The final count of two requests also proves
// that the tap made during processing sent nothing.
void TestPaymentFlow::closingThePaymentSheet()
{
    PaymentHarness h;
    h.activation = [] { return reply(200, QString("https://pay.example/p")); };
    TariffScreenModel screen(options(), h.services());
    QSignalSpy url(&screen, &TariffScreenModel::paymentUrlChanged);
    screen.appear();

    screen.continueTapped();
    QTRY_COMPARE(screen.paymentUrl(), QUrl("https://pay.example/p"));
    screen.continueTapped(); // ignored while the request runs
    // Processing lasts until the page reports that it is visible, so the address alone does not
    // free the button.
    screen.pageShown();
    QVERIFY(!screen.isProcessing());
    screen.pageBackAtRoot();
    QVERIFY(screen.paymentUrl().isEmpty());
    QVERIFY(h.posts.isEmpty()); // left by back at the first page: nothing to check

    h.clock.advance(3s);
    screen.continueTapped();
    QTRY_VERIFY(!screen.paymentUrl().isEmpty());
    screen.pageCompleted();
    screen.sheetDismissed(); // the sheet's own report after it has gone changes nothing
    QCOMPARE(h.postNames(), (QStringList{"RefreshMainAPI", "SwitchToHome"}));
    QCOMPARE(h.activationCalls.size(), 2);
}

// An active state matters only once a payment page has been opened, or a user who already has a
// subscription would be sent home on any update. Of the three later updates, "expired" posts
// nothing and the two active states post once each: repeats are not merged.
void TestPaymentFlow::activeSubscriptionAfterPaymentReturnsHome()
{
    PaymentHarness h;
    TariffScreenModel screen(options(), h.services());
    screen.configurationUpdated(responseWithPanel("active_recurring"));
    QVERIFY(h.posts.isEmpty()); // no page was opened yet
    h.activation = [] { return reply(300, QString("https://pay.example/p")); };
    screen.appear();
    screen.continueTapped();
    QTRY_VERIFY(screen.viewModel().didOpenPayment());
    screen.configurationUpdated(responseWithPanel("expired"));
    screen.configurationUpdated(responseWithPanel("active_manual"));
    screen.configurationUpdated(responseWithPanel("active_recurring"));
    QCOMPARE(h.postNames(), (QStringList{"SwitchToHome", "SwitchToHome"}));
}

void TestPaymentFlow::storeStaysClosedWithoutTheStorePage_data()
{
    QTest::addColumn<std::optional<api::APIResponse>>("response");
    QTest::newRow("no configuration") << std::optional<api::APIResponse>();
    QTest::newRow("no tariffs") << std::optional<api::APIResponse>(api::APIResponse{});
    QTest::newRow("disabled") << std::optional<api::APIResponse>(storeEnabled(false));
    // A missing accept value is treated as a refusal, not as consent.
    QTest::newRow("not accepted") << std::optional<api::APIResponse>(storeEnabled(true, std::nullopt));
}

// The native screen is expected by the time launch() returns, with no event loop run in between.
// No session, page log or event may remain, as the store was never shown.
void TestPaymentFlow::storeStaysClosedWithoutTheStorePage()
{
    QFETCH(std::optional<api::APIResponse>, response);
    PaymentHarness h;
    h.response = response;
    StoreLauncher launcher(h.services());
    int native = 0;
    launcher.launch("sub_verify", [&] { ++native; });
    QCOMPARE(native, 1);
    QVERIFY(!launcher.session());
    QCOMPARE(h.pageLogs, 0);
    QVERIFY(h.events.isEmpty());
}

void TestPaymentFlow::storePageAfterTheSpinner()
{
    PaymentHarness h;
    h.response = storeEnabled();
    h.storeAnswer = {1, QString("http://velmora.test/store?u=1")};
    StoreLauncher launcher(h.services());
    int native = 0;
    launcher.launch("switch_exp", [&] { ++native; });
    // Adding 10 instead of 1 would show which of the two callbacks ran. The single page log below
    // confirms that the second tap did not open another cover.
    launcher.launch("switch_exp", [&] { native += 10; }); // a second tap is ignored
    QVERIFY(launcher.session());
    QCOMPARE(h.pageLogs, 1);
    QCOMPARE(h.events.first().value("screen"), QString("store"));
    // The fetch starts from the event loop, after launch() has returned. The clock may move only
    // once it has begun, or the answer's delay would be counted from a later time than the test
    // expects.
    QTRY_COMPARE(h.storeCalls, 1);

    h.clock.advance(100ms); // the address arrives: snapshot now, page not before 0.5 s
    QTRY_VERIFY(h.defaults.boolValue("pay_snap_taken").value_or(false));
    QCOMPARE(h.defaults.stringValue("pay_snap_plan"), std::optional<QString>("store"));
    QVERIFY(!launcher.session()->url);
    QCOMPARE(h.defaults.boolValue("pay_snap_armed"), std::optional<bool>(false));
    // 100 ms plus 399 ms makes 499 ms, one short of the minimum spinner time, so the page must
    // still be held back. The next millisecond reaches 500 and releases it, and only then is the
    // snapshot armed.
    h.clock.advance(399ms);
    QCoreApplication::processEvents();
    QVERIFY(!launcher.session()->url);
    h.clock.advance(1ms);
    QTRY_VERIFY(launcher.session()->url);
    QCOMPARE(*launcher.session()->url, QUrl("https://velmora.test/store?u=1"));
    QCOMPARE(h.defaults.boolValue("pay_snap_armed"), std::optional<bool>(true));
    QCOMPARE(native, 0);
}

void TestPaymentFlow::storeFallsBackToTheTariffScreen_data()
{
    QTest::addColumn<api::StoreOpenResponse>("answer");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QStringList>("refusals");
    // The answer itself is good but would come at 9000 ms, while the test stops the clock at 8000
    // ms, so only the time limit can end this row. The others answer at 100 ms and fail by their
    // content.
    QTest::newRow("no answer in 8 s") << api::StoreOpenResponse{1, QString("https://velmora.test/s")} << 9000
                                      << QStringList{};
    // The link is valid here, so the zero result alone must be enough to turn the store down.
    QTest::newRow("store 0") << api::StoreOpenResponse{0, QString("https://velmora.test/s")} << 100 << QStringList{};
    QTest::newRow("empty link") << api::StoreOpenResponse{1, QString("")} << 100 << QStringList{};
    QTest::newRow("outside host") << api::StoreOpenResponse{1, QString("https://shop.example/s")} << 100
                                  << QStringList{"store host refused: shop.example"};
}

void TestPaymentFlow::storeFallsBackToTheTariffScreen()
{
    QFETCH(api::StoreOpenResponse, answer);
    QFETCH(int, delayMs);
    QFETCH(QStringList, refusals);
    PaymentHarness h;
    h.response = storeEnabled();
    h.storeAnswer = answer;
    h.storeDelay = platform::Duration(delayMs);
    StoreLauncher launcher(h.services());
    int native = 0;
    launcher.launch("sub_verify", [&] { ++native; });
    QTRY_COMPARE(h.storeCalls, 1);
    h.clock.advance(8000ms);
    QTRY_VERIFY(!launcher.session());
    QCOMPARE(native, 0); // only once the cover has gone
    // The session ends first and the tariff screen opens on the dismissal report, so a caller that
    // never sends this report would never see the fallback. This path posts nothing: the user goes
    // on to another screen and has not left the flow.
    launcher.handleCoverDismissed();
    QCOMPARE(native, 1);
    QVERIFY(h.posts.isEmpty());
    QCOMPARE(h.refusals, refusals);
}

// The user leaves at 2 s and the answer falls due at 3 s. It must neither bring the session back
// nor write a snapshot, for no payment page was shown.
void TestPaymentFlow::storeLeftWhileLoadingDropsTheLateAnswer()
{
    PaymentHarness h;
    h.response = storeEnabled();
    h.storeAnswer = {1, QString("https://velmora.test/s")};
    h.storeDelay = 3000ms;
    StoreLauncher launcher(h.services());
    int native = 0;
    launcher.launch("sub_verify", [&] { ++native; });
    QTRY_COMPARE(h.storeCalls, 1);
    h.clock.advance(2000ms);
    launcher.leftWithoutPaying();
    h.clock.advance(1000ms);
    QCoreApplication::processEvents();
    QVERIFY(!launcher.session());
    QVERIFY(!h.defaults.contains("pay_snap_taken"));
    launcher.handleCoverDismissed();
    QCOMPARE(h.postNames(), (QStringList{"StoreCoverDismissed", "RefreshMainAPI"}));
    // Leaving without paying still asks for fresh data but forbids polling, as there is no payment
    // result to wait for.
    QCOMPARE(h.posts.at(1).second.value("allowPolling"), QVariant(false));
    // The fallback belongs to store failures; a user who closed the cover must not be met by the
    // tariff screen.
    QCOMPARE(native, 0);
}

// Follows three covers in one launcher to show that each dismissal report is matched to the right
// ending: a completed cover overtaken by a new one, a cover left at once, and a completed cover
// with nothing in between.
void TestPaymentFlow::storePaymentFlowEnds()
{
    PaymentHarness h;
    h.response = storeEnabled();
    h.storeAnswer = {1, QString("https://velmora.test/s")};
    h.storeDelay = 3000ms;
    StoreLauncher launcher(h.services());
    launcher.launch("manage_subscription", [] {});
    QTRY_COMPARE(h.storeCalls, 1);
    // The answer comes at 3000 ms, well past the 500 ms minimum, so no further clock movement is
    // needed before the page shows.
    h.clock.advance(3000ms); // late enough: the page shows at once
    QTRY_VERIFY(launcher.session() && launcher.session()->url);
    launcher.pageCompleted();
    // A new cover opened before the old one's dismissal report: that report only says it has gone.
    launcher.launch("manage_subscription", [] {});
    launcher.handleCoverDismissed();
    // Neither the refresh nor the switch to home is posted, since either would disturb the cover
    // that is now open.
    QCOMPARE(h.postNames(), QStringList{"StoreCoverDismissed"});
    launcher.leftWithoutPaying();
    h.posts.clear();
    // This late completion must not overwrite the ending already set by leaving: the posts below
    // hold no "SwitchToHome".
    launcher.pageCompleted(); // no cover: nothing to end
    launcher.handleCoverDismissed();
    QCOMPARE(h.postNames(), (QStringList{"StoreCoverDismissed", "RefreshMainAPI"}));

    QCoreApplication::processEvents();
    QCOMPARE(h.storeCalls, 1); // the cover left before its fetch began
    h.posts.clear();
    launcher.launch("manage_subscription", [] {});
    QTRY_COMPARE(h.storeCalls, 2);
    h.clock.advance(3000ms);
    QTRY_VERIFY(launcher.session() && launcher.session()->url);
    launcher.pageCompleted();
    launcher.handleCoverDismissed();
    QCOMPARE(h.postNames(), (QStringList{"StoreCoverDismissed", "RefreshMainAPI", "SwitchToHome"}));
    // The refresh after a completed payment carries no data, unlike the one after leaving, which
    // sets allowPolling to false.
    QVERIFY(h.posts.at(1).second.isEmpty());
}

// A core application is enough, as the tests need an event loop but no windows. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPaymentFlow)
#include "tst_paymentflow.moc"
