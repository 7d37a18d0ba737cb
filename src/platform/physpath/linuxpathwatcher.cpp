/*
 * Works out the machine's current network path from the kernel's link, address and route tables,
 * and reports it again after those tables change. A snapshot takes two steps: netlink dumps fill a
 * Tables value, then pathFrom() keeps the links that are up, addressed and admitted by the filter
 * and looks for default routes leaving through them. A running watcher holds a second, subscribed
 * netlink socket whose messages serve only as a wake-up: their content is dropped and the tables
 * are dumped afresh. Link types come from files under a sysfs root that the factory hands to each
 * watcher.
 */
#include "platform/physpath/pathwatcher.h"

#include <QFileInfo>
#include <QSet>
#include <QtEndian>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QSocketNotifier>
#include <QTimer>

#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>

namespace platform::physpath {

namespace {

// Not owned: whoever sets it keeps it alive while shared() may return it. Null selects the
// built-in factory.
PathWatcherFactory *g_sharedPathWatchers = nullptr;

struct Link {
    int index = 0;
    QString name;
    unsigned flags = 0;
};

// One way out for a default route; a multipath route becomes several of these, one for each next
// hop.
struct Route {
    int oif = 0;
    QString gateway;
    bool v6 = false;
};

// The parts come from separate dumps, so they can be moments apart. pathFrom() joins them by
// interface index, and an index without a partner drops out.
struct Tables {
    QMap<int, Link> links;
    QSet<int> addressed; // links with an IPv4 or a global IPv6 address
    QList<Route> defaultRoutes;
};

// Owns one route netlink descriptor. With groups 0 it serves request and answer; with a group mask
// the kernel also sends it change notices. A failed socket or bind leaves the descriptor at -1,
// which dump() and start() check for.
class NetlinkSocket {
public:
    explicit NetlinkSocket(unsigned groups = 0)
    {
        m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (m_fd < 0) return;
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = groups;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~NetlinkSocket()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;
    int fd() const { return m_fd; }

    // Sends a dump request and hands every answer message to `each` until the dump is done.
    bool dump(quint16 type, unsigned char family, const std::function<void(const nlmsghdr *)> &each)
    {
        if (m_fd < 0) return false;
        struct {
            nlmsghdr header;
            rtgenmsg body;
        } request{};
        request.header.nlmsg_len = sizeof request;
        request.header.nlmsg_type = type;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        // A fresh number for each request lets the loop below skip answers left over from an
        // earlier dump on the same socket. readTables() makes four dumps on one socket, numbered 1
        // to 4.
        request.header.nlmsg_seq = ++m_seq;
        request.body.rtgen_family = family;
        if (::send(m_fd, &request, sizeof request, 0) < 0) return false;
        alignas(nlmsghdr) char buffer[32768];
        // An answer can span several datagrams, each holding several messages, so the end of a
        // buffer is not the end of the dump; NLMSG_DONE is.
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            int left = int(n);
            // The netlink walk compares the header's unsigned length with the signed count left.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
            for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_seq != m_seq) continue;
                if (h->nlmsg_type == NLMSG_DONE) return true;
                if (h->nlmsg_type == NLMSG_ERROR) return false;
                each(h);
            }
#pragma GCC diagnostic pop
        }
    }

private:
    int m_fd = -1;
    quint32 m_seq = 0;
};

QString addressText(const void *data, int length)
{
    // This QHostAddress constructor takes host byte order while netlink carries network order: the
    // bytes 192, 168, 1, 1 are read as 0xC0A80101 and print as 192.168.1.1. The 16 bytes of an
    // IPv6 address are taken as they stand.
    if (length == 4) return QHostAddress(qFromBigEndian<quint32>(data)).toString();
    if (length == 16) return QHostAddress(static_cast<const quint8 *>(data)).toString();
    return {};
}

