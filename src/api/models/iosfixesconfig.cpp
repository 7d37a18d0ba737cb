/*
 * Decodes, encodes and compares the set of integer tuning flags through a single field table.
 * Decoding is all or nothing: the first value of the wrong kind makes the reader skip the
 * remaining fields, and the caller gets no record instead of a partly filled one.
 */
#include "api/models/iosfixesconfig.h"

#include "api/models/equality.h"
#include "api/models/jsonreader.h"

namespace api {

namespace {

using json::field;

// Each key is spelled exactly like its member, in camel case. A flag missing from this table would
// be neither read nor written, and the equality below is given the same table.
constexpr auto kIOSFixesFields = std::make_tuple(
    field("sockBufBytes", &IOSFixesConfig::sockBufBytes),
    field("enobufsRetryCount", &IOSFixesConfig::enobufsRetryCount),
    field("maxPaddingTransport", &IOSFixesConfig::maxPaddingTransport),
    field("preallocBufsPerPool", &IOSFixesConfig::preallocBufsPerPool),
    field("useShortHeaderAfterHandshake", &IOSFixesConfig::useShortHeaderAfterHandshake),
    field("tunMTU", &IOSFixesConfig::tunMTU), field("disableIPv6", &IOSFixesConfig::disableIPv6),
    field("selfCheckBlockSend", &IOSFixesConfig::selfCheckBlockSend),
    field("debugLogEnabled", &IOSFixesConfig::debugLogEnabled),
    field("smartIfaceProbeEnabled", &IOSFixesConfig::smartIfaceProbeEnabled),
    field("routingRuntimeFlagsEnabled", &IOSFixesConfig::routingRuntimeFlagsEnabled),
    field("delkeyVerifyViaMain", &IOSFixesConfig::delkeyVerifyViaMain),
    field("healthCheckMode", &IOSFixesConfig::healthCheckMode),
    field("reconnectWaitMs", &IOSFixesConfig::reconnectWaitMs),
    field("selfHealMaxPerDay", &IOSFixesConfig::selfHealMaxPerDay),
    field("diagRecorderEnabled", &IOSFixesConfig::diagRecorderEnabled), field("dpiDiag", &IOSFixesConfig::dpiDiag),
    field("pathOfflineMode", &IOSFixesConfig::pathOfflineMode), field("wakeRebind", &IOSFixesConfig::wakeRebind),
    field("wakeRebindNewPort", &IOSFixesConfig::wakeRebindNewPort),
    field("pathRebindCheck", &IOSFixesConfig::pathRebindCheck), field("hopHygiene", &IOSFixesConfig::hopHygiene),
    field("diagExportRaw", &IOSFixesConfig::diagExportRaw), field("memPressureTrim", &IOSFixesConfig::memPressureTrim),
    field("rebuildHygiene", &IOSFixesConfig::rebuildHygiene),
    field("gvisorFlowBudget", &IOSFixesConfig::gvisorFlowBudget), field("extGcPercent", &IOSFixesConfig::extGcPercent),
    field("extMemLimitMb", &IOSFixesConfig::extMemLimitMb), field("keySoftDelete", &IOSFixesConfig::keySoftDelete),
    field("keySoftDeleteDebug", &IOSFixesConfig::keySoftDeleteDebug),
    field("keyIpSeamless", &IOSFixesConfig::keyIpSeamless),
    field("preConnectNoInternet", &IOSFixesConfig::preConnectNoInternet));

} // namespace

// Missing and null flags stay absent, so {} decodes to a record with nothing set. A flag sent as
// true, 1.5 or 2147483648 (one above the 32-bit maximum) makes the result nullopt, even when the
// other flags are good.
std::optional<IOSFixesConfig> IOSFixesConfig::fromJson(const QJsonValue &value)
{
    return json::decodeFields<IOSFixesConfig>(value, json::Mode::Strict, kIOSFixesFields);
}

// Absent flags are left out of the output rather than written as 0 or null, so decoding the text
// again gives the same set of present flags.
void IOSFixesConfig::writeJson(json::TextWriter &out) const
{
    json::writeFields(out, *this, kIOSFixesFields);
}

bool operator==(const IOSFixesConfig &a, const IOSFixesConfig &b)
{
    return eq::sameFields(a, b, kIOSFixesFields);
}

} // namespace api
