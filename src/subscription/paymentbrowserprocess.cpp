#include "subscription/paymentbrowserprocess.h"

#include "ui/kit/appshortcuts.h"
#include "ui/kit/accessibleevents.h"
#include "ui/kit/focusnavigator.h"
#include "ui/kit/theme.h"
#include "ui/overlay/overlaycenter.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLocale>
#include <QProcess>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace subscription {

namespace {

struct ProgramOverride {
    QString program;
    QStringList leadingArguments;
};

ProgramOverride &programOverride()
{
    static ProgramOverride o;
    return o;
}

// The programs asked to end that have not ended yet. Each is held here until it has: its input
// closed, it is terminated if still running kEndGraceMs later, and killed kEndGraceMs after that.
// When the application itself goes (its event loop is over, so those timers no longer run), each
// still running gets the same times in turn before the application ends; none is killed unasked.
class EndingPrograms : public QObject {
public:
    using QObject::QObject;

    static void end(QProcess *p)
    {
        static QPointer<EndingPrograms> shared;
        if (!shared) shared = new EndingPrograms(QCoreApplication::instance());
        p->setParent(shared);
        connect(p, &QProcess::finished, p, &QObject::deleteLater);
        p->closeWriteChannel();
        QTimer::singleShot(PaymentBrowserProcess::kEndGraceMs, p, [p] {
            p->terminate();
            QTimer::singleShot(PaymentBrowserProcess::kEndGraceMs, p, [p] { p->kill(); });
        });
    }

    ~EndingPrograms() override
    {
        for (QProcess *p : findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
            if (p->state() == QProcess::NotRunning || p->waitForFinished(PaymentBrowserProcess::kEndGraceMs)) continue;
            p->terminate();
            if (p->waitForFinished(PaymentBrowserProcess::kEndGraceMs)) continue;
            qWarning("the payment browser did not end when asked; it is killed");
            p->kill();
            p->waitForFinished(PaymentBrowserProcess::kEndGraceMs);
        }
    }
};

// A line of the program's output is short; anything longer is not the protocol.
constexpr qsizetype kMaxLine = 256;

// The only pages the program is given: a script, a page's source, a local file or inline data
// would run or show something the service never sent.
bool isWebPage(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

QString geometryText(const QRect &rect, double scale)
{
    return QStringLiteral("%1 %2 %3 %4 %5").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).arg(scale);
}

} // namespace

PaymentBrowserProcess::PaymentBrowserProcess(QQuickItem *parent) : QQuickItem(parent)
{
    // What the client shows over its screens, which the program's window would cover.
    connect(&ui::OverlayCenter::shared(), &ui::OverlayCenter::dialogChanged, this,
            &PaymentBrowserProcess::syncGeometry);
    connect(&ui::OverlayCenter::shared(), &ui::OverlayCenter::toastChanged, this, &PaymentBrowserProcess::syncGeometry);
    connect(&ui::FocusNavigator::shared(), &ui::FocusNavigator::modalLayerChanged, this,
            &PaymentBrowserProcess::syncGeometry);
    // While the program's window lies over the page, the client's window coming and going is not
    // heard: the program's window takes the keyboard as the client's comes back (and gives it up
    // with it), and a reader hears that window's activation, once.
    ui::accessibleevents::holdBackWhen(this, [this](QAccessibleEvent &event) {
        return event.type() == QAccessible::StateChanged &&
               static_cast<const QAccessibleStateChangeEvent &>(event).changedStates().active && windowOnPage() &&
               m_window && event.object() == m_window;
    });
}

PaymentBrowserProcess::~PaymentBrowserProcess()
{
    end();
}

void PaymentBrowserProcess::setProgramForTests(const QString &program, const QStringList &leadingArguments)
{
    programOverride() = {program, leadingArguments};
}

void PaymentBrowserProcess::setUrl(const QUrl &url)
{
    if (url == m_url) return;
    m_url = url;
    emit urlChanged();
    // The first address is the page the browser shows; it moves on by itself from there.
    start();
}

void PaymentBrowserProcess::componentComplete()
{
    QQuickItem::componentComplete();
    start();
}

