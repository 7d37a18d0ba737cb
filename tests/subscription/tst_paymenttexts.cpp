#include "subscription/browsermodel.h"
#include "subscription/navigationpolicy.h"
#include "subscription/paymenttexts.h"
#include "subscription/subscriptiondialogs.h"
#include "testing/manualclock.h"
#include "ui/kit/linkopener.h"
#include "ui/kit/overlayhostmodel.h"
#include "ui/overlay/overlaycenter.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace subscription;
using Plan = api::OptionsConfig::FeatureMode;
using Action = NavigationDecision::Action;

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(NavigationDecision)

namespace {

Plan plan(std::optional<QString> current, std::optional<QString> high = std::nullopt,
          std::optional<QString> code = std::nullopt)
{
    Plan p;
    p.name = QStringLiteral("Месяц");
    p.priceCurrent = std::move(current);
    p.priceHigh = std::move(high);
    p.modeType = std::move(code);
    return p;
}

const QString nbsp(QChar(0x00A0));

QStringList g_logged;
void keepLine(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_logged << message;
}

} // namespace

class TestPaymentTexts : public QObject {
    Q_OBJECT
private slots:
    void priceForSnapshot_data();
    void priceForSnapshot();
    void redactedServerMessages_data();
    void redactedServerMessages();
    void discountBadge_data();
    void spokenDetail_data();
    void spokenDetail();
    void discountBadge();
    void trailingPrice_data();
    void trailingPrice();
    void detailLineAmounts();
    void russianDates();
    void cancelConfirmationMessage();
    void footnoteFollowsExactTestCodes();
    void navigationPolicy_data();
    void navigationPolicy();
    void browserHandsBankLinksToTheOpener();
    void navigationRulesHoldForEveryStep_data();
    void navigationRulesHoldForEveryStep();
    void browserBoundsThePagesOwnHandoffs_data();
    void browserBoundsThePagesOwnHandoffs();
    void browserAsksBeforeAnApplicationOffItsList_data();
    void browserAsksBeforeAnApplicationOffItsList();
    void theQuestionOpensOnlyOnOpenAfterASecondShown();
    void theQuestionShowsTheApplicationsNameAsItReads_data();
    void theQuestionShowsTheApplicationsNameAsItReads();
    void browserFinishAddressClosesAfterTheDecision();
    void theFinishAddressOpensOnlyWhatTheProgramHandsOnItself_data();
    void theFinishAddressOpensOnlyWhatTheProgramHandsOnItself();
    void browserErrorCardAndRetry();
    void browserLoadHasATimeLimit();
    void browserLoadLimitIsTheNavigationsOwn();
    void browserLogsTheFirstHeldBackThenACount_data();
    void browserLogsTheFirstHeldBackThenACount();
    void browserTellsOfAMissingBankAppOnce_data();
    void browserTellsOfAMissingBankAppOnce();
    void browserAsksTheDesktopOnceInTenSecondsWhateverTheScheme_data();
    void browserAsksTheDesktopOnceInTenSecondsWhateverTheScheme();
    void browserHandsThePagesOwnLinkOnceWhileItIsBeingOpened();
    void browserOpensOnlyAWebPageFirst_data();
    void browserOpensOnlyAWebPageFirst();

    // The words for a link the desktop left unanswered.
    void browserSaysWhatBecameOfABankLink_data();
    void browserSaysWhatBecameOfABankLink();
};

void TestPaymentTexts::priceForSnapshot_data()
{
    QTest::addColumn<std::optional<QString>>("text");
    QTest::addColumn<std::optional<double>>("price");
    using T = std::optional<QString>;
    using P = std::optional<double>;
    QTest::newRow("spaces and sign") << T("1 490 ₽") << P(1490);
    QTest::newRow("non-breaking space") << T("1" + nbsp + "490" + nbsp + "₽") << P(1490);
    QTest::newRow("point thousands, comma fraction") << T("1.490,50") << P(1490);
    QTest::newRow("two-digit fraction") << T("299.99") << P(299);
    QTest::newRow("kopecks written out") << T("1 290,00 ₽") << P(1290);
    QTest::newRow("zero") << T("0 ₽") << P();
    QTest::newRow("no digits") << T("бесплатно") << P();
    QTest::newRow("empty") << T("") << P();
    QTest::newRow("absent") << T() << P();
}

void TestPaymentTexts::priceForSnapshot()
{
    QFETCH(std::optional<QString>, text);
    QFETCH(std::optional<double>, price);
    QCOMPARE(parsePrice(text), price);
}

void TestPaymentTexts::redactedServerMessages_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ipv4 with port") << "Ошибка 10.0.0.1:8080"
                                    << "Ошибка";
    QTest::newRow("only a web address") << "https://pay.example.com/x?y=1"
                                        << "";
    QTest::newRow("www address inside") << "см. www.example.org сейчас"
                                        << "см. сейчас";
    QTest::newRow("host with port") << "шлюз gw.pay.example.net:443 недоступен"
                                    << "шлюз недоступен";
    QTest::newRow("plain text stays") << "  Оплата   отклонена\n"
                                      << "Оплата отклонена";
    // A link ends at any space, as the chat's links do: the word after it stays, and the spaces
    // around what went become one.
    const QString retry = QStringLiteral("Банк не ответил Повторите оплату через 5 минут");
    for (const char16_t space : {u'\u00a0', u'\u2009', u'\u202f', u'\u3000', u'\u2028'}) {
        const QString hex = QString::number(space, 16);
        QTest::addRow("a link and U+%s", qPrintable(hex))
            << QStringLiteral("Банк не ответил https://pay.example.com/x?y=1") + QChar(space) +
                   QStringLiteral("Повторите оплату через 5 минут")
            << retry;
        QTest::addRow("a host and U+%s", qPrintable(hex))
            << QStringLiteral("Банк не ответил") + QChar(space) + QStringLiteral("gw.pay.example.net:443") +
                   QChar(space) + QStringLiteral("Повторите оплату через 5 минут")
            << retry;
    }
}

void TestPaymentTexts::redactedServerMessages()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(redactForDisplay(text), shown);
}

void TestPaymentTexts::discountBadge_data()
{
    QTest::addColumn<std::optional<QString>>("current");
    QTest::addColumn<std::optional<QString>>("high");
    QTest::addColumn<std::optional<QString>>("badge");
    using T = std::optional<QString>;
    QTest::newRow("cheaper") << T("990") << T("1 490") << T("-34%");
    QTest::newRow("non-breaking thousands") << T("990") << T("1" + nbsp + "490") << T("-34%");
    QTest::newRow("decimal comma") << T("749,50") << T("1 499") << T("-50%");
    QTest::newRow("equal") << T("990") << T("990") << T();
    QTest::newRow("old below current") << T("990") << T("500") << T();
    QTest::newRow("no old price") << T("990") << T() << T();
    QTest::newRow("empty old price") << T("990") << T("") << T();
    QTest::newRow("letters") << T("дёшево") << T("1 490") << T();
    QTest::newRow("no current price") << T() << T("1 490") << T();
}

void TestPaymentTexts::discountBadge()
{
    QFETCH(std::optional<QString>, current);
    QFETCH(std::optional<QString>, high);
    QFETCH(std::optional<QString>, badge);
    QCOMPARE(discountBadgeText(plan(current, high)), badge);
}

void TestPaymentTexts::spokenDetail_data()
{
    QTest::addColumn<std::optional<QString>>("current");
    QTest::addColumn<std::optional<QString>>("high");
    QTest::addColumn<QString>("said");
    using T = std::optional<QString>;
    // What the card draws, said: the amount charged, the badge and the struck old price.
    QTest::newRow("discounted") << T("799") << T("1 197")
                                << "К оплате 799,00 ₽, скидка -33%, старая цена 1 197,00 ₽";
    QTest::newRow("non-breaking thousands")
        << T("2" + nbsp + "490") << T("4" + nbsp + "788")
        << "К оплате 2" + nbsp + "490,00 ₽, скидка -48%, старая цена 4" + nbsp + "788,00 ₽";
    // The old price is drawn struck through even when it is no higher; no badge then.
    QTest::newRow("old price not higher")
        << T("990") << T("500") << "К оплате 990,00 ₽, старая цена 500,00 ₽";
    QTest::newRow("no old price") << T("990,5") << T() << "К оплате 990,50 ₽";
    QTest::newRow("not a number") << T("договорная") << T() << "К оплате договорная ₽";
    QTest::newRow("no price") << T() << T("1 490") << "";
    QTest::newRow("blank price") << T(" ") << T("1 490") << "";
}

void TestPaymentTexts::spokenDetail()
{
    QFETCH(std::optional<QString>, current);
    QFETCH(std::optional<QString>, high);
    QFETCH(QString, said);
    QCOMPARE(planSpokenDetail(plan(current, high)), said);
}

