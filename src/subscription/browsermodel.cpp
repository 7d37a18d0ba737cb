#include "subscription/browsermodel.h"

#include "platform/clock/clock.h"
#include "subscription/navigationpolicy.h"
#include "subscription/subscriptiondialogs.h"
#include "ui/kit/linkopener.h"
#include "ui/overlay/overlaycenter.h"
#include "ui/overlay/overlaydialog.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QTouchEvent>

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

// Whether a key the user presses in the page is one a link may leave on: not the keys that only
// move the focus or leave (Tab, Escape), a modifier alone or a key held down.
bool actsInPage(const QKeyEvent &key)
{
    if (key.isAutoRepeat()) return false;
    switch (key.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_unknown:
        return false;
    default:
        return true;
    }
}

bool isUnder(const QQuickItem *item, const QQuickItem *ancestor)
{
    for (; item; item = item->parentItem())
        if (item == ancestor) return true;
    return false;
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

void BrowserModel::setPage(QQuickItem *page)
{
    if (page == m_page) return;
    m_page = page;
    m_userInput.reset();
    // Input is looked at where the window system delivers it, the page's window, before the
    // window hands it to an item.
    if (m_page && qApp)
        qApp->installEventFilter(this);
    else if (qApp)
        qApp->removeEventFilter(this);
    emit pageChanged();
}

const platform::Clock &BrowserModel::clock() const
{
    return m_env.clock ? *m_env.clock : platform::Clock::shared();
}

void BrowserModel::noteUserInput()
{
    m_userInput = clock().continuous();
}

bool BrowserModel::userHand(bool use)
{
    if (!m_userInput) return false;
    const bool recent = clock().continuous() - *m_userInput <= handoffWindow;
    if (use || !recent) m_userInput.reset();
    return recent;
}

bool BrowserModel::mayHandOn(const QUrl &url)
{
    if (userHand(true)) return true;
    // Only the scheme and the host: the rest of the address may carry the payment's tokens.
    const QByteArray what = url.toString(QUrl::RemoveUserInfo | QUrl::RemovePort | QUrl::RemovePath |
                                         QUrl::RemoveQuery | QUrl::RemoveFragment)
                                .left(96)
                                .toUtf8();
    const std::chrono::nanoseconds now = clock().continuous();
    const auto spacing = std::chrono::duration_cast<std::chrono::seconds>(pageHandoffSpacing).count();
    if (m_pageHandoff && now - *m_pageHandoff < pageHandoffSpacing) {
        // The first one held back says so; a page that goes on trying is summed up later.
        if (m_heldBack++ == 0)
            qInfo("payment page: held back a link to %s that no key or click of the user's asked for (the page "
                  "may hand one on every %lld s)",
                  what.constData(), static_cast<long long>(spacing));
        return false;
    }
    if (m_heldBack > 1) qInfo("payment page: %d links the page asked for by itself were held back in all", m_heldBack);
    m_heldBack = 0;
    m_pageHandoff = now;
    qInfo("payment page: the page itself hands a link to %s to the system", what.constData());
    return true;
}

bool BrowserModel::eventFilter(QObject *watched, QEvent *event)
{
    // What the window system delivers to the page is the user's: a page's script makes its events
    // inside the engine, never here. (The one key the browser sends itself, a Tab, is not counted.)
    if (!m_page || !m_page->isVisible()) return false;
    // A key counts where the page's own item receives it: one the program takes for itself before
    // the page sees it (the client's Quit key) never gets there.
    if (event->type() == QEvent::KeyPress) {
        const auto *item = qobject_cast<const QQuickItem *>(watched);
        if (item && isUnder(item, m_page) && actsInPage(*static_cast<QKeyEvent *>(event))) noteUserInput();
        return false;
    }
    const QQuickWindow *window = m_page->window();
    if (!watched->isWindowType() || watched != window) return false;
    const auto inPage = [this](QPointF scenePoint) { return m_page->contains(m_page->mapFromScene(scenePoint)); };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (inPage(static_cast<QMouseEvent *>(event)->scenePosition())) noteUserInput();
        break;
    case QEvent::TouchBegin: {
        const auto *touch = static_cast<QTouchEvent *>(event);
        if (!touch->points().isEmpty() && inPage(touch->points().constFirst().scenePosition())) noteUserInput();
        break;
    }
    default:
        break;
    }
    return false;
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
    Q_UNUSED(type)
    NavigationDecision d = decideNavigation(url, isMainFrame);
    // A hand-off that may not go now is dropped, and nothing is said: the page stays.
    if (d.handoff != NavigationDecision::Handoff::None && !mayHandOn(url))
        d.handoff = NavigationDecision::Handoff::None;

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
