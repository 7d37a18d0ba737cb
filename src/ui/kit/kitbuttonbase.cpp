/*
 * Turns mouse, hover and key input into one press state with a fixed series of signals, and keeps
 * a content item and a background fitted to the button. Mouse and keys both go through
 * setPressed() and end in release() or cancel(), which share m_pressed and m_pressKey. Setters
 * that affect the layout store their value, then lay out at once if the component is complete;
 * componentComplete() does the first layout with what was gathered before. Setters compare the
 * effective value before and after, so a write without effect stays silent.
 */
#include "kitbuttonbase.h"

#include "ui/kit/controlrow.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace ui {

KitButtonBase::KitButtonBase(QQuickItem *parent) : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(m_hoverEnabled);
    // Matches the initial m_focusPolicy, Qt::StrongFocus, which includes Tab. setFocusPolicy()
    // returns early for an equal value, so it would not set this.
    setActiveFocusOnTab(true);
    // A disabled button says so to a screen reader, as it shows it greyed.
    showAsOneControl(this);
}

void KitButtonBase::setText(const QString &text)
{
    if (text == m_text) return;
    m_text = text;
    emit textChanged();
}

void KitButtonBase::attach(QQuickItem *item, QPointer<QQuickItem> &slot, QMetaObject::Connection (&watch)[2],
                           void (KitButtonBase::*widthChanged)(), void (KitButtonBase::*heightChanged)())
{
    // Read before the slot changes, to compare with the new item at the end. An item that is
    // missing or already destroyed counts as 0.
    const qreal oldWidth = slot ? slot->implicitWidth() : 0;
    const qreal oldHeight = slot ? slot->implicitHeight() : 0;
    // The old item may live on, and would otherwise keep emitting this button's implicit size
    // signals.
    for (QMetaObject::Connection &connection : watch)
        disconnect(connection);
    // The face given before stays with whoever made it, but no longer shows here.
    if (slot && slot->parentItem() == this) {
        slot->setParentItem(nullptr);
        slot->setVisible(false);
    }
    slot = item;
    if (item) {
        item->setParentItem(this);
        // Signal to signal: a later change of the item's implicit size goes out as the button's
        // own.
        watch[0] = connect(item, &QQuickItem::implicitWidthChanged, this, widthChanged);
        watch[1] = connect(item, &QQuickItem::implicitHeightChanged, this, heightChanged);
    }
    // Replacing an item 40 wide by one 60 wide emits; another 40 wide does not; null after 40
    // compares 40 with 0 and emits.
    if (!qFuzzyCompare(oldWidth, item ? item->implicitWidth() : 0)) emit(this->*widthChanged)();
    if (!qFuzzyCompare(oldHeight, item ? item->implicitHeight() : 0)) emit(this->*heightChanged)();
}

void KitButtonBase::setContentItem(QQuickItem *item)
{
    if (item == m_contentItem) return;
    attach(item, m_contentItem, m_contentWatch, &KitButtonBase::implicitContentWidthChanged,
           &KitButtonBase::implicitContentHeightChanged);
    if (isComponentComplete()) layoutContent();
    emit contentItemChanged();
}

void KitButtonBase::setBackground(QQuickItem *item)
{
    if (item == m_background) return;
    attach(item, m_background, m_backgroundWatch, &KitButtonBase::implicitBackgroundWidthChanged,
           &KitButtonBase::implicitBackgroundHeightChanged);
    if (item) {
        // Behind the content unless the face puts it elsewhere.
        if (qFuzzyIsNull(item->z())) item->setZ(-1);
        // Taken before layoutBackground() sets a size itself, after which the face's own size
        // could not be told from the button's.
        m_backgroundHasWidth = !qFuzzyIsNull(item->width());
        m_backgroundHasHeight = !qFuzzyIsNull(item->height());
        if (isComponentComplete()) layoutBackground();
    }
    emit backgroundChanged();
}

void KitButtonBase::setPadding(qreal padding)
{
    if (qFuzzyCompare(padding, m_padding)) return;
    const qreal oldWidth = availableWidth(), oldHeight = availableHeight();
    // Saved first, because m_padding moves the sides that have no value of their own. With left
    // set to 4 and padding going from 8 to 12, left stays silent at 4 while the three unset sides
    // go to 12 and emit.
    const qreal oldSides[] = {leftPadding(), rightPadding(), topPadding(), bottomPadding()};
    m_padding = padding;
    emit paddingChanged();
    if (!qFuzzyCompare(oldSides[0], leftPadding())) emit leftPaddingChanged();
    if (!qFuzzyCompare(oldSides[1], rightPadding())) emit rightPaddingChanged();
    if (!qFuzzyCompare(oldSides[2], topPadding())) emit topPaddingChanged();
    if (!qFuzzyCompare(oldSides[3], bottomPadding())) emit bottomPaddingChanged();
    paddingsChanged(oldWidth, oldHeight);
}

