// The payment page's side of the payment browser program: the page starts the program with its
// address and place, relays what the program reports, keeps it in step with the page and ends it
// with the page; a program that cannot start or ends early leaves the error card, not a blank
// sheet. A shell script stands in for the program (tests/fixtures/payment/fake-payment-browser).

#include "../ui/quickitems.h"

#include "subscription/paymentbrowserprocess.h"
#include "testing/testpaths.h"
#include "ui/kit/theme.h"
#include "ui/kit/uikit.h"

#include <QFile>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SubscriptionPlugin)

using namespace subscription;
using kittest::click;
using kittest::findItem;

namespace {

// Shell words in the address: the program must get it as it is, with nothing run.
const QString kAddress = QStringLiteral("https://pay.example.com/checkout?a=1&b=$(touch%20x)%3B`id`#top");

QStringList readLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Counts the Escape presses that reach a window.
class EscapeCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (qobject_cast<QWindow *>(watched) && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            ++count;
        return false;
    }
};

} // namespace

class TestPaymentBrowserProcess : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startsTheProgramAndEndsItWithThePage_data();
    void startsTheProgramAndEndsItWithThePage();
    void aProgramThatFailsLeavesTheErrorCard_data();
    void aProgramThatFailsLeavesTheErrorCard();
    void aProgramThatDoesNotEndIsTerminated();

private:
    // The page in a window of its own, with the fake program in `mode` ("missing": no program).
    void showPage(const QString &mode);
    QString record() const { return m_dir->filePath(QStringLiteral("record")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QQuickView> m_view;
    // The page's shown(), from its start.
    std::unique_ptr<QSignalSpy> m_shown;
};

void TestPaymentBrowserProcess::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestPaymentBrowserProcess::cleanup()
{
    m_shown.reset();
    m_view.reset();
    PaymentBrowserProcess::setProgramForTests({});
}

void TestPaymentBrowserProcess::showPage(const QString &mode)
{
    if (mode == QLatin1String("missing"))
        PaymentBrowserProcess::setProgramForTests(m_dir->filePath("velmora-payment"));
    else
        PaymentBrowserProcess::setProgramForTests(
            QStringLiteral("/bin/sh"), {VELMORA_FIXTURE_PATH("/payment/fake-payment-browser"), mode, record()});
    m_view = std::make_unique<QQuickView>();
    ui::installKit(*m_view->engine());
    m_view->setInitialProperties({{"url", QUrl(kAddress)}});
    m_view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Subscription/PaymentPage.qml")));
    QCOMPARE(m_view->status(), QQuickView::Ready);
    m_shown = std::make_unique<QSignalSpy>(m_view->rootObject(), SIGNAL(shown()));
    m_view->resize(393, 700);
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

void TestPaymentBrowserProcess::startsTheProgramAndEndsItWithThePage_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("completed");
    QTest::addColumn<int>("back");
    QTest::addColumn<int>("escapes");
    QTest::newRow("the page ends the payment") << "complete" << 1 << 0 << 0;
    QTest::newRow("the user leaves the page") << "back" << 0 << 1 << 0;
    QTest::newRow("Escape in the program") << "escape" << 0 << 0 << 1;
}

void TestPaymentBrowserProcess::startsTheProgramAndEndsItWithThePage()
{
    QFETCH(QString, mode);
    QFETCH(int, completed);
    QFETCH(int, back);
    QFETCH(int, escapes);
    EscapeCounter escapeCounter;
    qApp->installEventFilter(&escapeCounter);
    showPage(mode);
    QObject *page = m_view->rootObject();
    QSignalSpy &shown = *m_shown;
    QSignalSpy completedSpy(page, SIGNAL(completed()));
    QSignalSpy backSpy(page, SIGNAL(backAtRoot()));

    // One program, given the address as it is, the client's window and the page's place in it.
    QTRY_COMPARE(shown.size(), 1);
    QTRY_COMPARE(completedSpy.size(), completed);
    QTRY_COMPARE(backSpy.size(), back);
    QTRY_COMPARE(escapeCounter.count, escapes);
    const QStringList args = readLines(record() + QStringLiteral(".args"));
    QCOMPARE(args.filter(QRegularExpression("^--url=")),
             QStringList{"--url=" + QUrl(kAddress).toString(QUrl::FullyEncoded)});
    QCOMPARE(args.value(args.indexOf("--parent-window") + 1), QString::number(m_view->winId()));
    QCOMPARE(args.value(args.indexOf("--place") + 1), QString("0,0,393,700,1"));
    QCOMPARE(args.value(args.indexOf("--theme") + 1), QString("light"));
    QVERIFY(!QFile::exists(m_dir->filePath("x")));
    QCOMPARE(readLines(record()), QStringList{"started"});
    QVERIFY(!findItem(qobject_cast<QQuickItem *>(page), "paymentErrorCard")->isVisible());

    // The program follows the page as it changes size, and the client's theme.
    m_view->resize(500, 800);
    QTRY_VERIFY(readLines(record()).contains("geometry 0 0 500 800 1"));
    ui::Theme::shared().setSetting(QStringLiteral("dark"));
    ui::Theme::shared().setSetting(QStringLiteral("light"));
    QTRY_VERIFY(readLines(record()).contains("theme light"));
    QVERIFY(readLines(record()).contains("theme dark"));

    // The user comes back to the client's window: the keyboard goes on to the program's.
    {
        QWindow other;
        other.show();
        other.requestActivate();
        QTRY_VERIFY(!m_view->isActive());
        m_view->requestActivate();
        QTRY_VERIFY(readLines(record()).contains("focus"));
    }

    // The page goes: the program's input closes, and it ends.
    qApp->removeEventFilter(&escapeCounter);
    m_shown.reset();
    m_view.reset();
    QTRY_COMPARE(readLines(record()).last(), QString("end of input"));
}

void TestPaymentBrowserProcess::aProgramThatFailsLeavesTheErrorCard_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("starts");
    QTest::newRow("it ends before the page") << "exit" << true;
    QTest::newRow("it crashes while shown") << "crash" << true;
    QTest::newRow("it cannot start") << "missing" << false;
}

