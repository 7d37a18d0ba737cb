#pragma once

#include "platform/clock/clock.h"

#include <QPointer>
#include <QQuickItem>
#include <QRect>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QProcess;

namespace subscription {

// The payment browser as the client's window holds it: the web engine runs in a program of its
// own ("velmora-payment", next to the client's executable), started when a payment page is shown
// and ended when the page goes, so that its memory goes with it.
//
// The item takes the place of the page in the scene. On X11 the program puts its window inside the
// client's window over the item's rectangle and follows the item as it moves; elsewhere it shows a
// window of its own. Such a window lies over everything the client draws, so while the client
// shows a dialog or a toast (or another modal layer comes over the page) the program is told to
// hide its window, and it is shown again, with the keyboard, when they have gone. The program
// reports on its standard output, a line each:
//   "shown"       its window is up;
//   "completed"   the page ended the payment flow (the finish address, "Готово");
//   "backAtRoot"  the user left the browser (back at the first page, the error card's "Закрыть");
//   "escape"      Escape was pressed in it: the client handles it as if pressed in its own window;
//   "key SEQ"     one of the client's own shortcuts (SEQ: "Ctrl+Q") was pressed in it: likewise;
//   "pong"        the answer to "ping";
//   "active"      the user pressed a key or clicked in its window (said at most once between two
//                 pings).
// It reads from its standard input "geometry X Y W H SCALE" (the item's rectangle in the client's
// window and the scale of the client's canvas), "hide", "theme light|dark", "focus" (the client's
// window was activated: the keyboard goes to the browser), "keyboard" (the page was opened by the
// user's key: the focus ring shows from the start), "ping", and ends when the input closes.
//
// Only a web page (http, https) is handed to the program. A program that cannot start, ends before
// the page is closed, shows nothing within kFirstFrameDeadline, or leaves a ping unanswered for
// kMissedPings times kPingInterval once it showed leaves `failed` set: the page shows its error
// card, whose "Повторить" calls retry(). The first ping goes kPingInterval after the window
// showed; while nothing happens the wait to the next doubles with each answer, up to
// kIdlePingInterval, so that a page left open does not keep the client awake. Anything the
// client tells the program (the page moved or hidden, the client's window activated, the theme),
// and the user's own work in the page ("active"), brings the next ping within kPingInterval
// again. A page whose address is no web page shows the card at once, and retry() leaves it. Main
// thread; the waits run on the shared scheduler.
class PaymentBrowserProcess : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
    Q_PROPERTY(bool windowShown READ windowShown NOTIFY stateChanged)
    // The program's window lies over the page now: shown, and not hidden for what covers the page.
    Q_PROPERTY(bool windowOnPage READ windowOnPage NOTIFY stateChanged)
public:
    explicit PaymentBrowserProcess(QQuickItem *parent = nullptr);
    ~PaymentBrowserProcess() override;

    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url);
    bool failed() const { return m_failed; }
    bool windowShown() const { return m_windowShown; }
    bool windowOnPage() const { return m_windowShown && !m_sentHidden; }

    // Starts the program again after a failure.
    Q_INVOKABLE void retry();

    // Tests only: the program to start instead of the one next to the executable, with arguments
    // put before the client's own; an empty program restores the standard one.
    static void setProgramForTests(const QString &program, const QStringList &leadingArguments = {});
    // How long a program that was asked to end may take before it is terminated, then killed.
    static constexpr int kEndGraceMs = 3000;
    // How long the program may take to show its window.
    static constexpr platform::Duration kFirstFrameDeadline{30'000};
    // How often a shown program is asked whether it still answers while something happens, and
    // how many of those intervals without an answer make it frozen.
    static constexpr platform::Duration kPingInterval{5'000};
    static constexpr int kMissedPings = 3;
    // The longest wait between two pings, reached while nothing happens.
    static constexpr platform::Duration kIdlePingInterval{300'000};

signals:
    void urlChanged();
    void stateChanged();
    // The page is on screen (the program's window, or the error card); once.
    void shown();
    void completed();
    void backAtRoot();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void start();
    void end();
    // The program is past hope (it shows nothing, or answers nothing): it is ended and the error
    // card takes its place.
    void giveUp(const char *why);
    void startWatching();
    // Asks the program whether it answers; it has kMissedPings intervals to.
    void ping();
    void pongHeard();
    // The next ping `delay` from now.
    void schedulePing(platform::Duration delay);
    // Something happened: the next ping within kPingInterval.
    void noteActivity();
    void stopWatching();
    // Whether something of the client's lies over the page: a dialog, a toast, a modal layer
    // that does not hold the page.
    bool covered() const;
    // The page's rectangle in the client's window, each edge at its nearest pixel.
    QRect placeInWindow() const;
    void readLines();
    void exited();
    void setState(bool failed, bool windowShown);
    // Whether the program was last told to hide its window.
    void setSentHidden(bool hidden);
    // shown() once: when the program's window is up, or the error card in its place.
    void reportShown();
    // Presses and releases `key` in the client's window, as the user would have there.
    void pressInWindow(QKeyCombination key);
    void send(const QByteArray &line);
    void syncGeometry();
    void sendTheme();

    QUrl m_url;
    QProcess *m_process = nullptr;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_frames;
    QMetaObject::Connection m_activation;
    platform::Scheduler *m_scheduler = nullptr;
    platform::Scheduler::TimerId m_deadline = 0;
    platform::Scheduler::TimerId m_ping = 0;
    bool m_awaitingPong = false;
    // The wait before the next ping once the pending one is answered, and the one scheduled now.
    platform::Duration m_pingWait{0};
    platform::Duration m_scheduledWait{0};
    QByteArray m_pending;
    QRect m_sentRect;
    bool m_sentHidden = false;
    bool m_failed = false;
    bool m_windowShown = false;
    bool m_shownReported = false;
    // The page ended its flow: an exit after that is no failure.
    bool m_finished = false;
};

} // namespace subscription
