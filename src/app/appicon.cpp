#include "app/appicon.h"

#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <map>

namespace app {

namespace {

// The built-in pictures, read from the program's resources each time a size is asked for and not
// kept: the window system takes them once, when the window's icon is set, and keeping every size
// decoded (512 x 512 alone is a megabyte) would hold memory for the whole run.
class BuiltInIconEngine final : public QIconEngine {
public:
    explicit BuiltInIconEngine(std::map<int, QString> files) : m_files(std::move(files)) {}

    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        if (m_files.empty() || size.isEmpty()) return {};
        // The smallest picture that is large enough, else the largest there is.
        const int side = std::max(size.width(), size.height());
        auto it = m_files.lower_bound(side);
        if (it == m_files.end()) --it;
        QImageReader reader(it->second);
        if (it->first != side) reader.setScaledSize(QSize(side, side));
        QImage image = reader.read();
        if (image.isNull()) return {};
        return QPixmap::fromImage(std::move(image));
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap picture = pixmap(rect.size() * ratio, mode, state);
        if (!picture.isNull()) painter->drawPixmap(rect, picture);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return m_files.empty() ? QSize() : QSize(side, side);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const auto &[side, file] : m_files)
            sizes << QSize(side, side);
        return sizes;
    }

    bool isNull() override { return m_files.empty(); }
    QString key() const override { return QStringLiteral("velmora-built-in"); }
    QIconEngine *clone() const override { return new BuiltInIconEngine(m_files); }

private:
    std::map<int, QString> m_files;
};

// The icon as the window system is handed it: the sizes of `icon` up to 256 pixels. Qt's X11
// window gives the window manager every size an icon has, each read and converted when the window
// is made; the 512-pixel picture alone took more time than all the others together and a megabyte
// of the window's property, for a size no window manager shows a window's icon at.
class WindowIconEngine final : public QIconEngine {
public:
    static constexpr int kLargest = 256;

    explicit WindowIconEngine(QIcon icon) : m_icon(std::move(icon)) {}

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_icon.pixmap(size, 1.0, mode, state);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return m_icon.pixmap(size, scale, mode, state);
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        m_icon.paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_icon.actualSize(size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        QList<QSize> sizes = m_icon.availableSizes(mode, state);
        sizes.removeIf([](QSize s) { return std::max(s.width(), s.height()) > kLargest; });
        return sizes;
    }

    QString iconName() override { return m_icon.name(); }
    bool isNull() override { return m_icon.isNull(); }
    QString key() const override { return QStringLiteral("velmora-window"); }
    QIconEngine *clone() const override { return new WindowIconEngine(m_icon); }

private:
    QIcon m_icon;
};

} // namespace

QIcon applicationIcon()
{
    std::map<int, QString> files;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        files[size] = QStringLiteral(":/velmora/icons/%1x%1/apps/velmora.png").arg(size);
    return QIcon(new WindowIconEngine(
        QIcon::fromTheme(QStringLiteral("velmora"), QIcon(new BuiltInIconEngine(std::move(files))))));
}

} // namespace app
