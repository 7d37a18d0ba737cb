/*
 * Checks how server answers and call failures become a TransferOutcome, plus the text and number
 * helpers around it. JSON text is decoded into a response struct and handed to moveCodeOutcome or
 * transferOutcome, while failureOutcome gets an exception instead; each outcome is then compared
 * field by field with a table row. Time is passed in as a fixed instant, so waits and deadlines
 * come out as exact second counts. The outcome tables share one convention: -1 stands for an
 * absent number, which keeps it apart from a real 0. The remaining tests call the helpers directly
 * with plain values.
 */
#include "api/models/apierror.h"
#include "platform/http/transport.h"
#include "transfer/transferoutcomes.h"
#include "transfer/transfertypes.h"

#include <QJsonDocument>
#include <QTest>

#include <stdexcept>

using namespace transfer;

namespace {

// One fixed instant serves as "now" for each outcome call. With the real clock, a second could
// pass between computing a deadline and measuring it, and the exact comparisons would fail at
// random.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Text that does not parse gives a null document, whose object() is an empty object. A typo in a
// row's JSON therefore does not stop here: the row is tested as if the answer were {}, so look at
// the literal first when a row unexpectedly reports an unknown failure.
QJsonValue json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// -1: no wait.
qint64 waitOf(const TransferOutcome &o)
{
    // No failure and a failure without a wait both give -1, while a wait that ends right now gives
    // 0. Rows rely on that difference, for example the negative wait that becomes 0.
    return o.failure && o.failure->waitUntil ? kNow.secsTo(*o.failure->waitUntil) : -1;
}

} // namespace

// Each answer of the two requests and each failure, mapped to what the screen does next, and the
// small text rules the screen is made of.
class TransferOutcomesTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as tests and calls the slot with the same name plus _data
    // first to fill the rows. Renaming one of a pair without the other leaves the test without its
    // table, and QFETCH then has nothing to fetch.
    void codeRequestAnswers_data();
    void codeRequestAnswers();
    void codeRequestSuccess();
    void moveAnswers_data();
    void moveAnswers();
    void serverWordsAsGiven_data();
    void serverWordsAsGiven();
    void moveDelays_data();
    void moveDelays();
    void transportFailures_data();
    void transportFailures();
    void countdown_data();
    void countdown();
    void endDate_data();
    void endDate();
    void codeFilter_data();
    void codeFilter();
    void delayInMessage_data();
    void delayInMessage();
    void shakeAndDeviceID();
};

