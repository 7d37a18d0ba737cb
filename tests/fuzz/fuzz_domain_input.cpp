// What users type as a site, and the host names converted between their ASCII and Unicode forms.

#include "api/client/domaininputnormalizer.h"
#include "fuzzinput.h"

using api::DomainInputNormalizer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = fuzz::text(data, size);

    if (const std::optional<QString> host = DomainInputNormalizer::normalize(input)) {
        fuzz::check(!host->isEmpty() && host->size() < 254, "a normalised host is a usable host name", host->toUtf8());
        for (QChar c : *host)
            fuzz::check(c.unicode() < 0x80 && !c.isUpper(), "a normalised host is lower-case ASCII", host->toUtf8());
        DomainInputNormalizer::idnaToUnicode(*host);
    }
    DomainInputNormalizer::stripToHost(input);

    // Encoding a label and decoding it again gives the label back.
    if (const std::optional<QString> encoded = DomainInputNormalizer::punycodeEncode(input)) {
        const std::optional<QString> decoded = DomainInputNormalizer::punycodeDecode(*encoded);
        fuzz::check(decoded && *decoded == input, "a label survives Punycode encoding", encoded->toUtf8());
    }
    DomainInputNormalizer::punycodeDecode(input);
    if (const std::optional<QString> ascii = DomainInputNormalizer::idnaToASCII(input))
        DomainInputNormalizer::idnaToUnicode(*ascii);
    return 0;
}