void TestPaymentTexts::trailingPrice_data()
{
    QTest::addColumn<std::optional<QString>>("price");
    QTest::addColumn<std::optional<QString>>("code");
    QTest::addColumn<bool>("format");
    QTest::addColumn<QString>("text");
    using T = std::optional<QString>;
    QTest::newRow("year per month") << T("2 990") << T("year") << true << "249,17 ₽/мес";
    QTest::newRow("year, non-breaking space") << T("2" + nbsp + "990") << T("year") << true << "249,17 ₽/мес";
    QTest::newRow("three months") << T("1 500") << T("three") << true << "500,00 ₽/мес";
    QTest::newRow("3month") << T("1500") << T("3month") << true << "500,00 ₽/мес";
    QTest::newRow("3months is not 3month") << T("1500") << T("3months") << true << "1500,00 ₽/мес";
    QTest::newRow("monthly") << T("990") << T("month") << true << "990,00 ₽/мес";
    QTest::newRow("test code wins over year") << T("2990") << T("test_year") << true << "2990 ₽";
    QTest::newRow("format off") << T("990") << T("year") << false << "990 ₽";
    QTest::newRow("not a number") << T("договорная") << T("year") << true << "договорная ₽";
    QTest::newRow("no price") << T() << T("year") << true << "- ₽";
}

void TestPaymentTexts::trailingPrice()
{
    QFETCH(std::optional<QString>, price);
    QFETCH(std::optional<QString>, code);
    QFETCH(bool, format);
    QFETCH(QString, text);
    QCOMPARE(trailingPriceText(plan(price, std::nullopt, code), format), text);
}

void TestPaymentTexts::detailLineAmounts()
{
    QCOMPARE(rubleAmount("1 490"), QString("1 490,00 ₽ "));
    QCOMPARE(rubleAmount("990,5"), QString("990,50 ₽ "));
    QCOMPARE(rubleAmount("990,505"), QString("990,505 ₽ "));
    const auto detail = priceDetail(plan("990", "500"));
    QVERIFY(detail); // no badge, but the old price is still shown struck through
    // Each keeps the trailing blank of its amount; the old one's is struck with it.
    QCOMPARE(detail->oldAmount, QString("500,00 ₽ "));
    QCOMPARE(detail->currentAmount, QString("990,00 ₽ "));
    QVERIFY(!priceDetail(plan("990", "")));
}

void TestPaymentTexts::russianDates()
{
    qputenv("TZ", "UTC");
    QCOMPARE(formatSubscriptionDate(1772366400), std::optional<QString>("1 марта 2026"));
    QCOMPARE(formatSubscriptionDate(0), std::nullopt);
    QCOMPARE(formatSubscriptionDate(std::nullopt), std::nullopt);
    const QDateTime newYear = QDateTime::fromSecsSinceEpoch(1767268800);
    QCOMPARE(russianDate(newYear, "d MMM yy"), QString("1 янв. 26"));
}

void TestPaymentTexts::cancelConfirmationMessage()
{
    QVERIFY(cancelSubscriptionMessage(std::nullopt).startsWith("Подписка перестанет продлеваться, и в конце"));
    QVERIFY(cancelSubscriptionMessage(QString("1 марта 2026"))
                .startsWith("Подписка перестанет продлеваться: после 1 марта 2026 доступ отключится"));
    // An empty date still picks the dated text.
    QVERIFY(cancelSubscriptionMessage(QString()).contains("после  доступ"));
}

void TestPaymentTexts::footnoteFollowsExactTestCodes()
{
    api::OptionsConfig options;
    options.depend = api::OptionsConfig::ModeDependencies{};
    options.depend->aboutView = "для теста";
    options.depend->aboutViewTwo = "обычный";
    QCOMPARE(footnoteText(options, plan("1", {}, QString("test1"))), std::optional<QString>("для теста"));
    QCOMPARE(footnoteText(options, plan("1", {}, QString("Test"))), std::optional<QString>("обычный"));
    QCOMPARE(footnoteText(options, plan("1")), std::optional<QString>("обычный"));
    options.depend->aboutViewTwo = "";
    QCOMPARE(footnoteText(options, plan("1")), std::nullopt);
    QCOMPARE(footnoteText(std::nullopt, plan("1")), std::nullopt);
}

void TestPaymentTexts::navigationPolicy_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("mainFrame");
    QTest::addColumn<NavigationDecision>("expected");
    const auto d = [](Action action, bool remember = false, bool missing = false) {
        return NavigationDecision{action, remember, missing};
    };
    const NavigationDecision load = d(Action::Load);
    const NavigationDecision kept = d(Action::Load, true);
    const NavigationDecision refuse = d(Action::Refuse);
    const NavigationDecision finish = d(Action::Finish);
    const NavigationDecision handOnAndFinish = d(Action::HandOnAndFinish);
    QTest::newRow("empty") << "" << true << load;
    QTest::newRow("page") << "https://pay.example/p" << true << kept;
    QTest::newRow("upper-case scheme") << "HTTPS://pay.example/p" << true << kept;
    QTest::newRow("card issuer frame") << "https://acs.bank.example/3ds" << false << load;
    QTest::newRow("bank link") << "bank100000000111://pay?x=1" << true << d(Action::HandOn, false, true);
    QTest::newRow("bank link from a frame") << "bank100000000111://pay" << false << d(Action::HandOn, false, true);
    QTest::newRow("upper-case bank scheme") << "BANK100000000111://pay" << true << d(Action::HandOn, false, true);
    // The finish address goes to the desktop only with a scheme the program hands on by itself.
    QTest::newRow("finish") << "velmora://close2/ok" << true << handOnAndFinish;
    QTest::newRow("finish from a frame") << "velmora://close2" << false << handOnAndFinish;
    QTest::newRow("finish, the client's other scheme") << "zelvane://close2/ok" << true << handOnAndFinish;
    QTest::newRow("finish, a bank of the list") << "sberpay://close2/ok" << false << handOnAndFinish;
    QTest::newRow("finish, a messenger of the list") << "tg://close2/ok" << true << handOnAndFinish;
    QTest::newRow("a finish address off the list ends the flow, unasked and handed nowhere")
        << "mosh://close2/ok" << true << finish;
    QTest::newRow("a finish address with a user, a port, a query")
        << "x-pay15-app://evil@close2:99/run?cmd=x#frag" << false << finish;
    QTest::newRow("finish as a script ends the flow, handed nowhere")
        << "javascript://close2/%0Aalert(1)" << true << finish;
    QTest::newRow("finish of a refused scheme, handed nowhere") << "ssh://close2/" << true << finish;
    QTest::newRow("close2 on https loads") << "https://close2/x" << true << kept;
    QTest::newRow("javascript") << "javascript:alert(1)" << true << refuse;
    QTest::newRow("local file") << "file:///etc/passwd" << true << refuse;
    QTest::newRow("data in a frame") << "data:text/html,x" << false << refuse;
    QTest::newRow("about in a frame") << "about:blank" << false << refuse;
    QTest::newRow("blob") << "blob:https://pay.example/1" << true << refuse;
    QTest::newRow("engine file system") << "filesystem:https://pay.example/temporary/x" << false << refuse;
    QTest::newRow("view-source") << "view-source:https://pay.example/p" << true << refuse;
    QTest::newRow("engine page") << "chrome://settings" << true << refuse;
    QTest::newRow("program resource") << "qrc:/qt/qml/Velmora/PaymentHelper/PaymentWindow.qml" << false << refuse;
    QTest::newRow("phone link") << "tel:+70000000000" << true << refuse;
    QTest::newRow("a share") << "smb://files.example/share" << true << refuse;
    QTest::newRow("no scheme") << "pay" << true << refuse;
    // The program's list goes without asking; any other application waits for the user's word.
    for (const char *listed : {"tg://resolve?domain=velmora", "mailto:pay@velmora.test", "sberpay://pay",
                               "bank100000000111://pay", "ALFABANK://pay"})
        QTest::addRow("listed: %s", listed)
            << listed << false << d(Action::HandOn, false, !QByteArray(listed).startsWith("mailto"));
    for (const char *off : {"mosh://host", "sberbankonline://pay", "bank12://pay", "web+pay://x", "zoommtg://join",
                            "velmora://disconnect"})
        QTest::addRow("off the list: %s", off) << off << true << d(Action::AskFirst, false, true);
    QTest::newRow("default browser") << "https://pay.example/?dv_ext=1" << true << d(Action::OpenInBrowser);
    QTest::newRow("default browser asked by a frame")
        << "https://pay.example/?a=b&dv_ext=1" << false << d(Action::OpenInBrowser);
    QTest::newRow("dv_ext 0") << "https://pay.example/?dv_ext=0" << true << kept;
    QTest::newRow("dv_ext true") << "https://pay.example/?dv_ext=true" << true << kept;
    QTest::newRow("DV_EXT capitals") << "https://pay.example/?DV_EXT=1" << true << kept;
    QTest::newRow("dv_ext without value") << "https://pay.example/?dv_ext" << true << kept;
}

