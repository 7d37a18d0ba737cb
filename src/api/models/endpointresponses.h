/*
 * Declares plain records for the answers of the smaller service requests, each with a fromJson
 * that may fail and a writeJson. Two levels of absence matter to callers: an empty result of
 * fromJson means that the answer as a whole was rejected, while an empty member means that an
 * accepted answer did not carry that key. Members hold what was sent, without defaults or
 * cross-checks between them, so judging an answer is left to the caller.
 */
#pragma once

// Answers of the smaller service requests. All are strict: a key holding a value of another JSON
// kind fails the whole answer; a missing key or null leaves the field absent.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace api {

namespace json {
// A declaration is enough because the writer is only passed by reference; the JSON reader and
// writer header stays out of the files that include this one.
class TextWriter;
}

// "getkey" and "change_server".
struct VPNKeyResponse {
    // Being optional keeps a sent 0 apart from a missing result, so test for presence before
    // comparing the number.
    std::optional<qint64> result;
    std::optional<QString> title;
    std::optional<QString> message;
    std::optional<QString> keyData;
    // Read from "key_ip", while the neighbouring members use camel-case keys such as "keyData".
    std::optional<QString> keyIP;
    std::optional<QString> location;
    std::optional<QString> serverName;
    std::optional<QString> expiresAt;
    std::optional<QString> alertMessage;
    // Independent of `result`: an answer may carry either, both or neither, and nothing here
    // reconciles them.
    std::optional<bool> success;
    std::optional<QString> error;

    static std::optional<VPNKeyResponse> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// "check_app_version".
struct AppVersionResponse {
    struct UpdateInfo {
        std::optional<QString> updateType;
        std::optional<QString> updateTitle;
        std::optional<QString> updateMessage;
        std::optional<QString> updateMainButton;
        std::optional<QString> updateLaterButton;
        std::optional<QString> updateTextAfterButton;
        std::optional<QString> updateLink;
        // A double, so fractions such as 1.5 are kept; the waiting times in the records below are
        // whole numbers.
        std::optional<double> cooldownHours;
        std::optional<QString> updateMode;
        std::optional<bool> inAppUpdate;
        std::optional<QString> msiUrl;

        static std::optional<UpdateInfo> fromJson(const QJsonValue &value);
        void writeJson(json::TextWriter &out) const;
    };

    // Absent when the answer has no "update" or a null one. An empty object there is different: it
    // gives a present UpdateInfo whose own members are all absent.
    std::optional<UpdateInfo> update;

    static std::optional<AppVersionResponse> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// The payment-activation request of the tariff screen.
struct ActivationResponse {
    // Typed as an integer, so a text or boolean under "result" rejects the whole answer, link
    // included.
    std::optional<qint64> result;
    std::optional<QString> link;
    std::optional<QString> title;
    std::optional<QString> message;

    static std::optional<ActivationResponse> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// "st_open".
struct StoreOpenResponse {
    // A number, not a name; when the key is missing it stays absent and does not become 0.
    std::optional<qint64> store;
    std::optional<QString> link;

    static std::optional<StoreOpenResponse> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// "add_push".
struct PushTokenResponse {
    // Text here, whereas the same key in AppVersionResponse holds an object, so the two answers
    // cannot be decoded as each other.
    std::optional<QString> update;

    static std::optional<PushTokenResponse> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// The support-chat request.
struct SupportChatResponse {
    // An accepted answer can still lack this text, so check it before use.
    std::optional<QString> response;

    static std::optional<SupportChatResponse> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// "request_move_code".
struct MoveCodeResponse {
    // Absent is a third state besides true and false. Testing the optional itself only asks
    // whether the key was sent; the value needs a dereference.
    std::optional<bool> status;
    std::optional<qint64> expiresMin;
    std::optional<QString> typeError;
    std::optional<qint64> waitMinutes;
    std::optional<qint64> result;
    std::optional<QString> title;
    std::optional<QString> message;
    std::optional<QString> request;

    static std::optional<MoveCodeResponse> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// "move_sub". "wait_sec" and "wait_seconds" are independent fields.
struct TransferResponse {
    std::optional<bool> status;
    std::optional<QString> dateSub;
    std::optional<QString> typeError;
    // The waiting time can arrive under any of three keys; this one is stored apart from `waitSec`
    // and `waitSeconds`, with no conversion between them.
    std::optional<qint64> waitMinutes;
    std::optional<qint64> attemptsLeft;
    std::optional<qint64> result;
    std::optional<QString> title;
    std::optional<QString> message;
    std::optional<QString> request;
    // An answer with only "wait_sec": 30 leaves `waitSeconds` absent, so a caller that wants the
    // delay has to look at both.
    std::optional<qint64> waitSec;
    std::optional<qint64> waitSeconds;

    static std::optional<TransferResponse> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

// "cancel_sub_api". `result` is required.
struct CancelServiceResponse {
    // The 0 is only the value of a record built in code; since decoding requires the key, a
    // decoded 0 was sent by the service.
    qint64 result = 0;
    std::optional<QString> title;
    std::optional<QString> message;

    static std::optional<CancelServiceResponse> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

} // namespace api
