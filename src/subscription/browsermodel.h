#pragma once

#include "ui/kit/linkopener.h"

#include <QObject>
#include <QHash>
#include <QPointer>
#include <QQuickItem>
#include <QSet>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class QKeyEvent;

namespace platform {
class Clock;
class Scheduler;
} // namespace platform

namespace subscription {

// The payment browser's controller: the view reports each navigation and each load result, the
// model decides (see navigationpolicy.h), hands links to the link opener, keeps the address
// "Повторить" reloads, and owns the load-error card. It never closes the browser itself: it asks
// the presenter through closePlain() and closeWithoutPolling(). Main thread.
//
// Links leave for the system (a bank's application, the default browser) whoever asked, from
// every frame: a provider's own step (a page that sends the user on as it loads, a redirect, a
// step long after the user's click) needs it. A link into an application the program's list does
// not name (see navigationpolicy.h) goes only once the user said "Открыть" in the program's own
// question, which names the application as the desktop names it, whoever asked for it: one
// question at a time (what the page asks for while one is up, or while the desktop is being asked
// for it, is dropped and logged), and a scheme the user said "Отмена" to is not asked about again
// for refusedAskSpacing; once the user said "Отмена", the page asks again only after a press of
// the user's in it, one question for each press. A question whose page goes elsewhere (the main
// frame loads another page) is withdrawn, and nothing opens for it. What keeps a page from flooding the desktop with
// the links of the list: the engine reports a page script's click or form as the user's, so the model watches the
// pointer's presses the page itself receives (`page`, the web view) and lets one hand-off go for
// each, whenever it comes, from the frame the press went to or a frame above it (a frame the user
// never touched cannot spend the user's press on the page); any other hand-off is the page's own,
// and one of those goes every pageHandoffSpacing. A key is no press for anything else (where the
// keyboard is, the page decides), but Return in the page itself is one for a link of the list: a
// keyboard user's bank link goes as a click on it would. A hand-off that opened nothing (no
// application for a bank's link) spends neither, but the desktop is asked for an application for
// the page's own at most once in pageHandoffSpacing, whatever the scheme, and not while it is
// still being asked, and a press of the user's asks it once; a link the navigation policy refuses
// is never tried. What is held back is logged (the scheme and host only: the rest of an address
// may carry the payment's tokens), the first of a run and then a count, and so are the links
// that opened nothing.
//
// Each navigation of the page's main frame that loads (the first address, a link, a form, a
// redirect's hop, "Повторить") has a time limit of its own, loadLimit, in which more of it must come:
// the next hop, its document, or more of that document, until the document has come whole. Only
// the navigation's own document counts: the first the view makes after the navigation started
// (each document says who it is), never an older one still being read; the user's typing into a
// field of that document ends it (the user sees the page and works in it; a click does not). A
// limit that runs out stops the load and shows the card with its code, also for a navigation that
// made no page (only a file to save, which the engine says it asks for, ends its limit without
// the card); the card stays, whatever the view reports of the stopped load, until the user's
// "Повторить" or a later navigation's page that comes whole. "Повторить" starts again from the
// last address the user or the page chose to load by GET, or stepped back or forward to, that
// brought a page or a card (never a form's target, a redirect's hop or a download: for a step back
// to a form's answer, the page that sent the form).
class BrowserModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool canGoBack READ canGoBack WRITE setCanGoBack NOTIFY canGoBackChanged)
    Q_PROPERTY(QUrl lastRequestedURL READ lastRequestedURL NOTIFY lastRequestedURLChanged)
    Q_PROPERTY(bool errorShown READ errorShown NOTIFY errorChanged)
    Q_PROPERTY(QString errorCodeText READ errorCodeText NOTIFY errorCodeTextChanged)
    Q_PROPERTY(QQuickItem *page READ page WRITE setPage NOTIFY pageChanged)
