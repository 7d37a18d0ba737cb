#include "../ui/quickitems.h"
#include "app/quickwindowhost.h"
#include "app/tabrouter.h"
#include "app/windowsizing.h"
#include "platform/notify/notificationhub.h"
#include "galleryplugins.h"
#include "shotwriter.h"
#include "testscreens.h"
#include "testing/testpaths.h"
#include "ui/kit/theme.h"

#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <cmath>
#include <cstdlib>

using namespace app;

namespace {

std::unique_ptr<gallery::Page> makePage(const QString &name)
{
    const gallery::PageEntry *entry = gallery::pageNamed(name.toStdString());
    return entry ? entry->make() : nullptr;
}

// The client's main window (its own QML, with its tabs), shown.
struct ClientWindow {
    platform::NotificationHub hub;
    TabRouter router{[this] {
        TabRouter::Environment env;
        env.notifications = &hub;
        return env;
    }()};
    QQmlApplicationEngine engine;
    QuickWindowHost host{
        engine, QUrl("qrc:/qt/qml/Velmora/Shell/Main.qml"), {{"router", QVariant::fromValue(&router)}}};

    QQuickWindow *show()
    {
        host.showMainWindow();
        QQuickWindow *w = host.window();
        return w && QTest::qWaitForWindowExposed(w) ? w : nullptr;
    }
};

// Where two pictures of one size differ: the share of pixels one of whose channels is off by
// more than a blend's rounding, none when they agree.
QString difference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return QStringLiteral("%1x%2 against %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    qint64 off = 0;
    QPoint first(-1, -1);
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int d = std::max({std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                                    std::abs(qBlue(p[col]) - qBlue(q[col]))});
            if (d <= 24) continue;
            if (off++ == 0) first = QPoint(col, row);
        }
    }
    const qint64 all = qint64(x.width()) * x.height();
    // A few pixels of edges and of a spinner's turn.
    if (off * 200 <= all) return {};
    return QStringLiteral("%1 of %2 pixels differ, the first at (%3, %4)")
        .arg(off)
        .arg(all)
        .arg(first.x())
        .arg(first.y());
}

// How opaque `item` is drawn: its own opacity and its ancestors'.
qreal drawnOpacity(const QQuickItem *item)
{
    qreal opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

// The longest run along one row of `area` (in the picture's pixels) of pixels drawn in `ink`
// rather than on `paper` (nearer the first than halfway from the second): its first and last column.
std::pair<int, int> longestInkRun(const QImage &picture, const QRect &area, const QColor &ink, const QColor &paper)
{
    const auto distance = [](QRgb a, QRgb b) {
        return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
    };
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const int contrast = distance(ink.rgb(), paper.rgb());
    const QRect inside = area & image.rect();
    std::pair<int, int> longest(0, -1);
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        int run = 0;
        for (int x = inside.left(); x <= inside.right(); ++x) {
            run = 2 * distance(image.pixel(x, y), paper.rgb()) > contrast ? run + 1 : 0;
            if (run > longest.second - longest.first + 1) longest = {x - run + 1, x};
        }
    }
    return longest;
}

} // namespace

// The gallery draws what a user sees: one scenario of each subsystem's page, pictured in the
// gallery's window, gives the picture the client's own main window gives of the same screen (the
// gallery's screen moved onto the window's canvas, in place of its tabs), at the window's default
// size and at the least it allows.
class TestGallery : public QObject {
    Q_OBJECT
public:
    // Offscreen, a second screen, small, on which the window's least size is the least it allows
    // anywhere; the payment pages' web engine is set up before the application.
    static void initMain()
    {
        offerASmallSecondScreen();
        gallery::beforeSubscriptionApplication();
    }

private slots:
    void initTestCase()
    {
        gallery::installPrivateRun(*qGuiApp);
        // Still pictures: no animation is caught midway in one of the two.
        ui::Theme::shared().setReduceMotion(true);
    }

