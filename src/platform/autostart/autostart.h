#pragma once

#include <QString>

namespace platform {

// Starting the application when the user logs in. Main thread; calls are short and synchronous.
class Autostart {
public:
    enum class Status { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };

    virtual ~Autostart() = default;
    virtual Status status() const = 0;
    // False when the system refused.
    virtual bool registerApp() = 0;
    virtual bool unregisterApp() = 0;
};

// An XDG autostart entry, "<config>/autostart/<name>.desktop", that starts `command`. An entry
// marked Hidden=true (how desktops record "don't start this") counts as not registered.
class XdgAutostart final : public Autostart {
public:
    // `configHome` default: $XDG_CONFIG_HOME or ~/.config. `command`: the program and its
    // arguments (quoted as the desktop entry format wants).
    explicit XdgAutostart(QString command, QString configHome = {}, QString name = QStringLiteral("velmora"));

    Status status() const override;
    bool registerApp() override;
    bool unregisterApp() override;
    QString entryPath() const { return m_path; }

    // The Exec= value for an argument list: each argument quoted where it needs it.
    static QString execLine(const QStringList &arguments);

private:
    QString m_command;
    QString m_path;
};

} // namespace platform