void PaymentBrowserProcess::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        if (m_window) {
            disconnect(m_frames);
            disconnect(m_activation);
        }
        m_window = value.window;
        if (m_window) {
            m_frames = connect(m_window, &QQuickWindow::afterAnimating, this, &PaymentBrowserProcess::syncGeometry);
            // The client's window activated again (the user came back to it): the keyboard goes on
            // to the browser's window inside it.
            m_activation = connect(m_window, &QWindow::activeChanged, this, [this] {
                if (m_window && m_window->isActive() && m_windowShown) send("focus");
            });
        }
        start();
    } else if (change == ItemVisibleHasChanged) {
        syncGeometry();
    }
}

void PaymentBrowserProcess::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (!m_process) start();
}

void PaymentBrowserProcess::setState(bool failed, bool windowShown)
{
    if (failed == m_failed && windowShown == m_windowShown) return;
    m_failed = failed;
    m_windowShown = windowShown;
    emit stateChanged();
}

void PaymentBrowserProcess::setSentHidden(bool hidden)
{
    if (hidden == m_sentHidden) return;
    const bool onPage = windowOnPage();
    m_sentHidden = hidden;
    if (onPage != windowOnPage()) emit stateChanged();
}

void PaymentBrowserProcess::retry()
{
    // An address that is no web page stays refused.
    if (!m_failed || !isWebPage(m_url)) return;
    setState(false, false);
    start();
}

QRect PaymentBrowserProcess::placeInWindow() const
{
    // Not the rectangle that holds every pixel the page touches: the client's canvas lies half a
    // pixel off its window's grid, and that one would stick out of the window.
    const QRectF r = mapRectToScene(boundingRect());
    const auto edge = [](qreal v) { return int(std::floor(v + 0.5)); };
    return QRect(QPoint(edge(r.left()), edge(r.top())), QPoint(edge(r.right()) - 1, edge(r.bottom()) - 1));
}

bool PaymentBrowserProcess::covered() const
{
    const ui::OverlayCenter &overlays = ui::OverlayCenter::shared();
    if (overlays.dialog() || overlays.toast()) return true;
    const QQuickItem *layer = ui::FocusNavigator::shared().modalLayer();
    return layer && layer->window() == window() && !ui::FocusNavigator::contains(layer, this);
}

void PaymentBrowserProcess::start()
{
    // It starts once the page has its place in a window.
    if (m_process || m_failed || m_finished || !isComponentComplete() || !m_window || m_url.isEmpty() || width() <= 0 ||
        height() <= 0)
        return;
    if (!isWebPage(m_url)) {
        qWarning("the payment page's address is no web page (scheme \"%s\"); it is not opened",
                 qPrintable(m_url.scheme().left(32)));
        setState(true, false);
        reportShown();
        return;
    }
    const ProgramOverride &o = programOverride();
    // Only the program installed with the client, never a path from elsewhere.
    const QString program =
        o.program.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/velmora-payment") : o.program;
    const QRect rect = placeInWindow();
    const double scale = mapRectToScene(boundingRect()).width() / width();
    QStringList args = o.leadingArguments;
    // Arguments, not a command line: nothing here goes through a shell. The address is joined to
    // its option, so that no address can pass for an option of the program or of Qt. The page is
    // in the client's language, whatever the session's.
    args
        << QStringLiteral("--url=") + m_url.toString(QUrl::FullyEncoded) << QStringLiteral("--theme")
        << (ui::Theme::shared().isDark() ? QStringLiteral("dark") : QStringLiteral("light"))
        << QStringLiteral("--locale") << QLocale(QLocale::Russian, QLocale::Russia).name()
        << QStringLiteral("--parent-window") << QString::number(m_window->winId()) << QStringLiteral("--place")
        << QStringLiteral("%1,%2,%3,%4,%5").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).arg(scale);
    m_sentRect = rect;
    // The program shows its window as it starts; hidden at once if the page is hidden or covered.
    setSentHidden(false);
    m_pending.clear();

    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &PaymentBrowserProcess::readLines);
    connect(m_process, &QProcess::finished, this, &PaymentBrowserProcess::exited);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            qWarning("the payment browser could not start: %s", qPrintable(m_process->errorString()));
            exited();
        }
    });
    connect(&ui::Theme::shared(), &ui::Theme::changed, this, &PaymentBrowserProcess::sendTheme);
    m_process->start(program, args);
    if (!m_process) return;
    // Opened by the user's key (the user moves with the keyboard): the program's window shows
    // where its keyboard focus is from the start, as this window would.
    if (ui::FocusNavigator::shared().keyboardActive()) send("keyboard");
    m_scheduler = &platform::Scheduler::shared();
    // The scheduler holds its callbacks apart from the item: one left behind finds it gone.
    m_deadline = m_scheduler->schedule(kFirstFrameDeadline, [self = QPointer(this)] {
        if (!self) return;
        self->m_deadline = 0;
        self->giveUp("showed nothing in time");
    });
    syncGeometry();
}

