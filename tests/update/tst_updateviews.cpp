// The update layer as the user meets it: the blocking screen in its states, the soft screen with
// its skip button, the web button, and the dialog of a plain prompt.

#include "ui/kitscene.h"

#include "platform/defaults/keyvaluestore.h"
#include "ui/kit/theme.h"
#include "update/appupdater.h"
#include "update/appversionchecker.h"
#include "update/updatestatus.h"

#include <QJsonDocument>
#include <QtQml/qqmlextensionplugin.h>

// Statically linked QML modules have to be named like this, or the linker may drop them and the
// import in the scene's QML would fail. The macros belong at global scope.
Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_UpdatesPlugin)

using update::AppUpdater;
using update::AppVersionChecker;

namespace {

// Lets the tests write JSON without escaped quotes: {'a':'b'} becomes {"a":"b"}. Every single
// quote is replaced, so a value cannot contain an apostrophe.
QByteArray J(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

// The whole update layer wired together without a server or a browser. Member order matters:
// destruction runs in reverse, so the scene goes before the status, the status before the checker,
// and the checker before the updater and defaults whose addresses it was given.
struct Layer {
    platform::KeyValueStore defaults;
    AppUpdater updater{AppUpdater::Environment{}};
    std::unique_ptr<AppVersionChecker> checker;
    std::unique_ptr<update::UpdateStatus> status;
    QStringList logs;
    QList<QUrl> opened;
    QList<ui::OverlayDialog> dialogs;
    std::unique_ptr<kittest::Scene> scene;

    Layer()
    {
        AppVersionChecker::Environment env;
        env.updater = &updater;
        env.defaults = &defaults;
        // The checker and the status share this one log function, so the tests can check the order
        // of lines across both.
        env.log = [this](const QString &line) { logs << line; };
        checker = std::make_unique<AppVersionChecker>(env);
        // Opening a link and showing a dialog are only recorded here, which lets a test inspect
        // the address or press a dialog button itself.
        status = std::make_unique<update::UpdateStatus>(
            update::UpdateStatus::Environment{&updater,
                                              checker.get(),
                                              env.log,
                                              {},
                                              [this](const QUrl &url) { opened << url; },
                                              [this](ui::OverlayDialog d) { dialogs << d; }});
        // The QML below is handed no status object; the gate reaches it through the shared
        // instance, so that is set before the scene is built.
        update::UpdateStatus::setShared(status.get());
        ui::Theme::shared().setReduceMotion(true);
        scene = std::make_unique<kittest::Scene>(
            "import Velmora.Updates\nItem { width: 393; height: 700\n UpdateGate { anchors.fill: parent } }");
    }
    ~Layer() { update::UpdateStatus::setShared(nullptr); }

    // Feeds the checker a parsed response, as if the server had just answered. The text must form
    // a valid response, because the parsed result is dereferenced directly.
    void apply(const char *json)
    {
        checker->handleVersionResponse(*api::AppVersionResponse::fromJson(QJsonDocument::fromJson(J(json)).object()));
    }
    QQuickItem *item(const char *name) const { return scene->item(QString::fromLatin1(name)); }
    // Counts an item as shown only if it exists, is visible along with its parents, is not fully
    // transparent and has not collapsed to zero height. A missing item gives false, so a negated
    // check also holds for one not yet created.
    bool shows(const char *name) const
    {
        QQuickItem *i = item(name);
        return i && i->isVisible() && i->opacity() > 0 && i->height() > 0;
    }
};

} // namespace

class TestUpdateViews : public QObject {
    Q_OBJECT
private slots:
    void blockingScreenFollowsTheUpdater()
    {
        Layer l;
        QVERIFY(l.scene->ok);
        // Not made until it first shows.
        QVERIFY(!l.item("forceUpdateScreen"));
        l.apply("{'update':{'update_mode':'blocking','update_link':'  https://w.example/get \\n'}}");
        // QTRY_VERIFY keeps the event loop running until the screen appears or the wait times out.
        // Once it is up, the parts inside can be checked directly.
        QTRY_VERIFY(l.shows("forceUpdateScreen"));
        QCOMPARE(l.item("updateTitle")->property("text").toString(), QString("Требуется обновление"));
        QVERIFY(l.shows("updateMessage"));
        QVERIFY(l.shows("updateButton"));
        QVERIFY(l.shows("updateWebButton"));
        QVERIFY(!l.shows("updateSkipButton"));
        QVERIFY(!l.shows("updateProgressBlock"));

        // The web button opens the trimmed address after one log line.
        l.scene->click(l.item("updateWebButton"));
        QCOMPARE(l.opened, QList<QUrl>{QUrl("https://w.example/get")});
        QCOMPARE(l.logs, (QStringList{"show blocking", "web link"}));

        // Checking: the progress block with its status takes the buttons' place.
        l.updater.beginUserInitiatedCheck([] {});
        QTRY_VERIFY(l.shows("updateProgressBlock"));
        QVERIFY(!l.shows("updateButton"));
        QVERIFY(!l.shows("updateMessage"));
        QCOMPARE(l.item("updateProgressText")->property("text").toString(), QString("Проверяем обновление…"));

        // A failure shows its text in the error card above the update button, which is the retry.
        l.updater.handleUpdateCycleFinished(update::CheckKind::UserInitiated, std::nullopt);
        // The cycle has already ended without an error of its own; the error then arrives
        // separately and must still reach the screen.
        l.updater.handleUpdaterError(update::UpdateError::make(3002), [] {});
        QTRY_VERIFY(l.shows("updateErrorCard"));
        QCOMPARE(l.item("updateErrorText")->property("text").toString(), QString("Файл обновления повреждён"));
        QVERIFY(!l.shows("updateMessage"));
        QVERIFY(l.shows("updateButton"));
    }

