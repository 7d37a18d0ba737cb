// The chat against the local service stand-in: what the user sends reaches it, and its answers,
// empty answers and errors come back as chat messages.

#include "../api/client/servicefixture.h"
#include "chatharness.h"
#include "testing/manualclock.h"

#include "api/client/networkservice.h"
#include "diagnostics/analyticsmanager.h"

#include <QJsonArray>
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
        m_service->reset();

        platform::ManualClock clock(QDateTime::currentDateTimeUtc());
        platform::KeyValueStore defaults, group;
        platform::KeyValueStore::setGroup(&group);
        AnalyticsManager analytics;
        api::NetworkServiceCollaborators c;
        c.clock = &clock;
        c.scheduler = &clock;
        c.defaults = &defaults;
        c.analytics = &analytics;
        c.log = [](SupportLog::Event, const QString &) {};
        c.appVersion = [] { return QStringLiteral("9.8.7"); };
        m_service->wire(c);
        api::NetworkService net(c);
        net.saveSupportURL(m_service->url(QStringLiteral("/support/chat")));

        test::ChatHarness h;
        SupportChatEnvironment env;
        env.clock = &h.clock;
        env.scheduler = &h.clock;
        env.storage = h.storage.get();
        env.send = [&net](QString text) -> QCoro::Task<std::optional<QString>> {
            const api::SupportChatResponse answer = co_await net.sendSupportMessage(text);
            co_return answer.response;
        };
        env.mainDomain = [] { return QStringLiteral("https://velmora.example"); };
        SupportChatViewModel vm(std::move(env));
        vm.loadMessagesIfNeeded();
        vm.setInputText(typed);
        vm.send();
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

private:
    std::unique_ptr<ServiceFixture> m_service;
};

QTEST_MAIN(TestChatService)
#include "tst_chatservice.moc"
