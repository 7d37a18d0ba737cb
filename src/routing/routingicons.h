#pragma once

#include <QCache>
#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QQuickImageProvider>
#include <QString>
#include <QUrl>

#include <memory>

class QQmlEngine;

namespace platform::http {
class Transport;
}

namespace routing {

// Artwork name of a service key: trimmed and lower-cased, "ic_tab_mode" for unknown keys.
QString serviceAssetName(const QString &key);
// Artworks drawn as one-colour templates in a tint; the others keep their own colours.
bool isTemplateAsset(const QString &name);
// The remote icon address of a service: the trimmed text when it is an https URL with a host.
QUrl remoteIconURL(const QString &iconURL);
// The favicon request for a stored custom domain.
QUrl faviconURL(const QString &host);

// "image://routingicon/<name>/<rrggbb>": the routing artworks (bundled SVGs), template ones drawn
// in the given colour.
class RoutingIconProvider : public QQuickImageProvider {
public:
    RoutingIconProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

// "image://remoteicon/<percent-encoded https URL>": service icons fetched over https (2xx status,
// at most 512 KiB, within the icon's time limit, decodable as an image) and kept in memory for the
// process. A failed fetch gives an error and is tried again by the next request.
// "image://favicon/<...>": the custom domains' favicons, fetched the same way and never kept, so
// that a row made anew (a domain removed and added again) starts from its placeholder and loads
// its favicon afresh.
class RemoteIconProvider : public QQuickAsyncImageProvider {
public:
    enum class Keep { ForTheProcess, Never };
    static constexpr qint64 kMaxBytes = 512 * 1024;
    // Made on the main thread, where its transfers run; a transport of its own when none is given.
    explicit RemoteIconProvider(Keep keep = Keep::ForTheProcess,
                                std::unique_ptr<platform::http::Transport> transport = nullptr);
    ~RemoteIconProvider() override;
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
    static QString idFor(const QUrl &url);

private:
    Keep m_keep;
    std::unique_ptr<platform::http::Transport> m_transport;
    // Lives on the main thread: the responses' transfers are started there.
    QObject *m_home;
};

// Registers the three providers on an engine.
void installRoutingImageProviders(QQmlEngine &engine);

} // namespace routing
