// The payment browser's model on a manual clock, step by step as the view reports a page's
// navigations: what "Повторить" starts again from, when the card of a load the limit stopped goes,
// and the user's work in a page that ends its limit.

#include "subscription/browsermodel.h"
#include "testing/manualclock.h"

#include <QInputMethodEvent>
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

// The page's item in a window, under 100 px of the program's own.
struct PageWindow {
    QQuickWindow window;
    QQuickItem page{window.contentItem()};
    PageWindow()
    {
        window.resize(400, 600);
        page.setY(100);
        page.setSize(QSizeF(400, 500));
    }
    // A press of the pointer at `y` in the window.
    void click(qreal y)
    {
        const QPointF at(200, y);
        QMouseEvent press(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &press);
    }
};

// A key pressed and let go on `to`, writing `written`; `repeat` for its repeats while held down.
void key(QQuickItem &to, Qt::Key code, const QString &written, bool repeat = false)
{
    for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, code, Qt::NoModifier, written, repeat);
        QCoreApplication::sendEvent(&to, &event);
    }
}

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
    //   stopped                                      the load stopped (as the view says);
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
            model.loadStopped();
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
    void aStepThatMakesNoPageGetsTheCardUnlessItSavesAFile_data();
    void aStepThatMakesNoPageGetsTheCardUnlessItSavesAFile();
    void aBankLinkPressedByKeyGoesAsAClickWould_data();
    void aBankLinkPressedByKeyGoesAsAClickWould();
};

void TestPaymentLoad::retryStartsFromTheLastAddressChosenByGet_data()
{
    QTest::addColumn<QStringList>("steps");
    // What "Повторить" then asks the view to load.
    QTest::addColumn<QString>("again");
    const QString checkout = QStringLiteral("https://pay.example/checkout");
    QTest::newRow("a 3-D Secure form sent, the bank never answering")
        << QStringList{"link " + checkout, "page checkout", "form https://bank.example/acs", "wait 60", "stopped"}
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
                                                                                  "stopped"}
                                                                   << checkout;
    QTest::newRow("a link answered 204, then a form that fails") << QStringList{"link " + checkout,
                                                                                "page checkout",
                                                                                "link https://pay.example/ping",
                                                                                "aborted",
                                                                                "form https://bank.example/acs",
                                                                                "failed"}
                                                                 << checkout;
    // A step back (or forward) goes to a page of the history: "Повторить" asks for that page, not
    // for the one the user left; for the answer to a form, the page that sent the form.
    QTest::newRow("a step back, then a form that stalls") << QStringList{"link " + checkout,
                                                                         "page checkout",
                                                                         "back https://pay.example/start",
                                                                         "page start",
                                                                         "form https://bank.example/acs",
                                                                         "wait 60",
                                                                         "stopped"}
                                                          << start.toString();
    QTest::newRow("a step back whose page fails")
        << QStringList{"link " + checkout, "page checkout", "back https://pay.example/start", "failed"}
        << start.toString();
    QTest::newRow("a step back whose page stalls")
        << QStringList{"link " + checkout, "page checkout", "back https://pay.example/start", "wait 60"}
        << start.toString();
    QTest::newRow("a step forward whose page fails")
        << QStringList{"link " + checkout, "page checkout",    "back https://pay.example/start",
                       "page start",       "back " + checkout, "failed"}
        << checkout;
    QTest::newRow("a step back to a form's answer that fails") << QStringList{"link " + checkout,
                                                                              "page checkout",
                                                                              "form https://pay.example/confirm",
                                                                              "page confirm",
                                                                              "link https://pay.example/done",
                                                                              "page done",
                                                                              "back https://pay.example/confirm",
                                                                              "failed"}
                                                               << checkout;
    // Beside them, the user's link and the page's address that never answer, and a page that comes.
    QTest::newRow("a link that never answers")
        << QStringList{"link https://pay.example/slow", "wait 60", "stopped"} << "https://pay.example/slow";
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
    // What the user does, 50 s into the limit: "type" a key that writes into the page's field,
    // "compose" an input method's text there, "erase" Backspace there, "tab" Tab out of the
    // field, "space" Space on the page's text, "click" a click on its text, "beside" a click
    // beside the page.
    QTest::addColumn<QString>("input");
    // Whether the navigation's document has been made when the input comes.
    QTest::addColumn<bool>("made");
    QTest::addColumn<bool>("card");
    QTest::newRow("typing in a field of a page still open") << "type" << true << false;
    QTest::newRow("an input method's text in the field") << "compose" << true << false;
    QTest::newRow("erasing in the field") << "erase" << true << false;
    // Beside them: input that is no typing into the page's field, and typing on the page before,
    // while the bank's page has not come.
    QTest::newRow("Tab out of the field") << "tab" << true << true;
    QTest::newRow("Space on the page's text") << "space" << true << true;
    QTest::newRow("a click on the page's text") << "click" << true << true;
    QTest::newRow("a click beside the page") << "beside" << true << true;
    QTest::newRow("typing while the next page has not come") << "type" << false << true;
}

