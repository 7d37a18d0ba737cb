#include "subscription/paymentbrowserprocess.h"

#include "ui/kit/theme.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QProcess>
#include <QQuickWindow>
#include <QTimer>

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

// A line of the program's output is short; anything longer is not the protocol.
constexpr qsizetype kMaxLine = 256;

} // namespace

PaymentBrowserProcess::PaymentBrowserProcess(QQuickItem *parent) : QQuickItem(parent) {}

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

void PaymentBrowserProcess::retry()
{
    if (!m_failed) return;
    setState(false, false);
    start();
}

void PaymentBrowserProcess::start()
{
    // It starts once the page has its place in a window.
    if (m_process || m_failed || m_finished || !isComponentComplete() || !m_window || m_url.isEmpty() || width() <= 0 ||
        height() <= 0)
        return;
    const ProgramOverride &o = programOverride();
    // Only the program installed with the client, never a path from elsewhere.
    const QString program =
        o.program.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/velmora-payment") : o.program;
    const QRect rect = mapRectToScene(boundingRect()).toAlignedRect();
    const double scale = width() > 0 ? rect.width() / width() : 1.0;
    QStringList args = o.leadingArguments;
    // Arguments, not a command line: nothing here goes through a shell. The address is joined to
    // its option, so that no address can pass for an option of the program or of Qt.
    args
        << QStringLiteral("--url=") + m_url.toString(QUrl::FullyEncoded) << QStringLiteral("--theme")
        << (ui::Theme::shared().isDark() ? QStringLiteral("dark") : QStringLiteral("light"))
        << QStringLiteral("--locale") << QLocale().name() << QStringLiteral("--parent-window")
        << QString::number(m_window->winId()) << QStringLiteral("--place")
        << QStringLiteral("%1,%2,%3,%4,%5").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).arg(scale);
    m_sentRect = rect;
    m_sentHidden = !isVisible();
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
}

void PaymentBrowserProcess::exited()
{
    if (!m_process) return;
    // Its last lines first; what they set off may have ended the page already.
    const QPointer<PaymentBrowserProcess> self(this);
    readLines();
    if (!self || !m_process) return;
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
    // process object outlives the item until then, but not the application.
    p->setParent(QCoreApplication::instance());
    connect(p, &QProcess::finished, p, &QObject::deleteLater);
    p->closeWriteChannel();
    QTimer::singleShot(kEndGraceMs, p, [p] {
        p->terminate();
        QTimer::singleShot(kEndGraceMs, p, [p] { p->kill(); });
    });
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
        } else if (line == "completed" || line == "backAtRoot") {
            m_finished = true;
            if (line == "completed")
                emit completed();
            else
                emit backAtRoot();
        } else if (line == "escape" && m_window) {
            // As if pressed in the client's window: the sheet around the page closes as it would.
            // The press may take the page out of the window; the release goes to the same window.
            const QPointer<QQuickWindow> window = m_window;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(window, &press);
            if (window) QCoreApplication::sendEvent(window, &release);
        }
        // The emitted signals and the key may have ended the program, or the page.
        if (!self || !m_process) return;
    }
    if (m_pending.size() > kMaxLine) m_pending.clear();
}

void PaymentBrowserProcess::send(const QByteArray &line)
{
    if (m_process && m_process->state() == QProcess::Running) m_process->write(line + '\n');
}

void PaymentBrowserProcess::syncGeometry()
{
    if (!m_process) return;
    const bool hidden = !isVisible() || width() <= 0 || height() <= 0;
    if (hidden) {
        if (!m_sentHidden) send("hide");
        m_sentHidden = true;
        return;
    }
    const QRect rect = mapRectToScene(boundingRect()).toAlignedRect();
    if (!m_sentHidden && rect == m_sentRect) return;
    m_sentHidden = false;
    m_sentRect = rect;
    send(QStringLiteral("geometry %1 %2 %3 %4 %5")
             .arg(rect.x())
             .arg(rect.y())
             .arg(rect.width())
             .arg(rect.height())
             .arg(rect.width() / width())
             .toLatin1());
}

void PaymentBrowserProcess::sendTheme()
{
    send(ui::Theme::shared().isDark() ? "theme dark" : "theme light");
}

} // namespace subscription
