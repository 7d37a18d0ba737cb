/*
 * Checks the support screen's model, the log viewer and the search inside the log, with their
 * effects on the outside caught by callbacks. SupportCentre reads a store and a flag owned by
 * CentreHarness, and LogViewer does its loading, clearing, toasts and dialogs through a
 * LogViewerEnvironment. The viewer's work runs in coroutines, so the tests call settle() before
 * they look at results. One test takes the real application environment and puts its own xdg-open
 * first on PATH. TextMatches is driven directly: text, query, then steps.
 */
#include "support/linkopener.h"
#include "support/logviewer.h"
#include "support/supportcentre.h"
#include "support/textmatches.h"

#include "platform/defaults/keyvaluestore.h"
#include "ui/kit/linkopener.h"
#include "platform/tasks/callbackawaiter.h"
#include "platform/tasks/cancellation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace support;

namespace {

// Finishing one coroutine step may queue the next, so a single pass over the events might stop
// halfway. Ten passes do not wait for anything, so this suits work that is already queued, not
// another process or a long timer.
void settle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// The centre is declared last because its environment points at the members above it: they have to
// exist before it and outlive it. The callbacks capture this, so a harness must stay where it was
// built. They read active at the time of each call, which lets a test flip it afterwards.
struct CentreHarness {
    platform::KeyValueStore defaults;
    bool active = false;
    QList<QMap<QString, QString>> tracked;
    SupportCentre centre{SupportCentreEnvironment{
        &defaults, [this] { return active; }, [this](const QMap<QString, QString> &p) { tracked.append(p); }, nullptr}};

    // This only writes the stored copy; the centre is not told about it.
    void storeFAQ(const QByteArray &json) { defaults.setBytes(QLatin1String(api::kFAQItemsStorageKey), json); }
};

// Five elements, two of them usable: 5 and "x" are not objects, and one entry has an empty
// question. The first usable entry has no id and the second no icon colour, so both gaps are
// covered.
const QByteArray kTwoEntries =
    R"([5,{"question":"Q1","answer":"A1","icon_color":"Yellow"},"x",{"question":"","answer":"A"},{"id":"two","question":"Q2","answer":"A2"}])";

} // namespace

class TestSupportCentre : public QObject {
    Q_OBJECT
private slots:
    void theFAQListComesFromTheStoredCopy()
    {
        CentreHarness h;
        h.centre.refreshOnAppear();
        QVERIFY(!h.centre.showFAQ()); // nothing stored: no section at all
        h.storeFAQ(kTwoEntries);
        QVERIFY(h.centre.faqItems().isEmpty()); // read only when the screen shows
        h.centre.refreshOnAppear();
        QCOMPARE(h.centre.faqItems().size(), 2);
        QVERIFY(h.centre.showFAQ());
        const QVariantList model = h.centre.faqItemsModel();
        // Without an id of its own the entry takes its question as the id.
        QCOMPARE(model[0].toMap().value("id").toString(), QStringLiteral("Q1"));
        QCOMPARE(model[0].toMap().value("iconColor").value<QColor>(), QColor(0xFF, 0xCC, 0x00));
        // Showing the screen is also what reports it to tracking, in the same call that reads the
        // list.
        QCOMPARE(h.tracked.last().value("screen"), QStringLiteral("support_center"));
        // No refresh is needed: showFAQ() asks the callback again and hides the section although
        // the entries are still loaded.
        h.active = true;
        QVERIFY(!h.centre.showFAQ());
    }

