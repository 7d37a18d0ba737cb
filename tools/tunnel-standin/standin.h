#pragma once

#include "platform/netext/extensionwire.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QSet>

// How a test wants the stand-in to behave, read from the JSON file named by
// $VELMORA_TUNNEL_STANDIN_SCRIPT. Everything is optional.
//   "statuses":       [{"status": 2, "afterMs": 0}, {"status": 3, "afterMs": 50}]   (the default)
//   "refuseStart":    true: report connecting, then end with a failure
//   "handshake":      false: the runtime statistics never show a handshake
//   "replyDelayMs":   {"5": 4000, "*": 0}: delay of the reply per command ("*": all others)
//   "silent":         [255]: commands that are never answered
//   "crashAfterMs":   end abruptly this long after the last scripted status was reported
//   "crashOnMessage": end abruptly when this command arrives
//   "ignoreStop":     true: a stuck extension; stop requests and SIGTERM are ignored (only a kill ends it)
//   "counters":       {"rx": 0, "tx": 0, "rxStep": 4096, "txStep": 1024}
//   "hopCount":       endpoint hops reported in the runtime statistics
struct StandinScript {
    struct Step {
        int status;
        int afterMs;
    };
    QList<Step> statuses{{2, 0}, {3, 50}};
    bool refuseStart = false;
    bool handshake = true;
    QHash<QString, int> replyDelayMs;
    QSet<int> silent;
    int crashAfterMs = -1;
    int crashOnMessage = -1;
    bool ignoreStop = false;
    quint64 rx = 0, tx = 0, rxStep = 4096, txStep = 1024;
    qint64 hopCount = 0;

    static StandinScript load(QString *error);
};

// What the stand-in takes from the WireGuard configuration: only the peer's public key, endpoint,
// allowed addresses and keep-alive, for the runtime statistics. Nothing of the text is executed.
struct PeerInfo {
    QByteArray publicKeyHex;
    QString endpoint;
    QStringList allowedIPs;
    QString keepalive;
    static PeerInfo fromConfig(const QString &wgQuickConfig);
};

class TunnelStandin : public QObject {
    Q_OBJECT
public:
    TunnelStandin(StandinScript script, QJsonObject startDocument, QObject *parent = nullptr);
    bool listen(const QString &socketPath);

private:
    void onNewConnection();
    void onReadyRead();
    void runStatuses();
    void sendStatus(int status);
    void handleMessage(quint32 id, const QByteArray &message);
    std::optional<QByteArray> answer(quint8 command, const QByteArray &body);
    QByteArray runtimeStatistics() const;
    void stop(const char *reason);
    void crash();
    void logEvent(const QString &line);
    void writeSessionRecord();
    void writeHeartbeat();

    StandinScript m_script;
    QJsonObject m_config;
    PeerInfo m_peer;
    QLocalServer m_server;
    QLocalSocket *m_client = nullptr;
    platform::netext::wire::FrameReader m_reader;
    QElapsedTimer m_sinceStart;
    qint64 m_connectedAfterMs = -1;
    qint64 m_handshakeSecs = 0;
    quint64 m_rx = 0, m_tx = 0;
    bool m_stopping = false;
};