void TestPaymentTexts::navigationPolicy()
{
    QFETCH(QString, url);
    QFETCH(bool, mainFrame);
    QFETCH(NavigationDecision, expected);
    const NavigationDecision got = decideNavigation(QUrl(url), mainFrame);
    QCOMPARE(int(got.action), int(expected.action));
    QCOMPARE(got.remember, expected.remember);
    QCOMPARE(got.reportMissingApp, expected.reportMissingApp);
}

void TestPaymentTexts::browserHandsBankLinksToTheOpener()
{
    QList<QUrl> offered;
    bool installed = false;
    int missing = 0;
    BrowserModel::Environment env;
    env.openApplicationLink = [&](const QUrl &url, const BrowserModel::Opened &opened) {
        offered << url;
        opened(installed);
    };
    env.showBankAppMissing = [&] { ++missing; };
    BrowserModel model(env);
    model.start(QUrl("https://pay.example/start"));
    using Type = BrowserModel::NavigationType;

    model.noteUserInput();
    QVERIFY(!model.decide(QUrl("bank100000000111://pay"), true, Type::LinkClicked));
    QCOMPARE(missing, 0); // told after the decision went back to the page
    QTRY_COMPARE(missing, 1);
    installed = true;
    model.noteUserInput();
    QVERIFY(!model.decide(QUrl("bank100000000111://pay"), true, Type::LinkClicked));
    QCoreApplication::processEvents();
    QCOMPARE(offered.size(), 2);
    QCOMPARE(missing, 1);
    QCOMPARE(model.lastRequestedURL(), QUrl("https://pay.example/start"));

    QVERIFY(model.decide(QUrl("https://acs.example/frame"), false, Type::Other));
    QCOMPARE(model.lastRequestedURL(), QUrl("https://pay.example/start"));
    // The page's next address is the one "Повторить" starts from once its page is made.
    QVERIFY(model.decide(QUrl("https://pay.example/next"), true, Type::LinkClicked));
    QCOMPARE(model.lastRequestedURL(), QUrl("https://pay.example/start"));
    model.documentMade(QStringLiteral("next"));
    QCOMPARE(model.lastRequestedURL(), QUrl("https://pay.example/next"));
}

void TestPaymentTexts::navigationRulesHoldForEveryStep_data()
{
    QTest::addColumn<QString>("url");
    // Whether the desktop has an application for it.
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("mainFrame");
    // Whether a key or click of the user's in the page came as the page loaded.
    QTest::addColumn<bool>("user");
    // How long after the page loaded the step comes.
    QTest::addColumn<int>("afterMs");
    // "app" or "browser" for what it is handed to, "" for nothing.
    QTest::addColumn<QString>("handedTo");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<bool>("finishes");
    QTest::addColumn<bool>("missingShown");
    struct Row {
        const char *name;
        const char *url;
        bool installed;
        const char *handedTo;
        bool loads;
        bool finishes;
        bool missing;
    };
    const Row rows[] = {
        {"no address", "", false, "", true, false, false},
        {"finish", "velmora://close2/ok", false, "app", false, true, false},
        {"bank app taken", "bank100000000111://pay", true, "app", false, false, false},
        {"messenger taken", "tg://resolve?domain=velmora", true, "app", false, false, false},
        {"phone, never handed on", "tel:+70000000000", true, "", false, false, false},
        {"bank app missing", "bank100000000111://pay", false, "app", false, false, true},
        {"default browser", "https://bank.example/pay?dv_ext=1", false, "browser", false, false, false},
        {"web page", "https://pay.example/next", false, "", true, false, false},
        {"script", "javascript:alert(1)", true, "", false, false, false},
        {"local file", "file:///etc/passwd", true, "", false, false, false},
        {"inline data", "data:text/html,x", true, "", false, false, false},
        {"page source", "view-source:https://pay.example/", true, "", false, false, false},
        {"engine page", "chrome://gpu", true, "", false, false, false},
        {"program resource", "qrc:/x.qml", true, "", false, false, false},
    };
    for (const Row &row : rows) {
        for (const bool main : {true, false}) {
            for (const bool user : {true, false}) {
                for (const int after : {0, 500, 6000, 12000}) {
                    QTest::addRow("%s, %s, %s, %d ms", row.name, main ? "main frame" : "frame",
                                  user ? "the user's" : "the page's", after)
                        << QString::fromLatin1(row.url) << row.installed << main << user << after
                        << QString::fromLatin1(row.handedTo) << row.loads << row.finishes << row.missing;
                }
            }
        }
    }
}

// Every row of the navigation rules holds from the main frame and from a frame, for the user's
// step and for the page's own (a script, a redirect, a step the provider takes long after the
// user's click): the step is handed to the system, or refused, or loaded, as the rules say.
void TestPaymentTexts::navigationRulesHoldForEveryStep()
{
    QFETCH(QString, url);
    QFETCH(bool, installed);
    QFETCH(bool, mainFrame);
    QFETCH(bool, user);
    QFETCH(int, afterMs);
    QFETCH(QString, handedTo);
    QFETCH(bool, loads);
    QFETCH(bool, finishes);
    QFETCH(bool, missingShown);
    platform::ManualClock clock;
    QStringList handed;
    int missing = 0;
    BrowserModel::Environment env;
    env.openApplicationLink = [&](const QUrl &u, const BrowserModel::Opened &opened) {
        handed << "app " + u.toString();
        opened(installed);
    };
    env.openInBrowser = [&](const QUrl &u) {
        handed << "browser " + u.toString();
        return true;
    };
    env.showBankAppMissing = [&] { ++missing; };
    env.clock = &clock;
    BrowserModel model(env);
    QSignalSpy finished(&model, &BrowserModel::closePlain);
    const QUrl first("https://pay.example/start");
    QVERIFY(model.start(first));
    QVERIFY(model.decide(first, true, BrowserModel::NavigationType::Typed));
    if (user) model.noteUserInput();
    clock.advance(platform::Duration(afterMs));
    const auto type = user ? BrowserModel::NavigationType::LinkClicked : BrowserModel::NavigationType::Other;
    QCOMPARE(model.decide(QUrl(url), mainFrame, type), loads);
    // (The page that loads is made.)
    if (loads && mainFrame) model.documentMade(QStringLiteral("next"));
    QCOMPARE(handed, handedTo.isEmpty() ? QStringList() : QStringList{handedTo + ' ' + url});
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), finishes ? 1 : 0);
    QCOMPARE(missing, missingShown ? 1 : 0);
    QCOMPARE(model.lastRequestedURL(), loads && mainFrame && !url.isEmpty() ? QUrl(url) : first);
}

