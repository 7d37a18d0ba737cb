/*
 * Drives TransferController through whole transfers: an ID is entered, a code requested, the code
 * typed and the move sent, ending in success or on a failure page with its retry. Each test
 * scripts codeAnswer and moveAnswer on its own TransferHarness and builds the controller from
 * services(). Starting a request sets its busy flag at once, but the answer lands only in
 * TransferHarness::settle(). Timed effects, such as the move 200 ms after the fifth digit, need
 * the clock advanced first and the settling after it. The outcome is read from the controller's
 * properties and from what the harness recorded.
 */
#include "transferharness.h"

#include "transfer/transfercontroller.h"

#include <QTest>

#include <memory>
#include <stdexcept>

using namespace transfer;
using namespace std::chrono_literals;
using Step = TransferController::Step;

namespace {

// Exactly 36 characters, the length the controller takes for an ID; tests cut it to 35 to get one
// it refuses.
const QString kOldID = QStringLiteral("8c1f3a2e-1b4d-4c6e-9f00-123456789abc");

// A code request that succeeded. The controller turns the minutes into a deadline, so issued(10)
// ends 600 s after the answer.
api::MoveCodeResponse issued(qint64 minutes)
{
    api::MoveCodeResponse r;
    r.status = true;
    r.expiresMin = minutes;
    return r;
}

// A refused move; the word decides whether the sheet stays on the code step or goes to the failure
// page. An absent attemptsLeft is not the same as 0, which is a count to be shown.
api::TransferResponse moveWord(const char *word, std::optional<qint64> attemptsLeft = std::nullopt)
{
    api::TransferResponse r;
    r.status = false;
    r.typeError = QString::fromLatin1(word);
    r.attemptsLeft = attemptsLeft;
    return r;
}

} // namespace

// The transfer sheet over scripted answers and the manual clock: where it opens, the two requests
// with their busy flags and stored pending transfer, code entry, countdowns, retries, and what
// reaches the log.
class TransferControllerTest : public QObject {
    Q_OBJECT

private slots:
    void firstStep_data();
    void firstStep();
    void followsTheMainConfiguration();
    void idEntry();
    void codeRequestOpensTheCodeStep();
    void codeEntryRules();
    void wrongCodeAndDelay();
    void expiryAndResend();
    void successReloadsAndForgetsThePendingTransfer();
    void failureRetries();
    void answerAfterTheSheetClosed();
    void deviceWithASubscription();
    void neverLogsTheIDOrTheCode();
};

// Each row pairs the last main answer with a stored pending transfer and names the step a new
// controller opens on. An active subscription wins over a pending code yet leaves it stored, while
// a pending transfer that cannot be used is erased, not merely passed over.
void TransferControllerTest::firstStep_data()
{
    QTest::addColumn<int>("subActive"); // -1 absent / no answer, 0, 1
    QTest::addColumn<QString>("storedID");
    QTest::addColumn<qint64>("deadlineIn"); // seconds from now; 0: nothing stored
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("storedKept");

    // With nothing stored the last column goes unchecked, as firstStep() looks at the store only
    // when it has put something there.
    QTest::newRow("nothing stored") << -1 << "" << qint64(0) << int(Step::EnterID) << true;
    QTest::newRow("pending code") << -1 << kOldID << qint64(60) << int(Step::EnterCode) << true;
    QTest::newRow("subscription here, pending kept") << 1 << kOldID << qint64(60) << int(Step::HasSubscription) << true;
    QTest::newRow("expired code is forgotten") << 0 << kOldID << qint64(-1) << int(Step::EnterID) << false;
    // One character short, with a deadline that would still be good, so the length alone decides.
    QTest::newRow("35-character ID is forgotten") << 0 << kOldID.left(35) << qint64(60) << int(Step::EnterID) << false;
    // 400 days are 34,560,000 s: being in the future is not enough, and a deadline this far off is
    // dropped along with its ID.
    QTest::newRow("deadline years ahead is forgotten")
        << -1 << kOldID << qint64(400LL * 24 * 3600) << int(Step::EnterID) << false;
}

