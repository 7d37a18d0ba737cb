// The payment browser's model on a manual clock, step by step as the view reports a page's
// navigations: what "Повторить" starts again from, when the card of a load the limit stopped goes,
// and the user's work in a page that ends its limit.

#include "subscription/browsermodel.h"
#include "testing/manualclock.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace subscription;
using namespace std::chrono_literals;
using Type = BrowserModel::NavigationType;
using Domain = BrowserModel::ErrorDomain;

namespace {

const QUrl start(QStringLiteral("https://pay.example/start"));

// The model on `clock`, its first page come whole.
struct Browser {
    platform::ManualClock clock;
    BrowserModel model;
    QSignalSpy reload{&model, &BrowserModel::reloadRequested};

    Browser() : model(onClock(clock))
    {
        model.start(start);
        model.decide(start, true, Type::Typed);
        model.loadStarted();
        model.documentMade(QStringLiteral("first"));
        model.documentArrived(QStringLiteral("first"));
    }
    static BrowserModel::Environment onClock(platform::ManualClock &clock)
    {
        BrowserModel::Environment env;
        env.clock = &clock;
        env.scheduler = &clock;
        return env;
    }

    // One step as the view reports it:
    //   link|address|typed|form|redirect|back URL   a navigation of the main frame of that kind;
    //   made|arriving|arrived NAME                   the document named made, more of it, all of it;
    //   page NAME                                    a document made and come whole;
    //   finished | aborted | failed                  the load's end: done, stopped making no page
    //                                                (a download, a 204), a failure of its own;
    //   stopped URL                                  the load of URL stopped (as the view says);
    //   download URL                                 the engine asked to save URL;
    //   wait S                                       S seconds pass.
    void step(const QString &line)
    {
        const QString verb = line.section(u' ', 0, 0);
        const QString arg = line.section(u' ', 1);
        static const QHash<QString, Type> kinds{{"link", Type::LinkClicked},  {"address", Type::Other},
                                                {"typed", Type::Typed},       {"form", Type::FormSubmitted},
                                                {"redirect", Type::Redirect}, {"back", Type::BackForward}};
        if (kinds.contains(verb))
            model.decide(QUrl(arg), true, kinds.value(verb));
        else if (verb == QLatin1String("made"))
            model.documentMade(arg);
        else if (verb == QLatin1String("arriving"))
            model.documentArriving(arg);
        else if (verb == QLatin1String("arrived"))
            model.documentArrived(arg);
        else if (verb == QLatin1String("page")) {
            model.documentMade(arg);
            model.documentArrived(arg);
        } else if (verb == QLatin1String("finished"))
            model.loadFinished();
        else if (verb == QLatin1String("aborted"))
            model.loadFailed(-3, Domain::Internal);
        else if (verb == QLatin1String("failed"))
            model.loadFailed(-102, Domain::Connection);
        else if (verb == QLatin1String("stopped"))
            model.loadStopped(QUrl(arg));
        else if (verb == QLatin1String("download"))
            model.downloadRequested(QUrl(arg));
        else if (verb == QLatin1String("wait"))
            clock.advance(std::chrono::seconds(arg.toInt()));
        else
            QFAIL(qPrintable(QStringLiteral("no step \"%1\"").arg(line)));
    }
    void steps(const QStringList &lines)
    {
        for (const QString &line : lines)
            step(line);
    }
};

} // namespace

class TestPaymentLoad : public QObject {
    Q_OBJECT
private slots:
    void retryStartsFromTheLastAddressChosenByGet_data();
    void retryStartsFromTheLastAddressChosenByGet();
    void aLaterPageTakesTheStoppedLoadsCardAway_data();
    void aLaterPageTakesTheStoppedLoadsCardAway();
    void theUsersWorkInThePageEndsItsLimit_data();
    void theUsersWorkInThePageEndsItsLimit();
    void aStepThatMakesNoPageEndsWithoutTheCard_data();
    void aStepThatMakesNoPageEndsWithoutTheCard();
};

