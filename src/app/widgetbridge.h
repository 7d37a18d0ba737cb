#pragma once

#include "platform/paths/paths.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace app {

// The record the application writes for the widget: "widget-state.json".
struct WidgetVPNState {
    enum class Phase { Disconnected, Connecting, Connected, Disconnecting };
    enum class Health { Ok, Busy, Problem };

    Phase phase = Phase::Disconnected;
    std::optional<QDateTime> connectedSince;
    QString statusText;
    bool canChangeServer = false;
    bool canToggle = false;
    QDateTime updatedAt;
    std::optional<QString> healthRaw;
    std::optional<bool> appRunning;
    std::optional<QString> trafficDown;
    std::optional<QString> trafficUp;
    std::optional<QString> tunnelAddress;

    // The health named by "healthRaw"; none when absent or unknown.
    std::optional<Health> health() const;
    void setHealth(std::optional<Health> health);
    static bool isTransitioning(Phase phase) { return phase == Phase::Connecting || phase == Phase::Disconnecting; }
    static WidgetVPNState placeholder();

    QByteArray toJson() const;
    static std::optional<WidgetVPNState> fromJson(const QByteArray &json);
    friend bool operator==(const WidgetVPNState &, const WidgetVPNState &) = default;
};

QString phaseRaw(WidgetVPNState::Phase phase);
QString healthRaw(WidgetVPNState::Health health);

// The record the widget writes to ask for something: "widget-command.json".
struct WidgetCommand {
    enum class Kind { Toggle, ChangeServer };
    Kind kind = Kind::Toggle;
    QDateTime issuedAt;
    QString id;
    // Not part of the widget's format: the per-install secret that the command-line stand-in of
    // the widget adds, so that the application can tell its commands from anybody else's.
    std::optional<QString> token;

    QByteArray toJson() const;
    static std::optional<WidgetCommand> fromJson(const QByteArray &json);
    friend bool operator==(const WidgetCommand &, const WidgetCommand &) = default;
};

// Dates in both files: ISO 8601 with whole seconds, written in UTC with "Z"; a numeric offset is
// read too. Fractions of a second or a missing zone make the date, and the record, unreadable.
QString widgetDateText(const QDateTime &date);
std::optional<QDateTime> parseWidgetDate(const QString &text);

// The files and names shared with the widget. The container is the application group folder; it
// counts only while it is a real folder of this user that nobody else may enter (0700). Files are
// read only when they are regular files of this user and at most kMaxFileBytes long; they are
// replaced atomically. Any thread.
class WidgetBridge {
public:
    static constexpr auto kWidgetKind = "VelmoraStatusWidget";
    static constexpr auto kStateFile = "widget-state.json";
    static constexpr auto kCommandFile = "widget-command.json";
    static constexpr auto kTokenFile = "widget-token";
    static constexpr auto kCommandNotification = "com.velmora.macos.widget.command";
    static constexpr auto kStateNotification = "com.velmora.macos.widget.state";
    static constexpr auto kLinkHost = "widget";
    static constexpr auto kOpenLink = "velmora://widget/open";
    static constexpr auto kConnectLink = "velmora://widget/connect";
    static constexpr auto kDisconnectLink = "velmora://widget/disconnect";
    static constexpr auto kChangeServerLink = "velmora://widget/change-server";
    static constexpr double kCommandValiditySecs = 3.0;
    static constexpr qint64 kMaxFileBytes = 4096;

    // `folder` empty: the application group container.
    explicit WidgetBridge(QString folder = {});

    // The container folder; none when it is missing or not private to this user.
    std::optional<QString> containerURL() const;

    // The state is rewritten at every publish, at least once a minute: the write does not wait for
    // the disk (a state lost with the power is written again at the next start).
    bool writeState(const WidgetVPNState &state) const;
    std::optional<WidgetVPNState> readState() const;
    bool writeCommand(const WidgetCommand &command) const;
    std::optional<WidgetCommand> readCommand() const;
    void deleteCommand() const;
    // Seconds from the waiting command's "issuedAt" to `now`; negative for a command from the
    // future; none when no command can be read.
    std::optional<double> pendingCommandAge(const QDateTime &now) const;
    static void postDarwinNotification(const QString &name);

    // The per-install secret shared with the widget stand-in, made on first use (0600).
    std::optional<QString> token() const;

private:
    std::optional<QByteArray> readFile(const QString &name) const;
    bool writeFile(const QString &name, const QByteArray &data,
                   platform::paths::Durability durability = platform::paths::Durability::Synced) const;

    QString m_folder;
};

} // namespace app