// An empty title means that no failure is expected; the icon, retry and retryTitle cells of such a
// row are then placeholders that are not compared. The wait, opensCode and notice cells are
// checked for each row.
void TransferOutcomesTest::codeRequestAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("onCodeStep");
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("pending");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("icon");
    // Values streamed into a row must come in column order and have exactly the column's type, or
    // Qt Test aborts the run. That is why numbers for this column are written as qint64(...),
    // since a bare literal would be an int.
    QTest::addColumn<qint64>("wait");
    QTest::addColumn<int>("retry");
    QTest::addColumn<QString>("retryTitle");
    QTest::addColumn<bool>("opensCode");
    QTest::addColumn<QString>("notice");

    // The enums travel through the table as int, so they need no metatype registration; the test
    // casts the actual value the same way before comparing.
    const int keep = int(PendingChange::Keep), forget = int(PendingChange::Forget);
    const int none = int(TransferRetry::None), editID = int(TransferRetry::EditID),
              newCode = int(TransferRetry::RequestNewCode);
    // The earlier code still works, so this answer is no failure: the pending transfer is kept and
    // the code step opens with a notice. The next row gives the same word on the code step, where
    // there is nothing to open and the notice is worded differently.
    QTest::newRow("code exists, from the ID step")
        << R"({"status":false,"type_error":"code_exists"})" << false << "code_req fail code_exists" << keep << ""
        << "" << qint64(-1) << none << "" << true << "Код уже был отправлен — введите его";
    QTest::newRow("code exists, on the code step")
        << R"({"type_error":"code_exists"})" << true << "code_req fail code_exists" << keep << ""
        << "" << qint64(-1) << none << "" << false << "Код ещё действует — введите его";
    QTest::newRow("no subscription there")
        << R"({"status":false,"type_error":"not_sub"})" << false << "code_req fail not_sub" << forget
        << "Подписка не найдена"
        << "person.crop.circle.badge.questionmark" << qint64(-1) << editID << "Изменить ID" << false << "";
    QTest::newRow("subscription here") << R"({"type_error":"have_sub"})" << false << "code_req fail have_sub" << forget
                                       << "Подписка уже активна"
                                       << "checkmark.seal.fill" << qint64(-1) << none << "Попробовать снова" << false
                                       << "";
    // Without wait_minutes a cooldown lasts 1800 seconds, that is 30 minutes. It also forgets the
    // pending transfer, unlike the generation limit below, which keeps it and defaults to 3600
    // seconds.
    QTest::newRow("cooldown, default wait")
        << R"({"type_error":"cooldown"})" << false << "code_req fail cooldown" << forget << "Подождите"
        << "clock.fill" << qint64(1800) << newCode << "Запросить код" << false << "";
    // The answer counts in minutes and the column in seconds: 2 * 60 = 120.
    QTest::newRow("generation limit, 2 minutes")
        << R"({"type_error":"gen_limit","wait_minutes":2})" << false << "code_req fail gen_limit" << keep
        << "Слишком много запросов"
        << "clock.fill" << qint64(120) << newCode << "Запросить код" << false << "";
    QTest::newRow("generation limit, default wait")
        << R"({"type_error":"gen_limit"})" << false << "code_req fail gen_limit" << keep << "Слишком много запросов"
        << "clock.fill" << qint64(3600) << newCode << "Запросить код" << false << "";
    // The wait is capped at 7 * 24 * 3600 = 604800 seconds, so an absurd server number cannot push
    // the deadline out of a sensible range.
    QTest::newRow("wait beyond a week is a week")
        << R"({"type_error":"cooldown","wait_minutes":99999999999})" << false << "code_req fail cooldown" << forget
        << "Подождите"
        << "clock.fill" << qint64(7 * 24 * 3600) << newCode << "Запросить код" << false << "";
    // The negative number is raised to 0 rather than replaced by the default 1800. The failure
    // still carries a waitUntil, equal to kNow, so the expected value is 0 and not -1.
    QTest::newRow("negative wait is none") << R"({"type_error":"cooldown","wait_minutes":-5})" << false
                                           << "code_req fail cooldown" << forget << "Подождите"
                                           << "clock.fill" << qint64(0) << newCode << "Запросить код" << false << "";
    // With no type_error the result number goes into the log line, and the server's title takes
    // the place of the general one.
    QTest::newRow("server 500 with its own words")
        << R"({"status":false,"result":500,"title":"Сбой","message":"Позже"})" << false << "code_req fail 500" << keep
        << "Сбой"
        << "exclamationmark.triangle.fill" << qint64(-1) << newCode << "Попробовать снова" << false << "";
    // A word without a case of its own is logged as it came but handled like a general error: the
    // pending transfer is kept and a new code can be requested.
    QTest::newRow("unknown word") << R"({"type_error":"strange"})" << false << "code_req fail strange" << keep
                                  << "Ошибка"
                                  << "exclamationmark.triangle.fill" << qint64(-1) << newCode << "Попробовать снова"
                                  << false << "";
    // A missing status counts as a failure, and with neither a word nor a result number to log,
    // the line ends in "unknown".
    QTest::newRow("status true-less empty answer")
        << R"({})" << false << "code_req fail unknown" << keep << "Ошибка"
        << "exclamationmark.triangle.fill" << qint64(-1) << newCode << "Попробовать снова" << false << "";
}

