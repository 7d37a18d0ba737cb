#pragma once

// QML's view of the tunnel: `import Velmora.Tunnel` gives the connection manager as the singleton
// VPNManager (the application's own instance, never owned by QML) and its enumerations
// (ConnectionState.Connected, ...).

#include "tunnel/connectionstate.h"
#include "tunnel/systemextensionmanager.h"
#include "tunnel/vpnmanager.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace tunnel::qml {

struct VPNManagerSingleton {
    Q_GADGET
    QML_FOREIGN(tunnel::VPNManager)
    QML_NAMED_ELEMENT(VPNManager)
    QML_SINGLETON
public:
    static tunnel::VPNManager *create(QQmlEngine *, QJSEngine *)
    {
        tunnel::VPNManager *manager = &tunnel::VPNManager::shared();
        QJSEngine::setObjectOwnership(manager, QJSEngine::CppOwnership);
        return manager;
    }
};

// The enumerations under the names QML uses, as uncreatable types that hold only their keys (Qt
// 6.4's type registrar takes neither a foreign namespace nor an upper-case value type); the values
// are the C++ enumerations'.
class ConnectionStateForeign : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ConnectionState)
    QML_UNCREATABLE("an enumeration")
public:
    enum Value {
        Disconnected = int(ConnectionState::Disconnected),
        Connecting = int(ConnectionState::Connecting),
        Connected = int(ConnectionState::Connected),
        Disconnecting = int(ConnectionState::Disconnecting),
    };
    Q_ENUM(Value)
};

class SystemExtensionStateForeign : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SystemExtensionState)
    QML_UNCREATABLE("an enumeration")
    using Kind = tunnel::SystemExtensionState::Kind;

public:
    enum Value {
        Unknown = int(Kind::Unknown),
        Activating = int(Kind::Activating),
        Active = int(Kind::Active),
        NeedsApproval = int(Kind::NeedsApproval),
        NeedsReboot = int(Kind::NeedsReboot),
        Failed = int(Kind::Failed),
    };
    Q_ENUM(Value)
};

} // namespace tunnel::qml
