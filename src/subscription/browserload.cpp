#include "subscription/browsermodel.h"

#include "platform/clock/clock.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>

// The load's time limit, its error card and "Повторить" (see browsermodel.h).
namespace subscription {

namespace {

// Chromium's code for a navigation that was stopped (by the page, by the policy, by a newer
// load): not a failure the user needs to hear about.
constexpr int kAborted = -3;

// How many forms sent are remembered, with the page that sent each: far more than one payment's
// flow sends.
constexpr qsizetype kFormsKept = 64;

// Whether `event` writes into a field or erases there (not: moves the keyboard, or a shortcut).
bool writes(const QEvent &event)
{
    if (event.type() == QEvent::InputMethod)
        return !static_cast<const QInputMethodEvent &>(event).commitString().isEmpty();
    if (event.type() != QEvent::KeyPress) return false;
    const auto &key = static_cast<const QKeyEvent &>(event);
    if (key.key() == Qt::Key_Backspace || key.key() == Qt::Key_Delete) return true;
    return !key.text().isEmpty() && key.text().front().isPrint();
}

} // namespace

void BrowserModel::setError(std::optional<int> code)
{
    if (code == m_errorCode) return;
    const bool wasShown = errorShown();
    m_errorCode = code;
    // The code is the card's before the card shows, and after it has gone: a screen reader hears
    // the card once, with its code.
    if (wasShown) emit errorChanged();
    emit errorCodeTextChanged();
    if (!wasShown) emit errorChanged();
}

void BrowserModel::stopLoadLimit()
{
    if (m_loadLimit) scheduler().cancel(*m_loadLimit);
    m_loadLimit.reset();
    if (m_documentAsk) scheduler().cancel(*m_documentAsk);
    m_documentAsk.reset();
}

void BrowserModel::loadStarted()
{
    navigationStarted();
}

void BrowserModel::navigationStarted()
{
    m_document.clear();
    if (m_documentAsk) scheduler().cancel(*m_documentAsk);
    m_documentAsk.reset();
    m_lastArrival = clock().continuous();
    // An armed limit looks at the last arrival when it runs out.
    if (!m_loadLimit) armLoadLimit(m_env.loadLimit);
}

void BrowserModel::armLoadLimit(std::chrono::nanoseconds after)
{
    QPointer<BrowserModel> self(this);
    m_loadLimit = scheduler().schedule(std::chrono::ceil<platform::Duration>(after), [self] {
        if (!self) return;
        self->m_loadLimit.reset();
        // More came meanwhile: the limit counts from there (the timer is set again once per limit,
        // not for every part).
        const std::chrono::nanoseconds quiet = self->clock().continuous() - self->m_lastArrival;
        if (quiet < self->m_env.loadLimit) {
            self->armLoadLimit(self->m_env.loadLimit - quiet);
            return;
        }
        qInfo("payment page: nothing more of the page within %lld s, the load is stopped",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(self->m_env.loadLimit).count()));
        self->stopLoadLimit();
        // Whatever the navigation came to, its page is not there: the card shows, also when it has
        // made no page at all. The engine may have ended such a navigation without a page and said
        // nothing of it (an answer without content while the page before it still loads an image),
        // which cannot be told from one still waiting for its answer: a navigation that is known to
        // bring no page (a file to save) has ended its limit already.
        self->timeOut();
        emit self->stopRequested();
    });
}

void BrowserModel::timeOut()
{
    keepChosen();
    m_timedOut = true;
    m_madeSinceStop = false;
    m_errorCode.reset();
    setError(timedOut);
}

void BrowserModel::downloadRequested(const QUrl &url)
{
    // The navigation under way ends in a file to save (which is not saved), not in a page.
    if (!m_loadLimit || !m_document.isEmpty() || url != m_target) return;
    stopLoadLimit();
    m_chosen.reset();
}

void BrowserModel::askForDocument()
{
    // (Given up when the limit ends and when the next navigation starts.)
    if (m_documentAsk) return;
    QPointer<BrowserModel> self(this);
    m_documentAsk = scheduler().schedule(std::chrono::ceil<platform::Duration>(documentAskSpacing), [self] {
        if (!self) return;
        self->m_documentAsk.reset();
        emit self->documentAsked();
        self->askForDocument();
    });
}