// Decodes the row's answer, maps it with the step the user is on, and compares the outcome.
// QCOMPARE, QVERIFY and QTEST return from the function on a mismatch, so the checks after the
// first failing one do not run for that row.
void TransferOutcomesTest::codeRequestAnswers()
{
    QFETCH(QString, answer);
    QFETCH(bool, onCodeStep);
    const auto decoded = api::MoveCodeResponse::fromJson(json(answer.toUtf8().constData()));
    QVERIFY(decoded);
    const TransferOutcome o = moveCodeOutcome(*decoded, kNow, onCodeStep);
    QTEST(o.logLine, "log");
    QTEST(int(o.pending), "pending");
    QFETCH(QString, title);
    // Settles whether a failure exists before its fields are read. The block below could otherwise
    // be skipped silently for a row that expects a failure.
    QCOMPARE(o.failure.has_value(), !title.isEmpty());
    if (o.failure) {
        QCOMPARE(o.failure->title, title);
        QTEST(o.failure->icon, "icon");
        // The positive look is tied to the seal icon, which in this table belongs to the
        // "subscription here" row; the other failures must not be marked positive.
        QCOMPARE(o.failure->isPositive, o.failure->icon == QLatin1String("checkmark.seal.fill"));
        QTEST(int(o.failure->retry), "retry");
        QTEST(o.failure->retryTitle, "retryTitle");
    }
    QTEST(waitOf(o), "wait");
    QTEST(o.openCodeStep, "opensCode");
    QTEST(o.codeNotice.value_or(QString()), "notice");
    // "code_exists" from the ID step knows no deadline; on the code step the deadline stays.
    if (answer.contains(QLatin1String("code_exists"))) {
        // From the ID step the outcome sets the deadline field and clears the input; on the code
        // step it must do neither, or the user would lose a running countdown and half-typed
        // digits. The 15-second pause before another request applies in both cases.
        QCOMPARE(o.setCodeDeadline, !onCodeStep);
        QCOMPARE(o.resendAvailableAt, kNow.addSecs(15));
        QCOMPARE(o.clearCodeInput, !onCodeStep);
    }
}

// Covers a given lifetime, the default of 60 minutes and the cap of a week, 7 * 24 * 60 = 10080
// minutes. The log shows the minutes after default and cap, not the raw server number, and the
// deadline is derived from the same value: 10 minutes gives kNow plus 600 seconds.
void TransferOutcomesTest::codeRequestSuccess()
{
    struct Case {
        const char *answer;
        qint64 minutes;
    } cases[] = {{R"({"status":true,"expires_min":10})", 10},
                 {R"({"status":true})", 60},
                 {R"({"status":true,"expires_min":99999999999})", 7 * 24 * 60}};
    for (const Case &c : cases) {
        const TransferOutcome o = moveCodeOutcome(*api::MoveCodeResponse::fromJson(json(c.answer)), kNow, false);
        QCOMPARE(o.logLine, QStringLiteral("code_req ok exp=") + QString::number(c.minutes));
        QCOMPARE(o.pending, PendingChange::Store);
        QCOMPARE(o.codeDeadline, kNow.addSecs(c.minutes * 60));
        QCOMPARE(o.resendAvailableAt, kNow.addSecs(15));
        QVERIFY(o.openCodeStep && o.clearCodeInput && o.clearCodeMarks && o.leaveIDField);
        // The event has to be present but carry no parameters; an absent event would be a
        // different result, so both halves are checked.
        QVERIFY(o.event && o.event->isEmpty());
        QVERIFY(!o.failure);
    }
}

