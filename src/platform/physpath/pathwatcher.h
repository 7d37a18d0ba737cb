#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The machine's network path as the kernel's routing tables and links show it: which interfaces
// are usable, of which kind, and through which gateways the default routes leave.
namespace platform::physpath {

// Interface kinds. A WireGuard, tun, ppp or other virtual point-to-point link is `other`; so is
// every kind the machine cannot tell.
enum class InterfaceType { Wifi, Cellular, WiredEthernet, Loopback, Other };

struct NetInterface {
    QString name;
    int index = 0;
    InterfaceType type = InterfaceType::Other;
    bool operator==(const NetInterface &) const = default;
};

enum class PathStatus { Satisfied, Unsatisfied, RequiresConnection };

struct PathInfo {
    PathStatus status = PathStatus::Unsatisfied;
    // The usable interfaces (up, with carrier) that the watcher's filter admits, in index order.
    QList<NetInterface> interfaces;
    // Gateways of the default routes through those interfaces, IPv4 first, in the kernel's order.
    QStringList gateways;
    bool isExpensive = false;
    bool isConstrained = false;
    // Why the path is unusable, when the system says so: "cellularDenied", "wifiDenied",
    // "localNetworkDenied" or "unknown".
    std::optional<QString> unsatisfiedReason;

    bool uses(InterfaceType type) const;
};

// Which interfaces a watcher looks at: all but `other` (and loopback), or one type only.
struct PathFilter {
    std::optional<InterfaceType> required; // none: every type but `other`
    static PathFilter physical() { return {}; }
    static PathFilter only(InterfaceType type) { return {type}; }
    bool admits(InterfaceType type) const;
};

// One watch over the path. After start() it reports the path once and again on every change of
// links, addresses or routes (possibly with the same content). Reports arrive on the thread the
// watcher lives in. currentPath() works also before start() and after cancel().
class PathWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;
    virtual void cancel() = 0;
    virtual PathInfo currentPath() const = 0;

signals:
    void pathUpdated(const platform::physpath::PathInfo &path);
};

class PathWatcherFactory {
public:
    virtual ~PathWatcherFactory() = default;
    // The caller owns the watcher.
    virtual std::unique_ptr<PathWatcher> create(PathFilter filter) = 0;

    static PathWatcherFactory &shared();
    static void setShared(PathWatcherFactory *factory);
};

// rtnetlink: a dump of links, addresses and routes per read, and a subscription to their change
// messages; the interface kind comes from /sys/class/net (`sysfsRoot` for tests).
class LinuxPathWatcherFactory final : public PathWatcherFactory {
public:
    explicit LinuxPathWatcherFactory(QString sysfsRoot = QStringLiteral("/sys/class/net"))
        : m_sysfsRoot(std::move(sysfsRoot))
    {
    }
    std::unique_ptr<PathWatcher> create(PathFilter filter) override;
    // The kind of the named interface as sysfs describes it.
    static InterfaceType interfaceType(const QString &sysfsRoot, const QString &name);

private:
    QString m_sysfsRoot;
};

} // namespace platform::physpath

Q_DECLARE_METATYPE(platform::physpath::PathInfo)