void TestPaymentLoad::retryStartsFromTheLastAddressChosenByGet_data()
{
    QTest::addColumn<QStringList>("steps");
    // What "Повторить" then asks the view to load.
    QTest::addColumn<QString>("again");
    const QString checkout = QStringLiteral("https://pay.example/checkout");
    QTest::newRow("a 3-D Secure form sent, the bank never answering")
        << QStringList{"link " + checkout, "page checkout", "form https://bank.example/acs", "wait 60",
                       "stopped https://bank.example/acs"}
        << checkout;
    QTest::newRow("a form sent, its answer redirected to a page that stalls")
        << QStringList{"link " + checkout,
                       "page checkout",
                       "form https://bank.example/acs",
                       "redirect https://bank.example/challenge",
                       "made challenge",
                       "wait 60"}
        << checkout;
    QTest::newRow("a redirect chain whose page stalls")
        << QStringList{"address https://pay.example/go", "redirect https://pay.example/hop/1",
                       "redirect https://pay.example/hop/2", "made end", "wait 60"}
        << "https://pay.example/go";
    QTest::newRow("a redirect chain that fails")
        << QStringList{"link https://pay.example/go", "redirect https://pay.example/hop/1", "failed"}
        << "https://pay.example/go";
    QTest::newRow("a receipt downloaded, then a form that stalls") << QStringList{"link " + checkout,
                                                                                  "page checkout",
                                                                                  "link https://pay.example/receipt",
                                                                                  "aborted",
                                                                                  "form https://bank.example/acs",
                                                                                  "wait 60",
                                                                                  "stopped https://bank.example/acs"}
                                                                   << checkout;
    QTest::newRow("a link answered 204, then a form that fails") << QStringList{"link " + checkout,
                                                                                "page checkout",
                                                                                "link https://pay.example/ping",
                                                                                "aborted",
                                                                                "form https://bank.example/acs",
                                                                                "failed"}
                                                                 << checkout;
    QTest::newRow("a step back, then a form that stalls") << QStringList{"link " + checkout,
                                                                         "page checkout",
                                                                         "back https://pay.example/start",
                                                                         "page start",
                                                                         "form https://bank.example/acs",
                                                                         "wait 60",
                                                                         "stopped https://bank.example/acs"}
                                                          << checkout;
    // Beside them, the user's link and the page's address that never answer, and a page that comes.
    QTest::newRow("a link that never answers")
        << QStringList{"link https://pay.example/slow", "wait 60", "stopped https://pay.example/slow"}
        << "https://pay.example/slow";
    QTest::newRow("an address the page sets, that fails")
        << QStringList{"link " + checkout, "page checkout", "address https://pay.example/next", "failed"}
        << "https://pay.example/next";
    QTest::newRow("a page that came, then a form that fails")
        << QStringList{"typed " + checkout, "page checkout", "form https://bank.example/acs", "failed"} << checkout;
}

// "Повторить" starts the flow again from the last address the user or the page chose to load by
// GET (a link, an address set), once it brought a page or its card: never a form's target, which
// would go without its form, nor a redirect's hop, nor a download or an answer without a page.
void TestPaymentLoad::retryStartsFromTheLastAddressChosenByGet()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, again);
    Browser browser;
    browser.steps(steps);
    QVERIFY(browser.model.errorShown());
    browser.model.retry();
    QCOMPARE(browser.reload.size(), 1);
    QCOMPARE(browser.reload.at(0).at(0).toUrl(), QUrl(again));
}

void TestPaymentLoad::aLaterPageTakesTheStoppedLoadsCardAway_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("card");
    // A bank's page that stops coming half-way; its limit runs out.
    const QStringList stalled{"form https://bank.example/acs", "made bank", "wait 60"};
    QTest::newRow("the page's own next step comes whole")
        << stalled + QStringList{"address https://bank.example/next", "page next"} << false;
    QTest::newRow("the page's own next step loads")
        << stalled + QStringList{"address https://bank.example/next", "made next", "finished"} << false;
    QTest::newRow("the page's step, its redirect's page come whole")
        << stalled + QStringList{"address https://bank.example/next", "redirect https://pay.example/done", "page done"}
        << false;
    // Beside it: the stopped load's own end, its document's late word, a next page still coming
    // and one that stalls too.
    QTest::newRow("the stopped load ends") << stalled + QStringList{"finished", "aborted", "arrived bank"} << true;
    QTest::newRow("the page's next step still coming")
        << stalled + QStringList{"address https://bank.example/next", "made next", "arriving next", "wait 30"} << true;
    QTest::newRow("the page's next step stalls too")
        << stalled + QStringList{"address https://bank.example/next", "made next", "wait 60", "arrived bank"} << true;
}

// After the limit ran out the card stays while nothing new comes; a later navigation's page that
// comes whole (the page's own step, or its redirect's) takes it away.
void TestPaymentLoad::aLaterPageTakesTheStoppedLoadsCardAway()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, card);
    Browser browser;
    QSignalSpy stop(&browser.model, &BrowserModel::stopRequested);
    browser.steps(steps.mid(0, 3));
    QVERIFY(browser.model.errorShown());
    QCOMPARE(browser.model.errorCodeText(), QStringLiteral("Код: WEB-7"));
    browser.steps(steps.mid(3));
    QCOMPARE(browser.model.errorShown(), card);
    if (card) return;
    // The page's own limit holds for its next load as for any.
    browser.steps({"address https://bank.example/after", "made after", "wait 60"});
    QVERIFY(browser.model.errorShown());
    QCOMPARE(stop.size(), 2);
}

