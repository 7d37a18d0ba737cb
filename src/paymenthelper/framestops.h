#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

class QKeyEvent;
class QQuickItem;

// Tab passes over a frame of the page that holds only text. The engine makes such a frame a Tab
// stop of its own (it focuses the frame when there is nothing in it to focus) that it neither
// announces nor rings, so a keyboard's and a screen reader's user would stop on nothing. A script
// of the program's own, in a world of its own that the page's scripts cannot see, runs in every
// frame and tells the program when a frame's window takes the focus with nothing inside it
// focused; it changes nothing in the page. The program then sends the Tab (or Shift+Tab) that
// brought the focus there on into the page, which goes on to the next control that way (or out
// of the page, to the header). A frame that gets the focus by a click, or by the page's script
// (once the user's Tab has been dealt with), keeps it.
//
// The same script tells the program of the user's pointer presses in a frame and of the page's
// document as it comes (see the signals). A key is never the user's press, wherever the keyboard
// is and however it got there.
//
// It finds the web view named "paymentWebView" under the root it is given, watches the program's
// keys and clicks, and sends the key to the window the view is in at the time (whichever that is).
class FrameStops : public QObject {
    Q_OBJECT
public:
    explicit FrameStops(QObject *root);

    // How long after the user's Tab reached the program a frame's report still counts for it.
    static constexpr std::chrono::milliseconds reportWithin{1000};
    // Whether `key` is the Tab this program sends on into the page (not the user's).
    static bool isSentTab(const QEvent &key);

signals:
    // The user pressed a pointer's button in a frame of the page (not the page itself).
    void pressInFrame();
    // The engine made a web document for the page itself, named `document` (a name no page knows).
    void documentMade(const QString &document);
    // More of the document named came (asked by askDocument()).
    void documentArriving(const QString &document);
    // The document named came whole (asked by askDocument()).
    void documentArrived(const QString &document);

public slots:
    // Asks the page's document whether more of it, or all of it, came since it was last asked.
    void askDocument();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    // The web view's console, every message its pages write (the page's own too).
    void consoleMessage(int level, const QString &message);

private:
    bool inView(QQuickItem *item) const;
    bool keyboardInView() const;
    static bool isTab(const QKeyEvent &key);

    // A Tab key as the window got it, to be sent again.
    struct TabKey {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode = 0;
        quint32 virtualKey = 0;
        quint32 nativeModifiers = 0;
        QString text;
    };

    // The user's last key or click, when it was Tab or Shift+Tab: when it came, and the frames
    // (their names in the reports) passed over for it.
    struct UserTab {
        TabKey key;
        QElapsedTimer delivered;
        QSet<QString> passed;
    };

    QPointer<QQuickItem> m_view;
    // What the program's script writes to the console before a frame's name, which no page can
    // know: a random token.
    QString m_report;
    std::optional<UserTab> m_userTab;
};
