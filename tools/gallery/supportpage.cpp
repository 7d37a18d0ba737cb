// The support page: the chat, the support centre, the FAQ and the log viewer over scripted
// controllers.
#include "support/logviewer.h"
#include "support/supportcentre.h"
#include "support/supportchatstorage.h"
#include "support/supportchatviewmodel.h"

#include "shotwriter.h"
#include "api/models/supportconfig.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/tasks/cancellation.h"
#include "ui/kit/theme.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cerrno>

namespace gallery::supportpage {

using namespace support;

// A raw string, so each \n in an answer reaches the JSON parser as an escape and becomes a line
// break there. The entries differ on purpose of layout: the first has bold text and a link, the
// second a long question, the last no icon or colour.
const QByteArray kFAQ = R"([
 {"id":"slow","icon":"bolt.fill","icon_color":"yellow","question":"Почему VPN медленно работает?",
  "answer":"Чаще всего помогает **смена сервера**.\n\nОткройте список серверов и выберите ближайший. Подробнее: https://velmora.com/help/speed"},
 {"id":"pay","icon":"creditcard.fill","icon_color":"green","question":"Как оплатить подписку картой любого банка и не потерять дни?","answer":"Оплата — в разделе «Подписка»."},
 {"id":"devices","icon":"person.2.fill","icon_color":"blue","question":"На скольких устройствах работает?","answer":"На пяти."},
 {"id":"logs","question":"Как отправить логи?","answer":"Откройте настройки и нажмите «Логи»."}
])";

// The controllers of one scenario and the stores they read. Members are destroyed in reverse
// order, so the controllers go before the storage and stores they were given pointers to; storage
// in turn refers to chatDefaults and has to follow it. Those pointers also mean that a Scenario
// must stay at one address while its controllers live.
struct Scenario {
    platform::KeyValueStore chatDefaults;
    platform::KeyValueStore centreDefaults;
    SupportChatStorage storage{chatDefaults, platform::Clock::shared(), platform::Scheduler::shared()};
    std::unique_ptr<SupportChatViewModel> chat;
    std::unique_ptr<SupportCentre> centre;
    std::unique_ptr<LogViewer> logs;

