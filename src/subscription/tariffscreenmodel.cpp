/*
 * Takes the user from choosing a plan to the end of the payment sheet. The choice is stored in the
 * embedded view model; continuing either raises the consent question or starts the payment task,
 * and the page address the view model then publishes puts the sheet up. The page callbacks take it
 * down again, with m_sheetWasUp making each closing count once. Unless the user went back, closing
 * asks for a fresh main configuration, and a configuration with an active subscription sends the
 * user home.
 */
#include "subscription/tariffscreenmodel.h"

#include "api/client/networkservice.h"
#include "diagnostics/analyticsmanager.h"
#include "home/homesignals.h"
#include "platform/defaults/keyvaluestore.h"
#include "subscription/paymenttexts.h"
#include "subscription/storelauncher.h"

#include <QPointer>

namespace subscription {

namespace {

std::optional<api::OptionsConfig> publishedOptions(const PaymentServices &s)
{
    const auto response = s.currentResponse();
    return response ? response->options : std::nullopt;
}

} // namespace

// The options are read once, here, and later configurations don't replace them; they only reach
// configurationUpdated. A model made with the other constructor has no such connection, so its
// owner must call configurationUpdated itself.
TariffScreenModel::TariffScreenModel(QObject *parent)
    : TariffScreenModel(publishedOptions(PaymentServices::standard()), PaymentServices::standard(), parent)
{
    api::NetworkService &service = api::NetworkService::shared();
    connect(&service, &api::NetworkService::currentResponseChanged, this,
            [this, &service] { configurationUpdated(service.currentResponse()); });
}

// The view model is built from m_s, so m_s must stay declared before m_viewModel: members are
// initialised in order of declaration.
TariffScreenModel::TariffScreenModel(std::optional<api::OptionsConfig> options, PaymentServices services,
                                     QObject *parent)
    : QObject(parent), m_s(PaymentServices::completed(std::move(services))), m_options(std::move(options)),
      m_viewModel(m_s)
{
    connect(&m_viewModel, &OptionsViewModel::isProcessingChanged, this, &TariffScreenModel::isProcessingChanged);
    connect(&m_viewModel, &OptionsViewModel::webURLChanged, this, [this] {
        // Set when an address appears but not reset when it is cleared, because the closing
        // handlers clear the address first and sheetDismissed still has to see that a sheet was
        // up.
        if (m_viewModel.webURL()) m_sheetWasUp = true;
        emit paymentUrlChanged();
    });
}

QString TariffScreenModel::titleLabel() const
{
    return m_options && m_options->depend ? m_options->depend->titleLabel.value_or(QString()) : QString();
}

QString TariffScreenModel::descriptionLabel() const
{
    return m_options && m_options->depend ? m_options->depend->descriptionLabel.value_or(QString()) : QString();
}

// Rows keep the order of m_options->plans, since select() uses a row's index to look up the plan
// there.
QVariantList TariffScreenModel::plans() const
{
    QVariantList out;
    if (!m_options || !m_options->plans) return out;
    const bool format = m_options->depend && m_options->depend->format.value_or(false);
    for (const api::OptionsConfig::FeatureMode &plan : *m_options->plans) {
        const auto detail = priceDetail(plan);
        out << QVariantMap{{QStringLiteral("name"), plan.name.value_or(QString())},
                           {QStringLiteral("badge"), discountBadgeText(plan).value_or(QString())},
                           {QStringLiteral("hasDetail"), detail.has_value()},
                           {QStringLiteral("oldPrice"), detail ? detail->oldAmount : QString()},
                           {QStringLiteral("currentPrice"), detail ? detail->currentAmount : QString()},
                           {QStringLiteral("trailing"), trailingPriceText(plan, format)},
                           {QStringLiteral("spoken"), planSpokenDetail(plan)}};
    }
    return out;
}

QString TariffScreenModel::footnote() const
{
    const auto &plan = m_viewModel.selectedOption();
    if (!plan) return {};
    return footnoteText(m_options, *plan).value_or(QString());
}

QString TariffScreenModel::continueTitle() const
{
    return isProcessing() ? QStringLiteral("Загрузка...") : QStringLiteral("Продолжить");
}

int TariffScreenModel::consentShownCount() const
{
    return int(m_s.defaults->intValue(consentCountKey).value_or(0));
}

void TariffScreenModel::setConsentShown(bool shown)
{
    if (shown == m_consentShown) return;
    m_consentShown = shown;
    emit consentShownChanged();
}

// Preselects the first plan directly rather than through select(), so that no plan choice is
// tracked that the user didn't make. Calling it again returns the selection to the first plan.
void TariffScreenModel::appear()
{
    m_s.analytics->track({{QStringLiteral("screen"), QStringLiteral("paywall")}});
    if (m_options && m_options->plans && !m_options->plans->isEmpty()) {
        m_viewModel.setSelectedIndex(0);
        m_viewModel.setSelectedOption(m_options->plans->first());
        emit selectionChanged();
    }
}

void TariffScreenModel::select(int index)
{
    // With three plans, indexes 0 to 2 pass; anything else leaves the selection as it is and emits
    // nothing.
    if (!m_options || !m_options->plans || index < 0 || index >= m_options->plans->size()) return;
    const api::OptionsConfig::FeatureMode &plan = m_options->plans->at(index);
    m_viewModel.setSelectedIndex(index);
    m_viewModel.setSelectedOption(plan);
    emit selectionChanged();
    m_s.analytics->track({{QStringLiteral("plan"), plan.modeType.value_or(QStringLiteral("unknown"))},
                          {QStringLiteral("source"), m_s.analytics->currentSubscriptionSource()}});
}

// The count goes up when the question is shown, whatever the answer. With 2 stored, the question
// appears a third time and 3 is saved; the next tap goes straight to the payment. Without a
// selection the question is skipped too.
void TariffScreenModel::continueTapped()
{
    if (isProcessing()) return;
    const bool asksConsent = m_options && m_options->agreeReccur.value_or(false);
    if (hasSelection() && asksConsent && consentShownCount() < consentMaxShows) {
        m_s.defaults->setInt(consentCountKey, consentShownCount() + 1);
        m_s.analytics->track({});
        setConsentShown(true);
        return;
    }
    startPayment();
}

void TariffScreenModel::confirmConsent()
{
    // A second confirmation finds the question already closed, so one consent starts one payment.
    if (!m_consentShown) return;
    setConsentShown(false);
    m_s.analytics->track({});
    startPayment();
}

void TariffScreenModel::dismissConsent()
{
    if (!m_consentShown) return;
    setConsentShown(false);
    m_s.analytics->track({});
}

// The task holds a QPointer, so it does nothing if the model is gone by the time its body runs.
void TariffScreenModel::startPayment()
{
    QPointer<TariffScreenModel> self(this);
    const std::optional<api::OptionsConfig> options = m_options;
    platform::startTask(this, [self, options]() -> QCoro::Task<> {
        if (self) co_await self->m_viewModel.proceedToPayment(options);
    });
}

void TariffScreenModel::openTerms()
{
    const auto response = m_s.currentResponse();
    QString address = response ? response->main.linkTerms.value_or(QString()) : QString();
    if (address.isEmpty()) address = m_s.mainDomain() + QStringLiteral("/conditions");
    const QUrl url(address, QUrl::StrictMode);
    // An address without a scheme counts as relative and isn't opened, so mainDomain() has to
    // include one for the fallback to work.
    if (url.isValid() && !url.isRelative()) m_s.openExternal(url);
}

void TariffScreenModel::pageShown()
{
    m_viewModel.setProcessing(false);
}

void TariffScreenModel::pageCompleted()
{
    m_viewModel.clearWebURL();
    sheetDismissed();
}

void TariffScreenModel::pageBackAtRoot()
{
    // Set before the address is cleared, so that a dismissal set off by the clearing already sees
    // it.
    m_viewModel.setClosedViaBack(true);
    m_viewModel.clearWebURL();
    sheetDismissed();
}

void TariffScreenModel::pageEscaped()
{
    // As the sheet's dismissal, but without the switch home: one key closes one layer. A user who
    // paid and pressed Escape before the page reached its end sees the payment checked.
    const bool wasUp = m_sheetWasUp;
    // Dropped before the address is cleared: should that lead to sheetDismissed, it returns at
    // once and can't post the switch home.
    m_sheetWasUp = false;
    m_viewModel.setClosedViaBack(false);
    m_viewModel.clearWebURL();
    m_viewModel.setProcessing(false);
    if (wasUp) m_s.post(refreshMainAPI, {});
}

// Going back from the page only resets the flag, leaving the user on the tariffs. Any other
// closing requests a refresh, and also switches home if a payment was opened.
void TariffScreenModel::sheetDismissed()
{
    if (!m_sheetWasUp) return;
    m_sheetWasUp = false;
    m_viewModel.clearWebURL();
    m_viewModel.setProcessing(false);
    if (m_viewModel.closedViaBack()) {
        m_viewModel.setClosedViaBack(false);
        return;
    }
    m_s.post(refreshMainAPI, {});
    if (m_viewModel.didOpenPayment()) m_s.post(home::switchToHome, {});
}

// Without an opened payment nothing happens, so a routine configuration update doesn't take a
// subscriber away from the tariffs. States other than the two active ones leave the screen as it
// is.
void TariffScreenModel::configurationUpdated(const std::optional<api::APIResponse> &response)
{
    if (!response || !response->subPanel || !m_viewModel.didOpenPayment()) return;
    const QString &state = response->subPanel->state;
    if (state == QLatin1String("active_recurring") || state == QLatin1String("active_manual"))
        m_s.post(home::switchToHome, {});
}

} // namespace subscription
