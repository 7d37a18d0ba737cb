/*
 * Plays the tunnel process's side of the session protocol from a script. The accepted connection
 * sets things going: it logs the start, writes a session record and arms the timers that send the
 * scripted statuses. Incoming bytes pass through a frame reader; a stop frame normally ends the
 * process, and a message is answered according to its first byte, at once, late or not at all. The
 * handlers share the traffic counters, the time of connection and m_stopping, which silences later
 * statuses and replies once it is set. Events and records are left in the diag folder as the
 * session goes on.
 */
#include "standin.h"

#include "platform/darwinnotify/darwinnotifycenter.h"
#include "platform/paths/paths.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QtEndian>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace wire = platform::netext::wire;

namespace {

constexpr auto kUserStopNotification = "com.velmora.macos.tunnel.userstop";

QString diagDir()
{
    return platform::paths::groupContainer() + QStringLiteral("/diag");
}
QString tunnelDir()
{
    return platform::paths::groupContainer() + QStringLiteral("/tunnel");
}

// Both steps must succeed: if the folder cannot be made private, nothing is written.
bool writePrivate(const QString &dir, const QString &name, const QByteArray &data)
{
    return platform::paths::ensurePrivateDir(dir) && platform::paths::writeFileAtomically(dir + u'/' + name, data);
}

} // namespace

// With no script path in the environment the defaults stand, and that is not an error. `error`
// must not be null; it is filled in when the file cannot be read or does not hold a JSON object. A
// key that is absent or of the wrong type takes the fallback given where it is read.
StandinScript StandinScript::load(QString *error)
{
    StandinScript s;
    const QString path = qEnvironmentVariable("VELMORA_TUNNEL_STANDIN_SCRIPT");
    if (path.isEmpty()) return s;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + path;
        return s;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (!doc.isObject()) {
        *error = QStringLiteral("not a JSON object: ") + pe.errorString();
        return s;
    }
    const QJsonObject o = doc.object();
    if (o.contains(QStringLiteral("statuses"))) {
        // A given list replaces the default steps instead of adding to them, so an empty list
        // means that no status is sent.
        s.statuses.clear();
        // afterMs counts from the client's connection, not from the previous step: entries of 100
        // and 300 are sent 100 and 300 ms after it.
        for (const QJsonValue &v : o.value(QStringLiteral("statuses")).toArray())
            s.statuses.append({v[QStringLiteral("status")].toInt(), v[QStringLiteral("afterMs")].toInt()});
    }
    s.refuseStart = o.value(QStringLiteral("refuseStart")).toBool(false);
    s.handshake = o.value(QStringLiteral("handshake")).toBool(true);
    const QJsonObject delays = o.value(QStringLiteral("replyDelayMs")).toObject();
    // The keys are command numbers written as text, or "*" for the commands that have no entry of
    // their own.
    for (auto it = delays.begin(); it != delays.end(); ++it)
        s.replyDelayMs.insert(it.key(), it->toInt());
    for (const QJsonValue &v : o.value(QStringLiteral("silent")).toArray())
        s.silent.insert(v.toInt());
    // -1 turns a crash off. Zero is a real setting: right after the last status here, and on
    // command 0 in the next line.
    s.crashAfterMs = o.value(QStringLiteral("crashAfterMs")).toInt(-1);
    s.crashOnMessage = o.value(QStringLiteral("crashOnMessage")).toInt(-1);
    s.ignoreStop = o.value(QStringLiteral("ignoreStop")).toBool(false);
    const QJsonObject counters = o.value(QStringLiteral("counters")).toObject();
    // toInteger keeps 64-bit counts that toInt would not.
    s.rx = quint64(counters.value(QStringLiteral("rx")).toInteger(0));
    s.tx = quint64(counters.value(QStringLiteral("tx")).toInteger(0));
    s.rxStep = quint64(counters.value(QStringLiteral("rxStep")).toInteger(4096));
    s.txStep = quint64(counters.value(QStringLiteral("txStep")).toInteger(1024));
    s.hopCount = o.value(QStringLiteral("hopCount")).toInteger(0);
    return s;
}

