#pragma once

#include "api/models/optionsconfig.h"
#include "subscription/paymentservices.h"

#include <QObject>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <optional>

namespace subscription {

// One payment page to present: a fresh id per item, so two items for the same address differ.
struct WebURLItem {
    QUuid id = QUuid::createUuid();
    QUrl url;
    bool fullscreen = true;
};

// Turns the chosen tariff into a payment page: checks the choice and the activation address,
// keeps requests at least 3 s apart, writes the pre-purchase snapshot, asks the service for a
// payment link and either hands the screen a page for the embedded browser, opens the link in
// the default browser, or explains the failure in the payment error dialog. Main thread.
class OptionsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isProcessing READ isProcessing WRITE setProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(bool didOpenPayment READ didOpenPayment NOTIFY didOpenPaymentChanged)
    Q_PROPERTY(QUrl webURL READ webURLAddress NOTIFY webURLChanged)
public:
    static constexpr std::chrono::milliseconds minimumRequestInterval{3000};

    explicit OptionsViewModel(PaymentServices services = {}, QObject *parent = nullptr);

    const std::optional<api::OptionsConfig::FeatureMode> &selectedOption() const { return m_selectedOption; }
    void setSelectedOption(std::optional<api::OptionsConfig::FeatureMode> plan) { m_selectedOption = std::move(plan); }
    std::optional<int> selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(std::optional<int> index) { m_selectedIndex = index; }

    bool isProcessing() const { return m_isProcessing; }
    void setProcessing(bool processing);
    bool didOpenPayment() const { return m_didOpenPayment; }
    const std::optional<WebURLItem> &webURL() const { return m_webURL; }
    QUrl webURLAddress() const { return m_webURL ? m_webURL->url : QUrl(); }
    void clearWebURL();
    bool closedViaBack() const { return m_closedViaBack; }
    void setClosedViaBack(bool value) { m_closedViaBack = value; }

    // Never throws: every outcome ends in the fields above or in one payment error dialog.
    QCoro::Task<> proceedToPayment(std::optional<api::OptionsConfig> options);

signals:
    void isProcessingChanged();
    void didOpenPaymentChanged();
    void webURLChanged();

private:
    void handleActivationResponse(const api::ActivationResponse &reply, const QString &plan);
    void handleActivationError(std::exception_ptr error, const QString &plan);
    std::optional<QUrl> usableLink(const api::ActivationResponse &reply) const;
    void failed(const QString &plan, const QString &reason, const QString &title, const QString &message);
    void pageOpened(const QString &plan);

    PaymentServices m_s;
    std::optional<api::OptionsConfig::FeatureMode> m_selectedOption;
    std::optional<int> m_selectedIndex;
    bool m_isProcessing = false;
    std::optional<WebURLItem> m_webURL;
    bool m_didOpenPayment = false;
    bool m_closedViaBack = false;
    // On the continuous clock, so that a changed wall clock neither blocks nor skips the wait.
    std::optional<std::chrono::nanoseconds> m_lastRequest;
};

} // namespace subscription
