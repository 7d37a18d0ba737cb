/*
 * Compares strings, and makes dictionary keys comparable, through their NFC form.
 */
#include "api/models/equality.h"

namespace api::eq {

bool sameText(const QString &a, const QString &b)
{
    // Identical strings skip the normalisation. Otherwise U+00E9 equals "e" followed by U+0301, as
    // both normalise to U+00E9.
    if (a == b) return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

QString canonicalKey(const QString &key)
{
    return key.normalized(QString::NormalizationForm_C);
}

} // namespace api::eq
