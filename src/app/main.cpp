#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Velmora"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("velmora.com"));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    QQmlApplicationEngine engine;
    engine.loadData(R"(import QtQuick
Window { visible: true; width: 352; height: 627; title: "Velmora"; onClosing: Qt.quit() })");
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
