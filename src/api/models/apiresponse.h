#pragma once

#include "api/models/faqitem.h"
#include "api/models/infoalert.h"
#include "api/models/mainconfig.h"
#include "api/models/netprofileconfig.h"
#include "api/models/optionsconfig.h"
#include "api/models/routingconfig.h"
#include "api/models/serviceuser.h"
#include "api/models/subpanel.h"
#include "api/models/supportconfig.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

#include <optional>

namespace api {

namespace json {
class TextWriter;
}

// The answer of the "main" endpoint: the whole server-side configuration of the client, also
// cached as JSON and read back at the next start.
//
// Decoding fails only when the answer is not an object, when "main" is missing, null or not an
// object, or when "tariffs", "faq" or "service_user" holds a value its record rejects. A damaged
// "info" gives the empty alert. "routing", "sub_panel" and "support_config" are taken from the top
// level, else from inside "main"; "net_profile" from inside "main", else from the top level; a
// damaged one is dropped. Encoding writes every present block at the top level, so decoding the
// encoded copy gives back the same value.
struct APIResponse {
    MainConfig main;
    InfoAlert info;
    std::optional<OptionsConfig> options;
    std::optional<QList<FAQItem>> faq;
    std::optional<ServiceUser> serviceUser;
    std::optional<RoutingConfig> routing;
    std::optional<SubPanel> subPanel;
    std::optional<SupportConfig> supportConfig;
    std::optional<NetProfileConfig> netProfile;

    static std::optional<APIResponse> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;

    // The JSON text forms, for the wire and the cached copy.
    static std::optional<APIResponse> fromJsonData(const QByteArray &data);
    QByteArray toJsonData() const;
};

} // namespace api
