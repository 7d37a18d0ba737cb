// A stop the user made outside the application: connect-on-demand goes off in the saved profile
// and the shared flag is cleared, but only once that is done, so a failed attempt is retried.

#include "home/userstop.h"
#include "platform/defaults/keyvaluestore.h"
#include "testing/fakenetworkextension.h"
#include "tunnel/crossprocessrequests.h"

#include <QTest>

using namespace home;
using platform::netext::FakeNetworkExtension;
using platform::netext::VPNError;

// Runs one table of cases through the reconciliation of a user's stop, each with its own key-value
// store and fake network extension. A case sets the flag, the stored profile and the failures to
// inject, waits for the completion callback, then compares the numbers of loads and saves, the
// flag and the profile's on-demand setting.
class TestUserStop : public QObject {
    Q_OBJECT
private slots:
    void reconcile();
};

void TestUserStop::reconcile()
{
    const QString key = QString::fromLatin1(tunnel::CrossProcessRequests::kUserInitiatedStopKey);
    struct Case {
        const char *name;
        // None leaves the key unwritten, which is a different start from a stored false.
        std::optional<bool> flag;
        std::optional<QString> profile; // description of the stored profile; none: no profile
        bool onDemand;
        bool loadFails;
        bool saveFails;
        int loads, saves;
        bool flagAfter;
        // Not compared when the case has no profile.
        bool onDemandAfter;
    };
    const VPNError failure{QString::fromLatin1(VPNError::kVPNErrorDomain), VPNError::ConfigurationReadWriteFailed, {}};
    // With the flag unset or false nothing is even loaded. With it set there is one load, and a
    // save only if our profile has on-demand on: "on-demand off already" gives 1 load, 0 saves and
    // a cleared flag. A failed load or save is still counted, but leaves the flag true.
    const QList<Case> cases = {
        {"flag absent", std::nullopt, QString("Velmora"), true, false, false, 0, 0, false, true},
        {"flag false", false, QString("Velmora"), true, false, false, 0, 0, false, true},
        {"on-demand on", true, QString("Velmora"), true, false, false, 1, 1, false, false},
        {"on-demand off already", true, QString("Velmora"), false, false, false, 1, 0, false, false},
        {"no profile of ours", true, QString("Someone else's VPN"), true, false, false, 1, 0, false, true},
        {"no profile at all", true, std::nullopt, false, false, false, 1, 0, false, false},
        {"load fails", true, QString("Velmora"), true, true, false, 1, 0, true, true},
        {"save fails", true, QString("Velmora"), true, false, true, 1, 1, true, true},
    };
    for (const Case &c : cases) {
        platform::KeyValueStore group;
        if (c.flag) group.setBool(key, *c.flag);
        FakeNetworkExtension network;
        if (c.profile) {
            platform::netext::StoredProfile profile;
            profile.localizedDescription = *c.profile;
            profile.isOnDemandEnabled = c.onDemand;
            network.addProfile(profile);
        }
        if (c.loadFails) network.loadError = failure;
        if (c.saveFails) network.saveError = failure;
        QObject context;
        bool done = false;
        reconcileUserInitiatedStop(&context, {&group, &network}, [&] { done = true; });
        // The callback is expected in every case, also after a failure or when there was nothing
        // to do. The counts are read only after it, as the work may finish later than the call.
        QTRY_VERIFY2(done, c.name);
        QVERIFY2(network.loads == c.loads, c.name);
        QVERIFY2(network.saves == c.saves, c.name);
        // A removed key and a stored false both pass as cleared.
        QVERIFY2(group.boolValue(key).value_or(false) == c.flagAfter, c.name);
        if (c.profile) QVERIFY2(network.profiles().constFirst().isOnDemandEnabled == c.onDemandAfter, c.name);
    }
}

QTEST_MAIN(TestUserStop)
#include "tst_userstop.moc"