// The success column has three meanings: "-" for no success, an empty text for a success without a
// date, and otherwise the date as shown. An empty title again means that no failure is expected.
void TransferOutcomesTest::moveAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("pending");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<qint64>("wait");
    QTest::addColumn<int>("retry");
    QTest::addColumn<QString>("retryTitle");
    QTest::addColumn<QString>("success"); // "-": not a success
    QTest::addColumn<qint64>("attempts"); // -1: not a wrong code
    QTest::addColumn<qint64>("block");    // -1: no block

    const int keep = int(PendingChange::Keep), forget = int(PendingChange::Forget);
    const int none = int(TransferRetry::None), editID = int(TransferRetry::EditID),
              newCode = int(TransferRetry::RequestNewCode), back = int(TransferRetry::BackToCode);
    // Typed as qint64 because it fills the wait, attempts and block columns, whose type the
    // streamed value must match.
    const qint64 no = -1;
    // The date goes from the server's day-month-year digits to words, with the leading zero
    // dropped: 05-03-2026 becomes 5 марта 2026.
    QTest::newRow("moved") << R"({"status":true,"date_sub":"05-03-2026"})"
                           << "move ok" << forget << ""
                           << "" << no << none << ""
                           << "5 марта 2026" << no << no;
    QTest::newRow("moved without a date") << R"({"status":true})"
                                          << "move ok" << forget << ""
                                          << "" << no << none << ""
                                          << "" << no << no;
    // A "request" field decides the outcome even though type_error names a wrong code: the user is
    // sent back to edit the ID, and no attempt count is reported.
    QTest::newRow("rejected ID wins over the word") << R"({"status":false,"request":"x","type_error":"wrong_code"})"
                                                    << "move fail bad_request" << keep << "Некорректный ID"
                                                    << "exclamationmark.triangle.fill" << no << editID << "Изменить ID"
                                                    << "-" << no << no;
    // A wrong code is not a failure screen. The outcome carries the number of attempts left, which
    // also shows up in the log as n=3.
    QTest::newRow("wrong code, 3 left") << R"({"type_error":"wrong_code","attempts_left":3})"
                                        << "move fail wrong_code n=3" << keep << ""
                                        << "" << no << none << ""
                                        << "-" << qint64(3) << no;
    // Without attempts_left the count falls back to 0, yet the log leaves out the n= part, so a
    // missing count can still be told from a real 0 there.
    QTest::newRow("wrong code, count absent") << R"({"type_error":"wrong_code"})"
                                              << "move fail wrong_code" << keep << ""
                                              << "" << no << none << ""
                                              << "-" << qint64(0) << no;
    QTest::newRow("no code") << R"({"type_error":"no_code"})"
                             << "move fail no_code" << forget << "Код не найден"
                             << "clock.badge.xmark" << no << newCode << "Запросить код"
                             << "-" << no << no;
    // The log takes n=0 from attempts_left here too, but wrongCodeAttempts stays unset because
    // this word has its own failure with a 1800-second wait.
    QTest::newRow("code blocked") << R"({"type_error":"code_blocked","attempts_left":0})"
                                  << "move fail code_blocked n=0" << forget << "Код заблокирован"
                                  << "lock.fill" << qint64(1800) << newCode << "Запросить новый код"
                                  << "-" << no << no;
    QTest::newRow("target limit") << R"({"type_error":"target_limit"})"
                                  << "move fail target_limit" << keep << "Слишком много попыток"
                                  << "clock.fill" << qint64(3600) << back << "Ввести код"
                                  << "-" << no << no;
    QTest::newRow("no subscription there") << R"({"type_error":"not_sub"})"
                                           << "move fail not_sub" << forget << "Подписка не найдена"
                                           << "person.crop.circle.badge.questionmark" << no << editID << "Изменить ID"
                                           << "-" << no << no;
    QTest::newRow("subscription here") << R"({"type_error":"have_sub"})"
                                       << "move fail have_sub" << forget << "Подписка уже активна"
                                       << "checkmark.seal.fill" << no << none << "Попробовать снова"
                                       << "-" << no << no;
    QTest::newRow("transfer limit") << R"({"type_error":"limit"})"
                                    << "move fail limit" << forget << "Превышен лимит"
                                    << "exclamationmark.triangle.fill" << no << none << "Попробовать снова"
                                    << "-" << no << no;
    QTest::newRow("payment error") << R"({"type_error":"cp_error"})"
                                   << "move fail cp_error" << keep << "Ошибка оплаты"
                                   << "exclamationmark.triangle.fill" << no << back << "Повторить"
                                   << "-" << no << no;
    QTest::newRow("server 500") << R"({"status":false,"result":500})"
                                << "move fail 500" << keep << "Ошибка"
                                << "exclamationmark.triangle.fill" << no << back << "Попробовать снова"
                                << "-" << no << no;
}

// The words column holds a JSON fragment ending in a comma, ready to be put in front of the fixed
// fields. These cases need their own table, since the others read an empty title as "no failure",
// while here a failure with an empty title is a valid result.
void TransferOutcomesTest::serverWordsAsGiven_data()
{
    QTest::addColumn<QByteArray>("words");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    const QString general = "Произошла непредвиденная ошибка. Попробуйте позже.";
    QTest::newRow("absent") << QByteArray() << "Ошибка" << general;
    QTest::newRow("empty title") << QByteArray(R"("title":"",)") << "" << general;
    QTest::newRow("empty message") << QByteArray(R"("message":"",)") << "Ошибка"
                                   << "";
    QTest::newRow("both empty") << QByteArray(R"("title":"","message":"",)") << ""
                                << "";
    QTest::newRow("blank kept") << QByteArray(R"("title":" ","message":"Позже",)") << " "
                                << "Позже";
}

