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
    using Handoff = NavigationDecision::Handoff;
    NavigationDecision d;
    if (url.isEmpty()) return d;
    const QString scheme = url.scheme().toLower();

    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        d.allow = false;
        d.finish = url.host() == QLatin1String("close2");
        if (isNeverHandedOut(scheme)) return d;
        // The finish address reaches the desktop only with a scheme the program hands on by
        // itself: any other would open whatever the desktop has for it, unasked.
        if (d.finish && !isClientScheme(scheme) && !ui::LinkOpener::isAllowed(url) &&
            !ui::LinkOpener::isPaymentAppLink(url))
            return d;
        d.handoff = Handoff::Application;
        d.reportMissingApp = !d.finish && !isBenignExternalScheme(scheme);
        d.askFirst = !d.finish && !ui::LinkOpener::isAllowed(url) && !ui::LinkOpener::isPaymentAppLink(url) &&
                     !ui::LinkOpener::isRefusedScheme(scheme);
        return d;
    }

    if (asksForDefaultBrowser(url)) {
        d.allow = false;
        d.handoff = Handoff::DefaultBrowser;
        return d;
    }
    d.remember = mainFrame;
    return d;
}

} // namespace subscription
