#pragma once

#include "platform/clock/clock.h"
#include "ui/overlay/overlaycenter.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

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
    Q_PROPERTY(QVariantList rowButtons READ rowButtons NOTIFY dialogChanged)
    Q_PROPERTY(QVariantList stackButtons READ stackButtons NOTIFY dialogChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)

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
    QVariantList rowButtons() const;
    QVariantList stackButtons() const;
    bool working() const;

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

signals:
    void dialogChanged();
    void workingChanged();
    void toastChanged();

private:
    const OverlayDialog *dialog() const;
    const OverlayToast *toast() const;
    QVariantMap buttonEntry(int index) const;
    QList<int> primaryIndexes() const;
    int cancelIndex() const;
    void onWorkingChanged();
    void onDialogChanged();
    platform::Scheduler &scheduler() const;
    // Whether the dialog up takes the user's input yet.
    bool takesInput() const;

    QPointer<OverlayCenter> m_center;
    QList<QMetaObject::Connection> m_connections;
    platform::Scheduler *m_scheduler = nullptr;
    platform::Scheduler::TimerId m_workingLimitTask = 0;
    const platform::Clock *m_clock = nullptr;
    // The dialog up, and when it came up.
    QString m_shownId;
    std::chrono::nanoseconds m_shownAt{};
};

} // namespace ui
