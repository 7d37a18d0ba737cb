/*
 * Declares a button whose look is supplied from QML, together with the figures that look binds to.
 * Getters work out effective values on the spot from optional overrides and a shared default, so a
 * setter has to announce every figure its change moves. Paddings shape the content item and insets
 * shape the background, and the two do not affect each other. Input handlers feed the pressed and
 * hovered state, while `down` can be fixed from outside without touching the press itself.
 */
#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ui {

// What KitButton is built on: a pressable item with a face given by the screen (a background
// behind, a content item inside the padding), pressed by the left mouse button, a touch, or
// Space/Return/Enter while it has the keyboard focus; those keys are the focused button's before
// any shortcut of the window or of a dialog around it. Its property and signal names are those screens
// know from Qt Quick's buttons, so a face written for one fits the other; it needs no controls
// module, which the home screen otherwise would not load at all.
class KitButtonBase : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QQuickItem *contentItem READ contentItem WRITE setContentItem NOTIFY contentItemChanged)
    Q_PROPERTY(QQuickItem *background READ background WRITE setBackground NOTIFY backgroundChanged)
    Q_PROPERTY(qreal padding READ padding WRITE setPadding NOTIFY paddingChanged)
    Q_PROPERTY(qreal leftPadding READ leftPadding WRITE setLeftPadding RESET resetLeftPadding NOTIFY leftPaddingChanged)
    Q_PROPERTY(
        qreal rightPadding READ rightPadding WRITE setRightPadding RESET resetRightPadding NOTIFY rightPaddingChanged)
    Q_PROPERTY(qreal topPadding READ topPadding WRITE setTopPadding RESET resetTopPadding NOTIFY topPaddingChanged)
    Q_PROPERTY(qreal bottomPadding READ bottomPadding WRITE setBottomPadding RESET resetBottomPadding NOTIFY
                   bottomPaddingChanged)
    Q_PROPERTY(qreal leftInset READ leftInset WRITE setLeftInset NOTIFY leftInsetChanged)
    Q_PROPERTY(qreal rightInset READ rightInset WRITE setRightInset NOTIFY rightInsetChanged)
    Q_PROPERTY(qreal topInset READ topInset WRITE setTopInset NOTIFY topInsetChanged)
    Q_PROPERTY(qreal bottomInset READ bottomInset WRITE setBottomInset NOTIFY bottomInsetChanged)
    Q_PROPERTY(qreal availableWidth READ availableWidth NOTIFY availableWidthChanged)
    Q_PROPERTY(qreal availableHeight READ availableHeight NOTIFY availableHeightChanged)
    Q_PROPERTY(qreal implicitContentWidth READ implicitContentWidth NOTIFY implicitContentWidthChanged)
    Q_PROPERTY(qreal implicitContentHeight READ implicitContentHeight NOTIFY implicitContentHeightChanged)
    Q_PROPERTY(qreal implicitBackgroundWidth READ implicitBackgroundWidth NOTIFY implicitBackgroundWidthChanged)
    Q_PROPERTY(qreal implicitBackgroundHeight READ implicitBackgroundHeight NOTIFY implicitBackgroundHeightChanged)
    Q_PROPERTY(bool pressed READ isPressed NOTIFY pressedChanged)
    Q_PROPERTY(bool down READ isDown WRITE setDown RESET resetDown NOTIFY downChanged)
    Q_PROPERTY(bool hovered READ isHovered NOTIFY hoveredChanged)
    Q_PROPERTY(bool hoverEnabled READ hoverEnabled WRITE setHoverEnabled NOTIFY hoverEnabledChanged)
    Q_PROPERTY(bool checkable READ isCheckable WRITE setCheckable NOTIFY checkableChanged)
    Q_PROPERTY(bool checked READ isChecked WRITE setChecked NOTIFY checkedChanged)
    Q_PROPERTY(Qt::FocusPolicy focusPolicy READ focusPolicy WRITE setFocusPolicy NOTIFY focusPolicyChanged)
