#pragma once

// A chat view model on a manual clock, an in-memory defaults store and a scripted sender.

#include "support/supportchatstorage.h"
#include "support/supportchatviewmodel.h"

#include "api/models/apierror.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/http/transport.h"
#include "platform/tasks/cancellation.h"
#include "testing/manualclock.h"

#include <QCoreApplication>
#include <QTest>
#include <QVariantMap>

#include <memory>

namespace support::test {

// One scripted answer of the support endpoint.
struct Outcome {
    std::optional<QString> reply;
    std::optional<api::APIError> apiError;
    std::optional<platform::http::Error> transport;
    int delayMs = 0;

    static Outcome answer(const QString &text, int delayMs = 0) { return {text, {}, {}, delayMs}; }
    static Outcome none() { return {}; }
    static Outcome code(const QString &code, int delayMs = 0)
    {
        return {{}, api::APIError{code, QStringLiteral("failed"), std::nullopt}, {}, delayMs};
    }
    static Outcome urlError(int code, const QString &message)
    {
        return {{}, {}, platform::http::Error::url(code, message), 0};
    }
};

// A conversation of `count` messages a second apart from `from`, every other one a reply; of the
// replies some lead to `supportLink` (an operator card), some to a messenger, the rest are plain.
inline QList<Message> longHistory(int count, const QDateTime &from, const QString &supportLink)
{
    QList<Message> history;
    for (int i = 0; i < count; ++i) {
        const bool reply = i % 2;
        const QString text = !reply        ? QStringLiteral("Вопрос %1").arg(i)
                             : i % 10 == 1 ? QStringLiteral("Оператор: %1").arg(supportLink)
                             : i % 10 == 3 ? QStringLiteral("Пишите: t.me/velmora_%1").arg(i)
                                           : QStringLiteral("Ответ %1").arg(i);
        history << Message::make(reply ? SenderRole::Support : SenderRole::User, text, from.addSecs(i));
    }
    return history;
}

// What a row of the chat's row model says to a screen reader: a day its label, a message its
// author and text.
inline QString wordsOfRow(const QVariant &value)
{
    const QVariantMap row = value.toMap();
    if (row.value(QStringLiteral("kind")).toString() == QLatin1String("day"))
        return row.value(QStringLiteral("label")).toString();
    return (row.value(QStringLiteral("isUser")).toBool() ? QStringLiteral("Вы: ") : QStringLiteral("Поддержка: ")) +
           row.value(QStringLiteral("text")).toString();
}

struct ChatHarness {
    platform::ManualClock clock{QDateTime(QDate(2026, 12, 12), QTime(12, 0), Qt::LocalTime)};
    platform::KeyValueStore defaults; // in memory
    std::unique_ptr<SupportChatStorage> storage;
    QList<Outcome> script;
    QStringList sent;
    QList<ui::OverlayToast> toasts;
    QList<ui::OverlayDialog> dialogs;
    QList<QUrl> opened;
    QList<QMap<QString, QString>> tracked;
    bool active = false;
    bool connected = false;
    // How many times the chat asked for the service's hosts, and what it is told.
    int hostsAsked = 0;
    QStringList hosts{QStringLiteral("v.example")};
    // The service's chat configuration (quick replies, cards) the screen applies as it appears.
    std::optional<api::SupportConfig> config;
    std::unique_ptr<SupportChatViewModel> vm;

    ChatHarness() { restart(); }

    // A new process: a new store object over the same defaults, a new view model.
    void restart()
    {
        vm.reset();
        storage = std::make_unique<SupportChatStorage>(defaults, clock, clock);
        SupportChatEnvironment env;
        env.clock = &clock;
        env.scheduler = &clock;
        env.storage = storage.get();
        env.send = [this](QString text) { return send(std::move(text)); };
        env.isActive = [this] { return active; };
        env.mainDomain = [] { return QStringLiteral("https://velmora.example"); };
        env.serviceHosts = [this] {
            ++hostsAsked;
            return hosts;
        };
        env.vpnConnected = [this] { return connected; };
        env.appVersion = [] { return QStringLiteral("3.1.0"); };
        env.systemVersion = [] { return QStringLiteral("Debian 12"); };
        env.track = [this](const QMap<QString, QString> &p) { tracked.append(p); };
        env.showToast = [this](const ui::OverlayToast &t) { toasts.append(t); };
        env.presentDialog = [this](const ui::OverlayDialog &d) { dialogs.append(d); };
        env.openURL = [this](const QUrl &u) { opened.append(u); };
        env.random = [] { return 0.5; };
        env.currentConfig = [this] { return config; };
        vm = std::make_unique<SupportChatViewModel>(std::move(env));
    }

    QCoro::Task<std::optional<QString>> send(QString text)
    {
        sent.append(text);
        const Outcome o = script.isEmpty() ? Outcome::answer(QStringLiteral("ok")) : script.takeFirst();
        if (o.delayMs > 0) co_await platform::sleepFor(platform::Duration(o.delayMs), {}, clock);
        if (o.apiError) throw *o.apiError;
        if (o.transport) throw *o.transport;
        co_return o.reply;
    }

    // Lets queued tasks start and finished ones hand back their results.
    static void settle()
    {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

    void advance(int ms)
    {
        clock.advance(platform::Duration(ms));
        settle();
    }

    void type(const QString &text)
    {
        vm->setInputText(text);
        vm->send();
        settle();
    }

    QList<Message> stored() const
    {
        return decodeMessages(
                   defaults.bytesValue(QLatin1String(SupportChatStorage::kMessagesKey)).value_or(QByteArray()))
            .messages;
    }

    const Message &last() const { return vm->messages().last(); }
    QList<Message> userMessages() const
    {
        QList<Message> list;
        for (const Message &m : vm->messages())
            if (m.isUser()) list.append(m);
        return list;
    }
};

} // namespace support::test