// A title or message the server sends is shown as it came, even empty; only a missing one is
// replaced by the general text.
void TransferOutcomesTest::serverWordsAsGiven()
{
    QFETCH(QByteArray, words);
    // The fragment goes right after the brace, so an empty one still leaves valid JSON:
    // {"status":false,"result":500}.
    const QByteArray answer = "{" + words + R"("status":false,"result":500})";
    const auto code = api::MoveCodeResponse::fromJson(json(answer.constData()));
    const auto move = api::TransferResponse::fromJson(json(answer.constData()));
    QVERIFY(code && move);
    // Both mappings get the same answer and must agree on the words, so a change to the fallback
    // texts in one of them shows up here.
    for (const TransferOutcome &o : {moveCodeOutcome(*code, kNow, false), transferOutcome(*move, kNow)}) {
        QVERIFY(o.failure);
        QTEST(o.failure->title, "title");
        QTEST(o.failure->message, "message");
    }
}

// Same flow as codeRequestAnswers, for the move request. It also ties fields together: a success
// must ask for a refresh and leave the code field, and an answer that is not a success must not
// refresh.
void TransferOutcomesTest::moveAnswers()
{
    QFETCH(QString, answer);
    const auto decoded = api::TransferResponse::fromJson(json(answer.toUtf8().constData()));
    QVERIFY(decoded);
    const TransferOutcome o = transferOutcome(*decoded, kNow);
    QTEST(o.logLine, "log");
    QTEST(int(o.pending), "pending");
    QFETCH(QString, title);
    QCOMPARE(o.failure.has_value(), !title.isEmpty());
    if (o.failure) {
        QCOMPARE(o.failure->title, title);
        QTEST(o.failure->icon, "icon");
        QTEST(int(o.failure->retry), "retry");
        QTEST(o.failure->retryTitle, "retryTitle");
    }
    QTEST(waitOf(o), "wait");
    QFETCH(QString, success);
    QCOMPARE(o.successDateText.has_value(), success != QLatin1String("-"));
    if (o.successDateText) {
        QCOMPARE(*o.successDateText, success);
        QVERIFY(o.postRefresh && o.leaveCodeField);
    } else {
        QVERIFY(!o.postRefresh);
    }
    QTEST(o.wrongCodeAttempts.value_or(-1), "attempts");
    if (o.wrongCodeAttempts) {
        // The event repeats the attempts left as text, so 3 gives {"left": "3"}. The typed code is
        // cleared together with it, ready for the next try.
        QCOMPARE(o.event, (QMap<QString, QString>{{"left", QString::number(*o.wrongCodeAttempts)}}));
        QVERIFY(o.clearCodeInput);
    }
    QTEST(o.blockedUntil ? kNow.secsTo(*o.blockedUntil) : -1, "block");
}

// A "delay" keeps the screen as it is and blocks the next attempt for the wait the answer names
// (its own fields first, then a number of seconds in its message, else five seconds), at most a
// week.
void TransferOutcomesTest::moveDelays_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<qint64>("block");
    // Both fields are present so that the row proves their order: 12 from wait_sec wins over 40
    // from wait_seconds.
    QTest::newRow("by wait_sec") << R"({"type_error":"delay","wait_sec":12,"wait_seconds":40})" << qint64(12);
    QTest::newRow("by wait_seconds") << R"({"type_error":"delay","wait_seconds":40})" << qint64(40);
    // A given 0 counts as an answer and does not fall through to the five-second default.
    // blockedUntil is still set, to kNow itself.
    QTest::newRow("of 0 blocks nothing") << R"({"type_error":"delay","wait_sec":0})" << qint64(0);
    QTest::newRow("named in the message") << R"({"type_error":"delay","message":"Подождите 30СЕК"})" << qint64(30);
    // The 30 counts minutes, not seconds, so it is not taken and the default of 5 applies.
    QTest::newRow("without a number") << R"({"type_error":"delay","message":"Подождите 30 минут"})" << qint64(5);
    QTest::newRow("huge is a week") << R"({"type_error":"delay","wait_sec":99999999999999})" << qint64(7 * 24 * 3600);
}

