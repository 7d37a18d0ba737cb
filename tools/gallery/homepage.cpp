// The home screen's scenarios over scripted ports: loading, a failed load with a wrong clock,
// disconnected, connecting, connected, an alert card, the connection-delay modal and a server
// change under way, and the sheets an alert opens (the Smart-mode explainer, the logs, the speed
// test).
#include "shotwriter.h"
#include "home/homecards.h"
#include "home/homecontroller.h"
#include "home/iconcache.h"
#include "home/updatebannermodel.h"
#include "home/homefakes.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/http/transport.h"
#include "routing/routingicons.h"
#include "ui/kit/theme.h"
#include "ui/kit/uikit.h"
#include "ui/overlay/overlaycenter.h"
#include "testing/manualclock.h"
#include "update/appupdater.h"

#include <QBuffer>
#include <QPainter>
#include <QJsonArray>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>

namespace gallery::homepage {

using namespace home;
using namespace homefakes;

// Shows the home screen in named states without a server or a real tunnel. HomePage::show() builds
// a Scenario for the name: build() scripts the fake API and tunnel, makes a HomeController over
// them and starts its load. A QML view is then created over that controller, the event loop turns
// so the load can finish, and act() plays the user's part or moves the clock. Engine, component
// and window are made once in open(), which has to succeed before show(), while view and scenario
// are replaced at each show(). The system extension's state travels apart from the scenario,
// through a file-level variable.
const QStringList kScenarios = {
    "home-loading",         "home-clock-error",     "home-disconnected",    "home-connecting",     "home-connected",
    "home-alert",           "home-alert-bottom",    "home-delay-modal",     "home-server-change",  "home-subscription",
    "home-offer",           "home-alert-image",     "home-banner-approval", "home-banner-failed",  "home-security",
    "home-update-ready",    "home-update-download", "home-update-failed",   "home-sheet-advanced", "home-sheet-logs",
    "home-sheet-speedtest", "home-vpn-permission",  "home-load-failed"};

// Answers every picture request with a drawn banner, as a service would.
class PictureTransport final : public platform::http::Transport {
public:
    // Has nothing to await and looks neither at the address nor at the cancellation token:
    // whatever is asked for, the reply is status 200 with the same 600 by 200 PNG. The request's
    // own URL is copied into the response.
    QCoro::Task<platform::http::Result> send(platform::http::Request request, platform::CancellationToken) override
    {
        QImage image(600, 200, QImage::Format_ARGB32);
        QLinearGradient gradient(0, 0, 600, 200);
        gradient.setColorAt(0, QColor(0x2B, 0x2B, 0x30));
        gradient.setColorAt(1, QColor(0x0E, 0x0E, 0x10));
        QPainter painter(&image);
        painter.fillRect(image.rect(), gradient);
        painter.setPen(ui::Theme::yellow());
        painter.setFont(QFont(QStringLiteral("Inter"), 40, QFont::Bold));
        painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("−50% на год"));
        // Painting is ended by hand because the painter would otherwise stay active on the image
        // until the function finishes, while save() below already reads it.
        painter.end();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        platform::http::Response response;
        response.url = request.url;
        response.status = 200;
        response.body = png;
        co_return platform::http::Result(response);
    }
};

// Lives outside Scenario because the callback given to HomeCards in open() is installed once and
// reads it at the time of the call. build() assigns it afresh for each scenario.
tunnel::SystemExtensionState g_extension;
// The support log is written through static calls and outlives a scenario, so this flag keeps the
// sample lines from being added again when the logs scenario is shown a second time.
bool g_loggedSample = false;

const QString kKey = QStringLiteral("[Interface]\nAddress = 10.0.0.2/32\nPrivateKey = AAAA\n\n[Peer]\n"
                                    "PublicKey = BBBB\nAllowedIPs = 0.0.0.0/0\nEndpoint = 198.51.100.1:51820");

