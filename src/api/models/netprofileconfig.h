#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace api {

namespace json {
class TextWriter;
}

// The server's network profile for the tunnel's obfuscation transport ("net_profile"). Read with
// forgiving rules that never fail a block: integers also from numeric text or truncated
// fractions, flags also from integers and words such as "yes", integer lists drop the elements
// they cannot read. Only a value that is not an object fails the profile.
struct NetHeader {
    std::optional<QList<qint64>> idA;
    std::optional<QList<qint64>> idB;
    std::optional<QString> spin;
    std::optional<QList<qint64>> padA;
    std::optional<QList<qint64>> padB;
    std::optional<qint64> padFirst;
    std::optional<qint64> mtu;
    std::optional<qint64> mtuCap;
    std::optional<qint64> version;

    static std::optional<NetHeader> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

struct NetTiming {
    std::optional<qint64> jitter;
    std::optional<QList<qint64>> rekey;
    std::optional<qint64> rtxBase;
    std::optional<qint64> rtxCap;
    std::optional<qint64> rtxGiveup;
    std::optional<qint64> version;

    static std::optional<NetTiming> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

struct NetPorts {
    std::optional<QString> pool;
    std::optional<bool> enabled;
    std::optional<bool> onFail;
    std::optional<qint64> intervalMin;
    std::optional<qint64> intervalMax;
    std::optional<qint64> failCount;
    std::optional<bool> autoselect;
    std::optional<qint64> silenceTimeout;

    static std::optional<NetPorts> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

struct NetSettings {
    std::optional<qint64> mode;
    std::optional<QString> modePool;
    std::optional<bool> featureA;
    std::optional<bool> featureB;
    std::optional<NetHeader> header;
    std::optional<NetTiming> timing;
    std::optional<NetPorts> ports;

    static std::optional<NetSettings> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

struct NetProfileConfig {
    qint64 version = 1;
    bool access = false;
    bool lockAll = false;
    std::optional<NetSettings> settings;
    QStringList overridable;

    static std::optional<NetProfileConfig> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// The mode-pool items the tunnel knows.
inline const QStringList allowedModePoolItems = {
    QStringLiteral("0"),         QStringLiteral("1"),       QStringLiteral("2"),      QStringLiteral("3"),
    QStringLiteral("QUIC_MAIN"), QStringLiteral("QUIC_V2"), QStringLiteral("LEGACY"), QStringLiteral("STUN")};

// Tunnel lines ("key=value", no spaces) built from the settings. Callers join them with "\n".
QStringList netProfileDeviceLines(const NetSettings &settings);
QStringList netProfilePeerLines(const NetSettings &settings);

// "off", or the pool's items upper-cased and joined with ","; absent when the text is not a
// usable pool.
std::optional<QString> normalizedModePool(const std::optional<QString> &text);
bool modePoolContainsStun(const QString &pool);
// "off" or "random"; absent for any other text.
std::optional<QString> normalizedSpin(const std::optional<QString> &text);

} // namespace api
