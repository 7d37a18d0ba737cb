#pragma once

// What the tests that run the real extension stand-in share: its installation, its script and a
// configuration it accepts.

#include "testing/testpaths.h"
#include "platform/sysext/extensionlayout.h"
#include "platform/sysext/systemextensions.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

// Takes the outcome of one activation request.
class StandinActivationDelegate : public platform::sysext::RequestDelegate {
public:
    bool finished = false;
    std::optional<platform::sysext::SystemExtensionError> failed;
    platform::sysext::ReplacementAction actionForReplacing(const platform::sysext::ExtensionProperties &,
                                                           const platform::sysext::ExtensionProperties &) override
    {
        return platform::sysext::ReplacementAction::Replace;
    }
    void requestNeedsUserApproval() override {}
    void requestDidFinish(platform::sysext::RequestResult) override { finished = true; }
    void requestDidFail(const platform::sysext::SystemExtensionError &e) override { failed = e; }
    void requestFoundProperties(const QList<platform::sysext::ExtensionProperties> &) override {}
};

// Installs the stand-in from the application bundle laid out in the build folder.
inline void installStandinFromBundle()
{
    platform::sysext::LinuxSystemExtensions sysext(VELMORA_BIN_PATH(""));
    auto delegate = std::make_shared<StandinActivationDelegate>();
    sysext.submitActivationRequest(QString::fromLatin1(platform::sysext::kTunnelExtensionIdentifier), delegate);
    QTRY_VERIFY(delegate->finished || delegate->failed);
    QVERIFY2(delegate->finished, delegate->failed ? qPrintable(delegate->failed->description) : "");
}

// Makes the stand-ins started from now on follow `json`, written into `dir`; an empty text
// leaves them unscripted.
inline void useStandinScript(const QTemporaryDir &dir, const QByteArray &json)
{
    if (json.isEmpty()) {
        qunsetenv("VELMORA_TUNNEL_STANDIN_SCRIPT");
        return;
    }
    const QString path = dir.filePath(QStringLiteral("script.json"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(json);
    f.close();
    qputenv("VELMORA_TUNNEL_STANDIN_SCRIPT", path.toUtf8());
}

// A WireGuard configuration with one peer.
inline const QString kStandinConfig = QStringLiteral("[Interface]\n"
                                                     "PrivateKey = aGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd28=\n"
                                                     "Address = 10.8.0.2/32\n"
                                                     "\n"
                                                     "[Peer]\n"
                                                     "PublicKey = AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=\n"
                                                     "AllowedIPs = 0.0.0.0/0\n"
                                                     "Endpoint = 203.0.113.5:443\n");
