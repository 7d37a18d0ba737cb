#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// The stand-in for the system-extension framework: properties of the installed copies of an
// extension and activation requests that install (or replace) the copy inside the application
// bundle, answered through a delegate. Delegate calls arrive on the main thread, always on a later
// turn of the event loop than the submit.
namespace platform::sysext {

struct ExtensionProperties {
    QString bundleIdentifier;
    QString bundleVersion;
    QString bundleShortVersion;
    bool isAwaitingUserApproval = false;
    bool isUninstalling = false;
    bool operator==(const ExtensionProperties &) const = default;
};

enum class ReplacementAction { Cancel, Replace };

// The result of a finished activation request (raw values as the framework's).
enum class RequestResult : int { Completed = 0, WillCompleteAfterReboot = 1 };

struct SystemExtensionError {
    static constexpr auto kDomain = "OSSystemExtensionErrorDomain";
    enum Code : int {
        Unknown = 1,
        MissingEntitlement = 2,
        UnsupportedParentBundleLocation = 3,
        ExtensionNotFound = 4,
        ExtensionMissingIdentifier = 5,
        DuplicateExtensionIdentifier = 6,
        UnknownExtensionCategory = 7,
        CodeSignatureInvalid = 8,
        ValidationFailed = 9,
        ForbiddenBySystemPolicy = 10,
        RequestCanceled = 11,
        RequestSuperseded = 12,
        AuthorizationRequired = 13,
    };
    int code = Unknown;
    QString description;
};

class RequestDelegate {
public:
    virtual ~RequestDelegate() = default;
    // An activation found an installed copy: replace it with the bundled one, or cancel (the
    // request then fails with RequestCanceled).
    virtual ReplacementAction actionForReplacing(const ExtensionProperties &existing,
                                                 const ExtensionProperties &replacement) = 0;
    virtual void requestNeedsUserApproval() = 0;
    virtual void requestDidFinish(RequestResult result) = 0;
    virtual void requestDidFail(const SystemExtensionError &error) = 0;
    virtual void requestFoundProperties(const QList<ExtensionProperties> &properties) = 0;
};

class SystemExtensions : public QObject {
    Q_OBJECT
public:
    // The layer keeps `delegate` until the request has ended.
    virtual void submitActivationRequest(const QString &identifier, std::shared_ptr<RequestDelegate> delegate) = 0;
    virtual void submitPropertiesRequest(const QString &identifier, std::shared_ptr<RequestDelegate> delegate) = 0;

    static SystemExtensions &shared();
    static void setShared(SystemExtensions *instance);
};

// Installing copies the extension folder out of the application bundle into the private
// installed-extensions folder, where tunnel sessions start it. No approval or reboot is ever needed.
class LinuxSystemExtensions final : public SystemExtensions {
    Q_OBJECT
public:
    // `bundleRoot`: the application bundle; default applicationBundleRoot().
    explicit LinuxSystemExtensions(QString bundleRoot = QString());

    void submitActivationRequest(const QString &identifier, std::shared_ptr<RequestDelegate> delegate) override;
    void submitPropertiesRequest(const QString &identifier, std::shared_ptr<RequestDelegate> delegate) override;

private:
    QString m_bundleRoot;
};

// Reads an extension folder's Info.plist; none when it is missing or has no text CFBundleVersion.
std::optional<ExtensionProperties> readExtensionProperties(const QString &extensionDirectory);

} // namespace platform::sysext