    void navigationAndSelection()
    {
        CentreHarness h;
        h.storeFAQ(kTwoEntries);
        h.centre.refreshOnAppear();
        // Indexes count the entries that were kept, so 1 is the last of the five stored elements.
        h.centre.selectFAQ(1);
        QCOMPARE(h.centre.selectedFAQ()->id, QStringLiteral("two"));
        QCOMPARE(h.tracked.last().value("item"), QStringLiteral("two"));

        // The shell owns the path: pushes are requests, and the path comes back from it.
        QSignalSpy pushes(&h.centre, &SupportCentre::pushRequested);
        // This plays the shell. Sender and receiver live on the same thread, so the slot runs
        // inside the signal and the path has already grown when openChat() returns. Without it the
        // path would stay empty and the second tap would push again.
        QObject::connect(&h.centre, &SupportCentre::pushRequested, &h.centre,
                         [&](const QString &word) { h.centre.setPath(h.centre.path() + QStringList{word}); });
        h.centre.openChat(); // pushing closes the sheet
        h.centre.openChat(); // a second tap finds the path not empty
        QCOMPARE(pushes.size(), 1);
        QCOMPARE(h.centre.path(), QStringList{"chat"});
        QVERIFY(!h.centre.hasSelectedFAQ());

        h.centre.selectFAQ(0); // ignored while a screen is pushed
        QVERIFY(!h.centre.hasSelectedFAQ());

        // Unlike openChat(), this goes on top of a screen that is already pushed.
        h.centre.openManageSubscription();
        QCOMPARE(h.centre.path(), (QStringList{"chat", "manage_subscription"}));
        h.centre.setPath({}); // back to the root: nothing reopens
        QVERIFY(!h.centre.hasSelectedFAQ());

        // A known word comes back unchanged and anything else gives an empty string. The match is
        // exact, so "Chat" with a capital is not a destination.
        QCOMPARE(SupportCentre::destination("config_selection"), QStringLiteral("config_selection"));
        QCOMPARE(SupportCentre::destination("Chat"), QString());
        QCOMPARE(SupportCentre::destination("other"), QString());
    }

    void faqAnswersAreEscapedBeforeFormatting()
    {
        const QString html = SupportCentre::answerRichText("<i>x</i> **жирно** https://v.example", true);
        QVERIFY(html.contains("&lt;i&gt;x&lt;/i&gt;"));
        QVERIFY(html.contains("<b>жирно</b>"));
        QVERIFY(html.contains("color:#f9d22d"));
        QVERIFY(SupportCentre::answerRichText("https://v.example", false).contains("color:#007aff"));
        QList<QUrl> opened;
        // The handler takes the place of the desktop and accepts whatever reaches it. A refusal
        // below therefore comes from the scheme check in front of it, and the final list shows
        // that refused addresses did not get this far.
        ui::LinkOpener::shared().setHandler([&](const QUrl &u) {
            opened.append(u);
            return true;
        });
        QVERIFY(!SupportCentre::openLink("file:///etc/passwd"));
        QVERIFY(!SupportCentre::openLink("javascript:alert(1)"));
        QVERIFY(SupportCentre::openLink("http://v.example/a"));
        QVERIFY(SupportCentre::openLink("mailto:help@v.example"));
        // Chat messages open theirs the same way.
        QVERIFY(openExternalLink(QUrl("http://v.example/chat")));
        QVERIFY(!openExternalLink(QUrl("file:///etc/passwd")));
        // As written: the browser, not the client, decides about plain http.
        QCOMPARE(opened, (QList<QUrl>{QUrl("http://v.example/a"), QUrl("mailto:help@v.example"),
                                      QUrl("http://v.example/chat")}));
        // The opener is shared by the whole process and its handler refers to the local list, so
        // it has to be taken out before this function returns.
        ui::LinkOpener::shared().setHandler({});
    }

