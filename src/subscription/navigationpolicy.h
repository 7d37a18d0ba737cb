#pragma once

#include <QUrl>

// What the payment browser does with one navigation of its page: load it, leave it to the
// system (a bank application, the default browser), end the payment flow, or drop it.
namespace subscription {

struct NavigationDecision {
    enum class Action {
        // The page loads it.
        Load,
        // The default browser opens it (a web address with the query item "dv_ext=1").
        OpenInBrowser,
        // A link into an application of the program's list: handed to the desktop unasked.
        HandOn,
        // A link into any other application: handed on once the user said "Открыть" in the
        // program's own question.
        AskFirst,
        // Never leaves the page, and nothing loads.
        Refuse,
        // The finish address: the payment flow ends, and nothing is handed on.
        Finish,
        // The finish address of a scheme the program hands on by itself: handed on as HandOn,
        // and the payment flow ends.
        HandOnAndFinish,
    };
    Action action = Action::Load;
    // Load of the main frame: the address becomes the one "Повторить" reloads.
    bool remember = false;
    // HandOn, AskFirst: when the system opens nothing for it, the user is told that the bank
    // application is missing.
    bool reportMissingApp = false;

    bool loads() const { return action == Action::Load; }
    bool finishes() const { return action == Action::Finish || action == Action::HandOnAndFinish; }
    friend bool operator==(const NavigationDecision &, const NavigationDecision &) = default;
};

// The one place that decides what becomes of a link of the payment page; the browser model and
// the link opener act on it. The same for every frame and whoever started the navigation:
// - a web address (http, https) with the query item "dv_ext=1": OpenInBrowser; any other web
//   address: Load, and in the main frame it becomes the one "Повторить" reloads;
// - another scheme whose host is "close2" (the finish address): HandOnAndFinish when the scheme is
//   one the program hands on by itself (the client's own, the program's list), else Finish;
// - a link that runs code or reads local or engine data (file, javascript, data, blob, filesystem,
//   about, view-source, chrome, qrc), one of a scheme the link opener never hands on
//   (ui::LinkOpener::isRefusedScheme: tel, smb, ssh ...), or one without a scheme: Refuse;
// - a link of the program's list (mailto, tg, the banks' schemes: ui::LinkOpener): HandOn;
// - any other application's: AskFirst.
// How often a page may hand links on by itself, and the question, are the browser model's business.
NavigationDecision decideNavigation(const QUrl &url, bool mainFrame);

// Schemes whose links the system may fail to open without the user having lost anything.
bool isBenignExternalScheme(const QString &lowerScheme);

// The client's own schemes (the links it opens when other programs hand them on).
bool isClientScheme(const QString &lowerScheme);

// Schemes never handed to the system.
bool isNeverHandedOut(const QString &lowerScheme);

} // namespace subscription
