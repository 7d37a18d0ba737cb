#pragma once

#include "api/models/endpointresponses.h"
#include "transfer/transfertypes.h"

#include <QDateTime>
#include <QMap>
#include <QString>

#include <exception>
#include <optional>

// What each answer and each failure of the two transfer requests ("request_move_code" and
// "move_sub") does to the transfer screen, as a value: the controller applies it. Pure functions.
namespace transfer {

// The stored pending transfer ("transferPendingID", "transferCodeDeadlineTs").
enum class PendingChange { Keep, Store, Forget };

struct TransferOutcome {
    // The diagnostic line (category "transfer"); never holds the ID or the code.
    QString logLine;
    PendingChange pending = PendingChange::Keep;
    // An analytics report (possibly without parameters).
    std::optional<QMap<QString, QString>> event;

    // Where the screen goes: the failure page, the code step or the success page.
    std::optional<TransferErrorInfo> failure;
    bool openCodeStep = false;
    std::optional<QString> successDateText;
    // Ask the home screen to load the main configuration again.
    bool postRefresh = false;

    // Field changes; an unset optional leaves the field as it is.
    bool setCodeDeadline = false;
    std::optional<QDateTime> codeDeadline;
    std::optional<QDateTime> resendAvailableAt;
    bool clearCodeInput = false;
    // Clears the wrong-code count, the block and the notice.
    bool clearCodeMarks = false;
    std::optional<QString> codeNotice;
    bool leaveIDField = false;
    bool leaveCodeField = false;
    // A wrong code: the attempts left, the flash and the shake.
    std::optional<qint64> wrongCodeAttempts;
    std::optional<QDateTime> blockedUntil;
};

// An answer of "request_move_code". `onCodeStep`: the code step is on screen.
TransferOutcome moveCodeOutcome(const api::MoveCodeResponse &answer, const QDateTime &now, bool onCodeStep);

// An answer of "move_sub".
TransferOutcome transferOutcome(const api::TransferResponse &answer, const QDateTime &now);

// A request that threw. `codeRequest` tells the two requests apart; a failed move always counts as
// on the code step.
TransferOutcome failureOutcome(std::exception_ptr error, bool codeRequest, const QDateTime &now, bool onCodeStep);

} // namespace transfer
