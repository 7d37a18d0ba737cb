#include "subscription/navigationpolicy.h"

#include "ui/kit/linkopener.h"

#include <QUrlQuery>

namespace subscription {

namespace {

bool asksForDefaultBrowser(const QUrl &url)
{
    const QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    for (const auto &item : items) {
        if (item.first == QLatin1String("dv_ext") && item.second == QLatin1String("1")) return true;
    }
    return false;
}

} // namespace

bool isNeverHandedOut(const QString &lowerScheme)
{
    static const QStringList local{"file",  "javascript",  "data",   "blob", "filesystem",
                                   "about", "view-source", "chrome", "qrc"};
    return local.contains(lowerScheme);
}

bool isClientScheme(const QString &lowerScheme)
{
    return lowerScheme == QLatin1String("velmora") || lowerScheme == QLatin1String("zelvane");
}

bool isBenignExternalScheme(const QString &lowerScheme)
{
    static const QStringList benign{"about", "data", "blob", "javascript", "tel", "mailto", "sms", "facetime", "file"};
    return benign.contains(lowerScheme);
}

NavigationDecision decideNavigation(const QUrl &url, bool mainFrame)
{
    using Action = NavigationDecision::Action;
    if (url.isEmpty()) return {};
    const QString scheme = url.scheme().toLower();

    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (asksForDefaultBrowser(url)) return {Action::OpenInBrowser};
        return {Action::Load, mainFrame};
    }
    const bool listed = ui::LinkOpener::isAllowed(url) || ui::LinkOpener::isPaymentAppLink(url);
    const bool handedOn = !isNeverHandedOut(scheme) && ui::LinkOpener::takesApplicationLink(url);
    // The finish address reaches the desktop only with a scheme the program hands on by itself:
    // any other would open whatever the desktop has for it, with the user, port, path and query
    // the page chose, unasked.
    if (url.host() == QLatin1String("close2"))
        return {handedOn && (listed || isClientScheme(scheme)) ? Action::HandOnAndFinish : Action::Finish};
    if (!handedOn) return {Action::Refuse};
    return {listed ? Action::HandOn : Action::AskFirst, false, !isBenignExternalScheme(scheme)};
}

} // namespace subscription
