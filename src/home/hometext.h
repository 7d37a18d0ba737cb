#pragma once

#include <QList>
#include <QString>

#include <optional>

// Small text helpers of the home screen, shared with the Modes screen and the widget. Pure.
namespace home {

// The traffic line's byte count: "0 B", "1023 B", "1.50 KB", "2.00 MB", "1.00 GB" (1 K = 1024).
QString formatBytes(quint64 bytes);

// The first entry that is not empty after trimming white space and line breaks, trimmed.
std::optional<QString> trimmedServerMessage(const QList<std::optional<QString>> &candidates);

// The first present entry that is not empty, unchanged.
std::optional<QString> firstNonEmpty(const QList<std::optional<QString>> &candidates);

// `text` when it is present and not empty, else `fallback`.
inline QString nonEmptyOr(const std::optional<QString> &text, const QString &fallback)
{
    return text && !text->isEmpty() ? *text : fallback;
}

// `text` when it is present and holds more than white space and line breaks (kept untrimmed),
// else `fallback`.
inline QString usableOr(const std::optional<QString> &text, const QString &fallback)
{
    return text && !text->trimmed().isEmpty() ? *text : fallback;
}

} // namespace home
