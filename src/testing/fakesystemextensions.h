#pragma once

#include "platform/sysext/systemextensions.h"

#include <QList>
#include <memory>

namespace platform::sysext {

// Scripted for tests: installed copies, failing properties queries, and the outcome of the next
// activation (completed, approval needed with a later approval, reboot, failure).
class FakeSystemExtensions final : public SystemExtensions {
    Q_OBJECT
public:
    enum class Outcome { Complete, NeedsApproval, Reboot, Fail };

    QList<ExtensionProperties> installed;
    ExtensionProperties bundled{QStringLiteral("com.velmora.macos.tunnel"), QStringLiteral("1"),
                                QStringLiteral("1.0.0")};
    int failingPropertiesQueries = 0; // the next n properties queries fail
    Outcome nextOutcome = Outcome::Complete;
    SystemExtensionError failure{SystemExtensionError::Unknown, QStringLiteral("activation failed")};

    int propertiesRequests = 0;
    int activationRequests = 0;
    QList<ReplacementAction> decisions;

    void submitActivationRequest(const QString &identifier, std::shared_ptr<RequestDelegate> delegate) override;
    void submitPropertiesRequest(const QString &identifier, std::shared_ptr<RequestDelegate> delegate) override;

    // The user approves the extension whose activation asked for approval: the copy becomes active
    // and the waiting request finishes (its delegate hears requestDidFinish(Completed)).
    void approve();

private:
    std::shared_ptr<RequestDelegate> m_awaitingApproval;
};

} // namespace platform::sysext
