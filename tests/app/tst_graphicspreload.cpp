// The OpenGL driver loaded on a thread of its own, under a virtual X display.
#include "app/graphicspreload.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtTest>

#include <link.h>

namespace {

// The shared objects loaded in this process.
QStringList loadedObjects()
{
    QStringList names;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            static_cast<QStringList *>(data)->append(QString::fromLocal8Bit(info->dlpi_name));
            return 0;
        },
        &names);
    return names;
}

} // namespace

class GraphicsPreloadTest : public QObject {
    Q_OBJECT
private slots:
    // Before any window is made the driver is in the process, and a window made afterwards draws.
    void driverLoadedBeforeTheWindow()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs the X11 platform");
        const QStringList before = loadedObjects();
        QVERIFY(!before.join(' ').contains(QLatin1String("libGLX_")));

        app::GraphicsDriverPreload preload;
        QVERIFY(preload.started());
        preload.wait();
        QStringList added = loadedObjects();
        added.removeIf([&before](const QString &name) { return before.contains(name); });
        const bool driver = std::any_of(added.cbegin(), added.cend(), [](const QString &name) {
            return name.contains(QLatin1String("libGLX_")) || name.endsWith(QLatin1String("_dri.so"));
        });
        QVERIFY2(driver, qPrintable(added.join(' ')));

        QQmlApplicationEngine engine;
        engine.loadData("import QtQuick\nWindow { width: 64; height: 64; visible: true; color: \"#ff0000\" }");
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->grabWindow().pixelColor(32, 32), QColor(0xff, 0, 0));
    }
};

QTEST_MAIN(GraphicsPreloadTest)
#include "tst_graphicspreload.moc"