// A delay must set nothing but the block: no failure screen, no success and no wrong-code count.
// blockedUntil is checked for presence before it is dereferenced.
void TransferOutcomesTest::moveDelays()
{
    QFETCH(QString, answer);
    QFETCH(qint64, block);
    const auto decoded = api::TransferResponse::fromJson(json(answer.toUtf8().constData()));
    QVERIFY(decoded);
    const TransferOutcome o = transferOutcome(*decoded, kNow);
    QCOMPARE(o.logLine, QStringLiteral("move fail delay"));
    QCOMPARE(o.pending, PendingChange::Keep);
    QVERIFY(!o.failure);
    QVERIFY(!o.successDateText && !o.postRefresh);
    QVERIFY(!o.wrongCodeAttempts);
    QVERIFY(o.blockedUntil);
    QCOMPARE(kNow.secsTo(*o.blockedUntil), block);
}

// The code column chooses the kind of error, and codeRequest and onCodeStep say where the call
// came from. Together they decide the log prefix and where the retry button leads.
void TransferOutcomesTest::transportFailures_data()
{
    QTest::addColumn<QString>("code"); // "" : not an APIError
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("codeRequest");
    QTest::addColumn<bool>("onCodeStep");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shownMessage");
    QTest::addColumn<qint64>("wait");
    QTest::addColumn<int>("retry");
    QTest::addColumn<QString>("retryTitle");

    const int newCode = int(TransferRetry::RequestNewCode), back = int(TransferRetry::BackToCode);
    // This English text is treated like an empty message: the first row sends it and expects the
    // Russian wording instead. Any change to the text recognised by failureOutcome has to be
    // repeated here.
    const char *defaultMessage = "Too many requests. Please wait and try again.";
    QTest::newRow("429 from the ID step")
        << "RATE_LIMIT" << defaultMessage << true << false << "code_req fail http429"
        << "Слишком много запросов"
        << "Подождите немного и попробуйте снова." << qint64(15) << newCode << "Запросить код";
    // A message of the server's own is shown unchanged. On the code step a rate-limited code
    // request leads back to the code entry, whereas from the ID step it offers to request a new
    // code.
    QTest::newRow("429 from the code step, server words") << "RATE_LIMIT"
                                                          << "Лимит" << true << true << "code_req fail http429"
                                                          << "Слишком много запросов"
                                                          << "Лимит" << qint64(15) << back << "Ввести код";
    QTest::newRow("429 of a move") << "RATE_LIMIT"
                                   << "" << false << false << "move fail http429"
                                   << "Слишком много запросов"
                                   << "Подождите немного и попробуйте снова." << qint64(15) << back << "Ввести код";
    // The error's code is quoted in the log, but its message is not shown; the user sees the
    // general text about an unavailable server.
    QTest::newRow("undecodable answer") << "DECODE_ERROR"
                                        << "Failed to decode response" << true << false
                                        << "code_req fail http(DECODE_ERROR)"
                                        << "Сервер недоступен"
                                        << "Не удалось выполнить запрос. Попробуйте чуть позже." << qint64(-1)
                                        << newCode << "Запросить код";
    QTest::newRow("server error of a move")
        << "HTTP_502"
        << "" << false << false << "move fail http(HTTP_502)"
        << "Сервер недоступен"
        << "Не удалось выполнить запрос. Попробуйте чуть позже." << qint64(-1) << back << "Ввести код";
    // Here the retry repeats the code request even from the code step, unlike the rate limit
    // above, which leads back to the code entry.
    QTest::newRow("network, code request") << "NETWORK_ERROR"
                                           << "" << true << true << "code_req fail network"
                                           << "Ошибка соединения"
                                           << "Не удалось подключиться к серверу. Проверьте интернет-соединение."
                                           << qint64(-1) << newCode << "Попробовать снова";
    // An exception that is not an APIError is handled like a network error, so an unexpected type
    // still ends in a usable screen.
    QTest::newRow("other error, move") << ""
                                       << "" << false << false << "move fail network"
                                       << "Ошибка соединения"
                                       << "Не удалось подключиться к серверу. Проверьте интернет-соединение."
                                       << qint64(-1) << back << "Попробовать снова";
}