    void sameAsTheWindow_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("scenario");
        QTest::newRow("kit") << "kit"
                             << "dialog-badge";
        QTest::newRow("home") << "home"
                              << "home-connected";
        QTest::newRow("support") << "support"
                                 << "support-centre";
        QTest::newRow("routing") << "routing"
                                 << "modes-smart";
        QTest::newRow("transfer") << "transfer"
                                  << "transfer-has-subscription";
        QTest::newRow("onboarding") << "onboarding"
                                    << "onboarding-hero";
        QTest::newRow("settings") << "settings"
                                  << "settings-tab";
        QTest::newRow("subscription") << "subscription"
                                      << "tariff";
        QTest::newRow("update") << "update"
                                << "update-force-ready";
    }

    void sameAsTheWindow()
    {
        QFETCH(QString, page);
        QFETCH(QString, scenario);
        std::unique_ptr<gallery::Page> shown = makePage(page);
        QVERIFY(shown && shown->open());
        QVERIFY(shown->scenarios().contains(scenario));
        for (const bool smallest : {false, true}) {
            compare(*shown, scenario, smallest);
            if (QTest::currentTestFailed()) return;
        }
    }

    // A scenario's picture shows what it names, drawn whole: not caught while it fades in (where
    // software rendering draws a frame in a tenth of a second and animations step with the frames),
    // and not lost to what an earlier scenario left behind.
    void showsWhatItNames_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("item");
        QTest::newRow("kit dialog, first") << "kit" << QString() << "dialog-badge"
                                           << "overlayDialogLoader";
        QTest::newRow("transfer step, first") << "transfer" << QString() << "transfer-has-subscription"
                                              << "hasSubscriptionTitle";
        QTest::newRow("lower alert, alone") << "home" << QString() << "home-alert-bottom"
                                            << "alertBottomSlot";
        QTest::newRow("lower alert, after the upper") << "home"
                                                      << "home-alert"
                                                      << "home-alert-bottom"
                                                      << "alertBottomSlot";
    }

    void showsWhatItNames()
    {
        QFETCH(QString, page);
        QFETCH(QString, before);
        QFETCH(QString, scenario);
        QFETCH(QString, item);
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("drawn as the gallery's pictures are: under X (test_app_gallery_shots)");
        ui::Theme::shared().setReduceMotion(false);
        const auto restore = qScopeGuard([] { ui::Theme::shared().setReduceMotion(true); });
        std::unique_ptr<gallery::Page> shown = makePage(page);
        QVERIFY(shown && shown->open());
        QQuickWindow *window = shown->window();
        QVERIFY(window && QTest::qWaitForWindowExposed(window));
        if (!before.isEmpty()) gallery::showSettled(*shown, before);
        // Every frame takes as long as a software renderer's, the first of a scene (its shaders
        // built) much longer.
        auto frames = std::make_shared<std::atomic_int>(0);
        QObject::connect(
            window, &QQuickWindow::afterRendering, window, [frames] { QThread::msleep((*frames)++ == 0 ? 1500 : 100); },
            Qt::DirectConnection);
        gallery::showSettled(*shown, scenario);

        const QQuickItem *named = kittest::findItem(window->contentItem(), item);
        QVERIFY2(named, qPrintable(item + QStringLiteral(" is not in the scene")));
        // A slot shows what it loaded.
        if (const auto *loaded = named->property("item").value<QQuickItem *>()) named = loaded;
        QVERIFY2(named->isVisible() && named->width() > 0 && named->height() > 0,
                 qPrintable(item + QStringLiteral(" is not shown")));
        QVERIFY2(drawnOpacity(named) > 0.99,
                 qPrintable(item + QStringLiteral(" is drawn at opacity %1").arg(drawnOpacity(named))));
        const QRectF where = named->mapRectToScene(QRectF(0, 0, named->width(), named->height()));
        QVERIFY2(where.intersects(QRectF(QPointF(0, 0), window->size())),
                 qPrintable(item + QStringLiteral(" lies outside the window")));
    }

    // The payment program's notices are scenarios of the subscription page: each draws the
    // notice it names, whole, over the payment page, the second after the first as the pictures
    // are written.
    void paymentNoticesAreDrawn()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("drawn as the gallery's pictures are: under X (test_app_gallery_shots)");
        std::unique_ptr<gallery::Page> shown = makePage(QStringLiteral("subscription"));
        QVERIFY(shown && shown->open());
        QQuickWindow *window = shown->window();
        QVERIFY(window && QTest::qWaitForWindowExposed(window));
        const QList<QPair<QString, QString>> notices{
            {QStringLiteral("notice-bank"), QStringLiteral("Приложение банка не установлено")},
            {QStringLiteral("notice-silent"), QStringLiteral("Система не ответила")},
            {QStringLiteral("notice-open"), QStringLiteral("Открыть приложение «Банк Онлайн»?")}};
        for (const auto &[scenario, title] : notices) {
            QVERIFY2(shown->scenarios().contains(scenario), qPrintable(scenario + QStringLiteral(" is no scenario")));
            gallery::showSettled(*shown, scenario);
            const QQuickItem *said = kittest::findShownItem(window->contentItem(), "dialogTitle");
            QVERIFY2(said, qPrintable(scenario + QStringLiteral(": no dialog is shown")));
            QCOMPARE(said->property("text").toString(), title);
            QVERIFY2(drawnOpacity(said) > 0.99,
                     qPrintable(scenario + QStringLiteral(": drawn at opacity %1").arg(drawnOpacity(said))));
        }
    }

    void termsLinkUnderlined_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("smallest");
        for (const char *scheme : {"light", "dark"})
            for (const bool smallest : {false, true})
                QTest::addRow("%s, %s", scheme, smallest ? "smallest size" : "default size")
                    << QString::fromLatin1(scheme) << smallest;
    }

    // The tariffs' "условиями" is a link, underlined: in the picture a line of the text's colour
    // runs along the word, in light and dark, at the window's default size and at its least,
    // where one point is less than a pixel.
    void termsLinkUnderlined()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, smallest);
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("drawn as the gallery's pictures are: under X (test_app_gallery_shots)");
        ui::Theme::shared().setSetting(scheme);
        const auto light = qScopeGuard([] { ui::Theme::shared().setSetting(QStringLiteral("light")); });
        std::unique_ptr<gallery::Page> shown = makePage(QStringLiteral("subscription"));
        QVERIFY(shown && shown->open());
        shown->schemeChanged(scheme);
        QQuickWindow *window = shown->window();
        QVERIFY(window && QTest::qWaitForWindowExposed(window));
        const QSize size = smallest ? QSize(int(windowsizing::kSmallestWidth),
                                            qRound(windowsizing::kSmallestWidth * windowsizing::kRatio))
                                    : QSize(352, 627);
        window->resize(size);
        QTRY_COMPARE(window->size(), size);
        gallery::showSettled(*shown, QStringLiteral("tariff"));
        QQuickItem *link = kittest::findItem(window->contentItem(), QStringLiteral("termsLink"));
        QVERIFY(link);
        auto *text = link->property("contentItem").value<QQuickItem *>();
        QVERIFY(text);
        // Where the line falls between two rows of pixels depends on the screen's scroll and scale:
        // the screen is moved through a point in tenths, every place a line may take in a row.
        QQuickItem *view = link->parentItem();
        while (view && !view->inherits("QQuickFlickable"))
            view = view->parentItem();
        QVERIFY(view);
        const qreal top = view->property("contentY").toReal();
        const QFontMetricsF metrics(text->property("font").value<QFont>());
        for (int tenth = 0; tenth <= 10; ++tenth) {
            view->setProperty("contentY", top + tenth / 10.0);
            const QImage picture = shown->picture(QStringLiteral("tariff"));
            const QRectF area = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
            QVERIFY(QRectF(QPointF(0, 0), window->size()).contains(area));
            const qreal ratio = picture.devicePixelRatio();
            const QRect pixels(QPoint(int(std::floor(area.left() * ratio)), int(std::floor(area.top() * ratio))),
                               QPoint(int(std::ceil(area.right() * ratio)), int(std::ceil(area.bottom() * ratio))));
            const QColor ink = text->property("color").value<QColor>();
            const QColor paper = picture.pixelColor(pixels.left(), pixels.center().y());
            // The word in the picture, in its centred line; its letters alone never make a line
            // half as long.
            const qreal scale = area.width() / text->width() * ratio;
            const QString lead = QStringLiteral("Продолжая, вы соглашаетесь с ");
            const QString line = lead + QStringLiteral("условиями.");
            const qreal wordLeft = area.left() * ratio +
                                   (area.width() * ratio - metrics.horizontalAdvance(line) * scale) / 2 +
                                   metrics.horizontalAdvance(lead) * scale;
            const int word = qRound(metrics.horizontalAdvance(QStringLiteral("условиями")) * scale);
            const auto [from, to] = longestInkRun(picture, pixels, ink, paper);
            const int run = to - from + 1;
            const qreal middle = (from + to) / 2.0;
            if (run < word * 8 / 10 || middle < wordLeft || middle > wordLeft + word) {
                const QString file =
                    QDir::temp().filePath(QStringLiteral("velmora-terms-%1%2.png")
                                              .arg(scheme, smallest ? QStringLiteral("-smallest") : QString()));
                picture.save(file);
                QFAIL(qPrintable(
                    QStringLiteral("scrolled by %1: the longest line of the text's colour runs from %2 to %3, the "
                                   "word from %4 to %5 (%6)")
                        .arg(tenth / 10.0)
                        .arg(from)
                        .arg(to)
                        .arg(wordLeft)
                        .arg(wordLeft + word)
                        .arg(file)));
            }
        }
    }

