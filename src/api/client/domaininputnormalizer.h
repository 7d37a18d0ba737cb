#pragma once

#include <QString>

#include <optional>

namespace api {

// Turns what users type as a site (bare hosts, whole links, internationalised names) into one
// canonical ASCII host name, and converts host names between their ASCII ("xn--") and Unicode
// forms. Pure functions; no state.
class DomainInputNormalizer {
public:
    // The lower-case ASCII host, or nothing when the input is no acceptable host.
    static std::optional<QString> normalize(const QString &input);
    // The host part for display, in Unicode form. Does not validate.
    static QString stripToHost(const QString &input);
    // Every non-ASCII label in "xn--" form; nothing when a label cannot be encoded.
    static std::optional<QString> idnaToASCII(const QString &host);
    // Every decodable "xn--" label in Unicode form; others stay as written.
    static QString idnaToUnicode(const QString &host);

    // RFC 3492 Punycode of one label (without the "xn--" prefix).
    static std::optional<QString> punycodeEncode(const QString &label);
    static std::optional<QString> punycodeDecode(const QString &encoded);
};

} // namespace api