    // Replaces all three controllers whatever the name, so a screen finds each of them set; the
    // name only changes their data. A name without a special case, such as "chat", gets an empty
    // history.
    void build(const QString &name)
    {
        // The screens of the last scenario are gone; their controllers may go too.
        if (chat) chat.release()->deleteLater();
        // release() leaves the deletion to the event loop alone. Until it runs, the window's
        // properties may still point at the old controllers, and show() replaces them before then.
        if (centre) centre.release()->deleteLater();
        if (logs) logs.release()->deleteLater();
        // Has to come before the messages are saved and loaded below, or the last scenario's
        // conversation would turn up in this one.
        chatDefaults.remove(QLatin1String(SupportChatStorage::kMessagesKey));
        const QDateTime now = QDateTime::currentDateTime();
        if (name.startsWith(QLatin1String("chat-conversation")) || name == QLatin1String("chat-typing")) {
            // Oldest first, with times relative to now: at 15:00 the first three fall at 15:00,
            // 15:01 and 15:02 yesterday, the last two at 14:50:00 and 14:50:10 today. The user's
            // messages cover both a sent and a failed one.
            storage.saveMessages({
                Message{QUuid::createUuid(), SenderRole::Support, SupportChatStorage::welcomeText(), now.addDays(-1)},
                Message{QUuid::createUuid(), SenderRole::User, QStringLiteral("Не могу отменить подписку"),
                        now.addDays(-1).addSecs(60), MessageStatus::Sent},
                Message{
                    QUuid::createUuid(), SenderRole::Support,
                    QStringLiteral("**Управление подпиской** — на странице подписки, там же *отмена "
                                   "автопродления*. Команда: `velmora --status`. Или напишите: t.me/velmora_support"),
                    now.addDays(-1).addSecs(120)},
                Message{QUuid::createUuid(), SenderRole::User, QStringLiteral("Спасибо, а почему медленно?"),
                        now.addSecs(-600), MessageStatus::Failed},
                Message{
                    QUuid::createUuid(), SenderRole::Support,
                    QStringLiteral("Сервер временно перегружен. Попробуйте через несколько минут.\n\nЕсли ошибка не "
                                   "исчезает:\nhttps://velmora.com/support"),
                    now.addSecs(-590), MessageStatus::Sent, true},
            });
        }
        SupportChatEnvironment env;
        env.clock = &platform::Clock::shared();
        env.scheduler = &platform::Scheduler::shared();
        env.storage = &storage;
        // A request that never ends: the chat keeps waiting, the typing bubble shows.
        env.send = [](QString) -> QCoro::Task<std::optional<QString>> {
            co_await platform::sleepFor(std::chrono::hours(1));
            co_return std::nullopt;
        };
        env.mainDomain = [] { return QStringLiteral("https://velmora.com"); };
        env.serviceHosts = [] { return QStringList{QStringLiteral("velmora.com")}; };
        env.currentConfig = []() -> std::optional<api::SupportConfig> {
            api::SupportConfig config;
            config.quickReplies = {{"speed", "Медленно работает", "VPN медленно работает"},
                                   {"pay", "Оплата", "Вопрос об оплате"},
                                   {"connect", "Не подключается", "VPN не подключается"},
                                   {"other", "Другой вопрос", "У меня другой вопрос"}};
            return config;
        };
        chat = std::make_unique<SupportChatViewModel>(std::move(env));
        // Loads what was saved above, so it follows saveMessages(); the message of chat-typing is
        // sent after it and joins the loaded history. The draft text is for the exact name
        // chat-conversation, while the history is also there for longer names that start with it.
        chat->loadMessagesIfNeeded();
        if (name == QLatin1String("chat-typing")) chat->sendMessage(QStringLiteral("Алло?"));
        if (name == QLatin1String("chat-conversation")) chat->setInputText(QStringLiteral("И ещё вопрос"));

        // Stored before the centre is made, so that it finds the questions in its store from the
        // start.
        centreDefaults.setBytes(QLatin1String(api::kFAQItemsStorageKey), kFAQ);
        centre = std::make_unique<SupportCentre>(
            SupportCentreEnvironment{&centreDefaults, [] { return false; }, {}, nullptr});
        if (name == QLatin1String("faq-detail")) {
            // The refresh comes first because the selection is by index; 0 stands for the first
            // entry of kFAQ.
            centre->refreshOnAppear();
            centre->selectFAQ(0);
        }

        LogViewerEnvironment logEnv;
        logEnv.header = [] {
            return QStringLiteral(
                "ID: 6F1C2A90-0000-4000-8000-00000000B00C\nApp: Linux 3.1.0 (310), OS 12.8.0, x86_64\n");
        };
        // The export file written, or refused by a full disk.
        const bool noFile = name == QLatin1String("log-viewer-no-file");
        logEnv.snapshot = [noFile](QString header) -> QCoro::Task<SupportLog::Snapshot> {
            SupportLog::Snapshot s;
            s.text = header;
            // Minutes run from 00 to 39 and servers repeat every five lines: i = 7 gives
            // "10:07:05" and "nl-2". The header has to end in a line break, or the first of these
            // would join its last line.
            for (int i = 0; i < 40; ++i)
                s.text += QStringLiteral("2026-12-12 10:%1:05 vpn_connected server=nl-%2 backend=wg\n")
                              .arg(i, 2, 10, QLatin1Char('0'))
                              .arg(i % 5);
            // Skipping empty parts drops the one after the final line break: a header of two lines
            // gives 42 lines, not 43.
            s.lines = s.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            // Either fileError or file is set, not both; the text and lines are filled in both
            // cases.
            if (noFile)
                s.fileError = ENOSPC;
            else
                s.file = QStringLiteral("/run/user/1000/velmora/velmora_support_log.txt");
            co_return s;
        };
        // Nothing to erase: each snapshot builds its text anew.
        logEnv.clearAll = []() -> QCoro::Task<> { co_return; };
        logs = std::make_unique<LogViewer>(logEnv);
    }
};

// Shows the support screens in one QML window that stays loaded, swapping the controllers under it
// for each scenario. The other methods use m_window without a check, so they may be called only
// after open() has returned true.
class SupportPage final : public gallery::Page {
public:
    bool open() override
    {
        m_scenario.build(QStringLiteral("chat"));
        m_window = gallery::loadWindow(m_engine, "qrc:/qt/qml/Velmora/Gallery/SupportGallery.qml");
        return m_window != nullptr;
    }
    // The list is kept by the QML window, which also picks the screen from the name set as
    // current.
    QStringList scenarios() const override { return m_window->property("scenarios").toStringList(); }
    void show(const QString &name) override
    {
        // Unload the screen first so that it comes up anew over the new controllers.
        m_window->setProperty("current", QString());
        m_scenario.build(name);
        // The window gets plain pointers; m_scenario keeps the ownership. All three are set before
        // current, so the screen that current brings up starts with the new controllers.
        m_window->setProperty("logViewer", QVariant::fromValue<QObject *>(m_scenario.logs.get()));
        m_window->setProperty("chatModel", QVariant::fromValue<QObject *>(m_scenario.chat.get()));
        m_window->setProperty("centreModel", QVariant::fromValue<QObject *>(m_scenario.centre.get()));
        m_window->setProperty("current", name);
    }
    int settleMs(const QString &) const override { return 900; }
    // Takes whatever the window shows and ignores the name, so show() and the wait come first.
    QImage picture(const QString &) override { return m_window->grabWindow(); }
    QQuickWindow *window() const override { return m_window; }

private:
    // Declared before the engine and so destroyed after it: the window and its screens, which the
    // engine owns, are gone before the controllers they use.
    Scenario m_scenario;
    QQmlApplicationEngine m_engine;
    QQuickWindow *m_window = nullptr;
};

} // namespace gallery::supportpage

// Needs the application object to exist, as the page holds a QML engine as a member. The window is
// loaded later, in open().
std::unique_ptr<gallery::Page> gallery::makeSupportPage()
{
    return std::make_unique<supportpage::SupportPage>();
}
