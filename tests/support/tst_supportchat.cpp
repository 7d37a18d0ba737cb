/*
 * Drives a support chat's view model with scripted request outcomes and a clock moved by hand,
 * then compares its messages with the stored copy and with what was sent, shown and opened. A
 * typical chat case loads the messages, sets the script, types, advances the clock and looks at
 * the result; saved history has to be in place before the load. Outcomes are used up in order, and
 * a retry takes the next one just as a new message does. The row model is also tested alone: it
 * gets two lists of rows, and its signals must account for the difference.
 */
#include "chatharness.h"

#include "support/supportchaterrors.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace support;
using namespace support::test;

namespace {
// Has to stand before kSupportAddress, which is built from it: globals of one source file are
// initialised from top to bottom.
const QString kDomain = QStringLiteral("https://velmora.example");
const QString kSupportAddress = kDomain + QStringLiteral("/support");

// Rows for the row model from "key" or "key=content" entries.
QVariantList rowsOf(const QStringList &spec)
{
    // The first "=" splits an entry and everything after it is content: "b=pending" gives key "b"
    // and content "pending", while "d1" gives key "d1" and empty content. A row without "="
    // therefore counts as unchanged as long as its key stays.
    QVariantList out;
    for (const QString &entry : spec)
        out << QVariantMap{{QStringLiteral("key"), entry.section(u'=', 0, 0)},
                           {QStringLiteral("content"), entry.section(u'=', 1)}};
    return out;
}
} // namespace

