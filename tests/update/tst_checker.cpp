/*
 * Drives the version checker and the updater it feeds without a server, a browser or long waits.
 * The Checker fixture connects both to callbacks that write into plain members: answers go in
 * through apply() or respond, and the prompt, events, log lines, opened addresses and request
 * count are compared afterwards. Both objects share one manual clock, so cooldowns, the throttle
 * and retries run on the time a test passes. Stored cooldowns last from one apply() to the next
 * within a fixture, so the order of calls inside a test matters.
 */
#include "fakes.h"
#include "testing/manualclock.h"

#include "api/models/apierror.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "update/appupdater.h"
#include "update/appversionchecker.h"

#include <QJsonDocument>
#include <QTest>

using update::AppUpdater;
using update::AppUpdateState;
using update::AppVersionChecker;

namespace {

// JSON written with single quotes, so that the tables stay readable.
QByteArray J(const char *text)
{
    // Single quotes inside a value are replaced too, so a text in the tables cannot hold an
    // apostrophe. A doubled backslash in the C++ text reaches the parser as a JSON escape.
    return QByteArray(text).replace('\'', '"');
}

QString eventText(const QMap<QString, QString> &e)
{
    // QMap walks its keys in sorted order, so the text does not depend on the order in which
    // fields were added. An empty map gives "{}".
    QStringList parts;
    for (auto it = e.begin(); it != e.end(); ++it)
        parts << it.key() + "=" + it.value();
    return "{" + parts.join(",") + "}";
}

api::AppVersionResponse answer(const QByteArray &json)
{
    // Text that does not parse turns into an empty object, which reads the same as "{}", an answer
    // without an update. Only an object that the model refuses ends the run below.
    const auto r = api::AppVersionResponse::fromJson(QJsonDocument::fromJson(json).object());
    if (!r) qFatal("bad fixture %s", json.constData());
    return *r;
}

struct Checker {
    FakeFramework framework;
    platform::ManualClock clock;
    platform::KeyValueStore defaults;
    QStringList events;
    QStringList logs;
    QList<QUrl> opened;
    int requests = 0;
    // Tests put in a function that returns an answer or throws; the default is an answer without
    // an update.
    std::function<api::AppVersionResponse()> respond = [] { return api::AppVersionResponse{}; };
    // Declared after the framework, clock, stored values and lists that the two objects reach by
    // pointer or callback. Members are destroyed in reverse order, so the checker goes first, then
    // the updater, and then what they use.
    std::unique_ptr<AppUpdater> updater;
    std::unique_ptr<AppVersionChecker> checker;

