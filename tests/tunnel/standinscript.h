#pragma once

// What the tests that run the real extension stand-in share: its script and a configuration it
// accepts.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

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
inline const QString kStandinConfig = QStringLiteral(
    "[Interface]\n"
    "PrivateKey = aGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd28=\n"
    "Address = 10.8.0.2/32\n"
    "\n"
    "[Peer]\n"
    "PublicKey = AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=\n"
    "AllowedIPs = 0.0.0.0/0\n"
    "Endpoint = 203.0.113.5:443\n");
