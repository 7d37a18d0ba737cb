#include "platform/autostart/autostart.h"

#include "platform/paths/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace platform {

namespace {

QString defaultConfigHome()
{
    const QString env = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!env.isEmpty() && QDir::isAbsolutePath(env)) return env;
    return QDir::homePath() + QStringLiteral("/.config");
}

} // namespace

XdgAutostart::XdgAutostart(QString command, QString configHome, QString name) : m_command(std::move(command))
{
    if (configHome.isEmpty()) configHome = defaultConfigHome();
    m_path = configHome + QStringLiteral("/autostart/") + name + QStringLiteral(".desktop");
}

QString XdgAutostart::execLine(const QStringList &arguments)
{
    // An argument holding anything but these is quoted, with the double quote, backquote, dollar
    // sign and backslash escaped by a backslash inside the quotes. The value as a whole is then
    // escaped as every string value of a desktop entry is (a backslash doubled, line breaks and
    // tabs as backslash-n, -t, -r), and a literal percent sign is written twice.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=+,@-]+$"));
    QStringList out;
    for (QString a : arguments) {
        if (!plain.match(a).hasMatch()) {
            a.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
                .replace(QLatin1Char('"'), QStringLiteral("\\\""))
                .replace(QLatin1Char('`'), QStringLiteral("\\`"))
                .replace(QLatin1Char('$'), QStringLiteral("\\$"));
            a = QLatin1Char('"') + a + QLatin1Char('"');
        }
        a.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
            .replace(QLatin1Char('\n'), QStringLiteral("\\n"))
            .replace(QLatin1Char('\t'), QStringLiteral("\\t"))
            .replace(QLatin1Char('\r'), QStringLiteral("\\r"))
            .replace(QLatin1Char('%'), QStringLiteral("%%"));
        out << a;
    }
    // Launchers look the program up before they expand the percent signs, so a program whose path
    // holds one is started through env, which they find on the path.
    if (!arguments.isEmpty() && arguments.constFirst().contains(QLatin1Char('%'))) out.prepend(QStringLiteral("env"));
    return out.join(QLatin1Char(' '));
}

Autostart::Status XdgAutostart::status() const
{
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly)) return Status::NotRegistered;
    const QList<QByteArray> lines = f.read(64 * 1024).split('\n');
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return Status::NotRegistered;
    }
    return Status::Enabled;
}

bool XdgAutostart::registerApp()
{
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) return false;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Velmora\n"
                                         "Exec=%1\n"
                                         "Icon=velmora\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(m_command);
    return paths::writeFileAtomically(m_path, entry.toUtf8());
}

bool XdgAutostart::unregisterApp()
{
    QFile f(m_path);
    if (!f.exists()) return true;
    return f.remove();
}

} // namespace platform
