#pragma once

#include "platform/clock/clock.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QQuickImageProvider>
#include <QUrl>

#include <memory>

class QQmlEngine;

namespace platform::http {
class Transport;
}

namespace home {

// Pictures the service names by URL (the alert card's banner image), kept in memory for the
// process and as files in a private cache folder that outlives it; a file older than seven days
// is served at once and refreshed in the background. Only https addresses are loaded; a body
// larger than `maxBytes`, or a picture wider or taller than `maxSide` pixels, is no picture.
// Never fails: every failure is no picture. Main thread.
class IconCache : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The transport to load with; required.
        platform::http::Transport *transport = nullptr;
        // The folder of the files; created private (owner only) when missing.
        QString dir;
        platform::Clock *clock = nullptr; // the shared clock when none
        qint64 maxBytes = 2 * 1024 * 1024;
        int maxSide = 2048;
    };
    static constexpr qint64 kRevalidateAfterSecs = 604800;

    explicit IconCache(Options options, QObject *parent = nullptr);
    ~IconCache() override;

    // The cache the application's views use; none until one is installed.
    static IconCache *installed();
    static void install(IconCache *cache);
    // The application's cache: the network transport and "RemoteImages" in the user's cache folder.
    static std::unique_ptr<IconCache> makeDefault(platform::http::Transport *transport);
    // Lets the engine's views show the installed cache's pictures ("image://homeicon/...").
    static void installImageProvider(QQmlEngine &engine);

    // The picture at `url` from memory, the folder or the network; a null image when none can be had.
    QCoro::Task<QImage> image(QUrl url);
    // A picture already in memory, by its file name (the image provider's id).
    QImage cached(const QString &fileName) const;
    // The file of a URL: the lower-case hexadecimal SHA-256 of its text.
    static QString fileName(const QUrl &url);
    QString dir() const { return m_options.dir; }
    // A picture from bytes within the side limit; a null image otherwise.
    static QImage decode(const QByteArray &bytes, int maxSide);

private:
    QCoro::Task<QImage> download(QUrl url, QString file);
    platform::Clock &clock() const;

    Options m_options;
    QHash<QString, QImage> m_memory; // by file name
};

// Serves the cache's pictures to QML as "image://homeicon/<file name>".
class IconCacheImageProvider : public QQuickImageProvider {
public:
    IconCacheImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace home
