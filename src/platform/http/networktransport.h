#pragma once

#include "platform/http/transport.h"

#include <QObject>
#include <QSslError>

class QNetworkAccessManager;

namespace platform::http {

// HTTPS (and HTTP) over QNetworkAccessManager. Server certificates are always verified against
// the system's trusted roots; a development deployment may add the roots in `extraCaFile`
// (PEM, read at every request so that a file written later is picked up). Answers may come
// gzip-coded; the transport undoes that itself, so that a stream that breaks off or does not
// inflate fails the transfer and the size limit holds for what it inflates to. It reads the
// answer out as it arrives, a small window at a time, so a refused answer never fills memory.
class NetworkTransport final : public QObject, public Transport {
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
    NetworkTransport();
    explicit NetworkTransport(Options options, QObject *parent = nullptr);
    ~NetworkTransport() override;

    QCoro::Task<Result> send(Request request, CancellationToken token = {}) override;

    // The URL-loading error code of a failed reply (exposed for tests of the mapping).
    static int urlErrorFor(int networkError, const QList<QSslError> &sslErrors);

private:
    Options m_options;
    QNetworkAccessManager *m_manager;
};

} // namespace platform::http
