#pragma once

#include "platform/bundle/bundleinfo.h"
#include "platform/clock/clock.h"
#include "platform/sysext/systemextensions.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tunnel {

// The state of the tunnel extension as the connection manager publishes it and the home screen
// shows it. Two failed states are equal when their messages are.
struct SystemExtensionState {
    Q_GADGET
public:
    enum class Kind { Unknown, Activating, Active, NeedsApproval, NeedsReboot, Failed };
    Q_ENUM(Kind)
    Kind kind = Kind::Unknown;
    QString message; // Failed only: the text shown to the user

    static SystemExtensionState failed(const QString &message) { return {Kind::Failed, message}; }
    friend bool operator==(const SystemExtensionState &a, const SystemExtensionState &b)
    {
        return a.kind == b.kind && (a.kind != Kind::Failed || a.message == b.message);
    }
};

enum class SystemExtensionOutcome { Completed, NeedsUserApproval, WillCompleteAfterReboot };

// The user-facing error of an activation or a location check.
struct SysExtError {
    enum class Kind { NotInApplications, Failed, Translocated };
    Kind kind = Kind::Failed;
    QString path;                  // NotInApplications: the application's path (not shown)
    int code = 0;                  // Failed: the layer's error code
    QString underlyingDescription; // Failed: the error's own description

    // `osMajor` picks the wording of the approval instruction.
    QString description(int osMajor) const;
    QString description() const;
    friend bool operator==(const SysExtError &, const SysExtError &) = default;
};

// How to allow the extension in the system settings; also the text of the approval notice.
QString sysextApprovalInstruction(int osMajor);

struct SystemExtensionActivation {
    std::optional<SystemExtensionOutcome> outcome; // set unless `error` is
    std::optional<SysExtError> error;
};

// What the manager runs against. Unset members mean: the shared layer, scheduler and bundle
// facts, the running application's bundle, no location requirement and no translocation (neither
// exists on this system; tests set them to exercise the checks).
struct SystemExtensionEnvironment {
    platform::sysext::SystemExtensions *extensions = nullptr;
    platform::Scheduler *scheduler = nullptr;
    platform::BundleInfo *bundleInfo = nullptr;
    QString bundleRoot;
    std::optional<QString> requiredLocationPrefix;
    std::function<bool()> isTranslocated;
};

class RequestRunner;

// The one place that talks to the system-extension layer: activation of the tunnel extension,
// queries of its installed copies (retried), the replacement decision, the version of the copy
// inside the application bundle, and the application's location check. Main thread.
class SystemExtensionManager : public QObject {
    Q_OBJECT
public:
    static constexpr auto kExtensionIdentifier = "com.velmora.macos.tunnel";

    explicit SystemExtensionManager(SystemExtensionEnvironment environment = {}, QObject *parent = nullptr);
    ~SystemExtensionManager() override;

    static SystemExtensionManager &shared();
    static void setShared(SystemExtensionManager *manager);

    QString extensionIdentifier() const { return m_identifier; }

    // Whether the installed, enabled copy has the version of the copy inside the application
    // (true when that version cannot be read). Copies waiting for approval or being uninstalled
    // do not count. A query that fails three times (1 s apart) gives the negative answer.
    QCoro::Task<bool> isCurrentVersionInstalled();
    QCoro::Task<bool> isExtensionActive();
    QCoro::Task<std::optional<QString>> installedVersion();

    // One activation request; not retried.
    QCoro::Task<SystemExtensionActivation> activate();

    // "CFBundleVersion" of the extension copy inside the application bundle, when it is text.
    std::optional<QString> expectedExtensionVersion() const;

    bool isTranslocated() const;
    // Translocated first, then the required location; none when the application may run here.
    std::optional<SysExtError> checkAppLocation() const;

    // The runner of the request most recently started, while it runs.
    std::shared_ptr<RequestRunner> activeRunner() const { return m_activeRunner; }

private:
    QCoro::Task<std::optional<QList<platform::sysext::ExtensionProperties>>> enabledCopies();
    QString bundleRoot() const;

    SystemExtensionEnvironment m_env;
    QString m_identifier;
    std::shared_ptr<RequestRunner> m_activeRunner;
};

// The delegate of one request: turns the layer's answers into one result and decides whether an
// installed copy is replaced.
class RequestRunner : public platform::sysext::RequestDelegate, public std::enable_shared_from_this<RequestRunner> {
public:
    using PropertiesResult = std::pair<std::optional<QList<platform::sysext::ExtensionProperties>>,
                                       std::optional<platform::sysext::SystemExtensionError>>;

    // The layer must outlive the request.
    QCoro::Task<SystemExtensionActivation> run(platform::sysext::SystemExtensions &extensions, QString identifier);
    // The installed copies, or the layer's error unchanged.
    QCoro::Task<PropertiesResult> properties(platform::sysext::SystemExtensions &extensions, QString identifier);

    platform::sysext::ReplacementAction
    actionForReplacing(const platform::sysext::ExtensionProperties &existing,
                       const platform::sysext::ExtensionProperties &replacement) override;
    void requestNeedsUserApproval() override;
    void requestDidFinish(platform::sysext::RequestResult result) override;
    void requestDidFail(const platform::sysext::SystemExtensionError &error) override;
    void requestFoundProperties(const QList<platform::sysext::ExtensionProperties> &properties) override;

private:
    void finish(SystemExtensionActivation result);

    std::function<void(SystemExtensionActivation)> m_outcomeCont;
    std::function<void(PropertiesResult)> m_propsCont;
    bool m_finished = false;
};

} // namespace tunnel
