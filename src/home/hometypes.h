#pragma once

#include <QObject>
#include <QString>

#include <optional>

// Small value types the parts of the home screen share.
namespace home {

// Why the big switch may not act now; computed from the state on every read.
namespace switchblock {
Q_NAMESPACE
enum class SwitchBlock { None, ServerChange, GettingKey, Loading, NoInternet, ApiError };
Q_ENUM_NS(SwitchBlock)
} // namespace switchblock
using switchblock::SwitchBlock;

// The status capsule's colour: green (working), grey (busy or idle) or orange (a problem).
namespace capsuletone {
Q_NAMESPACE
enum class CapsuleTone { Green, Grey, Orange };
Q_ENUM_NS(CapsuleTone)
} // namespace capsuletone
using capsuletone::CapsuleTone;

// The server-change chip: working on a step, done (with the new address) or idle.
struct ServerChangeUI {
    enum class Kind { Idle, Busy, Success };
    Kind kind = Kind::Idle;
    QString step;
    std::optional<QString> newIP;

    static ServerChangeUI idle() { return {}; }
    static ServerChangeUI busy(QString step) { return {Kind::Busy, std::move(step), std::nullopt}; }
    static ServerChangeUI success(std::optional<QString> ip) { return {Kind::Success, {}, std::move(ip)}; }
    bool isBusy() const { return kind == Kind::Busy; }
    friend bool operator==(const ServerChangeUI &, const ServerChangeUI &) = default;
};

enum class ReconnectOutcome { Connected, Failed, TimedOut };

} // namespace home
