// The update page: the update screen in its states (ready, checking, downloading, failed, the
// soft screen with its skip button) and the update banner, as a user sees them.
#include "shotwriter.h"

#include "api/models/endpointresponses.h"
#include "platform/defaults/keyvaluestore.h"
#include "ui/kit/theme.h"
#include "ui/kit/uikit.h"
#include "update/appupdater.h"
#include "update/appversionchecker.h"
#include "update/updatestatus.h"

#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace gallery::updatepage {

// Text that is not valid JSON becomes an empty object, and an object the parser rejects becomes a
// default response, so the caller gets a usable value either way.
api::AppVersionResponse answer(const char *json)
{
    return api::AppVersionResponse::fromJson(QJsonDocument::fromJson(json).object())
        .value_or(api::AppVersionResponse{});
}

// Puts the updater into the named state.
void setState(update::AppUpdater &u, const QString &state)
{
    // One updater serves all scenes, so what an earlier scene left is cleared first. A state
    // without a branch below, such as "idle", ends with just this clearing.
    u.dismissInstallation();
    u.dismissFailure();
    u.clearMsiUpdate();
    if (state == QLatin1String("checking")) {
        u.beginUserInitiatedCheck([] {});
    } else if (state == QLatin1String("downloading")) {
        u.presentFoundUpdate({QStringLiteral("3.2.0"), QStringLiteral("3.2.0"), {}, {}, false, {}, 0},
                             update::UpdateStage::NotDownloaded, [](update::UpdateChoice) {});
        // The download builds on the update presented just above. With 12582912 of 52428800 bytes
        // received, the progress stands at 24 percent.
        u.beginDownload([] {});
        u.setExpectedLength(52428800);
        u.addReceivedBytes(12582912);
    } else if (state == QLatin1String("failed")) {
        u.handleUpdaterError(update::UpdateError::make(update::UpdateErrorCode::SignatureFailed), [] {});
    } else if (state == QLatin1String("available")) {
        u.configureMsiUpdate(QStringLiteral("3.2.0"), QStringLiteral("Вышла новая версия"),
                             QStringLiteral("Установка проходит прямо в приложении и занимает около минуты."),
                             QStringLiteral("Обновить"), true, QStringLiteral("https://updates.example/v.update"),
                             QString(), {});
    }
}

// A row of the scene table: the server answer fed to the checker, the state word for setState()
// and the QML source to render. The pointers refer to constants that last for the whole run.
struct Scene {
    const char *name;
    const char *answer;
    const char *state;
    const char *qml;
};

// The gate is declared after the text and fills the same rectangle, so whatever it shows is drawn
// over the main screen.
const char *const kGate = "import QtQuick\nimport Velmora.Ui\nimport Velmora.Updates\n"
                          "Rectangle { width: 393; height: 700; color: Theme.groupedBackground\n"
                          "  Text { x: 24; y: 80; text: 'Главный экран'; font.pixelSize: 28; color: Theme.label }\n"
                          "  UpdateGate { anchors.fill: parent } }";
// The widths leave equal margins in the 393 wide canvas: 16 + 361 + 16 for the banner and 24 + 345
// + 24 for the progress block.
const char *const kBanner = "import QtQuick\nimport Velmora.Ui\nimport Velmora.Updates\n"
                            "Rectangle { width: 393; height: 200; color: Theme.groupedBackground\n"
                            "  UpdateBanner { x: 16; y: 16; width: 361 }\n"
                            "  UpdateProgressBlock { x: 24; y: 130; width: 345 } }";
const char *const kBlocking =
    R"({"update":{"update_mode":"blocking","update_link":"https://velmora.example/download",)"
    R"("update_message":"Эта версия больше не поддерживается. Обновите приложение, чтобы VPN продолжил работать."}})";