private:
    // The scenario in the gallery's window and on the client's window, of the default size or
    // the least the window allows.
    void compare(gallery::Page &shown, const QString &scenario, bool smallest)
    {
        ClientWindow client;
        QQuickWindow *window = client.show();
        QVERIFY(window);
        if (smallest) {
            const QList<QScreen *> screens = QGuiApplication::screens();
            const auto small = std::find_if(screens.begin(), screens.end(),
                                            [](QScreen *s) { return s->availableGeometry().height() < 600; });
            QVERIFY2(small != screens.end(), "no small screen");
            window->setScreen(*small);
            QTRY_COMPARE(window->minimumSize().width(), int(windowsizing::kSmallestWidth));
            window->resize(window->minimumSize());
        }
        QTRY_COMPARE(window->size(), smallest ? window->minimumSize() : QSize(352, 627));

        shown.show(scenario);
        QQuickWindow *drawn = shown.window();
        QVERIFY(drawn);
        drawn->resize(window->size());
        QTRY_COMPARE(drawn->size(), window->size());
        gallery::settle(shown.settleMs(scenario));
        const QImage fromGallery = shown.picture(scenario);

        // The gallery's screen on the window's canvas in place of its tabs (hidden), filling it as
        // they do.
        QQuickItem *ours = gallery::canvasOf(drawn);
        QQuickItem *canvas = kittest::findItem(window->contentItem(), QStringLiteral("canvas"));
        QVERIFY(ours && canvas);
        for (QQuickItem *layer : canvas->childItems())
            layer->setVisible(false);
        const QList<QQuickItem *> moved = ours->childItems();
        for (QQuickItem *item : moved) {
            item->setParentItem(canvas);
            item->setPosition(QPointF(0, 0));
            item->setSize(canvas->size());
        }
        gallery::settle(300);
        const QImage fromWindow = window->grabWindow();
        for (QQuickItem *item : moved)
            item->setParentItem(ours);

        const QString differs = difference(fromGallery, fromWindow);
        if (!differs.isEmpty()) {
            const QString dir = QDir::temp().filePath(QStringLiteral("velmora-gallery-compare"));
            QDir().mkpath(dir);
            const QString stem = dir + u'/' + scenario + (smallest ? QStringLiteral("-smallest") : QString());
            fromGallery.save(stem + QStringLiteral("-gallery.png"));
            fromWindow.save(stem + QStringLiteral("-window.png"));
            QFAIL(qPrintable(differs + (smallest ? QStringLiteral(", smallest") : QStringLiteral(", default")) +
                             QStringLiteral(" size (pictures in ") + dir + u')'));
        }
    }
};

QTEST_MAIN(TestGallery)
#include "tst_gallery.moc"
