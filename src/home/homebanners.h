#pragma once

#include "tunnel/systemextensionmanager.h"
#include "update/appupdatestate.h"

#include <QString>
#include <QVariantMap>

#include <optional>

// What the home screen's notice banners say: a symbol, a tint, a title, a message, up to two text
// buttons, an optional progress bar and an optional close button. Pure.
namespace home {

struct NoticeBanner {
    enum class Tint { Orange, Red };
    QString icon;
    Tint tint = Tint::Orange;
    QString title;
    QString message;
    std::optional<QString> actionTitle;
    std::optional<QString> secondaryTitle;
    std::optional<double> progress;
    bool closable = false;

    // For the views: "icon", "tint" ("orange"/"red"), "title", "message", "actionTitle",
    // "secondaryTitle" ("" for none), "hasProgress", "progress" (clamped to 0...1; not a number
    // gives 0), "closable".
    QVariantMap toMap() const;
    friend bool operator==(const NoticeBanner &, const NoticeBanner &) = default;
};

// The tunnel extension's banner: an approval request, a reboot notice or its failure; none while
// it is unknown, activating or active. The approval text depends on the system's major version.
std::optional<NoticeBanner> extensionBanner(const tunnel::SystemExtensionState &state, int osMajor);

// The application update's banner: an offer, a download, an extraction, a ready update, the
// installation or a failure; none while idle, checking or up to date. `webDownload`: the failure
// may offer the download through the website.
std::optional<NoticeBanner> updateBanner(const update::AppUpdateState &state,
                                         const std::optional<QString> &releaseNotes, bool webDownload);
// The first two non-blank lines of release notes, trimmed of spaces and tabs, one per line.
QString releaseNotesSummary(const QString &notes);

} // namespace home