// Reads only the [Peer] sections, with section and key names in any case. With several peers, the
// first public key and endpoint win, the allowed addresses add up and the last keepalive stands.
PeerInfo PeerInfo::fromConfig(const QString &text)
{
    PeerInfo peer;
    bool inPeer = false;
    for (const QString &raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            inPeer = line.compare(QStringLiteral("[Peer]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        // Only the first '=' divides the line: a base64 key may end in '=' itself, and that one
        // has to stay in the value.
        const qsizetype eq = line.indexOf(u'=');
        if (!inPeer || eq <= 0) continue;
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1).trimmed();
        // The config holds the key in base64 and the statistics report it in hex: 32 bytes are 44
        // characters in the one and 64 in the other.
        if (key == u"publickey" && peer.publicKeyHex.isEmpty())
            peer.publicKeyHex = QByteArray::fromBase64(value.toLatin1()).toHex();
        else if (key == u"endpoint" && peer.endpoint.isEmpty())
            peer.endpoint = value;
        else if (key == u"allowedips")
            for (const QString &ip : value.split(u',', Qt::SkipEmptyParts))
                peer.allowedIPs.append(ip.trimmed());
        else if (key == u"persistentkeepalive")
            peer.keepalive = value;
    }
    return peer;
}

TunnelStandin::TunnelStandin(StandinScript script, QJsonObject startDocument, QObject *parent)
    : QObject(parent), m_script(std::move(script))
{
    m_config = startDocument.value(QStringLiteral("providerConfiguration")).toObject();
    m_peer = PeerInfo::fromConfig(m_config.value(QStringLiteral("wgQuickConfig")).toString());
    m_rx = m_script.rx;
    m_tx = m_script.tx;
    // Starts at construction, so the connection time reported later includes the wait for the
    // client.
    m_sinceStart.start();
    connect(&m_server, &QLocalServer::newConnection, this, &TunnelStandin::onNewConnection);
}

bool TunnelStandin::listen(const QString &socketPath)
{
    // A process that was killed leaves its socket file behind, as crash() does, and listening on
    // that path would then fail.
    QLocalServer::removeServer(socketPath);
    // Takes effect only if it is set before listen().
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(socketPath)) {
        std::fprintf(stderr, "cannot listen on the socket: %s\n", qPrintable(m_server.errorString()));
        return false;
    }
    return true;
}

void TunnelStandin::onNewConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        // While a client is held, any further connection is turned away, as is one from another
        // user.
        if (m_client || !wire::peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_client = socket;
        connect(socket, &QLocalSocket::readyRead, this, &TunnelStandin::onReadyRead);
        // The session is gone: nobody can stop us any more, so stop now.
        connect(socket, &QLocalSocket::disconnected, this, [this] { stop("session closed"); });
        logEvent(QStringLiteral("ev=start"));
        writeSessionRecord();
        runStatuses();
    }
}

void TunnelStandin::runStatuses()
{
    if (m_script.refuseStart) {
        // The refusal is sent first, and the short delay before the exit gives the event loop time
        // to write it to the socket.
        sendStatus(2);
        logEvent(QStringLiteral("ev=start_failed"));
        QTimer::singleShot(20, this, [] { QCoreApplication::exit(1); });
        return;
    }
    // A scripted crash counts from the last scripted status, which is on the wire by then: a busy
    // machine may run both timers in one turn, and the crash must never swallow a report.
    auto remaining = std::make_shared<qsizetype>(m_script.statuses.size());
    auto armCrash = [this] {
        if (m_script.crashAfterMs < 0 || m_stopping) return;
        // SIGKILL leaves no chance to write buffered data, so the last status is pushed out before
        // the countdown starts.
        if (m_client) m_client->flush();
        QTimer::singleShot(m_script.crashAfterMs, this, [this] { crash(); });
    };
    for (const StandinScript::Step &step : std::as_const(m_script.statuses)) {
        // All the timers start now and run side by side. They share one counter through the shared
        // pointer: with three steps it goes from 3 to 0, and whichever timer fires last arms the
        // crash.
        QTimer::singleShot(step.afterMs, this, [this, status = step.status, remaining, armCrash] {
            if (m_stopping) return;
            // Only the first status 3 sets the time and logs the event; a repeated one is just
            // sent. With handshake off, the handshake time is left unset.
            if (status == 3 && m_connectedAfterMs < 0) {
                m_connectedAfterMs = m_sinceStart.elapsed();
                if (m_script.handshake) m_handshakeSecs = QDateTime::currentSecsSinceEpoch();
                logEvent(QStringLiteral("ev=connected"));
            }
            sendStatus(status);
            if (--*remaining == 0) armCrash();
        });
    }
    // With no steps there is no timer to count down, so the crash is armed directly.
    if (*remaining == 0) armCrash();
}

void TunnelStandin::sendStatus(int status)
{
    if (m_client) m_client->write(wire::encode(wire::Kind::Status, quint32(status)));
}