// A single-page application whose document stays open, its text no longer growing: the user's
// typing into its field ends its limit (the user sees and uses the page), where a click or a key
// that writes nothing into a field (a half page the user clicks on is still a half page), or
// typing before the page came, changes nothing.
void TestPaymentLoad::theUsersWorkInThePageEndsItsLimit()
{
    QFETCH(QString, input);
    QFETCH(bool, made);
    QFETCH(bool, card);
    PageWindow shown;
    // The page's own items: what has the keyboard when a field of the page has it (the engine says
    // it takes text), and when its text has.
    QQuickItem field(&shown.page);
    field.setFlag(QQuickItem::ItemAcceptsInputMethod);
    QQuickItem text(&shown.page);
    Browser browser;
    browser.model.setPage(&shown.page);
    browser.steps({"link https://pay.example/app"});
    if (made) browser.steps({"made app", "arriving app"});
    browser.steps({"wait 50"});
    if (input == QLatin1String("type")) {
        key(field, Qt::Key_4, QStringLiteral("4"));
    } else if (input == QLatin1String("compose")) {
        QInputMethodEvent event;
        event.setCommitString(QStringLiteral("4"));
        QCoreApplication::sendEvent(&field, &event);
    } else if (input == QLatin1String("erase")) {
        key(field, Qt::Key_Backspace, QStringLiteral("\b"));
    } else if (input == QLatin1String("tab")) {
        key(field, Qt::Key_Tab, QStringLiteral("\t"));
    } else if (input == QLatin1String("space")) {
        key(text, Qt::Key_Space, QStringLiteral(" "));
    } else {
        shown.click(input == QLatin1String("beside") ? 50 : 300);
    }
    // (The view says what became of a load it was asked to stop.)
    browser.steps({"wait 120", "stopped"});
    QCOMPARE(browser.model.errorShown(), card);
}

void TestPaymentLoad::aStepThatMakesNoPageGetsTheCardUnlessItSavesAFile_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("card");
    // Whether the load is stopped as the limit runs out (a step the engine says nothing of).
    QTest::addColumn<bool>("stopped");
    const QStringList page{"link https://pay.example/checkout", "made checkout"};
    // The engine asks to save the navigation's file: it ends there, without a stop.
    QTest::newRow("a file to save") << page + QStringList{"link https://pay.example/receipt",
                                                          "download https://pay.example/receipt", "wait 120"}
                                    << false << false;
    QTest::newRow("a file to save at a redirect's hop")
        << page + QStringList{"link https://pay.example/receipt", "redirect https://files.example/receipt",
                              "download https://files.example/receipt", "wait 120"}
        << false << false;
    // The engine says nothing of a step while the page before it still loads an image, and tells
    // its stop as that page's (stopped, cut short or done), or not at all: whatever step it was,
    // it never came.
    QTest::newRow("the user's link, the page before still loading")
        << page + QStringList{"link https://pay.example/slow", "wait 60", "aborted"} << true << true;
    QTest::newRow("a form sent by GET, nothing said of the stop")
        << page + QStringList{"form https://pay.example/find?q=1", "wait 120"} << true << true;
    QTest::newRow("the page's own step, the page before still loading")
        << page + QStringList{"address https://pay.example/next", "wait 60", "finished"} << true << true;
    QTest::newRow("a 3-D Secure form, the bank answering after the limit")
        << page + QStringList{"form https://bank.example/acs", "wait 60", "stopped", "aborted", "wait 30"} << true
        << true;
    // An answer without content is one of them: the engine tells nothing of it either.
    QTest::newRow("an answer without content, the page before still loading")
        << page + QStringList{"link https://pay.example/ping", "wait 60", "stopped"} << true << true;
    // Beside them, a step that never answers, and a file saved that is not the step's.
    QTest::newRow("a link that never answers")
        << page + QStringList{"link https://pay.example/slow", "wait 60", "stopped"} << true << true;
    QTest::newRow("a form that never answers, a file saved meanwhile")
        << page + QStringList{"form https://bank.example/acs", "download https://pay.example/receipt", "wait 60",
                              "stopped"}
        << true << true;
}