// Builds the usual answer of the main request. The extra text lands after the brace that closes
// "main" and before the one that closes the whole object, so it must be empty or begin with a
// comma, as in ,"info":{...}.
QByteArray mainAnswer(const QByteArray &extra = {})
{
    // The key has line breaks, which JSON text must escape. QJsonDocument writes arrays and
    // objects, so the key is wrapped in an array, giving ["..."], and mid(1) with chopped(1) then
    // cut the two brackets off, which leaves the quoted string.
    return R"({"main":{"main_title":"Подписка активна","main_text":"Доступ оплачен до 14 января 2027 года.",
               "btn_type":"exp","btn_text":"Продлить","key_data":)" +
           QJsonDocument(QJsonArray{kKey}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + "}" + extra + "}";
}

// One scenario: its own ports and controller; the previous one goes when the next is built.
struct Scenario {
    // The controller gets plain pointers to these ports, so they are declared before it and
    // destroyed after it. Those pointers lead into this object, which therefore must stay at one
    // address: HomePage keeps it behind a unique_ptr and moves just the pointer.
    platform::ManualClock clock;
    platform::KeyValueStore defaults;
    FakeApi api;
    FakeTunnel tunnel{clock};
    std::unique_ptr<HomeController> controller;
    // Declared before the banner model, which is constructed from it and has to go first.
    update::AppUpdater updater{{}};
    UpdateBannerModel updateBanner{updater};

