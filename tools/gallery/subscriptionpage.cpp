// The subscription page: the payment screens with fixed data, as a user sees them; the payment
// pages come from the service stand-in.
#include "shotwriter.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "subscription/paymentbrowserprocess.h"
#include "subscription/servicemanagementmodel.h"
#include "subscription/subscriptiondialogs.h"
#include "subscription/subpanelmodel.h"
#include "subscription/tariffscreenmodel.h"
#include "subscription/webengine.h"
#include "ui/kit/theme.h"
#include "ui/kit/uikit.h"
#include "ui/overlay/overlaycenter.h"
#include "ui/overlay/overlaydialog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTcpServer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cstdio>
#include <functional>

namespace gallery::subscriptionpage {

using namespace subscription;

// The service stand-in beside this program serves the payment pages; the web engine trusts its
// test root through the private home's certificate database.
struct Standin {
    QProcess process;
    QString origin;
    bool start()
    {
        process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/velmora_service_standin"));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        if (!process.waitForStarted(5000) || !process.waitForReadyRead(10000)) return false;
        const QJsonObject ready = QJsonDocument::fromJson(process.readLine()).object();
        origin = QStringLiteral("https://127.0.0.1:%1").arg(ready.value(QLatin1String("port")).toInt());
        const QString home = qEnvironmentVariable("HOME") + QStringLiteral("/.pki/nssdb");
        QDir().mkpath(home);
        const QString db = QStringLiteral("sql:") + home;
        // Made once: asked to make it again, certutil asks the terminal for the database's password.
        if (!QFileInfo::exists(home + QStringLiteral("/cert9.db")))
            QProcess::execute(QStringLiteral("certutil"), {"-N", "-d", db, "--empty-password"});
        return QProcess::execute(QStringLiteral("certutil"), {"-A", "-d", db, "-n", "standin", "-t", "C,,", "-i",
                                                              ready.value(QLatin1String("ca")).toString()}) == 0;
    }
    ~Standin()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(3000)) process.kill();
        process.waitForFinished(1000);
    }
};

api::OptionsConfig tariffs()
{
    api::OptionsConfig o;
    auto plan = [](const char *name, const char *price, const char *high, const char *code) {
        api::OptionsConfig::FeatureMode p;
        p.name = QString::fromUtf8(name);
        p.priceCurrent = QString::fromUtf8(price);
        p.priceHigh = QString::fromUtf8(high);
        p.modeType = QString::fromUtf8(code);
        return p;
    };
    o.plans = QList<api::OptionsConfig::FeatureMode>{plan("Месяц", "299", "399", "month"),
                                                     plan("3 месяца", "799", "1 197", "three"),
                                                     plan("Год", "2 490", "4 788", "year")};
    o.depend = api::OptionsConfig::ModeDependencies{};
    o.depend->titleLabel = QStringLiteral("Выберите тариф");
    o.depend->descriptionLabel = QStringLiteral("Доступ ко всем серверам без ограничений скорости");
    o.depend->aboutViewTwo =
        QStringLiteral("Подписка продлевается автоматически. Отключить автопродление можно в настройках.");
    o.depend->format = true;
    o.depend->activationAPI = QStringLiteral("https://velmora.test/pay");
    o.agreeReccur = true;
    return o;
}

api::SubPanel panel(const QString &state)
{
    api::SubPanel p;
    p.state = state;
    p.planName = QStringLiteral("Год");
    p.price = QStringLiteral("2 490 ₽");
    p.billingPeriod = QStringLiteral("год");
    p.validUntil = 1788220800;
    if (state == QLatin1String("active_recurring")) p.canCancel = true;
    if (state == QLatin1String("expired") || state == QLatin1String("none"))
        p.primaryCta = api::SubPanel::PrimaryCTA{QStringLiteral("Купить подписку"), QStringLiteral("buy"), {}};
    if (state == QLatin1String("blocked")) p.primaryCta = api::SubPanel::PrimaryCTA{{}, QStringLiteral("support"), {}};
    if (state == QLatin1String("blocked"))
        p.subtitle = QStringLiteral("Доступ ограничен по решению службы безопасности.");
    QList<api::SubPanel::PaymentHistoryItem> history;
    auto item = [](qint64 date, const char *amount, const char *description, const char *status) {
        api::SubPanel::PaymentHistoryItem i;
        i.date = date;
        i.amount = QString::fromUtf8(amount);
        i.description = QString::fromUtf8(description);
        i.status = QString::fromUtf8(status);
        return i;
    };
    if (state != QLatin1String("none")) {
        history << item(1756684800, "2 490 ₽", "Подписка на год", "succeeded")
                << item(1754006400, "299 ₽", "Подписка на месяц", "pending")
                << item(1751328000, "299 ₽", "Подписка на месяц", "failed");
    }
    p.paymentHistory = history;
    return p;
}

