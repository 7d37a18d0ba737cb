#pragma once

#include <QObject>

#include <memory>

namespace platform {
class Autostart;
class ThreadInbox;
class ThreadQueue;
} // namespace platform

namespace app {

// Whether the application starts when the user logs in. `isEnabled` always shows what the system
// reported last, never merely what was asked for. Main thread.
class LoginItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
public:
    // Where a change is written: on the caller's thread, or on a thread of the item's own, so that
    // the window never waits for the disk (the application's).
    enum class Writes { OnCallersThread, OnItsOwnThread };

    explicit LoginItem(platform::Autostart &autostart, Writes writes = Writes::OnCallersThread,
                       QObject *parent = nullptr);
    // Waits for a change still being written.
    ~LoginItem() override;

    bool isEnabled() const { return m_enabled; }
    // Asks the system for the change. On the caller's thread: true when the system accepted it.
    // On its own thread: true, the change on its way; `isEnabled` follows once the system has
    // answered (as it does after a refusal).
    Q_INVOKABLE bool setEnabled(bool enabled);
    // Reads the system's status again (the tray menu does on every opening, the Settings screen
    // as it comes on screen).
    Q_INVOKABLE void refresh();

signals:
    void isEnabledChanged();

private:
    void setFromSystem();
    // Makes the change (on whatever thread); true when the system accepted it.
    static bool change(platform::Autostart &autostart, bool enabled);

    platform::Autostart &m_autostart;
    const Writes m_writes;
    bool m_enabled = false;
    // Where the writer's thread hands the system's answer back.
    platform::ThreadInbox *m_answers = nullptr;
    // Made with the first change; last, so that it ends (writing what it was given) first.
    std::unique_ptr<platform::ThreadQueue> m_writer;
};

} // namespace app
