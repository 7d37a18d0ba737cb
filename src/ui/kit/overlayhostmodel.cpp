/*
 * Presents the dialog and toast an OverlayCenter currently holds as values a view can bind to, and
 * hands the user's presses back to that centre. The centre's signals refresh this state, and a new
 * dialog id also starts a new count of when input is taken. The window given through setView()
 * reports its frames, the first of which to show the card whole leads to dialogDrawn(), and its
 * pointer and key events, which eventFilter() notes without consuming. The reactions to a dialog
 * check takesInput() before they reach the centre.
 */
#include "ui/kit/overlayhostmodel.h"

#include <QAccessible>
#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>

namespace ui {

namespace {

QString roleName(OverlayDialogRole role)
{
    switch (role) {
    case OverlayDialogRole::Destructive:
        return QStringLiteral("destructive");
    case OverlayDialogRole::Cancel:
        return QStringLiteral("cancel");
    // Normal falls to the return after the switch, so a value outside the enum also reads as
    // "normal".
    case OverlayDialogRole::Normal:
        break;
    }
    return QStringLiteral("normal");
}

} // namespace

OverlayHostModel::OverlayHostModel(QObject *parent) : QObject(parent)
{
    // Nothing can be connected to the new object yet, so the signals sent from here reach no one;
    // the call is for the connections and for m_shownId.
    setCenter(&OverlayCenter::shared());
}

OverlayHostModel::~OverlayHostModel()
{
    // Both callbacks capture this, so neither may stay scheduled past the object's life. An id of
    // 0 means no task is pending.
    if (m_workingLimitTask) scheduler().cancel(m_workingLimitTask);
    if (m_inputTask) scheduler().cancel(m_inputTask);
    // The base class would cut these only after the members are gone, and their lambdas read those
    // members directly from the thread that draws.
    for (const auto &c : std::as_const(m_frameConnections))
        disconnect(c);
}

std::chrono::nanoseconds OverlayHostModel::now() const
{
    // m_shownAt and the check in takesInput() both come from here, so the clock has to stay the
    // same while a dialog is up or unlike times are compared.
    return (m_clock ? *m_clock : platform::Clock::shared()).continuous();
}

platform::Scheduler &OverlayHostModel::scheduler() const
{
    // A cancel goes to whichever scheduler is set at that moment, so setScheduler() belongs before
    // any task is pending.
    return m_scheduler ? *m_scheduler : platform::Scheduler::shared();
}

void OverlayHostModel::setCenter(OverlayCenter *center)
{
    // Without this the former centre would go on driving the model, and setting the same centre
    // twice would deliver each signal twice.
    for (const auto &c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_center = center;
    if (center) {
        m_connections << connect(center, &OverlayCenter::dialogChanged, this, &OverlayHostModel::onDialogChanged)
                      << connect(center, &OverlayCenter::toastChanged, this, &OverlayHostModel::toastChanged)
                      << connect(center, &OverlayCenter::dialogWorkingChanged, this,
                                 &OverlayHostModel::onWorkingChanged);
    }
    // All three groups of properties may differ under the new centre, so each is announced. A
    // dialog with the id already shown still counts as the same one and keeps its m_shownAt.
    onDialogChanged();
    emit toastChanged();
    emit workingChanged();
}

void OverlayHostModel::onDialogChanged()
{
    // (Two requests of one id are one request: a new id is a new dialog.)
    const QString id = hasDialog() ? dialogId() : QString();
    const bool changed = id != m_shownId;
    if (changed) {
        // The state of the former dialog is dropped before any signal goes out, so a binding that
        // reads takesInput() in answer to dialogChanged() already sees the new dialog as not yet
        // drawn.
        m_shownId = id;
        m_shownAt.reset();
        // Going away counts as well: a first dialog is 1, its end 2, the next dialog 3. A dialog
        // that is up therefore never has number 0, which m_syncedWhole uses for no whole card.
        ++m_dialogNumber;
        m_pointerCameOnto.clear();
        m_pointerInput = false;
        // The old dialog's timer would otherwise announce takesInputChanged() in the middle of the
        // new one's wait.
        if (m_inputTask) scheduler().cancel(m_inputTask);
        m_inputTask = 0;
        // The next frame shows it.
        if (m_window) m_window->update();
    }
    emit dialogChanged();
    if (changed) emit takesInputChanged();
}

bool OverlayHostModel::takesInput() const
{
    if (!dialog()) return false;
    const std::chrono::milliseconds guard = dialog()->ignoresInputFor;
    // A dialog without a wait takes input at once, even before its first whole frame.
    if (guard <= std::chrono::milliseconds(0)) return true;
    // With a wait of 500 ms and a first whole frame at 10.0 s, this is false at 10.4 s and true
    // from 10.5 s on.
    return m_shownAt && now() - *m_shownAt >= guard;
}

void OverlayHostModel::dialogDrawn()
{
    // Later whole frames of the same dialog lead here too; only the first may set the time, or the
    // wait would start over with each frame.
    if (!dialog() || m_shownAt) return;
    m_shownAt = now();
    // A screen reader hears the card's name and description (and its title's) as it shows.
    if (m_view) {
        for (const auto &[name, change] : {std::pair{"dialogCard", QAccessible::NameChanged},
                                           std::pair{"dialogCard", QAccessible::DescriptionChanged},
                                           std::pair{"dialogTitle", QAccessible::NameChanged}}) {
            // The items are found by objectName, and one the view does not have is passed over.
            if (auto *item = m_view->findChild<QQuickItem *>(QLatin1String(name))) {
                QAccessibleEvent told(item, change);
                QAccessible::updateAccessibility(&told);
            }
        }
    }
    // Where the pointer rests as the dialog shows: a button under it is not one it moved onto.
    if (m_window && m_window->handle()) m_pointer = m_window->mapFromGlobal(QCursor::pos());
    const std::chrono::milliseconds guard = dialog()->ignoresInputFor;
    if (guard <= std::chrono::milliseconds(0)) return;
    // Once the card is drawn, takesInput() turns true by the passing of time alone, so this timer
    // is what makes bindings read it again.
    m_inputTask = scheduler().schedule(guard, [this] {
        // Cleared because the task has run; the id must not be cancelled later as if it were
        // pending.
        m_inputTask = 0;
        emit takesInputChanged();
    });
}

void OverlayHostModel::setView(QQuickItem *layer)
{
    if (layer == m_view) return;
    // Drops the windowChanged connection of the former layer, which could otherwise switch the
    // model back to that layer's window.
    if (m_view) disconnect(m_view, nullptr, this, nullptr);
    m_view = layer;
    if (!layer) {
        watchWindow(nullptr);
        return;
    }
    // The layer may not be in a window yet, or may move to another; the signal then brings the new
    // window, or null when it leaves one.
    connect(layer, &QQuickItem::windowChanged, this, &OverlayHostModel::watchWindow);
    watchWindow(layer->window());
}

void OverlayHostModel::watchWindow(QQuickWindow *window)
{
    if (window == m_window) return;
    for (const auto &c : std::as_const(m_frameConnections))
        disconnect(c);
    m_frameConnections.clear();
    if (m_window) m_window->removeEventFilter(this);
    m_window = window;
    // The position was in the former window's coordinates and says nothing about this one.
    m_pointer.reset();
    if (!window) return;
    window->installEventFilter(this);
    // On the render thread while the window's thread waits (or on the window's thread).
    m_frameConnections << connect(
        window, &QQuickWindow::afterSynchronizing, this,
        [this] { m_syncedWhole = cardWhole() ? m_dialogNumber.load() : 0; }, Qt::DirectConnection);
    m_frameConnections << connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
            // Taking the number and leaving 0 makes one synchronized frame count once: a swap with
            // no newly noted whole card posts nothing.
            const int number = m_syncedWhole.exchange(0);
            if (number == 0) return;
            // frameSwapped may arrive on the render thread, while dialogDrawn() touches timers,
            // items and signals that belong to this object's thread, so the call is queued there.
            QMetaObject::invokeMethod(
                this,
                [this, number] {
                    // Another dialog may have come while the call was queued. A frame noted for
                    // number 3 is dropped if the count is 4 by now, so the new dialog's wait does
                    // not start before its own card is seen.
                    if (number == m_dialogNumber) dialogDrawn();
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

bool OverlayHostModel::cardWhole() const
{
    if (!m_view || !hasDialog()) return false;
    const auto *card = m_view->findChild<QQuickItem *>(QStringLiteral("overlayDialogLoader"));
    // A card at opacity 0.9 or scale 1.05 is still on its way in and does not count, nor does one
    // with no child items, which has no content to show yet.
    return card && card->isVisible() && card->opacity() >= 1 && card->scale() == 1 && !card->childItems().isEmpty();
}

int OverlayHostModel::buttonAt(QPointF scenePoint) const
{
    // The rest of the objectName is the index into the dialog's buttons: "dialogButton_2" gives 2.
    // The view has to name its buttons this way, since toInt() turns a suffix that is no number
    // into 0.
    static const QString prefix = QStringLiteral("dialogButton_");
    // (A repeater's items are the card's children as items, not as objects.)
    const std::function<int(const QQuickItem *)> find = [&](const QQuickItem *item) {
        // Searches depth first and takes the first button that holds the point. Hidden items are
        // skipped together with everything below them.
        for (const QQuickItem *child : item->childItems()) {
            if (!child->isVisible()) continue;
            if (child->objectName().startsWith(prefix)) {
                if (child->contains(child->mapFromScene(scenePoint)))
                    return child->objectName().mid(prefix.size()).toInt();
                // A button that does not hold the point is not searched inside; the search goes on
                // with its siblings.
                continue;
            }
            if (const int found = find(child); found >= 0) return found;
        }
        return -1;
    };
    return m_view ? find(m_view) : -1;
}

bool OverlayHostModel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window) return false;
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::MouseMove: {
        // Moves the window system reports (into the window too), not the scene's own hover as it
        // changes.
        if (!event->spontaneous()) break;
        // QEnterEvent and QMouseEvent both derive from QSinglePointEvent, so one cast serves both
        // cases.
        const QPointF at = static_cast<QSinglePointEvent *>(event)->scenePosition();
        // Before the card is drawn a move only updates m_pointer, so a button that appears under
        // the pointer is not counted as one it came onto.
        if (m_shownAt) {
            const int onto = buttonAt(at);
            // Counts a change of button, not movement within one. From a rest on button 1, a move
            // inside it adds nothing, a move to button 0 adds 0, and a return to 1 then adds 1.
            // With no known earlier position, any button counts as moved onto.
            if (onto >= 0 && (!m_pointer || buttonAt(*m_pointer) != onto)) m_pointerCameOnto.insert(onto);
        }
        m_pointer = at;
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        if (event->spontaneous()) m_pointerInput = true;
        break;
    case QEvent::KeyPress:
        // A focused button pressed by key also arrives through press(); with this cleared,
        // pointerMayPress() lets it through wherever the pointer rests.
        m_pointerInput = false;
        break;
    default:
        break;
    }
    // The filter only watches: false lets the window handle each event as usual.
    return false;
}

bool OverlayHostModel::pointerMayPress(int index) const
{
    // The check on the pointer's path applies only when the last input was the pointer's and the
    // dialog has a wait; otherwise every index passes.
    if (!m_pointerInput || !dialog() || dialog()->ignoresInputFor <= std::chrono::milliseconds(0)) return true;
    return m_pointerCameOnto.contains(index);
}

const OverlayDialog *OverlayHostModel::dialog() const
{
    // Points into what the centre holds, so it is asked for anew at each use rather than kept
    // across calls that may change the dialog. m_center is a QPointer and turns null when the
    // centre is destroyed.
    return m_center && m_center->dialog() ? &*m_center->dialog() : nullptr;
}

const OverlayToast *OverlayHostModel::toast() const
{
    return m_center && m_center->toast() ? &*m_center->toast() : nullptr;
}

QString OverlayHostModel::dialogId() const
{
    return dialog() ? dialog()->id : QString();
}
QString OverlayHostModel::title() const
{
    return dialog() ? dialog()->title : QString();
}
bool OverlayHostModel::hasMessage() const
{
    return dialog() && dialog()->message.has_value();
}
QString OverlayHostModel::message() const
{
    return hasMessage() ? *dialog()->message : QString();
}

QString OverlayHostModel::iconKind() const
{
    if (!dialog() || !dialog()->icon) return {};
    switch (dialog()->icon->kind) {
    case OverlayDialogIcon::Kind::Badge:
        return QStringLiteral("badge");
    case OverlayDialogIcon::Kind::Tile:
        return QStringLiteral("tile");
    case OverlayDialogIcon::Kind::ScreenHint:
        return QStringLiteral("screenHint");
    }
    return {};
}

QString OverlayHostModel::iconSymbol() const
{
    return dialog() && dialog()->icon ? dialog()->icon->systemName : QString();
}

QColor OverlayHostModel::iconTint() const
{
    // An invalid colour stands for no tint given.
    return dialog() && dialog()->icon && dialog()->icon->tint ? *dialog()->icon->tint : QColor();
}

bool OverlayHostModel::iconAnimated() const
{
    return dialog() && dialog()->icon && dialog()->icon->animated;
}
bool OverlayHostModel::hasLink() const
{
    return dialog() && dialog()->link.has_value();
}
QString OverlayHostModel::linkTitle() const
{
    return hasLink() ? dialog()->link->title : QString();
}
bool OverlayHostModel::opaqueCard() const
{
    return dialog() && dialog()->opaqueCard;
}
bool OverlayHostModel::dismissOnTapOutside() const
{
    return dialog() && dialog()->dismissOnTapOutside;
}

bool OverlayHostModel::forceVertical() const
{
    if (!dialog()) return false;
    // Two buttons follow the layout the dialog asks for; three or more are stacked whatever it
    // asks.
    return dialog()->buttonLayout == OverlayDialogLayout::Vertical || dialog()->buttons.size() >= 3;
}

QList<int> OverlayHostModel::primaryIndexes() const
{
    QList<int> out;
    if (!dialog()) return out;
    // Keeps positions in the dialog's own list, so they can go straight to press(): buttons of the
    // roles cancel, normal, destructive give 1 and 2.
    for (int i = 0; i < dialog()->buttons.size(); ++i)
        if (dialog()->buttons[i].role != OverlayDialogRole::Cancel) out << i;
    return out;
}

int OverlayHostModel::cancelIndex() const
{
    if (!dialog()) return -1;
    // The first cancel button counts. A dialog should have no second one, as neither rowButtons()
    // nor stackButtons() would list it.
    for (int i = 0; i < dialog()->buttons.size(); ++i)
        if (dialog()->buttons[i].role == OverlayDialogRole::Cancel) return i;
    return -1;
}

QVariantMap OverlayHostModel::buttonEntry(int index) const
{
    // Needs a dialog that is up and an index within its buttons; the callers see to both.
    const OverlayDialogButton &b = dialog()->buttons[index];
    const QList<int> primaries = primaryIndexes();
    // Where Return gives the cancel button, it is drawn as the default, and the buttons of the
    // normal role as a cancel button is drawn otherwise.
    const bool cancelDefault = dialog()->cancelIsDefault && cancelIndex() >= 0;
    // Only the look is swapped: with cancelIsDefault, a cancel button is drawn as normal and a
    // normal one as cancel, while a destructive one keeps its look.
    OverlayDialogRole drawnRole = b.role;
    if (cancelDefault && b.role == OverlayDialogRole::Cancel)
        drawnRole = OverlayDialogRole::Normal;
    else if (cancelDefault && b.role == OverlayDialogRole::Normal)
        drawnRole = OverlayDialogRole::Cancel;
    QString label;
    // Plain wins over everything else. A prominent button gets the normal label whatever its role,
    // to match its normal surface below.
    if (b.isPlain)
        label = QStringLiteral("plain");
    else if (!b.isProminent && drawnRole != OverlayDialogRole::Normal)
        label = roleName(drawnRole);
    else
        label = QStringLiteral("normal");
    QString shortcut;
    // Follows the real role, not the drawn one, so the cancel button keeps Escape even when drawn
    // as the default. With cancelIsDefault no entry carries "return".
    if (b.role == OverlayDialogRole::Cancel)
        shortcut = QStringLiteral("escape");
    else if (!primaries.isEmpty() && primaries.first() == index && !dialog()->cancelIsDefault)
        shortcut = QStringLiteral("return");
    return {
        {QStringLiteral("index"), index},
        {QStringLiteral("title"), b.title},
        {QStringLiteral("surface"), b.isProminent ? QStringLiteral("normal") : roleName(drawnRole)},
        {QStringLiteral("plain"), b.isPlain},
        {QStringLiteral("label"), label},
        {QStringLiteral("keepsOpen"), b.keepsDialogOpen},
        {QStringLiteral("shortcut"), shortcut},
    };
}

// Side by side: the cancel button on the left, then the primaries from last to first, so the
// first primary stands on the right.
QVariantList OverlayHostModel::rowButtons() const
{
    QVariantList out;
    if (!dialog()) return out;
    if (cancelIndex() >= 0) out << buttonEntry(cancelIndex());
    // For buttons A, B and Cancel the row reads Cancel, B, A, while stackButtons() gives A, B,
    // Cancel.
    const QList<int> primaries = primaryIndexes();
    for (auto it = primaries.rbegin(); it != primaries.rend(); ++it)
        out << buttonEntry(*it);
    return out;
}

// Stacked: the primaries in order, the cancel button at the bottom.
QVariantList OverlayHostModel::stackButtons() const
{
    QVariantList out;
    if (!dialog()) return out;
    for (int i : primaryIndexes())
        out << buttonEntry(i);
    if (cancelIndex() >= 0) out << buttonEntry(cancelIndex());
    return out;
}

bool OverlayHostModel::working() const
{
    return m_center && m_center->dialogWorking();
}

bool OverlayHostModel::hasToast() const
{
    return toast() != nullptr;
}
QString OverlayHostModel::toastText() const
{
    return toast() ? toast()->text : QString();
}

QString OverlayHostModel::toastStyle() const
{
    if (!toast()) return {};
    switch (toast()->style) {
    case OverlayToastStyle::Success:
        return QStringLiteral("success");
    case OverlayToastStyle::Error:
        return QStringLiteral("error");
    case OverlayToastStyle::Warning:
        return QStringLiteral("warning");
    case OverlayToastStyle::Info:
        return QStringLiteral("info");
    case OverlayToastStyle::Progress:
        return QStringLiteral("progress");
    }
    return {};
}

QString OverlayHostModel::toastSymbol() const
{
    if (!toast()) return {};
    // The toast's own icon goes before the one its style would give. A progress toast without an
    // icon has no symbol.
    if (toast()->icon) return *toast()->icon;
    switch (toast()->style) {
    case OverlayToastStyle::Success:
        return QStringLiteral("checkmark.circle.fill");
    case OverlayToastStyle::Error:
        return QStringLiteral("xmark.circle.fill");
    case OverlayToastStyle::Warning:
        return QStringLiteral("clock.fill");
    case OverlayToastStyle::Info:
        return QStringLiteral("info.circle.fill");
    case OverlayToastStyle::Progress:
        break;
    }
    return {};
}

QColor OverlayHostModel::toastIconColor() const
{
    return toast() && toast()->iconColor ? *toast()->iconColor : QColor();
}

bool OverlayHostModel::hasToastAction() const
{
    return toast() && toast()->action.has_value();
}
QString OverlayHostModel::toastActionTitle() const
{
    return hasToastAction() ? toast()->action->title : QString();
}

void OverlayHostModel::press(int index)
{
    // takesInput() stands first because it is false without a dialog, which is what allows
    // dialog() to be dereferenced in the checks after it.
    if (!takesInput() || index < 0 || index >= dialog()->buttons.size() || working() || !pointerMayPress(index)) return;
    m_center->handle(dialog()->buttons[index]);
}

void OverlayHostModel::pressLink()
{
    if (!hasLink() || !takesInput() || working()) return;
    // The link is not among the dialog's buttons, so it is wrapped in a plain button of the normal
    // role for the centre to handle like any other.
    OverlayDialogButton button(dialog()->link->title, OverlayDialogRole::Normal, dialog()->link->action);
    button.isPlain = true;
    m_center->handle(button);
}

void OverlayHostModel::cancel()
{
    if (!takesInput()) return;
    // Does not look at working(); escapeKey() deals with that state before it calls here.
    m_center->handle(dialog()->cancelButton());
}

void OverlayHostModel::tapOutside()
{
    if (dismissOnTapOutside()) cancel();
}

void OverlayHostModel::escapeKey()
{
    if (!takesInput()) return;
    if (working()) {
        m_center->setDialogWorking(false);
        // One Escape does one thing: the first ends the working state and leaves the dialog up,
        // and only a further one cancels it.
        return;
    }
    cancel();
}

void OverlayHostModel::returnKey()
{
    if (!takesInput() || working()) return;
    const QList<int> primaries = primaryIndexes();
    // Each choice goes through press() and its checks. The Return key press seen by eventFilter()
    // has cleared m_pointerInput, so a resting pointer does not hold it back.
    if (dialog()->cancelIsDefault && cancelIndex() >= 0)
        press(cancelIndex());
    else if (!primaries.isEmpty())
        press(primaries.first());
    else if (cancelIndex() >= 0)
        press(cancelIndex());
}

void OverlayHostModel::pressToastAction()
{
    if (!hasToastAction()) return;
    // The id and handler are copied first because the handler may replace the toast; hideToast()
    // then still names the one that was pressed.
    const QString id = toast()->id;
    const auto handler = toast()->action->handler;
    if (handler) handler();
    // Checked again, since the handler may have done away with the centre.
    if (m_center) m_center->hideToast(id);
}

void OverlayHostModel::onWorkingChanged()
{
    // Each change starts from no timer, so a new working state gets the full limit rather than
    // what was left of the last one.
    if (m_workingLimitTask) scheduler().cancel(m_workingLimitTask);
    m_workingLimitTask = 0;
    if (working()) {
        const QString id = dialogId();
        m_workingLimitTask = scheduler().schedule(workingLimit, [this, id] {
            // Cleared before setDialogWorking(), whose change may lead back into this method and
            // would otherwise cancel the task now running.
            m_workingLimitTask = 0;
            // The id is compared so that a limit started for one dialog does not end the working
            // state of another that has come up since.
            if (m_center && m_center->dialogWorking() && dialogId() == id) m_center->setDialogWorking(false);
        });
    }
    emit workingChanged();
}

} // namespace ui
