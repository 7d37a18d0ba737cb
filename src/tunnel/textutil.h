#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Small text helpers shared by the configuration and status readers.
namespace tunnel {

// Splits at every line-break character (LF, VT, FF, CR, NEL, LS, PS), keeping empty lines.
QStringList splitAtNewlines(const QString &text);

// Trims spaces and tabs only.
QString trimBlanks(const QString &text);

// Trims white space that is not a line break (spaces, tabs and the other space separators).
QString trimSpaces(const QString &text);

// Sorts in ascending Unicode code-point order.
void sortByCodePoint(QStringList &list);

// An optional "+" or "-" followed by one or more ASCII digits and nothing else, within the range
// of a signed 64-bit integer.
std::optional<qint64> parseInt64Strict(const QString &text);

} // namespace tunnel
