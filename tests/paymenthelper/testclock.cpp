// The payment program's variant for tests (velmora-payment-testclock): the program itself, its time
// rules (the load's limit, the page's spacing, the question's guards) on a clock that stands still
// until the test moves it. The test gives a socket's descriptor in VELMORA_TEST_CLOCK_FD and
// writes "advance MS" lines there; the program moves its clock, runs what came due, lets its page
// answer what that asked of it, and answers "at MS" (the time moved in all). Without the variable it
// runs on the system's clock.
#include "testing/manualclock.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEngineScript>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Time stands still until advance(); what is scheduled without a delay runs at the event loop's
// next turn, as on the system's scheduler.
class TestClock final : public platform::Clock, public platform::Scheduler {
public:
    QDateTime now() const override { return m_clock.now(); }
    std::chrono::nanoseconds continuous() const override { return m_clock.continuous(); }
    TimerId schedule(platform::Duration delay, std::function<void()> fn) override
    {
        const TimerId id = m_clock.schedule(delay, std::move(fn));
        if (delay <= platform::Duration::zero())
            QTimer::singleShot(0, qApp, [this] { m_clock.advance(platform::Duration::zero()); });
        return id;
    }
    void cancel(TimerId id) override { m_clock.cancel(id); }
    void advance(platform::Duration by) { m_clock.advance(by); }

private:
    platform::ManualClock m_clock{QDateTime::currentDateTimeUtc()};
};

// The web view named `name` in any of the program's windows.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name)) return found;
    return nullptr;
}

QQuickItem *webView()
{
    for (QWindow *window : QGuiApplication::allWindows())
        if (auto *quick = qobject_cast<QQuickWindow *>(window))
            if (QQuickItem *view = findItem(quick->contentItem(), QStringLiteral("paymentWebView"))) return view;
    return nullptr;
}

// The test's side of the clock: its lines read, each answered once the page has answered too.
class ClockChannel : public QObject {
    Q_OBJECT
public:
    ClockChannel(int fd, TestClock &clock) : QObject(qApp), m_fd(fd), m_clock(clock)
    {
        m_input = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_input, &QSocketNotifier::activated, this, &ClockChannel::readInput);
        m_pageLate.setSingleShot(true);
        connect(&m_pageLate, &QTimer::timeout, this, &ClockChannel::answer);
    }

public slots:
    void consoleMessage(int, const QString &message)
    {
        if (m_marker.isEmpty() || message != m_marker) return;
        m_pageLate.stop();
        answer();
    }

private:
    void readInput()
    {
        char buffer[256];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            m_input->setEnabled(false);
            return;
        }
        m_pending.append(buffer, n);
        handleLines();
    }

    void handleLines()
    {
        qsizetype eol;
        while (m_marker.isEmpty() && (eol = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(eol).trimmed();
            m_pending.remove(0, eol + 1);
            bool ok = false;
            const qint64 ms = line.startsWith("advance ") ? line.mid(8).toLongLong(&ok) : 0;
            if (!ok || ms < 0) {
                qWarning("velmora-payment-testclock: \"%s\" is no clock line", line.left(64).constData());
                continue;
            }
            m_clock.advance(std::chrono::milliseconds(ms));
            m_moved += ms;
            askThePage();
        }
    }

    // What came due may have asked the page something (whether more of its document came): the
    // answer is heard before the line written after it in the same world.
    void askThePage()
    {
        QQuickItem *view = webView();
        if (view && view != m_view) {
            m_view = view;
            const QMetaObject *meta = view->metaObject();
            for (int i = 0; i < meta->methodCount(); ++i) {
                const QMetaMethod m = meta->method(i);
                if (m.methodType() == QMetaMethod::Signal && m.name() == "javaScriptConsoleMessage" &&
                    m.parameterCount() == 4)
                    QMetaObject::connect(view, i, this, metaObject()->indexOfSlot("consoleMessage(int,QString)"));
            }
        }
        m_marker = QStringLiteral("velmora-payment-testclock %1").arg(++m_asked);
        if (view)
            QMetaObject::invokeMethod(view, "runJavaScript",
                                      Q_ARG(QString, QStringLiteral("console.log(\"%1\")").arg(m_marker)),
                                      Q_ARG(uint, QWebEngineScript::ApplicationWorld));
        // A page that has no document yet (its answer never came) runs no script.
        m_pageLate.start(view ? 2000 : 0);
    }

    void answer()
    {
        m_marker.clear();
        const QByteArray line = "at " + QByteArray::number(m_moved) + '\n';
        if (::send(m_fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) != line.size())
            qWarning("velmora-payment-testclock: the test does not hear its clock");
        handleLines();
    }

    int m_fd;
    TestClock &m_clock;
    QSocketNotifier *m_input = nullptr;
    QByteArray m_pending;
    qint64 m_moved = 0;
    QPointer<QQuickItem> m_view;
    QString m_marker;
    int m_asked = 0;
    QTimer m_pageLate;
};

void installTestClock()
{
    bool ok = false;
    const int fd = qEnvironmentVariableIntValue("VELMORA_TEST_CLOCK_FD", &ok);
    if (!ok || fd < 0) {
        qWarning("velmora-payment-testclock: no VELMORA_TEST_CLOCK_FD, the program runs on the system's clock");
        return;
    }
    static TestClock clock;
    platform::Clock::setShared(&clock);
    platform::Scheduler::setShared(&clock);
    new ClockChannel(fd, clock);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installTestClock)

#include "testclock.moc"
