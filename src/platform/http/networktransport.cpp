#include "platform/http/networktransport.h"
#include "platform/http/transfer.h"
#include "platform/tasks/callbackawaiter.h"

#include <QCoreApplication>

#include <memory>

namespace platform::http {

NetworkTransport::NetworkTransport(Options options, QObject *parent) : QObject(parent), m_options(std::move(options)) {}

NetworkTransport::NetworkTransport() : NetworkTransport(Options{}) {}

NetworkTransport::~NetworkTransport() = default;

QCoro::Task<Result> NetworkTransport::send(Request request, CancellationToken token)
{
    if (token.isCancelled()) co_return Error::url(UrlError::Cancelled, QStringLiteral("cancelled"));
    if (!request.url.isValid() || request.url.host().isEmpty())
        co_return Error::url(UrlError::BadURL, QStringLiteral("bad URL"));
    const QString scheme = request.url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        co_return Error::url(UrlError::UnsupportedURL, QStringLiteral("unsupported URL"));

    Transfer transfer(m_options, request);
    if (!transfer.start()) co_return transfer.takeOutcome();

    // Cancellation may come from another thread; the transfer ends on its own thread (through the
    // application object, which outlives every transfer, even one whose transport was deleted
    // meanwhile), unless it ended meanwhile.
    auto live = std::make_shared<bool>(true);
    auto registration = token.onCancel([&transfer, live] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&transfer, live] {
                if (*live) transfer.cancel();
            },
            Qt::AutoConnection);
    });

    CallbackAwaiter<bool> ended{[&](std::function<void(bool)> done) { transfer.onEnd(std::move(done)); }};
    co_await ended;
    *live = false;
    registration.reset();
    co_return transfer.takeOutcome();
}

} // namespace platform::http
