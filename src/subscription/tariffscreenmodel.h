#pragma once

#include "api/models/optionsconfig.h"
#include "subscription/optionsviewmodel.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace subscription {

// The tariff screen (the paywall): the plans of the "tariffs" block as cards, the selection, the
// one-time consent to automatic renewal (offered at most three times per user), the payment sheet
// and what happens when it closes. The payment request itself is the view model's. Main thread.
class TariffScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString titleLabel READ titleLabel CONSTANT)
    Q_PROPERTY(QString descriptionLabel READ descriptionLabel CONSTANT)
    // {name, badge, oldPrice, currentPrice, hasDetail, trailing, spoken} per plan, in server order.
    Q_PROPERTY(QVariantList plans READ plans CONSTANT)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString footnote READ footnote NOTIFY selectionChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(QString continueTitle READ continueTitle NOTIFY isProcessingChanged)
    Q_PROPERTY(bool consentShown READ consentShown NOTIFY consentShownChanged)
    // The page of the payment sheet; empty while no sheet is up.
    Q_PROPERTY(QUrl paymentUrl READ paymentUrl NOTIFY paymentUrlChanged)
public:
    static constexpr int consentMaxShows = 3;
    inline static const QString consentCountKey = QStringLiteral("autorenew_consent_shown_count");

    // On the tariffs block of the published main configuration.
    explicit TariffScreenModel(QObject *parent = nullptr);
    TariffScreenModel(std::optional<api::OptionsConfig> options, PaymentServices services, QObject *parent = nullptr);

    OptionsViewModel &viewModel() { return m_viewModel; }
    QString titleLabel() const;
    QString descriptionLabel() const;
    QVariantList plans() const;
    int selectedIndex() const { return m_viewModel.selectedIndex().value_or(-1); }
    bool hasSelection() const { return m_viewModel.selectedOption().has_value(); }
    QString footnote() const;
    bool isProcessing() const { return m_viewModel.isProcessing(); }
    QString continueTitle() const;
    bool consentShown() const { return m_consentShown; }
    QUrl paymentUrl() const { return m_viewModel.webURLAddress(); }
    int consentShownCount() const;

    Q_INVOKABLE void appear();
    Q_INVOKABLE void select(int index);
    Q_INVOKABLE void continueTapped();
    Q_INVOKABLE void confirmConsent();
    Q_INVOKABLE void dismissConsent();
    Q_INVOKABLE void openTerms();
    // The payment sheet's callbacks.
    Q_INVOKABLE void pageShown();
    Q_INVOKABLE void pageCompleted();
    Q_INVOKABLE void pageBackAtRoot();
    // Escape on the page: it closes the page alone (the tariffs stay, with the plan chosen), and
    // has the payment checked as the sheet's other ways of closing do.
    Q_INVOKABLE void pageEscaped();
    Q_INVOKABLE void sheetDismissed();
    // A new main configuration was published.
    void configurationUpdated(const std::optional<api::APIResponse> &response);

signals:
    void selectionChanged();
    void isProcessingChanged();
    void consentShownChanged();
    void paymentUrlChanged();

private:
    void startPayment();
    void setConsentShown(bool shown);

    PaymentServices m_s;
    std::optional<api::OptionsConfig> m_options;
    OptionsViewModel m_viewModel;
    bool m_consentShown = false;
    bool m_sheetWasUp = false;
};

} // namespace subscription