// One read may bring part of a frame or several at once, so the bytes are collected in the reader
// and each complete frame is taken out in turn.
void TunnelStandin::onReadyRead()
{
    m_reader.append(m_client->readAll());
    while (auto frame = m_reader.next()) {
        if (frame->kind == wire::Kind::Stop) {
            // Goes on to the next frame, so messages are still answered after an ignored stop.
            if (m_script.ignoreStop) continue;
            stop("stop requested");
            return;
        }
        if (frame->kind == wire::Kind::Message) handleMessage(frame->id, frame->payload);
    }
    // Checked after the loop, so that complete frames ahead of the malformed data are still
    // handled.
    if (m_reader.broken()) stop("malformed request");
}

void TunnelStandin::handleMessage(quint32 id, const QByteArray &message)
{
    // An empty message has no command: it is answered without data and matches no script entry.
    const int command = message.isEmpty() ? -1 : quint8(message.at(0));
    // The first test matters: without it the -1 that means "off" would match the -1 of an empty
    // message.
    if (m_script.crashOnMessage >= 0 && command == m_script.crashOnMessage) crash();
    // Leaves before answer() runs, so a silenced command has no side effects either: the counters
    // do not move and no file is written.
    if (m_script.silent.contains(command)) return;
    // Worked out on arrival; only the sending is delayed. Counters and files therefore change at
    // once, even for a late reply.
    const std::optional<QByteArray> reply = command < 0 ? std::nullopt : answer(quint8(command), message.mid(1));
    // The command's own entry comes first, then "*", then no delay. With {"0": 500, "*": 50},
    // command 0 waits 500 ms and command 5 waits 50.
    const int delay =
        m_script.replyDelayMs.value(QString::number(command), m_script.replyDelayMs.value(QStringLiteral("*"), 0));
    // Tested when the reply is sent, because a stop may have begun during the delay. Replies with
    // different delays can overtake each other, and the id ties each one to its request.
    auto send = [this, id, reply] {
        if (m_client && !m_stopping) m_client->write(wire::encodeReply(id, reply));
    };
    if (delay > 0)
        QTimer::singleShot(delay, this, send);
    else
        send();
}

// No value means a reply without data, while an empty array is data of length zero; the health
// ping relies on that difference. Unknown commands get a reply without data.
std::optional<QByteArray> TunnelStandin::answer(quint8 command, const QByteArray &body)
{
    switch (command) {
    case 0: { // traffic counters: received, then sent, unsigned 64-bit little-endian
        // The counters move before they are reported: from zero with the default steps, the first
        // reply holds 4096 and 1024, the second 8192 and 2048.
        m_rx += m_script.rxStep;
        m_tx += m_script.txStep;
        QByteArray out(16, 0);
        qToLittleEndian<quint64>(m_rx, out.data());
        qToLittleEndian<quint64>(m_tx, out.data() + 8);
        writeHeartbeat();
        return out;
    }
    case 4: // preparation for a start
        logEvent(QStringLiteral("ev=prepare"));
        return std::nullopt;
    case 5:
        return runtimeStatistics();
    case 9: { // GeoIP reload: version, line feed, list
        // Without a line feed the whole body is the version, and the stored list becomes empty.
        const qsizetype lf = body.indexOf('\n');
        const QByteArray version = lf < 0 ? body : body.left(lf);
        const QByteArray list = lf < 0 ? QByteArray() : body.mid(lf + 1);
        writePrivate(tunnelDir(), QStringLiteral("geoip_version.txt"), version);
        writePrivate(tunnelDir(), QStringLiteral("geoip_cache.txt"), list);
        logEvent(QStringLiteral("ev=geoip_reload bytes=") + QString::number(list.size()));
        return std::nullopt;
    }
    case 11: { // routing apply: a JSON object
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (!doc.isObject()) {
            logEvent(QStringLiteral("ev=routing_apply_rejected"));
            return std::nullopt;
        }
        // Stores the body exactly as it came; the parsing above only decides whether to accept it.
        writePrivate(tunnelDir(), QStringLiteral("routing_apply.json"), body);
        logEvent(QStringLiteral("ev=routing_apply"));
        return std::nullopt;
    }
    case 255: // health ping
        return QByteArray();
    default:
        return std::nullopt;
    }
}

