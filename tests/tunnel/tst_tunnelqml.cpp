// QML reads the connection manager through the Velmora.Tunnel module: the singleton is the shared
// instance and stays owned by C++, its state is typed as the enumerations QML names.
#include "vpnmanagerharness.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Velmora_TunnelPlugin)

using platform::netext::VPNStatus;
using tunnel::VPNManager;

class TestTunnelQml : public QObject {
    Q_OBJECT
private slots:
    void singletonAndEnumerations()
    {
        Harness h;
        VPNManager &m = h.make();
        VPNManager::setShared(&m);
        {
            QQmlEngine engine;
            QQmlComponent component(&engine);
            component.setData(R"(import QtQuick
import Velmora.Tunnel
QtObject {
    property var manager: VPNManager
    property bool off: VPNManager.connectionState === ConnectionState.Disconnected
    property bool on: VPNManager.connectionState === ConnectionState.Connected
    property bool extensionUnknown: VPNManager.systemExtensionStateKind === SystemExtensionState.Unknown
})",
                              QUrl());
            std::unique_ptr<QObject> root(component.create());
            QVERIFY2(root, qPrintable(component.errorString()));
            QCOMPARE(root->property("manager").value<QObject *>(), &m);
            QCOMPARE(QJSEngine::objectOwnership(&m), QJSEngine::CppOwnership);
            QVERIFY(root->property("off").toBool());
            QVERIFY(root->property("extensionUnknown").toBool());

            m.handleRawStatus(VPNStatus::Connected);
            QVERIFY(root->property("on").toBool());
            QVERIFY(!root->property("off").toBool());
        }
        // The engine is gone; the manager is not.
        QCOMPARE(m.connectionState(), ConnectionState::Connected);
        VPNManager::setShared(nullptr);
    }
};

QTEST_MAIN(TestTunnelQml)
#include "tst_tunnelqml.moc"
