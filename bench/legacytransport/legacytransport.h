#pragma once

#include "platform/http/transport.h"

#include <QObject>
#include <QSslError>

namespace bench::legacy {
using namespace platform;
using namespace platform::http;

// The client's earlier transport, kept only so that bench_transport can compare the two: HTTPS
// (and HTTP) in HTTP/1.1 over QSslSocket, one connection per exchange. Server certificates are always
// verified against the system's trusted roots; a development deployment may add the roots in
// `extraCaFile` (PEM, read at every request so that a file written later is picked up). The
// answer's framing is checked here (ResponseReader): an answer whose chunks or length do not add
// up is an error, never a shorter body. Answers may come gzip- or deflate-coded; the transport
// undoes that itself, so that a stream that breaks off or does not inflate fails the transfer and
// the size limit holds for what it inflates to. The connection holds at most a small window of
// the answer ahead of the transport, which reads it out as it arrives: a refused answer costs its
// limit and that window, however fast it comes.
class LegacyTransport final : public QObject, public Transport {
    Q_OBJECT
public:
    struct Options {
        QString extraCaFile;
        // Runs the wait limits; the shared scheduler when none is named. The transport is used on
        // the main thread, where the scheduler runs its callbacks.
        Scheduler *scheduler = nullptr;
        // Measures the whole-transfer limit on its continuous time; the shared clock when none.
        Clock *clock = nullptr;
    };
    LegacyTransport();
    explicit LegacyTransport(Options options, QObject *parent = nullptr);
    ~LegacyTransport() override;

    QCoro::Task<Result> send(Request request, CancellationToken token = {}) override;

    // The URL-loading error code of a failed connection (a QAbstractSocket::SocketError).
    static int urlErrorFor(int socketError, const QList<QSslError> &sslErrors);

private:
    Options m_options;
};

} // namespace bench::legacy