void PaymentBrowserProcess::startWatching()
{
    if (!m_scheduler) return;
    if (m_deadline) m_scheduler->cancel(m_deadline);
    m_deadline = 0;
    if (m_ping || m_awaitingPong) return;
    m_pingWait = kPingInterval;
    schedulePing(kPingInterval);
}

void PaymentBrowserProcess::schedulePing(platform::Duration delay)
{
    if (!m_scheduler) return;
    if (m_ping) m_scheduler->cancel(m_ping);
    m_scheduledWait = delay;
    m_ping = m_scheduler->schedule(delay, [self = QPointer(this)] {
        if (!self) return;
        self->m_ping = 0;
        self->ping();
    });
}

void PaymentBrowserProcess::ping()
{
    if (!m_process) return;
    send("ping");
    m_awaitingPong = true;
    m_ping = m_scheduler->schedule(kPingInterval * kMissedPings, [self = QPointer(this)] {
        if (!self) return;
        self->m_ping = 0;
        self->giveUp("stopped answering");
    });
}

void PaymentBrowserProcess::pongHeard()
{
    if (!m_awaitingPong) return;
    m_awaitingPong = false;
    if (m_ping) m_scheduler->cancel(m_ping);
    m_ping = 0;
    const platform::Duration wait = m_pingWait;
    m_pingWait = std::min(m_pingWait * 2, kIdlePingInterval);
    schedulePing(wait);
}

void PaymentBrowserProcess::noteActivity()
{
    m_pingWait = kPingInterval;
    // A ping on its way, or the next one near enough, stays as it is.
    if (!m_ping || m_awaitingPong || m_scheduledWait <= kPingInterval) return;
    schedulePing(kPingInterval);
}

void PaymentBrowserProcess::stopWatching()
{
    if (m_scheduler) {
        if (m_deadline) m_scheduler->cancel(m_deadline);
        if (m_ping) m_scheduler->cancel(m_ping);
    }
    m_deadline = 0;
    m_ping = 0;
    m_awaitingPong = false;
}

void PaymentBrowserProcess::giveUp(const char *why)
{
    if (!m_process) return;
    qWarning("the payment browser %s; it is ended", why);
    stopWatching();
    QProcess *p = m_process;
    const bool running = p->state() != QProcess::NotRunning;
    end();
    // It may not read its input any more: it is terminated at once (end() kills it if that does
    // not end it), and the process object lives on until it has ended.
    if (running) p->terminate();
    if (m_finished) return;
    setState(true, false);
    reportShown();
}

void PaymentBrowserProcess::exited()
{
    if (!m_process) return;
    // Its last lines first; what they set off may have ended the page already.
    const QPointer<PaymentBrowserProcess> self(this);
    readLines();
    if (!self || !m_process) return;
    stopWatching();
    QProcess *p = m_process;
    m_process = nullptr;
    disconnect(&ui::Theme::shared(), nullptr, this, nullptr);
    p->disconnect(this);
    p->deleteLater();
    // After the page has ended its flow the sheet is closing: nothing to report.
    if (m_finished) return;
    if (p->error() != QProcess::FailedToStart)
        qWarning("the payment browser ended early (exit %d)",
                 p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1);
    setState(true, false);
    // The page is on screen, with its error card.
    reportShown();
}

