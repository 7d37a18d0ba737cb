/*
 * Answers each bundle and system query from the matching public field, which a test may change
 * between calls; both version strings start out as nullopt.
 */
#pragma once

#include "platform/bundle/bundleinfo.h"

namespace platform {

// Test double with settable values.
class FakeBundleInfo final : public BundleInfo {
public:
    std::optional<QString> shortVersion() const override { return version; }
    std::optional<QString> buildVersion() const override { return build; }
    OsVersion osVersion() const override { return os; }
    QString machine() const override { return hardware; }

    std::optional<QString> version;
    std::optional<QString> build;
    OsVersion os;
    QString hardware;
};

} // namespace platform
