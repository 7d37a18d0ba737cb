#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace ui {

// Opens links that come from the service or the screens in the desktop's handler (its portal, or
// its opener started with nothing of this program's), never through a shell. Only the schemes on
// the allow-list pass (https, and mailto and tg where screens use them); anything else is refused
// and reported as not opened.
class LinkOpener : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using Handler = std::function<bool(const QUrl &)>;

    // No default constructor: QML must take the shared instance from create().
    explicit LinkOpener(QObject *parent);
    static LinkOpener &shared();
    static LinkOpener *create(QQmlEngine *, QJSEngine *);

    static bool isAllowed(const QUrl &url);
    // Whether a link can be opened: web links always; other allowed schemes when the desktop
    // has a handler for them.
    Q_INVOKABLE bool canOpen(const QUrl &url) const;
    // Opens an allowed link; false when it is refused or the desktop could not open it.
    Q_INVOKABLE bool open(const QUrl &url);
    // Opens a link from text the user reads (a chat message, an FAQ answer) as it is written:
    // besides the allow-list, a plain-http address with a host goes to the browser unchanged, and
    // the browser decides about it.
    Q_INVOKABLE bool openAsWritten(const QUrl &url);

    // Links into a bank's application, offered by payment pages: the faster-payments scheme
    // ("bank" and the bank's member number) and the schemes of the banks named in
    // paymentAppSchemes(). Opened only when the desktop has an application for the scheme.
    static bool isPaymentAppLink(const QUrl &url);
    static const QStringList &paymentAppSchemes();
    // Opens an allowed link or a bank-application link; false when refused or nothing took it.
    Q_INVOKABLE bool openApplicationLink(const QUrl &url);

    // Whether the desktop names an application for links of this scheme.
    using SchemeProbe = std::function<bool(const QString &scheme)>;
    void setSchemeProbe(SchemeProbe probe) { m_probe = std::move(probe); }

    // Tests replace the desktop with a recorder.
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // What the standard handler does: hands the link to the desktop's portal
    // (org.freedesktop.portal.OpenURI) where the session bus has one, else starts the desktop's
    // opener (xdg-open) with startOpener(). True when it was handed on.
    static bool openOnDesktop(const QUrl &url);
    // Starts `program` (looked up on PATH) apart from this program: none of its descriptors but
    // three that lead to /dev/null, a session of its own. False when it could not start.
    static bool startOpener(const QString &program, const QStringList &arguments);

signals:
    void refused(const QUrl &url);

private:
    Handler m_handler;
    SchemeProbe m_probe;
};

} // namespace ui