void PaymentBrowserProcess::reportShown()
{
    if (m_shownReported) return;
    m_shownReported = true;
    emit shown();
}

void PaymentBrowserProcess::end()
{
    stopWatching();
    if (!m_process) return;
    QProcess *p = m_process;
    m_process = nullptr;
    p->disconnect(this);
    disconnect(&ui::Theme::shared(), nullptr, this, nullptr);
    if (p->state() == QProcess::NotRunning) {
        delete p;
        return;
    }
    // The program ends when its input closes; one that does not is terminated, then killed. The
    // process object outlives the item until then.
    EndingPrograms::end(p);
}

void PaymentBrowserProcess::readLines()
{
    if (!m_process) return;
    m_pending += m_process->readAllStandardOutput();
    // What a line sets off may end the page: the sheet closes, the screen under it goes, and this
    // item leaves its window or is destroyed before the loop goes on.
    const QPointer<PaymentBrowserProcess> self(this);
    qsizetype eol;
    while ((eol = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(eol).trimmed();
        m_pending.remove(0, eol + 1);
        if (line == "shown") {
            setState(false, true);
            reportShown();
            startWatching();
        } else if (line == "pong") {
            pongHeard();
        } else if (line == "active") {
            // The user works in the page: a program that freezes now is to be found soon.
            noteActivity();
        } else if (line == "completed" || line == "backAtRoot") {
            m_finished = true;
            if (line == "completed")
                emit completed();
            else
                emit backAtRoot();
        } else if (line == "escape") {
            // As if pressed in the client's window: the sheet around the page closes as it would.
            pressInWindow(Qt::Key_Escape);
        } else if (line.startsWith("key ")) {
            // One of the client's own shortcuts, pressed while the program had the keyboard: the
            // client's window takes it as if pressed there. Only those are taken.
            const QKeySequence sequence = QKeySequence::fromString(QString::fromLatin1(line.mid(4)));
            if (sequence.count() == 1) {
                const QKeyCombination key = sequence[0];
                if (ui::isQuitKey(QKeyEvent(QEvent::KeyPress, key.key(), key.keyboardModifiers()))) pressInWindow(key);
            }
        }
        // The emitted signals and the key may have ended the program, or the page.
        if (!self || !m_process) return;
    }
    if (m_pending.size() > kMaxLine) m_pending.clear();
}

void PaymentBrowserProcess::pressInWindow(QKeyCombination key)
{
    if (!m_window) return;
    // The press may take the page out of the window; the release goes to the same window.
    const QPointer<QQuickWindow> window = m_window;
    QKeyEvent press(QEvent::KeyPress, key.key(), key.keyboardModifiers());
    QKeyEvent release(QEvent::KeyRelease, key.key(), key.keyboardModifiers());
    QCoreApplication::sendEvent(window, &press);
    if (window) QCoreApplication::sendEvent(window, &release);
}

void PaymentBrowserProcess::send(const QByteArray &line)
{
    // A program still starting gets the line once it has started (the first may be "hide").
    if (!m_process || m_process->state() == QProcess::NotRunning) return;
    m_process->write(line + '\n');
    // What the client tells it is a sign of use, but for the question whether it answers.
    if (line != "ping") noteActivity();
}

void PaymentBrowserProcess::syncGeometry()
{
    if (!m_process) return;
    const bool hidden = !isVisible() || width() <= 0 || height() <= 0 || covered();
    if (hidden) {
        if (!m_sentHidden) send("hide");
        setSentHidden(true);
        return;
    }
    const QRect rect = placeInWindow();
    const bool comingBack = m_sentHidden;
    if (!comingBack && rect == m_sentRect) return;
    m_sentRect = rect;
    send("geometry " + geometryText(rect, mapRectToScene(boundingRect()).width() / width()).toLatin1());
    setSentHidden(false);
    // Back from under a dialog: the keyboard, which went to the client's window with it, comes
    // back to the page.
    if (comingBack && m_windowShown && m_window && m_window->isActive()) send("focus");
}

void PaymentBrowserProcess::sendTheme()
{
    send(ui::Theme::shared().isDark() ? "theme dark" : "theme light");
}

} // namespace subscription