void TestPaymentTexts::browserBoundsThePagesOwnHandoffs_data()
{
    // What the page asks for, in order ("input" for a key or click of the user's in the page,
    // "wait N" for N milliseconds, "every 100 ms for N" for a page that tries `tg` that often),
    // and the links that reach the system.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("handedOn");
    const QString bank = QStringLiteral("bank100000000111://pay");
    const QString tg = QStringLiteral("tg://resolve?domain=velmora");
    const QString browser = QStringLiteral("https://pay.example/?dv_ext=1");
    const QString finish = QStringLiteral("velmora://close2/ok");
    const QString nothing = QStringLiteral("bank100000000222://pay");
    QTest::newRow("a page trying every 100 ms: one in 10 s") << QStringList{"every 100 ms for 9999"} << QStringList{tg};
    QTest::newRow("and one more 10 s later") << QStringList{"every 100 ms for 10000"} << QStringList{tg, tg};
    QTest::newRow("10 s apart, not less")
        << QStringList{bank, "wait 9999", tg, "wait 1", browser} << QStringList{bank, browser};
    QTest::newRow("the page's own and one for each input")
        << QStringList{bank, "input", tg, tg, "input", browser, bank} << QStringList{bank, tg, browser};
    QTest::newRow("an input within 5 s") << QStringList{bank, "input", "wait 5000", tg} << QStringList{bank, tg};
    QTest::newRow("a step at load, a click, a step 6 s after it")
        << QStringList{bank, "wait 2000", "input", "wait 6000", tg} << QStringList{bank, tg};
    QTest::newRow("an input spent: the page's own next 10 s after its last")
        << QStringList{bank, "input", tg, "wait 6000", browser, "wait 3999", browser, "wait 1", browser}
        << QStringList{bank, tg, browser};
    QTest::newRow("a page loaded in between spends no input")
        << QStringList{bank, "input", "https://pay.example/next", tg} << QStringList{bank, tg};
    QTest::newRow("a refused scheme spends none")
        << QStringList{bank, "input", "javascript:alert(1)", "file:///etc/passwd", tg} << QStringList{bank, tg};
    QTest::newRow("a second step after one input") << QStringList{"input", bank, tg} << QStringList{bank, tg};
    QTest::newRow("the finish address ends the flow, held back or not")
        << QStringList{bank, finish} << QStringList{bank};
    // The user's input goes with the frame it went into and the frames above it.
    QTest::newRow("an input in the page: a frame's steps take none of it, the page's link goes")
        << QStringList{bank, "input", "frame " + tg, "frame " + tg, bank, "frame " + tg} << QStringList{bank, bank};
    QTest::newRow("an input in a frame: a frame's step spends it")
        << QStringList{bank, "input in a frame", "frame " + tg, "frame " + tg} << QStringList{bank, tg};
    QTest::newRow("an input in a frame: the page's step above it spends it")
        << QStringList{bank, "input in a frame", tg, "frame " + tg} << QStringList{bank, tg};
    QTest::newRow("no input: a frame's own step, one in 10 s")
        << QStringList{"frame " + tg, "wait 9999", "frame " + tg, "wait 1", "frame " + tg} << QStringList{tg, tg};
    // A hand-off that opened nothing spends no slot, and the page does not ask again for it by
    // itself within 10 s.
    QTest::newRow("a bank link nothing takes, then the bank's site")
        << QStringList{nothing, "wait 3000", browser} << QStringList{nothing, browser};
    QTest::newRow("the user's bank link nothing takes, then the bank's site on the same press")
        << QStringList{bank, "input", nothing, "wait 3000", browser} << QStringList{bank, nothing, browser};
    QTest::newRow("a bank link nothing takes, tried every 100 ms: asked once in 10 s")
        << QStringList{"every 100 ms for 10000: " + nothing} << QStringList{nothing, nothing};
    QTest::newRow("and once more for the user's input")
        << QStringList{nothing, "wait 100", nothing, "input", nothing, nothing} << QStringList{nothing, nothing};
    QTest::newRow("a scheme the opener refuses, tried every 100 ms: never asked, spends nothing")
        << QStringList{"every 100 ms for 3000: smb://files.example/share", bank} << QStringList{bank};
    // A scheme off the program's list goes for no press (it waits for the user's word, and this
    // page has no one to give it), and spends nothing.
    const QString other = QStringLiteral("vtbpay://pay");
    QTest::newRow("a scheme off the list goes for no press")
        << QStringList{other, "wait 10000", other, "frame " + other, tg, "input", other, other, bank}
        << QStringList{tg, bank};
}

// A page's own hand-offs go at most once in 10 s, whatever it tries; the user's key or click in
// the page hands one on besides, from the frame it went into or one above it, whenever it comes.
// ("bank100000000222" is a scheme no application takes; "smb" one the opener refuses.)
void TestPaymentTexts::browserBoundsThePagesOwnHandoffs()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, handedOn);
    platform::ManualClock clock;
    QStringList offered;
    BrowserModel::Environment env;
    const auto offer = [&](const QUrl &url) {
        offered << url.toString();
        return url.scheme() != QLatin1String("bank100000000222");
    };
    env.openApplicationLink = [&](const QUrl &url, const BrowserModel::Opened &opened) { opened(offer(url)); };
    env.openInBrowser = offer;
    // The desktop has an application for every link; the user answers no question.
    env.findApplication = [](const QUrl &, const std::function<void(const QString &)> &answer) {
        answer(QStringLiteral("Приложение"));
    };
    env.askToOpen = [](const QString &, const std::function<void(bool)> &) {};
    env.clock = &clock;
    BrowserModel model(env);
    QSignalSpy finished(&model, &BrowserModel::closePlain);
    model.start(QUrl("https://pay.example/start"));
    int finishes = 0;
    const auto decide = [&](QString step) {
        const bool frame = step.startsWith(QLatin1String("frame "));
        if (frame) step = step.mid(6);
        const bool web = step.startsWith(QLatin1String("https:")) && !step.contains(QLatin1String("dv_ext"));
        QCOMPARE(model.decide(QUrl(step), !frame, BrowserModel::NavigationType::LinkClicked), web);
        if (step.contains(QLatin1String("close2"))) ++finishes;
    };
    for (const QString &step : steps) {
        if (step == QLatin1String("input")) {
            model.noteUserInput();
        } else if (step == QLatin1String("input in a frame")) {
            model.noteUserInput();
            model.noteUserInputInFrame();
        } else if (step.startsWith(QLatin1String("wait "))) {
            clock.advance(platform::Duration(step.mid(5).toInt()));
        } else if (step.startsWith(QLatin1String("every 100 ms for "))) {
            // "every 100 ms for N" (tg:) or "every 100 ms for N: ADDRESS"
            const QString rest = step.mid(17);
            const qsizetype colon = rest.indexOf(QLatin1String(": "));
            const int span = rest.left(colon).toInt();
            const QString address = colon < 0 ? QStringLiteral("tg://resolve?domain=velmora") : rest.mid(colon + 2);
            for (int t = 0; t <= span; t += 100) {
                decide(address);
                clock.advance(platform::Duration(100));
            }
        } else {
            decide(step);
        }
    }
    QCOMPARE(offered, handedOn);
    QTRY_COMPARE(finished.size(), finishes);
}

void TestPaymentTexts::browserAsksBeforeAnApplicationOffItsList_data()
{
    // What happens, in order: an address the page asks for ("frame ADDRESS" from a frame), "input"
    // for the user's click in the page, "wait N" for N milliseconds, "open" or "cancel" for the
    // user's answer to the question up, "found" for the desktop's answer to the question it was
    // asked; and what follows: the applications asked about (by the scheme of the link), the
    // links handed on, the notices that the application is missing, the log's lines for links
    // dropped.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QStringList>("handedOn");
    QTest::addColumn<int>("missing");
    QTest::addColumn<int>("droppedLines");
    const QString mosh = QStringLiteral("mosh://host");
    const QString xmpp = QStringLiteral("xmpp:pay@velmora.test");
    const QString bank = QStringLiteral("bank100000000111://pay");
    const QString tg = QStringLiteral("tg://resolve?domain=velmora");
    const QString none = QStringLiteral("nothing://pay");
    QTest::newRow("the page's own: asked, opened on the user's word, once")
        << QStringList{mosh, "open"} << QStringList{"mosh"} << QStringList{mosh} << 0 << 0;
    QTest::newRow("a frame's: asked the same")
        << QStringList{"frame " + mosh, "open"} << QStringList{"mosh"} << QStringList{mosh} << 0 << 0;
    QTest::newRow("the user's click asks too")
        << QStringList{"input", mosh, "open"} << QStringList{"mosh"} << QStringList{mosh} << 0 << 0;
    QTest::newRow("no answer, nothing opens")
        << QStringList{mosh, "wait 60000"} << QStringList{"mosh"} << QStringList{} << 0 << 0;
    QTest::newRow("one question at a time: the page's asks meanwhile are dropped and logged once each")
        << QStringList{mosh, mosh, xmpp, "frame " + xmpp, "input", mosh, "open"} << QStringList{"mosh"}
        << QStringList{mosh} << 0 << 2;
    QTest::newRow("and while the desktop is being asked")
        << QStringList{"later", mosh, xmpp, "found", "open"} << QStringList{"mosh"} << QStringList{mosh} << 0 << 1;
    QTest::newRow("after the answer the next is asked")
        << QStringList{mosh, "open", xmpp, "open"} << QStringList{"mosh", "xmpp"} << QStringList{mosh, xmpp} << 0 << 0;
    QTest::newRow("declined: the scheme is not asked again for 10 s, another is")
        << QStringList{mosh, "cancel", mosh, "wait 9999", mosh, "frame " + mosh, "input", mosh, xmpp, "cancel"}
        << QStringList{"mosh", "xmpp"} << QStringList{} << 0 << 1;
    QTest::newRow("declined: asked again 10 s later, on the user's press")
        << QStringList{mosh, "cancel", "wait 10000", mosh, "input", mosh, "open"} << QStringList{"mosh", "mosh"}
        << QStringList{mosh} << 0 << 1;
    QTest::newRow("declined: no question without the user's press, whatever the scheme and however late")
        << QStringList{mosh, "cancel", "wait 60000", xmpp, "frame " + xmpp, mosh} << QStringList{"mosh"}
        << QStringList{} << 0 << 2;
    QTest::newRow("declined: one question for each press")
        << QStringList{mosh, "cancel", "input", xmpp, "cancel", "wait 10000", xmpp, "input", xmpp, "open"}
        << QStringList{"mosh", "xmpp", "xmpp"} << QStringList{xmpp} << 0 << 1;
    QTest::newRow("declined: the press is spent by the question it brought, whatever its answer")
        << QStringList{mosh, "cancel", "input", xmpp, "open", "wait 10000", mosh} << QStringList{"mosh", "xmpp"}
        << QStringList{xmpp} << 0 << 1;
    QTest::newRow("opened: the next is asked without a press")
        << QStringList{mosh, "open", xmpp, "cancel"} << QStringList{"mosh", "xmpp"} << QStringList{mosh} << 0 << 0;
    QTest::newRow("the page that asked goes elsewhere: withdrawn, its answer opens nothing")
        << QStringList{mosh, "go https://pay.example/next", "late open", xmpp, "open"} << QStringList{"mosh", "xmpp"}
        << QStringList{xmpp} << 0 << 0;
    QTest::newRow("withdrawn while the desktop is being asked")
        << QStringList{"later", mosh, "go https://pay.example/next", "found", xmpp, "found", "open"}
        << QStringList{"xmpp"} << QStringList{xmpp} << 0 << 0;
    QTest::newRow("a frame's step leaves the question up")
        << QStringList{mosh, "go frame https://widget.example/", "open"} << QStringList{"mosh"} << QStringList{mosh}
        << 0 << 0;
    QTest::newRow("the program's list goes unasked, by the page and by the user's click, while a question is up")
        << QStringList{mosh, bank, "input", tg} << QStringList{"mosh"} << QStringList{bank, tg} << 0 << 0;
    QTest::newRow("no application: not asked, the bank's application said missing")
        << QStringList{"input", none} << QStringList{} << QStringList{} << 1 << 0;
    // With nothing asked, the next link off the list is asked about as any.
    QTest::newRow("no application, then the user's next press on another")
        << QStringList{"input", none, "input", mosh, "open"} << QStringList{"mosh"} << QStringList{mosh} << 1 << 0;
    QTest::newRow("no application, then the page's own 10 s later")
        << QStringList{none, "wait 10000", "frame " + mosh, "open"} << QStringList{"mosh"} << QStringList{mosh} << 1
        << 0;
    QTest::newRow("a refused scheme: neither asked nor said")
        << QStringList{"smb://files.example/share"} << QStringList{} << QStringList{} << 0 << 0;
    QTest::newRow("the finish address off the list ends the flow, unasked and handed nowhere")
        << QStringList{"mosh://close2/ok"} << QStringList{} << QStringList{} << 0 << 0;
}