const QStringList kScenarios{"tariff",        "consent",       "processing",  "browser",      "error-card",
                             "notice-bank",   "notice-silent", "notice-open", "panel-active", "panel-expired",
                             "panel-blocked", "panel-none",    "management"};

// The payment program's notices, over its payment page: a link to a bank's application that no
// application takes, one handed to the desktop that never said whether it opened it, and the
// question before an application off the program's list.
std::optional<ui::OverlayDialog> noticeOf(const QString &scenario)
{
    if (scenario == QLatin1String("notice-bank")) return bankAppMissingDialog();
    if (scenario == QLatin1String("notice-silent")) return desktopSilentDialog();
    if (scenario == QLatin1String("notice-open"))
        return openApplicationDialog(QStringLiteral("Банк Онлайн"), [](bool) {});
    return std::nullopt;
}

class SubscriptionPage final : public gallery::Page {
public:
    bool open() override
    {
        ui::OverlayCenter::setShared(&m_overlays);
        if (!m_standin.start()) {
            std::fprintf(stderr, "cannot start the service stand-in\n");
            return false;
        }
        const QString checkout = m_standin.origin + QStringLiteral("/pay/page/checkout");
        m_checkout = QUrl(checkout);
        platform::KeyValueStore::standard().setInt(TariffScreenModel::consentCountKey, 0);
        m_fake.currentResponse = [] { return std::optional<api::APIResponse>(); };
        m_fake.isActive = [] { return false; };
        m_fake.serviceDomains = [] { return QStringList{QStringLiteral("https://velmora.test")}; };
        m_fake.requestActivation = [checkout](QString, QString, QString) -> QCoro::Task<api::ActivationResponse> {
            co_return api::ActivationResponse{200, checkout, {}, {}};
        };
        m_fake.fetchMainConfig = []() -> QCoro::Task<api::APIResponse> { co_return api::APIResponse{}; };

        ui::installKit(m_engine);
        m_window = gallery::makeCanvasWindow(m_engine);
        return m_window != nullptr;
    }
    ~SubscriptionPage() override
    {
        m_screen.reset();
        m_window.reset();
        m_model.reset();
        ui::OverlayCenter::setShared(nullptr);
    }
    QStringList scenarios() const override { return kScenarios; }
    int settleMs(const QString &) const override { return 900; }
    QImage picture(const QString &name) override
    {
        // The payment page and its header are drawn by the payment program, in a window of its
        // own inside this one: that picture is taken from the screen, where both are.
        if (name == QLatin1String("browser")) {
            if (QScreen *screen = m_window->screen()) {
                const QImage shot = screen->grabWindow(m_window->winId()).toImage();
                if (!shot.isNull()) return shot;
            }
        }
        return m_window->grabWindow();
    }
    QQuickWindow *window() const override { return m_window.get(); }