void TestPaymentLoad::theUsersWorkInThePageEndsItsLimit_data()
{
    QTest::addColumn<QString>("input");
    // Whether the navigation's document has been made when the input comes.
    QTest::addColumn<bool>("made");
    QTest::addColumn<bool>("card");
    QTest::newRow("a key in a page still open") << "key" << true << false;
    QTest::newRow("a click in a page still open") << "click" << true << false;
    // Beside them, the same on the page before, while the bank's page has not come.
    QTest::newRow("a key while the next page has not come") << "key" << false << true;
    QTest::newRow("a click while the next page has not come") << "click" << false << true;
    QTest::newRow("a click beside the page") << "beside" << true << true;
}

// A single-page application whose document stays open, its text no longer growing: the user's key
// or click in it ends its limit (the user sees and uses the page), where a page that has not come
// yet, or a click beside the page, changes nothing.
void TestPaymentLoad::theUsersWorkInThePageEndsItsLimit()
{
    QFETCH(QString, input);
    QFETCH(bool, made);
    QFETCH(bool, card);
    QQuickWindow window;
    window.resize(400, 600);
    QQuickItem page(window.contentItem());
    page.setY(100);
    page.setSize(QSizeF(400, 500));
    Browser browser;
    browser.model.setPage(&page);
    browser.steps({"link https://pay.example/app"});
    if (made) browser.steps({"made app", "arriving app"});
    browser.steps({"wait 50"});
    if (input == QLatin1String("key")) {
        for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(type, Qt::Key_4, Qt::NoModifier, QStringLiteral("4"));
            QCoreApplication::sendEvent(&page, &key);
        }
    } else {
        const QPointF at(200, input == QLatin1String("beside") ? 50 : 300);
        QMouseEvent press(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &press);
    }
    // (The view says what became of a load it was asked to stop.)
    browser.steps({"wait 120", "stopped https://pay.example/app"});
    QCOMPARE(browser.model.errorShown(), card);
}

void TestPaymentLoad::aStepThatMakesNoPageEndsWithoutTheCard_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("card");
    // Whether the load is stopped as the limit runs out (a step the engine says nothing of).
    QTest::addColumn<bool>("stopped");
    const QStringList page{"link https://pay.example/checkout", "made checkout"};
    QTest::newRow("a file to save") << page + QStringList{"link https://pay.example/receipt",
                                                          "download https://pay.example/receipt", "wait 120"}
                                    << false << false;
    // The engine tells nothing of an answer without content while the page before it still loads
    // an image; stopped, it names that page's load.
    QTest::newRow("an answer without content, the page before it still loading")
        << page + QStringList{"link https://pay.example/ping", "wait 60", "stopped https://pay.example/checkout"}
        << false << true;
    QTest::newRow("an answer without content, nothing said of the stop")
        << page + QStringList{"link https://pay.example/ping", "wait 120"} << false << true;
    // Beside them, a link that never answers, and a form that never does while the page saves a file.
    QTest::newRow("a link that never answers")
        << page + QStringList{"link https://pay.example/slow", "wait 60", "stopped https://pay.example/slow"} << true
        << true;
    QTest::newRow("a redirect's hop that never answers")
        << page + QStringList{"link https://pay.example/go", "redirect https://pay.example/hop", "wait 60",
                              "stopped https://pay.example/hop"}
        << true << true;
    QTest::newRow("a form that never answers, a file saved meanwhile")
        << page + QStringList{"form https://bank.example/acs", "download https://pay.example/receipt", "wait 60",
                              "stopped https://bank.example/acs"}
        << true << true;
}

// A navigation that brings no page (a file to save, an answer without content) ends its limit
// without the card: the page before it, complete, is not covered; a file to save as the engine
// asks to save it, without stopping anything. One still under way when the
// limit ran out gets the card.
void TestPaymentLoad::aStepThatMakesNoPageEndsWithoutTheCard()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, card);
    QFETCH(bool, stopped);
    Browser browser;
    QSignalSpy stop(&browser.model, &BrowserModel::stopRequested);
    browser.steps(steps);
    QCOMPARE(browser.model.errorShown(), card);
    QCOMPARE(stop.size(), stopped ? 1 : 0);
    if (card) QCOMPARE(browser.model.errorCodeText(), QStringLiteral("Код: WEB-7"));
}

QTEST_MAIN(TestPaymentLoad)
#include "tst_paymentload.moc"
