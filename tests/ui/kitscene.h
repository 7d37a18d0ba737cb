#pragma once

// A Qt Quick window showing one QML scene that imports the kit, and ways to reach its items.
#include "quickitems.h"
#include "ui/kit/uikit.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <functional>

namespace kittest {

// A window of the main window's size showing one QML scene that imports the kit.
class Scene {
public:
    explicit Scene(const QByteArray &body, std::function<void(QQmlEngine &)> setup = {})
    {
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        ui::installKit(*view.engine());
        if (setup) setup(*view.engine());
        auto *component = new QQmlComponent(view.engine(), &view);
        component->setData("import QtQuick\nimport Velmora.Ui\n" + body, QUrl(QStringLiteral("qrc:/scene.qml")));
        if (!component->isReady()) qWarning() << component->errors();
        QObject *object = component->create();
        view.setContent(QUrl(), component, object);
        view.resize(352, 627);
        view.show();
        view.requestActivate();
        ok = object && QTest::qWaitForWindowExposed(&view) && QTest::qWaitForWindowActive(&view);
    }

    QQuickItem *root() const { return view.rootObject(); }
    QQuickItem *item(const QString &name) const { return findItem(view.contentItem(), name); }
    QPoint center(QQuickItem *item) const { return centreOf(item); }
    void click(QQuickItem *item) { kittest::click(&view, item); }
    void click(QPoint p) { QTest::mouseClick(&view, Qt::LeftButton, {}, p); }
    // A press, moves in small steps and a release.
    void drag(QPoint from, QPoint to, bool release = true)
    {
        QTest::mousePress(&view, Qt::LeftButton, {}, from);
        const int steps = 12;
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(&view, from + (to - from) * i / steps, 8);
        if (release) QTest::mouseRelease(&view, Qt::LeftButton, {}, to, 8);
    }
    void key(Qt::Key k) { QTest::keyClick(&view, k); }
    QVariant prop(const char *name) const { return root()->property(name); }

    QQuickView view;
    bool ok = false;
};

} // namespace kittest
