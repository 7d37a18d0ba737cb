#include "framestops.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QWebEngineScript>

#include <array>

namespace {

// Runs in every frame, in the program's own world: the page's scripts neither see it nor what it
// writes (nor its console, which a page may silence). In a frame (not the page itself) whose
// window takes the focus, once the engine has done with the key or click that brought it (a field
// it then focuses comes after the window's focus), it writes REPORT and the frame's own name, drawn
// as the frame's document is made, to the console if nothing in the frame has the focus. In a
// frame, the user's own press there (an event the window system delivered, which no script can
// make) is written as "REPORT+press" and the frame's name. In the page itself, a web document
// writes "REPORT+made" and a name of its own as the engine makes it; asked by the program
// (askDocument, run in this world), "REPORT+arrived" and the name once the parser has had all of it
// (the document's state, which no page's script sets, read when asked: no event of the page's is
// listened to), or else "REPORT+arriving" and the name if the parser made more of it since: more
// elements or more text than the document ever had (a script that redraws a node, replaces one or
// adds comments brings neither).
constexpr char16_t scriptSource[] = uR"((function () {
    if (window === window.top) {
        if (location.protocol !== "https:" && location.protocol !== "http:") return;
        var name = Math.random().toString(36).slice(2), elements = 0, text = 0, arrived = false;
        window.askDocument = function () {
            if (arrived) return;
            if (document.readyState !== "loading") {
                arrived = true;
                console.log("REPORT+arrived " + name);
                return;
            }
            var count = document.getElementsByTagName("*").length, length = 0;
            var walker = document.createTreeWalker(document, NodeFilter.SHOW_TEXT);
            while (walker.nextNode()) length += walker.currentNode.length;
            if (count <= elements && length <= text) return;
            elements = Math.max(elements, count);
            text = Math.max(text, length);
            console.log("REPORT+arriving " + name);
        };
        console.log("REPORT+made " + name);
        return;
    }
    var name = Math.random().toString(36).slice(2);
    addEventListener("pointerdown", function (event) {
        if (event.isTrusted) console.log("REPORT+press " + name);
    }, true);
    addEventListener("focus", function (event) {
        if (event.target !== window) return;
        setTimeout(function () {
            var active = document.activeElement;
            if (document.hasFocus() && (!active || active === document.body || active === document.documentElement))
                console.log("REPORT " + name);
        }, 0);
    }, true);
})();)";

// The Tab this program sends on into the page, told apart from the user's keys by its class.
class SentTab : public QKeyEvent {
public:
    using QKeyEvent::QKeyEvent;
};

QString randomToken()
{
    std::array<quint32, 4> bits{};
    QRandomGenerator::system()->fillRange(bits.data(), bits.size());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bits.data()), int(bits.size() * sizeof(quint32))).toHex());
}

// The view's signal javaScriptConsoleMessage(level, message, lineNumber, sourceID), when it has
// one of that form.
int consoleSignal(const QObject &view)
{
    const QMetaObject *meta = view.metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (m.methodType() == QMetaMethod::Signal && m.name() == "javaScriptConsoleMessage" &&
            m.parameterCount() == 4 && m.parameterMetaType(0).sizeOf() == int(sizeof(int)) &&
            m.parameterMetaType(1) == QMetaType::fromType<QString>())
            return i;
    }
    return -1;
}

} // namespace

FrameStops::FrameStops(QObject *root) : m_report(randomToken())
{
    m_view = root ? root->findChild<QQuickItem *>(QStringLiteral("paymentWebView")) : nullptr;
    if (!m_view) {
        qWarning("velmora-payment: no web view to watch the frames of");
        return;
    }
    // The view's C++ class has no public header: its console signal and its scripts are reached
    // through its meta-object. (The signal's level, an enumeration, is taken as the int it is.)
    const int signal = consoleSignal(*m_view);
    const int slot = metaObject()->indexOfSlot("consoleMessage(int,QString)");
    auto *scripts = m_view->property("userScripts").value<QObject *>();
    if (signal < 0 || slot < 0 || !scripts) {
        qWarning("velmora-payment: the web view has no console signal or scripts");
        return;
    }
    QWebEngineScript script;
    script.setName(QStringLiteral("velmora-frame-stops"));
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(QString::fromUtf16(scriptSource).replace(QStringLiteral("REPORT"), m_report));
    if (!QMetaObject::invokeMethod(scripts, "insert", Q_ARG(QWebEngineScript, script))) {
        qWarning("velmora-payment: the web view took no script");
        return;
    }
    QMetaObject::connect(m_view, signal, this, slot, Qt::DirectConnection);
    // Keys and clicks are watched at the application object: the keyboard navigator, a filter of
    // the application's, takes the Tab that leaves the header for the page before a filter of the
    // window's would see it. (Of the application's filters the one installed last is asked first.)
    qApp->installEventFilter(this);
}

