#include "routing/routingicons.h"

#include "api/client/deploymentvalues.h"
#include "api/client/domaininputnormalizer.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QSslConfiguration>
#include <QSvgRenderer>
#include <QThread>
#include <QUrlQuery>

namespace routing {

namespace {

// The remote images loaded in this process, by address.
QMutex g_cacheMutex;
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
    const QString normal = key.trimmed().toLower();
    return known.contains(normal) ? QStringLiteral("ic_svc_") + normal : QStringLiteral("ic_tab_mode");
}

bool isTemplateAsset(const QString &name)
{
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
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return {};
    return url;
}

QUrl faviconURL(const QString &host)
{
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
    const QString name = id.section(QLatin1Char('/'), 0, 0);
    const QString tint = id.section(QLatin1Char('/'), 1, 1);
    QFile file(QStringLiteral(":/velmora/routing/icons/") + name + QStringLiteral(".svg"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray svg = file.readAll();
    if (isTemplateAsset(name) && !tint.isEmpty()) svg.replace("currentColor", "#" + tint.toLatin1());
    const QSize out = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(64, 64);
    if (size) *size = out;
    return renderSvg(svg, out);
}

// ---- remote images -------------------------------------------------------------------------------

namespace {

class RemoteIconResponse : public QQuickImageResponse {
public:
    RemoteIconResponse(QNetworkAccessManager *network, const QUrl &url, bool keep) : m_url(url), m_keep(keep)
    {
        // Everything of a response happens on the network object's (the main) thread.
        moveToThread(network->thread());
        if (keep) {
            QMutexLocker lock(&g_cacheMutex);
            const auto it = remoteCache().constFind(url);
            if (it != remoteCache().cend()) {
                m_image = *it;
                QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
                return;
            }
        }
        if (!url.isValid() || url.scheme() != QLatin1String("https")) {
            fail(QStringLiteral("not an https address"));
            return;
        }
        // The request is made on the network object's thread.
        QMetaObject::invokeMethod(network, [this, network, url] { start(network, url); });
    }

    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_error; }

private:
    void start(QNetworkAccessManager *network, const QUrl &url)
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        // The deployment's extra root (the development one's local service) is trusted here as by
        // every other request of the client.
        const QString extraCa = api::deployment::extraTrustedCaFile();
        if (!extraCa.isEmpty() && QFile::exists(extraCa)) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.addCaCertificates(extraCa, QSsl::Pem);
            request.setSslConfiguration(tls);
        }
        QNetworkReply *reply = network->get(request);
        QPointer<RemoteIconResponse> self(this);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
            if (received > RemoteIconProvider::kMaxBytes) reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [self, reply, url, keep = m_keep] {
            reply->deleteLater();
            if (!self) return;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray body = reply->readAll();
            QImage image;
            if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300 &&
                body.size() <= RemoteIconProvider::kMaxBytes)
                image.loadFromData(body);
            if (image.isNull()) {
                self->fail(QStringLiteral("no image"));
                return;
            }
            if (keep) {
                QMutexLocker lock(&g_cacheMutex);
                remoteCache().insert(url, image);
            }
            self->m_image = image;
            emit self->finished();
        });
    }

    void fail(const QString &why)
    {
        m_error = why;
        QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
    }

    QUrl m_url;
    bool m_keep = true;
    QImage m_image;
    QString m_error;
};

} // namespace

RemoteIconProvider::RemoteIconProvider(Keep keep) : m_keep(keep), m_network(new QNetworkAccessManager) {}

RemoteIconProvider::~RemoteIconProvider()
{
    m_network->deleteLater();
}

QString RemoteIconProvider::idFor(const QUrl &url)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(url.toString(QUrl::FullyEncoded)));
}

QQuickImageResponse *RemoteIconProvider::requestImageResponse(const QString &id, const QSize &)
{
    const QUrl url(QUrl::fromPercentEncoding(id.toLatin1()), QUrl::StrictMode);
    return new RemoteIconResponse(m_network, url, m_keep == Keep::ForTheProcess);
}

void installRoutingImageProviders(QQmlEngine &engine)
{
    if (!engine.imageProvider(QStringLiteral("routingicon")))
        engine.addImageProvider(QStringLiteral("routingicon"), new RoutingIconProvider);
    if (!engine.imageProvider(QStringLiteral("remoteicon")))
        engine.addImageProvider(QStringLiteral("remoteicon"), new RemoteIconProvider);
    if (!engine.imageProvider(QStringLiteral("favicon")))
        engine.addImageProvider(QStringLiteral("favicon"), new RemoteIconProvider(RemoteIconProvider::Keep::Never));
}

} // namespace routing
