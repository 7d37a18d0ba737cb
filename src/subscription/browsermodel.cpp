#include "subscription/browsermodel.h"

#include "subscription/navigationpolicy.h"
#include "subscription/subscriptiondialogs.h"
#include "ui/kit/linkopener.h"
#include "ui/overlay/overlaycenter.h"
#include "ui/overlay/overlaydialog.h"

#include <QPointer>
#include <QTimer>

namespace subscription {

namespace {

// Chromium's code for a navigation that was stopped (by the page, by the policy, by a newer
// load): not a failure the user needs to hear about.
constexpr int kAborted = -3;

BrowserModel::Environment standardEnvironment()
{
    BrowserModel::Environment env;
    env.openApplicationLink = [](const QUrl &url) { return ui::LinkOpener::shared().openApplicationLink(url); };
    env.openInBrowser = [](const QUrl &url) { return ui::LinkOpener::shared().open(url); };
    env.showBankAppMissing = [] { ui::OverlayCenter::shared().present(bankAppMissingDialog()); };
    return env;
}

} // namespace

BrowserModel::BrowserModel(QObject *parent) : BrowserModel(standardEnvironment(), parent) {}

BrowserModel::BrowserModel(Environment env, QObject *parent) : QObject(parent), m_env(std::move(env)) {}

void BrowserModel::setCanGoBack(bool value)
{
    if (value == m_canGoBack) return;
    m_canGoBack = value;
    emit canGoBackChanged();
}

QString BrowserModel::errorCodeText() const
{
    return m_errorCode ? QStringLiteral("Код: WEB-") + QString::number(qAbs(*m_errorCode)) : QString();
}

bool BrowserModel::start(const QUrl &url)
{
    // A script, a page's source, a local file or inline data as the first address would run or
    // show what the service never sent.
    const QString scheme = url.scheme();
    const bool web =
        url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
    if (web != !m_refused) {
        m_refused = !web;
        emit errorChanged();
    }
    if (!web) return false;
    if (m_lastRequested == url) return true;
    m_lastRequested = url;
    emit lastRequestedURLChanged();
    return true;
}

bool BrowserModel::decide(const QUrl &url, bool isMainFrame, NavigationType type)
{
    const bool user = type == NavigationType::LinkClicked || type == NavigationType::FormSubmitted;
    const NavigationDecision d = decideNavigation(url, isMainFrame, user);

    bool opened = false;
    if (d.handoff == NavigationDecision::Handoff::Application && m_env.openApplicationLink)
        opened = m_env.openApplicationLink(url);
    else if (d.handoff == NavigationDecision::Handoff::DefaultBrowser && m_env.openInBrowser)
        m_env.openInBrowser(url);

    // Both run after the decision has gone back to the web view.
    QPointer<BrowserModel> self(this);
    if (d.finish) {
        QTimer::singleShot(0, this, [self] {
            if (self) emit self->closePlain();
        });
    } else if (d.handoff == NavigationDecision::Handoff::Application && !opened && d.reportMissingApp) {
        QTimer::singleShot(0, this, [self] {
            if (self && self->m_env.showBankAppMissing) self->m_env.showBankAppMissing();
        });
    }
    if (d.remember && url != m_lastRequested) {
        m_lastRequested = url;
        emit lastRequestedURLChanged();
    }
    return d.allow;
}

void BrowserModel::setError(std::optional<int> code)
{
    if (code == m_errorCode) return;
    m_errorCode = code;
    emit errorChanged();
}

void BrowserModel::loadFinished()
{
    setError(std::nullopt);
}

void BrowserModel::loadFailed(int errorCode, ErrorDomain domain, const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isEmpty() && scheme != QLatin1String("http") && scheme != QLatin1String("https")) return;
    if (errorCode == kAborted && domain != ErrorDomain::Http) return;
    if (domain == ErrorDomain::None) return;
    // A second failure replaces the card.
    m_errorCode.reset();
    setError(errorCode);
}

void BrowserModel::retry()
{
    if (m_refused) return;
    setError(std::nullopt);
    emit reloadRequested(m_lastRequested);
}

void BrowserModel::closeTapped()
{
    emit closeWithoutPolling();
}

} // namespace subscription
