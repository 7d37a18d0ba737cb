#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>

namespace api {

// Identifiers of the deployment values kept in the obfuscated-value store.
namespace ValueId {
inline constexpr std::uint8_t ApiHmacKey = 18;
inline constexpr std::uint8_t PaymentHmacKey = 85;
inline constexpr std::uint8_t PaymentHmacMessage = 97;
inline constexpr std::uint8_t VendorIdAesKey = 58;
inline constexpr std::uint8_t ApiPath = 132;
inline constexpr std::uint8_t DefaultDomain = 102;
inline constexpr std::uint8_t DomainManifestUrl = 91;
inline constexpr std::uint8_t DomainSecondSourceUrl = 115;
inline constexpr std::uint8_t DefaultShareUrl = 112;
inline constexpr std::uint8_t SupportAesKey = 154;
inline constexpr std::uint8_t SupportHmacSecret = 39;
inline constexpr std::uint8_t SupportHmacMessage = 73;
inline constexpr std::uint8_t PlaceholderPrivateKey = 200;
inline constexpr std::uint8_t PlaceholderPresharedKey = 201;
inline constexpr std::uint8_t PlaceholderPeerKey = 202;
inline constexpr std::uint8_t PlaceholderEndpoint = 203;
inline constexpr std::uint8_t UpdateFeedUrl = 167;
inline constexpr std::uint8_t UpdatePublicKeys = 188;
} // namespace ValueId

// The deployment file's key of each value.
struct DeploymentField {
    const char *name;
    std::uint8_t id;
};
inline constexpr DeploymentField kDeploymentFields[] = {
    {"api_hmac_key", ValueId::ApiHmacKey},
    {"payment_hmac_key", ValueId::PaymentHmacKey},
    {"payment_hmac_message", ValueId::PaymentHmacMessage},
    {"vendor_id_aes_key", ValueId::VendorIdAesKey},
    {"api_path", ValueId::ApiPath},
    {"default_domain", ValueId::DefaultDomain},
    {"domain_manifest_url", ValueId::DomainManifestUrl},
    {"domain_second_source_url", ValueId::DomainSecondSourceUrl},
    {"default_share_url", ValueId::DefaultShareUrl},
    {"support_aes_key", ValueId::SupportAesKey},
    {"support_hmac_secret", ValueId::SupportHmacSecret},
    {"support_hmac_message", ValueId::SupportHmacMessage},
    {"update_feed_url", ValueId::UpdateFeedUrl},
    {"update_public_keys", ValueId::UpdatePublicKeys},
};

// Values a deployment may leave out: the placeholder tunnel profile of the home screen (its keys
// and endpoint). Without them the placeholder is off.
inline constexpr DeploymentField kOptionalDeploymentFields[] = {
    {"placeholder_private_key", ValueId::PlaceholderPrivateKey},
    {"placeholder_preshared_key", ValueId::PlaceholderPresharedKey},
    {"placeholder_peer_key", ValueId::PlaceholderPeerKey},
    {"placeholder_endpoint", ValueId::PlaceholderEndpoint},
};

// What the build-time generator produces from the deployment file: the enciphered entry table and
// the split key material. Each 32-byte array is stored as two halves whose exclusive-or it is.
struct StoreTables {
    std::map<std::uint8_t, QByteArray> entries;
    QByteArray keyParts[2];
    QByteArray mixAParts[2];
    QByteArray mixBParts[2];
    QByteArray versionLabel;
    std::uint8_t separator = 0;
    int mixBStart = 0;
    int mixBStride = 1;
};

namespace deployment {
// Built from the generated source of this build's deployment.
StoreTables storeTables();
// Extra trusted CA file of a development deployment ("{runtime}" stands for the runtime folder);
// empty for production.
QString extraTrustedCaTemplate();
// The resolved path of that file, or empty.
QString extraTrustedCaFile();
} // namespace deployment

} // namespace api