void KitButtonBase::setSidePadding(std::optional<qreal> &side, std::optional<qreal> value)
{
    const qreal old = side.value_or(m_padding);
    const qreal oldWidth = availableWidth(), oldHeight = availableHeight();
    side = value;
    if (qFuzzyCompare(old, side.value_or(m_padding))) return;
    // The address tells which side was passed, so one function serves all four.
    if (&side == &m_leftPadding) emit leftPaddingChanged();
    if (&side == &m_rightPadding) emit rightPaddingChanged();
    if (&side == &m_topPadding) emit topPaddingChanged();
    if (&side == &m_bottomPadding) emit bottomPaddingChanged();
    paddingsChanged(oldWidth, oldHeight);
}

void KitButtonBase::paddingsChanged(qreal oldAvailableWidth, qreal oldAvailableHeight)
{
    // With padding going from 8 to 12 on both sides, a button 100 wide goes from 84 to 76 and
    // emits; one 10 wide stays at 0 and does not.
    if (!qFuzzyCompare(oldAvailableWidth, availableWidth())) emit availableWidthChanged();
    if (!qFuzzyCompare(oldAvailableHeight, availableHeight())) emit availableHeightChanged();
    if (isComponentComplete()) layoutContent();
}

void KitButtonBase::setInset(qreal &inset, qreal value, void (KitButtonBase::*changed)())
{
    if (qFuzzyCompare(inset, value)) return;
    inset = value;
    emit(this->*changed)();
    if (isComponentComplete()) layoutBackground();
}

void KitButtonBase::layoutContent()
{
    if (!m_contentItem) return;
    m_contentItem->setPosition(QPointF(leftPadding(), topPadding()));
    m_contentItem->setSize(QSizeF(availableWidth(), availableHeight()));
}

void KitButtonBase::layoutBackground()
{
    if (!m_background) return;
    // A background of its own size, or placed by itself (anchors, x), is left as it is; insets
    // always place it.
    const bool insetX = !qFuzzyIsNull(m_leftInset) || !qFuzzyIsNull(m_rightInset);
    const bool insetY = !qFuzzyIsNull(m_topInset) || !qFuzzyIsNull(m_bottomInset);
    // An x still at the left inset means that nothing else has placed the background. With a width
    // of 100 and both insets at -4, it goes to x -4 and becomes 108 wide, reaching past the button
    // on both sides.
    if ((!m_backgroundHasWidth && qFuzzyIsNull(m_background->x() - m_leftInset)) || insetX) {
        m_background->setX(m_leftInset);
        m_background->setWidth(width() - m_leftInset - m_rightInset);
    }
    if ((!m_backgroundHasHeight && qFuzzyIsNull(m_background->y() - m_topInset)) || insetY) {
        m_background->setY(m_topInset);
        m_background->setHeight(height() - m_topInset - m_bottomInset);
    }
}

void KitButtonBase::componentComplete()
{
    // The base call comes first: it marks the component complete, which the setters check before
    // they lay out.
    QQuickItem::componentComplete();
    layoutBackground();
    layoutContent();
}

void KitButtonBase::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (!isComponentComplete()) return;
    // The face is laid out before the signals below, so their handlers find it at its new size.
    layoutBackground();
    layoutContent();
    if (!qFuzzyCompare(newGeometry.width(), oldGeometry.width())) emit availableWidthChanged();
    if (!qFuzzyCompare(newGeometry.height(), oldGeometry.height())) emit availableHeightChanged();
}

void KitButtonBase::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    // A button that goes away or may no longer be pressed ends its press and its hover.
    if ((change == ItemVisibleHasChanged && !data.boolValue) || (change == ItemEnabledHasChanged && !data.boolValue)) {
        // The check keeps an idle button from emitting canceled when it is hidden or disabled.
        if (m_pressed) cancel();
        setHovered(false);
    }
}

void KitButtonBase::setDown(bool down)
{
    const bool old = isDown();
    m_down = down;
    if (old != isDown()) emit downChanged();
}

void KitButtonBase::resetDown()
{
    const bool old = isDown();
    m_down.reset();
    if (old != isDown()) emit downChanged();
}

void KitButtonBase::setHoverEnabled(bool enabled)
{
    if (enabled == m_hoverEnabled) return;
    m_hoverEnabled = enabled;
    setAcceptHoverEvents(enabled);
    if (!enabled) setHovered(false);
    emit hoverEnabledChanged();
}

