#pragma once

#include "subscription/paymentservices.h"

#include <QObject>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace subscription {

inline const QString refreshMainAPI = QStringLiteral("RefreshMainAPI");
inline const QString storeCoverDismissed = QStringLiteral("StoreCoverDismissed");

// The one way into the service's store page: a cover over the main window with a spinner while
// the page's address is fetched ("st_open", at most 8 s), then the page in the payment browser,
// no earlier than 0.5 s after the launch. Without an enabled store page, or when the address does
// not come, the caller's native tariff screen opens instead. When the cover has gone, the rest of
// the application hears why. Main thread.
class StoreLauncher : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool sessionActive READ sessionActive NOTIFY sessionChanged)
    Q_PROPERTY(QUrl sessionUrl READ sessionUrl NOTIFY sessionChanged)
public:
    enum class CloseReason { BackNoPoll, FallbackNative, PaymentFlow };
    struct Session {
        QUuid id;
        std::optional<QUrl> url;
    };

    static constexpr std::chrono::milliseconds storeOpenTimeout{8000};
    static constexpr std::chrono::milliseconds sheetPresentDuration{500};

    explicit StoreLauncher(PaymentServices services = {}, QObject *parent = nullptr);
    ~StoreLauncher() override;

    static StoreLauncher &shared();
    static StoreLauncher *create(QQmlEngine *, QJSEngine *);

    const std::optional<Session> &session() const { return m_session; }
    bool sessionActive() const { return m_session.has_value(); }
    QUrl sessionUrl() const { return m_session && m_session->url ? *m_session->url : QUrl(); }
    CloseReason closeReason() const { return m_closeReason; }

    void launch(const QString &source, std::function<void()> openNative);
    // The presenter reports that the cover has gone from the screen.
    Q_INVOKABLE void handleCoverDismissed();
    // The page ended the payment flow ("Готово", the finish address).
    Q_INVOKABLE void pageCompleted();
    // The user left the cover: back at the first page, the error card's "Закрыть", or the header
    // while the address is still loading.
    Q_INVOKABLE void leftWithoutPaying();

signals:
    void sessionChanged();

private:
    QCoro::Task<> fetch(QUuid sessionId, std::shared_ptr<platform::CancellationSource> cancel);
    void openStorePage(QUuid sessionId, const QUrl &url, std::shared_ptr<platform::CancellationSource> cancel);
    QCoro::Task<> showPageAfterSpinner(QUuid sessionId, QUrl url, std::shared_ptr<platform::CancellationSource> cancel);
    void fallBackToNativePaywall();
    bool isCurrent(const QUuid &id) const { return m_session && m_session->id == id; }
    void setSession(std::optional<Session> session);
    void cancelFetch();

    PaymentServices m_s;
    std::optional<Session> m_session;
    CloseReason m_closeReason = CloseReason::BackNoPoll;
    std::function<void()> m_pendingOpenNative;
    std::shared_ptr<platform::CancellationSource> m_fetch;
    std::chrono::nanoseconds m_launchedAt{0};
};

} // namespace subscription
