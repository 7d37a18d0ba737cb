#pragma once

#include <QString>

#include <optional>

namespace platform {

// Facts about the running application and the machine it runs on.
class BundleInfo {
public:
    struct OsVersion {
        int major = 0;
        int minor = 0;
        int patch = 0;
    };

    virtual ~BundleInfo() = default;
    // The application's short version ("1.0.0"); absent when the build did not record one.
    virtual std::optional<QString> shortVersion() const = 0;
    // The build number; absent when the build did not record one.
    virtual std::optional<QString> buildVersion() const = 0;
    // The operating system's version as three numbers (missing parts are 0).
    virtual OsVersion osVersion() const = 0;
    // The hardware name reported by uname(2) ("x86_64"); may be empty.
    virtual QString machine() const = 0;

    static BundleInfo &shared();
    static void setShared(BundleInfo *info);
};

// The application's marketing version: the shared bundle's short version, unchanged (also when
// empty), or "3.0.0" when the build recorded none. Sent with API requests and shown in settings.
QString currentAppVersion();

// The values recorded at build time and read from this system.
class SystemBundleInfo final : public BundleInfo {
public:
    std::optional<QString> shortVersion() const override;
    std::optional<QString> buildVersion() const override;
    OsVersion osVersion() const override;
    QString machine() const override;

    // "12", "22.04", "6.1.0-18-amd64" -> numbers; anything after the numbers is ignored.
    static OsVersion parseVersion(const QString &text);
};

} // namespace platform
