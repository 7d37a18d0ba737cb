#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// In-process notification names that the shell and the screens share, and the mark by which a
// server change asked for from the tray menu or the widget reaches the home screen. Main thread.
namespace home {

inline const QString changeServerRequested = QStringLiteral("changeServerRequested");
inline const QString vpnKeyDeleted = QStringLiteral("vpnKeyDeleted");
inline const QString vpnDisconnectedViaDynamicIsland = QStringLiteral("VPNDisconnectedViaDynamicIsland");
inline const QString switchToHome = QStringLiteral("SwitchToHome");
inline const QString switchToTab = QStringLiteral("SwitchToTab");
inline const QString openPaywall = QStringLiteral("OpenPaywall");
// The user-info key of "OpenPaywall" by which the home screen asks for its own tariff screen (the
// value "home"): the fallback opens on the home tab, 0.3 s later.
inline const QString openPaywallFrom = QStringLiteral("from");
inline const QString tabBarScrollToTop = QStringLiteral("tabBarScrollToTop");

// Set just before changeServerRequested is posted; the home screen acts on the request only when
// the mark is fresh.
class RecentOpenMark {
public:
    static void set(const QDateTime &now) { value() = now; }
    static std::optional<QDateTime> peek() { return value(); }
    // True when the mark was set less than 10 s before `now`; clears it in every case.
    static bool consumeWithin10s(const QDateTime &now)
    {
        const auto mark = value();
        value().reset();
        return mark && mark->msecsTo(now) < 10'000;
    }

private:
    static std::optional<QDateTime> &value()
    {
        static std::optional<QDateTime> mark;
        return mark;
    }
};

} // namespace home
