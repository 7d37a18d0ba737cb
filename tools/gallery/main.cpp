// The kit gallery. Without arguments it opens a window with a list of scenarios; with --shots
// it renders every scenario (or the ones named with --scenario) in light and dark into PNG files.
#include "shotwriter.h"
#include "ui/kit/overlayhostmodel.h"
#include "ui/kit/theme.h"
#include "ui/overlay/overlaycenter.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <functional>

Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)

using namespace ui;

namespace {

OverlayDialogButton plainAction(const QString &title, OverlayDialogRole role = OverlayDialogRole::Normal)
{
    return OverlayDialogButton(title, role);
}

// The overlay scenarios: what the presenter is asked to show.
void presentScenario(OverlayCenter &center, const QString &name)
{
    center.dismissDialog();
    center.hideToast();
    center.setDialogWorking(false);
    OverlayDialog d;
    d.id = name;
    if (name == QLatin1String("dialog-badge")) {
        d.title = QStringLiteral("Нет подключения к интернету");
        d.message = QStringLiteral(
            "Проверьте Wi‑Fi или кабель и попробуйте снова. VPN подключится сам, как только сеть появится.");
        d.icon = OverlayDialogIcon::badge(QStringLiteral("wifi.slash"));
        d.buttons = {plainAction(QStringLiteral("Повторить")),
                     plainAction(QStringLiteral("Закрыть"), OverlayDialogRole::Cancel)};
    } else if (name == QLatin1String("dialog-tile")) {
        d.title = QStringLiteral("Доступно обновление");
        d.message = QStringLiteral("Версия 2.4 быстрее подключается и реже теряет сеть.");
        d.icon = OverlayDialogIcon::tile(QStringLiteral("arrow.down.to.line"));
        d.buttons = {plainAction(QStringLiteral("Обновить сейчас")),
                     plainAction(QStringLiteral("Позже"), OverlayDialogRole::Cancel)};
        d.buttonLayout = OverlayDialogLayout::Vertical;
        d.link = OverlayDialogLink{QStringLiteral("Что нового"), {}};
    } else if (name == QLatin1String("dialog-hint")) {
        d.title = QStringLiteral("Разрешите уведомления");
        d.message = QStringLiteral("Нажмите «Разрешить» в окне системы — оно появится в правом верхнем углу экрана.");
        d.icon = OverlayDialogIcon::screenHint(true);
        d.buttons = {plainAction(QStringLiteral("Понятно"))};
    } else if (name == QLatin1String("dialog-destructive")) {
        d.title = QStringLiteral("Сбросить настройки сети?");
        d.message = QStringLiteral("Сохранённые профили и выбранные сайты будут удалены.");
        d.icon = OverlayDialogIcon::badge(QStringLiteral("exclamationmark.triangle.fill"), Theme::shared().red());
        d.buttons = {plainAction(QStringLiteral("Сбросить"), OverlayDialogRole::Destructive),
                     plainAction(QStringLiteral("Отмена"), OverlayDialogRole::Cancel)};
    } else if (name == QLatin1String("dialog-stacked")) {
        d.title = QStringLiteral("Сервер не отвечает");
        d.message = QStringLiteral(
            "Соединение с сервером потеряно. Можно переподключиться, выбрать другой сервер или написать в поддержку.");
        OverlayDialogButton plain(QStringLiteral("Написать в поддержку"));
        plain.isPlain = true;
        d.buttons = {plainAction(QStringLiteral("Переподключиться")), plainAction(QStringLiteral("Другой сервер")),
                     plain, plainAction(QStringLiteral("Отмена"), OverlayDialogRole::Cancel)};
        d.opaqueCard = true;
    } else if (name == QLatin1String("dialog-working")) {
        d.title = QStringLiteral("Проверяем подписку");
        d.message = QStringLiteral("Это займёт несколько секунд.");
        OverlayDialogButton keep(QStringLiteral("Проверить"));
        keep.keepsDialogOpen = true;
        d.buttons = {keep, plainAction(QStringLiteral("Отмена"), OverlayDialogRole::Cancel)};
    } else if (name.startsWith(QLatin1String("toast-"))) {
        OverlayToast t;
        t.id = name;
        if (name == QLatin1String("toast-success")) {
            t = OverlayToast::success(QStringLiteral("Ключ скопирован"), false);
        } else if (name == QLatin1String("toast-error")) {
            t = OverlayToast::error(QStringLiteral("Не удалось подключиться"), false);
        } else if (name == QLatin1String("toast-warning")) {
            t.text = QStringLiteral("Подписка заканчивается через 3 дня");
            t.style = OverlayToastStyle::Warning;
        } else if (name == QLatin1String("toast-info")) {
            t = OverlayToast::info(QStringLiteral("Режим «Сайты» включён"));
        } else if (name == QLatin1String("toast-progress")) {
            t.text = QStringLiteral("Подключаемся…");
            t.style = OverlayToastStyle::Progress;
        } else if (name == QLatin1String("toast-undo")) {
            t.text = QStringLiteral("Уведомление скрыто. Его можно вернуть в течение нескольких секунд");
            t.style = OverlayToastStyle::Info;
            t.action = OverlayToastAction{QStringLiteral("Вернуть"), {}};
        }
        t.duration.reset(); // stays up for the picture
        center.show(t);
        return;
    } else {
        return;
    }
    center.present(d);
    if (name == QLatin1String("dialog-working")) center.handle(center.dialog()->buttons.first());
}

// What the window's scenario list calls when the user picks one.
class GalleryDriver : public QObject {
    Q_OBJECT
public:
    explicit GalleryDriver(std::function<void(const QString &)> present) : m_present(std::move(present)) {}
    Q_INVOKABLE void present(const QString &name) { m_present(name); }

private:
    std::function<void(const QString &)> m_present;
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Velmora Gallery"));
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption shots(QStringLiteral("shots"), QStringLiteral("Write PNG files of the scenarios into <dir>."),
                             QStringLiteral("dir"));
    QCommandLineOption only(QStringLiteral("scenario"), QStringLiteral("Only this scenario (repeatable)."),
                            QStringLiteral("name"));
    QCommandLineOption list(QStringLiteral("list"), QStringLiteral("Print the scenario names."));
    parser.addOptions({shots, only, list});
    parser.process(app);

    gallery::installPrivateRun(app);

    OverlayCenter center(OverlayEnvironment{nullptr, {}, {}, [] { return false; }, [] { return false; }});
    OverlayCenter::setShared(&center);

    QQmlApplicationEngine engine;
    QQuickWindow *window = gallery::loadWindow(engine, "qrc:/qt/qml/Velmora/Gallery/Gallery.qml");
    if (!window) return 1;

    const QStringList all = window->property("scenarios").toStringList();
    auto show = [&](const QString &name) {
        QMetaObject::invokeMethod(window, "showScenario", Q_ARG(QVariant, name));
        presentScenario(center, name);
    };

    if (parser.isSet(list)) {
        for (const QString &name : all)
            std::printf("%s\n", qPrintable(name));
        return 0;
    }
    if (!parser.isSet(shots)) {
        GalleryDriver driver([&](const QString &name) { presentScenario(center, name); });
        window->setProperty("driver", QVariant::fromValue<QObject *>(&driver));
        return app.exec();
    }

    QStringList names = parser.values(only);
    if (names.isEmpty()) names = all;
    return gallery::writeShots(window, names, all, parser.value(shots), show) ? 1 : 0;
}

#include "main.moc"
