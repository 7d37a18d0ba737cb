#pragma once

#include "platform/clock/clock.h"
#include "ui/overlay/overlaydialog.h"
#include "ui/overlay/overlaytoast.h"

#include <QList>
#include <QMetaType>
#include <QObject>

#include <functional>
#include <optional>

namespace ui {

// Posted (for instance by the silent "dismiss" command) to take every dialog and toast off screen.
inline const QString dismissAllModals = QStringLiteral("dismissAllModals");

// The curve with which the host view animates one change of the toast or the dialog.
struct OverlayAnimation {
    enum class Curve { Spring, EaseInOut };
    Curve curve = Curve::Spring;
    double response = 0;        // spring: seconds
    double dampingFraction = 0; // spring
    double duration = 0;        // ease-in-out: seconds

    static OverlayAnimation forToast(bool reduceMotion);
    static OverlayAnimation forDialog(bool reduceMotion);
    friend bool operator==(const OverlayAnimation &, const OverlayAnimation &) = default;
};

enum class MainWindowState { None, Hidden, Miniaturised, Visible };

// What the presenter needs from the rest of the application. Absent hooks mean: the shared
// scheduler, no main window, Reduce Motion off, the accessibility layer's own screen-reader test.
struct OverlayEnvironment {
    platform::Scheduler *scheduler = nullptr;
    std::function<MainWindowState()> mainWindow;
    std::function<void()> showMainWindow;
    std::function<bool()> reduceMotion;
    std::function<bool()> screenReaderRunning;
};

// The one presenter of modal dialogs and transient toasts. It decides what is on screen: at most
// one dialog and at most one toast, never both. Dialogs wait in a queue ordered by priority
// (equal priorities in arrival order) and a second request with the id of a shown or queued
// dialog is dropped. A progress toast (one without a duration) steps aside for a dialog or a
// timed toast and comes back when the way is clear; timed toasts hide themselves and are dropped
// while a dialog is up. It draws nothing: the overlay host view follows its signals.
//
// Main thread only; other threads use presentFromAnyThread() and showFromAnyThread().
class OverlayCenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dialogWorking READ dialogWorking WRITE setDialogWorking NOTIFY dialogWorkingChanged)
public:
    using Environment = OverlayEnvironment;

    static constexpr platform::Duration interDialogPause{400};

    explicit OverlayCenter(Environment environment = {}, QObject *parent = nullptr);
    ~OverlayCenter() override;

    static OverlayCenter &shared();
    // Installs the process-wide presenter (the application shell does, with its window hooks).
    static void setShared(OverlayCenter *center);

    // Hand the request to the shared presenter on a later turn of the main thread; requests
    // made this way keep their order among themselves.
    static void presentFromAnyThread(OverlayDialog dialog);
    static void showFromAnyThread(OverlayToast toast);

    const std::optional<OverlayToast> &toast() const { return m_toast; }
    const std::optional<OverlayDialog> &dialog() const { return m_dialog; }
    const QList<OverlayDialog> &dialogQueue() const { return m_queue; }
    const std::optional<OverlayToast> &suspendedProgressToast() const { return m_suspended; }
    bool dialogWorking() const { return m_dialogWorking; }
    void setDialogWorking(bool working);

    void present(OverlayDialog dialog);
    void show(OverlayToast toast);
    // Closes the dialog on screen; the next queued one follows after the pause.
    void dismissDialog();
    // Withdraws a dialog by id, queued or on screen.
    void dismissDialog(const QString &id);
    // Withdraws the toast with that id (shown or suspended), or every toast without one.
    void hideToast(const std::optional<QString> &id = std::nullopt);
    // A press of a dialog button, or a cancel (which hands the dialog's cancel button, possibly
    // none).
    void handle(const std::optional<OverlayDialogButton> &button);

signals:
    void toastChanged(const ui::OverlayAnimation &animation);
    void dialogChanged(const ui::OverlayAnimation &animation);
    void dialogWorkingChanged();
    // A toast came on screen while a screen reader runs: the view announces the text at high
    // priority.
    void announcementRequested(const QString &text);

private:
    void showNextDialog();
    void hideCurrentToast();
    void dismissAll();
    void setToast(std::optional<OverlayToast> toast);
    void setDialog(std::optional<OverlayDialog> dialog);
    void cancelToastHide();
    bool reduceMotion() const;

    Environment m_env;
    platform::Scheduler &m_scheduler;
    std::optional<OverlayToast> m_toast;
    std::optional<OverlayDialog> m_dialog;
    bool m_dialogWorking = false;
    QList<OverlayDialog> m_queue;
    std::optional<OverlayToast> m_suspended;
    platform::Scheduler::TimerId m_toastHideTask = 0;
    quint64 m_observer = 0;
};

} // namespace ui

Q_DECLARE_METATYPE(ui::OverlayAnimation)