void TransferOutcomesTest::transportFailures()
{
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(bool, codeRequest);
    QFETCH(bool, onCodeStep);
    // make_exception_ptr wraps the error without a throw and catch in the test, giving
    // failureOutcome the same kind of argument a caught exception would.
    const std::exception_ptr error = code.isEmpty()
                                         ? std::make_exception_ptr(std::runtime_error("boom"))
                                         : std::make_exception_ptr(api::APIError{code, message, std::nullopt});
    const TransferOutcome o = failureOutcome(error, codeRequest, kNow, onCodeStep);
    QTEST(o.logLine, "log");
    QVERIFY(o.failure);
    QTEST(o.failure->title, "title");
    QTEST(o.failure->message, "shownMessage");
    QTEST(waitOf(o), "wait");
    QTEST(int(o.failure->retry), "retry");
    QTEST(o.failure->retryTitle, "retryTitle");
    // A failed call leaves the pending transfer and the typed code alone.
    QCOMPARE(o.pending, PendingChange::Keep);
    QVERIFY(!o.clearCodeInput && !o.setCodeDeadline);
}

// Below an hour the text is minutes and two-digit seconds: 754 = 12 * 60 + 34 gives 12:34. From
// 3600 on it is hours and minutes with seconds dropped and zero minutes left out, so 7259, two
// hours and 59 seconds, reads 2 ч. Negative input shows as 0:00.
void TransferOutcomesTest::countdown_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("15") << qint64(15) << "0:15";
    QTest::newRow("59") << qint64(59) << "0:59";
    QTest::newRow("754") << qint64(754) << "12:34";
    QTest::newRow("3599") << qint64(3599) << "59:59";
    QTest::newRow("3600") << qint64(3600) << "1 ч";
    QTest::newRow("3660") << qint64(3660) << "1 ч 1 мин";
    QTest::newRow("3900") << qint64(3900) << "1 ч 5 мин";
    QTest::newRow("7259") << qint64(7259) << "2 ч";
    QTest::newRow("negative") << qint64(-4) << "0:00";
}

void TransferOutcomesTest::countdown()
{
    QFETCH(qint64, seconds);
    QTEST(countdownText(seconds), "text");
}

void TransferOutcomesTest::endDate_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("text");
    QTest::newRow("leading zeros") << "05-03-2026"
                                   << "5 марта 2026";
    // The pieces are read in the order day, month, year without checking ranges. A month with no
    // name stays a number, and the leading zero of 01 goes: 2026 13 1.
    QTest::newRow("year first, month 13") << "2026-13-01"
                                          << "2026 13 1";
    // Empty pieces are skipped before counting, so the double hyphen still leaves three pieces.
    QTest::newRow("empty piece dropped") << "15--03-2026"
                                         << "15 марта 2026";
    QTest::newRow("December") << "31-12-2027"
                              << "31 декабря 2027";
    // From here on the text does not split into three unsigned numbers at hyphens and is returned
    // untouched, so a format the function does not know is still shown to the user.
    QTest::newRow("dots") << "15.03.2026"
                          << "15.03.2026";
    QTest::newRow("two pieces") << "15-03"
                                << "15-03";
    QTest::newRow("not numbers") << "a-b-c"
                                 << "a-b-c";
    QTest::newRow("signed") << "+5-03-2026"
                            << "+5-03-2026";
    QTest::newRow("too long to be a number") << "5-03-99999999999999999999"
                                             << "5-03-99999999999999999999";
}

void TransferOutcomesTest::endDate()
{
    QFETCH(QString, server);
    QTEST(subscriptionDateText(server), "text");
}