// QtTest keeps column values by their meta type, so these declarations let addColumn and QFETCH
// below carry an Outcome or an optional in a data table.
Q_DECLARE_METATYPE(support::test::Outcome)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestSupportChat : public QObject {
    Q_OBJECT
private slots:
    // --- conversation --------------------------------------------------------------------------
    void aReplyIsDeliveredAndStored()
    {
        ChatHarness h;
        h.vm->loadMessagesIfNeeded();
        // The second argument is the delay in milliseconds before the outcome arrives, so this
        // reply stays out until the clock has moved 2000 and then 500.
        h.script = {Outcome::answer(QStringLiteral("Здравствуйте!"), 2500)};
        h.type(QStringLiteral("  помогите  "));

        // The blanks around the typed text are cut before it is sent, and the composer is already
        // empty while the request is still out.
        QCOMPARE(h.sent, QStringList{QStringLiteral("помогите")});
        QCOMPARE(h.vm->inputText(), QString());
        QVERIFY(h.vm->isSupportTyping());
        QCOMPARE(h.userMessages().first().status, MessageStatus::Pending);
        // The message is on disk before its request ends.
        QCOMPARE(h.stored().last().status, MessageStatus::Pending);
        QCOMPARE(h.vm->typingStatusText(), QStringLiteral("Ожидайте ответа..."));

        // The duration counts whole seconds from the send: 2 after 2000 ms. The next 500 ms bring
        // the reply, which ends the typing state and sets the count back to 0.
        h.advance(2000);
        QCOMPARE(h.vm->typingDuration(), 2);
        h.advance(500);
        QVERIFY(!h.vm->isSupportTyping());
        QCOMPARE(h.vm->typingDuration(), 0);
        QCOMPARE(h.userMessages().first().status, MessageStatus::Sent);
        QCOMPARE(h.last().text, QStringLiteral("Здравствуйте!"));
        QCOMPARE(h.last().role, SenderRole::Support);
        // The reply and the message's new status have to be stored as soon as the reply lands, as
        // the clock is not moved again before this comparison.
        QCOMPARE(h.stored(), h.vm->messages());
    }

    void failuresBecomeOneErrorNotice_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("notice");
        // False means the notice may reach the store a little later, so the test moves the clock
        // by 500 ms before comparing. It does not claim that the store is still behind until then.
        QTest::addColumn<bool>("savedAtOnce");
        // An answer without text and no answer at all are treated alike: the message fails and the
        // same notice appears, so the user is not left with an empty bubble.
        QTest::newRow("empty answer") << Outcome::answer(QString()) << SupportChatViewModel::emptyAnswerText() << false;
        QTest::newRow("no answer") << Outcome::none() << SupportChatViewModel::emptyAnswerText() << false;
        // The whole notice is compared, including the address at its end, so this row also ties
        // the view model's address to kDomain.
        QTest::newRow("overload") << Outcome::code("SERVER_OVERLOAD")
                                  << QStringLiteral("Сервер временно перегружен. Попробуйте через несколько минут.\n\n"
                                                    "Если ошибка не исчезает:\n") +
                                         kSupportAddress
                                  << true;
        QTest::newRow("timed out") << Outcome::urlError(platform::http::UrlError::TimedOut, "the request timed out")
                                   << QStringLiteral(
                                          "Превышено время ожидания ответа от сервера. Пожалуйста, попробуйте "
                                          "еще раз через несколько секунд.\n\nЕсли проблема повторяется, "
                                          "обратитесь в поддержку:\n") +
                                          kSupportAddress
                                   << true;
    }
    void failuresBecomeOneErrorNotice()
    {
        QFETCH(Outcome, outcome);
        QFETCH(QString, notice);
        QFETCH(bool, savedAtOnce);
        ChatHarness h;
        h.vm->loadMessagesIfNeeded();
        h.script = {outcome};
        h.type(QStringLiteral("вопрос"));

        // The outcomes of this table carry no delay, so each has been handled by the time type
        // returns.
        QVERIFY(!h.vm->isSupportTyping());
        QCOMPARE(h.userMessages().first().status, MessageStatus::Failed);
        QCOMPARE(h.last().text, notice);
        QVERIFY(h.last().isErrorNotice());
        // The view model remembers which message is the current notice; a later send resets this
        // id along with removing the notice.
        QCOMPARE(h.vm->lastErrorMessageId(), h.last().id);
        if (!savedAtOnce) h.advance(500);
        QCOMPARE(h.stored(), h.vm->messages());
    }

    void aNewMessageClearsFailedOnesAndTheNotice()
    {
        ChatHarness h;
        h.vm->loadMessagesIfNeeded();
        // The first request fails and leaves a failed message with a notice under it. Sending the
        // second has to remove both, so one user message is left, and it is the second.
        h.script = {Outcome::code("RATE_LIMIT"), Outcome::answer("ok")};
        h.type("первый");
        h.type("второй");
        const QList<Message> users = h.userMessages();
        QCOMPARE(users.size(), 1);
        QCOMPARE(users.first().text, QStringLiteral("второй"));
        QVERIFY(std::none_of(h.vm->messages().begin(), h.vm->messages().end(),
                             [](const Message &m) { return m.isErrorNotice(); }));
        QCOMPARE(h.vm->lastErrorMessageId(), std::nullopt);
    }

    void retryingIsSpacedAndNotDoubled()
    {
        ChatHarness h;
        h.vm->loadMessagesIfNeeded();
        // One outcome for each of the three requests expected: the first send, a retry that takes
        // 1000 ms to fail, and a retry that succeeds. The delay keeps the first retry under way
        // long enough to try another.
        h.script = {Outcome::code("BAD_REQUEST"), Outcome::code("BAD_REQUEST", 1000), Outcome::answer("ok")};
        h.type("вопрос");
        // A copy from before the retry, so its status stays Failed. Passing it again further down
        // shows that a retry is refused by the chat's current state, not by the status in the
        // argument.
        const Message failed = h.userMessages().first();

        h.vm->retryMessage(failed);
        h.settle();
        QVERIFY(h.vm->isRetrying());
        QCOMPARE(h.userMessages().first().status, MessageStatus::Pending);
        h.vm->retryMessage(failed); // ignored while the retry is under way
        QCOMPARE(h.sent.size(), 2);

        h.advance(1000); // the retry fails again ...
        QCOMPARE(h.userMessages().first().status, MessageStatus::Failed);
        h.advance(200); // ... and 1.2 s after it was accepted only the waiting toast comes
        // The message is read afresh because its status has changed since the copy was taken. It
        // is Failed again, so what holds this retry back is the time since the last accepted one.
        h.vm->retryMessage(h.userMessages().first());
        QCOMPARE(h.sent.size(), 2);
        // One toast in total means that the retry ignored while the request was out showed
        // nothing; a toast comes just for the retry made too early.
        QCOMPARE(h.toasts.size(), 1);
        QCOMPARE(h.toasts.first().id, QStringLiteral("chat_retry_debounce"));
        // Retries are spaced 3 s apart and 1.2 s have passed, so 1.8 s remain. That is shown as 2;
        // cutting off the fraction would show 1 and invite a tap that is still too early.
        QCOMPARE(h.toasts.first().text, QStringLiteral("Подождите 2 сек"));
        QCOMPARE(h.toasts.first().style, ui::OverlayToastStyle::Warning);
        QCOMPARE(h.toasts.first().duration, 1.5);

        // 1200 + 1800 = 3000 ms since the accepted retry, the moment at which the next one goes
        // through.
        h.advance(1800);
        h.vm->retryMessage(h.userMessages().first());
        h.settle();
        QCOMPARE(h.sent.size(), 3);
        QCOMPARE(h.userMessages().first().status, MessageStatus::Sent);
        QCOMPARE(h.userMessages().size(), 1); // the retry reuses the message
    }

    void retryingOneOfTwoFailedMessagesDropsTheOther()
    {
        ChatHarness h;
        h.vm->loadMessagesIfNeeded();
        h.script = {Outcome::code("BAD_REQUEST", 100), Outcome::code("BAD_REQUEST", 100), Outcome::answer("ok")};
        // Sending removes messages that have already failed. Here neither has failed when the
        // second goes out, so both survive, and after 100 ms there are two failed messages side by
        // side. Retrying "a" then has to drop "b" as a new send would.
        h.type("a");
        h.type("b"); // sent while the first is still under way
        h.advance(100);
        QCOMPARE(h.userMessages().size(), 2);
        h.vm->retryMessage(h.userMessages().first());
        h.settle();
        QCOMPARE(h.userMessages().size(), 1);
        QCOMPARE(h.userMessages().first().text, QStringLiteral("a"));
    }

    void theBubbleLocksItsRetryButtonForThreeSeconds()
    {
        ChatHarness h;
        h.vm->loadMessagesIfNeeded();
        // One outcome for the message and one for its retry. The second tap falls within the lock
        // and sends nothing, so two requests are counted in all.
        h.script = {Outcome::code("BAD_REQUEST"), Outcome::code("BAD_REQUEST")};
        h.type("a");
        // The bubble names its message by the id as text without braces, the form in which row
        // keys are looked up further down too.
        const QString id = h.userMessages().first().id.toString(QUuid::WithoutBraces);
        h.vm->tapRetry(id);
        h.vm->tapRetry(id);
        h.settle();
        QCOMPARE(h.sent.size(), 2);
        QList<int> countdown;
        // The countdown is read before each step of the clock, giving the values at 0, 1 and 2 s;
        // the reading after the loop is the one at 3 s, when the lock is over.
        for (int i = 0; i < 3; ++i) {
            countdown.append(h.vm->retryCountdown(h.userMessages().first().id));
            h.advance(1000);
        }
        countdown.append(h.vm->retryCountdown(h.userMessages().first().id));
        QCOMPARE(countdown, (QList<int>{3, 2, 1, 0}));
    }

    // The screen scrolls to the end on a change of the conversation; a configuration arriving or
    // a retry lock counting down rebuilds the rows but changes no message.
    void onlyTheConversationCountsAsAChangeOfMessages()
    {
        ChatHarness h;
        h.vm->loadMessagesIfNeeded();
        h.script = {Outcome::code("BAD_REQUEST"), Outcome::code("BAD_REQUEST")};
        h.type("a");
        const QString id = h.userMessages().first().id.toString(QUuid::WithoutBraces);
        h.vm->tapRetry(id);
        h.settle();
        // The spies start after the retry has failed, because sending and failing do change
        // messages and would otherwise be counted. What follows is two ticks of the lock, two
        // applied configurations and a repeated load.
        QSignalSpy messages(h.vm.get(), &SupportChatViewModel::messagesChanged);
        QSignalSpy rows(h.vm.get(), &SupportChatViewModel::rowsChanged);
        h.advance(1000);
        h.advance(1000);
        api::SupportConfig config;
        config.operatorButton = false;
        h.vm->apply(config);
        h.vm->apply(std::nullopt);
        h.vm->loadMessagesIfNeeded();
        // The two ticks and the two configurations account for at least four rebuilds. A lower
        // bound is used because more rebuilds would do no harm here, whereas one report of changed
        // messages would make the screen scroll.
        QVERIFY(rows.size() >= 4);
        QCOMPARE(messages.size(), 0);
        h.script = {Outcome::answer(QStringLiteral("Ответ"))};
        h.type("b");
        QVERIFY(messages.size() >= 2); // the user's message, then the answer
    }

    // After a send the composer is emptied again on the next turn and 0.15 s later, so text the
    // field still held when the send was pressed does not come back.
    void aSendClearsTheComposerTwiceMore()
    {
        ChatHarness h;
        h.vm->loadMessagesIfNeeded();
        h.vm->setInputText(QStringLiteral("Привет"));
        // Calls send directly and leaves out settle, so that the test itself decides when the next
        // turn comes and can put text into the field before it.
        h.vm->send();
        QCOMPARE(h.vm->inputText(), QString());
        h.vm->setInputText(QStringLiteral("т"));
        // Advancing by zero runs what is due on the next turn and leaves the time where it is,
        // which separates the first extra clearing from the one at 150 ms.
        h.clock.advance(platform::Duration(0));
        QCOMPARE(h.vm->inputText(), QString());
        // Text put in after the first clearing stays for 149 ms and goes at 150, so the second
        // clearing is tied to its own delay and not to the next turn.
        h.vm->setInputText(QStringLiteral("Привет"));
        h.clock.advance(platform::Duration(149));
        QCOMPARE(h.vm->inputText(), QStringLiteral("Привет"));
        h.clock.advance(platform::Duration(1));
        QCOMPARE(h.vm->inputText(), QString());
        h.settle();
        // The field held the same text again before the last clearing; emptying it must not send
        // it a second time.
        QCOMPARE(h.sent, QStringList{QStringLiteral("Привет")});
    }

    void aReplyForAClearedChatDoesNotLandInTheNewOne()
    {
        ChatHarness h;
        h.vm->loadMessagesIfNeeded();
        // Equal delays make both answers due by the same advance, so the late one is dropped
        // because its chat was cleared, not because it had yet to arrive.
        h.script = {Outcome::answer("late", 5000), Outcome::answer("fresh", 5000)};
        h.type("old question");
        h.vm->clearChat();
        QCOMPARE(h.vm->messages().size(), 1);
        h.type("new question");
        h.advance(5000);
        // The welcome, the new question and its answer. The late answer would make this four, and
        // adding it after the fresh one would also change the last message.
        QCOMPARE(h.vm->messages().size(), 3);
        QCOMPARE(h.last().text, QStringLiteral("fresh"));
        QVERIFY(!h.vm->isSupportTyping());
        for (const Message &m : h.vm->messages())
            QVERIFY(m.text != QLatin1String("late"));
        QCOMPARE(h.stored(), h.vm->messages());
    }

    void aMessageCutOffByARestartCanBeRetried()
    {
        ChatHarness h;
        h.vm->loadMessagesIfNeeded();
        h.script = {Outcome::answer("never", 60000)};
        h.type("lost?");
        h.restart(); // the application ends while the request is out
        // The message was stored as Pending when it was sent, and no request is left that could
        // end it. Loading turns it into Failed; left as Pending it would wait forever and could
        // not be retried.
        h.vm->loadMessagesIfNeeded();
        QCOMPARE(h.userMessages().size(), 1);
        QCOMPARE(h.userMessages().first().text, QStringLiteral("lost?"));
        QCOMPARE(h.userMessages().first().status, MessageStatus::Failed);
        h.script = {Outcome::answer("here")};
        h.vm->retryMessage(h.userMessages().first());
        h.settle();
        QCOMPARE(h.last().text, QStringLiteral("here"));
    }

    void idleChatsStartAfresh_data()
    {
        // Without a user message the welcome alone never counts as an idle conversation, which is
        // what this column switches.
        QTest::addColumn<bool>("withUser");
        QTest::addColumn<std::optional<qint64>>("ttl");
        QTest::addColumn<int>("idleSeconds");
        QTest::addColumn<bool>("restarted");
        QTest::newRow("two days, default") << true << std::optional<qint64>() << 2 * 86400 << true;
        // Exactly 86400 s is still kept, while the next row restarts at 86401 s: a chat expires
        // when it has been idle for longer than its time-to-live, not when the two are equal.
        QTest::newRow("just under a day") << true << std::optional<qint64>() << 86400 << false;
        QTest::newRow("ttl 0 means default") << true << std::optional<qint64>(0) << 86401 << true;
        // Read literally, a time-to-live of 0 would end the chat after an hour. It has to fall
        // back to the default of one day, so this chat is kept.
        QTest::newRow("ttl 0 under a day") << true << std::optional<qint64>(0) << 3600 << false;
        QTest::newRow("ttl one hour") << true << std::optional<qint64>(3600) << 3601 << true;
        // Thirty days idle, yet the list stays as stored, with the same id and date for the
        // welcome, because nobody wrote anything.
        QTest::newRow("only the welcome") << false << std::optional<qint64>() << 30 * 86400 << false;
    }
    void idleChatsStartAfresh()
    {
        QFETCH(bool, withUser);
        QFETCH(std::optional<qint64>, ttl);
        QFETCH(int, idleSeconds);
        QFETCH(bool, restarted);
        ChatHarness h;
        const QDateTime then = h.clock.now();
        QList<Message> stored{Message::make(SenderRole::Support, SupportChatStorage::welcomeText(), then)};
        if (withUser) stored.append(Message::make(SenderRole::User, "hello", then));
        h.storage->saveMessages(stored);
        // Widened before the multiplication: 30 days are 2,592,000 s, and times 1000 that is
        // 2,592,000,000, more than a 32-bit int holds.
        h.clock.advance(platform::Duration(qint64(idleSeconds) * 1000));
        api::SupportConfig config;
        config.ttlSeconds = ttl;
        // Applied before the load, because the load is where the idle time is weighed against the
        // time-to-live.
        h.vm->apply(config);
        h.vm->loadMessagesIfNeeded();
        if (restarted) {
            QCOMPARE(h.vm->messages().size(), 1);
            QCOMPARE(h.vm->messages().first().text, SupportChatStorage::welcomeText());
            // The welcome carries the current time, so the new chat counts its idle time from now
            // and not from the old conversation.
            QVERIFY(h.vm->messages().first().date == h.clock.now());
            QCOMPARE(h.stored(), h.vm->messages());
        } else {
            // Whole messages are compared, so a chat that was kept also keeps its ids, dates and
            // statuses.
            QCOMPARE(h.vm->messages(), stored);
        }
        // Loaded once per process: a second call changes nothing even after more idle time.
        const QList<Message> now = h.vm->messages();
        h.clock.advance(platform::Duration(qint64(10) * 86400 * 1000));
        h.vm->loadMessagesIfNeeded();
        QCOMPARE(h.vm->messages(), now);
    }

    void cannedModeAnswersLocally()
    {
        ChatHarness h;
        // With this flag on, the answer comes from cannedSupportResponse after a local wait. No
        // script is needed, and the last checks make sure that no request went out and nothing was
        // tracked.
        h.active = true;
        h.vm->loadMessagesIfNeeded();
        h.type("hi");
        QVERIFY(h.vm->isSupportTyping());
        h.advance(999); // 0.5 s plus half of the random second
        QVERIFY(h.vm->isSupportTyping());
        h.advance(1);
        QVERIFY(!h.vm->isSupportTyping());
        QCOMPARE(h.last().text, cannedSupportResponse());
        QVERIFY(h.sent.isEmpty());
        QVERIFY(h.tracked.isEmpty());
    }

    void theManageCardFollowsTheNewestReplyAboutTheSubscription()
    {
        // A mention of the subscription alone is not enough, nor is a word for cancelling alone;
        // the two together match, whatever the case of the letters.
        QVERIFY(SupportChatViewModel::isManageSubscriptionText("Как ОТМЕНИТЬ ПОДПИСКУ?"));
        QVERIFY(!SupportChatViewModel::isManageSubscriptionText("подписка"));
        QVERIFY(!SupportChatViewModel::isManageSubscriptionText("отмена"));

        ChatHarness h;
        h.vm->loadMessagesIfNeeded();
        // The first answer qualifies for the card and the second does not, so the card stays where
        // it was instead of vanishing or moving to the newest reply.
        h.script = {Outcome::answer("Управление подпиской — в настройках"), Outcome::answer("Другой ответ")};
        h.type("a");
        const QUuid managed = h.last().id;
        QCOMPARE(h.vm->manageButtonMessageId(), managed);
        h.type("b");
        QCOMPARE(h.vm->manageButtonMessageId(), managed);
        // Index 2 is the first answer: the welcome is 0 and the question "a" is 1.
        QCOMPARE(h.vm->inlineButtons(h.vm->messages()[2]), QList<ChatCard>{ChatCard::ManageSubscription});

        api::SupportConfig off;
        off.manageSubscriptionButton = false;
        // Switching the button off takes the card away from a message that already had it, so the
        // choice is made anew when a configuration is applied.
        h.vm->apply(off);
        QCOMPARE(h.vm->manageButtonMessageId(), std::nullopt);
    }

    void linkCardsGoUnderTheNewestQualifyingReply()
    {
        ChatHarness h;
        // All six messages share this time, so "newest" is decided by their place in the list and
        // not by their dates.
        const QDateTime t = h.clock.now();
        const Message telegramOld = Message::make(SenderRole::Support, "Пишите: t.me/old_support", t);
        const Message both =
            Message::make(SenderRole::Support, "HTTPS://T.ME/velmora_help. или https://v.example/support", t);
        const Message operatorOlder = Message::make(SenderRole::Support, "https://v.example/support/old", t);
        const Message operatorReply =
            Message::make(SenderRole::Support, "Оператор: http://v.example/support/chat).", t);
        // The last argument makes this an error notice. It stands after both qualifying replies
        // with a link that would earn a card, so it would win if notices were not left out.
        const Message error =
            Message::make(SenderRole::Support, "https://v.example/support", t, MessageStatus::Sent, true);
        // A user's own links earn no card either, and this message comes last of all to show it.
        const Message user = Message::make(SenderRole::User, "t.me/mine https://v.example/support", t);
        h.storage->saveMessages({telegramOld, both, operatorOlder, operatorReply, error, user});
        h.vm->loadMessagesIfNeeded();

        QCOMPARE(h.vm->telegramButtonMessageId(), both.id);
        QCOMPARE(h.vm->operatorButtonMessageId(), operatorReply.id);
        // This reply also holds a link to the support page, but the messenger link decides its
        // kind. The operator card goes to the later reply, which has no messenger link.
        QCOMPARE(h.vm->inlineButtons(both), QList<ChatCard>{ChatCard::Telegram});
        QCOMPARE(h.vm->inlineButtons(operatorReply), QList<ChatCard>{ChatCard::OperatorChat});
        QVERIFY(h.vm->inlineButtons(telegramOld).isEmpty());
        QVERIFY(h.vm->inlineButtons(operatorOlder).isEmpty());
        QVERIFY(h.vm->inlineButtons(error).isEmpty());
        QVERIFY(h.vm->inlineButtons(user).isEmpty());

        h.vm->activateCard(both.id.toString(), "telegram");
        h.vm->activateCard(operatorReply.id.toString(), "operator");
        QCOMPARE(h.opened, (QList<QUrl>{QUrl("https://T.ME/velmora_help"), QUrl("https://v.example/support/chat")}));
        QCOMPARE(h.tracked.first().value("target"), QStringLiteral("support_telegram"));

        api::SupportConfig config;
        config.telegramButton = false;
        h.vm->apply(config);
        QVERIFY(h.vm->inlineButtons(both).isEmpty()); // its link is a messenger one: no operator card
        QCOMPARE(h.vm->inlineButtons(operatorReply), QList<ChatCard>{ChatCard::OperatorChat});
    }

    void clearingAsksFirst()
    {
        ChatHarness h;
        h.vm->loadMessagesIfNeeded();
        h.type("a");
        h.vm->requestClearChat();
        QCOMPARE(h.dialogs.size(), 1);
        QCOMPARE(h.dialogs.first().id, QStringLiteral("chat_clear_confirm"));
        // The welcome, the question and what came back for it are still there: asking opens the
        // dialog and touches nothing.
        QCOMPARE(h.vm->messages().size(), 3);
        // Runs the first button's action, the one that confirms; the chat is cleared and stored
        // within this call, without moving the clock.
        h.dialogs.first().buttons.first().action();
        QCOMPARE(h.vm->messages().size(), 1);
        QCOMPARE(h.stored(), h.vm->messages());
    }

    // --- composer ------------------------------------------------------------------------------
    void composerCommandsAndBlanks_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("localReplyStart");
        QTest::addColumn<QString>("inputAfter");
        // Blanks are not sent and are also left in the field exactly as typed, unlike a command or
        // a message, which empties it.
        QTest::newRow("blanks") << "  \n " << QString() << QString() << "  \n ";
        // The blanks around a command and the case of its letters do not matter: "  /DEBUG " is
        // recognised as the debug command and answered locally.
        QTest::newRow("debug in capitals")
            << "  /DEBUG " << QString() << QStringLiteral("🔧 Отладочная информация:") << QString();
        QTest::newRow("confetti") << "/confetti" << QString() << SupportChatViewModel::confettiText() << QString();
        // A command has to be the whole text. With a word after it, the line goes to support as an
        // ordinary message.
        QTest::newRow("command with words") << "/debug please"
                                            << "/debug please" << QString() << QString();
    }
    void composerCommandsAndBlanks()
    {
        QFETCH(QString, input);
        QFETCH(QString, sent);
        QFETCH(QString, localReplyStart);
        QFETCH(QString, inputAfter);
        ChatHarness h;
        h.vm->loadMessagesIfNeeded();
        // Taken after the load, so the welcome is already in it and the checks below count just
        // what the input added.
        const qsizetype before = h.vm->messages().size();
        h.vm->setInputText(input);
        h.vm->send();
        h.settle();
        QCOMPARE(h.vm->inputText(), inputAfter);
        QCOMPARE(h.sent, sent.isEmpty() ? QStringList() : QStringList{sent});
        if (!localReplyStart.isEmpty()) {
            // Exactly one message more: the local reply appears, but the typed command itself does
            // not enter the chat.
            QCOMPARE(h.vm->messages().size(), before + 1);
            QVERIFY(h.last().text.startsWith(localReplyStart));
            QCOMPARE(h.stored(), h.vm->messages());
        }
        if (sent.isEmpty() && localReplyStart.isEmpty()) QCOMPARE(h.vm->messages().size(), before);
    }

    void debugTextDescribesTheApplication()
    {
        ChatHarness h;
        h.connected = true;
        h.vm->loadMessagesIfNeeded();
        const QString text = h.vm->debugText();
        QVERIFY(text.contains(QStringLiteral("📦 Версия: 3.1.0")));
        QVERIFY(text.contains(QStringLiteral("🔌 VPN: Подключен")));
        // The welcome is the one message counted, which is why the chat is loaded before the text
        // is made.
        QVERIFY(text.contains(QStringLiteral("💾 Сообщений: 1")));
        QVERIFY(text.contains(QStringLiteral("🕐 Время: 12:00")));
        QVERIFY(text.endsWith(QStringLiteral("✨ Режим: Production")));
    }

    void quickRepliesSendTheirQueryAndDisappear()
    {
        ChatHarness h;
        api::SupportConfig config;
        // Each entry is an id, a label and a query. The second has a label but a blank query, so
        // it is shown and does nothing when tapped; the third has a query but nothing to show.
        config.quickReplies = {
            {"speed", "Скорость", "  Медленно работает  "}, {"blank", "Пусто", "   "}, {"nolabel", "", "query"}};
        h.vm->apply(config);
        h.vm->loadMessagesIfNeeded();
        QCOMPARE(h.vm->quickReplies().size(), 2); // a chip without a label is dropped
        QVERIFY(h.vm->showQuickReplies());
        h.vm->sendQuickReply(QStringLiteral("blank"));
        QVERIFY(h.sent.isEmpty());
        // A quick reply is sent past the composer, so a draft has to survive it. Text going
        // through the normal send would have been cleared.
        h.vm->setInputText("draft");
        h.vm->sendQuickReply(QStringLiteral("speed"));
        h.settle();
        QCOMPARE(h.sent, QStringList{"Медленно работает"});
        QCOMPARE(h.vm->inputText(), QStringLiteral("draft"));
        // The first tracked event is already the one for "speed", so tapping the blank chip
        // tracked nothing.
        QCOMPARE(h.tracked.first().value("id"), QStringLiteral("speed"));
        // The chips are offered until the user has written something; clearing the chat brings
        // them back without applying the configuration again.
        QVERIFY(!h.vm->showQuickReplies());
        h.vm->clearChat();
        QVERIFY(h.vm->showQuickReplies());
    }

    void typingStatusText_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        // The rows sit on both sides of each change of wording: it changes at 5, 15 and 30 s, so
        // 4, 14 and 29 still show the earlier text.
        QTest::newRow("0") << 0 << "Ожидайте ответа...";
        QTest::newRow("4") << 4 << "Ожидайте ответа...";
        QTest::newRow("5") << 5 << "Обрабатывается...";
        QTest::newRow("14") << 14 << "Обрабатывается...";
        QTest::newRow("15") << 15 << "Идет ответ...";
        QTest::newRow("29") << 29 << "Идет ответ...";
        QTest::newRow("30") << 30 << "Почти готово...";
    }
    void typingStatusText()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        ChatHarness h;
        h.vm->loadMessagesIfNeeded();
        QCOMPARE(h.vm->typingStatusText(), QStringLiteral("Сообщение..."));
        // The delay is longer than the 30 s of the last row, so the request is still out at every
        // moment tested.
        h.script = {Outcome::answer("x", 60000)};
        h.type("q");
        h.advance(seconds * 1000);
        QCOMPARE(h.vm->typingStatusText(), text);
        QVERIFY(!h.vm->canSend());
    }

    void composerInputRules_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        const QString five = QString(500, QLatin1Char('a'));
        QTest::newRow("500 stay") << five << five;
        QTest::newRow("501st is cut") << five + "b" << five;
        // Three emoji joined into one visible character: 3 pairs of UTF-16 units and 2 joiners
        // make 8 units. After 499 letters it is the 500th character and stays whole, while "zz" is
        // cut, though the kept string is 507 units long.
        const QString family = QStringLiteral("👨‍👩‍👧");
        QTest::newRow("emoji counts once")
            << QString(499, QLatin1Char('a')) + family + "zz" << QString(499, QLatin1Char('a')) + family;
        // Breaks before the first word go altogether, and a run of breaks inside the text becomes
        // one.
        QTest::newRow("blank lines collapse") << "\n\nword\n\n\nsecond"
                                              << "word\nsecond";
        QTest::newRow("single break stays") << "a\nb"
                                            << "a\nb";
    }
    void composerInputRules()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        ChatHarness h;
        h.vm->setInputText(typed);
        QCOMPARE(h.vm->inputText(), kept);
    }

    // --- error texts ---------------------------------------------------------------------------
    void errorTexts_data()
    {
        QTest::addColumn<std::optional<QString>>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("textStart");
        // The reason is judged apart from the wording. Both timeout rows expect the same beginning
        // of the text, but the English description gives "network" and the Russian one gives no
        // reason.
        QTest::addColumn<std::optional<QString>>("reason");
        using O = std::optional<QString>;
        QTest::newRow("404 is a bad request") << O("BAD_REQUEST") << "BAD_REQUEST: x"
                                              << "Ошибка запроса." << O();
        QTest::newRow("503") << O("SERVER_OVERLOAD") << ""
                             << "Сервер временно перегружен." << O();
        QTest::newRow("429") << O("RATE_LIMIT") << ""
                             << "Слишком много запросов." << O();
        QTest::newRow("401") << O("UNAUTHORIZED") << ""
                             << "Ошибка авторизации." << O();
        QTest::newRow("403") << O("FORBIDDEN") << ""
                             << "Ошибка авторизации." << O();
        QTest::newRow("no url") << O("SUPPORT_URL_UNAVAILABLE") << ""
                                << "Сервис поддержки временно недоступен." << O("url_unavailable");
        QTest::newRow("encryption") << O("ENCRYPTION_FAILED") << ""
                                    << "Ошибка безопасности" << O();
        QTest::newRow("decode") << O("SUPPORT_DECODE_ERROR") << ""
                                << "Получен некорректный ответ" << O();
        QTest::newRow("serialization") << O("SERIALIZATION_FAILED") << ""
                                       << "Ошибка при формировании" << O();
        QTest::newRow("network record") << O("NETWORK_ERROR") << "NETWORK_ERROR: Network request failed"
                                        << "Произошла ошибка подключения" << O("network");
        QTest::newRow("russian timeout") << O() << "Превышен лимит времени на запрос."
                                         << "Превышено время ожидания" << O();
        QTest::newRow("english timeout") << O() << "The request timed out."
                                         << "Превышено время ожидания" << O("network");
        // The description contains both words, so the order of the tests decides: connection comes
        // first, and a change of that order would alter the text the user sees.
        QTest::newRow("connection wins over timeout") << O() << "connection timeout"
                                                      << "Произошла ошибка подключения" << O("network");
        QTest::newRow("url word") << O() << "unsupported URL"
                                  << "Сервис временно недоступен." << O("url_unavailable");
        QTest::newRow("cancelled") << O() << "cancelled"
                                   << "Запрос был отменен." << O();
        // A code without wording of its own falls back to the general text instead of showing the
        // raw code or description.
        QTest::newRow("unknown code") << O("TEAPOT") << "TEAPOT: brewing"
                                      << "Произошла непредвиденная ошибка." << O();
    }
    void errorTexts()
    {
        QFETCH(std::optional<QString>, code);
        QFETCH(QString, description);
        QFETCH(QString, textStart);
        QFETCH(std::optional<QString>, reason);
        const SendFailure failure{code, description};
        const QString text = userMessage(failure, kDomain);
        QVERIFY2(text.startsWith(textStart), qPrintable(text));
        // Every text in the table ends with the same address line, so a wording added later needs
        // it as well to pass here.
        QVERIFY(text.endsWith(QStringLiteral(":\n") + kSupportAddress));
        QCOMPARE(classifyError(failure), reason);
    }

    void theSupportAddressIsAppendedAsItIs()
    {
        // The domain is not tidied: one that ends in a slash gives two slashes in the address, so
        // the caller passes it without one.
        QVERIFY(userMessage({std::nullopt, "x"}, "https://v.example/").endsWith("https://v.example//support"));
    }

    // The rows' work follows what changed, not the length of the chat: a message and its reply, a
    // configuration applied and a retry lock's tick each make the same few rows, and ask for the
    // service's hosts once a change, whether the chat holds 20 messages or 200 (two hours old, every
    // other one a reply, some with links that earn a card).
    void rowsWorkFollowsWhatChanged()
    {
        // The cost of one step, taken as differences of running counters. The defaulted comparison
        // lets the costs for the two chat lengths be compared as a whole.
        struct Work {
            quint64 rows = 0;
            int hostsAsked = 0;
            bool operator==(const Work &) const = default;
        };
        // Keyed by the step's name. The loop adds the cost for 20 messages first and for 200
        // second, which is the order in which first and last are read at the end.
        QMap<QString, QList<Work>> work;
        for (const int count : {20, 200}) {
            ChatHarness h;
            // Two hours back is past the hour in which labels count minutes, so the ticks below do
            // not change the labels of old rows and add to the rows made.
            const QList<Message> history =
                longHistory(count, h.clock.now().addSecs(-2 * 3600), QStringLiteral("https://v.example/support/help"));
            h.storage->saveMessages(history);
            h.vm->loadMessagesIfNeeded();
            // One row for each message and one for the day they share.
            QCOMPARE(h.vm->rowModel()->rowCount(), count + 1);
            const auto measure = [&](const QString &step, const std::function<void()> &change) {
                // The counters run on through the harness's life, so they are read before and
                // after the change. A failed QVERIFY2 returns from this lambda alone: the test
                // goes on, with no cost recorded for that step.
                const quint64 rows = h.vm->rowsMade();
                const int asked = h.hostsAsked;
                QSignalSpy refreshed(h.vm.get(), &SupportChatViewModel::rowsChanged);
                change();
                QVERIFY2(h.hostsAsked - asked <= refreshed.size(), qPrintable(step));
                work[step] << Work{h.vm->rowsMade() - rows, h.hostsAsked - asked};
            };
            // The new answer holds a support link, so the operator card moves to it from an older
            // reply. The step thus includes a row far from the end that changes, which must not
            // cause a rebuild of the rows between.
            h.script = {Outcome::answer(QStringLiteral("Ответ: https://v.example/support/new"))};
            measure("a message and its reply", [&] { h.type(QStringLiteral("Новый вопрос")); });
            QCOMPARE(h.vm->operatorButtonMessageId(), h.last().id);
            api::SupportConfig config;
            config.telegramButton = false;
            measure("a configuration applied", [&] { h.vm->apply(config); });
            // The first outcome makes the message fail outside the measurement; the second is for
            // the retry inside it.
            h.script = {Outcome::code("BAD_REQUEST"), Outcome::code("BAD_REQUEST")};
            h.type(QStringLiteral("Ещё"));
            const QString failed = h.userMessages().last().id.toString(QUuid::WithoutBraces);
            measure("a retry and its lock's ticks", [&] {
                h.vm->tapRetry(failed);
                h.settle();
                h.advance(1000);
                h.advance(1000);
            });
            // Rows that were kept must not have gone stale: after all the steps the model holds
            // what the view model gives as its full list.
            QCOMPARE(h.vm->rowModel()->rows(), h.vm->rows());
        }
        for (auto it = work.cbegin(); it != work.cend(); ++it) {
            QCOMPARE(it->size(), 2);
            QVERIFY2(it->first() == it->last(),
                     qPrintable(QStringLiteral("%1: %2 rows and %3 host questions for 20 messages, %4 and %5 for 200")
                                    .arg(it.key())
                                    .arg(it->first().rows)
                                    .arg(it->first().hostsAsked)
                                    .arg(it->last().rows)
                                    .arg(it->last().hostsAsked)));
            // Equal costs at both lengths would still allow a large fixed cost, so the number of
            // rows is also capped.
            QVERIFY2(it->last().rows <= 8, qPrintable(it.key()));
        }
    }

    // A row made once is kept, but its labels follow the clock at each change: minutes counted
    // under an hour, then the time of day; "Сегодня" becomes "Вчера" past midnight.
    void labelsFollowTheClockAtEachChange()
    {
        ChatHarness h;
        h.vm->loadMessagesIfNeeded();
        h.type(QStringLiteral("Вопрос"));
        const QString id = h.userMessages().last().id.toString(QUuid::WithoutBraces);
        const QDateTime sentAt = h.userMessages().last().date;
        // Gives an empty string when no row has the key, so a missing row fails the comparison
        // instead of passing unnoticed.
        const auto label = [&](const QString &key, const QString &field) {
            for (const QVariant &row : h.vm->rowModel()->rows())
                if (row.toMap().value(QStringLiteral("key")) == key) return row.toMap().value(field).toString();
            return QString();
        };
        // The day row's key holds the date of the message, so the same row is found again after
        // midnight, when its label has changed.
        const QString today = QStringLiteral("day:") + sentAt.toLocalTime().date().toString(Qt::ISODate);
        QCOMPARE(label(id, QStringLiteral("timeLabel")), QStringLiteral("Сейчас"));
        QCOMPARE(label(today, QStringLiteral("label")), QStringLiteral("Сегодня"));
        api::SupportConfig config;
        // Moving the clock alone is not the change under test. Flipping the button makes each
        // configuration differ from the one before, and applying it is what brings the labels up
        // to date.
        const auto laterChange = [&](int minutes) {
            h.clock.advance(platform::Duration(qint64(minutes) * 60 * 1000));
            config.telegramButton = !config.telegramButton;
            h.vm->apply(config);
        };
        laterChange(5);
        QCOMPARE(label(id, QStringLiteral("timeLabel")), QStringLiteral("5 мин назад"));
        laterChange(120);
        const QString timeOfDay = sentAt.toLocalTime().time().toString(QStringLiteral("HH:mm"));
        QCOMPARE(label(id, QStringLiteral("timeLabel")), timeOfDay);
        // The steps add up to 5, 125 and 905 minutes after the send. From 12:00 the last is 03:05
        // on the next day: the day label changes, while the message keeps its time of day.
        laterChange(13 * 60);
        QCOMPARE(label(id, QStringLiteral("timeLabel")), timeOfDay);
        QCOMPARE(label(today, QStringLiteral("label")), QStringLiteral("Вчера"));
    }

    // --- the rows' model -----------------------------------------------------------------------
    // From one list of rows to the next, the model reports only what changed: each row whose key
    // stays keeps its place in the model (a view keeps its delegate) with the new content, the
    // others come and go, and a row that did not change is not reported changed.
    void rowModelKeepsTheRowsThatStay_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        // A row is "key" or "key=content".
        QTest::newRow("a message and its day appended")
            << QStringList{"d1", "a", "b"} << QStringList{"d1", "a", "b", "d2", "c"};
        QTest::newRow("a reply appended, a status changed")
            << QStringList{"d1", "a", "b=pending"} << QStringList{"d1", "a", "b=sent", "c"};
        QTest::newRow("an error notice dismissed") << QStringList{"d1", "a", "err", "b"} << QStringList{"d1", "a", "b"};
        QTest::newRow("the last rows gone") << QStringList{"d1", "a", "b", "c"} << QStringList{"d1", "a"};
        QTest::newRow("cleared and begun anew") << QStringList{"d1", "a", "b"} << QStringList{"d2", "x"};
        QTest::newRow("a row moved to the end") << QStringList{"d1", "a", "b", "c"} << QStringList{"d1", "b", "c", "a"};
        QTest::newRow("a row moved to the start")
            << QStringList{"d1", "a", "b", "c"} << QStringList{"c", "d1", "a", "b"};
        QTest::newRow("rows come between") << QStringList{"d1", "a", "c"} << QStringList{"d1", "a", "b", "x", "c", "y"};
        QTest::newRow("from nothing") << QStringList{} << QStringList{"d1", "a"};
        QTest::newRow("to nothing") << QStringList{"d1", "a"} << QStringList{};
    }
    void rowModelKeepsTheRowsThatStay()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        // Takes the key through data and the entry role, as a view would, and not from the model's
        // own list.
        const auto keyAt = [](const ChatRowModel &m, int row) {
            return m.data(m.index(row), ChatRowModel::EntryRole).toMap().value(QStringLiteral("key")).toString();
        };
        ChatRowModel model;
        model.update(rowsOf(before));
        QCOMPARE(model.rows(), rowsOf(before));
        // Qt moves persistent indexes along with the rows a model reports as inserted, removed or
        // moved. They thus show whether a row really kept its place or was taken out and put back
        // under the same key.
        QHash<QString, QPersistentModelIndex> held;
        for (int i = 0; i < model.rowCount(); ++i)
            held.insert(keyAt(model, i), QPersistentModelIndex(model.index(i)));
        // Set up after the first update, so just the step from before to after is recorded. A
        // reset would also yield the right rows, but a view would lose its delegates.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        model.update(rowsOf(after));
        QCOMPARE(model.rows(), rowsOf(after));
        QCOMPARE(reset.size(), 0);
        QStringList reported;
        // One key is taken from each report, its first row, and is looked up when the update is
        // over. This fits a model that reports changed rows one at a time, once they stand at
        // their final places.
        for (const QList<QVariant> &args : std::as_const(changed))
            reported << keyAt(model, args.at(0).toModelIndex().row());
        QStringList contentChanged;
        for (const QString &entry : after) {
            const QString key = entry.section(u'=', 0, 0);
            // Equals the size of before when the key is new. Such a row is inserted, not changed:
            // for "b=pending" becoming "b=sent" with "c" added, just "b" is expected.
            const qsizetype was = std::find_if(before.cbegin(), before.cend(),
                                               [&](const QString &b) { return b.section(u'=', 0, 0) == key; }) -
                                  before.cbegin();
            if (was < before.size() && before.at(was) != entry) contentChanged << key;
            // A row that stayed is the same row of the model, at its new place.
            if (held.contains(key)) {
                QVERIFY2(held.value(key).isValid(), qPrintable(key));
                QCOMPARE(keyAt(model, held.value(key).row()), key);
            }
        }
        // The order counts as well: changes are expected from the top row down, each reported
        // once.
        QCOMPARE(reported, contentChanged);
    }

    // A screen holds the oldest rows back and gives them a few at a time: whatever the update,
    // what a view holds (followed from the model's reports alone) is the model's rows from the
    // first one not held back; a row held back stays so, a row shown stays shown unless it moved
    // above one held back; giving the held rows adds them at the top, oldest last.
    void rowModelHoldsTheOldestRowsBack_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<int>("held");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("a message and its day appended")
            << QStringList{"d1", "a", "b"} << 2 << QStringList{"d1", "a", "b", "d2", "c"};
        QTest::newRow("a status changed, held and shown")
            << QStringList{"d1", "a=x", "b=pending"} << 2 << QStringList{"d1", "a=y", "b=sent", "c"};
        // The number held falls with the row that went: three were held, "err" is gone, and two
        // stay held so that "b" is still shown.
        QTest::newRow("a held row gone") << QStringList{"d1", "a", "err", "b"} << 3 << QStringList{"d1", "a", "b"};
        QTest::newRow("a shown row gone") << QStringList{"d1", "a", "err", "b"} << 1 << QStringList{"d1", "a", "b"};
        QTest::newRow("cleared and begun anew") << QStringList{"d1", "a", "b", "c"} << 3 << QStringList{"d2", "x"};
        QTest::newRow("the shown rows gone") << QStringList{"d1", "a", "b", "c"} << 2 << QStringList{"d1"};
        QTest::newRow("everything held, a row comes") << QStringList{"d1", "a"} << 2 << QStringList{"d1", "a", "b"};
        // The held "d1" and "a" now stand at 1 and 2, so three rows have to be held, "c" among
        // them. It is the one case in which a shown row may disappear, and "b" stays in view.
        QTest::newRow("a shown row moved among the held")
            << QStringList{"d1", "a", "b", "c"} << 2 << QStringList{"c", "d1", "a", "b"};
        // The held "a" is now the last of four rows, and a held row stays held. As held rows form
        // one block from the top, all four are held and the view is empty.
        QTest::newRow("a held row moved to the end")
            << QStringList{"d1", "a", "b", "c"} << 2 << QStringList{"d1", "b", "c", "a"};
        QTest::newRow("a shown row moved to the end")
            << QStringList{"d1", "a", "b", "c", "e"} << 2 << QStringList{"d1", "a", "c", "e", "b"};
        // "x" comes between two held rows and so is held with them, while "c" has to stay in view.
        QTest::newRow("rows come between, held and shown")
            << QStringList{"d1", "a", "c"} << 2 << QStringList{"d1", "x", "a", "b", "c", "y"};
        QTest::newRow("to nothing") << QStringList{"d1", "a"} << 1 << QStringList{};
    }
    void rowModelHoldsTheOldestRowsBack()
    {
        QFETCH(QStringList, before);
        QFETCH(int, held);
        QFETCH(QStringList, after);
        const auto keys = [](const QVariantList &list) {
            QStringList out;
            for (const QVariant &row : list)
                out << row.toMap().value(QStringLiteral("key")).toString();
            return out;
        };
        ChatRowModel model;
        // Checks the model's consistency at each signal and reports a breach as a test failure, so
        // a wrong row range is found even when the final rows are right.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.update(rowsOf(before));
        model.setHiddenRows(held);
        QCOMPARE(model.hiddenRows(), held);

        // A view: the rows it was given, kept up from the reports alone.
        QVariantList view;
        // The model's row numbers start at the first row shown: rowCount and index leave out the
        // held rows, while rows gives the full list.
        for (int i = 0; i < model.rowCount(); ++i)
            view << model.data(model.index(i), ChatRowModel::EntryRole);
        QCOMPARE(view, rowsOf(before).mid(held));
        connect(&model, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex &, int first, int last) {
            // Goes upwards from the first new row, so each one lands at its final index in the
            // list.
            for (int i = first; i <= last; ++i)
                view.insert(i, model.data(model.index(i), ChatRowModel::EntryRole));
        });
        connect(&model, &QAbstractItemModel::rowsRemoved, this,
                [&](const QModelIndex &, int first, int last) { view.remove(first, last - first + 1); });
        // Expects one row at a time, moved upwards. There Qt's destination row is the index that
        // move wants; for a downward move Qt names the row after the destination.
        connect(&model, &QAbstractItemModel::rowsMoved, this,
                [&](const QModelIndex &, int from, int, const QModelIndex &, int to) { view.move(from, to); });
        connect(&model, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &a, const QModelIndex &b) {
            for (int i = a.row(); i <= b.row(); ++i)
                view[i] = model.data(model.index(i), ChatRowModel::EntryRole);
        });

        model.update(rowsOf(after));
        QCOMPARE(model.rows(), rowsOf(after));
        // The copy was built from signals alone, so a change that was left out, reported twice or
        // given a wrong position shows up here even if the model's own list is right.
        QCOMPARE(view, rowsOf(after).mid(model.hiddenRows()));
        const QStringList afterKeys = keys(rowsOf(after));
        const QStringList heldBefore = keys(rowsOf(before).mid(0, held));
        const QStringList heldAfter = afterKeys.mid(0, model.hiddenRows());
        for (const QString &key : afterKeys) {
            if (heldBefore.contains(key)) QVERIFY2(heldAfter.contains(key), qPrintable(key));
            // A row counts as moved when it now stands above the last row held before. If that row
            // is gone, indexOf gives -1, no index is below it, and each row shown before has to be
            // shown still.
            const bool movedAboveHeld =
                !heldBefore.isEmpty() && afterKeys.indexOf(key) < afterKeys.indexOf(heldBefore.last());
            if (keys(rowsOf(before)).mid(held).contains(key) && !movedAboveHeld)
                QVERIFY2(keys(view).contains(key), qPrintable(key));
        }

        // The held rows given back: all of them on top, in order.
        model.setHiddenRows(0);
        QCOMPARE(view, rowsOf(after));
        QCOMPARE(model.rowCount(), after.size());
    }
};

// The test class is declared in this source file, so the moc output has to be included here, below
// the class it refers to.
QTEST_MAIN(TestSupportChat)
#include "tst_supportchat.moc"