public:
    // The kinds of navigation the web view reports, in its own order.
    enum class NavigationType { LinkClicked, Typed, FormSubmitted, BackForward, Reload, Other, Redirect };
    Q_ENUM(NavigationType)
    // Where a load error comes from, in the web view's order.
    enum class ErrorDomain { None, Internal, Connection, Certificate, Http, Ftp, Dns, HttpStatusCode };
    Q_ENUM(ErrorDomain)

    // Learns what became of a link: handed on or not (refused, or nothing took it), and whether
    // the desktop left it unanswered; it may run before the call that takes it returns.
    using Opened = ui::LinkOpener::Done;
    struct Environment {
        // Opens an application link (the desktop may be asked whether it has an application for it
        // first), and tells `opened` the end.
        std::function<void(const QUrl &, Opened opened)> openApplicationLink;
        // Opens a browser link; false when refused or nothing took it.
        std::function<bool(const QUrl &)> openInBrowser;
        std::function<void()> showBankAppMissing;
        // In its place where the desktop gave no answer (it named an application for the link,
        // and may yet open it).
        std::function<void()> showNoAnswer;
        // Which application the desktop has for a link (asked without waiting here): its name as
        // the desktop names it, empty for none. None when not given.
        std::function<void(const QUrl &, std::function<void(const QString &name)> answer)> findApplication;
        // Asks the user whether to open the application named (the program's own question);
        // `answer` hears true for "Открыть", false for "Отмена". Never open when not given.
        std::function<void(const QString &name, std::function<void(bool open)> answer)> askToOpen;
        // Takes the question asked down unanswered (the page that asked went elsewhere).
        std::function<void()> withdrawQuestion;
        // Hands on a link the user said to open, without asking the desktop again.
        std::function<void(const QUrl &, Opened opened)> openAskedLink;
        // Measures the spacing of hand-offs; the shared clock when not given.
        const platform::Clock *clock = nullptr;
        // Runs the load's time limit; the shared scheduler when not given.
        platform::Scheduler *scheduler = nullptr;
        // How long a load may go with nothing more of its document coming.
        std::chrono::milliseconds loadLimit = defaultLoadLimit;
    };

    // How far apart hand-offs must be that no input of the user's started.
    static constexpr std::chrono::milliseconds pageHandoffSpacing{10000};
    // How long a scheme the user said "Отмена" to is not asked about again.
    static constexpr std::chrono::milliseconds refusedAskSpacing{10000};
    static constexpr std::chrono::milliseconds defaultLoadLimit{60000};
    // The engine's code for a load that timed out, which the card shows when the limit ends it.
    static constexpr int timedOut = -7;
    // How often the view is asked about the navigation's document while it comes.
    static constexpr std::chrono::milliseconds documentAskSpacing{1000};

    explicit BrowserModel(QObject *parent = nullptr);
    BrowserModel(Environment env, QObject *parent = nullptr);

    bool canGoBack() const { return m_canGoBack; }
    void setCanGoBack(bool value);
    QUrl lastRequestedURL() const { return m_lastRequested; }
    bool errorShown() const { return m_errorCode.has_value() || m_refused; }
    // "Код: WEB-" and the error's number ("WEB-202" for the engine's error -202, "WEB-404" for
    // the page's status 404): one dash, as the user reads it out to support.
    QString errorCodeText() const;
    QQuickItem *page() const { return m_page; }
    void setPage(QQuickItem *page);

    // The user pressed a pointer's button in the page: one hand-off of the page's (not of a frame
    // in it) is theirs. (The model calls it itself for the presses it sees reach the page.)
    void noteUserInput();
    // The user's last press went into a frame of the page: a frame's hand-off may spend it too.
    // (The engine does not say which frame a navigation is of beyond the main one.)
    Q_INVOKABLE void noteUserInputInFrame();

    // The first page; also what "Повторить" loads until a page the user or the page chose by GET
    // comes. Only a web page
    // (http, https) is opened: for any other address it answers false and the error card stays,
    // without a code, whatever the view reports later.
    Q_INVOKABLE bool start(const QUrl &url);
    // Whether the view lets the navigation load. Any kind of navigation is decided alike: the
    // engine's "a click" or "a form" is said for a page script's as well.
    Q_INVOKABLE bool decide(const QUrl &url, bool isMainFrame, subscription::BrowserModel::NavigationType type);
    // A load of the page's main frame started: it has loadLimit to bring the first of its document.
    Q_INVOKABLE void loadStarted();
    // The view made a web document for its main frame, `document` being its name (one the page
    // cannot know). The first made after a navigation started is that navigation's.
    Q_INVOKABLE void documentMade(const QString &document);
    // More of the document named came: its navigation has loadLimit again for the next part.
    Q_INVOKABLE void documentArriving(const QString &document);
    // The document named came whole (the load may still wait for its images and scripts).
    Q_INVOKABLE void documentArrived(const QString &document);
    // The load under way was stopped before it ended.
    Q_INVOKABLE void loadStopped();
    Q_INVOKABLE void loadFinished();
    // The engine was asked to save `url` (which is not saved): a navigation to it brings no page.
    Q_INVOKABLE void downloadRequested(const QUrl &url);
    // A failure of a link that left the browser (another scheme) is not the page's, and a page that
    // came with an error status (404, 500) is shown as the provider wrote it; `enginesPage`: the
    // engine shows a page of its own in its place (for a status, the provider sent no page).
    Q_INVOKABLE void loadFailed(int errorCode, subscription::BrowserModel::ErrorDomain domain, const QUrl &url = {},
                                bool enginesPage = false);
    Q_INVOKABLE void retry();
    Q_INVOKABLE void closeTapped();