void BrowserModel::documentMade(const QString &document)
{
    // Only the first document made since the navigation under way started is its own.
    if (!m_loadLimit || !m_document.isEmpty() || document.isEmpty()) return;
    m_document = document;
    m_lastArrival = clock().continuous();
    m_madeSinceStop = m_timedOut;
    keepChosen();
    askForDocument();
}

void BrowserModel::noteTyping(QQuickItem &receiver, QEvent &event)
{
    if (!m_loadLimit || m_document.isEmpty() || !writes(event)) return;
    // Whether a field of the page has the keyboard: the engine tells the input method so. A key on
    // the page's text, or a click anywhere, is no sign that a page that stopped coming is all
    // there.
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(&receiver, &query);
    if (!query.value(Qt::ImEnabled).toBool()) return;
    // The user sees the navigation's page and types in it: it has come as far as it needs to.
    stopLoadLimit();
}

void BrowserModel::noteFormSent(const QUrl &url)
{
    if (m_formsSent.size() == kFormsKept) m_formsSent.removeFirst();
    m_formsSent.append({url, m_lastRequested});
}

std::optional<QUrl> BrowserModel::chosenToRetry(const QUrl &url, NavigationType type) const
{
    switch (type) {
    case NavigationType::LinkClicked:
    case NavigationType::Typed:
    case NavigationType::Other:
        return url;
    case NavigationType::FormSubmitted:
        // Its target asked for without the form is another request: "Повторить" asks for the page
        // that sent it (noteFormSent()), which sends it again.
        return std::nullopt;
    case NavigationType::BackForward:
        // A page of the history is asked for again; for a form's answer, the page that sent the
        // form.
        for (auto sent = m_formsSent.crbegin(); sent != m_formsSent.crend(); ++sent)
            if (sent->first == url) return sent->second;
        return url;
    case NavigationType::Reload:
    case NavigationType::Redirect:
        break;
    }
    // A reload may send a form again; a redirect's hop was led to by the address chosen.
    return std::nullopt;
}

void BrowserModel::keepChosen()
{
    if (!m_chosen) return;
    const QUrl url = *std::exchange(m_chosen, std::nullopt);
    if (url == m_lastRequested) return;
    m_lastRequested = url;
    emit lastRequestedURLChanged();
}

void BrowserModel::documentArriving(const QString &document)
{
    if (document.isEmpty() || document != m_document) return;
    m_lastArrival = clock().continuous();
}

void BrowserModel::documentArrived(const QString &document)
{
    if (document.isEmpty() || document != m_document || !m_loadLimit) return;
    stopLoadLimit();
    pageCameAfterStop();
}

void BrowserModel::pageCameAfterStop()
{
    // A page came whole after a load the limit stopped (the page's own next step, or its
    // redirect): the card of the stopped load goes.
    if (!m_timedOut || !m_madeSinceStop) return;
    m_timedOut = false;
    m_madeSinceStop = false;
    setError(std::nullopt);
}

void BrowserModel::loadStopped()
{
    stopLoadLimit();
}

void BrowserModel::loadFinished()
{
    stopLoadLimit();
    pageCameAfterStop();
    // What the view says of a load the limit stopped leaves its card.
    if (m_timedOut) return;
    setError(std::nullopt);
}

void BrowserModel::loadFailed(int errorCode, ErrorDomain domain, const QUrl &url, bool enginesPage)
{
    // The load ended, one way or another: its time limit with it. (A load the limit stopped keeps
    // its card.)
    stopLoadLimit();
    if (m_timedOut) return;
    const QString scheme = url.scheme().toLower();
    if (!url.isEmpty() && scheme != QLatin1String("http") && scheme != QLatin1String("https")) return;
    if (errorCode == kAborted && domain != ErrorDomain::Http) return;
    if (domain == ErrorDomain::None) return;
    // The page came, with an error status of its own (402, 404, 500): the provider's page says
    // what happened, and it is shown. With nothing of the provider's to show (an empty body), the
    // engine's own page would say "HTTP ERROR" and offer its own reload: the card shows, with the
    // status as its code.
    if ((domain == ErrorDomain::HttpStatusCode || errorCode > 0) && !enginesPage) {
        loadFinished();
        return;
    }
    // A second failure replaces the card; "Повторить" tries the address chosen again.
    keepChosen();
    m_errorCode.reset();
    setError(errorCode);
}

void BrowserModel::retry()
{
    if (m_refused) return;
    m_timedOut = false;
    setError(std::nullopt);
    emit reloadRequested(m_lastRequested);
}

} // namespace subscription
