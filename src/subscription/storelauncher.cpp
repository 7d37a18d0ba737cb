/*
 * Runs one store session from the launch until the cover has gone. launch() opens the session with
 * a spinner, fetch() asks for the page's address, openStorePage() saves the snapshot, and
 * showPageAfterSpinner() puts the address into the session. The endings set m_closeReason first
 * and clear the session after it; handleCoverDismissed() then turns the reason into notifications
 * or the native tariff screen. Answers that come late are recognised by the session id and the
 * cancellation source.
 */
#include "subscription/storelauncher.h"

#include "api/client/networkservice.h"
#include "diagnostics/analyticsmanager.h"
#include "home/homesignals.h"
#include "platform/clock/clock.h"
#include "subscription/paysnapshot.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QPointer>

namespace subscription {

StoreLauncher::StoreLauncher(PaymentServices services, QObject *parent)
    : QObject(parent), m_s(PaymentServices::completed(std::move(services)))
{
}

StoreLauncher *StoreLauncher::create(QQmlEngine *, QJSEngine *)
{
    StoreLauncher *launcher = &shared();
    // The QML engine would otherwise own the object returned here and delete it, though C++ code
    // uses the same one through shared().
    QJSEngine::setObjectOwnership(launcher, QJSEngine::CppOwnership);
    return launcher;
}

StoreLauncher::~StoreLauncher()
{
    cancelFetch();
}

StoreLauncher &StoreLauncher::shared()
{
    // The application object becomes the parent, so the first call has to come after it is
    // created.
    static StoreLauncher *instance = new StoreLauncher({}, qApp);
    return *instance;
}

void StoreLauncher::setSession(std::optional<Session> session)
{
    m_session = std::move(session);
    emit sessionChanged();
}

void StoreLauncher::cancelFetch()
{
    if (m_fetch) m_fetch->cancel();
    m_fetch.reset();
}

// A call during a running session is dropped together with its `openNative`.
void StoreLauncher::launch(const QString &source, std::function<void()> openNative)
{
    Q_UNUSED(source)
    if (m_session) return;
    const std::optional<api::APIResponse> response = m_s.currentResponse();
    // An absent answer, block or flag counts as off; the native screen then opens at once and no
    // session starts.
    const bool storeEnabled = response && response->options && response->options->storePage &&
                              response->options->storePage->enabled.value_or(false) &&
                              response->options->accept.value_or(false);
    if (!storeEnabled) {
        if (openNative) openNative();
        return;
    }
    m_closeReason = CloseReason::BackNoPoll;
    m_pendingOpenNative = std::move(openNative);
    m_s.analytics->track({{QStringLiteral("screen"), QStringLiteral("store")}});
    m_s.logPaymentPageOpen(QString());
    const QUuid id = QUuid::createUuid();
    setSession(Session{id, std::nullopt});
    m_launchedAt = m_s.clock->continuous();
    // An earlier fetch belongs to a cover that is gone: it drops its answer by the session test.
    m_fetch = std::make_shared<platform::CancellationSource>();
    QPointer<StoreLauncher> self(this);
    // The source is captured by value: cancelFetch() resets m_fetch, and the task must still see
    // that its own source was cancelled.
    platform::startTask(this, [self, id, cancel = m_fetch]() -> QCoro::Task<> {
        if (self && !cancel->isCancelled()) co_await self->fetch(id, cancel);
    });
}

QCoro::Task<> StoreLauncher::fetch(QUuid sessionId, std::shared_ptr<platform::CancellationSource> cancel)
{
    QPointer<StoreLauncher> self(this);
    auto openStore = m_s.openStore;
    std::optional<api::StoreOpenResponse> answer;
    bool failed = false;
    try {
        std::function<QCoro::Task<api::StoreOpenResponse>(platform::CancellationToken)> request =
            [openStore, cancel](platform::CancellationToken timeout) -> QCoro::Task<api::StoreOpenResponse> {
            // Either the time limit or the user leaving ends the request.
            platform::CancellationSource either;
            const platform::CancelRegistration onTimeout = timeout.onCancel([either]() mutable { either.cancel(); });
            const platform::CancelRegistration onLeave =
                cancel->token().onCancel([either]() mutable { either.cancel(); });
            api::StoreOpenResponse response = co_await openStore(either.token());
            co_return response;
        };
        answer = co_await platform::withTimeout(request, storeOpenTimeout, *m_s.scheduler);
    } catch (...) {
        failed = true;
    }
    // Tested before the failure: a late error of a session that has ended must not close a newer
    // one or open the native screen.
    if (!self || cancel->isCancelled() || !isCurrent(sessionId)) co_return;
    if (failed || !answer) {
        fallBackToNativePaywall();
        co_return;
    }
    // The page opens only when `store` is 1 and the link gives an absolute address on one of the
    // service's domains. Anything else ends in the native tariff screen, and a refused host is
    // logged without the rest of its address.
    if (answer->store == 1 && answer->link && !answer->link->isEmpty()) {
        const QUrl url(api::NetworkService::httpsURLString(*answer->link), QUrl::StrictMode);
        if (url.isValid() && !url.isRelative()) {
            if (isServiceURL(url, m_s.serviceDomains())) {
                openStorePage(sessionId, url, cancel);
                co_return;
            }
            m_s.logRefusal(QStringLiteral("store host refused: ") + url.host());
        }
    }
    fallBackToNativePaywall();
}

void StoreLauncher::openStorePage(QUuid sessionId, const QUrl &url,
                                  std::shared_ptr<platform::CancellationSource> cancel)
{
    const std::optional<api::APIResponse> response = m_s.currentResponse();
    // Points into `response`, which has to stay alive until the snapshot is saved. Without a panel
    // the snapshot's state becomes "none" and its end date 0.
    const api::SubPanel *panel = response && response->subPanel ? &*response->subPanel : nullptr;
    savePaySnapshot(*m_s.defaults, *m_s.clock, panel ? std::optional<QString>(panel->state) : std::nullopt,
                    panel ? panel->validUntil : std::nullopt, QStringLiteral("store"), std::nullopt);
    m_s.analytics->trackPaymentPageOpened(QStringLiteral("store"));
    QPointer<StoreLauncher> self(this);
    platform::startTask(this, [self, sessionId, url, cancel]() -> QCoro::Task<> {
        if (self) co_await self->showPageAfterSpinner(sessionId, url, cancel);
    });
}

QCoro::Task<> StoreLauncher::showPageAfterSpinner(QUuid sessionId, QUrl url,
                                                  std::shared_ptr<platform::CancellationSource> cancel)
{
    QPointer<StoreLauncher> self(this);
    // An address that comes 200 ms after the launch waits another 300 ms. The rest is rounded up,
    // so 0.7 ms becomes 1 ms and the page does not appear early.
    const auto elapsed = m_s.clock->continuous() - m_launchedAt;
    if (elapsed < sheetPresentDuration) {
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(sheetPresentDuration - elapsed);
        const platform::CancellationToken token = cancel->token();
        co_await platform::sleepFor(rest, token, *m_s.scheduler);
        if (!self || cancel->isCancelled() || !isCurrent(sessionId)) co_return;
    }
    if (!self || !isCurrent(sessionId)) co_return;
    // The copy keeps the session's id, so isCurrent() still holds for it; only the address is new.
    Session session = *m_session;
    session.url = url;
    setSession(session);
    // The payment check is armed only once the page really has its address.
    armPaySnapshot(*m_s.defaults);
}

// The native screen is not opened here: m_pendingOpenNative waits until handleCoverDismissed()
// reports that the cover has gone.
void StoreLauncher::fallBackToNativePaywall()
{
    m_closeReason = CloseReason::FallbackNative;
    setSession(std::nullopt);
}

void StoreLauncher::pageCompleted()
{
    if (!m_session) return;
    m_closeReason = CloseReason::PaymentFlow;
    setSession(std::nullopt);
}

void StoreLauncher::leftWithoutPaying()
{
    if (!m_session) return;
    cancelFetch();
    m_closeReason = CloseReason::BackNoPoll;
    setSession(std::nullopt);
}

void StoreLauncher::handleCoverDismissed()
{
    // The close reason and the pending callback still belong to the open session, so they are left
    // alone and only the dismissal is announced.
    if (m_session) {
        m_s.post(storeCoverDismissed, {});
        return;
    }
    // Both are taken out and the fields reset before anything is called, so `openNative` or a
    // listener can call launch() again without its new state being overwritten.
    const CloseReason reason = m_closeReason;
    std::function<void()> openNative = std::move(m_pendingOpenNative);
    m_closeReason = CloseReason::BackNoPoll;
    m_pendingOpenNative = nullptr;
    cancelFetch();
    switch (reason) {
    case CloseReason::BackNoPoll:
        m_s.post(storeCoverDismissed, {});
        // Nothing was paid on this path, so the refresh is asked for with polling disallowed; the
        // payment path below sends no such limit.
        m_s.post(refreshMainAPI, {{QStringLiteral("allowPolling"), false}});
        break;
    case CloseReason::FallbackNative:
        if (openNative) openNative();
        break;
    case CloseReason::PaymentFlow:
        m_s.post(storeCoverDismissed, {});
        m_s.post(refreshMainAPI, {});
        m_s.post(home::switchToHome, {});
        break;
    }
}

} // namespace subscription
