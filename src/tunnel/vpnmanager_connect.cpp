// Connect, disconnect, reconnect and self-heal of the connection manager.

#include "diagnostics/analyticsmanager.h"
#include "onboarding/onboardingflow.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "tunnel/vpnmanager.h"

#include <QPointer>

namespace tunnel {

using platform::netext::VPNError;
using platform::netext::VPNStatus;

namespace {

const QString kSelfHealMaxPerDay = QStringLiteral("iosFixes.selfHealMaxPerDay");
const QString kReconnectWaitMs = QStringLiteral("iosFixes.reconnectWaitMs");
constexpr qint64 kDefaultReconnectWaitMs = 3000;

} // namespace

QCoro::Task<> VPNManager::connect(bool automatic)
{
    if (m_connectionState != ConnectionState::Disconnected) co_return;
    m_connectRequestedByUser = !automatic;
    if (!automatic && tuningFlag(kSelfHealMaxPerDay) >= 1)
        standard().setBool(QString::fromLatin1(kUserIntentOnKey), true);

    if (m_env.ensureSystemExtensionActive) {
        QPointer<VPNManager> guard(this);
        const bool active = co_await m_env.ensureSystemExtensionActive();
        // A refusal is published as the system-extension state; nothing else is said here.
        if (!guard || !active) co_return;
    }

    m_analyticsConnected = false;
    refreshLastServerIP();
    startTunnelAfterChecks();
}

void VPNManager::startTunnelAfterChecks()
{
    if (!m_lastServerIP || m_lastServerIP->isEmpty()) {
        const std::optional<QString> keyIP = currentKeyIP();
        if (keyIP && !keyIP->isEmpty()) {
            m_lastServerIP = keyIP;
            emit lastServerIPChanged();
        }
    }
    QPointer<VPNManager> guard(this);
    m_vpnViewModel->turnOnTunnel(0, std::nullopt, [guard](std::optional<VPNError> error) {
        if (guard) guard->handleConnectCompletion(std::move(error));
    });
}

void VPNManager::handleConnectCompletion(std::optional<VPNError> error)
{
    if (!error) return; // success shows up as status
    recheckConfiguration();
    QMap<QString, QString> parameters{
        {QStringLiteral("reason"), error->domain + QLatin1Char(':') + QString::number(error->code)}};
    if (OnboardingFlow::completedThisLaunch())
        parameters.insert(QStringLiteral("first_session"), QStringLiteral("true"));
    track(parameters);
    notifications().post(QString::fromLatin1(kVPNConnectionFailed),
                         {{QStringLiteral("object"), connectionErrorMessage(*error)}});
}

QString VPNManager::connectionErrorMessage(const VPNError &error)
{
    const QString code = QString::number(error.code);
    if (error.domain == QLatin1String("NEVPNErrorDomain")) {
        switch (error.code) {
        case 1:
            return QStringLiteral("Неверная конфигурация VPN. Получите новый ключ через \"Сменить сервер\".");
        case 2:
            return QStringLiteral("VPN конфигурация отключена. Попробуйте перезапустить приложение.");
        case 3:
            return QStringLiteral("Не удалось подключиться к серверу. Проверьте интернет-соединение.");
        case 4:
            return QStringLiteral("Конфигурация устарела. Получите новый ключ.");
        case 5:
            return QStringLiteral("Ошибка чтения конфигурации. Перезапустите приложение.");
        case 6:
            return QStringLiteral("Конфигурация не найдена. Получите VPN ключ заново.");
        default:
            return QStringLiteral("Ошибка VPN (код ") + code +
                   QStringLiteral("). Попробуйте позже или смените сервер.");
        }
    }
    if (error.domain == QLatin1String("NSURLErrorDomain")) {
        switch (error.code) {
        case -1001:
            return QStringLiteral("Превышено время ожидания. Проверьте скорость интернета.");
        case -1003:
            return QStringLiteral("Сервер не найден. Попробуйте сменить сервер.");
        case -1004:
            return QStringLiteral("Не удается подключиться к серверу. Проверьте firewall или смените сервер.");
        case -1005:
            return QStringLiteral("Соединение потеряно. Проверьте стабильность интернета.");
        case -1006:
            return QStringLiteral("Ошибка DNS. Попробуйте переключиться с WiFi на мобильный интернет (или наоборот).");
        case -1009:
            return QStringLiteral("Нет подключения к интернету. Проверьте WiFi или мобильные данные.");
        case -1020:
            return QStringLiteral("Мобильные данные отключены. Включите их в настройках iOS.");
        default:
            return QStringLiteral("Ошибка сети (код ") + code + QStringLiteral("). Проверьте подключение к интернету.");
        }
    }
    return QStringLiteral("Не удалось подключиться к VPN. ") + error.description;
}

VPNError VPNManager::reconnectTimeoutError()
{
    return VPNError{QStringLiteral("VelmoraTunnel"), 1,
                    QStringLiteral("VPN не успел отключиться, переподключение не выполнено. Включите его снова.")};
}

QCoro::Task<> VPNManager::disconnect()
{
    if (tuningFlag(kSelfHealMaxPerDay) >= 1) standard().setBool(QString::fromLatin1(kUserIntentOnKey), false);
    m_vpnViewModel->turnOffTunnel();
    m_vpnViewModel->stopTrafficTimer();
    co_return;
}

QCoro::Task<> VPNManager::reconnect()
{
    QPointer<VPNManager> guard(this);
    co_await disconnect();
    qint64 waitMs = tuningFlag(kReconnectWaitMs);
    if (waitMs < 1) waitMs = kDefaultReconnectWaitMs;
    const QDateTime deadline = clock().now().addMSecs(waitMs);
    platform::Scheduler &sched = scheduler();
    while (guard && m_connectionState != ConnectionState::Disconnected && clock().now() < deadline)
        co_await platform::sleepFor(kReconnectPoll, {}, sched);
    if (!guard) co_return;
    if (m_connectionState != ConnectionState::Disconnected) {
        // The tunnel is still going down: say so instead of leaving it down without a word.
        handleConnectCompletion(reconnectTimeoutError());
        co_return;
    }
    co_await connect(false);
}

QCoro::Task<> VPNManager::reconnectIfActive()
{
    if (m_connectionState == ConnectionState::Connected || m_connectionState == ConnectionState::Connecting) {
        track({{QStringLiteral("triggered"), QStringLiteral("true")}});
        co_await reconnect();
        co_return;
    }
    track({{QStringLiteral("triggered"), QStringLiteral("false")}});
}

QCoro::Task<> VPNManager::selfHealIfNeeded()
{
    const qint64 max = tuningFlag(kSelfHealMaxPerDay);
    if (max < 1) co_return;
    const qint64 limit = qMin<qint64>(max, kSelfHealDailyCap);

    if (!standard().boolValue(QString::fromLatin1(kUserIntentOnKey)).value_or(false)) co_return;
    if (!m_isConfigured) co_return;
    if (m_connectionState != ConnectionState::Disconnected) co_return;
    if (tunnelStatus() != VPNStatus::Disconnected) co_return;
    if (m_isServerChangeInProgress || m_selfHealInProgress) co_return;
    if (group().boolValue(QString::fromLatin1(kUserInitiatedStopKey)).value_or(false)) co_return;

    const double now = clock().nowSecsF();
    if (now - standard().doubleValue(QString::fromLatin1(kSelfHealLastTsKey)).value_or(0.0) < kSelfHealMinGapSecs)
        co_return;
    const QString today = localDayStamp(qint64(now));
    qint64 count = 0;
    if (standard().stringValue(QString::fromLatin1(kSelfHealDayKey)) == today) {
        count = standard().intValue(QString::fromLatin1(kSelfHealCountKey)).value_or(0);
        if (count >= limit) co_return;
    }
    standard().setString(QString::fromLatin1(kSelfHealDayKey), today);
    standard().setInt(QString::fromLatin1(kSelfHealCountKey), count + 1);
    standard().setDouble(QString::fromLatin1(kSelfHealLastTsKey), now);
    log(SupportLog::Event::VpnOn, QStringLiteral("self_heal state"));
    co_await connect(true);
}

} // namespace tunnel
