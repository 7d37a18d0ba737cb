#pragma once

#include "platform/netext/netext.h"
#include "platform/netext/profilestore.h"

#include <QHash>
#include <QMutex>
#include <QThread>

#include <functional>

namespace platform::netext {

class LinuxTunnelSession;

// Profiles in a private JSON file; a started session runs the installed tunnel extension as a
// child process and talks to it over a Unix socket. All work happens on one worker thread, which
// is also where completions, replies and notifications are delivered.
class LinuxNetworkExtension final : public NetworkExtension {
    Q_OBJECT
public:
    struct Options {
        QString storePath;                            // default: ProfileStore::defaultPath()
        std::function<QString()> extensionExecutable; // default: the installed system extension
        // Then the extension is killed. Shorter than the shortest wait of a reconnect (3 s), so a
        // stuck extension is gone before the reconnect gives up on it.
        int stopGraceMs = 1500;
    };

    LinuxNetworkExtension();
    explicit LinuxNetworkExtension(Options options);
    ~LinuxNetworkExtension() override;

    void loadAllFromPreferences(LoadCompletion completion) override;
    void saveToPreferences(const ManagerPtr &manager, Completion completion) override;
    void removeFromPreferences(const ManagerPtr &manager, Completion completion) override;

    ProfileStore &store() { return m_store; }

private:
    friend class LinuxTunnelSession;
    std::shared_ptr<LinuxTunnelSession> sessionFor(const QString &identifier);
    void post(std::function<void()> fn);
    void watchStore();

    Options m_options;
    ProfileStore m_store;
    QThread m_thread;
    QObject *m_worker = nullptr; // lives on m_thread
    QMutex m_sessionsMutex;
    QHash<QString, std::shared_ptr<LinuxTunnelSession>> m_sessions;
    QByteArray m_lastSeenStore; // worker only
};

} // namespace platform::netext
