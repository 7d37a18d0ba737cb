// The kit's page: every kit component and every dialog and toast kind.
#include "shotwriter.h"
#include "ui/kit/overlayhostmodel.h"
#include "ui/kit/theme.h"
#include "ui/overlay/overlaycenter.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>

namespace gallery::kitpage {

using namespace ui;

// Shows the kit's window together with one dialog or toast picked by name. presentScenario()
// clears the overlay centre, builds the dialog or toast for the name and hands it over. It is
// reached from show() for pictures, and from the window's own list through GalleryDriver once
// runInteractive() has set the driver. KitPage owns the overlay centre and makes it the shared one
// before the window loads.
OverlayDialogButton plainAction(const QString &title, OverlayDialogRole role = OverlayDialogRole::Normal)
{
    return OverlayDialogButton(title, role);
}

// The overlay scenarios: what the presenter is asked to show.
void presentScenario(OverlayCenter &center, const QString &name)
{
    // Dialog, toast and working state are cleared separately, so nothing from the last scenario
    // shows through. A name that is neither a dialog nor a toast leaves the window with no overlay
    // at all.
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
        // The link has a title and an empty second field: it is there for its looks.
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
        // Built by hand because plainAction() sets just a title and a role. Despite that helper's
        // name, isPlain is a separate flag, which the other buttons here leave alone.
        OverlayDialogButton plain(QStringLiteral("Написать в поддержку"));
        plain.isPlain = true;
        d.buttons = {plainAction(QStringLiteral("Переподключиться")), plainAction(QStringLiteral("Другой сервер")),
                     plain, plainAction(QStringLiteral("Отмена"), OverlayDialogRole::Cancel)};
        d.opaqueCard = true;
    } else if (name == QLatin1String("dialog-working")) {
        d.title = QStringLiteral("Проверяем подписку");
        d.message = QStringLiteral("Это займёт несколько секунд.");
        OverlayDialogButton keep(QStringLiteral("Проверить"));
        // The end of this function presses this button to reach the working state, and without the
        // flag the press would close the dialog. It must also stay first in the list, since the
        // press goes to the first button.
        keep.keepsDialogOpen = true;
        d.buttons = {keep, plainAction(QStringLiteral("Отмена"), OverlayDialogRole::Cancel)};
    } else if (name.startsWith(QLatin1String("toast-"))) {
        OverlayToast t;
        // This id lasts for the warning, progress and undo toasts, which fill t in field by field.
        // The success, error and info branches replace t whole, and its id with it.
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
        // Has to follow the branches, because a toast taken from a factory brings its own duration
        // with it.
        t.duration.reset(); // stays up for the picture
        center.show(t);
        // Toasts end here, as the dialog d has not been filled in and must not be presented.
        return;
    } else {
        return;
    }
    center.present(d);
    // The button is taken from the presented dialog and handled by the centre, as a click would
    // be, so the working look is produced by the centre itself.
    if (name == QLatin1String("dialog-working")) center.handle(center.dialog()->buttons.first());
}

// What the window's scenario list calls when the user picks one.
class GalleryDriver : public QObject {
    Q_OBJECT
public:
    // Takes a function, so the driver needs to know nothing about the page or its overlay centre.
    explicit GalleryDriver(std::function<void(const QString &)> present) : m_present(std::move(present)) {}
    // Invokable so that QML can call it on the object set as the window's "driver" property.
    Q_INVOKABLE void present(const QString &name) { m_present(name); }

private:
    std::function<void(const QString &)> m_present;
};

class KitPage final : public gallery::Page {
public:
    bool open() override
    {
        // Comes before the window loads, so that its QML finds this page's centre from the start.
        OverlayCenter::setShared(&m_center);
        m_window = gallery::loadWindow(m_engine, "qrc:/qt/qml/Velmora/Gallery/Gallery.qml");
        return m_window != nullptr;
    }
    // The presenter the windows show is this page's only while the page lives.
    ~KitPage() override { OverlayCenter::setShared(nullptr); }
    // The list is kept in the window's QML, so open() must have succeeded before this is called. A
    // name added there for a dialog or toast also needs a branch in presentScenario().
    QStringList scenarios() const override { return m_window->property("scenarios").toStringList(); }
    void show(const QString &name) override
    {
        // The window is told first and the overlay follows. The method is found by its name at run
        // time, and the argument goes as a QVariant because that is how QML functions take untyped
        // parameters.
        QMetaObject::invokeMethod(m_window, "showScenario", Q_ARG(QVariant, name));
        presentScenario(m_center, name);
    }
    QImage picture(const QString &) override { return m_window->grabWindow(); }
    QQuickWindow *window() const override { return m_window; }
    // The window's scenario list and its arrow keys present through the driver.
    void runInteractive() override { m_window->setProperty("driver", QVariant::fromValue<QObject *>(&m_driver)); }

private:
    // Declared before the driver, whose function uses it, and before the engine, so it is
    // destroyed after both.
    OverlayCenter m_center{OverlayEnvironment{nullptr, {}, {}, [] { return false; }, [] { return false; }}};
    GalleryDriver m_driver{[this](const QString &name) { presentScenario(m_center, name); }};
    QQmlApplicationEngine m_engine;
    // Null until open() has loaded the window. This class does not delete it, unlike the home
    // page, which holds its window in a unique_ptr.
    QQuickWindow *m_window = nullptr;
};

} // namespace gallery::kitpage

std::unique_ptr<gallery::Page> gallery::makeKitPage()
{
    return std::make_unique<kitpage::KitPage>();
}

#include "kitpage.moc"
