#pragma once

#include "home/homecontroller.h"
#include "home/homebanners.h"
#include "home/homeoffer.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace home {

// The home tab's top card: the collapsible subscription card while the subscription is active,
// the offer card while the service sells one, else the plain main card. Reads its controller's
// state and follows it; remembers the subscription card's collapse state. Main thread.
class HomeCards : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(home::HomeController *controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(TopCard topCard READ topCard NOTIFY changed)
    Q_PROPERTY(bool collapsed READ collapsed NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(QString expandedTitle READ expandedTitle NOTIFY changed)
    Q_PROPERTY(QString offerTitle READ offerTitle NOTIFY changed)
    // One map per benefit row: "symbol", "text".
    Q_PROPERTY(QVariantList offerBenefits READ offerBenefits NOTIFY changed)
    Q_PROPERTY(QString offerCta READ offerCta NOTIFY changed)
    // The terms (when there is a price) and the trust line, one per line.
    Q_PROPERTY(QString offerFooter READ offerFooter NOTIFY changed)
    // The server-change chip is offered: not while the switch leads to the paywall, nor while
    // the screen loads or has no connection to the service.
    Q_PROPERTY(bool showsServerChip READ showsServerChip NOTIFY changed)
    // The alert card's picture ("image://homeicon/..."), empty while there is none.
    Q_PROPERTY(QString alertImage READ alertImage NOTIFY changed)
    // The tunnel extension's banner (see NoticeBanner::toMap); empty without one.
    Q_PROPERTY(QVariantMap extensionBanner READ extensionBanner NOTIFY changed)
    // The security card is shown (the service asked for the delayed connection).
    Q_PROPERTY(bool showsSecurityCard READ showsSecurityCard NOTIFY changed)
    // The price line under the status capsule while the offer shows and the VPN is off: the plain
    // caption (empty while hidden) and the same as rich text with the price per month in bold.
    Q_PROPERTY(QString priceLine READ priceLine NOTIFY changed)
    Q_PROPERTY(QString priceLineMarkup READ priceLineMarkup NOTIFY changed)

public:
    enum class TopCard { Plain, Subscription, Offer };
    Q_ENUM(TopCard)

    explicit HomeCards(QObject *parent = nullptr);

    // Where the extension banner comes from; the application installs the tunnel owner's state.
    struct ExtensionSource {
        std::function<tunnel::SystemExtensionState()> state;
        std::function<void()> openSettings;
        int osMajor = 0;
    };
    static void setExtensionSource(ExtensionSource source);

    HomeController *controller() const { return m_controller; }
    void setController(HomeController *controller);

    TopCard topCard() const { return m_topCard; }
    bool collapsed() const { return m_collapsed; }
    QString statusLine() const { return m_statusLine; }
    QString expandedTitle() const;
    QString offerTitle() const { return m_texts.title; }
    QVariantList offerBenefits() const;
    QString offerCta() const { return m_texts.cta; }
    QString offerFooter() const;
    bool showsServerChip() const;
    QString alertImage() const { return m_alertImage; }
    QVariantMap extensionBanner() const;
    bool showsSecurityCard() const { return m_controller && m_controller->cceptBool(); }
    QString priceLine() const;
    QString priceLineMarkup() const;
    // The extension banner's button.
    Q_INVOKABLE void openExtensionSettings();
    const OfferTexts &offerTexts() const { return m_texts; }
    const std::optional<OfferPrice> &offerPrice() const { return m_price; }

    // The user opened or closed the subscription card.
    Q_INVOKABLE void setExpanded(bool expanded);
    Q_INVOKABLE void toggle() { setExpanded(m_collapsed); }
    // The offer's button: the custom button's action, which opens the store for an offer.
    Q_INVOKABLE void tapOffer();
    // The price line: the switch's action.
    Q_INVOKABLE void tapPriceLine();
    // The home tab came on screen.
    Q_INVOKABLE void appear();

signals:
    void controllerChanged();
    void changed();

private:
    void follow();
    void updateCardState();
    void recompute();
    void followAlertImage();

    QPointer<HomeController> m_controller;
    QMetaObject::Connection m_connection;
    std::optional<qint64> m_seenLoad; // the controller's last load time already taken in
    bool m_seenError = false;
    bool m_collapsed = false;
    std::optional<OfferPrice> m_price;
    TopCard m_topCard = TopCard::Plain;
    QString m_statusLine;
    OfferTexts m_texts;
    QString m_alertImageUrl;
    QString m_alertImage;
    quint64 m_alertImageGeneration = 0;
};

} // namespace home
