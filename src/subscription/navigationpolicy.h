#pragma once

#include <QUrl>

// What the payment browser does with one navigation of its page: load it, leave it to the
// system (a bank application, the default browser), end the payment flow, or drop it.
namespace subscription {

struct NavigationDecision {
    enum class Handoff { None, Application, DefaultBrowser };
    bool allow = true;
    Handoff handoff = Handoff::None;
    // The page reached the finish address: the payment flow is over.
    bool finish = false;
    // When the system opens nothing for the hand-off: tell the user that the bank application
    // is missing.
    bool reportMissingApp = false;
    // The address becomes the one "Повторить" reloads.
    bool remember = false;
    // A link into an application the program's list does not name: it goes only once the user
    // said "Открыть" in the program's own question.
    bool askFirst = false;

    friend bool operator==(const NavigationDecision &, const NavigationDecision &) = default;
};

// The same for every frame and whoever started the navigation: an address of another scheme than
// http or https leaves for the system (a bank's application, a messenger), one whose host is
// "close2" ends the flow as well; a web address with the query item "dv_ext=1" leaves for the
// default browser; any other web address loads, and in the main frame becomes the one "Повторить"
// reloads. Links that run code or read local or engine data (file, javascript, data, blob, filesystem, about,
// view-source, chrome, qrc) never reach the system. A link into an application that is neither on
// the program's list (mailto, tg, the banks' schemes: ui::LinkOpener) nor the finish address, nor
// of a scheme that never leaves, waits for the user's word. How often a page may hand links on by
// itself, and the question, are the browser model's business.
NavigationDecision decideNavigation(const QUrl &url, bool mainFrame);

// Schemes whose links the system may fail to open without the user having lost anything.
bool isBenignExternalScheme(const QString &lowerScheme);

// The client's own schemes (the links it opens when other programs hand them on).
bool isClientScheme(const QString &lowerScheme);

// Schemes never handed to the system.
bool isNeverHandedOut(const QString &lowerScheme);

} // namespace subscription
