// The Modes tab's controller over real stores: choosing a mode (with the Full confirmation), the
// guards of Sites activation, the cards' rules for services and custom domains, and the single
// automatic-Smart notice.
#include "home/homesignals.h"
#include "routing/routingicons.h"
#include "routingfakes.h"
#include "testing/waitfor.h"

#include <QtTest>

#include <future>

using namespace routing;
using namespace routingtest;
using namespace std::chrono_literals;
using Mode = tunnel::VPNRoutingMode;

// QTest::addColumn and QFETCH carry table values in a QVariant, so the mode type has to be known
// to the meta-type system; the macro has to stand at global scope.
Q_DECLARE_METATYPE(tunnel::VPNRoutingMode)

namespace {

// These are the server's numbers, not the stored ones: 0 is Smart, 1 is Full and 2 is Sites.
// Without 2 in the list a request for Sites would give another mode.
const char *kAll = R"({"allowed_modes":[0,1,2]})";

} // namespace

// Tests that need the stores build their own TabHarness, so no state passes from one to the next.
// The harness takes the routing rules, the starting mode and the selected services; a test then
// acts through h.tab and reads back the mode, the catalog, the overlays and the pushes to the
// tunnel. Mode changes can finish later, so results are awaited with QTRY_COMPARE, and
// settleEvents comes before checks that nothing happened.
class TestModesController : public QObject {
    Q_OBJECT

private slots:
    void fullModeNeedsConfirmation()
    {
        TabHarness h;
        h.make(kAll, Mode::Sites);
        QSignalSpy events(&h.analytics, &AnalyticsManager::tracked);
        h.tab->selectMode(tunnel::toRaw(Mode::Full));
        QCOMPARE(h.overlays->dialog()->id, ModesController::kFullModeDialogId);
        QCOMPARE(h.overlays->dialog()->title, QStringLiteral("Включить Обычный режим?"));
        // The tap only opens the dialog; the mode must stay as it was until a button answers it.
        QCOMPARE(h.mode(), Mode::Sites);
        // A second tap while the dialog is up adds nothing.
        h.tab->selectMode(tunnel::toRaw(Mode::Full));
        QVERIFY(h.overlays->dialogQueue().isEmpty());

        h.pressDialogButton(1); // "Не переключать"
        QCOMPARE(h.mode(), Mode::Sites);

        h.clock.advance(1s);
        h.tab->selectMode(tunnel::toRaw(Mode::Full));
        h.pressDialogButton(0); // "Всё равно переключить"
        QCOMPARE(h.mode(), Mode::Full);
        // The list is never cleared in this test, so a size of 1 also shows that the cancelled
        // dialog pushed nothing to the tunnel.
        QCOMPARE(h.extras.applied.size(), 1);
        bool reported = false;
        // The event is searched for rather than taken by position, so other tracked events do not
        // disturb the check. "services" is the word for Sites.
        for (const QList<QVariant> &event : events)
            if (event.at(0).value<AnalyticsManager::Parameters>() ==
                AnalyticsManager::Parameters{{"from", "services"}, {"to", "full"}})
                reported = true;
        QVERIFY(reported);
    }

    // Each text falls back on its own: the empty title and cancel label keep the built-in words,
    // while the message and the confirm label come from the server.
    void serverWordsTheConfirmation()
    {
        TabHarness h;
        // There is no allowed_modes here, and Full can still be chosen: without a list, Smart and
        // Full are the allowed modes.
        h.make(R"({"full_mode_alert_title":"","full_mode_alert_message":"Сервер","full_mode_alert_confirm":"Да",)"
               R"("full_mode_alert_cancel":""})");
        h.tab->selectMode(tunnel::toRaw(Mode::Full));
        const ui::OverlayDialog &dialog = *h.overlays->dialog();
        QCOMPARE(dialog.title, QStringLiteral("Включить Обычный режим?"));
        QCOMPARE(dialog.message, std::optional<QString>(QStringLiteral("Сервер")));
        QCOMPARE(dialog.buttons.at(0).title, QStringLiteral("Да"));
        QCOMPARE(dialog.buttons.at(1).title, QStringLiteral("Не переключать"));
        QCOMPARE(h.tab->caption(), QStringLiteral("Как работает VPN"));
    }