    void show(const QString &name) override
    {
        m_screen.reset();
        m_model.reset();
        // A notice an earlier scenario raised goes with it.
        for (const QString &id : {bankAppMissingDialogId, desktopSilentDialogId, openApplicationDialogId})
            m_overlays.dismissDialog(id);
        const std::optional<ui::OverlayDialog> notice = noticeOf(name);
        QString source;
        QVariantMap properties;
        TariffScreenModel *tariff = nullptr;
        if (name == QLatin1String("tariff") || name == QLatin1String("consent") ||
            name == QLatin1String("processing") || name == QLatin1String("browser")) {
            platform::KeyValueStore::standard().setInt(TariffScreenModel::consentCountKey,
                                                       name == QLatin1String("consent") ? 0 : 3);
            auto screen = std::make_unique<TariffScreenModel>(tariffs(), m_fake);
            tariff = screen.get();
            properties.insert("model", QVariant::fromValue<QObject *>(tariff));
            source = QStringLiteral("TariffScreen.qml");
            m_model = std::move(screen);
        } else if (name == QLatin1String("error-card")) {
            // The page's web view starts the web engine here, in this process, as the payment
            // browser starts it in its own.
            beforeFirstPaymentPage();
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost);
            properties.insert("url", QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(probe.serverPort())));
            source = QStringLiteral("DetailWebView.qml");
        } else if (notice) {
            // The program draws its notices in its own window, over the page it shows.
            beforeFirstPaymentPage();
            properties.insert("url", m_checkout);
            source = QStringLiteral("DetailWebView.qml");
        } else if (name.startsWith(QLatin1String("panel-"))) {
            QString state = name.mid(6);
            if (state == QLatin1String("active")) state = QStringLiteral("active_recurring");
            auto sub = std::make_unique<SubPanelModel>(panel(state), m_fake);
            properties.insert("model", QVariant::fromValue<QObject *>(sub.get()));
            source = QStringLiteral("SubPanelView.qml");
            m_model = std::move(sub);
        } else {
            api::ServiceInfo info;
            info.planName = QStringLiteral("Год");
            info.price = QStringLiteral("2 490 ₽");
            info.billingPeriod = QStringLiteral("каждый год");
            info.nextBillingDate = QDateTime::fromSecsSinceEpoch(1788220800);
            info.isActive = true;
            auto management = std::make_unique<ServiceManagementModel>(m_fake, info);
            properties.insert("model", QVariant::fromValue<QObject *>(management.get()));
            source = QStringLiteral("ServiceManagementView.qml");
            m_model = std::move(management);
        }
        QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Subscription/") + source));
        m_screen.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties)));
        if (!m_screen) std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        gallery::place(m_screen.get(), m_window.get());
        if (tariff && name == QLatin1String("consent")) tariff->continueTapped();
        if (tariff && name == QLatin1String("processing")) tariff->viewModel().setProcessing(true);
        if (tariff && name == QLatin1String("browser")) tariff->continueTapped();
        // The payment program shows its window (it starts the web engine first), then the page
        // needs the engine's time. On a loaded machine its first start may take longer than the
        // page waits for its window: the page ends it and shows its error card, and the program
        // is started again, as the card's "Повторить" does (its files are read by then).
        if (name == QLatin1String("browser")) {
            constexpr int kStarts = 3;
            QDeadlineTimer start(kStarts * (PaymentBrowserProcess::kFirstFrameDeadline.count() + 5'000));
            int starts = 1;
            while (!paymentWindowShown() && !start.hasExpired()) {
                gallery::settle(100);
                QQuickItem *browser = paymentBrowser();
                if (browser && browser->property("failed").toBool() && starts < kStarts) {
                    std::fprintf(stderr, "the payment program showed no window in time; it is started again\n");
                    QMetaObject::invokeMethod(browser, "retry");
                    ++starts;
                }
            }
            if (!paymentWindowShown()) std::fprintf(stderr, "the payment program showed no window\n");
        }
        if (name == QLatin1String("browser") || name == QLatin1String("error-card") || notice) gallery::settle(5000);
        if (notice) {
            // The program's page, in a window of its own over the browser, makes way for its
            // notices: the notice lies over the browser's header and an empty page.
            if (auto *page = m_screen ? m_screen->findChild<QQuickItem *>(QStringLiteral("paymentWebView")) : nullptr)
                page->setVisible(false);
            m_overlays.present(*notice);
        }
    }

private:
    // The payment page's item that holds the program (PaymentBrowserProcess).
    QQuickItem *paymentBrowser() const
    {
        std::function<QQuickItem *(QQuickItem *)> find = [&find](QQuickItem *item) -> QQuickItem * {
            if (!item) return nullptr;
            if (item->objectName() == QLatin1String("paymentBrowser")) return item;
            for (QQuickItem *child : item->childItems())
                if (QQuickItem *found = find(child)) return found;
            return nullptr;
        };
        return find(m_window ? m_window->contentItem() : nullptr);
    }
    // Whether the payment program's window is up over the payment page.
    bool paymentWindowShown() const
    {
        const QQuickItem *browser = paymentBrowser();
        return browser && browser->property("windowShown").toBool();
    }

    ui::OverlayCenter m_overlays;
    Standin m_standin;
    PaymentServices m_fake;
    QUrl m_checkout;
    std::unique_ptr<QObject> m_model;
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<QQuickItem> m_screen;
};

} // namespace gallery::subscriptionpage

void gallery::beforeSubscriptionApplication()
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    subscription::prepareWebEngine();
}

std::unique_ptr<gallery::Page> gallery::makeSubscriptionPage()
{
    return std::make_unique<subscriptionpage::SubscriptionPage>();
}
