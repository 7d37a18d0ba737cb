#pragma once

#include "tunnel/systemextensionmanager.h"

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

} // namespace home
