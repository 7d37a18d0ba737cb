#pragma once

#include <QString>

#include <optional>

// Pure text functions over WireGuard configurations in wg-quick form. No state; any thread.
namespace tunnel {

// A form of the configuration that ignores case of headers and keys, blanks, comments, the order of
// lines within a section and the order of the entries of Address, DNS and AllowedIPs. Only for
// comparing; the stored form is normalizedWgQuickConfig().
QString canonicalWgConfig(const QString &text);

// None when the two texts are equivalent; otherwise "structure" or the name of the first setting
// (in code-point order) that differs.
std::optional<QString> wgConfigDifference(const QString &a, const QString &b);

// The host of the first Endpoint line (key in any case), or none. A bracketed value is returned whole.
std::optional<QString> wgEndpoint(const QString &text);

// The form in which a configuration is stored in the tunnel profile: trimmed lines, "key = value",
// runs of empty lines collapsed, no leading or trailing empty lines, no final line feed.
QString normalizedWgQuickConfig(const QString &text);

// The server address written into the tunnel profile for a normalised configuration: the host of
// the first line that begins with "Endpoint" (exact case), without port. A bracketed IPv6 address is
// given without its brackets. None when there is no such line.
std::optional<QString> profileServerAddress(const QString &normalizedConfig);

} // namespace tunnel
