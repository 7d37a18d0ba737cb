// The payment page's navigation decisions for addresses the page (the payment provider, a bank)
// leads to. The first byte says whether the navigation is of the main frame, the rest is the
// address. Whatever the frame, a link that runs code or reads local or engine data never leaves
// the browser, and the same address is always decided the same way.

#include "fuzzinput.h"
#include "subscription/navigationpolicy.h"

namespace {

void decide(const QUrl &url, bool mainFrame)
{
    using Action = subscription::NavigationDecision::Action;
    // The page's engine hands over absolute addresses only.
    if (!url.isValid() || url.isRelative()) return;
    const subscription::NavigationDecision decision = subscription::decideNavigation(url, mainFrame);
    fuzz::check(decision == subscription::decideNavigation(url, mainFrame), "the decision is stable", url.toEncoded());
    if (decision.action == Action::Load || decision.action == Action::Refuse || decision.action == Action::Finish)
        return;
    const QString scheme = url.scheme().toLower();
    fuzz::check(!subscription::isNeverHandedOut(scheme), "a link the browser keeps is not handed out", url.toEncoded());
    for (const char *local :
         {"file", "javascript", "data", "blob", "about", "qrc", "filesystem", "view-source", "chrome"})
        fuzz::check(scheme != QLatin1String(local), "a link that runs code or reads local data stays", url.toEncoded());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const bool mainFrame = data[0] & 1;
    const QByteArray input = fuzz::bytes(data + 1, size - 1);
    decide(QUrl(QString::fromUtf8(input)), mainFrame);
    decide(QUrl::fromEncoded(input), mainFrame);
    return 0;
}
