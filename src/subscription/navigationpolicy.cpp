#include "subscription/navigationpolicy.h"

#include <QUrlQuery>

namespace subscription {

namespace {

bool neverHandedOut(const QString &scheme)
{
    return scheme == QLatin1String("file") || scheme == QLatin1String("javascript") ||
           scheme == QLatin1String("data") || scheme == QLatin1String("blob") || scheme == QLatin1String("about");
}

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

bool isBenignExternalScheme(const QString &lowerScheme)
{
    static const QStringList benign{"about", "data", "blob", "javascript", "tel", "mailto", "sms", "facetime", "file"};
    return benign.contains(lowerScheme);
}

NavigationDecision decideNavigation(const QUrl &url, bool mainFrame, bool userInitiated)
{
    using Handoff = NavigationDecision::Handoff;
    NavigationDecision d;
    if (url.isEmpty()) return d;
    const QString scheme = url.scheme().toLower();
    const bool leaves = mainFrame && userInitiated;

    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        d.allow = false;
        if (url.host() == QLatin1String("close2")) {
            d.finish = true;
            if (leaves && !neverHandedOut(scheme)) d.handoff = Handoff::Application;
            return d;
        }
        if (!leaves || neverHandedOut(scheme)) return d;
        d.handoff = Handoff::Application;
        d.reportMissingApp = !isBenignExternalScheme(scheme);
        return d;
    }

    if (asksForDefaultBrowser(url)) {
        d.allow = false;
        if (leaves) d.handoff = Handoff::DefaultBrowser;
        return d;
    }
    d.remember = mainFrame;
    return d;
}

} // namespace subscription