    // Smart to Sites writes the lists with the mode first; the tunnel hears of it once, after.
    void sitesSwitchWritesListsFirst()
    {
        TabHarness h;
        h.make(kAll, Mode::Smart, {"telegram"});
        h.tab->selectMode(tunnel::toRaw(Mode::Sites));
        // Waiting for the push first and reading the list afterwards is what tests the order. Were
        // the tunnel told before the write, the domains could still be missing at that moment.
        QTRY_COMPARE(h.extras.applied.size(), 1);
        QCOMPARE(h.mode(), Mode::Sites);
        QVERIFY(h.group.stringValue(QStringLiteral("routing.watchDomains"))->contains(QStringLiteral("t.me")));
    }

    // "По сайтам" writes the mode at once and the lists when the sites' addresses are known; the
    // Sites it then selects again to tell the tunnel writes nothing more, and none over the mode
    // another process (a second client over the same file) chose while the addresses were looked up.
    void sitesSwitchKeepsAnotherProcessMode_data()
    {
        QTest::addColumn<QVariantMap>("written"); // by another process during the lookups
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QVariantMap>("after"); // the mode keys of the file at the end

        const QString user = ModesStore::kUserSelectedMode;
        const QString active = ModesStore::kModeServicesActive;
        const QString bypass = ModesStore::kRuBypass;
        // The bypass switch goes with the mode: true for Smart and Sites, false for Full. The
        // numbers are the stored ones, where 1 is Sites and 2 is Full.
        const QVariantMap sites{{user, 1}, {active, 1}, {bypass, true}};
        const QVariantMap smart{{user, 0}, {active, 0}, {bypass, true}};
        const QVariantMap full{{user, 2}, {active, 2}, {bypass, false}};
        QTest::newRow("nobody else") << QVariantMap() << Mode::Sites << sites;
        QTest::newRow("another client's smart") << smart << Mode::Smart << smart;
        QTest::newRow("another client's full") << full << Mode::Full << full;
    }
    // The promise holds the address lookups open. That makes a window between the write of the
    // mode and the write of the lists, and the other process's write is placed exactly there.
    void sitesSwitchKeepsAnotherProcessMode()
    {
        QFETCH(QVariantMap, written);
        QFETCH(Mode, mode);
        QFETCH(QVariantMap, after);
        std::promise<void> answer;
        // A shared future can be copied into the lookup function and waited on by several lookups;
        // a plain future can only be moved and read once.
        std::shared_future<void> answered = answer.get_future().share();
        TabHarness h;
        h.lookup = [answered](const QString &) {
            // The wait is bounded because a failed check returns before set_value is reached, and
            // the harness is destroyed before the promise. A lookup waiting without limit could
            // then hold up the end of the test.
            answered.wait_for(10s);
            return std::optional<QStringList>();
        };
        h.useSharedFile();
        h.make(kAll, Mode::Smart, {"telegram"});
        // Taken after make, so writes done while the stores start are not counted.
        const quint64 before = h.file->fileReplacements();

        h.tab->selectMode(tunnel::toRaw(Mode::Sites));
        // Delivers what the press has queued without waiting for the lookups, which are still
        // blocked. The tab must show Sites already at this point.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(h.tab->currentMode(), Mode::Sites);
        // Created after the press has taken effect, so it records only what comes later.
        QSignalSpy shown(h.tab.get(), &ModesController::stateChanged);
        h.writeAsAnotherProcess(written);
        answer.set_value();

        // The domain list appears once the lookups are answered, even though they found no
        // addresses, so its presence marks the second write.
        QTRY_VERIFY(h.suite().contains(ServiceCatalogStore::kWatchDomains));
        QTRY_COMPARE(h.tab->currentMode(), mode);
        settleEvents();
        QCOMPARE(h.mode(), mode);
        // With nobody else writing, the tab stays in Sites and must not signal again. In the other
        // two rows the mode changes, so at least one signal is required.
        QCOMPARE(shown.isEmpty(), mode == Mode::Sites);
        QVariantMap keys;
        // A newly opened store reads what is in the file, independent of what the stores under
        // test hold in memory.
        const platform::KeyValueStore file(h.suitePath(), platform::KeyValueStore::Sharing::Shared);
        for (const QString &key : after.keys())
            if (file.contains(key)) keys.insert(key, file.object(key));
        QCOMPARE(keys, after);
        // This process replaced the file twice: the mode at the press, the lists once known.
        QCOMPARE(h.file->fileReplacements() - before, quint64(2));
        // One push is expected in all three rows, also when the other process changed the mode in
        // the meantime.
        QCOMPARE(h.extras.applied.size(), 1);
    }