void TestPaymentBrowserProcess::aProgramThatFailsLeavesTheErrorCard()
{
    QFETCH(QString, mode);
    QFETCH(bool, starts);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("the payment browser (ended early|could not start).*"));
    showPage(mode);
    auto *page = qobject_cast<QQuickItem *>(m_view->rootObject());
    QSignalSpy backSpy(page, SIGNAL(backAtRoot()));
    QSignalSpy &shown = *m_shown;
    QQuickItem *card = findItem(page, "paymentErrorCard");
    QVERIFY(card);
    QTRY_VERIFY(card->isVisible());
    QVERIFY(!findItem(page, "paymentSpinner")->isVisible());
    QVERIFY(!findItem(page, "paymentErrorCode")->isVisible());
    // The page is on screen all the same: the tariff screen stops waiting for it.
    QTRY_COMPARE(shown.size(), 1);

    // "Повторить" starts the program again; "Закрыть" leaves the page.
    if (starts) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("the payment browser ended early.*"));
        click(m_view.get(), findItem(page, "paymentRetryButton"));
        QTRY_COMPARE(readLines(record()).count("started"), 2);
        QTRY_VERIFY(card->isVisible());
        QCOMPARE(shown.size(), 1);
    }
    click(m_view.get(), findItem(page, "paymentCloseButton"));
    QCOMPARE(backSpy.size(), 1);
}

void TestPaymentBrowserProcess::aProgramThatDoesNotEndIsTerminated()
{
    showPage(QStringLiteral("stubborn"));
    QTRY_COMPARE(m_shown->size(), 1);
    m_shown.reset();
    m_view.reset();
    QTRY_VERIFY(readLines(record()).contains("end of input"));
    QTRY_VERIFY_WITH_TIMEOUT(readLines(record()).contains("terminated"), 3 * PaymentBrowserProcess::kEndGraceMs);
}

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    TestPaymentBrowserProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_paymentbrowserprocess.moc"
