#pragma once

#include "platform/http/transport.h"

#include <QObject>

namespace platform::http {

// HTTPS (and HTTP) through libcurl: HTTP/2 where the server offers it, else HTTP/1.1, with
// connections and TLS sessions kept and shared by every transport of the process (one libcurl
// multi handle on a thread of its own, which a request enters at once; at most 16 connections
// kept, none past 30 s idle). Answers, progress and ends reach the caller as events of its own
// thread's loop, which sends the request. Server certificates are always verified
// against the system's trusted roots (read once, kept in memory); a development deployment may add
// the roots in `extraCaFile` (PEM, read at every request so that a file written later is picked
// up). Framing and interim answers are libcurl's; no content coding is asked for or accepted; the
// wait limits, the size limit, redirects and the rules on where they may lead and what they carry
// are the transport's. Proxies come from the environment exactly as libcurl reads it (http_proxy
// for http, https_proxy or HTTPS_PROXY for https, all_proxy or ALL_PROXY for both, no_proxy or
// NO_PROXY; an upper-case HTTP_PROXY is left alone, as libcurl leaves it) or, where it names none
// for the URL's scheme, from the desktop, as Qt reports one for the URL.
class NetworkTransport final : public QObject, public Transport {
    Q_OBJECT
public:
    struct Options {
        QString extraCaFile;
        // Runs the wait limits, on the thread that sends the request, which must be the
        // scheduler's. When none is named: the shared scheduler on the main thread, and on any
        // other a scheduler of that thread's own loop.
        Scheduler *scheduler = nullptr;
        // Measures the whole-transfer limit on its continuous time; the shared clock when none.
        Clock *clock = nullptr;
        // False: each request opens a connection and a TLS session of its own and keeps neither
        // (measures what reuse buys; the client keeps the default).
        bool reuseConnections = true;
    };
    NetworkTransport();
    explicit NetworkTransport(Options options, QObject *parent = nullptr);
    ~NetworkTransport() override;

    QCoro::Task<Result> send(Request request, CancellationToken token = {}) override;

private:
    Options m_options;
};

} // namespace platform::http
