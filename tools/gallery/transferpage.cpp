// The transfer page: the transfer and migration screens over scripted services.
#include "transfer/appmigrationmodel.h"
#include "transfer/transfercontroller.h"

#include "shotwriter.h"
#include "diagnostics/analyticsmanager.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/tasks/cancellation.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <memory>

namespace gallery::transferpage {

using namespace transfer;

// Differs from the ID that deviceID reports below, so the entered account and this device are
// distinct.
const QString kOldID = QStringLiteral("8c1f3a2e-1b4d-4c6e-9f00-123456789abc");

// The state a scenario runs on, together with the two models built over it. The service lambdas
// keep a pointer to this object, so it must stay at one address while a model lives. defaults and
// analytics are declared before the models and are therefore destroyed after them.
struct Scenario {
    platform::KeyValueStore defaults;
    AnalyticsManager analytics;
    std::optional<api::APIResponse> response;
    // Called when a request runs, not when services() is built, so build() can replace the answer
    // even after a controller holds the services. moveAnswer works the same way.
    std::function<api::MoveCodeResponse()> codeAnswer = [] {
        api::MoveCodeResponse r;
        r.status = true;
        r.expiresMin = 10;
        return r;
    };
    std::function<api::TransferResponse()> moveAnswer = [] { return api::TransferResponse{}; };
    // While set, the code request sleeps for an hour before answering, far beyond the 1200 ms the
    // page settles for.
    bool hangRequests = false;
    std::unique_ptr<TransferController> transfer;
    std::unique_ptr<AppMigrationModel> migration;

    // Each model gets its own TransferServices, yet both share this object's response, answers,
    // defaults and analytics through the captured pointer.
    TransferServices services()
    {
        TransferServices s;
        s.currentResponse = [this] { return response; };
        // The callback is dropped, so a model is not told about a later change of response;
        // build() sets it before creating the models.
        s.watchResponse = [](QObject *, std::function<void()>) {};
        s.requestMoveCode = [this](QString) -> QCoro::Task<api::MoveCodeResponse> {
            if (hangRequests) co_await platform::sleepFor(std::chrono::hours(1));
            co_return codeAnswer();
        };
        s.moveSubscription = [this](QString, QString) -> QCoro::Task<api::TransferResponse> { co_return moveAnswer(); };
        s.fetchMainConfig = []() -> QCoro::Task<> { co_return; };
        s.deviceID = [] { return QStringLiteral("3f6a91c2-58e4-4b7d-a1c9-0e2d7b5f4a18"); };
        s.copyText = [](const QString &) {};
        s.pasteText = [] { return std::optional<QString>(); };
        s.showSuccessToast = [](const QString &) {};
        s.openExternal = [](const QString &) { return true; };
        s.post = [](const QString &) {};
        s.logTransfer = [](const QString &) {};
        s.logMigration = [](const QString &) {};
        s.defaults = &defaults;
        s.analytics = &analytics;
        return s;
    }

