#pragma once

#include "api/models/subpanel.h"
#include "subscription/paymentservices.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace subscription {

// The subscription panel: the server's "sub_panel" block as a status card, one action button and
// the payment history, and switching auto-renewal off. The block is replaced by every published
// main configuration that carries one and by refresh(). Main thread.
class SubPanelModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString stateTitle READ stateTitle NOTIFY panelChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY panelChanged)
    // "green", "orange", "red" or "blue".
    Q_PROPERTY(QString stateColor READ stateColor NOTIFY panelChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY panelChanged)
    // {title, value} rows under the divider; empty when the card shows no details.
    Q_PROPERTY(QVariantList details READ details NOTIFY panelChanged)
    Q_PROPERTY(bool showsCancelButton READ showsCancelButton NOTIFY panelChanged)
    Q_PROPERTY(bool showsPrimaryButton READ showsPrimaryButton NOTIFY panelChanged)
    Q_PROPERTY(QString primaryButtonTitle READ primaryButtonTitle NOTIFY panelChanged)
    // "purchase" (filled accent) or "support" (card colour).
    Q_PROPERTY(QString primaryButtonStyle READ primaryButtonStyle NOTIFY panelChanged)
    // {date, description, amount, status, symbol} per payment, in the server's order.
    Q_PROPERTY(QVariantList history READ history NOTIFY panelChanged)
public:
    enum class PanelState { ActiveRecurring, ActiveManual, Expired, None, Refunded, Blocked };
    enum class CTAAction { Buy, Renew, Cancel, Support, None };

    // On the published main configuration's block (an empty one when there is none).
    explicit SubPanelModel(QObject *parent = nullptr);
    SubPanelModel(api::SubPanel panel, PaymentServices services, QObject *parent = nullptr);

    const api::SubPanel &panel() const { return m_panel; }
    void setPanel(const api::SubPanel &panel);

    static PanelState parseState(const QString &state);
    PanelState state() const { return parseState(m_panel.state); }
    bool isActiveState() const;
    CTAAction ctaAction() const;

    QString stateTitle() const;
    QString statusText() const;
    QString stateColor() const;
    QString subtitle() const { return m_panel.subtitle.value_or(QString()); }
    std::optional<QString> priceText() const;
    std::optional<std::pair<QString, QString>> dateRow() const;
    QVariantList details() const;
    bool showsCancelButton() const { return m_panel.canCancel.value_or(false); }
    bool showsPrimaryButton() const;
    QString primaryButtonTitle() const;
    QString primaryButtonStyle() const;
    QVariantList history() const;

    Q_INVOKABLE void appear();
    Q_INVOKABLE void historyShown();
    Q_INVOKABLE void primaryTapped();
    Q_INVOKABLE void cancelTapped();
    Q_INVOKABLE void refresh();
    QCoro::Task<> reload();

signals:
    void panelChanged();
    // No usable link: the presenter's purchase action (the tariff screen) or support action.
    void purchaseRequested();
    void supportRequested();

private:
    void openCTA();

    PaymentServices m_s;
    api::SubPanel m_panel;
    bool m_didReportPaymentHistory = false;
};

} // namespace subscription