void readRoute(const nlmsghdr *h, Tables &tables)
{
    const auto *rt = static_cast<const rtmsg *>(NLMSG_DATA(h));
    // A destination prefix of length 0 matches every address, which makes it a default route. The
    // type test drops blackhole, unreachable and similar routes, which lead nowhere.
    if (rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST) return;
    Route route;
    route.v6 = rt->rtm_family == AF_INET6;
    QList<Route> hops;
    int length = int(RTM_PAYLOAD(h));
    for (auto *a = RTM_RTA(rt); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        if (a->rta_type == RTA_OIF) route.oif = *static_cast<const int *>(RTA_DATA(a));
        if (a->rta_type == RTA_GATEWAY) route.gateway = addressText(RTA_DATA(a), int(RTA_PAYLOAD(a)));
        if (a->rta_type == RTA_MULTIPATH) {
            int left = int(RTA_PAYLOAD(a));
            // The count is lowered before the pointer moves, because both steps read the length of
            // the current hop.
            for (auto *nh = static_cast<const rtnexthop *>(RTA_DATA(a)); RTNH_OK(nh, left);
                 left -= int(NLMSG_ALIGN(nh->rtnh_len)), nh = RTNH_NEXT(nh)) {
                Route hop{nh->rtnh_ifindex, {}, route.v6};
                // What remains after the fixed 8-byte hop header is attributes: a length of 16
                // leaves 8 bytes, room for one IPv4 gateway (4 of header, 4 of address).
                int attrs = int(nh->rtnh_len) - int(sizeof *nh);
                for (auto *na = RTNH_DATA(nh); RTA_OK(na, attrs); na = RTA_NEXT(na, attrs))
                    if (na->rta_type == RTA_GATEWAY) hop.gateway = addressText(RTA_DATA(na), int(RTA_PAYLOAD(na)));
                hops.append(hop);
            }
        }
    }
    // A multipath route names its interfaces inside the hops, so its own index stays 0 and only
    // the hops are added.
    if (route.oif) tables.defaultRoutes.append(route);
    tables.defaultRoutes.append(hops);
}

Tables readTables()
{
    Tables tables;
    NetlinkSocket socket;
    socket.dump(RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr *h) {
        if (h->nlmsg_type != RTM_NEWLINK) return;
        const auto *info = static_cast<const ifinfomsg *>(NLMSG_DATA(h));
        Link link{info->ifi_index, {}, info->ifi_flags};
        int length = int(IFLA_PAYLOAD(h));
        for (auto *a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length))
            if (a->rta_type == IFLA_IFNAME) link.name = QString::fromLocal8Bit(static_cast<const char *>(RTA_DATA(a)));
        tables.links.insert(link.index, link);
    });
    socket.dump(RTM_GETADDR, AF_UNSPEC, [&](const nlmsghdr *h) {
        if (h->nlmsg_type != RTM_NEWADDR) return;
        const auto *info = static_cast<const ifaddrmsg *>(NLMSG_DATA(h));
        // A link-local IPv6 address does not count, since a link can have one without any network
        // behind it.
        if (info->ifa_family == AF_INET || (info->ifa_family == AF_INET6 && info->ifa_scope == RT_SCOPE_UNIVERSE))
            tables.addressed.insert(int(info->ifa_index));
    });
    for (unsigned char family : {AF_INET, AF_INET6})
        socket.dump(RTM_GETROUTE, family, [&](const nlmsghdr *h) {
            if (h->nlmsg_type == RTM_NEWROUTE) readRoute(h, tables);
        });
    return tables;
}

PathInfo pathFrom(const Tables &tables, const PathFilter &filter, const QString &sysfsRoot)
{
    PathInfo path;
    QMap<int, InterfaceType> usable;
    for (const Link &link : tables.links) {
        // IFF_UP is the administrator's setting, IFF_RUNNING the working state: an enabled port
        // with no cable has the first without the second.
        const bool up = (link.flags & IFF_UP) && (link.flags & IFF_RUNNING) && !(link.flags & IFF_LOOPBACK);
        if (!up || !tables.addressed.contains(link.index)) continue;
        const InterfaceType type = LinuxPathWatcherFactory::interfaceType(sysfsRoot, link.name);
        if (!filter.admits(type)) continue;
        usable.insert(link.index, type);
        path.interfaces.append({link.name, link.index, type});
    }
    bool routed = false;
    bool cellularFirst = false;
    // IPv4 routes are looked at first, and the first usable route decides whether the path is
    // expensive. With IPv4 over Wi-Fi and IPv6 over cellular the path is not expensive, yet both
    // gateways are listed.
    for (bool v6 : {false, true})
        for (const Route &route : tables.defaultRoutes) {
            if (route.v6 != v6 || !usable.contains(route.oif)) continue;
            if (!routed) cellularFirst = usable.value(route.oif) == InterfaceType::Cellular;
            routed = true;
            // A route without a gateway, as on a point-to-point link, still makes the path
            // satisfied.
            if (!route.gateway.isEmpty() && !path.gateways.contains(route.gateway)) path.gateways.append(route.gateway);
        }
    path.status = routed ? PathStatus::Satisfied : PathStatus::Unsatisfied;
    path.isExpensive = cellularFirst;
    return path;
}

