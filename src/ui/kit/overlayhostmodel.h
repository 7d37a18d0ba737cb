#pragma once

#include "platform/clock/clock.h"
#include "ui/overlay/overlaycenter.h"

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <optional>

class QQuickItem;
class QQuickWindow;

namespace ui {

// What the overlay host view draws, read from an OverlayCenter (the shared one unless another
// is set), and the way back for the user's reactions. The view only binds to it: which dialog
// and toast are up is the presenter's decision, how the card orders its buttons and which keys
// press which button is decided here.
//
// Each entry of rowButtons/stackButtons is a map: index (into the dialog's buttons), title,
// surface ("normal", "destructive", "cancel"; what the fill shows), plain, label ("plain",
// "destructive", "cancel", "normal"; what the title's colour follows), keepsOpen, shortcut
// ("escape", "return" or "").
class OverlayHostModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasDialog READ hasDialog NOTIFY dialogChanged)
    Q_PROPERTY(QString dialogId READ dialogId NOTIFY dialogChanged)
    Q_PROPERTY(QString title READ title NOTIFY dialogChanged)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY dialogChanged)
    Q_PROPERTY(QString message READ message NOTIFY dialogChanged)
    Q_PROPERTY(QString iconKind READ iconKind NOTIFY dialogChanged)
    Q_PROPERTY(QString iconSymbol READ iconSymbol NOTIFY dialogChanged)
    Q_PROPERTY(QColor iconTint READ iconTint NOTIFY dialogChanged)
    Q_PROPERTY(bool iconAnimated READ iconAnimated NOTIFY dialogChanged)
    Q_PROPERTY(bool hasLink READ hasLink NOTIFY dialogChanged)
    Q_PROPERTY(QString linkTitle READ linkTitle NOTIFY dialogChanged)
    Q_PROPERTY(bool opaqueCard READ opaqueCard NOTIFY dialogChanged)
    Q_PROPERTY(bool dismissOnTapOutside READ dismissOnTapOutside NOTIFY dialogChanged)
    Q_PROPERTY(bool forceVertical READ forceVertical NOTIFY dialogChanged)
    Q_PROPERTY(bool cancelIsDefault READ cancelIsDefault NOTIFY dialogChanged)
    Q_PROPERTY(QVariantList rowButtons READ rowButtons NOTIFY dialogChanged)
    Q_PROPERTY(QVariantList stackButtons READ stackButtons NOTIFY dialogChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    // Whether the dialog up takes the user's keys and presses now (see ignoresInputFor).
    Q_PROPERTY(bool takesInput READ takesInput NOTIFY takesInputChanged)

    Q_PROPERTY(bool hasToast READ hasToast NOTIFY toastChanged)
    Q_PROPERTY(QString toastText READ toastText NOTIFY toastChanged)
    Q_PROPERTY(QString toastStyle READ toastStyle NOTIFY toastChanged)
    Q_PROPERTY(QString toastSymbol READ toastSymbol NOTIFY toastChanged)
    Q_PROPERTY(QColor toastIconColor READ toastIconColor NOTIFY toastChanged)
    Q_PROPERTY(bool hasToastAction READ hasToastAction NOTIFY toastChanged)
    Q_PROPERTY(QString toastActionTitle READ toastActionTitle NOTIFY toastChanged)

public:
    // A button that keeps the dialog open may not hold the window longer than this.
    static constexpr platform::Duration workingLimit{std::chrono::seconds(30)};

    explicit OverlayHostModel(QObject *parent = nullptr);
    ~OverlayHostModel() override;

    // Tests and the gallery hand in their own presenter, scheduler and clock.
    void setCenter(OverlayCenter *center);
    void setScheduler(platform::Scheduler *scheduler) { m_scheduler = scheduler; }
    void setClock(const platform::Clock *clock) { m_clock = clock; }
    OverlayCenter *center() const { return m_center; }

    bool hasDialog() const { return dialog() != nullptr; }
    QString dialogId() const;
    QString title() const;
    bool hasMessage() const;
    QString message() const;
    QString iconKind() const;
    QString iconSymbol() const;
    QColor iconTint() const;
    bool iconAnimated() const;
    bool hasLink() const;
    QString linkTitle() const;
    bool opaqueCard() const;
    bool dismissOnTapOutside() const;
    bool forceVertical() const;
    // Return gives the cancel button (see OverlayDialog::cancelIsDefault).
    bool cancelIsDefault() const { return dialog() && dialog()->cancelIsDefault; }
    QVariantList rowButtons() const;
    QVariantList stackButtons() const;
    bool working() const;
    // A dialog that ignores input for a while (ignoresInputFor) counts that time from the first
    // frame that shows its card whole (faded in), not from when it came: what the user began before
    // seeing it answers nothing. Before that frame it takes nothing.
    bool takesInput() const;
    // Whether the dialog up has been drawn whole.
    bool dialogShown() const { return hasDialog() && m_shownAt.has_value(); }

    bool hasToast() const;
    QString toastText() const;
    QString toastStyle() const;
    QString toastSymbol() const;
    QColor toastIconColor() const;
    bool hasToastAction() const;
    QString toastActionTitle() const;

    // A drawn button (by its index in the dialog's buttons).
    Q_INVOKABLE void press(int index);
    Q_INVOKABLE void pressLink();
    // The card's cancel request: the dialog's cancel button, or a cancel without one.
    Q_INVOKABLE void cancel();
    // A click on the dimming layer: a cancel when the dialog allows it, else nothing.
    Q_INVOKABLE void tapOutside();
    // Escape: the cancel button, else a cancel; while working it ends the working state so the
    // dialog can be answered again.
    Q_INVOKABLE void escapeKey();
    // Return with the focus on no button: the first primary button, else the cancel button (the
    // cancel button first where the dialog says so); nothing while working. (A focused button takes
    // Return itself.) None of these answers a dialog within its ignoresInputFor after it came up.
    Q_INVOKABLE void returnKey();
    // The toast's action: its handler runs, then that toast is hidden.
    Q_INVOKABLE void pressToastAction();

    // The host view `layer`, whose window's frames tell when a dialog is first shown
    // (dialogDrawn()), and whose pointer moves tell which button the pointer came onto: for a
    // dialog that ignores input for a while, a press by the pointer answers only on a button the
    // pointer moved onto once the dialog showed (a pointer resting where the dialog came up, over
    // its button, answers nothing).
    Q_INVOKABLE void setView(QQuickItem *layer);
    // The dialog up was drawn on screen whole for the first time (the view's frame tells it). A
    // screen reader is told the card's name and description then, and its title's: the card, made
    // once, serves every dialog, and a change of its name as a dialog comes, while the card is
    // still hidden or transparent, reaches no reader.
    void dialogDrawn();

signals:
    void dialogChanged();
    void workingChanged();
    void toastChanged();
    void takesInputChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    const OverlayDialog *dialog() const;
    const OverlayToast *toast() const;
    QVariantMap buttonEntry(int index) const;
    QList<int> primaryIndexes() const;
    int cancelIndex() const;
    void onWorkingChanged();
    void onDialogChanged();
    platform::Scheduler &scheduler() const;
    std::chrono::nanoseconds now() const;
    // The dialog's card on the view is whole on screen (read while the frame is synchronized).
    bool cardWhole() const;
    // The index of the dialog's button drawn at `scenePoint` on the view, or -1.
    int buttonAt(QPointF scenePoint) const;
    void watchWindow(QQuickWindow *window);
    // Whether a press of the pointer's may answer with the button `index` now.
    bool pointerMayPress(int index) const;

    QPointer<OverlayCenter> m_center;
    QList<QMetaObject::Connection> m_connections;
    platform::Scheduler *m_scheduler = nullptr;
    platform::Scheduler::TimerId m_workingLimitTask = 0;
    const platform::Clock *m_clock = nullptr;
    // The dialog up, and when it was first drawn (none yet).
    QString m_shownId;
    std::optional<std::chrono::nanoseconds> m_shownAt;
    platform::Scheduler::TimerId m_inputTask = 0;
    // Counts the dialogs come up; the frame synchronized with the card whole notes which
    // (render thread, while the window's thread waits), its swap then tells this thread.
    std::atomic<int> m_dialogNumber{0};
    std::atomic<int> m_syncedWhole{0};
    QPointer<QQuickItem> m_view;
    QPointer<QQuickWindow> m_window;
    QList<QMetaObject::Connection> m_frameConnections;
    // Where the pointer was last seen in the view's window, the buttons it moved onto since the
    // dialog was drawn, and whether the user's last input was the pointer's (not a key).
    std::optional<QPointF> m_pointer;
    QSet<int> m_pointerCameOnto;
    bool m_pointerInput = false;
};

} // namespace ui