    // Both rows end in Smart: forced_mode 0 is Smart, and the kill switch gives Smart whatever is
    // allowed.
    void lockedModeIgnoresEverything_data()
    {
        QTest::addColumn<QByteArray>("routing");
        QTest::newRow("forced") << QByteArray(R"({"allowed_modes":[0,1,2],"forced_mode":0})");
        QTest::newRow("kill switch") << QByteArray(R"({"allowed_modes":[0,1,2],"kill_switch":true})");
    }
    void lockedModeIgnoresEverything()
    {
        QFETCH(QByteArray, routing);
        TabHarness h;
        h.make(routing.constData());
        QSignalSpy events(&h.analytics, &AnalyticsManager::tracked);
        QCOMPARE(h.tab->caption(), QStringLiteral("Режим настроен провайдером"));
        // Tries both modes other than the locked one, then the remaining ways into Sites: direct
        // activation, focus on the field and use of the field.
        for (Mode mode : {Mode::Full, Mode::Sites})
            h.tab->selectMode(tunnel::toRaw(mode));
        h.tab->activateSites();
        h.tab->handleFieldFocusChange(true);
        h.tab->useField();
        // Queued work has to run first; otherwise the checks below could pass only because nothing
        // had happened yet.
        settleEvents();
        QCOMPARE(h.mode(), Mode::Smart);
        QVERIFY(!h.overlays->dialog());
        QVERIFY(events.isEmpty());
    }

    // The steps build on each other, since the selection left by one is the start of the next:
    // youtube, then all three, youtube again, all three, and finally instagram with whatsapp.
    void catalogCardRules()
    {
        TabHarness h;
        h.make(kAll, Mode::Smart, {"youtube"});
        // Outside Sites a tap on a selected row only activates Sites.
        h.tab->tapServiceRow(QStringLiteral("youtube"));
        QTRY_COMPARE(h.mode(), Mode::Sites);
        QCOMPARE(h.catalog->selectedServiceList(), QStringList{"youtube"});

        // In Sites a tap flips the row with its group.
        h.tab->tapServiceRow(QStringLiteral("instagram"));
        // Instagram and WhatsApp form one group, so a tap on either moves both. The list does not
        // follow the order of selection: youtube was chosen first and stands last.
        QCOMPARE(h.catalog->selectedServiceList(), (QStringList{"instagram", "whatsapp", "youtube"}));
        h.tab->tapServiceRow(QStringLiteral("whatsapp"));
        QCOMPARE(h.catalog->selectedServiceList(), QStringList{"youtube"});

        // Outside Sites an unselected row is selected with its group, and the switch turns off.
        platform::testing::waitFor(h.modes->setMode(Mode::Full, false));
        h.tab->tapServiceRow(QStringLiteral("instagram"));
        QTRY_COMPARE(h.mode(), Mode::Sites);
        QCOMPARE(h.catalog->selectedServiceList(), (QStringList{"instagram", "whatsapp", "youtube"}));
        // Goes back to Full through the store, which skips the tab's confirmation dialog; false
        // keeps the change from being pushed to the tunnel.
        platform::testing::waitFor(h.modes->setMode(Mode::Full, false));
        h.tab->toggleService(QStringLiteral("youtube"), false);
        QTRY_COMPARE(h.mode(), Mode::Sites);
        QCOMPARE(h.catalog->selectedServiceList(), (QStringList{"instagram", "whatsapp"}));
    }