class LinuxPathWatcher final : public PathWatcher {
public:
    LinuxPathWatcher(PathFilter filter, QString sysfsRoot) : m_filter(filter), m_sysfsRoot(std::move(sysfsRoot))
    {
        // A zero-interval single shot folds a burst of notices into one report: restarting a
        // pending timer adds no second timeout.
        m_coalesce.setSingleShot(true);
        m_coalesce.setInterval(0);
        connect(&m_coalesce, &QTimer::timeout, this, [this] {
            if (m_watching) emit pathUpdated(currentPath());
        });
    }

    void start() override
    {
        if (m_watching) return;
        m_watching = true;
        m_events = std::make_unique<NetlinkSocket>(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                                                   RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
        if (m_events->fd() >= 0) {
            m_notifier = new QSocketNotifier(m_events->fd(), QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, [this] {
                char buffer[8192];
                // Emptying the socket keeps the notifier from firing again for the same notices.
                // MSG_DONTWAIT ends the loop, as the descriptor itself is blocking. A notice cut
                // off by the buffer does no harm, since nothing reads it.
                while (::recv(m_events->fd(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                }
                m_coalesce.start();
            });
        }
        // The first report comes on a later turn, like every other.
        m_coalesce.start();
    }

    void cancel() override
    {
        m_watching = false;
        m_coalesce.stop();
        if (m_notifier) {
            // Must come before the socket closes below: the notifier watches that descriptor,
            // whose number another file could take over, and deleteLater() frees it only on a
            // later turn.
            m_notifier->setEnabled(false);
            m_notifier->deleteLater();
            m_notifier = nullptr;
        }
        m_events.reset();
    }

    // Dumps the tables on every call, so it works before start() and after cancel() too, and it
    // blocks while the kernel answers.
    PathInfo currentPath() const override { return pathFrom(readTables(), m_filter, m_sysfsRoot); }

private:
    const PathFilter m_filter;
    const QString m_sysfsRoot;
    bool m_watching = false;
    std::unique_ptr<NetlinkSocket> m_events;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_coalesce;
};

// A file that cannot be opened reads as empty, so a missing "type" becomes 0 in interfaceType()
// and matches neither loopback nor Ethernet.
QByteArray readSmall(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.read(4096);
}

} // namespace

bool PathInfo::uses(InterfaceType type) const
{
    return std::any_of(interfaces.begin(), interfaces.end(), [type](const NetInterface &i) { return i.type == type; });
}

bool PathFilter::admits(InterfaceType type) const
{
    // A required type overrides the default exclusions, so a filter can ask for Other, which is
    // how a virtual link gets admitted.
    if (required) return type == *required;
    return type != InterfaceType::Other && type != InterfaceType::Loopback;
}

// The order of the tests matters: Wi-Fi links also carry the Ethernet type, and a cellular link
// may have no Ethernet header, so both are recognised before that type is examined.
InterfaceType LinuxPathWatcherFactory::interfaceType(const QString &sysfsRoot, const QString &name)
{
    const QString dir = sysfsRoot + QLatin1Char('/') + name;
    const int arpType = readSmall(dir + QStringLiteral("/type")).trimmed().toInt();
    if (arpType == ARPHRD_LOOPBACK) return InterfaceType::Loopback;
    QByteArray devtype;
    for (const QByteArray &line : readSmall(dir + QStringLiteral("/uevent")).split('\n'))
        if (line.startsWith("DEVTYPE=")) devtype = line.mid(8).trimmed();
    if (devtype == "wlan" || QFileInfo::exists(dir + QStringLiteral("/wireless")) ||
        QFileInfo::exists(dir + QStringLiteral("/phy80211")))
        return InterfaceType::Wifi;
    if (devtype == "wwan") return InterfaceType::Cellular;
    // WireGuard, tun and other links without an Ethernet header are virtual: the tunnel's own.
    if (arpType != ARPHRD_ETHER || devtype == "wireguard" || QFileInfo::exists(dir + QStringLiteral("/tun_flags")))
        return InterfaceType::Other;
    // Whatever has an Ethernet header and none of the marks above ends here, a bridge included.
    return InterfaceType::WiredEthernet;
}

std::unique_ptr<PathWatcher> LinuxPathWatcherFactory::create(PathFilter filter)
{
    return std::make_unique<LinuxPathWatcher>(filter, m_sysfsRoot);
}

PathWatcherFactory &PathWatcherFactory::shared()
{
    // Checked on each call, so setShared(nullptr) brings the built-in factory back.
    if (g_sharedPathWatchers) return *g_sharedPathWatchers;
    static LinuxPathWatcherFactory factory;
    return factory;
}

void PathWatcherFactory::setShared(PathWatcherFactory *factory)
{
    g_sharedPathWatchers = factory;
}

} // namespace platform::physpath
