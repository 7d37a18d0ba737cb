/*
 * Turns the callback-style calls for loading, saving and removing tunnel profiles into coroutines
 * that can be awaited. Errors come back as values, so a caller has to inspect the result; an empty
 * optional means no error was reported.
 */
#include "tunnel/preferencescalls.h"

#include "platform/tasks/callbackawaiter.h"

namespace tunnel {

using platform::CallbackAwaiter;
using platform::netext::ManagerList;
using platform::netext::ManagerPtr;
using platform::netext::NetworkExtension;
using platform::netext::VPNError;

QCoro::Task<LoadedManagers> loadAllManagers(NetworkExtension &ne)
{
    // Only the address is captured, so the layer must outlive the pending call.
    NetworkExtension *layer = &ne;
    CallbackAwaiter<LoadedManagers> load{[layer](std::function<void(LoadedManagers)> done) {
        layer->loadAllFromPreferences([done](std::optional<ManagerList> managers, std::optional<VPNError> error) {
            // The awaiter delivers a single value, so the list and the error are packed together.
            done({std::move(managers), std::move(error)});
        });
    }};
    LoadedManagers loaded = co_await load;
    co_return loaded;
}

QCoro::Task<std::optional<VPNError>> saveManager(NetworkExtension &ne, ManagerPtr manager)
{
    NetworkExtension *layer = &ne;
    // The handle is captured by value, so the closure holds its own copy of it.
    CallbackAwaiter<std::optional<VPNError>> save{[layer, manager](std::function<void(std::optional<VPNError>)> done) {
        layer->saveToPreferences(manager, [done](std::optional<VPNError> error) { done(std::move(error)); });
    }};
    std::optional<VPNError> error = co_await save;
    co_return error;
}

QCoro::Task<std::optional<VPNError>> removeManager(NetworkExtension &ne, ManagerPtr manager)
{
    NetworkExtension *layer = &ne;
    CallbackAwaiter<std::optional<VPNError>> remove{
        [layer, manager](std::function<void(std::optional<VPNError>)> done) {
            layer->removeFromPreferences(manager, [done](std::optional<VPNError> error) { done(std::move(error)); });
        }};
    std::optional<VPNError> error = co_await remove;
    co_return error;
}

} // namespace tunnel
