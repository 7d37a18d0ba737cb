// The chat against the local service stand-in: what the user sends reaches it, and its answers,
// empty answers and errors come back as chat messages.

#include "../api/client/servicefixture.h"
#include "chatharness.h"
#include "testing/manualclock.h"

#include "api/client/networkservice.h"
#include "diagnostics/analyticsmanager.h"

#include "testing/waitfor.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QJsonDocument>

using namespace support;

class TestChatService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_service = ServiceFixture::start();
        QVERIFY2(m_service, "the local service stand-in did not start");
    }

    void answersComeBackAsMessages_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("replyStart");
        // Drives two checks: the user's message must be marked Failed and the reply must be an
        // error.
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("manageCard");
        QTest::newRow("plain") << "Здравствуйте"
                               << "Здравствуйте! Чем помочь?" << false << false;
        QTest::newRow("subscription") << "Как отменить подписку?"
                                      << "Управление подпиской" << false << true;
        QTest::newRow("empty answer") << "пусто"
                                      << "Получен пустой ответ от сервера." << true << false;
        QTest::newRow("overload") << "перегруз"
                                  << "Сервер временно перегружен." << true << false;
        QTest::newRow("broken answer") << "сломанный ответ"
                                       << "Получен некорректный ответ от сервера." << true << false;
    }
    void answersComeBackAsMessages()
    {
        QFETCH(QString, typed);
        QFETCH(QString, replyStart);
        QFETCH(bool, failed);
        QFETCH(bool, manageCard);
        // The check for exactly one received request depends on none being left from the previous
        // row.
        m_service->reset();

        // This clock serves the network service alone; the chat runs on the harness's clock.
        platform::ManualClock clock(QDateTime::currentDateTimeUtc());
        platform::KeyValueStore defaults, group;
        platform::KeyValueStore::setGroup(&group);
        AnalyticsManager analytics;
        api::NetworkService net(collaborators(clock, defaults, analytics));
        // The chat address is set directly, so this test needs no configuration fetched first.
        net.saveSupportURL(m_service->url(QStringLiteral("/support/chat")));

        test::ChatHarness h;
        SupportChatEnvironment env;
        env.clock = &h.clock;
        env.scheduler = &h.clock;
        env.storage = h.storage.get();
        // The closure holds net by reference and moves into vm with env. As net is declared before
        // vm, it outlives it. The text is taken by value, so the coroutine keeps its own copy
        // across the co_await.
        env.send = [&net](QString text) -> QCoro::Task<std::optional<QString>> {
            const api::SupportChatResponse answer = co_await net.sendSupportMessage(text);
            co_return answer.response;
        };
        env.mainDomain = [] { return QStringLiteral("https://velmora.example"); };
        SupportChatViewModel vm(std::move(env));
        vm.loadMessagesIfNeeded();
        vm.setInputText(typed);
        vm.send();
        // Three messages: one already there after loading, the typed one at index 1 and the reply
        // at index 2. Failures arrive as a reply too, so the same count holds for every row.
        QTRY_VERIFY_WITH_TIMEOUT(vm.messages().size() == 3 && !vm.isSupportTyping(), 10000);

        const QList<ReceivedRequest> received = m_service->received(QStringLiteral("support"));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().json.value("message_text").toString(), typed);
        QVERIFY(received.first().signatureValid);

        const Message &user = vm.messages()[1];
        const Message &reply = vm.messages()[2];
        QCOMPARE(user.status, failed ? MessageStatus::Failed : MessageStatus::Sent);
        QVERIFY2(reply.text.startsWith(replyStart), qPrintable(reply.text));
        QCOMPARE(reply.isError, failed);
        QCOMPARE(vm.manageButtonMessageId().has_value(), manageCard);
        platform::KeyValueStore::setGroup(nullptr);
    }

    // The chat wired to the service as the application wires it, over a store with a file: a
    // history of 200 messages opened, a message and its reply, and a configuration applied each
    // replace the store's file a few times at most (the service's links are read, never written,
    // while the chat works out its cards).
    void aLongChatReplacesTheStoreAFewTimes()
    {
        m_service->reset();
        QTemporaryDir dir;
        platform::ManualClock clock(QDateTime::currentDateTimeUtc());
        platform::KeyValueStore defaults(dir.filePath(QStringLiteral("standard.defaults")));
        platform::KeyValueStore group;
        platform::KeyValueStore::setGroup(&group);
        // Runs on an early return from a failed check as well. Declared after group, it clears the
        // pointer while group still exists.
        const auto restoreGroup = qScopeGuard([] { platform::KeyValueStore::setGroup(nullptr); });
        AnalyticsManager analytics;
        api::NetworkService net(collaborators(clock, defaults, analytics));
        QVERIFY(platform::testing::waitFor(net.fetchMainConfig()).main.linkSupport);

        SupportChatStorage storage(defaults, clock, clock);
        storage.saveMessages(
            test::longHistory(200, clock.now().addSecs(-2 * 3600), m_service->url(QStringLiteral("/support/help"))));
        // Puts the history in the file before counting starts; otherwise its write would be
        // counted against the first step.
        defaults.flush();

        SupportChatEnvironment env;
        env.clock = &clock;
        env.scheduler = &clock;
        env.storage = &storage;
        useService(env, [&net]() -> api::NetworkService & { return net; });
        SupportChatViewModel vm(std::move(env));
        // Connected after the first fetch, so the view model gets a configuration by this signal
        // only from the fetch measured below.
        QObject::connect(&net, &api::NetworkService::currentResponseChanged, &vm,
                         &SupportChatViewModel::applyCurrentConfig);

        // Returns how far the file's replacement counter moved over one step: 4 before and 6 after
        // gives 2. The event loop turns let queued work run, and the flush charges pending writes
        // to this step, not the next.
        const auto replacements = [&](const std::function<void()> &step) {
            const quint64 before = defaults.fileReplacements();
            step();
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            // What the turns handed over, in the file.
            defaults.flush();
            return defaults.fileReplacements() - before;
        };
        const quint64 opened = replacements([&] {
            vm.appear();
            vm.loadMessagesIfNeeded();
        });
        // A saved history is shown as it is, with no message added on opening.
        QCOMPARE(vm.messageCount(), 200);
        // Shows the cards were worked out during the opening, so the count of zero writes covers
        // that work.
        QVERIFY(vm.operatorButtonMessageId());
        const quint64 sent = replacements([&] {
            vm.setInputText(QStringLiteral("Здравствуйте"));
            vm.send();
            // An active account's chat answers after a pause of its own.
            clock.advance(platform::Duration(1500));
            // The 200 of the history, the message sent and its reply.
            QTRY_VERIFY_WITH_TIMEOUT(vm.messageCount() == 202 && !vm.isSupportTyping(), 10000);
        });
        const quint64 applied = replacements([&] { platform::testing::waitFor(net.fetchMainConfig()); });
        const QString counts = QStringLiteral("opened %1, a message and its reply %2, a configuration %3")
                                   .arg(opened)
                                   .arg(sent)
                                   .arg(applied);
        // Opening writes nothing; the message and its reply are written as each comes; the
        // configuration's values go in one replacement.
        QVERIFY2(opened == 0 && sent <= 3 && applied <= 2, qPrintable(counts));
        // What the chat holds is in the file.
        const QList<Message> stored =
            decodeMessages(
                *platform::KeyValueStore(defaults.path()).bytesValue(QLatin1String(SupportChatStorage::kMessagesKey)))
                .messages;
        // Read through a second store opened on the same path, so this checks the file and not
        // what the first store holds in memory.
        QCOMPARE(stored.size(), 202);
        QCOMPARE(stored.last().id, vm.messages().last().id);
    }

private:
    // The service's collaborators on the stand-in, the clock and the store given.
    api::NetworkServiceCollaborators collaborators(platform::ManualClock &clock, platform::KeyValueStore &defaults,
                                                   AnalyticsManager &analytics)
    {
        // Holds bare pointers to the three arguments, so the caller must keep them alive as long
        // as the service built from it.
        api::NetworkServiceCollaborators c;
        c.clock = &clock;
        c.scheduler = &clock;
        c.defaults = &defaults;
        c.analytics = &analytics;
        c.log = [](SupportLog::Event, const QString &) {};
        c.appVersion = [] { return QStringLiteral("9.8.7"); };
        m_service->wire(c);
        return c;
    }

    std::unique_ptr<ServiceFixture> m_service;
};

QTEST_MAIN(TestChatService)
#include "tst_chatservice.moc"