// Builds key=value lines, each ending in a line feed. Mode, peer, counters and connection times
// come from the session, while the rest is constant. Optional values such as the endpoint are left
// out when they are not known.
QByteArray TunnelStandin::runtimeStatistics() const
{
    const QString mode = m_config.value(QStringLiteral("netProfile.be.mode")).toString(QStringLiteral("plain"));
    QStringList lines{
        QStringLiteral("listen_port=0"),
        QStringLiteral("obfs_version=1"),
        QStringLiteral("obfs_release=standin"),
        QStringLiteral("obfuscation_mode=") + mode,
        QStringLiteral("mode_pool=") + mode,
        QStringLiteral("autoselect=1"),
        QStringLiteral("hop_count=") + QString::number(m_script.hopCount),
        QStringLiteral("hop_last_reason=none"),
        QStringLiteral("hop_last_time_sec=0"),
        QStringLiteral("hop_mode_ok=") + QString::number(m_connectedAfterMs >= 0 ? 1 : 0),
        QStringLiteral("hop_mode_fail=0"),
    };
    // Present only once status 3 has been sent and the script allows a handshake.
    if (m_connectedAfterMs >= 0 && m_script.handshake)
        lines << QStringLiteral("hop_first_handshake_ms=") + QString::number(m_connectedAfterMs);
    lines << QStringLiteral("public_key=") + QString::fromLatin1(m_peer.publicKeyHex);
    if (!m_peer.endpoint.isEmpty()) lines << QStringLiteral("endpoint=") + m_peer.endpoint;
    lines << QStringLiteral("last_handshake_time_sec=") + QString::number(m_handshakeSecs)
          << QStringLiteral("last_handshake_time_nsec=0") << QStringLiteral("rx_bytes=") + QString::number(m_rx)
          << QStringLiteral("tx_bytes=") + QString::number(m_tx);
    if (!m_peer.keepalive.isEmpty()) lines << QStringLiteral("persistent_keepalive_interval=") + m_peer.keepalive;
    for (const QString &ip : m_peer.allowedIPs)
        lines << QStringLiteral("allowed_ip=") + ip;
    lines << QStringLiteral("protocol_version=1") << QStringLiteral("errno=0");
    return (lines.join(u'\n') + u'\n').toUtf8();
}

void TunnelStandin::stop(const char *reason)
{
    // stop() can be reached again, for example when the socket disconnects after a requested stop;
    // the notice must go out only once.
    if (m_stopping) return;
    m_stopping = true;
    logEvent(QStringLiteral("ev=stop reason=") + QString::fromLatin1(reason).replace(u' ', u'_'));
    // The extension cannot tell who stopped it; the application ignores the notice right after its
    // own stops.
    platform::DBusDarwinNotifyCenter().post(QString::fromLatin1(kUserStopNotification));
    // A round trip to the bus makes sure the notice has left before the process ends.
    QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
        QDBus::Block, 1000);
    // Replies already written are pushed out here; new ones are held back by m_stopping.
    if (m_client) m_client->flush();
    m_server.close();
    // Queued, so that the socket handler which called stop() returns before the application quits.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
}

// SIGKILL cannot be caught, so no destructor runs, no stop notice is posted and the socket file
// stays behind. The event is logged first because nothing after the kill would run.
void TunnelStandin::crash()
{
    logEvent(QStringLiteral("ev=crash"));
    ::kill(::getpid(), SIGKILL);
}

// Opens and closes the log for each event, so that a line is handed over before a crash can
// follow. If the folder or file is unavailable the event is dropped and the session goes on. A
// line looks like "ts=1700000000 ev=connected".
void TunnelStandin::logEvent(const QString &line)
{
    const QString dir = diagDir();
    if (!platform::paths::ensurePrivateDir(dir)) return;
    QFile f(dir + QStringLiteral("/events.log"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(
        (QStringLiteral("ts=") + QString::number(QDateTime::currentSecsSinceEpoch()) + u' ' + line + u'\n').toUtf8());
}

// Notes the mode and the number of entries in the provider configuration, not their contents. A
// new session replaces the record.
void TunnelStandin::writeSessionRecord()
{
    const QString mode = m_config.value(QStringLiteral("netProfile.be.mode")).toString(QStringLiteral("plain"));
    const QString text = QStringLiteral("session start=") + QString::number(QDateTime::currentSecsSinceEpoch()) +
                         QStringLiteral(" mode=") + mode + QStringLiteral(" keys=") + QString::number(m_config.size()) +
                         u'\n';
    writePrivate(diagDir(), QStringLiteral("session.rec"), text.toUtf8());
}

// Called when the counters are requested, not by a timer, so its time is that of the last such
// request.
void TunnelStandin::writeHeartbeat()
{
    const QString text = QStringLiteral("hb ts=") + QString::number(QDateTime::currentSecsSinceEpoch()) +
                         QStringLiteral(" rx=") + QString::number(m_rx) + QStringLiteral(" tx=") +
                         QString::number(m_tx) + u'\n';
    writePrivate(diagDir(), QStringLiteral("hb.rec"), text.toUtf8());
}