    // Works in a fixed order: environment and scripts, then the tunnel's state, then the
    // controller, and the load last. A new scenario needs its name in kScenarios and a branch here
    // if the default answer does not suit it. The sheet names carry their sheet after an
    // 11-character prefix, so "home-sheet-logs" opens "logs".
    void build(const QString &name)
    {
        HomeEnvironment env;
        env.api = &api;
        env.tunnel = &tunnel;
        env.defaults = &defaults;
        // Log events from the controller are dropped and links are not opened, so showing a
        // scenario has no effect outside the gallery's window through these two callbacks.
        env.log = [](SupportLog::Event, const QString &) {};
        env.openUrl = [](const QUrl &) { return false; };
        // An alert card comes a second after the answer; act() moves the scenario's clock on by it.
        if (name.startsWith(QLatin1String("home-alert"))) env.scheduler = &clock;
        // The default answer, with a key and no alert. Names without a branch below, such as
        // "home-connected" or the sheets, keep it.
        api.mainScript = {[] { return response(mainAnswer()); }};
        if (name == QLatin1String("home-clock-error")) {
            // The same failed request as in "home-load-failed". This flag is the sole difference
            // between the two, and it turns the general load error into the one about the clock.
            api.clockWrong = true;
            api.mainScript = {[]() -> api::APIResponse { throw api::APIError{"SERVER_OVERLOAD", "m", std::nullopt}; }};
        } else if (name == QLatin1String("home-load-failed")) {
            api.mainScript = {[]() -> api::APIResponse { throw api::APIError{"SERVER_OVERLOAD", "m", std::nullopt}; }};
        } else if (name == QLatin1String("home-alert")) {
            api.mainScript = {[] {
                return response(mainAnswer(R"(,"info":{"id":"works","type":"alert","title":"Плановые работы",
                    "description":"Сегодня с 02:00 до 03:00 по Москве возможны короткие перерывы в работе серверов."})"));
            }};
        } else if (name == QLatin1String("home-alert-bottom")) {
            api.mainScript = {[] {
                return response(mainAnswer(R"(,"info":{"id":"works","type":"success","position":"bottom",
                    "title":"Новые серверы","description":"В Финляндии и Германии появились быстрые серверы."})"));
            }};
        } else if (name == QLatin1String("home-alert-image")) {
            // The address is not fetched from the network: the icon cache was given
            // PictureTransport in open(), which answers with the drawn banner.
            api.mainScript = {[] {
                return response(
                    mainAnswer(R"(,"info":{"id":"sale","type":"success","icon":"gift","title":"Скидка на год",
                    "description":"Только до воскресенья: годовая подписка за полцены.","button":"Подробнее",
                    "image_url":"https://cdn.example.com/banners/sale.png"})"));
            }};
        } else if (name == QLatin1String("home-security")) {
            // The same answer as for "home-delay-modal". Here a key is installed further down,
            // while that scenario gets a placeholder config and no installed key.
            api.mainScript = {[] { return response(R"({"main":{"ccept":true,"main_title":"Velmora"}})"); }};
        } else if (name == QLatin1String("home-subscription")) {
            api.mainScript = {[] {
                return response(
                    R"({"main":{"main_title":"Подписка Velmora","sub_active":true,"sub_expire_ts":1799999999,
                    "main_text":"Доступ открыт на всех ваших устройствах. Продление — в разделе «Подписка».",
                    "custom_btn_hidden":true}})");
            }};
        } else if (name == QLatin1String("home-offer")) {
            api.mainScript = {[] {
                return response(R"({"main":{"main_title":"Подписка закончилась","main_text":"Оформите подписку",
                    "btn_type":"exp","btn_text":"Оформить","ccept":false,"switch":"exp","home_offer":{"enabled":true}},
                    "tariffs":{"plans":[{"name":"1 месяц","type":"month","price_current":"299"},
                                        {"name":"3 месяца","type":"three","price_current":"749"},
                                        {"name":"Год","type":"year","price_current":"1 990"}]}})");
            }};
        } else if (name == QLatin1String("home-delay-modal")) {
            api.mainScript = {[] { return response(R"({"main":{"ccept":true,"main_title":"Velmora"}})"); }};
            // Has to be set before env is moved into the controller. The tunnel stays empty in
            // this scenario, so the config comes from the environment when act() turns the switch
            // on.
            env.placeholderConfig = kKey;
        }
        // Five scenarios start with no key in the tunnel. The others have one, and
        // "home-disconnected" needs nothing more: an installed key and the fake tunnel's untouched
        // state make its picture.
        if (name != QLatin1String("home-delay-modal") && name != QLatin1String("home-loading") &&
            name != QLatin1String("home-clock-error") && name != QLatin1String("home-load-failed") &&
            name != QLatin1String("home-offer"))
            tunnel.install(kKey);
        // The state is put in place before the controller exists, so the controller meets a tunnel
        // that is already connecting or connected and no connection has to be played through.
        if (name == QLatin1String("home-connecting")) tunnel.state = ConnectionState::Connecting;
        if (name == QLatin1String("home-connected") || name == QLatin1String("home-server-change"))
            tunnel.state = ConnectionState::Connected;
        // The connection to the new server does not finish, which holds the change under way for
        // as long as the picture needs.
        if (name == QLatin1String("home-server-change")) tunnel.connectResult = FakeTunnel::ConnectResult::Hangs;
        // The new server's settings cannot be written: the folder they go to refuses them.
        if (name == QLatin1String("home-vpn-permission")) {
            // Set after the install above, so the starting key still goes in and the refusal meets
            // the later install that changeServer() leads to.
            tunnel.installSucceeds = false;
            tunnel.permissionDenied = true;
        }
        // The last case assigns the default state, so a banner from an earlier scenario does not
        // stay on the next one.
        g_extension = name == QLatin1String("home-banner-approval")
                          ? tunnel::SystemExtensionState{tunnel::SystemExtensionState::Kind::NeedsApproval, {}}
                      : name == QLatin1String("home-banner-failed")
                          ? tunnel::SystemExtensionState::failed(QStringLiteral(
                                "Не удалось запустить службу туннеля. Переустановите приложение и попробуйте снова."))
                          : tunnel::SystemExtensionState{};
        // env is moved from here, so a port or callback set on it after this line would not reach
        // the controller.
        controller = std::make_unique<HomeController>(std::move(env));
        showUpdate(name);
        // The log sheet shows a few lines of a connection (the gallery runs in private folders).
        if (name == QLatin1String("home-sheet-logs") && !g_loggedSample) {
            g_loggedSample = true;
            SupportLog::log(SupportLog::Event::AppOpen, QStringLiteral("launch"));
            SupportLog::log(SupportLog::Event::VpnOn, QStringLiteral("switch tap"));
            SupportLog::log(SupportLog::Event::VpnConnected, QStringLiteral("endpoint 198.51.100.1:51820"));
            SupportLog::log(SupportLog::Event::VpnVerified, QStringLiteral("handshake 0.4 s"));
        }
        // The sheets an alert's "smart", "logs" and "speedtest" ask for, up when the screen shows.
        if (name.startsWith(QLatin1String("home-sheet-"))) controller->setSheet(name.mid(11));
        // Leaving before handleAppear() means the first load is not started, and the screen stays
        // in its loading state.
        if (name == QLatin1String("home-loading")) return;
        // Comes last because it starts the load, which needs the scripts, the tunnel and the sheet
        // to be ready.
        controller->handleAppear();
    }

    // The updater's state of the update scenarios.
    void showUpdate(const QString &name)
    {
        if (name == QLatin1String("home-update-ready")) {
            updater.presentFoundUpdate({"3.2.0",
                                        "3.2",
                                        QStringLiteral("<ul><li>Быстрее подключается к серверам</li>"
                                                       "<li>Исправлены редкие обрывы в режиме Smart</li>"
                                                       "<li>Новые серверы</li></ul>"),
                                        {},
                                        false,
                                        {},
                                        0},
                                       update::UpdateStage::Installing, [](update::UpdateChoice) {});
        } else if (name == QLatin1String("home-update-download")) {
            // An update has to be found before its download can begin. The progress is then fixed:
            // 19u << 20 is 19 MiB of 48 MiB, so the bar stands at about 40 percent. The callbacks
            // are empty, as no real download answers them.
            updater.presentFoundUpdate({"3.2.0", "3.2", {}, {}, false, {}, 0}, update::UpdateStage::NotDownloaded,
                                       [](update::UpdateChoice) {});
            updater.beginDownload([] {});
            updater.setExpectedLength(48u << 20);
            updater.addReceivedBytes(19u << 20);
        } else if (name == QLatin1String("home-update-failed")) {
            // The update is announced first so that the failure has a version to belong to;
            // finishing the install with an error text then leads to the failed state.
            updater.configureMsiUpdate("3.2", "Доступна версия 3.2", "Обновление", "", true, "",
                                       "https://velmora.example/download", {});
            updater.finishMsiInstall(QStringLiteral("Не удалось проверить подпись обновления"));
        }
    }

    // What the scenario does once the screen shows it.
    void act(const QString &name)
    {
        // Goes through the controller as a tap on the switch would, so the modal comes from the
        // controller's own logic.
        if (name == QLatin1String("home-delay-modal")) controller->onSwitchToggled(true);
        if (name == QLatin1String("home-server-change") || name == QLatin1String("home-vpn-permission")) {
            // The script must be there before changeServer() asks for the new key. Both scenarios
            // get the same key, and what build() set on the tunnel decides whether the connection
            // hangs or the install is refused.
            api.changeScript = {[] { return keyResponse(R"({"keyData":"[Interface]\nAddress = 10.0.0.9/32"})"); }};
            controller->changeServer();
        }
        // These are the scenarios whose scheduler is the manual clock. An alert scenario added
        // under another name needs this step too, or its card will not appear.
        if (name == QLatin1String("home-alert") || name == QLatin1String("home-alert-image") ||
            name == QLatin1String("home-alert-bottom"))
            clock.advance(std::chrono::milliseconds(1000));
    }
};

