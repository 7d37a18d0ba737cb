#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

// The web page's place in the payment browser's window. The page is drawn in a window of its own
// that lies over this place, at the place's drawn size (the canvas around it may be scaled): the
// engine gives the page's boxes to a screen reader, and places its pop-ups, relative to its
// window's corner and at the size it lays the page out in, so the page's window must start where
// the page is drawn and must not be scaled (the page is zoomed instead). The engine takes its
// window's place on the screen when the window itself moves; the page's window lies still in this
// one, so each move of this window (and, through windowMoved(), of a window this one lies in) is
// passed on to it.
//
// The place stands for the page in the window's Tab order and on the accessibility bus: Tab onto
// it takes the keyboard into the page (to its first control, or its last on Shift+Tab), and Tab
// past the page's last control (or before its first) comes back to the control after (or
// before) the place. Escape in the page is reported as escapePressed(). On the bus the page's
// content lies under the place.
class PageSlot : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The page's window's content: the web view's parent.
    Q_PROPERTY(QQuickItem *pageHost READ pageHost CONSTANT)
    // Where the page is drawn in the window, in its pixels.
    Q_PROPERTY(QRectF drawnRect READ drawnRectF WRITE setDrawnRect NOTIFY drawnRectChanged)
    // Whether the page is shown over its place (a dialog of the program's takes it away).
    Q_PROPERTY(bool pageShown READ pageShown WRITE setPageShown NOTIFY pageShownChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit PageSlot(QQuickItem *parent = nullptr);
    ~PageSlot() override;

    QQuickItem *pageHost() const;
    QQuickWindow *pageWindow() const { return m_page; }
    QRect drawnRect() const { return m_drawn; }
    QRectF drawnRectF() const { return m_drawn; }
    // Rounded to whole pixels.
    void setDrawnRect(const QRectF &rect);
    bool pageShown() const { return m_pageShown; }
    void setPageShown(bool shown);
    QColor color() const;
    void setColor(const QColor &color);

    // Whether the keyboard is in the page, or on its way there.
    static bool keyboardInPage();
    // Whether the keyboard is on its way into the page by Tab or Shift+Tab and no control of the
    // page has been announced yet: the engine focuses documents on the way (a frame's on Shift+Tab)
    // before the control it goes to.
    static bool enteringByTab() { return s_tabEntry && s_keyboardIn; }
    // A control of the page was announced: the way in by Tab has ended.
    static void controlAnnounced() { s_tabEntry = false; }
    // Gives the keyboard back to the page when the page had it last in this window (before the
    // window lost it); false when it did not.
    bool returnToPage();
    // The window this place lies in moved on the screen without moving in its parent (a window it
    // lies in moved): the engine learns its page's new place on the screen. Moves of the window
    // itself are followed without a call.
    void windowMoved();

signals:
    void drawnRectChanged();
    void pageShownChanged();
    void colorChanged();
    void escapePressed();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeWindow();
    // The page's own item that takes the keyboard (the web view).
    QQuickItem *pageView() const;
    // The page came back in place of what covered it (the error card) and the keyboard, which
    // was there, rests on nothing shown in the window: it goes into the page.
    void takeKeyboardLeftOnNothing();
    // The page's next load ended after the keyboard went into it: the page that came is named.
    Q_INVOKABLE void nameLoadedPage();
    void enterPage(bool forward);
    void finishEntering();
    void leavePage(bool forward);

    // Owned by this place until it lies in the place's window, then by that window.
    QPointer<QQuickWindow> m_page;
    QQuickItem *m_edge = nullptr;
    QPointer<QQuickWindow> m_host;
    QMetaObject::Connection m_hostMovedX;
    QMetaObject::Connection m_hostMovedY;
    // The page's control the keyboard goes to once the page's window is active.
    QPointer<QQuickItem> m_entering;
    bool m_enteringForward = true;
    // Whether the page had the keyboard last: from the keyboard's way in until its way out.
    bool m_pageHadKeyboard = false;
    // The page made way for a dialog while it had the keyboard: it takes it back when shown.
    bool m_returnWhenShown = false;
    // The keyboard is on its way back to the page with its window (returnToPage()).
    bool m_returning = false;
    // The page's load whose end names the page (nameLoadedPage()).
    QMetaObject::Connection m_loadWatch;
    QRect m_drawn;
    bool m_pageShown = true;
    static inline QPointer<PageSlot> s_keyboardIn;
    static inline bool s_tabEntry = false;
};

// Makes the page's window and its place one branch of the accessibility tree.
void installPageSlotAccessibility();

// Whether the program holds the keyboard: it moves the X keyboard focus to a window of its own by
// itself only while it does. It holds it from its opening until the X server gives the keyboard to
// a window neither the program's nor the one it lies in (the user went to another application),
// and again once the user comes back to it (a click in its windows, the client's window activated
// by the window manager); in between, whatever the page does (a question, a notice, the error
// card), the keyboard stays where the user took it. Past the turn in which the user came back, it
// is moved only while a window of the program's has it. Main thread.
bool keyboardHeld();
// The X server time each move of the keyboard the program makes is stamped with: in the turn the
// user came back, the time of that coming back; else the time of the last event the program has
// handled, or of the coming back if later. The server ignores a move stamped before its keyboard
// last moved, so a move decided on what the program knew (a click, a page's notice) stays
// undone when the user went to another application since: on a busy machine the program hears
// of that late, after it has handled the click or shown the notice. 0 (the server's "now") off X.
unsigned long keyboardStamp();
// The keyboard went to another application's window.
void keyboardLeft();
// The user came back to the program, or to the client's window it lies in: at the X server time
// `time` (a click's own), or now when 0 (the client told of it, or the program's opening).
void keyboardBack(unsigned long time = 0);