void KitButtonBase::setCheckable(bool checkable)
{
    if (checkable == m_checkable) return;
    m_checkable = checkable;
    emit checkableChanged();
}

void KitButtonBase::setChecked(bool checked)
{
    if (checked == m_checked) return;
    m_checked = checked;
    emit checkedChanged();
}

void KitButtonBase::setFocusPolicy(Qt::FocusPolicy policy)
{
    if (policy == m_focusPolicy) return;
    m_focusPolicy = policy;
    // Tests the whole Tab bit: StrongFocus and TabFocus pass, ClickFocus and NoFocus do not.
    setActiveFocusOnTab((policy & Qt::TabFocus) == Qt::TabFocus);
    emit focusPolicyChanged();
}

void KitButtonBase::setPressed(bool pressed)
{
    if (pressed == m_pressed) return;
    // While setDown() has fixed the look, isDown() does not follow m_pressed, so pressedChanged
    // can go out without downChanged.
    const bool oldDown = isDown();
    m_pressed = pressed;
    emit pressedChanged();
    if (oldDown != isDown()) emit downChanged();
}

void KitButtonBase::setHovered(bool hovered)
{
    if (hovered == m_hovered) return;
    m_hovered = hovered;
    emit hoveredChanged();
}

void KitButtonBase::release(bool over)
{
    // The state is cleared before any signal that ends the press, so a handler of released or
    // clicked already sees the button up and may start a new press.
    setPressed(false);
    m_pressKey = 0;
    emit released();
    if (!over) {
        emit canceled();
        return;
    }
    if (m_checkable) {
        setChecked(!m_checked);
        emit toggled();
    }
    emit clicked();
}

void KitButtonBase::cancel()
{
    setPressed(false);
    m_pressKey = 0;
    emit canceled();
}

void KitButtonBase::mousePressEvent(QMouseEvent *event)
{
    if ((m_focusPolicy & Qt::ClickFocus) == Qt::ClickFocus) forceActiveFocus(Qt::MouseFocusReason);
    setPressed(true);
    // Accepting makes this item the mouse grabber, so the moves and the release come here even
    // from outside the button.
    event->accept();
    emit pressed();
}

void KitButtonBase::mouseMoveEvent(QMouseEvent *event)
{
    // Dragging off lifts the button and dragging back presses it again, with pressedChanged alone;
    // pressed and canceled are not emitted on the way.
    setPressed(contains(event->position()));
    event->accept();
}

void KitButtonBase::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // A press dragged off the button and let go there does not count.
    if (m_pressed)
        release(contains(event->position()));
    else
        cancel();
}

void KitButtonBase::mouseUngrabEvent()
{
    // Something else took the mouse, such as a Flickable that began to scroll. After a normal
    // release m_pressed is already false, and nothing more is emitted.
    if (m_pressed) cancel();
}

void KitButtonBase::hoverEnterEvent(QHoverEvent *event)
{
    setHovered(m_hoverEnabled);
    // Left unaccepted so that items beneath can get the hover too.
    event->ignore();
}

void KitButtonBase::hoverLeaveEvent(QHoverEvent *event)
{
    setHovered(false);
    event->ignore();
}

bool KitButtonBase::isPressKey(int key)
{
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select;
}

bool KitButtonBase::event(QEvent *event)
{
    // A press key with the focus here presses this button, the one the focus ring is drawn on: a
    // shortcut elsewhere (a dialog's Return for its default button) does not take it first.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        // The keypad's Enter carries KeypadModifier, which is masked out so that it counts as a
        // plain key. Ctrl+Return is not claimed and stays free for a shortcut. Once accepted, the
        // key arrives as an ordinary press in keyPressEvent().
        if (isPressKey(key->key()) && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && isEnabled()) {
            key->accept();
            return true;
        }
    }
    return QQuickItem::event(event);
}

void KitButtonBase::keyPressEvent(QKeyEvent *event)
{
    if (!isPressKey(event->key())) {
        event->ignore();
        return;
    }
    event->accept();
    // Repeats and a second press key are swallowed: with Space held, Return does nothing, and
    // m_pressKey remains Space.
    if (event->isAutoRepeat() || m_pressed) return;
    m_pressKey = event->key();
    setPressed(true);
    emit pressed();
}

void KitButtonBase::keyReleaseEvent(QKeyEvent *event)
{
    // Letting go of a key that did not start the press ends nothing. After cancel() m_pressed is
    // false, so a button disabled while Space was held does not click when Space comes up.
    if (!m_pressed || event->key() != m_pressKey || event->isAutoRepeat()) {
        event->setAccepted(isPressKey(event->key()));
        return;
    }
    event->accept();
    // A key has no position, so its release counts as over the button.
    release(true);
}

} // namespace ui
