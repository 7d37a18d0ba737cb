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

    friend bool operator==(const NavigationDecision &, const NavigationDecision &) = default;
};

// `userInitiated`: the user clicked a link or sent a form (not a script or a redirect). Only
// main-frame navigations the user started leave the browser; links that run code or read local
// data (file, javascript, data, blob, about) never reach the system.
NavigationDecision decideNavigation(const QUrl &url, bool mainFrame, bool userInitiated);

// Schemes whose links the system may fail to open without the user having lost anything.
bool isBenignExternalScheme(const QString &lowerScheme);

} // namespace subscription
