#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace api {

namespace json {
class TextWriter;
}

// The tariffs block ("tariffs"). Strict at every depth: a value of the wrong kind anywhere fails
// the block, and with it the whole main configuration.
struct OptionsConfig {
    // One tariff plan.
    struct FeatureMode {
        std::optional<QString> name;
        std::optional<QString> priceCurrent;
        std::optional<QString> priceHigh;
        std::optional<QString> modeType;
        std::optional<QString> discount;
        std::optional<bool> isRecommended;
        std::optional<QString> planDescription;

        // The plan's identity: `modeType` when present, otherwise a fresh random UUID (upper-case
        // text) on every call. Not stored and not part of the JSON.
        QString id() const;

        static std::optional<FeatureMode> fromJson(const QJsonValue &value);
        void writeJson(json::TextWriter &out) const;
    };

    // Texts and switches of the tariff screen.
    struct ModeDependencies {
        std::optional<QString> activationAPI;
        std::optional<QString> titleLabel;
        std::optional<QString> descriptionLabel;
        std::optional<QString> aboutView;
        std::optional<QString> aboutViewTwo;
        std::optional<bool> format;
        std::optional<QString> main1Text;
        std::optional<QString> main2Text;
        std::optional<QString> choose1Text;
        std::optional<QString> choose2Text;

        static std::optional<ModeDependencies> fromJson(const QJsonValue &value);
        void writeJson(json::TextWriter &out) const;
    };

    struct StorePage {
        std::optional<bool> enabled;

        static std::optional<StorePage> fromJson(const QJsonValue &value);
        void writeJson(json::TextWriter &out) const;
    };

    std::optional<bool> accept;
    std::optional<QList<FeatureMode>> plans;
    std::optional<ModeDependencies> depend;
    std::optional<bool> agreeReccur;
    std::optional<StorePage> storePage;

    static std::optional<OptionsConfig> fromJson(const QJsonValue &value);
    void writeJson(json::TextWriter &out) const;
};

} // namespace api
