// The payment page's navigation decisions for addresses the page (the payment provider, a bank)
// leads to. The first byte says whether the navigation is of the main frame and started by the
// user, the rest is the address. Only a main-frame navigation the user started leaves the browser,
// and never one that runs code or reads local data.

#include "fuzzinput.h"
#include "subscription/navigationpolicy.h"

namespace {

void decide(const QUrl &url, bool mainFrame, bool userInitiated)
{
    using Handoff = subscription::NavigationDecision::Handoff;
    // The page's engine hands over absolute addresses only.
    if (!url.isValid() || url.isRelative()) return;
    const subscription::NavigationDecision decision = subscription::decideNavigation(url, mainFrame, userInitiated);
    fuzz::check(decision == subscription::decideNavigation(url, mainFrame, userInitiated), "the decision is stable",
                url.toEncoded());
    if (decision.handoff == Handoff::None) return;
    fuzz::check(mainFrame && userInitiated, "only the user's main-frame navigation leaves the browser",
                url.toEncoded());
    const QString scheme = url.scheme().toLower();
    for (const char *local : {"file", "javascript", "data", "blob", "about", "qrc", "filesystem"})
        fuzz::check(scheme != QLatin1String(local), "a link that runs code or reads local data stays", url.toEncoded());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const bool mainFrame = data[0] & 1;
    const bool userInitiated = data[0] & 2;
    const QByteArray input = fuzz::bytes(data + 1, size - 1);
    decide(QUrl(QString::fromUtf8(input)), mainFrame, userInitiated);
    decide(QUrl::fromEncoded(input), mainFrame, userInitiated);
    return 0;
}