// A link into an application the program's list does not name goes only on the user's "Открыть"
// in the program's own question, whoever asked (the page, a frame, the user's click), one
// question at a time; what the user declined is not asked again for 10 s, and once the user
// declined, nothing is asked again but on a press of the user's, one question for each. A question
// whose page went elsewhere is withdrawn, and its answer opens nothing. The program's own list
// goes as it did, and a link no application takes is said missing without a question.
void TestPaymentTexts::browserAsksBeforeAnApplicationOffItsList()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, questions);
    QFETCH(QStringList, handedOn);
    QFETCH(int, missing);
    QFETCH(int, droppedLines);
    platform::ManualClock clock;
    QStringList handed;
    QStringList asked;
    int told = 0;
    std::function<void(bool)> answer;
    // With "later", the desktop's answer waits for "found".
    bool later = false;
    std::function<void()> pendingFind;
    BrowserModel::Environment env;
    const auto offer = [&](const QUrl &url, const BrowserModel::Opened &opened) {
        handed << url.toString();
        opened(true);
    };
    env.openApplicationLink = offer;
    env.openAskedLink = offer;
    env.findApplication = [&](const QUrl &url, std::function<void(const QString &)> found) {
        const QString name = url.scheme() == QLatin1String("nothing") ? QString() : url.scheme();
        if (later)
            pendingFind = [found, name] { found(name); };
        else
            found(name);
    };
    env.askToOpen = [&](const QString &name, std::function<void(bool)> a) {
        QVERIFY2(!answer, "a second question while one is up");
        asked << name;
        answer = std::move(a);
    };
    env.showBankAppMissing = [&] { ++told; };
    // A question withdrawn: its answer, if the user's click races the withdrawal ("late open").
    std::function<void(bool)> withdrawn;
    env.withdrawQuestion = [&] { withdrawn = std::exchange(answer, {}); };
    env.clock = &clock;
    BrowserModel model(env);
    model.start(QUrl("https://pay.example/start"));
    g_logged.clear();
    const QtMessageHandler before = qInstallMessageHandler(keepLine);
    const auto restore = qScopeGuard([before] { qInstallMessageHandler(before); });
    for (QString step : steps) {
        if (step == QLatin1String("input")) {
            model.noteUserInput();
        } else if (step.startsWith(QLatin1String("wait "))) {
            clock.advance(platform::Duration(step.mid(5).toInt()));
        } else if (step == QLatin1String("open") || step == QLatin1String("cancel")) {
            QVERIFY2(answer, qPrintable(step));
            std::exchange(answer, {})(step == QLatin1String("open"));
        } else if (step == QLatin1String("later")) {
            later = true;
        } else if (step.startsWith(QLatin1String("go "))) {
            // The page (or a frame) goes to another page.
            const bool frame = step.startsWith(QLatin1String("go frame "));
            QVERIFY(model.decide(QUrl(step.mid(frame ? 9 : 3)), !frame, BrowserModel::NavigationType::LinkClicked));
        } else if (step == QLatin1String("late open")) {
            QVERIFY(withdrawn);
            std::exchange(withdrawn, {})(true);
        } else if (step == QLatin1String("found")) {
            QVERIFY(pendingFind);
            std::exchange(pendingFind, {})();
        } else {
            const bool frame = step.startsWith(QLatin1String("frame "));
            if (frame) step = step.mid(6);
            QVERIFY(!model.decide(QUrl(step), !frame, BrowserModel::NavigationType::LinkClicked));
        }
    }
    QCoreApplication::processEvents();
    QCOMPARE(asked, questions);
    QCOMPARE(handed, handedOn);
    QCOMPARE(told, missing);
    QCOMPARE(g_logged.filter(QStringLiteral("dropped a link to")).size(), droppedLines);
}

// The payment page's question, as the overlay's host answers it: it names the application, no
// key or press answers it before it was drawn nor in its first second from then, Return with no
// button focused and Escape answer "Отмена", a click outside nothing, and only "Открыть" itself
// opens.
void TestPaymentTexts::theQuestionOpensOnlyOnOpenAfterASecondShown()
{
    platform::ManualClock clock;
    ui::OverlayCenter center(ui::OverlayEnvironment{&clock, {}, {}, [] { return false; }, [] { return false; }});
    ui::OverlayHostModel host;
    host.setCenter(&center);
    host.setScheduler(&clock);
    host.setClock(&clock);
    using Input = std::function<void()>;
    const auto openIndex = [&] {
        for (const QVariant &entry : host.rowButtons())
            if (entry.toMap().value(QStringLiteral("title")).toString() == QStringLiteral("Открыть"))
                return entry.toMap().value(QStringLiteral("index")).toInt();
        return -1;
    };
    const QList<std::pair<const char *, Input>> inputs{
        {"Return", [&] { host.returnKey(); }},
        {"Escape", [&] { host.escapeKey(); }},
        {"a click outside", [&] { host.tapOutside(); }},
        {"Открыть", [&] { host.press(openIndex()); }},
    };
    for (const auto &[name, input] : inputs) {
        std::optional<bool> answered;
        center.present(openApplicationDialog(QStringLiteral("Банк Онлайн"), [&](bool open) { answered = open; }));
        QCOMPARE(host.title(), QStringLiteral("Открыть приложение «Банк Онлайн»?"));
        QVERIFY(host.message().contains(QStringLiteral("Страница оплаты просит открыть")));
        // However long it took to show.
        clock.advance(platform::Duration(5000));
        input();
        QVERIFY2(!answered && host.hasDialog(), name);
        host.dialogDrawn();
        for (const int wait : {0, 999}) {
            clock.advance(platform::Duration(wait));
            input();
            QVERIFY2(!answered && host.hasDialog(), name);
        }
        clock.advance(platform::Duration(1));
        input();
        if (QByteArray(name) == "a click outside") {
            QVERIFY2(!answered && host.hasDialog(), name);
            host.escapeKey();
            QVERIFY(!host.hasDialog());
            continue;
        }
        QVERIFY2(answered.has_value() && !host.hasDialog(), name);
        QCOMPARE(*answered, QByteArray(name) == "Открыть");
    }
}

void TestPaymentTexts::theQuestionShowsTheApplicationsNameAsItReads_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("as the desktop names it") << "Банк Онлайн"
                                             << "Банк Онлайн";
    // (U+202E turns what follows around: "Банк" shown for a name that is not.)
    QTest::newRow("direction controls") << QString::fromUtf8("\u202e\u200fкнаБ\u2066 X\u2069\u200e\u061c\u202a\u202c")
                                        << QString::fromUtf8("кнаБ X");
    QTest::newRow("lines and controls on one line") << "Банк\nОнлайн\t\x01 2"
                                                    << "Банк Онлайн 2";
    const QString longName = QStringLiteral("Приложение ").repeated(40);
    QTest::newRow("very long: cut") << longName << longName.left(kShownApplicationNameLength).trimmed() + "…";
    // Cut between characters as they read: not inside a pair for one character.
    const QString pairs = QString(47, u'a') + QString::fromUtf8("😀😀");
    QTest::newRow("cut before a pair") << pairs << QString(47, u'a') + "…";
}