class HomePage final : public gallery::Page {
public:
    bool open() override
    {
        ui::OverlayCenter::setShared(&m_center);
        ui::installKit(m_engine);
        routing::installRoutingImageProviders(m_engine);
        IconCache::Options cacheOptions;
        // The cache keeps using this transport, so m_pictures is declared before m_icons and
        // outlives it.
        cacheOptions.transport = &m_pictures;
        m_icons = std::make_unique<IconCache>(cacheOptions);
        IconCache::install(m_icons.get());
        IconCache::installImageProvider(m_engine);
        HomeCards::setExtensionSource({[] { return g_extension; }, [] {}, 15});
        // The kit, the image providers and the extension source are set up before this, since the
        // view relies on them. The component is compiled once and reused for each scenario's view.
        m_component = std::make_unique<QQmlComponent>(
            &m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Home/qml/HomeView.qml")));
        if (m_component->isError()) {
            std::fprintf(stderr, "%s\n", qPrintable(m_component->errorString()));
            return false;
        }
        m_window = gallery::makeCanvasWindow(m_engine);
        return m_window != nullptr;
    }
    ~HomePage() override
    {
        // The view leaves before the window it is placed in, and the shared overlay centre is
        // withdrawn after both, so neither is left without it while still alive.
        m_view.reset();
        m_window.reset();
        ui::OverlayCenter::setShared(nullptr);
    }

    QStringList scenarios() const override { return kScenarios; }
    int settleMs(const QString &) const override { return 900; }
    QImage picture(const QString &) override { return m_window->grabWindow(); }
    QQuickWindow *window() const override { return m_window.get(); }

    void show(const QString &name) override
    {
        // The old view goes first because it holds a pointer to the old controller, which is
        // destroyed further down when m_scenario is replaced.
        m_view.reset();
        // A dialog an earlier scenario raised goes with it.
        m_center.dismissDialog();
        auto next = std::make_unique<Scenario>();
        next->build(name);
        // Registers the new controller while the old one is still alive, so the registered pointer
        // does not lead to a destroyed object in between.
        HomeController::install(next->controller.get());
        // Passed as initial properties so that the view's bindings find the controller and the
        // banner model from their first evaluation.
        QVariantMap initial{{QStringLiteral("c"), QVariant::fromValue<QObject *>(next->controller.get())},
                            {QStringLiteral("updateBanner"), QVariant::fromValue<QObject *>(&next->updateBanner)},
                            {QStringLiteral("tabActive"), false}};
        // The caller owns an object made this way, hence the unique_ptr.
        m_view.reset(qobject_cast<QQuickItem *>(m_component->createWithInitialProperties(initial)));
        gallery::place(m_view.get(), m_window.get());
        // The previous scenario, with its controller and ports, is destroyed here, after its view
        // is gone and the new controller has been installed.
        m_scenario = std::move(next);
        // The first load runs on the next turns of the event loop.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        // Runs after the event loop has turned, because an alert's one-second delay counts from
        // the answer: moving the clock before the answer had arrived would not bring the card up.
        m_scenario->act(name);
        // The lower alert slot lies under the status card: the picture shows it scrolled there.
        if (name == QLatin1String("home-alert-bottom")) {
            // Gives the card that act() has just brought up a turn to enter the layout, so that
            // the content is tall enough to scroll to.
            QCoreApplication::processEvents();
            if (auto *scroller = m_view->findChild<QQuickItem *>(QStringLiteral("homeScroller")))
                scroller->setProperty("contentY", 330);
        }
    }

private:
    ui::OverlayCenter m_center{ui::OverlayEnvironment{nullptr, {}, {}, [] { return true; }, [] { return false; }}};
    // Declared before the component, the view and the window, and therefore destroyed after them.
    QQmlApplicationEngine m_engine;
    PictureTransport m_pictures;
    std::unique_ptr<IconCache> m_icons;
    std::unique_ptr<QQmlComponent> m_component;
    std::unique_ptr<Scenario> m_scenario;
    std::unique_ptr<QQuickItem> m_view;
    std::unique_ptr<QQuickWindow> m_window;
};

} // namespace gallery::homepage

std::unique_ptr<gallery::Page> gallery::makeHomePage()
{
    return std::make_unique<homepage::HomePage>();
}
