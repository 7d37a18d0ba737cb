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

} // namespace

QIcon applicationIcon()
{
    std::map<int, QString> files;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        files[size] = QStringLiteral(":/velmora/icons/%1x%1/apps/velmora.png").arg(size);
    return QIcon::fromTheme(QStringLiteral("velmora"), QIcon(new BuiltInIconEngine(std::move(files))));
}

} // namespace app
