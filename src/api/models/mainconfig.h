#pragma once

#include "api/models/homeofferconfig.h"
#include "api/models/iosfixesconfig.h"
#include "api/models/migrationconfig.h"
#include "api/models/smartstatusconfig.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace api {

namespace json {
class TextWriter;
}

// The "main" block of the main configuration. Lenient: every field is optional and a damaged one
// (the strict nested blocks `smartStatus` and `iosFixes` included) is simply absent; only a value
// that is not an object fails. The GeoIP bypass flag is read from "geop", else from
// "geo_bypass_enabled", and always written under "geop".
struct MainConfig {
    std::optional<bool> isActive;
    std::optional<QString> switchState;
    std::optional<QString> mainText;
    std::optional<QString> mainTitle;
    std::optional<QString> buttonType;
    std::optional<QString> buttonText;
    std::optional<QString> buttonLink;
    std::optional<QString> alertMessage;
    std::optional<QString> keyData;
    std::optional<QString> keyIP;
    std::optional<QString> activation;
    std::optional<qint64> deactivateType;
    std::optional<qint64> telegramType;
    std::optional<bool> customButtonHidden;
    std::optional<QString> linkSupport;
    std::optional<QString> linkTelegram;
    std::optional<QString> linkTerms;
    std::optional<QString> linkApp;
    std::optional<QString> mainDomain;
    std::optional<QString> linkShare;
    std::optional<bool> showCompany;
    std::optional<bool> moveButton;
    std::optional<MigrationConfig> migration;
    std::optional<HomeOfferConfig> homeOffer;
    std::optional<QString> geoipVersion;
    std::optional<bool> geoBypassEnabled;
    std::optional<bool> subActive;
    std::optional<qint64> subExpireTs;
    std::optional<qint64> serverTime;
    std::optional<bool> serverChangeAutoReconnect;
    std::optional<SmartStatusConfig> smartStatus;
    std::optional<qint64> subCardAutoCollapseDays;
    std::optional<bool> subCardCollapsedDefault;
    std::optional<bool> iosFixedEnable;
    std::optional<IOSFixesConfig> iosFixes;

    static std::optional<MainConfig> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

} // namespace api