    void domainInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("stored");
        using C = ModesController;
        QTest::newRow("mixed case with blanks") << " Example.COM \n"
                                                << int(C::SubmitAccepted) << QStringList{"example.com"};
        QTest::newRow("full address") << "https://user@www.example.org:8080/p?q=1#f" << int(C::SubmitAccepted)
                                      << QStringList{"example.org"};
        // The name is stored in its ASCII form. Its top label contains a digit and is accepted,
        // unlike the "c0m" of a later row, so the rule cannot simply forbid digits.
        QTest::newRow("cyrillic") << "пример.рф" << int(C::SubmitAccepted) << QStringList{"xn--e1afmkfd.xn--p1ai"};
        QTest::newRow("single word") << "example" << int(C::SubmitRejected) << QStringList();
        QTest::newRow("blank inside") << "exa mple.com" << int(C::SubmitRejected) << QStringList();
        QTest::newRow("comma") << "a.com,b.com" << int(C::SubmitRejected) << QStringList();
        QTest::newRow("digit in top label") << "example.c0m" << int(C::SubmitRejected) << QStringList();
        QTest::newRow("one letter top label") << "example.c" << int(C::SubmitRejected) << QStringList();
        // Ignored differs from rejected: blank input leaves the mode alone, while a rejected
        // domain still switches to Sites.
        QTest::newRow("white space only") << " \t\n" << int(C::SubmitIgnored) << QStringList();
    }
    void domainInput()
    {
        QFETCH(QString, input);
        QFETCH(int, result);
        QFETCH(QStringList, stored);
        TabHarness h;
        // Starts outside Sites so that a switch, or its absence, can be seen.
        h.make(kAll, Mode::Full);
        // The result and the stored list are checked before any events run, so both must be ready
        // when the call returns; only the mode may follow later.
        QCOMPARE(h.tab->submitCustomDomain(input), result);
        QCOMPARE(h.catalog->customDomains(), stored);
        settleEvents();
        // Any non-empty submit asks for Sites first, also an invalid one.
        QCOMPARE(h.mode(), result == ModesController::SubmitIgnored ? Mode::Full : Mode::Sites);
    }

    void domainLimits()
    {
        TabHarness h;
        h.make(kAll, Mode::Sites);
        // Adds d0 to d28, 29 domains, one below the limit of 30. The note must still be hidden
        // there and appear with the next one.
        for (int i = 0; i < 29; ++i)
            QCOMPARE(h.tab->submitCustomDomain(QStringLiteral("d%1.example.net").arg(i)),
                     int(ModesController::SubmitAccepted));
        QVERIFY(!h.tab->limitNoteVisible());
        QCOMPARE(h.tab->submitCustomDomain(QStringLiteral("last.example.net")), int(ModesController::SubmitAccepted));
        QVERIFY(h.tab->limitNoteVisible());
        // Below the limit a single word is rejected. Getting "ignored" here shows that the limit
        // is checked before the domain is.
        QCOMPARE(h.tab->submitCustomDomain(QStringLiteral("bad")), int(ModesController::SubmitIgnored));
        QCOMPARE(ModesController::limitNoteText(), QStringLiteral("Можно добавить максимум 30 сайтов"));

        // 253 characters is the longest a domain name can be in its text form.
        QCOMPARE(ModesController::limitDomainInput(QString(300, QLatin1Char('a'))).size(), 253);
        // The first letter becomes "e" plus a combining accent, so the text has 260 characters in
        // 261 code units. Cutting counts characters: 253 are kept, which makes 254 units, and the
        // pair is not split.
        const QString flags = QString(260, QLatin1Char('e')).replace(0, 1, QStringLiteral("e\u0301"));
        QCOMPARE(ModesController::limitDomainInput(flags).size(), 254); // one character of two code units
    }

    // Leaving the tab with an empty Sites selection switches to Smart and the toast shows once,
    // on the next visit.
    void autoSmartNoticeOnce()
    {
        TabHarness h;
        h.make(kAll, Mode::Sites, {});
        // With no service selected the notice is the hint; sitesNotice below shows the one for a
        // filled selection.
        QCOMPARE(h.tab->sitesNotice(), ModesController::HintNotice);
        h.tab->handleDisappear();
        settleEvents();
        QCOMPARE(h.mode(), Mode::Smart);
        // The tab is off screen, so the toast has to wait for the next handleAppear.
        QVERIFY(!h.overlays->toast());
        h.tab->handleAppear();
        QCOMPARE(h.overlays->toast()->id, ModesController::kAutoSmartToastId);
        QCOMPARE(h.overlays->toast()->text, QStringLiteral("Включили «Умный» режим — все сайты были выключены"));
        QCOMPARE(h.overlays->toast()->duration, std::optional<double>(3.0));
        // Four seconds on the harness clock outlast the toast's three. The second visit must then
        // stay quiet, because the first one used the notice up.
        h.clock.advance(4s);
        QVERIFY(!h.overlays->toast());
        h.tab->handleAppear();
        QVERIFY(!h.overlays->toast());

        // On screen: the toast shows at once, and only once.
        platform::testing::waitFor(h.modes->setMode(Mode::Sites, false));
        // The selection is still empty, so going back to Sites is enough to make the switch to
        // Smart happen again.
        QVERIFY(h.catalog->autoSwitchToSmartIfEmpty(true));
        QVERIFY(h.overlays->toast());
        // Showing the toast has already cleared the flag, which is what keeps a later visit from
        // repeating it.
        QVERIFY(!h.catalog->didAutoSmart());
    }

    void connectingFallsBackToSmart()
    {
        TabHarness h;
        h.make(kAll, Mode::Sites, {});
        // The state is set before the controller is told, because the call carries no state of its
        // own.
        h.connection = ConnectionState::Connecting;
        h.tab->connectionStateChanged();
        settleEvents();
        QCOMPARE(h.mode(), Mode::Smart);
        // The tab has not appeared in this test, so the notice is kept pending instead of being
        // shown.
        QVERIFY(h.catalog->pendingSmartNotice());
        QVERIFY(!h.overlays->toast());
    }

    void sitesNotice()
    {
        TabHarness h;
        h.make(kAll, Mode::Sites, {"youtube"});
        QCOMPARE(h.tab->sitesNotice(), ModesController::VpnOffNotice);
        bool switched = false;
        h.hub.observe(home::switchToHome, &h.hub, [&switched](const QVariantMap &) { switched = true; });
        h.tab->openHome();
        QVERIFY(switched);
        // No connectionStateChanged is sent here, so the notice has to be worked out from the
        // current connection at each call.
        for (ConnectionState state :
             {ConnectionState::Connecting, ConnectionState::Connected, ConnectionState::Disconnecting}) {
            h.connection = state;
            QCOMPARE(h.tab->sitesNotice(), ModesController::NoNotice);
        }
        // The connection is off again, as in the first check, so the missing notice is due to the
        // mode alone.
        platform::testing::waitFor(h.modes->setMode(Mode::Smart, false));
        h.connection = ConnectionState::Disconnected;
        QCOMPARE(h.tab->sitesNotice(), ModesController::NoNotice);
    }

    void focusAndScrolling()
    {
        TabHarness h;
        h.make(kAll, Mode::Full);
        QList<bool> focus;
        h.hub.observe(ModesController::kKeyboardFocus, &h.hub,
                      [&focus](const QVariantMap &info) { focus << info.value(QStringLiteral("focused")).toBool(); });
        QSignalSpy scroll(h.tab.get(), &ModesController::scrollToCustomDomainsRequested);
        QSignalSpy top(h.tab.get(), &ModesController::scrollToTopRequested);
        // The field's focus alone (Tab reaches it) scrolls to it and keeps the mode; using the
        // field asks for Sites.
        h.tab->handleFieldFocusChange(true);
        QTRY_COMPARE(scroll.count(), 1);
        settleEvents();
        QCOMPARE(h.mode(), Mode::Full);
        h.tab->useField();
        QTRY_COMPARE(h.mode(), Mode::Sites);
        h.tab->handleFieldFocusChange(false);
        h.tab->handleDisappear();
        // The second false comes from leaving the tab, which reports lost focus even though the
        // field had already given it up.
        QCOMPARE(focus, (QList<bool>{true, false, false}));

        // The post names the tab it is meant for. Another tab's name and a value that is not a
        // string must both be passed over; only "mode" scrolls this tab.
        h.hub.post(home::tabBarScrollToTop, {{QStringLiteral("object"), QStringLiteral("home")}});
        h.hub.post(home::tabBarScrollToTop, {{QStringLiteral("object"), 3}});
        QCOMPARE(top.count(), 0);
        h.hub.post(home::tabBarScrollToTop, {{QStringLiteral("object"), QStringLiteral("mode")}});
        QCOMPARE(top.count(), 1);
        QCOMPARE(scroll.count(), 1);
    }

    // Service artworks by key, template tinting, and which remote addresses are fetched at all.
    void icons()
    {
        // The key is trimmed and lower-cased before the lookup; a service without artwork of its
        // own gets the tab's icon.
        QCOMPARE(serviceAssetName(QStringLiteral(" YouTube\n")), QStringLiteral("ic_svc_youtube"));
        QCOMPARE(serviceAssetName(QStringLiteral("Instagram")), QStringLiteral("ic_svc_instagram"));
        QCOMPARE(serviceAssetName(QStringLiteral("netflix")), QStringLiteral("ic_tab_mode"));
        // After trimming, only an https address gives a source. Blank text and plain http give an
        // empty one, so nothing is fetched for them.
        QVERIFY(ModesController::remoteIconSource(QStringLiteral("   ")).isEmpty());
        QVERIFY(ModesController::remoteIconSource(QStringLiteral("http://icons.example/a.png")).isEmpty());
        QVERIFY(!ModesController::remoteIconSource(QStringLiteral(" https://icons.example/a.png ")).isEmpty());
        QVERIFY(faviconURL(QStringLiteral("xn--e1afmkfd.xn--p1ai"))
                    .query(QUrl::FullyDecoded)
                    .contains(QStringLiteral("url=https://xn--e1afmkfd.xn--p1ai")));

        RoutingIconProvider provider;
        // Counts only fully opaque pixels, since half-transparent edges may carry blended colours.
        // The mask drops the alpha byte, so just red, green and blue are compared.
        const auto hasColour = [](const QImage &image, QRgb rgb) {
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) == 255 && (image.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF))
                        return true;
            return false;
        };
        QSize size;
        // The id is the artwork's name, a slash and the tint as hexadecimal RGB; the size asked
        // for comes back through the pointer.
        const QImage tinted = provider.requestImage(QStringLiteral("ic_svc_youtube/00ff00"), &size, QSize(32, 32));
        QCOMPARE(size, QSize(32, 32));
        QVERIFY(hasColour(tinted, qRgb(0, 255, 0)));
        // Own-colour artworks ignore the tint.
        const QImage own = provider.requestImage(QStringLiteral("ic_svc_claude/00ff00"), &size, QSize(32, 32));
        // Without this check a failed load would pass the next line, as an empty image contains no
        // green either.
        QVERIFY(!own.isNull());
        QVERIFY(!hasColour(own, qRgb(0, 255, 0)));
        QVERIFY(provider.requestImage(QStringLiteral("../secret/00ff00"), &size, QSize(32, 32)).isNull());
    }
};

// The icon test works with images, so this main sets up an application with GUI support. The moc
// include must follow the class, because Q_OBJECT is used inside a .cpp file.
QTEST_MAIN(TestModesController)
#include "tst_modescontroller.moc"
