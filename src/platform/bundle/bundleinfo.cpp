/*
 * Answers version and hardware questions through one replaceable provider: the installed one if
 * set, otherwise a built-in one that reads build-time macros, Qt's system information and uname.
 */
#include "platform/bundle/bundleinfo.h"

#include <QRegularExpression>
#include <QSysInfo>

#include <cstring>
#include <sys/utsname.h>

namespace platform {

namespace {
BundleInfo *g_info = nullptr;

std::optional<QString> recorded(const char *value)
{
    const QString text = QString::fromUtf8(value);
    // Absent rather than empty, so that value_or in currentAppVersion takes its fallback.
    if (text.isEmpty()) return std::nullopt;
    return text;
}
} // namespace

BundleInfo &BundleInfo::shared()
{
    static SystemBundleInfo system;
    return g_info ? *g_info : system;
}

void BundleInfo::setShared(BundleInfo *info)
{
    // Not owned: the object must outlive its use here. Null brings the built-in provider back.
    g_info = info;
}

QString currentAppVersion()
{
    return BundleInfo::shared().shortVersion().value_or(QStringLiteral("3.0.0"));
}

std::optional<QString> SystemBundleInfo::shortVersion() const
{
    return recorded(VELMORA_APP_VERSION);
}

std::optional<QString> SystemBundleInfo::buildVersion() const
{
    return recorded(VELMORA_APP_BUILD);
}

BundleInfo::OsVersion SystemBundleInfo::osVersion() const
{
    // The distribution's release ("12" on Debian 12); the kernel release when there is none.
    QString text = QSysInfo::productVersion();
    if (text.isEmpty() || text == QLatin1String("unknown")) text = QSysInfo::kernelVersion();
    return parseVersion(text);
}

QString SystemBundleInfo::machine() const
{
    struct utsname info {};
    if (::uname(&info) != 0) return {};
    return QString::fromUtf8(info.machine, int(::strnlen(info.machine, sizeof info.machine)));
}

BundleInfo::OsVersion SystemBundleInfo::parseVersion(const QString &text)
{
    // Groups that did not match convert to 0: "22.04" gives 22, 4, 0 and "6.1.0-18-amd64" gives 6,
    // 1, 0. Text that does not start with a digit leaves all three at 0.
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    OsVersion v;
    const auto m = numbers.match(text.trimmed());
    if (!m.hasMatch()) return v;
    v.major = m.captured(1).toInt();
    v.minor = m.captured(2).toInt();
    v.patch = m.captured(3).toInt();
    return v;
}

} // namespace platform
