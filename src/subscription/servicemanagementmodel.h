#pragma once

#include "api/models/serviceuser.h"
#include "subscription/paymentservices.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace subscription {

// The subscription management screen. When the published main configuration carries the
// subscription panel block the screen shows the panel; otherwise its own face: the plan from
// "service_user", the auto-renewal switch-off and the payment history, loaded by the screen
// itself. Main thread.
class ServiceManagementModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool showsPanel READ showsPanel NOTIFY faceChanged)
    Q_PROPERTY(bool hasService READ hasService NOTIFY serviceChanged)
    Q_PROPERTY(bool isActive READ isActive NOTIFY serviceChanged)
    Q_PROPERTY(QString cardTitle READ cardTitle NOTIFY serviceChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY serviceChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY serviceChanged)
    Q_PROPERTY(QVariantList history READ history NOTIFY serviceChanged)
public:
    struct HistoryRow {
        QString id;
        QDateTime date;
        QString amount;
        QString description;
        QString status;
    };

    explicit ServiceManagementModel(QObject *parent = nullptr);
    ServiceManagementModel(PaymentServices services, std::optional<api::ServiceInfo> preview = std::nullopt,
                           QObject *parent = nullptr);

    bool showsPanel() const;
    bool hasService() const { return m_service.has_value(); }
    bool isActive() const { return m_service && m_service->isActive; }
    const std::optional<api::ServiceInfo> &service() const { return m_service; }
    QString cardTitle() const;
    QString statusText() const;
    // "d MMMM yyyy" of the next charge; none without one.
    std::optional<QString> formattedNextBillingDate() const;
    QVariantList rows() const;
    QVariantList history() const;

    Q_INVOKABLE void appear();
    // The refresh action: always asks the service, never only the published answer.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void historyShown();
    Q_INVOKABLE void cancelTapped();
    // The panel's purchase action: the tariff screen (or the store) opens.
    Q_INVOKABLE void openPaywall();
    // Chooses the face again (the screen's content was rebuilt).
    Q_INVOKABLE void rebuild() { emit faceChanged(); }
    // With `fresh` false the published answer is used when it holds the plan.
    QCoro::Task<> loadServiceData(bool fresh = false);

signals:
    void faceChanged();
    void serviceChanged();

private:
    void apply(const api::ServiceUser &user, bool keepHistoryWhenAbsent);

    PaymentServices m_s;
    std::optional<api::ServiceInfo> m_preview;
    std::optional<api::ServiceInfo> m_service;
    QList<HistoryRow> m_history;
    bool m_didReportPaymentHistory = false;
};

} // namespace subscription