// A navigation that brings no page ends its limit without the card only when the engine asks to
// save its file (as it asks, without stopping anything); any other that has brought nothing when
// the limit runs out gets the card, whatever the engine says of the stop: the page before it,
// complete as it may look, is not where the user was going.
void TestPaymentLoad::aStepThatMakesNoPageGetsTheCardUnlessItSavesAFile()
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

void TestPaymentLoad::aBankLinkPressedByKeyGoesAsAClickWould_data()
{
    // What happens, in order: "click" (the pointer in the page), "Return" (on the page's control),
    // "Return held" (the key's repeat), "4" (a digit typed), "wait S" for S seconds, or an address
    // the page's main frame (or, "frame ADDRESS", a frame) goes to as the user's press starts it;
    // and the links that reach the desktop and the notices that a bank's application is missing.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("handedOn");
    QTest::addColumn<int>("missing");
    // No application takes the first bank's link; one takes the second's.
    const QString none = QStringLiteral("bank100000000222://pay");
    const QString bank = QStringLiteral("bank100000000111://pay");
    QTest::newRow("a click on another bank after one nothing took")
        << QStringList{"click", none, "wait 3", "click", bank} << QStringList{none, bank} << 1;
    QTest::newRow("Return on another bank after one nothing took")
        << QStringList{"Return", none, "wait 3", "Return", bank} << QStringList{none, bank} << 1;
    QTest::newRow("Return on the same bank again: told again")
        << QStringList{"Return", none, "wait 3", "Return", none} << QStringList{none, none} << 2;
    // A held key is one press; a digit typed is none; a frame's link is the frame's own.
    QTest::newRow("Return held down") << QStringList{"Return", none, "Return held", bank} << QStringList{none} << 1;
    QTest::newRow("a digit typed") << QStringList{"Return", none, "wait 3", "4", bank} << QStringList{none} << 1;
    QTest::newRow("Return, and a frame's bank link")
        << QStringList{"Return", none, "wait 3", "Return", "frame " + bank} << QStringList{none} << 1;
    // A key is no press for the default browser: the page's own, one in 10 s.
    const QString browser = QStringLiteral("https://bank.example/pay?dv_ext=1");
    QTest::newRow("Return on a link to the default browser")
        << QStringList{bank, "wait 3", "Return", browser} << QStringList{bank} << 0;
}

// A keyboard user's Return on a bank's link of the program's list in the page itself goes as a
// click on it would: at once, whatever the page handed on before, and said missing when nothing
// takes it; held down it is one press, and a key that writes is none.
void TestPaymentLoad::aBankLinkPressedByKeyGoesAsAClickWould()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, handedOn);
    QFETCH(int, missing);
    PageWindow shown;
    // The page's link, which has the keyboard.
    QQuickItem link(&shown.page);
    platform::ManualClock clock;
    QStringList handed;
    int told = 0;
    BrowserModel::Environment env;
    env.clock = &clock;
    env.scheduler = &clock;
    env.openApplicationLink = [&](const QUrl &url, const BrowserModel::Opened &opened) {
        handed << url.toString();
        opened(url.scheme() != QLatin1String("bank100000000222"));
    };
    env.openInBrowser = [&](const QUrl &url) {
        handed << url.toString();
        return true;
    };
    env.showBankAppMissing = [&] { ++told; };
    BrowserModel model(env);
    model.setPage(&shown.page);
    QVERIFY(model.start(start));
    QVERIFY(model.decide(start, true, Type::Typed));
    for (QString step : steps) {
        if (step == QLatin1String("click")) {
            shown.click(300);
        } else if (step == QLatin1String("Return") || step == QLatin1String("Return held")) {
            key(link, Qt::Key_Return, QStringLiteral("\r"), step.endsWith(QLatin1String("held")));
        } else if (step == QLatin1String("4")) {
            key(link, Qt::Key_4, step);
        } else if (step.startsWith(QLatin1String("wait "))) {
            clock.advance(std::chrono::seconds(step.mid(5).toInt()));
        } else {
            const bool frame = step.startsWith(QLatin1String("frame "));
            if (frame) step = step.mid(6);
            QVERIFY(!model.decide(QUrl(step), !frame, Type::LinkClicked));
        }
    }
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QCOMPARE(handed, handedOn);
    QCOMPARE(told, missing);
}

QTEST_MAIN(TestPaymentLoad)
#include "tst_paymentload.moc"