    void build(const QString &name)
    {
        // The window still points at the old models until show() hands it the new ones, so they
        // are left to the event loop to delete instead of being destroyed here.
        if (transfer) transfer.release()->deleteLater();
        if (migration) migration.release()->deleteLater();
        // Without this the step flags written for migration-code would carry over into the next
        // scenario.
        for (const QString &key : defaults.keys())
            defaults.remove(key);
        response.reset();
        hangRequests = false;
        // The word and the wait are captured by value because the answer outlives this call. With
        // 90 the reply carries waitMinutes 90; without the argument the field stays empty.
        const auto failWith = [this](const char *word, std::optional<qint64> wait = std::nullopt) {
            codeAnswer = [word, wait] {
                api::MoveCodeResponse r;
                r.status = false;
                r.typeError = QString::fromLatin1(word);
                r.waitMinutes = wait;
                return r;
            };
        };
        if (name == QLatin1String("transfer-has-subscription")) {
            api::APIResponse r;
            r.main.subActive = true;
            r.main.subExpireTs = 1'801'958'400;
            response = r;
        }
        if (name == QLatin1String("transfer-requesting")) hangRequests = true;
        if (name == QLatin1String("transfer-failure-wait")) failWith("gen_limit", 90);
        if (name == QLatin1String("transfer-failure-have-sub")) failWith("have_sub");

        transfer = std::make_unique<TransferController>(services());
        if (name == QLatin1String("transfer-id-filled")) transfer->setInputID(kOldID);
        // These scenarios lie past the ID step, so the ID is submitted as well; transfer-id-filled
        // stops one step earlier, with the ID entered only.
        if (name == QLatin1String("transfer-requesting") || name.startsWith(QLatin1String("transfer-failure")) ||
            name.startsWith(QLatin1String("transfer-code")) || name == QLatin1String("transfer-success")) {
            transfer->setInputID(kOldID);
            transfer->submitID();
        }
        if (name == QLatin1String("transfer-code-expired")) {
            codeAnswer = [] {
                api::MoveCodeResponse r;
                r.status = true;
                r.expiresMin = 0;
                return r;
            };
        }
        if (name == QLatin1String("transfer-code-wrong")) {
            // Set after submitID() but still in time, since the code is typed by afterShown(),
            // which runs later from a timer.
            moveAnswer = [] {
                api::TransferResponse r;
                r.status = false;
                r.typeError = QStringLiteral("wrong_code");
                r.attemptsLeft = 2;
                return r;
            };
        }
        if (name == QLatin1String("transfer-success")) {
            moveAnswer = [] {
                api::TransferResponse r;
                r.status = true;
                r.dateSub = QStringLiteral("15-03-2027");
                return r;
            };
        }

        MigrationSource source;
        api::MigrationConfig block;
        block.link = QStringLiteral("https://velmora.com/new");
        block.codePollSec = 0;
        source.config = [block] { return std::optional<api::MigrationConfig>(block); };
        const bool withCode = name == QLatin1String("migration-code");
        source.transferCode = [withCode] {
            return withCode ? std::optional<QString>(QStringLiteral("482915")) : std::nullopt;
        };
        source.requestCode = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        if (withCode) {
            // Written before the model is constructed, so the flags are already in the store when
            // it first looks.
            defaults.setBool(QStringLiteral("migrationStepInstallTapped"), true);
            defaults.setBool(QStringLiteral("migrationStepIdCopied"), true);
        }
        migration = std::make_unique<AppMigrationModel>(source, services());
    }

    // What the code scenarios type once the code step is up.
    void afterShown(const QString &name)
    {
        if (name == QLatin1String("transfer-code")) transfer->userEditedCode(QStringLiteral("482"));
        // Both scenarios type the same digits; they end differently because build() gave them
        // different move answers.
        if (name == QLatin1String("transfer-code-wrong") || name == QLatin1String("transfer-success"))
            transfer->userEditedCode(QStringLiteral("11111"));
    }
};

class TransferPage final : public gallery::Page {
public:
    bool open() override
    {
        m_window = gallery::loadWindow(m_engine, "qrc:/qt/qml/Velmora/Gallery/TransferGallery.qml");
        return m_window != nullptr;
    }
    // Reads the list from the QML window, so open() must have succeeded first.
    QStringList scenarios() const override { return m_window->property("scenarios").toStringList(); }
    void show(const QString &name) override
    {
        // Clearing the name first makes the later assignment a change even when the same scenario
        // is shown twice. The name is set again only after both models are in place.
        m_window->setProperty("current", QString());
        m_scenario.build(name);
        m_window->setProperty("transferModel", QVariant::fromValue<QObject *>(m_scenario.transfer.get()));
        m_window->setProperty("migrationModel", QVariant::fromValue<QObject *>(m_scenario.migration.get()));
        m_window->setProperty("current", name);
        // The window is the timer's context, so the call is dropped if the window is destroyed
        // first. At 150 ms it comes well before the picture, which waits 1200 ms.
        QTimer::singleShot(150, m_window, [this, name] { m_scenario.afterShown(name); });
    }
    int settleMs(const QString &) const override { return 1200; }
    QImage picture(const QString &) override { return m_window->grabWindow(); }
    QQuickWindow *window() const override { return m_window; }

private:
    // Declared before the engine so that it is destroyed after it: the QML objects go while the
    // models they are bound to still exist.
    Scenario m_scenario;
    QQmlApplicationEngine m_engine;
    QQuickWindow *m_window = nullptr;
};

} // namespace gallery::transferpage

std::unique_ptr<gallery::Page> gallery::makeTransferPage()
{
    return std::make_unique<transferpage::TransferPage>();
}