bool FrameStops::eventFilter(QObject *watched, QEvent *event)
{
    // A key or a click reaches the application's filter once for each object it is delivered to:
    // the window's own delivery is the one looked at. Every window of the program counts (the Tab
    // that brings the focus from the header into the page may come to a window of the header's).
    if (!watched->isWindowType()) return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The user's own Tab. The one this program sends on belongs to the user's Tab before it.
        if (dynamic_cast<const SentTab *>(key)) break;
        if (isTab(*key)) {
            m_userTab = UserTab{TabKey{key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
                                       key->nativeModifiers(), key->text()},
                                {},
                                {}};
            m_userTab->delivered.start();
        } else {
            m_userTab.reset();
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        m_userTab.reset();
        break;
    default:
        break;
    }
    return false;
}

void FrameStops::askDocument()
{
    // In the program's own world, where the page's scripts cannot reach: the page's document (if
    // it is one the script watches) answers on the console.
    if (m_view)
        QMetaObject::invokeMethod(
            m_view, "runJavaScript",
            Q_ARG(QString, QStringLiteral("typeof askDocument === \"function\" && askDocument()")),
            Q_ARG(uint, QWebEngineScript::ApplicationWorld));
}

bool FrameStops::isSentTab(const QEvent &key)
{
    return dynamic_cast<const SentTab *>(&key) != nullptr;
}

bool FrameStops::isTab(const QKeyEvent &key)
{
    return (key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab) &&
           !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

bool FrameStops::inView(QQuickItem *item) const
{
    for (; item; item = item->parentItem())
        if (item == m_view) return true;
    return false;
}

bool FrameStops::keyboardInView() const
{
    const QQuickWindow *window = m_view ? m_view->window() : nullptr;
    return window && inView(window->activeFocusItem());
}

void FrameStops::consoleMessage(int, const QString &message)
{
    if (!message.startsWith(m_report)) return;
    const QStringView rest = QStringView(message).mid(m_report.size());
    if (rest.startsWith(u"+press ")) {
        emit pressInFrame();
        return;
    }
    if (rest.startsWith(u"+made ")) {
        emit documentMade(rest.mid(6).toString());
        return;
    }
    if (rest.startsWith(u"+arriving ")) {
        emit documentArriving(rest.mid(10).toString());
        return;
    }
    if (rest.startsWith(u"+arrived ")) {
        emit documentArrived(rest.mid(9).toString());
        return;
    }
    // "REPORT frame"
    if (rest.size() < 2 || rest.front() != u' ') return;
    // A report counts only for the user's Tab just delivered (not for a page's script that
    // focuses a frame later), and once for each frame: a page that takes the focus back to the
    // frame at each stop does not keep the program tabbing.
    const QString frame = rest.mid(1).toString();
    if (!m_userTab || m_userTab->delivered.hasExpired(reportWithin.count()) || m_userTab->passed.contains(frame) ||
        !keyboardInView())
        return;
    m_userTab->passed.insert(frame);
    // Posted, not sent: the engine is in the middle of telling its console here. A frame of text
    // right after this one reports for the same Tab of the user's, and is passed over as well.
    const TabKey &k = m_userTab->key;
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        QCoreApplication::postEvent(m_view->window(), new SentTab(type, k.key, k.modifiers, k.scanCode, k.virtualKey,
                                                                  k.nativeModifiers, k.text));
}