// The application's name in the question reads as the desktop gives it, without direction
// controls that would show another name, on one line, and cut where it would push the
// question's buttons out of the window.
void TestPaymentTexts::theQuestionShowsTheApplicationsNameAsItReads()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(shownApplicationName(name), shown);
    QCOMPARE(openApplicationDialog(name, [](bool) {}).title, QStringLiteral("Открыть приложение «%1»?").arg(shown));
}

void TestPaymentTexts::browserFinishAddressClosesAfterTheDecision()
{
    BrowserModel model(BrowserModel::Environment{});
    QSignalSpy closed(&model, &BrowserModel::closePlain);
    QVERIFY(!model.decide(QUrl("velmora://close2/done"), true, BrowserModel::NavigationType::Redirect));
    QCOMPARE(closed.size(), 0);
    QTRY_COMPARE(closed.size(), 1);
}

void TestPaymentTexts::theFinishAddressOpensOnlyWhatTheProgramHandsOnItself_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("mainFrame");
    // Whether it reaches the desktop.
    QTest::addColumn<bool>("handed");
    const QString any = QStringLiteral("x-pay15-app://evil@close2:99/run?cmd=x#frag");
    QTest::newRow("any other scheme, from the page") << any << true << false;
    QTest::newRow("any other scheme, from a frame of another origin") << any << false << false;
    QTest::newRow("a scheme the opener refuses") << "ssh://root@close2:22/" << true << false;
    QTest::newRow("the client's own scheme") << "velmora://close2/ok" << true << true;
    QTest::newRow("the client's own scheme, from a frame") << "zelvane://close2/ok" << false << true;
    QTest::newRow("a bank's scheme of the program's list") << "sberpay://close2/ok" << true << true;
    QTest::newRow("a messenger of the program's list, from a frame") << "tg://close2/ok" << false << true;
}

