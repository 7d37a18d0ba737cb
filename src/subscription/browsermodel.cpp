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

#include <algorithm>

namespace subscription {

namespace {

BrowserModel::Environment standardEnvironment()
{
    BrowserModel::Environment env;
    env.openApplicationLink = [](const QUrl &url, BrowserModel::Opened opened) {
        ui::LinkOpener::shared().openApplicationLink(url, std::move(opened));
    };
    env.showBankAppMissing = [] { ui::OverlayCenter::shared().present(bankAppMissingDialog()); };
    env.showNoAnswer = [] { ui::OverlayCenter::shared().present(desktopSilentDialog()); };
    // A web address the page sends to the default browser goes there as it is, plain http too:
    // the page could load that itself. (The desktop's portal may answer long after: the user is
    // told then if it never does.)
    env.openInBrowser = [tell = env.showNoAnswer](const QUrl &url) {
        return ui::LinkOpener::shared().openAsWritten(url, [tell](ui::LinkOpener::Handed handed) {
            if (handed.unanswered) tell();
        });
    };
    // A link of a scheme the program's list does not name (any application the desktop may have
    // for it: a remote desktop, a file sharer) goes once the user said so in the program's window.
    env.findApplication = [](const QUrl &url, std::function<void(const QString &)> answer) {
        ui::LinkOpener::shared().findApplication(url, std::move(answer));
    };
    env.askToOpen = [](const QString &name, std::function<void(bool)> answer) {
        ui::OverlayCenter::shared().present(openApplicationDialog(name, std::move(answer)));
    };
    env.withdrawQuestion = [] { ui::OverlayCenter::shared().dismissDialog(openApplicationDialogId); };
    env.openAskedLink = [](const QUrl &url, BrowserModel::Opened opened) {
        ui::LinkOpener::shared().handOnApplicationLink(url, std::move(opened));
    };
    // The program's tests shorten the limit (never lengthen it) to see a load that never ends.
    bool ok = false;
    const int limit = qEnvironmentVariableIntValue("VELMORA_PAYMENT_LOAD_LIMIT_MS", &ok);
    if (ok && limit > 0 && std::chrono::milliseconds(limit) < env.loadLimit)
        env.loadLimit = std::chrono::milliseconds(limit);
    return env;
}

bool isUnder(const QQuickItem *item, const QQuickItem *ancestor)
{
    for (; item; item = item->parentItem())
        if (item == ancestor) return true;
    return false;
}

} // namespace

QByteArray BrowserModel::forLog(const QUrl &url)
{
    return url
        .toString(QUrl::RemoveUserInfo | QUrl::RemovePort | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .left(96)
        .toUtf8();
}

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

platform::Scheduler &BrowserModel::scheduler() const
{
    return m_env.scheduler ? *m_env.scheduler : platform::Scheduler::shared();
}

void BrowserModel::noteUserInput()
{
    m_userInput = UserInput{};
    m_pressForQuestion = true;
}

void BrowserModel::noteKey(const QKeyEvent &key)
{
    if (key.isAutoRepeat()) return;
    // Return or Space on a control of the page is the user's press for a question too.
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Space)
        m_pressForQuestion = true;
    // Return on a link or a button of the page: the press a keyboard user makes. Held down, it is
    // one; a press of the pointer not yet spent stays the one it is.
    const bool activates = key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
    if (!activates) return;
    if (!m_userInput || m_userInput->byKey) m_userInput = UserInput{false, false, true};
}

void BrowserModel::noteUserInputInFrame()
{
    if (m_userInput) m_userInput->inFrame = true;
}

BrowserModel::Hand BrowserModel::mayHandOn(const QUrl &url, bool mainFrame, bool application, bool asked)
{
    const std::chrono::nanoseconds now = clock().continuous();
    const auto recent = [now](const std::optional<std::chrono::nanoseconds> &at) {
        return at && now - *at < pageHandoffSpacing;
    };
    // The user's input goes with the frame it went into and the frames above it: the page's own
    // navigation may spend any, a frame's only one that went into a frame. An input asks the
    // desktop for an application once. A key spends itself only on a link into an application
    // (the page decides where the keyboard is: one off the list still waits for the question).
    if (m_userInput && (mainFrame || m_userInput->inFrame) && !(application && m_userInput->askedInVain) &&
        (!m_userInput->byKey || application))
        return Hand::User;
    // The page's own: one in the spacing; the desktop is asked for an application at most once in
    // the spacing whatever the scheme (a page that takes another scheme at each try asks no more),
    // and not while the last is still being opened.
    const bool asking = application && (m_pageOpening || recent(m_lastUnopened));
    if (!asking && (asked || !recent(m_lastHandoff))) return Hand::Page;
    // The first one held back says so; a page that goes on trying is summed up later.
    if (m_heldBack++ == 0) {
        const auto spacing = std::chrono::duration_cast<std::chrono::seconds>(pageHandoffSpacing).count();
        qInfo("payment page: held back a link to %s that no click of the user's asked for (the page "
              "may hand one on every %lld s)",
              forLog(url).constData(), static_cast<long long>(spacing));
    }
    return Hand::None;
}

bool BrowserModel::mayAsk(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const auto refused = m_refusedByUser.constFind(scheme);
    const bool refusedLately = refused != m_refusedByUser.cend() && clock().continuous() - *refused < refusedAskSpacing;
    const bool unpressed = m_declined && !m_pressForQuestion;
    if (!m_asking && !refusedLately && !unpressed) {
        // The press is spent on this question.
        if (m_declined) m_pressForQuestion = false;
        return true;
    }
    // Logged once for each scheme while the question (or the user's "Отмена") stands.
    if (!m_droppedLogged.contains(scheme) && m_droppedLogged.size() < 32) {
        m_droppedLogged.insert(scheme);
        qInfo("payment page: dropped a link to %s: %s", forLog(url).constData(),
              m_asking        ? "the user is being asked about another link"
              : refusedLately ? "the user declined to open it"
                              : "the user declined a link and has not pressed anything in the page since");
    }
    return false;
}

void BrowserModel::withdrawQuestion()
{
    if (!m_asking) return;
    ++m_question;
    m_asking = false;
    m_droppedLogged.clear();
    qInfo("payment page: withdrew its question: the page went elsewhere");
    if (m_env.withdrawQuestion) m_env.withdrawQuestion();
}

void BrowserModel::handOff(const QUrl &url, HandOff handOff, bool ask)
{
    QPointer<BrowserModel> self(this);
    if (ask) {
        m_asking = true;
        m_droppedLogged.clear();
        const auto found = [self, url, handOff, question = m_question](const QString &name) {
            if (self && self->m_question == question) self->applicationFound(url, handOff, name);
        };
        if (m_env.findApplication)
            m_env.findApplication(url, found);
        else
            found(QString());
        return;
    }
    if (!handOff.application) {
        handOffEnded(url, handOff, m_env.openInBrowser && m_env.openInBrowser(url));
        return;
    }
    if (handOff.hand == Hand::Page) m_pageOpening = true;
    const Opened ended = [self, url, handOff](ui::LinkOpener::Handed opened) {
        if (self) self->handOffEnded(url, handOff, opened);
    };
    if (m_env.openApplicationLink)
        m_env.openApplicationLink(url, ended);
    else
        ended(false);
}

void BrowserModel::applicationFound(const QUrl &url, const HandOff &handOff, const QString &name)
{
    if (name.isEmpty() || !m_env.askToOpen) {
        m_asking = false;
        // (Nothing of the page's was being opened for it: a link of the page's the desktop is
        // opening meanwhile still is.)
        const bool opening = m_pageOpening;
        handOffEnded(url, handOff, false);
        m_pageOpening = opening;
        return;
    }
    qInfo("payment page: asks the user whether to open a link to %s", forLog(url).constData());
    QPointer<BrowserModel> self(this);
    m_env.askToOpen(name, [self, url, handOff, question = m_question](bool open) {
        // (A question withdrawn since opens nothing.)
        if (!self || self->m_question != question) return;
        self->m_asking = false;
        self->m_droppedLogged.clear();
        if (!open) {
            self->m_declined = true;
            self->m_pressForQuestion = false;
            self->m_refusedByUser.insert(url.scheme().toLower(), self->clock().continuous());
            qInfo("payment page: the user declined to open a link to %s", forLog(url).constData());
            return;
        }
        // The user's own word: it spends nothing of the page's.
        HandOff users = handOff;
        users.hand = Hand::User;
        const Opened ended = [self, url, users](ui::LinkOpener::Handed opened) {
            if (self) self->handOffEnded(url, users, opened);
        };
        if (self->m_env.openAskedLink)
            self->m_env.openAskedLink(url, ended);
        else
            ended(false);
    });
}

void BrowserModel::handOffEnded(const QUrl &url, const HandOff &handOff, ui::LinkOpener::Handed opened)
{
    const auto &[hand, input, application, reportMissing, heldBefore] = handOff;
    if (hand == Hand::Page && application) m_pageOpening = false;
    if (opened) {
        // The links held back before it started are summed up; those held back while it was
        // being opened belong to the next.
        if (heldBefore > 1)
            qInfo("payment page: %d links the page asked for by itself were held back in all", heldBefore);
        if (m_unopenedInRow > 1) qInfo("payment page: %d links opened nothing in all", m_unopenedInRow);
        m_heldBack = std::max(0, m_heldBack - heldBefore);
        m_unopenedInRow = 0;
        // The user's hand-offs are theirs: the page's own spacing counts from its own last.
        if (hand == Hand::Page) m_lastHandoff = clock().continuous();
        qInfo("payment page: %s hands a link to %s to the system", hand == Hand::User ? "the user" : "the page itself",
              forLog(url).constData());
        return;
    }
    // Nothing took it: the user's input is not spent (unless a newer one came meanwhile), but
    // asks the desktop no more; the page's own spacing is not spent either.
    if (input && !m_userInput) {
        m_userInput = input;
        m_userInput->askedInVain = input->askedInVain || application;
    }
    if (application) m_lastUnopened = clock().continuous();
    if (m_unopenedInRow++ == 0) qInfo("payment page: nothing opened a link to %s", forLog(url).constData());
    // Told after the decision has gone back to the web view: what is true, an application that is
    // missing or a desktop that did not answer.
    if (application && reportMissing && mayTellMissing(hand)) {
        QPointer<BrowserModel> self(this);
        QTimer::singleShot(0, this, [self, unanswered = opened.unanswered] {
            if (!self) return;
            if (const auto &tell = unanswered ? self->m_env.showNoAnswer : self->m_env.showBankAppMissing) tell();
        });
    }
}

bool BrowserModel::mayTellMissing(Hand hand)
{
    // The user's press is answered each time; the page's own tries once in the spacing.
    const std::chrono::nanoseconds now = clock().continuous();
    if (hand != Hand::User && m_lastMissingNotice && now - *m_lastMissingNotice < pageHandoffSpacing) return false;
    m_lastMissingNotice = now;
    return true;
}

bool BrowserModel::eventFilter(QObject *watched, QEvent *event)
{
    // What the window system delivers to the page is the user's: a page's script makes its events
    // inside the engine, never here.
    if (!m_page || !m_page->isVisible()) return false;
    // A key the page's own item receives (one the program takes for itself before the page sees
    // it, the client's Quit key, never gets there) is no press: a key hands nothing on. Typed into
    // a field of the page, it is the user's work there.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod) {
        auto *item = qobject_cast<QQuickItem *>(watched);
        if (!item || !isUnder(item, m_page)) return false;
        noteTyping(*item, *event);
        if (event->type() == QEvent::KeyPress) noteKey(*static_cast<QKeyEvent *>(event));
        return false;
    }
    const QQuickWindow *window = m_page->window();
    if (!watched->isWindowType() || watched != window) return false;
    const auto inPage = [this](QPointF scenePoint) { return m_page->contains(m_page->mapFromScene(scenePoint)); };
    bool pressed = false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        pressed = inPage(static_cast<QMouseEvent *>(event)->scenePosition());
        break;
    case QEvent::TouchBegin: {
        const auto *touch = static_cast<QTouchEvent *>(event);
        pressed = !touch->points().isEmpty() && inPage(touch->points().constFirst().scenePosition());
        break;
    }
    default:
        break;
    }
    if (pressed) noteUserInput();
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
    // What becomes of the link is the navigation policy's word; here only when, and who is told.
    using Action = NavigationDecision::Action;
    const NavigationDecision d = decideNavigation(url, isMainFrame);
    switch (d.action) {
    case Action::Load:
        break;
    case Action::Refuse:
        // Not tried: it spends nothing and nobody is told a bank's application is missing.
        logRefused(url);
        break;
    case Action::Finish:
        qInfo("payment page: the page ended the payment flow at a finish address of %s, which goes to no "
              "application (no scheme this program hands on by itself)",
              forLog(url).constData());
        break;
    case Action::OpenInBrowser:
        tryHandOff(url, isMainFrame, false, false, false);
        break;
    case Action::HandOn:
    case Action::HandOnAndFinish:
        tryHandOff(url, isMainFrame, true, false, d.reportMissingApp);
        break;
    case Action::AskFirst:
        tryHandOff(url, isMainFrame, true, true, d.reportMissingApp);
        break;
    }

    // After the decision has gone back to the web view.
    if (d.finishes()) {
        QPointer<BrowserModel> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) emit self->closePlain();
        });
    }
    // A page of the main frame the view goes on to load, by whatever step (a redirect's hop too):
    // the limit is this navigation's from now on, not the document's still being read.
    const QString scheme = url.scheme().toLower();
    if (d.loads() && isMainFrame && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) {
        // What "Повторить" starts from once this brings a page (a redirect's hop keeps what led there).
        if (type != NavigationType::Redirect) m_chosen = d.remember ? chosenToRetry(url, type) : std::nullopt;
        if (type == NavigationType::FormSubmitted) noteFormSent(url);
        m_target = url;
        navigationStarted();
        withdrawQuestion();
    }
    return d.loads();
}

void BrowserModel::logRefused(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty() || m_refusedLogged.contains(scheme) || m_refusedLogged.size() >= 32) return;
    m_refusedLogged.insert(scheme);
    qInfo("payment page: refused a link to %s (no link this program hands on)", forLog(url).constData());
}

void BrowserModel::tryHandOff(const QUrl &url, bool mainFrame, bool application, bool ask, bool reportMissing)
{
    // A hand-off that may not go now is dropped, and nothing is said: the page stays.
    Hand hand = Hand::None;
    if ((ask && !mayAsk(url)) || (hand = mayHandOn(url, mainFrame, application, ask)) == Hand::None) return;
    // The user's input is taken as the hand-off starts (a link being opened spends it), and
    // given back if nothing takes the link.
    handOff(url,
            HandOff{hand, hand == Hand::User ? std::exchange(m_userInput, std::nullopt) : std::nullopt, application,
                    reportMissing, m_heldBack},
            ask);
}

void BrowserModel::closeTapped()
{
    emit closeWithoutPolling();
}

} // namespace subscription