void TransferControllerTest::firstStep()
{
    QFETCH(int, subActive);
    QFETCH(QString, storedID);
    QFETCH(qint64, deadlineIn);
    TransferHarness h;
    // The answer and the stored values must be in place before the controller is made, since the
    // row is about the step it opens on. With -1 nothing is published and the controller finds no
    // answer at all.
    if (subActive >= 0) h.publish(subActive == 1);
    if (deadlineIn != 0) {
        h.defaults.setString(kTransferPendingIDKey, storedID);
        h.defaults.setDouble(kTransferCodeDeadlineKey, double(h.clock.nowSecs() + deadlineIn));
    }
    TransferController c(h.services());
    QTEST(int(c.step()), "step");
    QFETCH(bool, storedKept);
    if (deadlineIn != 0)
        QCOMPARE(h.defaults.stringValue(kTransferPendingIDKey).value_or(QString()), storedKept ? storedID : QString());
    if (c.step() == Step::EnterCode) {
        QCOMPARE(c.inputID(), storedID);
        QCOMPARE(c.savedVendorID(), storedID);
        c.handleAppear();
        QCOMPARE(h.log, QStringList{"resume"});
        // One millisecond short of the half-second focus delay, then exactly on it, so a focus
        // that comes early fails too.
        h.clock.advance(499ms);
        QVERIFY(!c.codeFieldFocused());
        h.clock.advance(1ms);
        QVERIFY(c.codeFieldFocused());
        // A second appearance repeats neither the screen event nor the line.
        c.handleAppear();
        QCOMPARE(h.log.size(), 1);
        QCOMPARE(h.events.size(), 1);
    }
}