    Checker()
    {
        AppUpdater::Environment u;
        u.framework = &framework;
        u.scheduler = &clock;
        // The updater and the checker write to the same list, so a test sees an opened address
        // whichever of the two opened it.
        u.openUrl = [this](const QUrl &url) { opened << url; };
        updater = std::make_unique<AppUpdater>(u);
        AppVersionChecker::Environment env;
        env.checkAppVersion = [this]() -> QCoro::Task<api::AppVersionResponse> {
            // Counted before respond() runs, so a request that fails by throwing is counted as
            // well. The exception travels through the task to whoever awaits it, like the error of
            // a real request.
            ++requests;
            co_return respond();
        };
        env.mainDomain = [] { return QString("https://main.example"); };
        env.updater = updater.get();
        env.defaults = &defaults;
        // One object serves as clock and as scheduler, so pass() moves the time that cooldowns
        // compare with and also brings waiting retries due.
        env.clock = &clock;
        env.scheduler = &clock;
        env.log = [this](const QString &line) { logs << line; };
        env.track = [this](const QMap<QString, QString> &e) { events << eventText(e); };
        env.openUrl = [this](const QUrl &url) { opened << url; };
        checker = std::make_unique<AppVersionChecker>(env);
    }
    // Hands the answer straight to the checker: checkVersion() is not involved, so no request is
    // counted.
    void apply(const QByteArray &json) { checker->handleVersionResponse(answer(json)); }
    void pass(qint64 seconds) { clock.advance(std::chrono::seconds(seconds)); }
    // Sums up the prompt as three words in fixed places, so one comparison covers all three flags:
    // a visible blocking prompt reads "shown force -", a soft screen "shown - soft".
    QString prompt() const
    {
        const AppVersionChecker &c = *checker;
        return QStringList{c.showUpdateAlert() ? "shown" : "hidden", c.isForceUpdate() ? "force" : "-",
                           c.isSoftScreen() ? "soft" : "-"}
            .join(' ');
    }
};

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once for each row.
class TestChecker : public QObject {
    Q_OBJECT
private slots:
    // Events are listed in the order they are tracked: the result of the check, then the prompt
    // that came up, and for some levels one more. An empty list of texts means that levels() does
    // not compare them.
    void levels_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QStringList>("texts"); // title, message, link, web link, main, later, after
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("logs");
        const QStringList soft{"{level=soft}"};
        QTest::newRow("no update") << QByteArray("{}") << "hidden - -" << QStringList{}
                                   << QStringList{"{result=up_to_date}"} << QStringList{};
        // Without a link in the answer, updateLink() falls back to a page under the main domain,
        // while updateWebLink() stays empty.
        QTest::newRow("default") << QByteArray(J("{'update':{'update_type':'default'}}")) << "shown - -"
                                 << QStringList{"Доступно обновление",
                                                "Новая версия приложения доступна в App Store",
                                                "https://main.example/update_ios",
                                                "",
                                                "Обновить",
                                                "Позже",
                                                ""}
                                 << QStringList{"{level=default,result=update_available}", "{level=soft}"}
                                 << QStringList{};
        // The blanks around the address survive in updateLink() but are gone from updateWebLink().
        // A forced prompt is followed by an event without fields, "{}".
        QTest::newRow("alert") << QByteArray(
                                      J("{'update':{'update_type':'alert','update_link':' https://s.example/get '}}"))
                               << "shown force -"
                               << QStringList{"Требуется обновление",
                                              "Для продолжения работы необходимо обновить приложение",
                                              " https://s.example/get ",
                                              "https://s.example/get",
                                              "Обновить",
                                              "Позже",
                                              "Приложение будет продолжать работать после обновления"}
                               << QStringList{"{level=alert,result=update_available}", "{level=force}", "{}"}
                               << QStringList{};
        // A title that is present but empty is kept; only absent fields get the default text. The
        // link has no scheme, so it stays as sent in updateLink() and gives no web link.
        QTest::newRow("soft screen, empty title kept")
            << QByteArray(J("{'update':{'update_type':'soft_screen','update_title':'','update_link':'s.example'}}"))
            << "shown - soft"
            << QStringList{"", "Новая версия приложения доступна в App Store", "s.example", "", "Обновить", "Не сейчас",
                           ""}
            << QStringList{"{level=soft_screen,result=update_available}", "{level=soft}", "{level=soft_screen}"}
            << QStringList{"show soft_screen"};
        // A button text from the server replaces the default one. The first event names the level
        // as sent, while the second one only tells soft from force.
        QTest::newRow("normal is shown like ontime")
            << QByteArray(J("{'update':{'update_type':'normal','update_later_button':'Потом'}}")) << "shown - -"
            << QStringList{"Доступно обновление",
                           "Новая версия приложения доступна в App Store",
                           "https://main.example/update_ios",
                           "",
                           "Обновить",
                           "Потом",
                           ""}
            << QStringList{"{level=normal,result=update_available}", "{level=soft}"} << QStringList{};
        // The type is matched exactly, with no folding of case or blanks. An unknown one counts as
        // no update, not as an error.
        QTest::newRow("level in capitals is unknown")
            << QByteArray(J("{'update':{'update_type':'Alert'}}")) << "hidden - -" << QStringList{}
            << QStringList{"{result=up_to_date}"} << QStringList{};
        QTest::newRow("level with blanks is unknown")
            << QByteArray(J("{'update':{'update_type':' alert'}}")) << "hidden - -" << QStringList{}
            << QStringList{"{result=up_to_date}"} << QStringList{};
        // Unlike the type, the mode is trimmed and its case ignored: blanks, capitals and a tab
        // still give "blocking", which wins over the type "alert". This mode gets no fallback
        // link, and its later button is empty because it cannot be put off.
        QTest::newRow("a mode decides alone")
            << QByteArray(J("{'update':{'update_type':'alert','update_mode':'  BLOCKING\\t'}}")) << "shown force -"
            << QStringList{"Требуется обновление",
                           "Эта версия больше не поддерживается.",
                           "",
                           "",
                           "Обновить сейчас",
                           "",
                           "Без обновления VPN не будет работать"}
            << QStringList{"{level=blocking,result=update_available}", "{level=force}", "{}"}
            << QStringList{"show blocking"};
        // For a blocking offer a title of blanks is replaced by the default, where the soft screen
        // above keeps its empty one.
        QTest::newRow("blocking with a blank title")
            << QByteArray(
                   J("{'update':{'update_mode':'blocking','update_title':'  ','update_link':'https://w.example'}}"))
            << "shown force -"
            << QStringList{"Требуется обновление",
                           "Эта версия больше не поддерживается.",
                           "https://w.example",
                           "https://w.example",
                           "Обновить сейчас",
                           "",
                           "Без обновления VPN не будет работать"}
            << QStringList{"{level=blocking,result=update_available}", "{level=force}", "{}"}
            << QStringList{"show blocking"};
        QTest::newRow("blank mode counts as absent")
            << QByteArray(J("{'update':{'update_type':'default','update_mode':'   '}}")) << "shown - -"
            << QStringList{"Доступно обновление",
                           "Новая версия приложения доступна в App Store",
                           "https://main.example/update_ios",
                           "",
                           "Обновить",
                           "Позже",
                           ""}
            << QStringList{"{level=default,result=update_available}", "{level=soft}"} << QStringList{};
        // Blanks and tabs are trimmed from a mode, but a line break is not, so this one is
        // unknown. Because a mode is present, the valid type "alert" is not used in its place and
        // nothing is shown.
        QTest::newRow("mode with a line break is no mode")
            << QByteArray(J("{'update':{'update_type':'alert','update_mode':'blocking\\n'}}")) << "hidden - -"
            << QStringList{} << QStringList{"{result=up_to_date}"} << QStringList{};
        QTest::newRow("soft and force are no modes")
            << QByteArray(J("{'update':{'update_type':'alert','update_mode':'force'}}")) << "hidden - -"
            << QStringList{} << QStringList{"{result=up_to_date}"} << QStringList{};
    }
    void levels()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, prompt);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, events);
        QFETCH(QStringList, logs);
        // A fresh fixture for each row, so no stored cooldown or open prompt carries over to the
        // next.
        Checker c;
        c.apply(json);
        QCOMPARE(c.prompt(), prompt);
        if (!texts.isEmpty()) {
            const AppVersionChecker &k = *c.checker;
            // The extra parentheses keep the commas inside the braces from being taken as
            // separators of the macro's arguments.
            QCOMPARE((QStringList{k.updateTitle(), k.updateMessage(), k.updateLink(), k.updateWebLink(),
                                  k.updateMainButton(), k.updateLaterButton(), k.updateTextAfterButton()}),
                     texts);
        }
        // The whole list is compared, so an event too many fails the row just as a missing one
        // does.
        QCOMPARE(c.events, events);
        QCOMPARE(c.logs, logs);
    }

    void noUpdateKeepsAShownPromptAndWithdrawsTheOffer()
    {
        Checker c;
        c.apply(J("{'update':{'update_type':'default'}}"));
        // Gives the updater an offer by hand. Without it the idle state checked at the end would
        // hold even if nothing were withdrawn.
        c.updater->configureMsiUpdate("", "t", "m", "b", true, "", "https://w.example", {});
        c.apply("{}");
        QCOMPARE(c.prompt(), QString("shown - -"));
        QCOMPARE(c.updater->state(), AppUpdateState::idle());
    }

    void ontimeCooldown()
    {
        Checker c;
        c.apply(J("{'update':{'update_type':'ontime'}}"));
        QVERIFY(c.defaults.keys().isEmpty()); // showing stores nothing
        c.checker->startCooldown();
        QCOMPARE(c.prompt(), QString("hidden - -"));
        // The cooldown lasts 172800 seconds, which is 48 hours. At 172799 the prompt is still
        // hidden after answers of both levels, so the pause begun by "ontime" covers "normal" too;
        // one second more ends it.
        c.pass(172799);
        c.apply(J("{'update':{'update_type':'normal'}}"));
        c.apply(J("{'update':{'update_type':'ontime'}}"));
        QCOMPARE(c.prompt(), QString("hidden - -"));
        c.pass(1);
        c.apply(J("{'update':{'update_type':'normal'}}"));
        QCOMPARE(c.prompt(), QString("shown - -"));
        // Putting "normal" off stores nothing: it comes back at once.
        c.defaults.remove("ontimeUpdateLastShown");
        // With the stored date removed, only this call could still hide the prompt that follows.
        c.checker->startCooldown();
        c.apply(J("{'update':{'update_type':'normal'}}"));
        QCOMPARE(c.prompt(), QString("shown - -"));
        // A value of another kind is no cooldown.
        c.defaults.setDouble("ontimeUpdateLastShown", 1e12);
        // Read as seconds, 1e12 would lie far in the future and hold the prompt back, so false
        // here means that a plain number is not taken for a date.
        QVERIFY(!c.checker->isOntimeCooldownActive());
    }

    void ontimeHashCooldown()
    {
        Checker c;
        const QByteArray first = J("{'update':{'update_type':'ontime_hash','update_title':'A'}}");
        c.apply(first);
        // The answer carried only a title, yet the hash is taken with the default message and
        // link: it covers the texts as shown, not as sent.
        const QString hash = AppVersionChecker::ontimeHash("A", "Новая версия приложения доступна в App Store",
                                                           "https://main.example/update_ios");
        QCOMPARE(hash.size(), 16);
        c.checker->startCooldown();
        // The hash is part of the stored key, so each set of texts has a cooldown of its own. That
        // is why title "B" is shown at once while "A" is held back.
        QVERIFY(c.defaults.dateValue("ontimeHashLastShown_" + hash).has_value());
        c.apply(first);
        QCOMPARE(c.prompt(), QString("hidden - -"));
        c.apply(J("{'update':{'update_type':'ontime_hash','update_title':'B'}}"));
        QCOMPARE(c.prompt(), QString("shown - -"));
        // Pins the hash of three empty parts. A change to the separator or the algorithm would
        // leave cooldowns already stored under keys that no longer match.
        QCOMPARE(AppVersionChecker::ontimeHash("", "", ""), QString("565d240f5343e625")); // SHA-256 of "||"
    }

    void softScreenCooldown_data()
    {
        QTest::addColumn<QByteArray>("hours"); // JSON value or empty
        QTest::addColumn<int>("heldFor");      // seconds; 0: not held
        // Hours may be fractional: 1.5 times 3600 is 5400 seconds. An absent value means 48 hours,
        // while zero or less means no pause at all.
        QTest::newRow("an hour and a half") << QByteArray("1.5") << 5400;
        QTest::newRow("absent") << QByteArray() << 172800;
        QTest::newRow("zero") << QByteArray("0") << 0;
        QTest::newRow("negative") << QByteArray("-2") << 0;
    }
    void softScreenCooldown()
    {
        QFETCH(QByteArray, hours);
        QFETCH(int, heldFor);
        Checker c;
        // An absent value leaves the whole field out of the answer. Otherwise the text goes in
        // without quotes, so that it is read as a number.
        const QByteArray json = "{\"update\":{\"update_type\":\"soft_screen\"" +
                                (hours.isEmpty() ? QByteArray() : ",\"cooldown_hours\":" + hours) + "}}";
        // Put there so that the rows without a pause prove something: the old entry must be gone
        // once startCooldown() has run, not merely left unwritten.
        c.defaults.setDouble("softScreenUpdateCooldownUntil", 1); // an old value
        c.apply(json);
        c.checker->startCooldown();
        QCOMPARE(c.defaults.contains("softScreenUpdateCooldownUntil"), heldFor > 0);
        if (heldFor > 0) {
            // One second before the end the prompt is still held back; the second after it, the
            // same answer shows the soft screen again.
            c.pass(heldFor - 1);
            c.apply(json);
            QCOMPARE(c.prompt(), QString("hidden - -"));
            c.pass(1);
        }
        c.apply(json);
        QCOMPARE(c.prompt(), QString("shown - soft"));
    }

    void blockingPromptCannotBePutOff()
    {
        Checker c;
        c.apply(J("{'update':{'update_type':'alert'}}"));
        // On a forced prompt this call has no effect: the prompt stays up and nothing is stored.
        c.checker->startCooldown();
        QCOMPARE(c.prompt(), QString("shown force -"));
        QVERIFY(c.defaults.keys().isEmpty());
        // A pinned offer lifts it.
        c.apply(J("{'update':{'update_mode':'pinned'}}"));
        QCOMPARE(c.prompt(), QString("hidden - -"));
        // A pinned offer moves from the prompt to the updater's banner, with default texts where
        // the answer has none. The last argument is false here and true for the "normal" mode,
        // whose offer the next test dismisses.
        QCOMPARE(c.updater->state(),
                 AppUpdateState::available(
                     "", "Вышла новая версия",
                     "Установка проходит прямо в приложении и занимает около минуты. Подписка сохранится.", "Обновить",
                     false));
    }

    void normalModeCooldownAfterDismissal()
    {
        Checker c;
        // The blanks and the line break around the address, and the blanks around the title, are
        // there to be trimmed: both are expected without them below.
        const QByteArray normal = J("{'update':{'update_mode':'normal','in_app_update':false,'msi_url':' "
                                    "https://cdn.example/p \\n','update_title':' Новое '}}");
        c.apply(normal);
        QCOMPARE(c.updater->state(), AppUpdateState::available("", "Новое",
                                                               "Установка проходит прямо в приложении и занимает "
                                                               "около минуты. Подписка сохранится.",
                                                               "Обновить", true));
        QCOMPARE(c.updater->msiURL(), std::nullopt); // not in-app: no package address
        // The checker keeps the package address even though the updater was not given it, since
        // the answer says that the update is not in-app.
        QCOMPARE(c.checker->winMsiURL(), QString("https://cdn.example/p"));
        QVERIFY(c.checker->winContract());
        c.updater->dismissAvailableUpdate();
        // The dismissal happens in the updater, yet the pause ends up in the checker's store. What
        // is stored is the end of the pause, the present time plus 172800 seconds, not its start.
        QCOMPARE(c.defaults.doubleValue("winNormalUpdateCooldownUntil"),
                 std::optional<double>(c.clock.nowSecsF() + 172800));
        // An answer without a mode clears winContract(). The check after the held-back offer can
        // then tell that an offer still in its pause does not set it again.
        c.checker->handleVersionResponse(answer(J("{'update':{'update_type':'default'}}")));
        QVERIFY(!c.checker->winContract());
        c.pass(172799);
        c.apply(normal);
        QCOMPARE(c.updater->state(), AppUpdateState::idle());
        QVERIFY(!c.checker->winContract()); // unchanged
        c.pass(1);
        c.apply(normal);
        QCOMPARE(c.updater->state().kind, AppUpdateState::Kind::Available);
    }

    // The route names the effect that updateButton() observes after the tap. The rows show how it
    // depends on the level, on the addresses that can be used and on whether an update is already
    // waiting.
    void updateButton_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("updaterState"); // "ready" or ""
        QTest::addColumn<QString>("route");
        QTest::newRow("blocking, in-app package")
            << QByteArray(J("{'update':{'update_mode':'blocking','in_app_update':true,'msi_url':'https://cdn.example/"
                            "p','update_link':'https://w.example'}}"))
            << ""
            << "download";
        // The package address is a good one, but the answer says that the update is not in-app, so
        // the web page is opened.
        QTest::newRow("blocking, web page")
            << QByteArray(J("{'update':{'update_mode':'blocking','in_app_update':false,'msi_url':'https://cdn.example/"
                            "p','update_link':'https://w.example'}}"))
            << ""
            << "open https://w.example";
        // Without a scheme the link is no web page, and there is no package either, so the tap
        // falls back to the updater's automatic install.
        QTest::newRow("blocking, nothing usable")
            << QByteArray(J("{'update':{'update_mode':'blocking','update_link':'w.example'}}")) << ""
            << "mandatory";
        // The same kind of web link that a blocking offer would open is not opened here: the
        // "alert" level goes to the updater.
        QTest::newRow("alert level") << QByteArray(
                                            J("{'update':{'update_type':'alert','update_link':'https://w.example'}}"))
                                     << ""
                                     << "mandatory";
        QTest::newRow("default level") << QByteArray(J("{'update':{'update_type':'default'}}")) << ""
                                       << "check";
        QTest::newRow("default level, update ready") << QByteArray(J("{'update':{'update_type':'default'}}")) << "ready"
                                                     << "install";
    }
    void updateButton()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, updaterState);
        QFETCH(QString, route);
        Checker c;
        // The waiting update has to be in the updater before the tap, or the tap would start a
        // check instead. The choice callback can be empty because only the updater's state is
        // looked at.
        if (updaterState == "ready")
            c.updater->presentFoundUpdate({"2", "2", {}, {}, false, {}, 0}, update::UpdateStage::Installing,
                                          [](update::UpdateChoice) {});
        c.apply(json);
        // Drops the events of the answer itself, so that the first one left belongs to the tap.
        c.events.clear();
        c.checker->updateButtonTapped();
        QCOMPARE(c.events.value(0), c.checker->isForceUpdate() ? QString("{level=force}") : QString("{level=soft}"));
        QString seen;
        // The first effect that fits names the route, so the order matters if a tap has more than
        // one. With no effect the text stays empty and matches no row.
        if (!c.opened.isEmpty())
            seen = "open " + c.opened[0].toString();
        else if (c.updater->state().kind == AppUpdateState::Kind::Downloading)
            seen = "download";
        else if (c.updater->state().kind == AppUpdateState::Kind::Installing)
            seen = "install";
        else if (c.updater->autoInstallWhenReady())
            seen = "mandatory";
        else if (c.framework.userChecks == 1)
            seen = "check";
        QCOMPARE(seen, route);
    }

    // The direct update's package is code about to be installed: an address that is not https is
    // refused where the offer is read, and the offer falls back to its web page, which may be plain
    // http (the user reads it in the browser). A blocking offer starts from the force screen's
    // button, the others from the banner.
    void packageOnlyOverHttps_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("route");
        // Four pairs of addresses for each of three modes make twelve rows. The mode is written
        // into the row's name, so a failure says which one broke.
        for (const char *mode : {"pinned", "normal", "blocking"}) {
            const QString m = QString::fromLatin1(mode);
            QTest::addRow("%s, https package", mode) << m << "https://cdn.example/p"
                                                     << "https://w.example"
                                                     << "download";
            QTest::addRow("%s, http package", mode) << m << "http://cdn.example/p"
                                                    << "https://w.example"
                                                    << "open https://w.example";
            // Blanks around the address do not get plain http through, and the page may be http
            // even where the package may not.
            QTest::addRow("%s, http package, http page", mode) << m << " http://cdn.example/p "
                                                               << "http://w.example"
                                                               << "open http://w.example";
            // Shows that https is the one scheme let through, rather than http being the one kept
            // out.
            QTest::addRow("%s, package by another scheme", mode) << m << "ftp://cdn.example/p"
                                                                 << "https://w.example"
                                                                 << "open https://w.example";
        }
    }
    void packageOnlyOverHttps()
    {
        QFETCH(QString, mode);
        QFETCH(QString, package);
        QFETCH(QString, page);
        QFETCH(QString, route);
        const bool https = route == QLatin1String("download");
        const bool blocking = mode == QLatin1String("blocking");
        Checker c;
        // Passing the three texts to one arg() call fills them in a single pass, so a percent sign
        // in an address is not taken for another placeholder.
        c.apply(QStringLiteral(R"({"update":{"update_mode":"%1","in_app_update":true,"msi_url":"%2",)"
                               R"("update_link":"%3"}})")
                    .arg(mode, package, page)
                    .toUtf8());
        // A refused package leaves the checker's address empty, so later steps have nothing to
        // download from.
        QCOMPARE(c.checker->winMsiURL(), https ? package.trimmed() : QString());
        if (blocking) {
            c.checker->updateButtonTapped();
        } else {
            // The refusal reaches the updater as an absent address, not an empty one, and
            // startMsiUpdate() then opens the page instead.
            QCOMPARE(c.updater->msiURL(), https ? std::optional<QUrl>(QUrl(package)) : std::nullopt);
            c.updater->startMsiUpdate();
        }
        QString seen;
        if (!c.opened.isEmpty())
            seen = "open " + c.opened[0].toString();
        else if (c.updater->state().kind == AppUpdateState::Kind::Downloading)
            seen = "download";
        QCOMPARE(seen, route);
    }

    void throttleOnTheContinuousClock()
    {
        Checker c;
        c.checker->checkVersion();
        // The request runs in a coroutine, so the test keeps the event loop going until it is
        // counted.
        QTRY_COMPARE(c.requests, 1);
        QVERIFY(!c.checker->isChecking());
        c.pass(10);
        c.checker->checkVersion();
        // Setting the wall clock back does not unblock it, nor forward hurry it.
        c.clock.setWallTime(c.clock.now().addDays(1));
        c.checker->checkVersion();
        // Gives a request that should not have started the time to be counted; an immediate
        // comparison could pass too early.
        QTest::qWait(5);
        QCOMPARE(c.requests, 1);
        // 10 and 20 seconds of continuous time make 30, and now a new request goes out. The day
        // added to the wall clock did not count towards it.
        c.pass(20);
        c.checker->checkVersion();
        QTRY_COMPARE(c.requests, 2);
    }

    void retriesNeverOverlap()
    {
        Checker c;
        c.respond = []() -> api::AppVersionResponse { throw api::APIError{"SERVER_OVERLOAD", "busy", {}}; };
        c.checker->checkVersion();
        QTRY_COMPARE(c.requests, 1);
        // The event carries the server's code and text, with its fields in key order.
        QCOMPARE(c.events, QStringList{"{code=SERVER_OVERLOAD,endpoint=check_version,reason=busy}"});
        // Each retry comes 3 seconds after the failure: after 2 seconds the count is unchanged,
        // after 1 more it goes up. Three rounds take it from 1 to 4.
        for (int retry = 1; retry <= 3; ++retry) {
            // The check stays running while it waits for its retry: a new call starts nothing.
            QVERIFY(c.checker->isChecking());
            c.checker->checkVersion();
            c.pass(2);
            QTest::qWait(2);
            QCOMPARE(c.requests, retry);
            c.pass(1);
            QTRY_COMPARE(c.requests, retry + 1);
        }
        // When the third retry fails too, the check gives up and the count returns to 0, ready for
        // the next check.
        QTRY_VERIFY(!c.checker->isChecking());
        QCOMPARE(c.checker->retryCount(), 0);
        // One event for each failed request: the first one and its three retries.
        QCOMPARE(c.events.size(), 4);
        // A success after one retry resets the count.
        int calls = 0;
        // Fails the first call with a network error and answers the second, so this check ends by
        // success instead of by running out of retries.
        c.respond = [&calls]() -> api::AppVersionResponse {
            if (++calls == 1) throw platform::http::Error::url(-1009, "offline");
            return {};
        };
        // The retries took only 9 seconds together, less than the 30 that the throttle test needs
        // between two checks.
        c.pass(30);
        c.checker->checkVersion();
        QTRY_COMPARE(calls, 1);
        QCOMPARE(c.checker->retryCount(), 1);
        // A network error has no server code, so the event leaves that field out instead of
        // sending it empty.
        QCOMPARE(c.events.last(), QString("{endpoint=check_version,reason=offline}"));
        c.pass(3);
        QTRY_COMPARE(calls, 2);
        QTRY_VERIFY(!c.checker->isChecking());
        QCOMPARE(c.checker->retryCount(), 0);
    }

    // An empty result means that the text is no usable web link. Blanks and line breaks at the
    // ends are taken off; the rest must be an http or https address.
    void webLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("normalised");
        QTest::newRow("https with blanks") << " https://a.example/x \n"
                                           << "https://a.example/x";
        QTest::newRow("http") << "http://a.example"
                              << "http://a.example";
        // The scheme is matched in small letters only, so this address is refused like one without
        // a scheme.
        QTest::newRow("capital scheme") << "HTTPS://a.example"
                                        << "";
        QTest::newRow("bare host") << "a.example"
                                   << "";
        QTest::newRow("broken") << "https://a b"
                                << "";
    }
    void webLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, normalised);
        // The function is static and depends on its argument alone, so no fixture is built.
        QCOMPARE(AppVersionChecker::normalizedWebLink(link), normalised);
    }
};

// The tests need an event loop for their waits but no display, so a main without a GUI is enough.
// The .moc file is included because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestChecker)
#include "tst_checker.moc"