signals:
    void canGoBackChanged();
    void lastRequestedURLChanged();
    void errorChanged();
    void errorCodeTextChanged();
    void pageChanged();
    // The view loads this address.
    void reloadRequested(const QUrl &url);
    // The page ended the payment flow.
    void closePlain();
    // The user left the browser from the error card.
    void closeWithoutPolling();
    // The view stops the load under way (its time is up).
    void stopRequested();
    // The view asks the navigation's document whether more of it came (documentArriving) or all of
    // it (documentArrived): once every documentAskSpacing while the document is still coming.
    void documentAsked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setError(std::optional<int> code);
    // Only the scheme and the host: the rest of the address may carry the payment's tokens.
    static QByteArray forLog(const QUrl &url);
    enum class Hand { None, User, Page };
    // Who may hand `url` on now, from the main frame or a frame, to an application (or to the
    // browser): the user's input, the page's own spacing, or no one (logged as held back). For a
    // link the user is asked about (`asked`) only the desktop's bound counts: the question is
    // the user's word.
    Hand mayHandOn(const QUrl &url, bool mainFrame, bool application, bool asked);
    // Hands `url` on (to an application, or to the browser; the user asked first) when
    // mayAsk() and mayHandOn() let it go now; else drops it.
    void tryHandOff(const QUrl &url, bool mainFrame, bool application, bool ask, bool reportMissing);
    // The log says once for each scheme that a link of it was refused.
    void logRefused(const QUrl &url);
    // Whether the user may be asked about `url` now: no other question up or coming, not a
    // scheme the user said "Отмена" to within refusedAskSpacing, and, once the user said "Отмена"
    // to any, a press of the user's since the last question (else dropped and logged).
    bool mayAsk(const QUrl &url);
    // The page's main frame goes to another page: a question it asked is withdrawn.
    void withdrawQuestion();
    // The user's input that no hand-off has spent yet, and whether it went into a frame and asked
    // the desktop in vain already.
    struct UserInput {
        bool inFrame = false;
        bool askedInVain = false;
        // Return on the page's own control: it hands on a link into an application only (one off
        // the program's list once the user said "Открыть").
        bool byKey = false;
    };
    // A key the page received: Return is a keyboard user's press of the page's control.
    void noteKey(const QKeyEvent &key);
    // A hand-off under way: whose, the user's input it took, whether to an application and the
    // user is told when nothing takes it, and how many links were held back before it.
    struct HandOff {
        Hand hand = Hand::None;
        std::optional<UserInput> input;
        bool application = false;
        bool reportMissing = false;
        int heldBefore = 0;
    };
    // A key or an input method's text that `receiver`, an item of the page, was given: typed into a
    // field of the page, the navigation's page, once made, is in use, and its load has no more
    // limit.
    void noteTyping(QQuickItem &receiver, QEvent &event);
    // What "Повторить" starts from once the main frame's navigation of `type` to `url` has brought
    // a page or a card (nothing: what it started from before).
    std::optional<QUrl> chosenToRetry(const QUrl &url, NavigationType type) const;
    // The page sent a form to `url`, from the page "Повторить" starts from now.
    void noteFormSent(const QUrl &url);
    // The address chosen for the navigation under way is the one "Повторить" starts from now.
    void keepChosen();
    // The limit ran out: the card, with the engine's code for a time-out.
    void timeOut();
    // A page loaded after the limit stopped a load: its card goes.
    void pageCameAfterStop();
    // A hand-off ended: what it spent, what is logged and told.
    void handOffEnded(const QUrl &url, const HandOff &handOff, ui::LinkOpener::Handed opened);
    // Hands `url` on, to an application or to the browser, and handOffEnded() then; one the user
    // is asked about goes once they said "Открыть".
    void handOff(const QUrl &url, HandOff handOff, bool ask);
    // The desktop named `name` (empty: nothing) for a link the user is to be asked about.
    void applicationFound(const QUrl &url, const HandOff &handOff, const QString &name);
    // Whether the bank-application notice may show now, for a hand-off of `hand`'s.
    bool mayTellMissing(Hand hand);
    void stopLoadLimit();
    // The load's limit ends `after` from now, or later if more of the page came meanwhile.
    void armLoadLimit(std::chrono::nanoseconds after);
    // A navigation of the main frame started, or took its next hop: the limit counts from now,
    // for a document not yet made.
    void navigationStarted();
    // documentAsked() in documentAskSpacing, while the navigation's document is still coming.
    void askForDocument();
    const platform::Clock &clock() const;
    platform::Scheduler &scheduler() const;

    Environment m_env;
    bool m_canGoBack = false;
    QUrl m_lastRequested;
    // The address the user or the page chose to load by GET for the navigation under way, until
    // it brings a page (or its card): then "Повторить" starts from it.
    std::optional<QUrl> m_chosen;
    // The targets of the last forms the page sent, each with the address "Повторить" started from
    // then (the page that sent it), the latest last.
    QList<std::pair<QUrl, QUrl>> m_formsSent;
    std::optional<int> m_errorCode;
    bool m_refused = false;
    QPointer<QQuickItem> m_page;
    std::optional<UserInput> m_userInput;
    // When the page last handed a link on by itself, and how many were held back since.
    std::optional<std::chrono::nanoseconds> m_lastHandoff;
    int m_heldBack = 0;
    // When a link to an application last opened nothing, whatever its scheme, and how many did
    // since something last opened; whether the page's own is being opened now.
    std::optional<std::chrono::nanoseconds> m_lastUnopened;
    int m_unopenedInRow = 0;
    bool m_pageOpening = false;
    std::optional<std::chrono::nanoseconds> m_lastMissingNotice;
    // The schemes whose links were refused, each logged once.
    QSet<QString> m_refusedLogged;
    // A question is up, or the desktop is being asked for the application it names.
    bool m_asking = false;
    // Counts the questions asked and withdrawn: an answer to one withdrawn since opens nothing.
    int m_question = 0;
    // The user said "Отмена" in this opening: each question from then on needs a press of the
    // user's in the page (a click, or Return or Space on its control), one question for each.
    bool m_declined = false;
    bool m_pressForQuestion = false;
    // The schemes the user said "Отмена" to, and when; those dropped since, logged once each.
    QHash<QString, std::chrono::nanoseconds> m_refusedByUser;
    QSet<QString> m_droppedLogged;
    std::optional<std::uint64_t> m_loadLimit;
    std::optional<std::uint64_t> m_documentAsk;
    // When the navigation under way started, took its last hop or last heard of more of its
    // document; the name of its document, empty until it is made.
    std::chrono::nanoseconds m_lastArrival{};
    QString m_document;
    // The limit ran out: the card stays until "Повторить" or a later page.
    bool m_timedOut = false;
    // A later navigation's document was made since.
    bool m_madeSinceStop = false;
    // The address the navigation under way loads (its last hop).
    QUrl m_target;
};

} // namespace subscription