public:
    explicit KitButtonBase(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QQuickItem *contentItem() const { return m_contentItem; }
    // Makes `item` a visual child, which does not change its QObject owner. Null takes the present
    // content away; the item already set is a no-op.
    void setContentItem(QQuickItem *item);
    QQuickItem *background() const { return m_background; }
    // Works as setContentItem(), but also notes whether the item brings its own width or height,
    // so give it its size before setting it.
    void setBackground(QQuickItem *item);

    qreal padding() const { return m_padding; }
    void setPadding(qreal padding);
    // An unset side follows `padding`, while a side set to 0 stays 0: with padding 8, unset gives
    // 8 and an explicit 0 gives 0.
    qreal leftPadding() const { return m_leftPadding.value_or(m_padding); }
    void setLeftPadding(qreal padding) { setSidePadding(m_leftPadding, padding); }
    // Goes back to following `padding`. It signals a change if the effective value moves, so
    // resetting a side of 8 under a padding of 8 is silent.
    void resetLeftPadding() { setSidePadding(m_leftPadding, std::nullopt); }
    qreal rightPadding() const { return m_rightPadding.value_or(m_padding); }
    void setRightPadding(qreal padding) { setSidePadding(m_rightPadding, padding); }
    void resetRightPadding() { setSidePadding(m_rightPadding, std::nullopt); }
    qreal topPadding() const { return m_topPadding.value_or(m_padding); }
    void setTopPadding(qreal padding) { setSidePadding(m_topPadding, padding); }
    void resetTopPadding() { setSidePadding(m_topPadding, std::nullopt); }
    qreal bottomPadding() const { return m_bottomPadding.value_or(m_padding); }
    void setBottomPadding(qreal padding) { setSidePadding(m_bottomPadding, padding); }
    void resetBottomPadding() { setSidePadding(m_bottomPadding, std::nullopt); }

    qreal leftInset() const { return m_leftInset; }
    // A positive inset shrinks the background from that side and a negative one lets it reach past
    // the button; the content stays put.
    void setLeftInset(qreal inset) { setInset(m_leftInset, inset, &KitButtonBase::leftInsetChanged); }
    qreal rightInset() const { return m_rightInset; }
    void setRightInset(qreal inset) { setInset(m_rightInset, inset, &KitButtonBase::rightInsetChanged); }
    qreal topInset() const { return m_topInset; }
    void setTopInset(qreal inset) { setInset(m_topInset, inset, &KitButtonBase::topInsetChanged); }
    qreal bottomInset() const { return m_bottomInset; }
    void setBottomInset(qreal inset) { setInset(m_bottomInset, inset, &KitButtonBase::bottomInsetChanged); }

    // Held at 0 when the paddings exceed the button, so the content never gets a negative width:
    // 10 wide with 8 on both sides gives 0, not -6.
    qreal availableWidth() const { return qMax<qreal>(0, width() - leftPadding() - rightPadding()); }
    qreal availableHeight() const { return qMax<qreal>(0, height() - topPadding() - bottomPadding()); }
    // Falls to 0 with no content, or once the item has been destroyed. This class does not set its
    // own implicit size from these figures.
    qreal implicitContentWidth() const { return m_contentItem ? m_contentItem->implicitWidth() : 0; }
    qreal implicitContentHeight() const { return m_contentItem ? m_contentItem->implicitHeight() : 0; }
    qreal implicitBackgroundWidth() const { return m_background ? m_background->implicitWidth() : 0; }
    qreal implicitBackgroundHeight() const { return m_background ? m_background->implicitHeight() : 0; }

    bool isPressed() const { return m_pressed; }
    // The value given to setDown() wins over the real press until resetDown(), so a button can
    // look held while a menu it opened is up.
    bool isDown() const { return m_down.value_or(m_pressed); }
    void setDown(bool down);
    void resetDown();
    bool isHovered() const { return m_hovered; }
    bool hoverEnabled() const { return m_hoverEnabled; }
    void setHoverEnabled(bool enabled);
    bool isCheckable() const { return m_checkable; }
    void setCheckable(bool checkable);
    bool isChecked() const { return m_checked; }
    // Can be called on a button that is not checkable. It emits checkedChanged but not toggled,
    // which is kept for a click by the user.
    void setChecked(bool checked);
    Qt::FocusPolicy focusPolicy() const { return m_focusPolicy; }
    // Governs the Tab and click parts of focus; the wheel part is not handled here.
    void setFocusPolicy(Qt::FocusPolicy policy);

signals:
    void textChanged();
    void contentItemChanged();
    void backgroundChanged();
    void paddingChanged();
    void leftPaddingChanged();
    void rightPaddingChanged();
    void topPaddingChanged();
    void bottomPaddingChanged();
    void leftInsetChanged();
    void rightInsetChanged();
    void topInsetChanged();
    void bottomInsetChanged();
    void availableWidthChanged();
    void availableHeightChanged();
    void implicitContentWidthChanged();
    void implicitContentHeightChanged();
    void implicitBackgroundWidthChanged();
    void implicitBackgroundHeightChanged();
    void pressedChanged();
    void downChanged();
    void hoveredChanged();
    void hoverEnabledChanged();
    void checkableChanged();
    void checkedChanged();
    void focusPolicyChanged();

    // A press that began on the button: pressed, then released over it (clicked), released
    // elsewhere or taken away (canceled). A checkable button flips `checked` and reports toggled
    // just before clicked.
    void pressed();
    // Emitted when a press ends by letting go while the button is still down, before either
    // clicked or canceled.
    void released();
    // Comes without released when the pointer had already left the button or the press was taken
    // away.
    void canceled();
    void toggled();
    // The last signal of a completed press, so `checked` already has its new value in its
    // handlers.
    void clicked();

protected:
    // Until this runs for an item built by QML, setters leave the face where it is.
    void componentComplete() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void hoverEnterEvent(QHoverEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;
    // Handles the shortcut override alone, which arrives before the key press; all else goes to
    // the base class.
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    // `side` must be one of the four padding members, as its address selects the signal. A nullopt
    // `value` unsets it.
    void setSidePadding(std::optional<qreal> &side, std::optional<qreal> value);
    void setInset(qreal &inset, qreal value, void (KitButtonBase::*changed)());
    // Emits the change signals of the padding-dependent figures and lays the face out again.
    void paddingsChanged(qreal oldAvailableWidth, qreal oldAvailableHeight);
    // Swaps the item in `slot` and moves the two connections in `watch` along with it. The caller
    // first rules out an equal item, lays out the new one and emits the property's own signal.
    void attach(QQuickItem *item, QPointer<QQuickItem> &slot, QMetaObject::Connection (&watch)[2],
                void (KitButtonBase::*widthChanged)(), void (KitButtonBase::*heightChanged)());
    void layoutContent();
    void layoutBackground();
    // Changes the state and its change signals alone; pressed, released and the rest are up to the
    // callers.
    void setPressed(bool pressed);
    void setHovered(bool hovered);
    // `over` tells whether the press ended on the button: true leads to clicked, false to
    // canceled.
    void release(bool over);
    void cancel();
    static bool isPressKey(int key);

    QString m_text;
    // A QPointer because the item belongs to someone else and may be destroyed first; it then
    // reads as null.
    QPointer<QQuickItem> m_contentItem;
    QPointer<QQuickItem> m_background;
    // Entry 0 watches the implicit width and entry 1 the implicit height.
    QMetaObject::Connection m_contentWatch[2];
    QMetaObject::Connection m_backgroundWatch[2];
    // A background given its own size when it was set keeps it, as long as it stays where it is.
    bool m_backgroundHasWidth = false;
    bool m_backgroundHasHeight = false;
    qreal m_padding = 0;
    // Unset is kept apart from 0, so that a side can follow m_padding or hold a real zero.
    std::optional<qreal> m_leftPadding, m_rightPadding, m_topPadding, m_bottomPadding;
    qreal m_leftInset = 0, m_rightInset = 0, m_topInset = 0, m_bottomInset = 0;
    bool m_pressed = false;
    // Unset means that `down` follows m_pressed.
    std::optional<bool> m_down;
    bool m_hovered = false;
    bool m_hoverEnabled = true;
    bool m_checkable = false;
    bool m_checked = false;
    // The key that began the current press, or 0 for a mouse press or none. Releasing Space during
    // a mouse press therefore does not match and cannot click.
    int m_pressKey = 0;
    // Keep the constructor's Tab setting in step with this default.
    Qt::FocusPolicy m_focusPolicy = Qt::StrongFocus;
};

} // namespace ui