// The first four scenes share one blocking answer and differ by updater state alone. The banner
// scenes use an empty answer, so what they show comes from the updater.
const Scene kScenes[] = {
    {"update-force-ready", kBlocking, "idle", kGate},
    {"update-force-checking", kBlocking, "checking", kGate},
    {"update-force-downloading", kBlocking, "downloading", kGate},
    {"update-force-failed", kBlocking, "failed", kGate},
    {"update-soft-screen", R"({"update":{"update_type":"soft_screen","update_title":"Вышла версия 3.2"}})", "idle",
     kGate},
    {"update-banner-available", "{}", "available", kBanner},
    {"update-banner-downloading", "{}", "downloading", kBanner},
    {"update-banner-failed", "{}", "failed", kBanner},
};

class UpdatePage final : public gallery::Page {
public:
    bool open() override
    {
        // The previous store is kept for the destructor to put back. The page's own store and
        // status are installed before any QML is created, so the screens find them from the start.
        m_previousDefaults = &platform::KeyValueStore::standard();
        platform::KeyValueStore::setStandard(&m_defaults);
        update::UpdateStatus::setShared(&m_status);
        ui::Theme::shared().setReduceMotion(true);
        ui::installKit(m_engine);
        m_window = gallery::makeCanvasWindow(m_engine);
        return m_window != nullptr;
    }
    // What the page installed is its own only while it lives.
    ~UpdatePage() override
    {
        // The screen goes before the window it was placed in, and both go before the shared status
        // and store are withdrawn, so no live item is left over them.
        m_screen.reset();
        m_window.reset();
        update::UpdateStatus::setShared(nullptr);
        platform::KeyValueStore::setStandard(m_previousDefaults);
    }
    QStringList scenarios() const override
    {
        QStringList names;
        for (const Scene &scene : kScenes)
            names << QString::fromLatin1(scene.name);
        return names;
    }
    void show(const QString &name) override
    {
        // The old screen is destroyed before the checker and updater change, so it does not react
        // to the next scene's state. An unknown name leaves no screen, and picture() then returns
        // a null image.
        m_screen.reset();
        for (const Scene &scene : kScenes) {
            if (name != QLatin1String(scene.name)) continue;
            // The checker is also reused, so an answer with a different mode and a cooldown
            // replace the previous scene's result first. The cooldown key is then removed from the
            // store the checker works on, before the scene's own answer arrives.
            m_checker.handleVersionResponse(answer(R"({"update":{"update_mode":"other"}})"));
            m_checker.startCooldown();
            m_defaults.remove(QStringLiteral("softScreenUpdateCooldownUntil"));
            m_checker.handleVersionResponse(answer(scene.answer));
            setState(m_updater, QString::fromLatin1(scene.state));
            QQmlComponent component(&m_engine);
            component.setData(scene.qml, QUrl(QStringLiteral("qrc:/shots/%1.qml").arg(scene.name)));
            // The created item does not depend on the local component, and m_screen takes
            // ownership of it. A QML error or a root that is not an item gives null, which is
            // reported below.
            m_screen.reset(qobject_cast<QQuickItem *>(component.create()));
            if (!m_screen) {
                qWarning("%s", qPrintable(component.errorString()));
                return;
            }
            gallery::place(m_screen.get(), m_window.get());
        }
    }
    int settleMs(const QString &) const override { return 250; }
    QImage picture(const QString &) override { return m_screen ? m_window->grabWindow() : QImage(); }
    QQuickWindow *window() const override { return m_window.get(); }

private:
    // Declaration order matters from here on: the checker takes the addresses of the updater and
    // the store, and the status those of the updater and the checker. Destruction runs in reverse,
    // so each goes before what it points to.
    platform::KeyValueStore m_defaults;
    platform::KeyValueStore *m_previousDefaults = nullptr;
    update::AppUpdater m_updater{{}};
    update::AppVersionChecker m_checker{[this] {
        update::AppVersionChecker::Environment env;
        env.updater = &m_updater;
        env.defaults = &m_defaults;
        env.mainDomain = [] { return QStringLiteral("https://velmora.example"); };
        return env;
    }()};
    update::UpdateStatus m_status{{&m_updater, &m_checker, {}, {}, {}, {}}};
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<QQuickItem> m_screen;
};

} // namespace gallery::updatepage

std::unique_ptr<gallery::Page> gallery::makeUpdatePage()
{
    return std::make_unique<updatepage::UpdatePage>();
}
