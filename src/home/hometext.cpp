#include "home/hometext.h"

namespace home {

QString formatBytes(quint64 bytes)
{
    if (bytes == 0) return QStringLiteral("0 B");
    const double kb = double(bytes) / 1024.0;
    const double mb = kb / 1024.0;
    const double gb = mb / 1024.0;
    if (gb >= 1.0) return QString::asprintf("%.2f GB", gb);
    if (mb >= 1.0) return QString::asprintf("%.2f MB", mb);
    if (kb >= 1.0) return QString::asprintf("%.2f KB", kb);
    return QString::asprintf("%.0f B", double(bytes));
}

std::optional<QString> trimmedServerMessage(const QList<std::optional<QString>> &candidates)
{
    for (const auto &candidate : candidates) {
        if (!candidate) continue;
        const QString trimmed = candidate->trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return std::nullopt;
}

std::optional<QString> firstNonEmpty(const QList<std::optional<QString>> &candidates)
{
    for (const auto &candidate : candidates)
        if (candidate && !candidate->isEmpty()) return candidate;
    return std::nullopt;
}

} // namespace home
