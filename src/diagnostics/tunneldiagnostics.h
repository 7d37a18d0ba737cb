#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The tunnel extension's own diagnostic files ("session.rec", "hb.rec", "events.1.log",
// "events.log" in the group container's "diag" folder), as they go into the log export. Every
// line is rewritten token by token first: addresses and every character outside a small safe set
// disappear, so nothing the extension recorded about the user's network leaves the machine.
class TunnelDiagnostics {
public:
    static constexpr int kMaxEventLines = 1500;

    // The sections of the export block joined by "\n" with a final "\n"; absent when the folder
    // is absent or none of the files gives a section.
    static std::optional<QString> text(const std::optional<QString> &folder, int maxEventLines);

    // One element per non-empty line of `text`, each rewritten.
    static QStringList sanitizeLines(const QString &text);
    // A token without spaces: key=value tokens keep their key, "=" and the separators "/", ","
    // and "=" of the value; every other piece is reduced to its allowed characters, cut to 32,
    // and replaced by "-" when it is empty or looks like an address.
    static QString sanitizeToken(const QString &token);
    static QString keepAllowedCharacters(const QString &text);
    static bool looksLikeAddress(const QString &text);
    static bool hasNonAddressCharacter(const QString &text);
    static QStringList lastLines(const QStringList &lines, int count);
};