    void softScreenHasItsSkipButton()
    {
        Layer l;
        QVERIFY(l.scene->ok);
        // This time the mode comes through update_type, and the skip button takes its caption from
        // the response.
        l.apply("{'update':{'update_type':'soft_screen','update_later_button':'Потом','update_link':'  \\n'}}");
        QTRY_VERIFY(l.shows("forceUpdateScreen"));
        QVERIFY(!l.shows("updateWebButton")); // a blank link gives no web button
        QVERIFY(l.shows("updateSkipButton"));
        QCOMPARE(l.item("updateSkipButton")->property("text").toString(), QString("Потом"));
        l.scene->click(l.item("updateSkipButton"));
        QTRY_VERIFY(!l.shows("forceUpdateScreen"));
        QCOMPARE(l.logs, (QStringList{"show soft_screen", "later soft_screen"}));
        // Skipping must also store a time in the defaults, not just hide the screen. Only its
        // presence is checked, not its value.
        QVERIFY(l.defaults.doubleValue("softScreenUpdateCooldownUntil").has_value());
    }

    void plainPromptIsADialog()
    {
        Layer l;
        QVERIFY(l.scene->ok);
        l.apply("{'update':{'update_type':'default'}}");
        // No waiting is needed: the dialog is recorded before apply returns.
        QCOMPARE(l.dialogs.size(), 1);
        QCOMPARE(l.dialogs[0].id, QString("app_soft_update"));
        QCOMPARE(l.dialogs[0].title, QString("Доступно обновление"));
        QVERIFY(!l.shows("forceUpdateScreen"));
        // Its later button puts the prompt off; the same prompt again opens a new dialog.
        l.dialogs[0].buttons[1].action();
        QVERIFY(!l.checker->showUpdateAlert());
        // Recorded dialogs are never removed, so the second one brings the count to 2.
        l.apply("{'update':{'update_type':'default'}}");
        QCOMPARE(l.dialogs.size(), 2);
    }
};

// Unlike a guiless test, this one needs a GUI application, because it builds and clicks real Qt
// Quick items.
QTEST_MAIN(TestUpdateViews)
#include "tst_updateviews.moc"
