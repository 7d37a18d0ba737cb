// The tariff screen and the payment browser in a real window under a virtual display, with the
// payment pages of the service stand-in: the page opens from the continue button, a bank link the
// user clicks is offered to the system through the link opener (one the page's script clicks
// over and over, once in 10 s), the finish address ends the flow, whose end
// closes the sheet and asks for the payment check, and a page that cannot load shows the error
// card. The browser's view is tested here in the test's own process (the client shows it in a
// program of its own, which a stand-in replaces for the tariff screen); one process, because the
// web engine is slow to start.

#include "../paymenthelper/xdisplay.h"
#include "../support/servicestandin.h"
#include "../ui/quickitems.h"
#include "paymentharness.h"

#include "platform/notify/notificationhub.h"
#include "subscription/paymentbrowserprocess.h"
#include "subscription/paysnapshot.h"
#include "subscription/tariffscreenmodel.h"
#include "subscription/webengine.h"
#include "testing/testpaths.h"
#include "ui/kit/linkopener.h"
#include "ui/kit/uikit.h"
#include "ui/overlay/overlaycenter.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SubscriptionPlugin)

using namespace subscription;
using namespace std::chrono_literals;
using kittest::click;
using kittest::findItem;

namespace {

// The web engine reads its trusted roots from the user's certificate database: the stand-in's
// test root goes there, in the test's private home.
bool trustStandinRoot(const QString &caPath)
{
    const QString db = QStringLiteral("sql:") + qEnvironmentVariable("HOME") + QStringLiteral("/.pki/nssdb");
    QDir().mkpath(qEnvironmentVariable("HOME") + QStringLiteral("/.pki/nssdb"));
    if (QProcess::execute(QStringLiteral("certutil"), {"-N", "-d", db, "--empty-password"}) != 0) return false;
    return QProcess::execute(QStringLiteral("certutil"),
                             {"-A", "-d", db, "-n", "velmora-standin", "-t", "C,,", "-i", caPath}) == 0;
}

void runScript(QQuickItem *web, const QString &script)
{
    QVERIFY(web);
    QVERIFY(QMetaObject::invokeMethod(web, "runJavaScript", Q_ARG(QString, script)));
}

// Where the page draws the element of `id`, on the screen (its middle, as the page reads it out
// in its title, which is put back after).
QPoint elementOnScreen(QQuickItem *web, const QString &id)
{
    const QString title = web->property("title").toString();
    runScript(web, QStringLiteral("var r = document.getElementById('%1').getBoundingClientRect();"
                                  "document.title = 'at ' + Math.round(r.left + r.width / 2) + ' ' +"
                                  "Math.round(r.top + r.height / 2)")
                       .arg(id));
    QString at;
    if (!QTest::qWaitFor([&] { return (at = web->property("title").toString()).startsWith(QLatin1String("at ")); },
                         10'000))
        return {};
    runScript(web, QStringLiteral("document.title = '%1'").arg(title));
    if (!QTest::qWaitFor([&] { return web->property("title").toString() == title; }, 10'000)) return {};
    const QStringList xy = at.mid(3).split(u' ');
    return web->mapToGlobal(QPointF(xy.value(0).toDouble(), xy.value(1).toDouble())).toPoint();
}

// Whether the root user's sandbox note is to come (read at the start of main()).
bool g_sandboxNoteDue = false;

// A loopback port on which nothing listens.
quint16 deadPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

class TestPaymentBrowser : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void tariffScreenOpensThePage();
    void payOnTheTestPage();
    void deadPageShowsTheErrorCard();

private:
    ServiceStandin m_standin;
    std::unique_ptr<PaymentHarness> m_h;
    std::unique_ptr<ui::OverlayCenter> m_overlays;
    QList<QUrl> m_offered;
    bool m_bankInstalled = false;
};

void TestPaymentBrowser::initTestCase()
{
    QVERIFY(m_standin.start());
    QVERIFY(trustStandinRoot(m_standin.caPath()));
    m_h = std::make_unique<PaymentHarness>();
    m_h->domains = {m_standin.origin()};
    m_overlays = std::make_unique<ui::OverlayCenter>();
    ui::OverlayCenter::setShared(m_overlays.get());
    ui::LinkOpener::shared().setHandler([this](const QUrl &url) {
        m_offered << url;
        return true;
    });
    ui::LinkOpener::shared().setSchemeProbe([this](const QString &, const ui::LinkOpener::ApplicationAnswer &answer) {
        answer(m_bankInstalled ? QStringLiteral("bank.desktop") : QString());
    });
}

// The continue button asks for the payment's address and shows it in the payment browser, whose
// end of the flow closes the sheet and asks for the payment check.
void TestPaymentBrowser::tariffScreenOpensThePage()
{
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("record"));
    PaymentBrowserProcess::setProgramForTests(
        QStringLiteral("/bin/sh"), {VELMORA_FIXTURE_PATH("/payment/fake-payment-browser"), "complete", record});
    const QString checkout = m_standin.url("/pay/page/checkout");
    m_h->activation = [checkout] { return api::ActivationResponse{200, checkout, {}, {}}; };
    m_h->defaults.setInt(TariffScreenModel::consentCountKey, 3);
    const api::OptionsConfig options = optionsWith({planCoded("month", "299")}, m_standin.url("/pay/activate"));
    TariffScreenModel model(options, m_h->services());

    QQuickView view;
    ui::installKit(*view.engine());
    view.setInitialProperties({{"model", QVariant::fromValue(&model)}});
    view.setSource(QUrl("qrc:/qt/qml/Velmora/Subscription/TariffScreen.qml"));
    QCOMPARE(view.status(), QQuickView::Ready);
    view.resize(393, 700);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    click(&view, findItem(view.rootObject(), "continueButton"));
    QTRY_COMPARE(m_h->activationCalls.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record + QStringLiteral(".args")), 20000);
    QFile args(record + QStringLiteral(".args"));
    QVERIFY(args.open(QIODevice::ReadOnly));
    const QStringList given = QString::fromUtf8(args.readAll()).split('\n');
    QVERIFY(given.contains("--url=" + QUrl(checkout).toString(QUrl::FullyEncoded)));
    QCOMPARE(m_h->defaults.boolValue(paySnapArmedKey), std::optional<bool>(true));

    // The stand-in ends the flow at once: the sheet closes and the check is asked for.
    QTRY_VERIFY_WITH_TIMEOUT(model.paymentUrl().isEmpty(), 30000);
    QVERIFY(!model.isProcessing());
    QCOMPARE(m_h->postNames(), (QStringList{"RefreshMainAPI", "SwitchToHome"}));
    PaymentBrowserProcess::setProgramForTests({});
}

// The browser's view on the test page: a bank link the user clicks is offered to the system, or
// the user hears that no bank application takes it; the page's own script clicking it over and
// over offers it once; the finish address ends the flow.
void TestPaymentBrowser::payOnTheTestPage()
{
    QVERIFY(xtest::open());
    const QString checkout = m_standin.url("/pay/page/checkout");
    QQuickView view;
    ui::installKit(*view.engine());
    view.setInitialProperties({{"url", QUrl(checkout)}});
    // The web engine starts with the first page; for the root user its sandbox is turned off
    // then, and the log says so.
    if (g_sandboxNoteDue)
        QTest::ignoreMessage(QtWarningMsg, "running as root: the payment browser's sandbox is turned off");
    subscription::beforeFirstPaymentPage();
    view.setSource(QUrl("qrc:/qt/qml/Velmora/Subscription/DetailWebView.qml"));
    QCOMPARE(view.status(), QQuickView::Ready);
    view.resize(393, 700);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy completed(view.rootObject(), SIGNAL(completed()));

    QQuickItem *web = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((web = findItem(view.rootObject(), "paymentWebView")), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(web->property("title").toString(), QString("Оплата"), 20000);

    const QPoint bank = elementOnScreen(web, QStringLiteral("bank"));
    const QPoint finish = elementOnScreen(web, QStringLiteral("finish"));
    QVERIFY(!bank.isNull() && !finish.isNull());

    // With a bank application, the page's own script clicks the link ten times (a click on the
    // header is not in the page): one is offered, the page's own step, and the rest held back.
    // Then the user clicks it: the opener hands it on once more, and the page stays.
    m_bankInstalled = true;
    QVERIFY(xtest::click(web->mapToGlobal(QPointF(web->width() / 2, -10)).toPoint()));
    runScript(web, "var tries = 0; var clicks = setInterval(function () {"
                   "  document.getElementById('bank').click();"
                   "  if (++tries === 10) { clearInterval(clicks); document.title = 'clicked'; } }, 50)");
    QTRY_COMPARE_WITH_TIMEOUT(web->property("title").toString(), QString("clicked"), 20000);
    QCOMPARE(m_offered.size(), 1);
    QVERIFY(xtest::click(bank));
    QTRY_COMPARE_WITH_TIMEOUT(m_offered.size(), 2, 20000);
    for (const QUrl &offered : std::as_const(m_offered))
        QCOMPARE(offered.scheme(), QString("bank100000000111"));
    QCOMPARE(web->property("url").toUrl().path(), QString("/pay/page/checkout"));

    // No bank application: the user's click is not handed on, nothing takes it, the user is told
    // once.
    m_bankInstalled = false;
    QVERIFY(xtest::click(bank));
    QTRY_VERIFY_WITH_TIMEOUT(m_overlays->dialog().has_value(), 20000);
    QCOMPARE(m_overlays->dialog()->title, QString("Приложение банка не установлено"));
    QCOMPARE(m_offered.size(), 2);
    m_overlays->dismissDialog(QStringLiteral("payment_bank_missing"));

    // The card payment ends on the finish address: the browser reports the end of the flow.
    QVERIFY(xtest::click(finish));
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 30000);
    QCOMPARE(m_offered.size(), 2);
}

void TestPaymentBrowser::deadPageShowsTheErrorCard()
{
    const QString dead = QStringLiteral("https://127.0.0.1:%1/pay").arg(deadPort());
    QQuickView view;
    ui::installKit(*view.engine());
    view.setInitialProperties({{"url", QUrl(dead)}});
    view.setSource(QUrl("qrc:/qt/qml/Velmora/Subscription/DetailWebView.qml"));
    QCOMPARE(view.status(), QQuickView::Ready);
    view.resize(393, 700);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    QQuickItem *card = findItem(view.rootObject(), "paymentErrorCard");
    QVERIFY(card);
    QTRY_VERIFY_WITH_TIMEOUT(card->isVisible(), 30000);
    const QString code = findItem(view.rootObject(), "paymentErrorCode")->property("text").toString();
    QVERIFY2(code.startsWith("Код: WEB-") && !code.contains("--"), qPrintable(code));

    // "Повторить" loads the page again and fails again: the card stays with its code.
    click(&view, findItem(view.rootObject(), "paymentRetryButton"));
    QTRY_VERIFY_WITH_TIMEOUT(card->isVisible(), 30000);
    QSignalSpy back(view.rootObject(), SIGNAL(backAtRoot()));
    click(&view, findItem(view.rootObject(), "paymentCloseButton"));
    QTRY_COMPARE(back.size(), 1);
}

int main(int argc, char *argv[])
{
    g_sandboxNoteDue = ::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX");
    // The web engine's set-up comes before the application object, as the application does it.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-dev-shm-usage");
    subscription::prepareWebEngine();
    QGuiApplication app(argc, argv);
    ui::installFont();
    TestPaymentBrowser test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_paymentbrowser.moc"
