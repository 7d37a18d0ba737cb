/*
 * Keeps the state behind the support screens: the stored FAQ items, the selected one and the
 * navigation path. It does not navigate by itself: it asks through pushRequested(), and the path
 * comes back in through setPath(), which also closes an open FAQ. The item list is empty until
 * refreshOnAppear() reads it, so nothing can be selected before that. C++ and QML share one
 * instance through shared() and create().
 */
#include "support/supportcentre.h"

#include "support/chattext.h"
#include "support/linkopener.h"

#include "api/client/networkservice.h"
#include "diagnostics/analyticsmanager.h"
#include "home/homesignals.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "ui/kit/theme.h"

#include <QColor>
#include <QJSEngine>

namespace support {

namespace {
// Takes precedence over the instance that shared() builds. It is not owned here: whoever installs
// it must keep it alive and call setShared(nullptr) before destroying it.
SupportCentre *g_installedCentre = nullptr;
} // namespace

SupportCentre::SupportCentre(SupportCentreEnvironment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment))
{
    auto &hub = m_env.hub ? *m_env.hub : platform::NotificationHub::shared();
    hub.observe(home::tabBarScrollToTop, this, [this](const QVariantMap &info) {
        const QVariant object = info.value(QStringLiteral("object"));
        // The notification names its target in "object". The type is tested first because
        // toString() would also convert values of other types.
        if (object.typeId() == QMetaType::QString && object.toString() == QLatin1String("support"))
            emit scrollToTopRequested();
    });
}

SupportCentre &SupportCentre::shared()
{
    static SupportCentre *owned = nullptr;
    if (g_installedCentre) return *g_installedCentre;
    // Built on first need only, so an installed centre keeps the application's services from being
    // set up here. Nothing in this class deletes it.
    if (!owned) {
        SupportCentreEnvironment env;
        env.defaults = &platform::KeyValueStore::standard();
        env.isActive = [] { return api::NetworkService::shared().isActive(); };
        env.track = [](const QMap<QString, QString> &p) { AnalyticsManager::shared().track(p); };
        owned = new SupportCentre(std::move(env));
    }
    return *owned;
}

SupportCentre *SupportCentre::create(QQmlEngine *, QJSEngine *)
{
    SupportCentre *centre = &shared();
    // The QML engine takes ownership of a singleton returned by create() unless told otherwise; it
    // would delete the object and leave shared() with a dangling pointer.
    QJSEngine::setObjectOwnership(centre, QJSEngine::CppOwnership);
    return centre;
}

void SupportCentre::setShared(SupportCentre *centre)
{
    g_installedCentre = centre;
}

void SupportCentre::track(const QMap<QString, QString> &parameters)
{
    if (m_env.track) m_env.track(parameters);
}

bool SupportCentre::showFAQ() const
{
    // Items are shown only while the service is not active; a missing `isActive` counts as not
    // active.
    return !m_faqItems.isEmpty() && !(m_env.isActive && m_env.isActive());
}

void SupportCentre::setPath(const QStringList &path)
{
    if (path == m_path) return;
    m_path = path;
    emit pathChanged();
    // Pushing anything closes an open FAQ sheet.
    if (!m_path.isEmpty()) setSelected(std::nullopt);
}

void SupportCentre::setSelected(std::optional<api::FAQItem> item)
{
    // Only clearing an already empty selection is ignored. Choosing the same item again is
    // announced again.
    if (!item && !m_selected) return;
    m_selected = std::move(item);
    emit selectedFAQChanged();
}

void SupportCentre::refreshOnAppear()
{
    // `defaults` has no fallback, unlike the hub and the two callbacks, so the environment must
    // supply it.
    m_faqItems = api::loadStoredFAQItems(*m_env.defaults);
    emit faqItemsChanged();
    track({});
    track({{QStringLiteral("screen"), QStringLiteral("support_center")}});
}

void SupportCentre::openChat()
{
    // Chat opens from the root only, so a second tap does nothing once the path holds a screen.
    if (!m_path.isEmpty()) return;
    emit pushRequested(QStringLiteral("chat"));
}

void SupportCentre::selectFAQ(int index)
{
    if (!m_path.isEmpty() || index < 0 || index >= m_faqItems.size()) return;
    track({{QStringLiteral("item"), m_faqItems[index].id}});
    // The selection is a copy, so a later refresh of the list leaves the open answer as it was.
    setSelected(m_faqItems[index]);
}

void SupportCentre::clearSelection()
{
    setSelected(std::nullopt);
}

void SupportCentre::openManageSubscription()
{
    // Unlike openChat() this does not look at the path, so it also works on top of another screen.
    emit pushRequested(QStringLiteral("manage_subscription"));
}

QString SupportCentre::destination(const QString &word)
{
    // Only these words name a screen; any other gives an empty string, which the caller must take
    // as "no destination".
    for (const char *known : {"chat", "manage_subscription", "config_selection"})
        if (word == QLatin1String(known)) return word;
    return {};
}

QString SupportCentre::answerRichText(const QString &answer, bool dark)
{
    RichTextStyle style;
    style.linkColor = dark ? ui::Theme::yellow() : ui::Theme::blueIn(false);
    style.underlineLinks = false;
    return toRichText(formatFAQAnswer(answer), style);
}

bool SupportCentre::openLink(const QString &link)
{
    // Strict parsing turns a malformed address into an invalid URL instead of quietly correcting
    // it.
    return openExternalLink(QUrl(link, QUrl::StrictMode));
}

QVariantMap SupportCentre::faqModel(const api::FAQItem &item)
{
    const api::RgbColor c = item.iconDisplayColor();
    return {
        {QStringLiteral("id"), item.id},
        {QStringLiteral("icon"), item.icon},
        {QStringLiteral("iconColor"), QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity))},
        {QStringLiteral("question"), item.question},
        {QStringLiteral("answer"), item.answer},
    };
}

QVariantList SupportCentre::faqItemsModel() const
{
    QVariantList list;
    for (const api::FAQItem &item : m_faqItems)
        list.append(faqModel(item));
    return list;
}

QVariantMap SupportCentre::selectedFAQModel() const
{
    // With nothing selected the map is empty, without even an "id" key.
    return m_selected ? faqModel(*m_selected) : QVariantMap();
}

} // namespace support
