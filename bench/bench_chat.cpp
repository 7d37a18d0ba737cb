// Prints, for a profile whose support chat holds 200 messages, what each step costs the window's
// thread: its longest turn (a 1 ms timer's worst lateness) and how many times the standard store
// and the application group suite replaced their files. The steps: the chat opened (its screen made and drawn), a
// message sent and the service's reply received, a main configuration applied, and the payment page opened and closed.
// The payment page itself is the payment program's (a process of its own, with the web engine); the
// step measures the client's side of it: the store page's address asked of the service, the
// payment snapshot stored, the cover's session, and on the way back the main configuration
// reloaded, as the home screen does on the store's "RefreshMainAPI".
//   scripts/with-private-env build/bin/bench_chat
#include "api/client/networkservice.h"
#include "api/client/servicefixture.h"
#include "diagnostics/analyticsmanager.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/tasks/cancellation.h"
#include "subscription/paymentservices.h"
#include "subscription/storelauncher.h"
#include "support/supportchatstorage.h"
#include "support/chatharness.h"
#include "support/supportchatviewmodel.h"
#include "testing/testpaths.h"
#include "ui/kit/uikit.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SupportPlugin)

namespace {

constexpr int kMessages = 200;

// The longest lateness of a 1 ms timer while it runs: the longest turn of the thread's loop.
class TurnMeter : public QObject {
public:
    TurnMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        return std::max(0.0, double(m_longest) / 1e6 - 1.0);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Runs the thread's event loop until `done` holds, looking every 5 ms, at most `limitMs`. (Not
// QTest::qWait: it sleeps between its rounds of events, which the meter would count as a turn.)
void runUntil(const std::function<bool()> &done, int limitMs)
{
    QEventLoop loop;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    look.start();
    if (!done()) loop.exec();
}

// Runs the loop for `ms`.
void runFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    runUntil([&] { return clock.elapsed() >= ms; }, ms);
}

// Runs `step` as a turn of the loop, then the loop until `done` holds and a quiet 300 ms more
// (the frames and the turns that follow from it), at most 20 s.
bool measure(const char *name, TurnMeter &meter, platform::KeyValueStore &store, const std::function<void()> &step,
             const std::function<bool()> &done)
{
    platform::KeyValueStore &group = platform::KeyValueStore::group();
    const quint64 before = store.fileReplacements();
    const quint64 groupBefore = group.fileReplacements();
    meter.start();
    QTimer::singleShot(0, step);
    runUntil(done, 20000);
    runFor(300);
    const double longest = meter.stopMs();
    // What the turns handed over, in the file, before it is counted.
    store.flush();
    const bool ok = done();
    std::printf("%-36s longest turn %7.1f ms, files replaced: standard %4llu, group %llu%s\n", name, longest,
                static_cast<unsigned long long>(store.fileReplacements() - before),
                static_cast<unsigned long long>(group.fileReplacements() - groupBefore), ok ? "" : " (did not finish)");
    return ok;
}

QByteArray mainAnswer(bool active)
{
    QFile fixture(VELMORA_FIXTURE_PATH("/service-standin/main_active.json"));
    if (!fixture.open(QIODevice::ReadOnly)) qFatal("no main configuration fixture");
    QJsonObject root = QJsonDocument::fromJson(fixture.readAll()).object();
    QJsonObject main = root.value(QStringLiteral("main")).toObject();
    main.insert(QStringLiteral("is_active"), active);
    root.insert(QStringLiteral("main"), main);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::unique_ptr<ServiceFixture> service = ServiceFixture::start();
    if (!service) {
        std::fprintf(stderr, "the service stand-in did not start\n");
        return 1;
    }
    // An account without a subscription: the chat's messages go to the service.
    const QByteArray answer = mainAnswer(false);
    service->script(QStringLiteral("main"), {ScriptedAnswer::ok(answer), ScriptedAnswer::ok(answer),
                                             ScriptedAnswer::ok(answer), ScriptedAnswer::ok(answer)});

    platform::KeyValueStore &standard = platform::KeyValueStore::standard();
    AnalyticsManager analytics;
    api::NetworkServiceCollaborators c;
    c.defaults = &standard;
    c.clock = &platform::Clock::shared();
    c.scheduler = &platform::Scheduler::shared();
    c.analytics = &analytics;
    c.log = [](SupportLog::Event, const QString &) {};
    service->wire(c);
    api::NetworkService net(c);
    api::NetworkService::setShared(&net);
    bool loaded = false;
    platform::startTask(&app, [&]() -> QCoro::Task<> {
        co_await net.fetchMainConfig();
        loaded = true;
    });
    runUntil([&] { return loaded; }, 20000);

    // The history: 200 messages of two hours ago, every other one a reply, some with links.
    support::SupportChatStorage storage(standard, platform::Clock::shared(), platform::Scheduler::shared());
    storage.saveMessages(support::test::longHistory(kMessages, QDateTime::currentDateTimeUtc().addSecs(-2 * 3600),
                                                    service->url(QStringLiteral("/support/help"))));
    standard.flush();

    support::SupportChatEnvironment env;
    env.clock = &platform::Clock::shared();
    env.scheduler = &platform::Scheduler::shared();
    env.storage = &storage;
    support::useService(env, [&net]() -> api::NetworkService & { return net; });
    support::SupportChatViewModel chat(std::move(env));
    support::SupportChatViewModel::setShared(&chat);
    QObject::connect(&net, &api::NetworkService::currentResponseChanged, &chat,
                     &support::SupportChatViewModel::applyCurrentConfig);

    TurnMeter meter;
    std::printf("A chat of %d messages; each step's longest turn of the window's thread and the standard "
                "store's file replacements:\n",
                kMessages);

    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    ui::installKit(*view.engine());
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nimport Velmora.Support\nSupportChatView {}", QUrl());
    // The first opening also loads the QML modules and types the process has not used yet; the
    // second is what a user who has been in the client meets.
    for (const char *name : {"the chat opened (first screen made)", "the chat opened again"}) {
        bool shown = false;
        measure(
            name, meter, standard,
            [&] {
                QObject *root = component.create();
                if (!root) qFatal("%s", qPrintable(component.errorString()));
                view.setContent(QUrl(), &component, root);
                view.resize(352, 627);
                view.show();
                view.grabWindow();
                shown = true;
            },
            // The screen opens with the newest rows and makes the older ones a few a turn after.
            [&] { return shown && view.rootObject()->property("firstMadeRow").toInt() == 0; });
        if (std::strcmp(name, "the chat opened again") == 0) break;
        delete view.rootObject();
        view.setContent(QUrl(), nullptr, nullptr);
        runFor(100);
    }

    measure(
        "a message sent and its reply", meter, standard,
        [&] {
            chat.setInputText(QStringLiteral("Здравствуйте"));
            chat.send();
        },
        [&] { return chat.messageCount() == kMessages + 2 && !chat.isSupportTyping(); });

    bool applied = false;
    measure(
        "a main configuration applied", meter, standard,
        [&] {
            platform::startTask(&app, [&]() -> QCoro::Task<> {
                co_await net.fetchMainConfig();
                applied = true;
            });
        },
        [&] { return applied; });

    subscription::PaymentServices payment = subscription::PaymentServices::standard();
    bool reloaded = false;
    bool native = false;
    payment.post = [&](const QString &name, const QVariantMap &) {
        if (name != subscription::refreshMainAPI) return;
        platform::startTask(&app, [&]() -> QCoro::Task<> {
            co_await net.fetchMainConfig();
            reloaded = true;
        });
    };
    payment.showPaymentError = [](const QString &, const QString &) {};
    subscription::StoreLauncher store(payment);
    measure(
        "the payment page opened and closed", meter, standard,
        [&] {
            store.launch(QStringLiteral("bench"), [&] { native = true; });
            // The page (or the tariff screen in its place) comes, and the user goes back.
            QObject::connect(&store, &subscription::StoreLauncher::sessionChanged, &store, [&] {
                if (!store.sessionActive())
                    store.handleCoverDismissed();
                else if (!store.sessionUrl().isEmpty())
                    store.pageCompleted();
            });
        },
        [&] { return reloaded || native; });
    std::printf("(the page %s)\n", native ? "was refused for its host: the tariff screen opened in its place"
                                          : "opened at the service's address");
    return 0;
}