    // --- log viewer ----------------------------------------------------------------------------
    void logViewerCountsLinesAndOffersTheFile_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("withFile");
        // The count leaves out the two header lines and does not go below zero: four lines give 2,
        // one line gives 0. The placeholder depends on there being no lines at all, so a log with
        // only its header does not show it.
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("nothing") << QStringList() << true << qint64(0) << true;
        QTest::newRow("one line") << QStringList{"ID: x"} << true << qint64(0) << false;
        QTest::newRow("header only") << QStringList{"ID: x", "App: y"} << true << qint64(0) << false;
        QTest::newRow("one entry") << QStringList{"ID: x", "App: y", "line"} << true << qint64(1) << false;
        QTest::newRow("no file") << QStringList{"ID: x", "App: y", "a", "b"} << false << qint64(2) << false;
    }
    void logViewerCountsLinesAndOffersTheFile()
    {
        QFETCH(QStringList, lines);
        QFETCH(bool, withFile);
        QFETCH(qint64, count);
        QFETCH(bool, placeholder);
        QList<QUrl> shared, revealed;
        QString copied;
        QList<ui::OverlayToast> toasts;
        LogViewerEnvironment env;
        env.header = [] { return QStringLiteral("ID: x\nApp: y\n"); };
        // The header is taken by value because a coroutine copies its parameters into its own
        // frame; a reference could dangle once the caller has gone on.
        env.snapshot = [&](QString header) -> QCoro::Task<SupportLog::Snapshot> {
            SupportLog::Snapshot s;
            // The text is filled in even when there are no lines, so the check on exportText()
            // below shows that the lines decide whether there is something to export.
            s.text = header + QStringLiteral("tail");
            s.lines = lines;
            if (withFile) s.file = QStringLiteral("/run/user/1/velmora/velmora_support_log.txt");
            co_return s;
        };
        env.clearAll = []() -> QCoro::Task<> { co_return; };
        env.showToast = [&](const ui::OverlayToast &t) { toasts.append(t); };
        env.copy = [&](const QString &t) { copied = t; };
        env.share = [&](const QUrl &u) { shared.append(u); };
        env.reveal = [&](const QUrl &u) { revealed.append(u); };
        LogViewer viewer(env);
        QVERIFY(!viewer.isLoaded());
        // Before the first load the viewer does not claim that the log is empty.
        QVERIFY(!viewer.showsPlaceholder());
        viewer.appear();
        settle();
        QVERIFY(viewer.isLoaded());
        QCOMPARE(viewer.entriesCount(), count);
        QCOMPARE(viewer.countText(), QString::number(count) + QStringLiteral(" записей · 30 дней"));
        QCOMPARE(viewer.showsPlaceholder(), placeholder);
        QCOMPARE(viewer.exportText().isEmpty(), lines.isEmpty());
        // The token goes up with each finished load: 1 after appearing, 2 after the reload that
        // follows a clear.
        QCOMPARE(viewer.reloadToken(), qint64(1));

        viewer.copyLogs();
        QCOMPARE(copied, viewer.exportText());
        // The toast is expected in every row, the empty log included, and without the haptic that
        // clearing has.
        QCOMPARE(toasts.last().text, QStringLiteral("Логи скопированы"));
        QCOMPARE(toasts.last().haptic, false);
        viewer.shareLogFile();
        viewer.revealLogFile();
        // Without a file in the snapshot both calls do nothing.
        QCOMPARE(shared.size(), withFile ? 1 : 0);
        QCOMPARE(revealed.size(), withFile ? 1 : 0);

        viewer.clearLogs();
        settle();
        QCOMPARE(viewer.reloadToken(), qint64(2));
        QCOMPARE(toasts.last().text, QStringLiteral("Логи очищены"));
        QCOMPARE(toasts.last().haptic, true);
    }

    // The application's own share and "Показать в папке": the desktop's opener (a stand-in first
    // on PATH that notes what it is given) gets the log file to share, and the folder that holds
    // it to show (the file itself would open in an editor, not in the file manager).
    void theApplicationShowsTheLogsFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile opener(dir.filePath(QStringLiteral("xdg-open")));
        // The script appends its first argument as a line, so the calls pile up in one file in the
        // order they ran.
        const QByteArray body = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + dir.filePath("opened").toUtf8() + "'\n";
        QVERIFY(opener.open(QIODevice::WriteOnly) && opener.write(body) == body.size());
        QVERIFY(opener.setPermissions(opener.permissions() | QFileDevice::ExeOwner));
        // Closing writes out the buffered script and must come before the first call, since Linux
        // refuses to run a file that is still open for writing.
        opener.close();
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", dir.path().toUtf8() + ':' + path);
        // The guard puts PATH back on every way out, including a failed check, which returns from
        // the function early. It is declared after the directory, so PATH stops naming the
        // directory before that is deleted.
        const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
        // The file does not exist until the script has run once, and that reads as an empty list.
        // It is opened anew on each call so that polling sees new lines.
        const auto opened = [&] {
            QFile f(dir.filePath(QStringLiteral("opened")));
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                               : QStringList();
        };
        // Only the folder is created, not the log file in it: what the viewer hands over is an
        // address, and the script merely notes it.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("logs"))));
        const QUrl log = QUrl::fromLocalFile(dir.filePath(QStringLiteral("logs/velmora_support_log.txt")));
        const LogViewerEnvironment env = LogViewer::applicationEnvironment();
        env.reveal(log);
        // The opener is a separate process, so the result is polled for. Waiting for the first
        // line before sharing also fixes the order of the two lines compared at the end.
        QTRY_COMPARE(opened().size(), 1);
        env.share(log);
        QTRY_COMPARE(opened().size(), 2);
        QCOMPARE(opened(),
                 (QStringList{QUrl::fromLocalFile(dir.filePath(QStringLiteral("logs"))).toString(), log.toString()}));
    }

    void clearingTheLogAsksFirst()
    {
        QList<ui::OverlayDialog> dialogs;
        int cleared = 0;
        LogViewerEnvironment env;
        env.header = [] { return QString(); };
        env.snapshot = [](QString) -> QCoro::Task<SupportLog::Snapshot> { co_return SupportLog::Snapshot{}; };
        env.clearAll = [&]() -> QCoro::Task<> {
            ++cleared;
            co_return;
        };
        env.presentDialog = [&](const ui::OverlayDialog &d) { dialogs.append(d); };
        LogViewer viewer(env);
        viewer.confirmClear();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.first().id, QStringLiteral("support_log_clear"));
        QCOMPARE(dialogs.first().title, QStringLiteral("Очистить логи?"));
        settle();
        QCOMPARE(cleared, 0); // cancelling deletes nothing
        // The first button is the one that confirms, so its place in the dialog matters to this
        // test.
        dialogs.first().buttons.first().action();
        settle();
        QCOMPARE(cleared, 1);
    }

    // The clear and its toast do not depend on the screen: closing the sheet while the log is
    // being cleared, or before the confirmation is answered, still clears it and reports it.
    void clearingReportsItselfAfterTheScreenIsClosed_data()
    {
        QTest::addColumn<bool>("closeBeforeAnswer");
        QTest::addColumn<bool>("closeWhileClearing");
        QTest::newRow("screen open") << false << false;
        QTest::newRow("closed while clearing") << false << true;
        QTest::newRow("closed before the answer") << true << false;
    }
    void clearingReportsItselfAfterTheScreenIsClosed()
    {
        QFETCH(bool, closeBeforeAnswer);
        QFETCH(bool, closeWhileClearing);
        QList<ui::OverlayDialog> dialogs;
        QList<ui::OverlayToast> toasts;
        int cleared = 0;
        int loads = 0;
        // Holds the callback that ends the clear. The clear stays unfinished until the test calls
        // it, which leaves time to close the screen in the middle.
        std::function<void(bool)> finishClear;
        LogViewerEnvironment env;
        env.header = [] { return QStringLiteral("ID: x\nApp: y\n"); };
        env.snapshot = [&](QString header) -> QCoro::Task<SupportLog::Snapshot> {
            ++loads;
            SupportLog::Snapshot s;
            s.text = header;
            s.lines = header.split(u'\n', Qt::SkipEmptyParts);
            co_return s;
        };
        env.clearAll = [&]() -> QCoro::Task<> {
            platform::CallbackAwaiter<bool> done{[&](auto finish) { finishClear = finish; }};
            co_await done;
            // Counted after the wait, so this tells finished clears from started ones.
            ++cleared;
        };
        env.showToast = [&](const ui::OverlayToast &t) { toasts.append(t); };
        env.presentDialog = [&](const ui::OverlayDialog &d) { dialogs.append(d); };
        // Held by pointer so that the test can destroy the viewer at a chosen moment, which is
        // what closing the screen amounts to.
        auto viewer = std::make_unique<LogViewer>(env);
        viewer->appear();
        settle();
        QCOMPARE(loads, 1);

        viewer->confirmClear();
        QCOMPARE(dialogs.size(), 1);
        if (closeBeforeAnswer) viewer.reset();
        // The dialog's action may run when the viewer is already gone, so it must not depend on
        // the viewer being alive.
        dialogs.first().buttons.first().action();
        settle();
        // The callback is set only once the clear has begun, so this shows that the answer got
        // through even without a viewer.
        QVERIFY(finishClear);
        if (closeWhileClearing) viewer.reset();
        QVERIFY(toasts.isEmpty()); // not before the clear has ended
        finishClear(true);
        settle();
        QCOMPARE(cleared, 1);
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first().text, QStringLiteral("Логи очищены"));
        QCOMPARE(toasts.first().haptic, true);
        // A screen still open shows the log as it is after the clear.
        QCOMPARE(loads, viewer ? 2 : 1);
        if (viewer) QCOMPARE(viewer->reloadToken(), qint64(2));
    }

    // --- the log viewer's find bar --------------------------------------------------------------
    // Every occurrence, ignoring case, none overlapping; the current one after stepping
    // (n: next, p: previous), wrapping at the ends; and what the bar says.
    void findingInTheLog_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QList<qsizetype>>("starts");
        QTest::addColumn<qsizetype>("current");
        QTest::addColumn<QString>("status");
        using Starts = QList<qsizetype>;
        // The first two lines take ten characters each with their line ends, which puts the three
        // words at 0, 10 and 20.
        const QString log = QStringLiteral("Error one\nerror two\nERROR three");
        // No query and no result both give -1 as the current index, but only a query that finds
        // nothing is reported as such. Stepping without occurrences changes nothing.
        QTest::newRow("no query") << log << QString() << "n" << Starts{} << qsizetype(-1) << QString();
        QTest::newRow("not found") << log << "warn"
                                   << "np" << Starts{} << qsizetype(-1) << "Не найдено";
        QTest::newRow("any case") << log << "eRRor"
                                  << "" << Starts{0, 10, 20} << qsizetype(0) << "1 из 3";
        // Six letters and two separators put the second word at 8 and the third at 16. Case has to
        // be ignored for Cyrillic too, not just for ASCII.
        QTest::newRow("cyrillic, any case") << QStringLiteral("Ошибка: ОШИБКА, ошибкА") << QStringLiteral("оШибка")
                                            << "n" << Starts{0, 8, 16} << qsizetype(1) << "2 из 3";
        QTest::newRow("across a line end") << log << "one\nerr"
                                           << "" << Starts{6} << qsizetype(0) << "1 из 1";
        // After a match at 0 the search goes on at 2 and then at 4, where a single letter is left.
        // An overlapping search would find four.
        QTest::newRow("none overlapping") << "aaaaa"
                                          << "aa"
                                          << "" << Starts{0, 2} << qsizetype(0) << "1 из 2";
        QTest::newRow("next wraps to the first") << log << "error"
                                                 << "nnn" << Starts{0, 10, 20} << qsizetype(0) << "1 из 3";
        QTest::newRow("previous wraps to the last") << log << "error"
                                                    << "p" << Starts{0, 10, 20} << qsizetype(2) << "3 из 3";
        // From the first occurrence the index runs 0, 1, 2, 1, 2, 1, and the status counts from
        // one.
        QTest::newRow("back and forth") << log << "error"
                                        << "nnpnp" << Starts{0, 10, 20} << qsizetype(1) << "2 из 3";
        QTest::newRow("one occurrence") << log << "three"
                                        << "nnp" << Starts{26} << qsizetype(0) << "1 из 1";
        QTest::newRow("longer than the text") << "abc"
                                              << "abcd"
                                              << "" << Starts{} << qsizetype(-1) << "Не найдено";
        QTest::newRow("empty text") << QString() << "a"
                                    << "n" << Starts{} << qsizetype(-1) << "Не найдено";
    }
    void findingInTheLog()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(QString, steps);
        QFETCH(QList<qsizetype>, starts);
        QFETCH(qsizetype, current);
        QFETCH(QString, status);
        TextMatches matches;
        matches.setText(text);
        // Setting the query makes the first occurrence current, so the steps start from index 0
        // and not from before it.
        matches.setQuery(query);
        for (const QChar step : steps) {
            if (step == u'n')
                matches.next();
            else
                matches.previous();
        }
        QCOMPARE(matches.starts(), starts);
        QCOMPARE(matches.current(), current);
        // The start follows the index: -1 when nothing is current, otherwise the position at that
        // index.
        QCOMPARE(matches.currentStart(), current < 0 ? -1 : starts[current]);
        QCOMPARE(matches.status(), status);
    }

    // Typing on refines the search where it is: the current occurrence stays while it still
    // matches, else the next one after it becomes current. A cleared field starts again at the
    // top, and a new text keeps the place as far as it can.
    void findingRefinesInPlace()
    {
        TextMatches m;
        m.setText(QStringLiteral("err1 err2 err3 warn"));
        m.setQuery(QStringLiteral("e"));
        QCOMPARE(m.currentStart(), 0);
        m.next();
        QCOMPARE(m.currentStart(), 5);
        m.setQuery(QStringLiteral("er"));
        QCOMPARE(m.currentStart(), 5); // still a match: stays
        m.setQuery(QStringLiteral("err3"));
        QCOMPARE(m.currentStart(), 10); // the next one after it
        m.setQuery(QStringLiteral("err1"));
        QCOMPARE(m.currentStart(), 0); // none after it: round to the first
        m.setQuery(QStringLiteral("err"));
        m.next();
        m.next();
        // The query before matched at 0, so "err" stays there and the two steps go through 5 to
        // 10.
        QCOMPARE(m.currentStart(), 10);
        m.setQuery(QStringLiteral("errx"));
        QCOMPARE(m.current(), -1);
        m.setQuery(QStringLiteral("err"));
        QCOMPARE(m.currentStart(), 10); // a miss on the way keeps the place
        m.setText(QStringLiteral("x err1 err2 err3"));
        QCOMPARE(m.currentStart(), 12); // the first at or after the old place in the new text
        // The only occurrence lies before the old place at 12, so the search goes round to the
        // first one.
        m.setText(QStringLiteral("err"));
        QCOMPARE(m.currentStart(), 0);
        m.setText(QStringLiteral("err1 err2 err3 warn"));
        m.next();
        QCOMPARE(m.currentStart(), 5);
        // An emptied query forgets the place, whereas the miss above kept it: from 5 the next
        // search starts again at 0.
        m.setQuery(QString());
        m.setQuery(QStringLiteral("err"));
        QCOMPARE(m.currentStart(), 0); // after an empty field, from the top

        // The occurrences that overlap a range of characters (a block of the document).
        m.setText(QStringLiteral("ab ab\nab"));
        m.setQuery(QStringLiteral("ab"));
        using Range = std::pair<qsizetype, qsizetype>;
        // The matches lie at 0, 3 and 6, each two long. Both the characters asked for and the
        // indexes returned are ranges without their end, so (0, 2) means the first two
        // occurrences.
        QCOMPARE(m.overlapping(0, 5), Range(0, 2));
        QCOMPARE(m.overlapping(1, 3), Range(0, 1)); // the end of the first
        // An empty result still tells where it falls: (1, 1) sits between the first occurrence and
        // the second, and (3, 3) at the end of the text comes after all of them.
        QCOMPARE(m.overlapping(2, 3), Range(1, 1)); // only the blank between
        QCOMPARE(m.overlapping(6, 8), Range(2, 3));
        QCOMPARE(m.overlapping(8, 8), Range(3, 3));
    }
};

// Unlike a guiless main, this creates a GUI application when Qt GUI is linked in, so a platform
// plugin has to be able to start.
QTEST_MAIN(TestSupportCentre)
#include "tst_supportcentre.moc"
