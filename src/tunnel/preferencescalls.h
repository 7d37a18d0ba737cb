/*
 * Declares coroutines that load, save and remove VPN managers, so a caller can await one step
 * after another and receive a failure as a value.
 */
#pragma once

#include "platform/netext/netext.h"

#include <QCoroTask>

#include <optional>

namespace tunnel {

// The VPN preferences' completion calls as awaitables; each resumes on the caller's thread.
struct LoadedManagers {
    // Both members are optional, so a caller has to test them before it dereferences either one.
    std::optional<platform::netext::ManagerList> managers;
    std::optional<platform::netext::VPNError> error;
};
QCoro::Task<LoadedManagers> loadAllManagers(platform::netext::NetworkExtension &ne);
QCoro::Task<std::optional<platform::netext::VPNError>> saveManager(platform::netext::NetworkExtension &ne,
                                                                   platform::netext::ManagerPtr manager);
QCoro::Task<std::optional<platform::netext::VPNError>> removeManager(platform::netext::NetworkExtension &ne,
                                                                     platform::netext::ManagerPtr manager);

} // namespace tunnel