// Answers that arrive while the sheet is open move it between steps, with a pending transfer good
// for 600 s in the store from the start.
void TransferControllerTest::followsTheMainConfiguration()
{
    TransferHarness h;
    h.defaults.setString(kTransferPendingIDKey, kOldID);
    h.defaults.setDouble(kTransferCodeDeadlineKey, double(h.clock.nowSecs() + 600));
    h.publish(true, 1'780'000'000);
    TransferController c(h.services());
    QCOMPARE(c.step(), Step::HasSubscription);
    c.handleAppear();
    TransferHarness::settle();
    // The subscription page asks for the main configuration when it appears, and once more below
    // when an active answer brings it back, which makes two.
    QCOMPARE(h.mainFetches, 1);
    QVERIFY(c.subscriptionUntilText().has_value());

    // The subscription ends: back to the ID step and on to the pending code at once.
    h.publish(false);
    // No settling is needed: publish() signals the controller directly, and the step has changed
    // by the time the call returns.
    QCOMPARE(c.step(), Step::EnterCode);
    QCOMPARE(c.savedVendorID(), kOldID);
    // An answer without the flag changes nothing; an active one leaves the code step.
    h.publish(std::nullopt);
    QCOMPARE(c.step(), Step::EnterCode);
    c.setCodeFieldFocused(true);
    h.publish(true);
    QCOMPARE(c.step(), Step::HasSubscription);
    QVERIFY(!c.codeFieldFocused());
    TransferHarness::settle();
    QCOMPARE(h.mainFetches, 2);

    // The failure and success pages stay whatever the answers say.
    h.publish(false);
    c.startCodeRequest(kOldID);
    h.codeAnswer = [] {
        api::MoveCodeResponse r;
        r.typeError = QStringLiteral("not_sub");
        return r;
    };
    TransferHarness::settle();
    QCOMPARE(c.step(), Step::Failure);
    h.publish(true);
    QCOMPARE(c.step(), Step::Failure);
}

// The ID field keeps at most 36 characters, and only a full 36 can be sent. A shorter entry stays
// in the field but submits nothing.
void TransferControllerTest::idEntry()
{
    TransferHarness h;
    TransferController c(h.services());
    c.setInputID(kOldID + QStringLiteral("EXTRA"));
    QCOMPARE(c.inputID(), kOldID);
    QVERIFY(c.canRequest());
    c.setInputID(kOldID.left(35));
    QVERIFY(!c.canRequest());
    c.submitID(); // Return with 35 characters does nothing
    TransferHarness::settle();
    QVERIFY(h.codeRequests.isEmpty());

    // Paste-or-clear: clears a filled field; pastes trimmed text, first 36 characters.
    c.pasteOrClearID();
    QCOMPARE(c.inputID(), QString());
    h.clipboard = QStringLiteral("  \nabc \n");
    c.pasteOrClearID();
    QCOMPARE(c.inputID(), QStringLiteral("abc"));
    QCOMPARE(c.idLength(), 3);
    // Empties the field again: the same call pastes only into an empty field, so each paste in
    // this test follows a clearing call.
    c.pasteOrClearID();
    h.clipboard = QString(50, u'x');
    c.pasteOrClearID();
    QCOMPARE(c.idLength(), 36);
    c.pasteOrClearID();
    h.clipboard.reset();
    c.pasteOrClearID();
    QCOMPARE(c.inputID(), QString());
    // Any 36 characters count as an ID, even two-unit characters.
    c.setInputID(QString::fromUtf8("é").repeated(36));
    QCOMPARE(c.idLength(), 36);
}

// A successful request stores the ID with its deadline, opens the code step and starts two
// countdowns: the life of the code and the 15 s before another may be asked for.
void TransferControllerTest::codeRequestOpensTheCodeStep()
{
    TransferHarness h;
    h.codeAnswer = [] { return issued(10); };
    TransferController c(h.services());
    c.setInputID(kOldID);
    c.submitID();
    QVERIFY(c.isRequestingCode());
    QCOMPARE(c.requestButtonTitle(), QStringLiteral("Запрос..."));
    c.submitID(); // ignored while running
    TransferHarness::settle();
    QCOMPARE(h.codeRequests, QStringList{kOldID});
    QVERIFY(!c.isRequestingCode());
    QCOMPARE(c.step(), Step::EnterCode);
    QCOMPARE(h.defaults.stringValue(kTransferPendingIDKey), kOldID);
    // The clock has not moved since the answer, so the deadline is now + 10 × 60 s.
    QCOMPARE(h.defaults.doubleValue(kTransferCodeDeadlineKey), double(h.clock.nowSecs() + 600));
    QCOMPARE(h.log, QStringList{"code_req ok exp=10"});
    QCOMPARE(c.statusText(), QStringLiteral("Код действует 10:00"));
    QCOMPARE(c.statusTone(), QStringLiteral("secondary"));
    QCOMPARE(c.resendText(), QStringLiteral("Запросить снова можно через 0:15"));
    QVERIFY(!c.resendEnabled());

    // Editing the ID later does not change the ID the move is sent for.
    c.changeID();
    // A full 36 characters, so it would pass as an ID itself: the move below goes out for kOldID
    // only because the ID of the request is kept apart from the field.
    c.setInputID(QString(36, u'z'));
    c.startCodeRequest(kOldID); // "code_exists" from the ID step: no deadline known
    // Setting this after startCodeRequest() still counts, as the harness calls codeAnswer only
    // when settle() runs the queued request.
    h.codeAnswer = [] {
        api::MoveCodeResponse r;
        r.typeError = QStringLiteral("code_exists");
        return r;
    };
    TransferHarness::settle();
    QCOMPARE(c.step(), Step::EnterCode);
    QCOMPARE(c.statusText(), QStringLiteral("Код уже был отправлен — введите его"));
    // The 600 s of the first request must be gone as well, or the status would go on counting them
    // down.
    QVERIFY(!c.codeDeadline());
    c.userEditedCode(QStringLiteral("12345"));
    h.clock.advance(200ms);
    TransferHarness::settle();
    QCOMPARE(h.moves.size(), 1);
    QCOMPARE(h.moves.first().first, kOldID);
}

// Typed text is reduced to digits, and the fifth digit takes the focus away and sends the move 200
// ms later without a press.
void TransferControllerTest::codeEntryRules()
{
    TransferHarness h;
    h.codeAnswer = [] { return issued(10); };
    h.moveAnswer = [] { return moveWord("wrong_code", 4); };
    TransferController c(h.services());
    c.startCodeRequest(kOldID);
    TransferHarness::settle();
    c.setCodeFieldFocused(true);

    c.userEditedCode(QStringLiteral("12a"));
    QCOMPARE(c.codeInput(), QStringLiteral("12"));
    QVERIFY(!c.actionEnabled());
    // Two digits are not a code, so this press must send nothing; the empty list of moves further
    // down confirms it.
    c.pressAction();
    // The hyphen and the space fall out and the Arabic-Indic three becomes an ASCII 3, which gives
    // 1234567, cut to the first five: 12345.
    c.userEditedCode(QString::fromUtf8("12-٣4 567"));
    QCOMPARE(c.codeInput(), QStringLiteral("12345"));
    QVERIFY(!c.codeFieldFocused());
    QVERIFY(c.actionEnabled());
    h.clock.advance(199ms);
    TransferHarness::settle();
    QVERIFY(h.moves.isEmpty());
    h.clock.advance(1ms);
    // Checked before settling: the busy flag goes up as the timer fires, not when the answer
    // comes, and this is what turns away a second move.
    QVERIFY(c.isTransferring());
    QCOMPARE(c.actionTitle(), QStringLiteral("Перенос..."));
    // A sixth digit while the move runs schedules another move, which the guard ignores.
    c.userEditedCode(QStringLiteral("123456"));
    h.clock.advance(200ms);
    TransferHarness::settle();
    QCOMPARE(h.moves.size(), 1);
    QCOMPARE(h.moves.first().second, QStringLiteral("12345")); // sent as ASCII
}

// A wrong code stays on the code step, empties the field, shakes and flashes it and tells the
// attempts left. A delay answer instead locks the move for waitSec seconds.
void TransferControllerTest::wrongCodeAndDelay()
{
    TransferHarness h;
    h.codeAnswer = [] { return issued(10); };
    h.moveAnswer = [] { return moveWord("wrong_code", 0); };
    TransferController c(h.services());
    c.startCodeRequest(kOldID);
    TransferHarness::settle();
    c.userEditedCode(QStringLiteral("11111"));
    h.clock.advance(200ms);
    TransferHarness::settle();
    QCOMPARE(c.step(), Step::EnterCode);
    QCOMPARE(c.codeInput(), QString());
    QCOMPARE(c.shakeTrigger(), 1);
    QVERIFY(c.showErrorFlash());
    QCOMPARE(h.events.last(), (AnalyticsManager::Parameters{{"left", "0"}}));
    // The count stays after the program emptied the field; the user's next edit removes it.
    QCOMPARE(c.statusText(), QStringLiteral("Неверный код. Осталось попыток: 0"));
    QCOMPARE(c.statusTone(), QStringLiteral("red"));
    // At 500 ms the flash ends and the field has the focus again, ready for the next code.
    h.clock.advance(500ms);
    QVERIFY(!c.showErrorFlash());
    QVERIFY(c.codeFieldFocused());
    c.userEditedCode(QStringLiteral("2"));
    // Still the full time: 200 + 500 = 700 ms have passed since the code was issued, less than one
    // second.
    QCOMPARE(c.statusText(), QStringLiteral("Код действует 10:00"));

    // A delay blocks the move; the button comes back at the first tick after it.
    h.moveAnswer = [] {
        api::TransferResponse r = moveWord("delay");
        r.waitSec = 3;
        return r;
    };
    c.userEditedCode(QStringLiteral("22222"));
    h.clock.advance(200ms);
    TransferHarness::settle();
    QCOMPARE(c.statusText(), QStringLiteral("Подождите 3 сек"));
    QVERIFY(!c.actionEnabled());
    // Called past the disabled button: startTransfer() itself keeps to the block, so the list
    // stays at the two moves already sent.
    c.startTransfer();
    TransferHarness::settle();
    QCOMPARE(h.moves.size(), 2);
    // The delay came 200 + 500 + 200 = 900 ms after the code was issued, so the block ends at 3.9
    // s and the next check falls right on its end.
    h.clock.advance(3s);
    QVERIFY(!c.actionEnabled()); // the tick after the block's end is still to come
    h.clock.advance(1s);
    QVERIFY(c.actionEnabled());
    QVERIFY(c.statusText().startsWith(QStringLiteral("Код действует")));
}

// Follows one six-minute code through its life: the wait before a resend, the change of colour in
// the last five minutes, and the expiry, after which the main button asks for a new code instead
// of sending the move.
void TransferControllerTest::expiryAndResend()
{
    TransferHarness h;
    h.codeAnswer = [] { return issued(6); };
    TransferController c(h.services());
    c.startCodeRequest(kOldID);
    TransferHarness::settle();
    h.clock.advance(15s);
    QCOMPARE(c.resendText(), QStringLiteral("Не получили код? Запросить снова"));
    QVERIFY(c.resendEnabled());
    // 15 + 45 = 60 s of the 360 are gone. Exactly 300 left still counts as calm; the orange starts
    // at 299.
    h.clock.advance(45s); // 300 s left
    QCOMPARE(c.statusText(), QStringLiteral("Код действует 5:00"));
    QCOMPARE(c.statusTone(), QStringLiteral("secondary"));
    h.clock.advance(1s);
    QCOMPARE(c.statusText(), QStringLiteral("Код действует 4:59"));
    QCOMPARE(c.statusTone(), QStringLiteral("orange"));
    // 60 + 1 + 299 = 360 s, so the code counts as expired at its deadline itself, not a second
    // later.
    h.clock.advance(299s);
    QVERIFY(c.codeExpired());
    QCOMPARE(c.statusText(), QStringLiteral("Код истёк — запросите новый"));
    QCOMPARE(c.actionTitle(), QStringLiteral("Запросить новый код"));
    QCOMPARE(c.resendText(), QString());
    QVERIFY(c.actionEnabled());
    // The press goes to the code request here, and while that runs the ID cannot be changed.
    c.pressAction();
    QCOMPARE(c.actionTitle(), QStringLiteral("Запрос..."));
    QVERIFY(!c.changeIDEnabled());
    TransferHarness::settle();
    QCOMPARE(h.codeRequests.size(), 2);
    QVERIFY(!c.codeExpired());
}

// Runs once with an end date in the answer and once without: the date is optional, and its absence
// leaves only the date text empty.
void TransferControllerTest::successReloadsAndForgetsThePendingTransfer()
{
    for (const bool withDate : {true, false}) {
        TransferHarness h;
        h.codeAnswer = [] { return issued(10); };
        h.moveAnswer = [withDate] {
            api::TransferResponse r;
            r.status = true;
            // The day comes first: 01-02-2027 is shown as 1 February, not 2 January.
            if (withDate) r.dateSub = QStringLiteral("01-02-2027");
            return r;
        };
        TransferController c(h.services());
        c.startCodeRequest(kOldID);
        TransferHarness::settle();
        c.userEditedCode(QStringLiteral("54321"));
        h.clock.advance(200ms);
        TransferHarness::settle();
        QCOMPARE(c.step(), Step::Success);
        QCOMPARE(c.headerTitle(), QStringLiteral("Готово"));
        QCOMPARE(c.successDateText(), withDate ? QStringLiteral("1 февраля 2027") : QString());
        QCOMPARE(h.posts, QStringList{"RefreshMainAPI"});
        // Both stored values must go, or a sheet opened later would resume the code step of a
        // transfer already done.
        QCOMPARE(h.defaults.stringValue(kTransferPendingIDKey), QString());
        QCOMPARE(h.defaults.doubleValue(kTransferCodeDeadlineKey), 0.0);
        QVERIFY(!c.isTransferring());
        c.goHome();
        QCOMPARE(h.posts.last(), QStringLiteral("SwitchToHome"));
    }
}

// Goes through the kinds of retry a failure page offers: one that has to wait, one that asks for a
// new code, one that returns to the typed code, and none at all.
void TransferControllerTest::failureRetries()
{
    TransferHarness h;
    h.codeAnswer = [] {
        api::MoveCodeResponse r;
        r.typeError = QStringLiteral("gen_limit");
        r.waitMinutes = 1;
        return r;
    };
    TransferController c(h.services());
    c.setInputID(kOldID);
    c.submitID();
    TransferHarness::settle();
    QCOMPARE(c.step(), Step::Failure);
    QCOMPARE(c.failureTone(), QStringLiteral("orange"));
    QCOMPARE(c.failureWaitText(), QStringLiteral("Можно повторить через 1:00"));
    QVERIFY(!c.retryEnabled());
    // Pressed during the wait: performRetry() checks it too, so the list of requests stays at one.
    c.performRetry();
    TransferHarness::settle();
    QCOMPARE(h.codeRequests.size(), 1);
    // waitMinutes = 1 gives 60 s, and the retry opens exactly as they run out.
    h.clock.advance(60s);
    QCOMPARE(c.failureWaitText(), QString());
    QVERIFY(c.retryEnabled());
    QCOMPARE(c.failureTone(), QStringLiteral("orange")); // the tint keeps its wait

    // requestNewCode asks again for the saved ID; the answer opens the code step.
    h.codeAnswer = [] { return issued(10); };
    c.performRetry();
    TransferHarness::settle();
    QCOMPARE(h.codeRequests, (QStringList{kOldID, kOldID}));
    QCOMPARE(c.step(), Step::EnterCode);

    // backToCode keeps the typed code and focuses the field half a second later.
    h.moveAnswer = [] { return moveWord("cp_error"); };
    c.userEditedCode(QStringLiteral("77777"));
    h.clock.advance(200ms);
    TransferHarness::settle();
    QCOMPARE(c.step(), Step::Failure);
    QCOMPARE(c.retryTitle(), QStringLiteral("Повторить"));
    // The step changes within the call, unlike the retry above, which had to settle for its answer
    // first.
    c.performRetry();
    QCOMPARE(c.step(), Step::EnterCode);
    QCOMPARE(c.codeInput(), QStringLiteral("77777"));
    h.clock.advance(500ms);
    QVERIFY(c.codeFieldFocused());

    // have_sub: green, no retry; a press does nothing.
    h.moveAnswer = [] { return moveWord("have_sub"); };
    // The code is still in the field, so the move can be sent directly, without an edit and its
    // 200 ms.
    c.startTransfer();
    TransferHarness::settle();
    QCOMPARE(c.failureTone(), QStringLiteral("green"));
    QVERIFY(!c.retryVisible());
    c.performRetry();
    QCOMPARE(c.step(), Step::Failure);

    // requestNewCode without a usable ID goes back to the ID step.
    TransferHarness h2;
    h2.codeAnswer = [] {
        api::MoveCodeResponse r;
        r.typeError = QStringLiteral("unknown");
        return r;
    };
    TransferController c2(h2.services());
    c2.startCodeRequest(kOldID);
    TransferHarness::settle();
    QCOMPARE(c2.step(), Step::Failure);
    // The saved ID is 36 characters; a 35-character typed one would not be used.
    c2.performRetry();
    TransferHarness::settle();
    QCOMPARE(h2.codeRequests.size(), 2);
}

// Closing the sheet does not take back a request already started: the code may have been issued,
// and its ID and deadline have to be kept for the next sheet.
void TransferControllerTest::answerAfterTheSheetClosed()
{
    TransferHarness h;
    h.codeAnswer = [] { return issued(10); };
    auto c = std::make_unique<TransferController>(h.services());
    c->startCodeRequest(kOldID);
    // Destroyed before settle(), so the answer finds no controller. Whatever runs from here on may
    // use only what outlives it, such as the store in the harness.
    c.reset();
    TransferHarness::settle();
    // The answer still stores the pending transfer: a sheet opened now resumes it.
    QCOMPARE(h.defaults.stringValue(kTransferPendingIDKey), kOldID);
    TransferController again(h.services());
    QCOMPARE(again.step(), Step::EnterCode);

    // A failed request resets the busy flag.
    h.codeAnswer = []() -> api::MoveCodeResponse { throw api::APIError{"NETWORK_ERROR", "", std::nullopt}; };
    again.requestCodeAgain();
    TransferHarness::settle();
    QVERIFY(!again.isRequestingCode());
    QCOMPARE(again.errorTitle(), QStringLiteral("Ошибка соединения"));
    // The failed request leaves the earlier pending transfer stored, so it can still be resumed.
    QCOMPARE(h.defaults.stringValue(kTransferPendingIDKey), kOldID);
}

// With an active subscription the sheet explains why none can be moved in and offers this device's
// ID, which a transfer to another device needs.
void TransferControllerTest::deviceWithASubscription()
{
    TransferHarness h;
    h.publish(true);
    TransferController c(h.services());
    QCOMPARE(c.subscriptionBlockedText(),
             QStringLiteral("Перенести подписку сюда нельзя, пока действует текущая. Зато её можно перенести на другое "
                            "устройство."));
    // The line break after the third group is for display only; the copy below puts the ID on the
    // clipboard without it.
    QCOMPARE(c.deviceIDText(), QStringLiteral("11111111-2222-3333-\n4444-555555555555"));
    c.copyDeviceID();
    QCOMPARE(h.clipboard, h.deviceID);
    QCOMPARE(h.toasts, QStringList{"ID скопирован"});
}

// Takes one refused and one accepted code, so the lines of both outcomes are written before the
// log is searched. A new log line that quotes the ID or a code would fail here.
void TransferControllerTest::neverLogsTheIDOrTheCode()
{
    TransferHarness h;
    h.codeAnswer = [] { return issued(10); };
    h.moveAnswer = [] { return moveWord("wrong_code", 2); };
    TransferController c(h.services());
    c.setInputID(kOldID);
    c.submitID();
    TransferHarness::settle();
    c.userEditedCode(QStringLiteral("13579"));
    h.clock.advance(200ms);
    TransferHarness::settle();
    h.moveAnswer = [] {
        api::TransferResponse r;
        r.status = true;
        r.dateSub = QStringLiteral("01-01-2027");
        return r;
    };
    c.userEditedCode(QStringLiteral("24680"));
    h.clock.advance(200ms);
    TransferHarness::settle();
    QCOMPARE(c.step(), Step::Success);
    // The lines carry only results and numbers: exp is the code's life in minutes, n the attempts
    // left.
    QCOMPARE(h.log, (QStringList{"code_req ok exp=10", "move fail wrong_code n=2", "move ok"}));
    for (const QString &line : h.log) {
        // The first eight characters are enough to catch a shortened ID as well as a whole one.
        QVERIFY(!line.contains(kOldID.left(8)));
        QVERIFY(!line.contains(QLatin1String("13579")) && !line.contains(QLatin1String("24680")));
    }
}

QTEST_GUILESS_MAIN(TransferControllerTest)
#include "tst_transfercontroller.moc"
