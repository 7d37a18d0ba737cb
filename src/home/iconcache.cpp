#include "home/iconcache.h"

#include "platform/http/networktransport.h"
#include "platform/http/requestlimits.h"
#include "platform/paths/paths.h"
#include "platform/tasks/cancellation.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QQmlEngine>

#include <algorithm>

namespace home {

namespace {

QPointer<IconCache> g_installed;

} // namespace

IconCache::IconCache(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    if (!m_options.dir.isEmpty() && QDir().mkpath(m_options.dir))
        QFile::setPermissions(m_options.dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

IconCache::~IconCache() = default;

IconCache *IconCache::installed()
{
    return g_installed.data();
}

void IconCache::install(IconCache *cache)
{
    g_installed = cache;
}

std::unique_ptr<IconCache> IconCache::makeDefault(platform::http::Transport *transport)
{
    Options options;
    options.transport = transport;
    options.dir = platform::paths::cache() + QStringLiteral("/RemoteImages");
    // Earlier versions kept the pictures in a cache folder spelt "Velmora"; they are moved, not
    // fetched again (the move never replaces a current folder), and the earlier folder goes once
    // it holds nothing else.
    const QString earlierFolder = QFileInfo(platform::paths::cache()).path() + QStringLiteral("/Velmora");
    QDir().rename(earlierFolder + QStringLiteral("/RemoteImages"), options.dir);
    QDir().rmdir(earlierFolder);
    return std::make_unique<IconCache>(std::move(options));
}

platform::Clock &IconCache::clock() const
{
    return m_options.clock ? *m_options.clock : platform::Clock::shared();
}

QString IconCache::fileName(const QUrl &url)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(url.toString(QUrl::FullyEncoded).toUtf8(), QCryptographicHash::Sha256).toHex());
}

QImage IconCache::decode(const QByteArray &bytes, int maxSide)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The header's size is checked before any pixel is decoded. Some formats report a part of the
    // picture there (a GIF its first frame, not its screen): the memory a read may take is bounded
    // too, and the decoded picture is checked again.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0 || size.width() > maxSide || size.height() > maxSide)
        return {};
    const qint64 mostBytes = qint64(maxSide) * maxSide * 8;
    reader.setAllocationLimit(int(std::max<qint64>(1, (mostBytes + (1 << 20) - 1) >> 20)));
    QImage image = reader.read();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0 || image.width() > maxSide ||
        image.height() > maxSide)
        return {};
    return image;
}

QImage IconCache::cached(const QString &fileName) const
{
    return m_memory.value(fileName);
}

QCoro::Task<QImage> IconCache::image(QUrl url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) co_return QImage();
    const QString name = fileName(url);
    if (const auto it = m_memory.constFind(name); it != m_memory.constEnd()) co_return QImage(*it);

    const QString path = m_options.dir.isEmpty() ? QString() : m_options.dir + u'/' + name;
    QFile file(path);
    if (path.isEmpty() || file.size() > m_options.maxBytes || !file.open(QIODevice::ReadOnly)) {
        QImage fresh = co_await download(url, path);
        co_return fresh;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QImage image = decode(bytes, m_options.maxSide);
    if (image.isNull()) {
        QImage fresh = co_await download(url, path);
        co_return fresh;
    }
    m_memory.insert(name, image);

    const QDateTime modified = QFileInfo(path).lastModified();
    if (modified.isValid() && modified.secsTo(clock().now()) > kRevalidateAfterSecs) {
        // Served now; the newer copy is there for the next caller.
        platform::startTask(this, [this, url, path]() -> QCoro::Task<> { co_await download(url, path); });
    }
    co_return image;
}

QCoro::Task<QImage> IconCache::download(QUrl url, QString file)
{
    if (!m_options.transport) co_return QImage();
    QPointer<IconCache> self(this);
    platform::http::Request request;
    request.url = url;
    request.maxBodyBytes = m_options.maxBytes;
    platform::http::RequestBudget(platform::http::limits::kIcon, clock()).apply(request);
    const platform::http::Result result = co_await m_options.transport->send(request);
    if (!self || !result.ok() || result.response().status != 200) co_return QImage();
    // A redirect may not leave https either.
    if (result.response().url.isValid() && result.response().url.scheme() != QLatin1String("https")) co_return QImage();
    const QByteArray body = result.response().body;
    QImage image = decode(body, m_options.maxSide);
    if (image.isNull()) co_return QImage();
    m_memory.insert(fileName(url), image);
    if (!file.isEmpty()) {
        // A copy that cannot be written whole is not kept: the icon is fetched again next time.
        platform::paths::writeFileAtomically(file, body);
    }
    co_return image;
}

void IconCache::installImageProvider(QQmlEngine &engine)
{
    if (!engine.imageProvider(QStringLiteral("homeicon")))
        engine.addImageProvider(QStringLiteral("homeicon"), new IconCacheImageProvider);
}

QImage IconCacheImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    IconCache *cache = IconCache::installed();
    QImage image = cache ? cache->cached(id) : QImage();
    if (size) *size = image.size();
    if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty())
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace home
