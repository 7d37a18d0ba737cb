#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

namespace platform {
class Clock;
}

namespace subscription {

// The payment browser's controller: the view reports each navigation and each load result, the
// model decides (see navigationpolicy.h), hands links to the link opener, keeps the address
// "Повторить" reloads, and owns the load-error card. It never closes the browser itself: it asks
// the presenter through closePlain() and closeWithoutPolling(). Main thread.
//
// Links leave for the system (a bank's application, the default browser) whoever asked, from
// every frame: a provider's own step (a page that sends the user on as it loads, a redirect, a
// step long after the user's click) needs it. What keeps a page from flooding the desktop: the
// engine reports a page script's click or form as the user's, so the model watches the input the
// page itself receives (`page`, the web view) and lets one hand-off go for each key or click of
// the user's there, within handoffWindow after it; any other hand-off is the page's own, and at
// most one of those goes every pageHandoffSpacing. What is held back is logged (the scheme and
// host only: the rest of an address may carry the payment's tokens).
class BrowserModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool canGoBack READ canGoBack WRITE setCanGoBack NOTIFY canGoBackChanged)
    Q_PROPERTY(QUrl lastRequestedURL READ lastRequestedURL NOTIFY lastRequestedURLChanged)
    Q_PROPERTY(bool errorShown READ errorShown NOTIFY errorChanged)
    Q_PROPERTY(QString errorCodeText READ errorCodeText NOTIFY errorChanged)
    Q_PROPERTY(QQuickItem *page READ page WRITE setPage NOTIFY pageChanged)
public:
    // The kinds of navigation the web view reports, in its own order.
    enum class NavigationType { LinkClicked, Typed, FormSubmitted, BackForward, Reload, Other, Redirect };
    Q_ENUM(NavigationType)
    // Where a load error comes from, in the web view's order.
    enum class ErrorDomain { None, Internal, Connection, Certificate, Http, Ftp, Dns, HttpStatusCode };
    Q_ENUM(ErrorDomain)

    struct Environment {
        // Opens an application or browser link; false when refused or nothing took it.
        std::function<bool(const QUrl &)> openApplicationLink;
        std::function<bool(const QUrl &)> openInBrowser;
        std::function<void()> showBankAppMissing;
        // Measures the time since the user's last input; the shared clock when not given.
        const platform::Clock *clock = nullptr;
    };

    // How long after the user's key or click a link may still leave for the system.
    static constexpr std::chrono::milliseconds handoffWindow{5000};
    // How far apart hand-offs must be that no input of the user's started.
    static constexpr std::chrono::milliseconds pageHandoffSpacing{10000};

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

    // The user pressed a key or clicked in the page: the next hand-off within handoffWindow is
    // theirs. (The model calls it itself for the input it sees reach the page.)
    void noteUserInput();

    // The first page; also what "Повторить" reloads until the page moves on. Only a web page
    // (http, https) is opened: for any other address it answers false and the error card stays,
    // without a code, whatever the view reports later.
    Q_INVOKABLE bool start(const QUrl &url);
    // Whether the view lets the navigation load. Any kind of navigation is decided alike: the
    // engine's "a click" or "a form" is said for a page script's as well.
    Q_INVOKABLE bool decide(const QUrl &url, bool isMainFrame, subscription::BrowserModel::NavigationType type);
    Q_INVOKABLE void loadFinished();
    // A failure of a link that left the browser (another scheme) is not the page's.
    Q_INVOKABLE void loadFailed(int errorCode, subscription::BrowserModel::ErrorDomain domain, const QUrl &url = {});
    Q_INVOKABLE void retry();
    Q_INVOKABLE void closeTapped();

signals:
    void canGoBackChanged();
    void lastRequestedURLChanged();
    void errorChanged();
    void pageChanged();
    // The view loads this address.
    void reloadRequested(const QUrl &url);
    // The page ended the payment flow.
    void closePlain();
    // The user left the browser from the error card.
    void closeWithoutPolling();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setError(std::optional<int> code);
    // Whether the user's last input may still take a link out of the page; `use` spends it.
    bool userHand(bool use);
    // Whether a hand-off of `url` may go now: the user's input spent on it, or the page's own
    // within its spacing.
    bool mayHandOn(const QUrl &url);
    const platform::Clock &clock() const;

    Environment m_env;
    bool m_canGoBack = false;
    QUrl m_lastRequested;
    std::optional<int> m_errorCode;
    bool m_refused = false;
    QPointer<QQuickItem> m_page;
    // When the user's last key or click that no hand-off has spent reached the page.
    std::optional<std::chrono::nanoseconds> m_userInput;
    // When the page last handed a link on by itself, and how many it was refused since.
    std::optional<std::chrono::nanoseconds> m_pageHandoff;
    int m_heldBack = 0;
};

} // namespace subscription
