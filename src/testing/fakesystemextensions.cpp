/*
 * Simulates system extension requests: each submit counts itself and queues its work, so the
 * delegate hears back on a later turn. The queued work reads `installed`, `nextOutcome` and
 * `failure` when it runs, not when it was submitted, so a test may still change them in between.
 * An activation that needs approval leaves its delegate waiting until approve() finishes it.
 */
#include "testing/fakesystemextensions.h"

#include <QMetaObject>

namespace platform::sysext {

namespace {

// Delegate calls never run inside the submit.
void later(QObject *context, std::function<void()> fn)
{
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

} // namespace

void FakeSystemExtensions::submitPropertiesRequest(const QString &, std::shared_ptr<RequestDelegate> delegate)
{
    ++propertiesRequests;
    later(this, [this, delegate] {
        if (failingPropertiesQueries > 0) {
            --failingPropertiesQueries;
            delegate->requestDidFail({SystemExtensionError::Unknown, QStringLiteral("properties query failed")});
            return;
        }
        delegate->requestFoundProperties(installed);
    });
}

void FakeSystemExtensions::submitActivationRequest(const QString &, std::shared_ptr<RequestDelegate> delegate)
{
    ++activationRequests;
    later(this, [this, delegate] {
        if (!installed.isEmpty()) {
            const ReplacementAction action = delegate->actionForReplacing(installed.first(), bundled);
            // Recorded for every replacement question, refused or not; Cancel then ends the
            // request before the scripted outcome is applied.
            decisions.append(action);
            if (action == ReplacementAction::Cancel) {
                delegate->requestDidFail(
                    {SystemExtensionError::RequestCanceled, QStringLiteral("the request was canceled")});
                return;
            }
        }
        switch (nextOutcome) {
        case Outcome::Complete:
            installed = {bundled};
            delegate->requestDidFinish(RequestResult::Completed);
            break;
        case Outcome::NeedsApproval: {
            ExtensionProperties waiting = bundled;
            waiting.isAwaitingUserApproval = true;
            installed = {waiting};
            // Keeps the delegate alive until approve(), which empties the slot, so a second
            // approve() reports nothing.
            m_awaitingApproval = delegate;
            delegate->requestNeedsUserApproval();
            break;
        }
        case Outcome::Reboot:
            // `installed` stays as it was, so a later properties query does not show the new copy
            // yet.
            delegate->requestDidFinish(RequestResult::WillCompleteAfterReboot);
            break;
        case Outcome::Fail:
            delegate->requestDidFail(failure);
            break;
        }
    });
}

void FakeSystemExtensions::approve()
{
    installed = {bundled};
    if (auto delegate = std::exchange(m_awaitingApproval, nullptr))
        later(this, [delegate] { delegate->requestDidFinish(RequestResult::Completed); });
}

} // namespace platform::sysext