// The finish address ends the payment flow whatever its scheme, but reaches the desktop only with
// a scheme the program hands on by itself (the client's own, the program's list): any other would
// open whatever application the desktop has for it, with the user, port, path and query the page
// chose, unasked. Nothing is asked about it either; the log says so in one line.
void TestPaymentTexts::theFinishAddressOpensOnlyWhatTheProgramHandsOnItself()
{
    QFETCH(QString, address);
    QFETCH(bool, mainFrame);
    QFETCH(bool, handed);
    // The client's own link opener, the desktop behind it a recorder that has an application for
    // every scheme.
    static QStringList toDesktop;
    static QStringList probed;
    toDesktop.clear();
    probed.clear();
    ui::LinkOpener &opener = ui::LinkOpener::shared();
    opener.setHandler([](const QUrl &url) {
        toDesktop << url.toString();
        return true;
    });
    opener.setSchemeProbe([](const QString &scheme, const ui::LinkOpener::ApplicationAnswer &answer) {
        probed << scheme;
        answer(QStringLiteral("app.desktop"));
    });
    const auto restore = qScopeGuard([&opener] { opener.setSchemeProbe({}); });
    BrowserModel model;
    QSignalSpy finished(&model, &BrowserModel::closePlain);
    QVERIFY(model.start(QUrl("https://pay.example/start")));
    g_logged.clear();
    const QtMessageHandler before = qInstallMessageHandler(keepLine);
    const auto quiet = qScopeGuard([before] { qInstallMessageHandler(before); });
    QVERIFY(!model.decide(QUrl(address), mainFrame, BrowserModel::NavigationType::Other));
    QTRY_COMPARE(finished.size(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(toDesktop, handed ? QStringList{address} : QStringList{});
    if (handed) return;
    QCOMPARE(probed, QStringList{});
    const QStringList lines = g_logged.filter(QStringLiteral("finish address"));
    QVERIFY2(lines.size() == 1 && !lines.constFirst().contains(QLatin1String("evil")) &&
                 !lines.constFirst().contains(QLatin1String("cmd")),
             qPrintable(g_logged.join(u'\n')));
}

void TestPaymentTexts::browserErrorCardAndRetry()
{
    BrowserModel model(BrowserModel::Environment{});
    model.start(QUrl("https://pay.example/start"));
    QSignalSpy reload(&model, &BrowserModel::reloadRequested);
    QSignalSpy closed(&model, &BrowserModel::closeWithoutPolling);
    using Domain = BrowserModel::ErrorDomain;

    model.loadFailed(-3, Domain::Internal);                                  // a stopped navigation is no failure
    model.loadFailed(420, Domain::Internal, QUrl("bank100000000111://pay")); // a link that left
    QVERIFY(!model.errorShown());
    model.loadFailed(-102, Domain::Connection);
    QVERIFY(model.errorShown());
    QCOMPARE(model.errorCodeText(), QString("Код: WEB-102"));
    model.loadFailed(-501, Domain::Certificate);
    QCOMPARE(model.errorCodeText(), QString("Код: WEB-501"));
    // A page that came with an error status is the provider's own page: it is shown. Where the
    // provider sent none (the engine shows its own), the card shows with the status.
    for (const int status : {402, 404, 500}) {
        model.loadFailed(-102, Domain::Connection);
        QVERIFY(model.errorShown());
        model.loadFailed(status, Domain::HttpStatusCode, QUrl("https://pay.example/start"));
        QVERIFY2(!model.errorShown(), qPrintable(model.errorCodeText()));
        model.loadFailed(status, Domain::HttpStatusCode, QUrl("https://pay.example/start"), true);
        QCOMPARE(model.errorCodeText(), QStringLiteral("Код: WEB-%1").arg(status));
        model.loadFinished();
    }
    model.loadFailed(-102, Domain::Connection);

    model.retry();
    QVERIFY(!model.errorShown());
    QCOMPARE(reload.size(), 1);
    QCOMPARE(reload.at(0).at(0).toUrl(), QUrl("https://pay.example/start"));

    model.loadFailed(-105, Domain::Dns);
    model.closeTapped();
    QCOMPARE(closed.size(), 1);
    QVERIFY(model.errorShown()); // the presenter removes the browser, card and all
    model.loadFinished();
    QVERIFY(!model.errorShown());
}

namespace {

// A model whose time, and whose limits, are `clock`'s.
BrowserModel::Environment onClock(platform::ManualClock &clock)
{
    BrowserModel::Environment env;
    env.clock = &clock;
    env.scheduler = &clock;
    return env;
}

} // namespace

// A load in which nothing of its page comes for 60 s ends in the card (the engine's code for a
// time-out), and the load is stopped: counted from the load's start, and from the last part of
// its document that came; a document come whole, a finished or a failed load ends the limit.
void TestPaymentTexts::browserLoadHasATimeLimit()
{
    platform::ManualClock clock;
    BrowserModel model(onClock(clock));
    QSignalSpy stop(&model, &BrowserModel::stopRequested);
    QSignalSpy reload(&model, &BrowserModel::reloadRequested);
    QVERIFY(model.start(QUrl("https://pay.example/start")));
    model.loadStarted();
    clock.advance(std::chrono::milliseconds(59'999));
    QVERIFY(!model.errorShown());
    clock.advance(std::chrono::milliseconds(1));
    QVERIFY(model.errorShown());
    QCOMPARE(model.errorCodeText(), QString("Код: WEB-7"));
    QCOMPARE(stop.size(), 1);
    // The view reports the stopped load, which changes nothing; "Повторить" loads again.
    model.loadFailed(-3, BrowserModel::ErrorDomain::Internal, QUrl("https://pay.example/start"));
    QVERIFY(model.errorShown());
    model.retry();
    QCOMPARE(reload.size(), 1);
    QVERIFY(!model.errorShown());
    // A page that goes on coming, a part every 50 s for five minutes, is not cut; once nothing more
    // comes, 60 s after its last part are its limit.
    model.loadStarted();
    model.documentMade("slow");
    for (int part = 0; part < 6; ++part) {
        clock.advance(std::chrono::milliseconds(50'000));
        model.documentArriving("slow");
    }
    clock.advance(std::chrono::milliseconds(59'999));
    QVERIFY(!model.errorShown());
    clock.advance(std::chrono::milliseconds(1));
    QVERIFY(model.errorShown());
    QCOMPARE(stop.size(), 2);
    model.retry();
    // A load whose document came whole (its images may still be loading), one that finished, one
    // that failed, one stopped: no card from the limit, whatever comes of the page later.
    for (const char *end : {"document", "finished", "failed", "stopped"}) {
        model.loadStarted();
        model.documentMade(end);
        clock.advance(std::chrono::milliseconds(30'000));
        model.documentArriving(end);
        if (qstrcmp(end, "document") == 0) model.documentArrived(end);
        if (qstrcmp(end, "finished") == 0) model.loadFinished();
        if (qstrcmp(end, "failed") == 0) model.loadFailed(-3, BrowserModel::ErrorDomain::Internal);
        if (qstrcmp(end, "stopped") == 0) model.loadStopped();
        clock.advance(std::chrono::milliseconds(30'000));
        model.documentArriving(end);
        clock.advance(std::chrono::milliseconds(120'000));
        QVERIFY2(!model.errorShown(), end);
    }
    QCOMPARE(stop.size(), 2);
    // A second load restarts the limit.
    model.loadStarted();
    clock.advance(std::chrono::milliseconds(40'000));
    model.loadStarted();
    clock.advance(std::chrono::milliseconds(40'000));
    QVERIFY(!model.errorShown());
    clock.advance(std::chrono::milliseconds(20'000));
    QVERIFY(model.errorShown());
}

// The limit belongs to the navigation under way and to no page's document: a document made
// before the navigation started (the page that sent a form as it was read) ends nothing, however
// late it says it came; a redirect's hops each have the limit; a limit that ran out leaves the card
// whatever the view reports of the stopped load, until "Повторить".
void TestPaymentTexts::browserLoadLimitIsTheNavigationsOwn()
{
    using namespace std::chrono_literals;
    using Type = BrowserModel::NavigationType;
    platform::ManualClock clock;
    BrowserModel model(onClock(clock));
    QSignalSpy stop(&model, &BrowserModel::stopRequested);
    QSignalSpy asked(&model, &BrowserModel::documentAsked);
    QVERIFY(model.start(QUrl("https://pay.example/start")));
    QVERIFY(model.decide(QUrl("https://pay.example/start"), true, Type::Typed));
    model.loadStarted();
    model.documentMade("first");
    // The view is asked about the document while it comes, once a second.
    clock.advance(3s);
    QCOMPARE(asked.size(), 3);
    // Its script sends a form on as it is read; the first page's end comes after.
    QVERIFY(model.decide(QUrl("https://bank.example/acs"), true, Type::FormSubmitted));
    model.documentArriving("first");
    model.documentArrived("first");
    // Nothing is asked of a document not yet made.
    clock.advance(5s);
    QCOMPARE(asked.size(), 3);
    // The first document made after the step is the bank's page's: what a later one or the first
    // page says counts for nothing.
    model.documentMade("bank");
    model.documentMade("other");
    clock.advance(20s);
    model.documentArrived("other");
    model.documentArriving("first");
    model.documentArriving("other");
    clock.advance(39'999ms);
    QVERIFY(!model.errorShown());
    clock.advance(1ms);
    QVERIFY(model.errorShown());
    QCOMPARE(model.errorCodeText(), QString("Код: WEB-7"));
    QCOMPARE(stop.size(), 1);
    // Nothing more is asked of a document whose load was stopped.
    const auto askedBefore = asked.size();
    clock.advance(5s);
    QCOMPARE(asked.size(), askedBefore);
    // The stopped load ends as the engine says, a finished one with a fetch of the page's cut, or
    // later the page's own: the card stays, and so does its code.
    model.loadFinished();
    model.loadFailed(-3, BrowserModel::ErrorDomain::Internal, QUrl("https://bank.example/acs"));
    model.loadStopped();
    model.loadFailed(-2, BrowserModel::ErrorDomain::Internal, QUrl("https://bank.example/acs"));
    QVERIFY(model.errorShown());
    QCOMPARE(model.errorCodeText(), QString("Код: WEB-7"));
    model.retry();
    QVERIFY(!model.errorShown());
    model.loadStarted();
    model.loadFinished();
    QVERIFY(!model.errorShown());
    // After it, a load's own failure shows its card.
    model.loadFailed(-102, BrowserModel::ErrorDomain::Connection);
    QCOMPARE(model.errorCodeText(), QString("Код: WEB-102"));
    model.retry();

    // A redirect chain of 13 hops of 50 s each is not cut; its page, come whole, ends the limit.
    QVERIFY(model.decide(QUrl("https://pay.example/hop/0"), true, Type::LinkClicked));
    model.loadStarted();
    for (int hop = 1; hop <= 13; ++hop) {
        clock.advance(50s);
        QVERIFY(model.decide(QUrl(QStringLiteral("https://pay.example/hop/%1").arg(hop)), true, Type::Redirect));
    }
    clock.advance(50s);
    model.documentMade("end");
    model.documentArrived("end");
    clock.advance(120s);
    QVERIFY(!model.errorShown());
    // A link that leaves for an application, or a frame's step, starts no navigation of the page's.
    model.loadStarted();
    model.documentMade("page");
    model.documentArrived("page");
    QVERIFY(!model.decide(QUrl("bank100000000111://pay"), true, Type::LinkClicked));
    QVERIFY(model.decide(QUrl("https://widget.example/"), false, Type::Other));
    clock.advance(120s);
    QVERIFY(!model.errorShown());
    QCOMPARE(stop.size(), 1);
}

// A bank's link nothing takes tells the user so, at most once in 10 s while the page tries by
// itself (one bank's link or several in turn), and again for the user's own input; a link the opener refuses (no bank's
// scheme) tells nothing, however often the page tries, and the log says it was refused.
void TestPaymentTexts::browserTellsOfAMissingBankAppOnce_data()
{
    QTest::addColumn<QString>("url");
    // Whether the page (or a frame of it) tries.
    QTest::addColumn<bool>("frame");
    // When the user clicks, and whether into a frame (else into the page itself).
    QTest::addColumn<QList<int>>("inputs");
    QTest::addColumn<bool>("inputInFrame");
    QTest::addColumn<int>("notices");
    const QList<int> none;
    const QList<int> once{5000};
    QList<int> everyTwoSeconds;
    for (int t = 1000; t <= 15'000; t += 2000)
        everyTwoSeconds << t;
    QTest::newRow("a bank's link, no application") << "bank100000000111://pay" << false << none << false << 2;
    QTest::newRow("and an input of the user's") << "bank100000000111://pay" << false << once << false << 3;
    QTest::newRow("three banks' links in turn, no application")
        << "bank100000000111://pay bank100000000222://pay bank100000000333://pay" << false << none << false << 2;
    // A frame's tries are its own: the user's clicks into the page itself are not the frame's.
    QTest::newRow("a frame's bank link, the user's clicks in the page")
        << "bank100000000111://pay" << true << everyTwoSeconds << false << 2;
    QTest::newRow("a frame's bank link, the user's presses in a frame")
        << "bank100000000111://pay" << true << everyTwoSeconds << true << 9;
    for (const char *refused : {"smb://files.example/share", "ms-settings:privacy", "vbscript:msgbox(1)"})
        QTest::newRow(refused) << QString::fromLatin1(refused) << false << once << false << 0;
}

void TestPaymentTexts::browserTellsOfAMissingBankAppOnce()
{
    QFETCH(QString, url);
    QFETCH(bool, frame);
    QFETCH(QList<int>, inputs);
    QFETCH(bool, inputInFrame);
    QFETCH(int, notices);
    platform::ManualClock clock;
    int missing = 0;
    BrowserModel::Environment env;
    env.openApplicationLink = [](const QUrl &, const BrowserModel::Opened &opened) { opened(false); };
    env.showBankAppMissing = [&] { ++missing; };
    env.clock = &clock;
    BrowserModel model(env);
    if (notices == 0)
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^payment page: refused a link to ")));
    // Every 100 ms for 15 s.
    const QStringList urls = url.split(u' ');
    for (int t = 0; t <= 15'000; t += 100) {
        if (inputs.contains(t)) {
            model.noteUserInput();
            if (inputInFrame) model.noteUserInputInFrame();
        }
        QVERIFY(!model.decide(QUrl(urls[(t / 100) % urls.size()]), !frame, BrowserModel::NavigationType::LinkClicked));
        clock.advance(std::chrono::milliseconds(100));
    }
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QCOMPARE(missing, notices);
}

void TestPaymentTexts::browserAsksTheDesktopOnceInTenSecondsWhateverTheScheme_data()
{
    // Whether a frame (else the page itself) tries, when the user presses the page's bank link
    // (an application takes it; -1: never), and when the desktop is asked.
    QTest::addColumn<bool>("frame");
    QTest::addColumn<int>("pressAt");
    QTest::addColumn<QList<int>>("askedAt");
    // The log's lines for links that opened nothing.
    QTest::addColumn<int>("unopenedLines");
    QTest::newRow("the page itself") << false << -1 << QList<int>{0, 10'000, 20'000} << 1;
    QTest::newRow("a frame") << true << -1 << QList<int>{0, 10'000, 20'000} << 1;
    QTest::newRow("the user's press in between goes at once")
        << false << 12'050 << QList<int>{0, 10'000, 12'050, 20'000} << 2;
}

// A page that takes another scheme at each try (bank2000000:, bank2000001:, ... every 100 ms, for
// none of which the desktop has an application) gets the desktop asked once in 10 s, not once a
// scheme, and one log line for the run; the user's press on a bank link goes at once.
void TestPaymentTexts::browserAsksTheDesktopOnceInTenSecondsWhateverTheScheme()
{
    QFETCH(bool, frame);
    QFETCH(int, pressAt);
    QFETCH(QList<int>, askedAt);
    QFETCH(int, unopenedLines);
    platform::ManualClock clock;
    const std::chrono::nanoseconds start = clock.continuous();
    QList<int> asked;
    BrowserModel::Environment env;
    env.openApplicationLink = [&](const QUrl &url, const BrowserModel::Opened &opened) {
        asked << int(std::chrono::duration_cast<std::chrono::milliseconds>(clock.continuous() - start).count());
        opened(url.scheme() == QLatin1String("bank100000000111"));
    };
    env.clock = &clock;
    BrowserModel model(env);
    g_logged.clear();
    const QtMessageHandler before = qInstallMessageHandler(keepLine);
    for (int t = 0, n = 0; t < 25'000; t += 50) {
        if (t == pressAt) {
            model.noteUserInput();
            model.decide(QUrl("bank100000000111://pay"), true, BrowserModel::NavigationType::LinkClicked);
        } else if (t % 100 == 0) {
            model.decide(QUrl(QStringLiteral("bank%1://pay").arg(2'000'000 + n++)), !frame,
                         BrowserModel::NavigationType::LinkClicked);
        }
        clock.advance(std::chrono::milliseconds(50));
    }
    qInstallMessageHandler(before);
    QCOMPARE(asked, askedAt);
    QCOMPARE(g_logged.filter(QStringLiteral("nothing opened a link")).size(), unopenedLines);
}

// A page that tries every 100 ms: the log tells the first link held back, and then only their
// count, once the page's next hand-off goes (not a line each).
void TestPaymentTexts::browserLogsTheFirstHeldBackThenACount_data()
{
    // When the desktop says that the first link was taken (0: at once), and how many are held
    // back until the page's next.
    QTest::addColumn<int>("takenAfterMs");
    QTest::addColumn<int>("held");
    QTest::newRow("taken at once") << 0 << 99;
    // (Those held back while the first was being opened are counted with the rest.)
    QTest::newRow("taken 1 s later, the page trying meanwhile") << 1000 << 109;
}

void TestPaymentTexts::browserLogsTheFirstHeldBackThenACount()
{
    QFETCH(int, takenAfterMs);
    QFETCH(int, held);
    platform::ManualClock clock;
    BrowserModel::Environment env;
    QList<BrowserModel::Opened> pending;
    env.openApplicationLink = [&](const QUrl &, const BrowserModel::Opened &opened) {
        if (takenAfterMs > 0 && pending.isEmpty())
            pending << opened;
        else
            opened(true);
    };
    env.clock = &clock;
    BrowserModel model(env);
    g_logged.clear();
    const QtMessageHandler before = qInstallMessageHandler(keepLine);
    for (int t = 0; t <= 10'000 + takenAfterMs; t += 100) {
        if (t == takenAfterMs && !pending.isEmpty()) pending.constFirst()(true);
        model.decide(QUrl("tg://resolve?domain=velmora"), true, BrowserModel::NavigationType::LinkClicked);
        clock.advance(std::chrono::milliseconds(100));
    }
    qInstallMessageHandler(before);
    QCOMPARE(g_logged.filter(QStringLiteral("held back a link to tg://resolve ")).size(), 1);
    QCOMPARE(
        g_logged.filter(QStringLiteral("%1 links the page asked for by itself were held back in all").arg(held)).size(),
        1);
    QCOMPARE(g_logged.filter(QStringLiteral("held back")).size(), 2);
}

// The page's own link is handed on once while the desktop has not said what became of it (its
// portal being started, say): the page's tries meanwhile ask nothing more, the user's press goes
// at once. One that opened nothing in the end counts as asked in vain: the page's next is 10 s
// later.
void TestPaymentTexts::browserHandsThePagesOwnLinkOnceWhileItIsBeingOpened()
{
    platform::ManualClock clock;
    QStringList asked;
    QList<BrowserModel::Opened> pending;
    int missing = 0;
    BrowserModel::Environment env;
    env.openApplicationLink = [&](const QUrl &url, const BrowserModel::Opened &opened) {
        asked << url.toString();
        pending << opened;
    };
    env.showBankAppMissing = [&] { ++missing; };
    env.clock = &clock;
    BrowserModel model(env);
    const QString bank = QStringLiteral("bank100000000111://pay");
    const auto tryFor = [&](int ms) {
        for (int t = 0; t < ms; t += 100) {
            QVERIFY(!model.decide(QUrl(bank), true, BrowserModel::NavigationType::Redirect));
            clock.advance(std::chrono::milliseconds(100));
        }
    };
    tryFor(15'000);
    QCOMPARE(asked, QStringList{bank});
    model.noteUserInput();
    QVERIFY(!model.decide(QUrl(bank), true, BrowserModel::NavigationType::LinkClicked));
    QCOMPARE(asked, (QStringList{bank, bank}));
    pending.takeFirst()(false);
    QTRY_COMPARE(missing, 1);
    tryFor(9900);
    QCOMPARE(asked.size(), 2);
    tryFor(200);
    QCOMPARE(asked.size(), 3);
}

void TestPaymentTexts::browserOpensOnlyAWebPageFirst_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "https://pay.example/start?a=1" << true;
    QTest::newRow("http") << "http://127.0.0.1:8080/pay" << true;
    QTest::newRow("upper-case scheme") << "HTTPS://pay.example/start" << true;
    QTest::newRow("script") << "javascript:alert(document.cookie)" << false;
    QTest::newRow("page source") << "view-source:https://pay.example/start" << false;
    QTest::newRow("local file") << "file:///etc/passwd" << false;
    QTest::newRow("inline data") << "data:text/html,<script>alert(1)</script>" << false;
    QTest::newRow("blank") << "about:blank" << false;
    QTest::newRow("no scheme") << "pay.example/start" << false;
    QTest::newRow("empty") << "" << false;
}

// The first address is the payment page: anything but a web page is refused with the error card
// (without a code: nothing failed to load), and "Повторить" does not load it either.
void TestPaymentTexts::browserOpensOnlyAWebPageFirst()
{
    QFETCH(QString, address);
    QFETCH(bool, opens);
    BrowserModel model(BrowserModel::Environment{});
    QSignalSpy reload(&model, &BrowserModel::reloadRequested);
    QCOMPARE(model.start(QUrl(address)), opens);
    QCOMPARE(model.errorShown(), !opens);
    QVERIFY(model.errorCodeText().isEmpty());
    if (opens) return;
    model.retry();
    QVERIFY(model.errorShown());
    QCOMPARE(reload.size(), 0);
    // Whatever the view reports later does not take the card away.
    model.loadFinished();
    QVERIFY(model.errorShown());
}

QTEST_GUILESS_MAIN(TestPaymentTexts)
void TestPaymentTexts::browserSaysWhatBecameOfABankLink_data()
{
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("unanswered");
    // The notices: the bank's application missing, the desktop silent.
    QTest::addColumn<int>("missing");
    QTest::addColumn<int>("silent");
    QTest::newRow("opened") << true << false << 0 << 0;
    QTest::newRow("no application for it") << false << false << 1 << 0;
    QTest::newRow("the desktop named one and never answered") << false << true << 0 << 1;
}

// The user's press on a bank's link ends in the words that are true: nothing when it opened, the
// missing application where there is none, and the desktop's silence where it named one and then
// did not answer. The page's next link asks the desktop as after one that opened nothing.
void TestPaymentTexts::browserSaysWhatBecameOfABankLink()
{
    QFETCH(bool, opened);
    QFETCH(bool, unanswered);
    QFETCH(int, missing);
    QFETCH(int, silent);
    platform::ManualClock clock;
    int toldMissing = 0;
    int toldSilent = 0;
    BrowserModel::Environment env;
    env.openApplicationLink = [&](const QUrl &, const BrowserModel::Opened &done) {
        ui::LinkOpener::Handed handed(opened);
        handed.unanswered = unanswered;
        done(handed);
    };
    env.showBankAppMissing = [&] { ++toldMissing; };
    env.showNoAnswer = [&] { ++toldSilent; };
    env.clock = &clock;
    BrowserModel model(env);
    model.noteUserInput();
    QVERIFY(!model.decide(QUrl(QStringLiteral("sberpay://pay")), true, BrowserModel::NavigationType::LinkClicked));
    QCoreApplication::processEvents();
    QCOMPARE(toldMissing, missing);
    QCOMPARE(toldSilent, silent);
}

#include "tst_paymenttexts.moc"
