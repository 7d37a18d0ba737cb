/*
 * Ties the JSON keys of the smaller service answers to struct members and generates their decoders
 * and encoders from that. Each record has one constexpr table of key and member pairs, and a macro
 * expands to a fromJson and a writeJson that both use the table. A key is therefore spelled once
 * for both directions. A new member needs an entry in its table, or it is neither read nor
 * written; a new record needs a table and a macro line.
 */
#include "api/models/endpointresponses.h"

#include "api/models/jsonreader.h"

namespace api {

namespace {

using json::field;

// The keys mix styles, such as "keyData" beside "key_ip". They are the names used in the JSON, so
// they must not be evened out to match the members.
constexpr auto kKeyFields =
    std::make_tuple(field("result", &VPNKeyResponse::result), field("title", &VPNKeyResponse::title),
                    field("message", &VPNKeyResponse::message), field("keyData", &VPNKeyResponse::keyData),
                    field("key_ip", &VPNKeyResponse::keyIP), field("location", &VPNKeyResponse::location),
                    field("serverName", &VPNKeyResponse::serverName), field("expiresAt", &VPNKeyResponse::expiresAt),
                    field("alertMessage", &VPNKeyResponse::alertMessage), field("success", &VPNKeyResponse::success),
                    field("error", &VPNKeyResponse::error));

// The keys sit inside the "update" object, not at the top level of the answer; the next table
// reaches that object.
constexpr auto kUpdateInfoFields =
    std::make_tuple(field("update_type", &AppVersionResponse::UpdateInfo::updateType),
                    field("update_title", &AppVersionResponse::UpdateInfo::updateTitle),
                    field("update_message", &AppVersionResponse::UpdateInfo::updateMessage),
                    field("update_main_button", &AppVersionResponse::UpdateInfo::updateMainButton),
                    field("update_later_button", &AppVersionResponse::UpdateInfo::updateLaterButton),
                    field("update_text_after_button", &AppVersionResponse::UpdateInfo::updateTextAfterButton),
                    field("update_link", &AppVersionResponse::UpdateInfo::updateLink),
                    field("cooldown_hours", &AppVersionResponse::UpdateInfo::cooldownHours),
                    field("update_mode", &AppVersionResponse::UpdateInfo::updateMode),
                    field("in_app_update", &AppVersionResponse::UpdateInfo::inAppUpdate),
                    field("msi_url", &AppVersionResponse::UpdateInfo::msiUrl));

// The member is a record of its own, so its contents are described by the table above and handled
// by that type's fromJson and writeJson.
constexpr auto kAppVersionFields = std::make_tuple(field("update", &AppVersionResponse::update));

// Here "result" is a number and "link" a text; the kind each key accepts comes from the member's
// type, so changing a member in the header changes what decodes.
constexpr auto kActivationFields =
    std::make_tuple(field("result", &ActivationResponse::result), field("link", &ActivationResponse::link),
                    field("title", &ActivationResponse::title), field("message", &ActivationResponse::message));

// "store" is bound to an integer member, so under strict decoding a quoted number such as "1"
// fails the answer.
constexpr auto kStoreOpenFields =
    std::make_tuple(field("store", &StoreOpenResponse::store), field("link", &StoreOpenResponse::link));

// The two one-string answers share one procedure; only the key differs.
constexpr auto kPushTokenFields = std::make_tuple(field("update", &PushTokenResponse::update));
// This key and the push-token one hold plain text, although "update" in the version answer holds
// an object.
constexpr auto kSupportChatFields = std::make_tuple(field("response", &SupportChatResponse::response));

// "status" is a boolean and "result" an integer; both are kept, and neither is derived from the
// other.
constexpr auto kMoveCodeFields = std::make_tuple(
    field("status", &MoveCodeResponse::status), field("expires_min", &MoveCodeResponse::expiresMin),
    field("type_error", &MoveCodeResponse::typeError), field("wait_minutes", &MoveCodeResponse::waitMinutes),
    field("result", &MoveCodeResponse::result), field("title", &MoveCodeResponse::title),
    field("message", &MoveCodeResponse::message), field("request", &MoveCodeResponse::request));

// The entries are not in the order of the struct's members. That is harmless, because each one
// carries its own member pointer and nothing is matched by position.
constexpr auto kTransferFields = std::make_tuple(
    field("status", &TransferResponse::status), field("date_sub", &TransferResponse::dateSub),
    field("type_error", &TransferResponse::typeError), field("wait_minutes", &TransferResponse::waitMinutes),
    field("attempts_left", &TransferResponse::attemptsLeft), field("wait_sec", &TransferResponse::waitSec),
    field("wait_seconds", &TransferResponse::waitSeconds), field("result", &TransferResponse::result),
    field("title", &TransferResponse::title), field("message", &TransferResponse::message),
    field("request", &TransferResponse::request));

// "result" is bound to a plain integer rather than an optional, unlike in the tables above, so
// there is no absent state to store for it.
constexpr auto kCancelFields =
    std::make_tuple(field("result", &CancelServiceResponse::result), field("title", &CancelServiceResponse::title),
                    field("message", &CancelServiceResponse::message));

} // namespace

// Defines both conversion methods of one record. Type may be a qualified name: for
// AppVersionResponse::UpdateInfo it yields AppVersionResponse::UpdateInfo::fromJson and its
// writeJson. The fields argument must name a table declared above. Decoding is fixed to Strict
// mode here, so a record that should tolerate damaged values cannot use this macro.
#define VELMORA_STRICT_RECORD(Type, fields)                                                                            \
    std::optional<Type> Type::fromJson(const QJsonValue &value)                                                        \
    {                                                                                                                  \
        return json::decodeFields<Type>(value, json::Mode::Strict, fields);                                            \
    }                                                                                                                  \
    void Type::writeJson(json::TextWriter &out) const                                                                  \
    {                                                                                                                  \
        json::writeFields(out, *this, fields);                                                                         \
    }

// Each line must pair a type with its own table. The member pointers belong to one struct, so a
// wrong pairing does not compile.
VELMORA_STRICT_RECORD(VPNKeyResponse, kKeyFields)
VELMORA_STRICT_RECORD(AppVersionResponse::UpdateInfo, kUpdateInfoFields)
VELMORA_STRICT_RECORD(AppVersionResponse, kAppVersionFields)
VELMORA_STRICT_RECORD(ActivationResponse, kActivationFields)
VELMORA_STRICT_RECORD(StoreOpenResponse, kStoreOpenFields)
VELMORA_STRICT_RECORD(PushTokenResponse, kPushTokenFields)
VELMORA_STRICT_RECORD(SupportChatResponse, kSupportChatFields)
VELMORA_STRICT_RECORD(MoveCodeResponse, kMoveCodeFields)
VELMORA_STRICT_RECORD(TransferResponse, kTransferFields)
VELMORA_STRICT_RECORD(CancelServiceResponse, kCancelFields)

#undef VELMORA_STRICT_RECORD

} // namespace api
