#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

class QQmlEngine;
class QJSEngine;

namespace ui {

// Opens links that come from the service or the screens in the desktop's handler (its portal, or
// its opener started with nothing of this program's), never through a shell. Only the schemes on
// the allow-list pass (https, and mailto and tg where screens use them); anything else is refused
// and reported as not opened. Links into applications (openApplicationLink) pass as well, unless
// their scheme is one that never leaves.
class LinkOpener : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using Handler = std::function<bool(const QUrl &)>;
    // What became of a link: handed on, or not (refused, no application for it, the desktop did
    // not take it); `unanswered` when it was not for want of an answer: the desktop's portal said
    // nothing within kPortalLimit (it may yet open it), which is not the same as no application.
    // It stands for its `opened` where a yes or no is asked.
    struct Handed {
        Handed(bool opened = false) : opened(opened) {} // NOLINT(google-explicit-constructor)
        operator bool() const { return opened; }        // NOLINT(google-explicit-constructor)
        bool opened;
        bool unanswered = false;
    };
    // Learns what became of a link. It may run before the call that takes it returns.
    using Done = std::function<void(Handed)>;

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
    // The same, and `done` learns the end (for the desktop's portal, once it answered).
    bool openAsWritten(const QUrl &url, Done done);

    // Links into a bank's application that payment pages are known to offer: the faster-payments
    // scheme ("bank" and the bank's member number) and the schemes of the banks named in
    // paymentAppSchemes().
    static bool isPaymentAppLink(const QUrl &url);
    static const QStringList &paymentAppSchemes();
    // Schemes (in lower case) never handed to the desktop, whoever asks: what runs code or reads
    // the program's, the engine's or the machine's own data, file systems, shares and file
    // transfers, remote shells and desktops, the desktop's settings and installers, Windows' own,
    // calls and messages. Judged by family, not by name: their secure siblings ("webdavs"),
    // numbered ones ("ssh2") and compounds that name one ("git+ssh", "x-ms-foo") too.
    static bool isRefusedScheme(const QString &lowerScheme);
    // Whether openApplicationLink() takes the link at all: an allowed one, or one of any other
    // scheme but the web's and the refused ones (whether the desktop has an application for it is
    // asked then).
    static bool takesApplicationLink(const QUrl &url);
    // Opens an allowed link, or a link into an application when the desktop names one for its
    // scheme (asked without waiting here, at most kSchemeCheckLimit); `done` learns whether it
    // was handed on. A link it does not take is refused (refused() is emitted).
    void openApplicationLink(const QUrl &url, Done done);
    static constexpr std::chrono::milliseconds kSchemeCheckLimit{2000};
    // Ends every scheme check under way with what it started (each in a process group of its
    // own), as the program quits. Safe in a signal handler: a program terminated by a signal
    // calls it there.
    static void endSchemeChecks();

    // Hands a link into an application on as openApplicationLink() does, without asking the
    // desktop first (it was asked, and the user said to open it): the refused ones are refused.
    void handOnApplicationLink(const QUrl &url, Done done);
    // Asks the desktop (as openApplicationLink() does) which application takes the link, and
    // tells `answer` its name as the desktop names it, in the program's language where the
    // application has one: empty when there is none, or the link is one this opener refuses.
    using ApplicationAnswer = std::function<void(const QString &name)>;
    void findApplication(const QUrl &url, ApplicationAnswer answer);
    // The name the desktop entry `desktopId` ("bank.desktop") gives its application, in the
    // language of `locale` ("ru_RU") where it has one; the entry's id without ".desktop" when no
    // entry of that id is found or it has no name.
    static QString applicationName(const QString &desktopId, const QString &locale);

    // Answers which desktop entry the desktop names for links of this scheme ("bank.desktop"),
    // empty for none.
    using SchemeProbe = std::function<void(const QString &scheme, ApplicationAnswer answer)>;
    void setSchemeProbe(SchemeProbe probe) { m_probe = std::move(probe); }

    // Tests replace the desktop with a recorder.
    void setHandler(Handler handler)
    {
        m_handler = std::move(handler);
        m_desktop = false;
    }

    // What the standard handler does: hands the link to the desktop's portal
    // (org.freedesktop.portal.OpenURI) where the session bus has one, else starts the desktop's
    // opener (xdg-open) with startOpener(). True when it was handed on (a portal that has not
    // answered yet counts). A link is opened once: the opener is started in the portal's place
    // only where the portal is not there or answers that it did not open it; a portal that gives
    // no answer within kPortalLimit is taken as not having opened it, and the link is not handed
    // on again. `done`, where given, learns the end: true once the portal answered that it took
    // it (or refused it: the desktop or the user said no, which stands) or the opener started.
    static bool openOnDesktop(const QUrl &url, Done done = {});
    static constexpr std::chrono::milliseconds kPortalLimit{15000};
    // Starts `program` (looked up on PATH) apart from this program: none of its descriptors but
    // three that lead to /dev/null, a session of its own. False when it could not start.
    static bool startOpener(const QString &program, const QStringList &arguments);

signals:
    void refused(const QUrl &url);

private:
    // To the test's handler where one is set, else to the desktop.
    bool handOn(const QUrl &url, Done done);
    // An allowed link, or (with `plainWebToo`) a plain-http address with a host, handed on.
    bool handOnAllowed(const QUrl &url, bool plainWebToo, Done done);

    Handler m_handler;
    bool m_desktop = true;
    SchemeProbe m_probe;
};

} // namespace ui
