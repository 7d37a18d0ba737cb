/*
 * Prepares what the home screen's cards show: the top card, its texts and price, the alert image
 * and the extension banner. follow runs on each stateChanged of the controller, takes in a new
 * answer or failure, and ends in recompute, which rebuilds the derived values and emits changed.
 * The collapsed flag and the price are restored from the controller's store when a controller is
 * set. The extension source is shared by all instances, while the rest belongs to one object.
 */
#include "home/homecards.h"

#include "home/homecontroller.h"
#include "home/iconcache.h"
#include "home/subscriptioncard.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/tasks/cancellation.h"

namespace home {

namespace {

// A function-local static is created on first use, so a source can be installed before any
// HomeCards object exists.
HomeCards::ExtensionSource &extensionSource()
{
    static HomeCards::ExtensionSource source;
    return source;
}

} // namespace

// Emits no signal; the new source takes effect when extensionBanner or openExtensionSettings is
// next called.
void HomeCards::setExtensionSource(ExtensionSource source)
{
    extensionSource() = std::move(source);
}

QVariantMap HomeCards::extensionBanner() const
{
    const ExtensionSource &source = extensionSource();
    if (!source.state) return {};
    // The namespace prefix is needed because the member of the same name hides the free function.
    const auto banner = home::extensionBanner(source.state(), source.osMajor);
    return banner ? banner->toMap() : QVariantMap();
}

void HomeCards::openExtensionSettings()
{
    if (extensionSource().openSettings) extensionSource().openSettings();
}

void HomeCards::followAlertImage()
{
    const QString url = m_controller && m_controller->showAlert()
                            ? m_controller->alertMap().value(QStringLiteral("imageUrl")).toString()
                            : QString();
    // stateChanged can fire many times for one alert; comparing with the remembered address
    // prevents a second load of the same image.
    if (url == m_alertImageUrl) return;
    m_alertImageUrl = url;
    // The old picture goes at once, so a new alert is not shown with it while loading. No signal
    // is sent here, as follow calls recompute right afterwards.
    m_alertImage.clear();
    // Marks earlier loads as outdated: if A loads as generation 1 and B then starts as 2, a late
    // result for A no longer matches and is dropped.
    const quint64 generation = ++m_alertImageGeneration;
    IconCache *cache = IconCache::installed();
    const QUrl parsed(url, QUrl::StrictMode);
    if (url.isEmpty() || !parsed.isValid() || !cache) return;
    QPointer<IconCache> guard(cache);
    platform::startTask(this, [this, guard, parsed, generation]() -> QCoro::Task<> {
        QPointer<HomeCards> self(this);
        if (!guard) co_return;
        const QImage image = co_await guard->image(parsed);
        // This object may be gone after the wait, so self has to be tested before the member is
        // read.
        if (!self || generation != m_alertImageGeneration) co_return;
        m_alertImage = image.isNull() ? QString() : QStringLiteral("image://homeicon/") + IconCache::fileName(parsed);
        emit changed();
    });
}

HomeCards::HomeCards(QObject *parent) : QObject(parent) {}

void HomeCards::setController(HomeController *controller)
{
    if (m_controller == controller) return;
    if (m_connection) disconnect(m_connection);
    m_controller = controller;
    // Forgetting the seen load and error makes the new controller's present answer count as new.
    m_seenLoad.reset();
    m_seenError = false;
    if (controller) {
        m_collapsed = controller->store().boolValue(QStringLiteral("sub_card_collapsed")).value_or(false);
        m_price = OfferPrice::loadSaved(controller->store());
        m_connection = connect(controller, &HomeController::stateChanged, this, &HomeCards::follow);
        // The controller may already hold an answer, so the state is read now instead of waiting
        // for its next signal.
        follow();
    }
    emit controllerChanged();
}

void HomeCards::follow()
{
    HomeController *c = m_controller;
    if (!c) return;
    // A new answer: its price, and the card's state after it.
    const std::optional<qint64> load =
        c->lastAPICallDate() ? std::optional<qint64>(c->lastAPICallDate()->toMSecsSinceEpoch()) : std::nullopt;
    // The load time identifies an answer; without this check each state change would resolve the
    // price and card state again.
    if (load && load != m_seenLoad && c->apiResponse()) {
        m_seenLoad = load;
        m_price = OfferPrice::resolve(c->apiResponse()->options ? c->apiResponse()->options->plans : std::nullopt,
                                      c->store());
        updateCardState();
    }
    // A failed load opens the card so that its text explains the failure; nothing is stored.
    const bool failed = c->hasAPIError() && !c->apiLoadedSuccessfully();
    // Acts just on the step from no failure to failure, so a user who closes the card during a
    // lasting error is not overruled by the next state change.
    if (failed && !m_seenError) m_collapsed = false;
    m_seenError = failed;
    followAlertImage();
    recompute();
}

void HomeCards::updateCardState()
{
    HomeController *c = m_controller;
    // A failed load says nothing about the subscription, so it must not alter the card's state.
    if (!c || (!c->apiLoadedSuccessfully() && c->hasAPIError())) return;
    const auto current = c->clientResponse();
    m_collapsed = subcard::updateState({c->apiResponse(), current, c->store()}, c->store(), c->timeSource().nowSecsF());
}

void HomeCards::recompute()
{
    HomeController *c = m_controller;
    if (!c) return;
    const auto current = c->clientResponse();
    const subcard::Inputs in{c->apiResponse(), current, c->store()};
    const bool loadFailed = c->hasAPIError();
    m_statusLine = subcard::statusLine(subcard::expireTs(in));
    // The order sets the priority: an active subscription hides the offer, and the plain card is
    // what remains when neither applies.
    if (subcard::isActive(in))
        m_topCard = TopCard::Subscription;
    else if (subcard::shouldShowOffer(in, loadFailed))
        m_topCard = TopCard::Offer;
    else
        m_topCard = TopCard::Plain;
    m_texts = OfferTexts::defaults(subcard::homeOffer(in), m_price, subcard::isExpired(in));
    emit changed();
}

QString HomeCards::expandedTitle() const
{
    const QString title = m_controller ? m_controller->mainTitle() : QString();
    return title.isEmpty() ? m_statusLine : title;
}

QVariantList HomeCards::offerBenefits() const
{
    QVariantList rows;
    for (int i = 0; i < m_texts.benefits.size(); ++i)
        rows.append(QVariantMap{{QStringLiteral("symbol"), m_texts.benefits[i].symbolName(i)},
                                {QStringLiteral("text"), m_texts.benefits[i].text}});
    return rows;
}

QString HomeCards::offerFooter() const
{
    return m_texts.terms ? *m_texts.terms + u'\n' + m_texts.trust : m_texts.trust;
}

// Needs both conditions: the switch state is not "exp", or cceptBool allows it, and the switch is
// not blocked by loading, missing internet or an API error.
bool HomeCards::showsServerChip() const
{
    if (!m_controller) return false;
    const SwitchBlock block = m_controller->switchBlock();
    return (m_controller->switchState() != QLatin1String("exp") || m_controller->cceptBool()) &&
           block != SwitchBlock::Loading && block != SwitchBlock::NoInternet && block != SwitchBlock::ApiError;
}

void HomeCards::setExpanded(bool expanded)
{
    if (!m_controller) return;
    // The helper works with "collapsed", hence the negation. When it returns false, neither the
    // flag nor the listeners are touched.
    if (!subcard::setCollapsedByUser(!expanded, m_collapsed, m_controller->store())) return;
    m_collapsed = !expanded;
    emit changed();
}

void HomeCards::tapOffer()
{
    if (m_controller) m_controller->offerTapped();
}

QString HomeCards::priceLine() const
{
    if (!m_controller || m_topCard != TopCard::Offer || !m_price ||
        m_controller->connectionState() != ConnectionState::Disconnected)
        return {};
    const auto current = m_controller->clientResponse();
    const subcard::Inputs in{m_controller->apiResponse(), current, m_controller->store()};
    return OfferTexts::yearlyHint(subcard::homeOffer(in), *m_price);
}

QString HomeCards::priceLineMarkup() const
{
    // A non-empty line also proves that m_price is set, which the next step relies on.
    const QString line = priceLine();
    if (line.isEmpty()) return {};
    const QString unit = QString::number(m_price->perMonthRub) + QStringLiteral(" ₽/мес");
    const qsizetype at = line.indexOf(unit);
    if (at < 0) return line.toHtmlEscaped();
    // The three parts are escaped separately so that the bold tags survive while the text itself
    // cannot act as markup. With a monthly price of 199, the first "199 ₽/мес" turns bold.
    return line.left(at).toHtmlEscaped() + QStringLiteral("<b>") + unit.toHtmlEscaped() + QStringLiteral("</b>") +
           line.mid(at + unit.size()).toHtmlEscaped();
}

void HomeCards::tapPriceLine()
{
    // Runs the switch's action, whereas tapOffer goes through offerTapped.
    if (m_controller) m_controller->handleSwitchAction();
}

void HomeCards::appear()
{
    // Comes before recompute because it can change the collapsed flag without a signal; the
    // changed emitted there then covers both.
    updateCardState();
    recompute();
}

} // namespace home
