/*
 * Maps service keys and hosts to icon names and addresses, and serves the pictures to QML. Bundled
 * artworks are read, tinted and rendered directly inside requestImage. Remote ones go through a
 * response object that moves itself to the home object's thread, looks in the process-wide cache
 * if its provider keeps images, and otherwise starts a transfer there. Success and failure both
 * end in the finished signal, with the image or the error text stored beforehand. The cache is
 * shared by threads and is used only under g_cacheMutex.
 */
#include "routing/routingicons.h"

#include "api/client/deploymentvalues.h"
#include "api/client/domaininputnormalizer.h"
#include "platform/http/networktransport.h"
#include "platform/http/requestlimits.h"
#include "platform/tasks/cancellation.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QSvgRenderer>
#include <QThread>
#include <QUrlQuery>

namespace routing {

namespace {

// The remote images loaded in this process, by address.
QMutex g_cacheMutex;
// The caller must hold g_cacheMutex for as long as it uses the reference or an iterator into it.
// Entries are added but never removed.
QHash<QUrl, QImage> &remoteCache()
{
    static QHash<QUrl, QImage> cache;
    return cache;
}

QImage renderSvg(const QByteArray &svg, const QSize &size)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size has undefined pixels, so without the fill the transparent parts of
    // the drawing would show garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

} // namespace

QString serviceAssetName(const QString &key)
{
    static const QSet<QString> known{"chatgpt",  "claude", "deepseek", "discord", "google", "instagram",
                                     "telegram", "tiktok", "whatsapp", "x",       "youtube"};
    // " YouTube " becomes "youtube" and gives "ic_svc_youtube", while a key outside the set gives
    // the general artwork, so the result always names some artwork.
    const QString normal = key.trimmed().toLower();
    return known.contains(normal) ? QStringLiteral("ic_svc_") + normal : QStringLiteral("ic_tab_mode");
}

bool isTemplateAsset(const QString &name)
{
    // The claude, google, instagram and whatsapp artworks are left out, so a tint given for them
    // is ignored. A new one-colour artwork has to be added here to be tinted.
    static const QSet<QString> templates{"ic_svc_chatgpt", "ic_svc_deepseek", "ic_svc_discord", "ic_svc_telegram",
                                         "ic_svc_tiktok",  "ic_svc_x",        "ic_svc_youtube", "ic_mode_full",
                                         "ic_mode_smart",  "ic_mode_sites",   "ic_tab_mode",    "ic_site_globe",
                                         "plus",           "magnifyingglass", "airplane"};
    return templates.contains(name);
}

QUrl remoteIconURL(const QString &iconURL)
{
    const QString trimmed = iconURL.trimmed();
    if (trimmed.isEmpty()) return {};
    const QUrl url(trimmed, QUrl::StrictMode);
    // QUrl lower-cases the scheme while parsing, so "HTTPS" passes the comparison too. Every
    // refusal gives an empty URL.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return {};
    return url;
}

QUrl faviconURL(const QString &host)
{
    // An international name is sent in its ASCII form; when the conversion fails, the host is used
    // as it was stored.
    const QString ascii = api::DomainInputNormalizer::idnaToASCII(host).value_or(host);
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral("t1.gstatic.com"));
    url.setPath(QStringLiteral("/faviconV2"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client"), QStringLiteral("SOCIAL"));
    query.addQueryItem(QStringLiteral("type"), QStringLiteral("FAVICON"));
    query.addQueryItem(QStringLiteral("fallback_opts"), QStringLiteral("TYPE,SIZE,URL"));
    query.addQueryItem(QStringLiteral("url"), QStringLiteral("https://") + ascii);
    query.addQueryItem(QStringLiteral("size"), QStringLiteral("64"));
    url.setQuery(query);
    return url.isValid() ? url : QUrl();
}

// ---- bundled artworks ----------------------------------------------------------------------------

RoutingIconProvider::RoutingIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage RoutingIconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // For "ic_svc_x/ff0000" the name is "ic_svc_x" and the tint "ff0000". Taking one section keeps
    // slashes out of the resource path below.
    const QString name = id.section(QLatin1Char('/'), 0, 0);
    const QString tint = id.section(QLatin1Char('/'), 1, 1);
    QFile file(QStringLiteral(":/velmora/routing/icons/") + name + QStringLiteral(".svg"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray svg = file.readAll();
    // The colour is put into the SVG text before parsing, so an artwork takes the tint only where
    // it is drawn with currentColor. The id carries the digits without '#', which would start a
    // fragment in a URL.
    if (isTemplateAsset(name) && !tint.isEmpty()) svg.replace("currentColor", "#" + tint.toLatin1());
    // If either side of the requested size is zero or negative, the artwork is drawn at 64x64.
    const QSize out = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(64, 64);
    if (size) *size = out;
    return renderSvg(svg, out);
}

// ---- remote images -------------------------------------------------------------------------------

namespace {

class RemoteIconResponse : public QQuickImageResponse {
public:
    RemoteIconResponse(platform::http::Transport &transport, QObject *home, const QUrl &url, bool keep)
    {
        // Everything of a response happens on the main thread, where the transport runs.
        moveToThread(home->thread());
        if (keep) {
            QMutexLocker lock(&g_cacheMutex);
            const auto it = remoteCache().constFind(url);
            if (it != remoteCache().cend()) {
                m_image = *it;
                // Queued because nobody can be connected to the signal while the constructor is
                // still running.
                QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
                return;
            }
        }
        // The id can come from any QML source string, so the scheme is tested here again and not
        // left to remoteIconURL.
        if (!url.isValid() || url.scheme() != QLatin1String("https")) {
            fail(QStringLiteral("not an https address"));
            return;
        }
        // The response can be deleted before the queued call runs, hence the guarded pointer; the
        // call then does nothing.
        QPointer<RemoteIconResponse> self(this);
        QMetaObject::invokeMethod(home, [self, &transport, url, keep] {
            if (self)
                platform::startTask(self.data(),
                                    [self, &transport, url, keep] { return fetch(self, transport, url, keep); });
        });
    }

    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_error; }

private:
    // Static, with its arguments copied into the coroutine, so that it can resume after the
    // response is gone. Past the co_await, members may be used only once self has been tested.
    static QCoro::Task<> fetch(QPointer<RemoteIconResponse> self, platform::http::Transport &transport, QUrl url,
                               bool keep)
    {
        platform::http::Request request;
        request.url = url;
        request.maxBodyBytes = RemoteIconProvider::kMaxBytes;
        platform::http::RequestBudget(platform::http::limits::kIcon, platform::Clock::shared()).apply(request);
        const platform::http::Result result = co_await transport.send(request);
        if (!self) co_return;
        QImage image;
        // A redirect may not leave https either.
        if (result.ok() && result.response().status >= 200 && result.response().status < 300 &&
            result.response().url.scheme() == QLatin1String("https"))
            image.loadFromData(result.response().body);
        // A failed transfer, a status such as 404, a redirect off https and undecodable data all
        // leave the image null and end here, before the cache is written.
        if (image.isNull()) {
            self->fail(QStringLiteral("no image"));
            co_return;
        }
        if (keep) {
            QMutexLocker lock(&g_cacheMutex);
            // Stored under the requested address, not the one a redirect led to, because the
            // lookup in the constructor uses the former. Two requests that overlap both download,
            // and the later one replaces the entry.
            remoteCache().insert(url, image);
        }
        // Must come before the signal, whose receiver then asks textureFactory for this image.
        self->m_image = image;
        emit self->finished();
    }

    void fail(const QString &why)
    {
        m_error = why;
        QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
    }

    QImage m_image;
    QString m_error;
};

} // namespace

RemoteIconProvider::RemoteIconProvider(Keep keep, std::unique_ptr<platform::http::Transport> transport)
    : m_keep(keep), m_transport(std::move(transport)), m_home(new QObject)
{
    // The deployment's extra root (the development one's local service) is trusted here as by
    // every other request of the client.
    if (!m_transport)
        m_transport = std::make_unique<platform::http::NetworkTransport>(
            platform::http::NetworkTransport::Options{api::deployment::extraTrustedCaFile()});
}

RemoteIconProvider::~RemoteIconProvider()
{
    // The provider may be destroyed on another thread, so the deletion is left to the event loop
    // of the thread the object lives on.
    m_home->deleteLater();
}

QString RemoteIconProvider::idFor(const QUrl &url)
{
    // Encodes the whole address so that its own '/', '?' and '%' survive inside an image id:
    // "c?d=1" becomes "c%3Fd%3D1", and an existing "%20" becomes "%2520". requestImageResponse
    // takes off exactly this one layer.
    return QString::fromLatin1(QUrl::toPercentEncoding(url.toString(QUrl::FullyEncoded)));
}

QQuickImageResponse *RemoteIconProvider::requestImageResponse(const QString &id, const QSize &)
{
    const QUrl url(QUrl::fromPercentEncoding(id.toLatin1()), QUrl::StrictMode);
    // The engine that asked takes over the response and deletes it. The requested size is not
    // used, so the image arrives in its own dimensions.
    return new RemoteIconResponse(*m_transport, m_home, url, m_keep == Keep::ForTheProcess);
}

void installRoutingImageProviders(QQmlEngine &engine)
{
    // The engine owns the providers it is given. The lookups make a repeated call on the same
    // engine harmless.
    if (!engine.imageProvider(QStringLiteral("routingicon")))
        engine.addImageProvider(QStringLiteral("routingicon"), new RoutingIconProvider);
    if (!engine.imageProvider(QStringLiteral("remoteicon")))
        engine.addImageProvider(QStringLiteral("remoteicon"), new RemoteIconProvider);
    if (!engine.imageProvider(QStringLiteral("favicon")))
        engine.addImageProvider(QStringLiteral("favicon"), new RemoteIconProvider(RemoteIconProvider::Keep::Never));
}

} // namespace routing