// The filter drops what is not a decimal digit, turns the rest into ASCII and keeps the first
// five. In the first row 12-34 567 leaves 1234567, cut to 12345.
void TransferOutcomesTest::codeFilter_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("seven digits with a hyphen and a blank") << "12-34 567"
                                                            << "12345";
    QTest::newRow("letter") << "12a"
                            << "12";
    QTest::newRow("Arabic-Indic digits become ASCII") << QString::fromUtf8("١٢٣") << "123";
    QTest::newRow("full-width digits") << QString::fromUtf8("４５") << "45";
    // Fractions, superscripts and Roman numerals have a numeric value in Unicode but are not
    // decimal digits, so a test for "is a number" would be too wide.
    QTest::newRow("other numerals are no digits") << QString::fromUtf8("½²Ⅻ7") << "7";
    // This digit takes two UTF-16 units in a QString. Looking at single QChars would see two
    // surrogates and lose it, so the filter has to work on whole code points.
    QTest::newRow("digit outside the basic plane") << QString::fromUtf8("𝟗1") << "91";
    QTest::newRow("sixth digit dropped") << "123456"
                                         << "12345";
}

void TransferOutcomesTest::codeFilter()
{
    QFETCH(QString, typed);
    QTEST(filterCode(typed), "kept");
}

void TransferOutcomesTest::delayInMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<qint64>("seconds"); // -1: none
    QTest::newRow("with a blank") << "Подождите 30 сек." << qint64(30);
    QTest::newRow("upper case, no blank") << "ЖДИТЕ 45СЕКУНД" << qint64(45);
    // The first number followed by a seconds unit counts, not the first number: 10 belongs to
    // minutes, so the result is 20.
    QTest::newRow("first match") << "10 минут или 20 сек" << qint64(20);
    QTest::newRow("no unit") << "Подождите 30" << qint64(-1);
    // The number has too many digits for 64 bits. It is still recognised as a wait and becomes the
    // cap of a week instead of being dropped.
    QTest::newRow("overlong number is a week") << "99999999999999999999999 сек" << qint64(7 * 24 * 3600);
}

void TransferOutcomesTest::delayInMessage()
{
    QFETCH(QString, message);
    QTEST(secondsInMessage(message).value_or(-1), "seconds");
}

void TransferOutcomesTest::shakeAndDeviceID()
{
    // The shake rests at whole steps, so the view ends where it began, and it also crosses zero
    // halfway. The tolerance is there because floating-point results at such points may miss an
    // exact 0 by a tiny amount.
    for (double p : {0.0, 1.0, 2.0, 7.0, 1.5})
        QVERIFY(qAbs(shakeOffset(p)) < 1e-9);
    // Both points fit a swing of 14 that fades over the step, with f the fraction of the step: 14
    // * (1 - f) * sin(6 * pi * f). At f = 0.25 that is 14 * 0.75 * -1 = -10.5, and at f = 1/12 it
    // is 14 * 11/12 = 12.83.
    QVERIFY(qAbs(shakeOffset(1.25) + 10.5) < 1e-9);
    QVERIFY(qAbs(shakeOffset(1.0 + 1.0 / 12.0) - 12.83) < 0.01);

    const QString id = QStringLiteral("8c1f3a2e-1b4d-4c6e-9f00-123456789abc");
    // The line break goes in after the third hyphen and the hyphen stays on the first line, giving
    // lines of 19 and 17 characters. Text without that shape, such as "short", comes back
    // unchanged.
    QCOMPARE(brokenDeviceID(id), QStringLiteral("8c1f3a2e-1b4d-4c6e-\n9f00-123456789abc"));
    QCOMPARE(brokenDeviceID(QStringLiteral("short")), QStringLiteral("short"));

    // Without a date the sentence leaves out the whole "до ..." part together with its dash, so no
    // gap remains where the date would stand.
    QCOMPARE(subscriptionBlockedText(std::nullopt),
             QStringLiteral("Перенести подписку сюда нельзя, пока действует текущая. Зато её можно перенести на другое "
                            "устройство."));
    QCOMPARE(subscriptionBlockedText(QStringLiteral("5 марта 2026")),
             QStringLiteral("Перенести подписку сюда нельзя, пока действует текущая — до 5 марта 2026. Зато её можно "
                            "перенести на другое устройство."));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in this .cpp, and its generated code must be
// compiled where the class is visible.
QTEST_GUILESS_MAIN(TransferOutcomesTest)
#include "tst_transferoutcomes.moc"
