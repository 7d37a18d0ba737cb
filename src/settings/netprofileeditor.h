#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace ui {
struct OverlayDialog;
struct OverlayToast;
} // namespace ui

namespace settings {

// The editor of the user's local network-profile lines. It loads the local and the server's
// lines (the server's value of a key wins), keeps every value as text while the user edits, and
// on apply checks the values, writes the local lines, pushes the profile to the tunnel and
// reconnects an active tunnel. Keys the server sent are locked unless its override policy names
// them or one of their groups. Main thread.
class NetProfileEditor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Bumped at every change of the values or the locks, so bindings that call the readers below
    // re-read.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QStringList serverKeys READ serverKeys NOTIFY changed)
    Q_PROPERTY(bool showsStunNote READ showsStunNote NOTIFY changed)
    Q_PROPERTY(bool applying READ applying NOTIFY applyingChanged)
public:
    enum class Kind { Mode, Text, Number, Range, PortList, Switch, Flag, Spin };

    struct Deps {
        std::function<QCoro::Task<bool>()> push;        // the tunnel manager's when empty
        std::function<QCoro::Task<>()> reconnect;       // the tunnel manager's when empty
        std::function<void(ui::OverlayToast)> toast;    // the overlay presenter when empty
        std::function<void(ui::OverlayDialog)> present; // the overlay presenter when empty
        std::function<void(const QString &)> log;       // SupportLog "server_change" when empty
        std::function<bool()> access;                   // the stored access flag when empty
        std::function<bool()> keyInstalled;             // the tunnel manager's isConfigured when empty
    };

    explicit NetProfileEditor(QObject *parent = nullptr);
    explicit NetProfileEditor(Deps deps, QObject *parent = nullptr);

    // The input kind of each known key; unknown keys have no input.
    static std::optional<Kind> kindOf(const QString &key);

    // Runs each time the sheet is shown: false (and nothing loaded) when access was withdrawn.
    Q_INVOKABLE bool checkAccessAndLoad();
    void load();

    Q_INVOKABLE bool isLocked(const QString &key) const;
    int revision() const { return m_revision; }
    QStringList serverKeys() const;
    bool showsStunNote() const;
    bool applying() const { return m_applying > 0; }
    const QMap<QString, QString> &values() const { return m_values; }

    // Inputs. Typed text loses line breaks and NUL before it is kept.
    Q_INVOKABLE QString text(const QString &key, const QString &fallback) const;
    Q_INVOKABLE void setText(const QString &key, const QString &text);
    Q_INVOKABLE QString rangeSide(const QString &key, const QString &fallback, bool upper) const;
    Q_INVOKABLE void setRangeSide(const QString &key, const QString &fallback, bool upper, const QString &text);
    Q_INVOKABLE bool onOff(const QString &key) const;
    Q_INVOKABLE void setOnOff(const QString &key, bool on);
    Q_INVOKABLE bool flag(const QString &key) const;
    Q_INVOKABLE void setFlag(const QString &key, bool on);
    Q_INVOKABLE bool spin() const;
    Q_INVOKABLE void setSpin(bool on);
    Q_INVOKABLE int obfuscationMode() const;
    Q_INVOKABLE void setObfuscationMode(int mode);

    // What apply would write, or why it would write nothing.
    struct Lines {
        QStringList device;
        QStringList peer;
        bool poolRejected = false;
        QStringList invalidKeys; // in the order of the screen
    };
    Lines buildLines() const;

    Q_INVOKABLE void apply();
    Q_INVOKABLE void resetLocal();

    // Line breaks (every kind) and NUL removed.
    static QString stripLineBreaks(const QString &text);
    // Whether `value` is acceptable for a key of `kind`.
    static bool isValid(Kind kind, const QString &value);

signals:
    void changed();
    void applyingChanged();
    // Access was withdrawn while the sheet was away; the sheet closes.
    void dismissRequested();

private:
    void set(const QString &key, const QString &value);
    void pushAndConfirm();
    void log(const QString &message) const;

    Deps m_deps;
    QMap<QString, QString> m_values;
    QSet<QString> m_backendKeys;
    QSet<QString> m_policy;
    bool m_lockAll = false;
    int m_revision = 0;
    int m_applying = 0;
};

} // namespace settings
