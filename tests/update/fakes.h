/*
 * Test doubles that record what they are asked and reply from public fields, so a test sets the
 * fields first and reads the counters and lists afterwards.
 */
#pragma once

#include "platform/http/transport.h"
#include "update/updateframework.h"

// The update component as the driver's tests script it.
class FakeFramework : public update::UpdateFramework {
public:
    bool canCheck = true;
    bool autoChecks = true;
    int userChecks = 0;
    int backgroundChecks = 0;
    // Both stay null until setClients() and are borrowed, not owned.
    update::UpdateUserDriver *driver = nullptr;
    update::UpdateDelegate *delegate = nullptr;
    QStringList feedRequests;

    void setClients(update::UpdateUserDriver *d, update::UpdateDelegate *g) override
    {
        driver = d;
        delegate = g;
    }
    bool start(QString * = nullptr) override { return true; }
    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return autoChecks; }
    void checkForUpdates() override { ++userChecks; }
    // Asks the delegate for the feed at each call, so setClients() must have run; canCheck and
    // autoChecks don't hold it back.
    void checkForUpdatesInBackground() override
    {
        ++backgroundChecks;
        feedRequests << delegate->feedURLString();
    }
};

// Answers every request with the scripted answer, handing the body over in two pieces with their
// progress, as the network transport does.
class FakeTransport : public platform::http::Transport {
public:
    platform::http::Result answer = platform::http::Response{};
    qint64 declaredLength = -1;
    QList<QUrl> requests;

    QCoro::Task<platform::http::Result> send(platform::http::Request request, platform::CancellationToken) override
    {
        requests << request.url;
        // A failed answer returns before the sink or progress is called; its URL is already
        // recorded.
        if (!answer.ok()) co_return answer;
        platform::http::Response r = answer.response();
        const QByteArray body = r.body;
        // Rounds down: 5 bytes go as 2, then 3, with progress 2 and 5. An empty body still makes
        // two empty sink calls.
        const qsizetype half = body.size() / 2;
        if (request.bodySink) {
            request.bodySink(QByteArrayView(body).first(half));
            if (request.progress && r.status == 200) request.progress(half, declaredLength);
            request.bodySink(QByteArrayView(body).sliced(half));
            if (request.progress && r.status == 200) request.progress(body.size(), declaredLength);
            // The sink has had the bytes; without a sink the body stays in the response.
            r.body.clear();
        }
        co_return r;
    }
};
