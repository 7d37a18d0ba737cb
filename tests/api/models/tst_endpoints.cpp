// Answers of the smaller requests and the API error value.

#include "api/models/apierror.h"
#include "api/models/endpointresponses.h"
#include "modeltest.h"

#include <QTest>

using namespace api;
using namespace modeltest;

namespace {

// Each data row carries the record name as a string and answers() uses it to pick the re-encoder
// here. An entry in this map is enough to give a new record its two generic rows in
// answers_data(); rows for its own keys are added there by hand.
const std::map<QString, Reencoder> &records()
{
    // The map is built once, on the first call, and handed out by const reference afterwards.
    // std::map keeps its names sorted, so the generic rows come out in name order and not in the
    // order of this list.
    static const std::map<QString, Reencoder> map{
        {QStringLiteral("VPNKeyResponse"), reencoded<VPNKeyResponse>},
        {QStringLiteral("AppVersionResponse"), reencoded<AppVersionResponse>},
        {QStringLiteral("ActivationResponse"), reencoded<ActivationResponse>},
        {QStringLiteral("StoreOpenResponse"), reencoded<StoreOpenResponse>},
        {QStringLiteral("PushTokenResponse"), reencoded<PushTokenResponse>},
        {QStringLiteral("SupportChatResponse"), reencoded<SupportChatResponse>},
        {QStringLiteral("MoveCodeResponse"), reencoded<MoveCodeResponse>},
        {QStringLiteral("TransferResponse"), reencoded<TransferResponse>},
        {QStringLiteral("CancelServiceResponse"), reencoded<CancelServiceResponse>},
    };
    return map;
}

// Puts one row into the table shared by the records. The record name is prefixed to the row name
// so that "empty object" of one record can be told from that of another. A row that must fail can
// leave out the expected text.
void add(const char *record, const char *name, const QByteArray &input, bool ok, const QByteArray &expected = {})
{
    // The values must be streamed in the order of the addColumn() calls in answers_data(): record,
    // input, ok, expected.
    QTest::newRow((QByteArray(record) + ": " + name).constData())
        << QString::fromLatin1(record) << input << ok << expected;
}

} // namespace

class TestEndpoints : public QObject {
    Q_OBJECT

private slots:
    void answers_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("expected");

        for (const auto &[name, reencode] : records()) {
            const QByteArray n = name.toLatin1();
            // CancelServiceResponse cannot be decoded without "result", so "{}" has to fail for
            // it. The other records accept an object with no keys and write "{}" back.
            const bool needsResult = name == u"CancelServiceResponse";
            add(n.constData(), "empty object", "{}", !needsResult, "{}");
            // A record must come from a JSON object; an array is refused even by the records that
            // accept "{}".
            add(n.constData(), "array", "[]", false);
        }

        // Input and expected text are identical, key order included, so this row also pins the
        // order in which the encoder writes the fields.
        add("VPNKeyResponse", "all keys",
            R"({"result":200,"title":"t","message":"m","keyData":"[Interface]","key_ip":"203.0.113.5","location":"NL","serverName":"nl-1","expiresAt":"2027-01-01","alertMessage":"a","success":true,"error":""})",
            true,
            R"({"result":200,"title":"t","message":"m","keyData":"[Interface]","key_ip":"203.0.113.5","location":"NL","serverName":"nl-1","expiresAt":"2027-01-01","alertMessage":"a","success":true,"error":""})");
        // Keys must match exactly. "keyIP" is not "key_ip" and "key_data" is not "keyData", so
        // both count as unknown, are ignored without an error, and nothing is left to write.
        add("VPNKeyResponse", "keys in the other style", R"({"keyIP":"1.2.3.4","key_data":"x"})", true, "{}");
        // A null optional field is treated as absent: it does not fail the record, and the key is
        // not written back.
        add("VPNKeyResponse", "all null", R"({"result":null,"keyData":null,"success":null})", true, "{}");
        // A value of the wrong kind fails the whole record instead of leaving one field empty. The
        // string "1" is not read as a number, and below, 1 is not read as true.
        add("VPNKeyResponse", "result as string", R"({"result":"1"})", false);
        add("VPNKeyResponse", "success from 1", R"({"success":1})", false);
        // "result" is an integer, so 500.5 is refused; it is neither rounded nor cut to 500.
        add("VPNKeyResponse", "fractional result", R"({"result":500.5})", false);
        add("ActivationResponse", "result as string", R"({"result":"1"})", false);
        // Zero is a value like any other and must survive, unlike null, which would make the key
        // disappear.
        add("ActivationResponse", "link", R"({"result":0,"link":"pay"})", true, R"({"result":0,"link":"pay"})");
        add("StoreOpenResponse", "store as string", R"({"store":"1"})", false);
        add("MoveCodeResponse", "status as string", R"({"status":"true"})", false);
        add("MoveCodeResponse", "fields", R"({"status":true,"expires_min":10,"type_error":"limit","wait_minutes":5})",
            true, R"({"status":true,"expires_min":10,"type_error":"limit","wait_minutes":5})");
        add("TransferResponse", "status as string", R"({"status":"true"})", false);
        // The two wait keys fill two separate fields. With 5 and 6 both numbers come back under
        // their own key, so neither replaces the other.
        add("TransferResponse", "both wait keys", R"({"wait_sec":5,"wait_seconds":6,"attempts_left":2})", true,
            R"({"wait_sec":5,"wait_seconds":6,"attempts_left":2})");
        add("TransferResponse", "only the longer wait key", R"({"wait_seconds":6})", true, R"({"wait_seconds":6})");
        // An empty "update" object is present and is written back as {}, while the null in the
        // next row means absent and the key is dropped.
        add("AppVersionResponse", "empty update", R"({"update":{}})", true, R"({"update":{}})");
        add("AppVersionResponse", "null update", R"({"update":null})", true, "{}");
        add("AppVersionResponse", "update string", R"({"update":"x"})", false);
        // The cooldown may have a fraction, unlike "result" above. A whole number is still written
        // without one: 24 comes back as 24, and 1.5 in the next row stays 1.5.
        add("AppVersionResponse", "whole cooldown", R"({"update":{"cooldown_hours":24}})", true,
            R"({"update":{"cooldown_hours":24}})");
        add("AppVersionResponse", "fractional cooldown", R"({"update":{"cooldown_hours":1.5,"in_app_update":true}})",
            true, R"({"update":{"cooldown_hours":1.5,"in_app_update":true}})");
        // Damage inside the nested "update" object passes up and fails the outer record too.
        add("AppVersionResponse", "cooldown as string", R"({"update":{"cooldown_hours":"24"}})", false);
        // PushTokenResponse reads "update" and SupportChatResponse reads "response". Giving each
        // the other's key shows that their field tables have not been swapped.
        add("PushTokenResponse", "other record's key", R"({"response":"x"})", true, "{}");
        add("PushTokenResponse", "own key", R"({"update":"ok"})", true, R"({"update":"ok"})");
        add("SupportChatResponse", "other record's key", R"({"update":"x"})", true, "{}");
        add("SupportChatResponse", "answer is a number", R"({"response":5})", false);
        add("CancelServiceResponse", "result only", R"({"result":0})", true, R"({"result":0})");
        // Null does not satisfy the required "result", and the valid title cannot save the record.
        add("CancelServiceResponse", "null result", R"({"result":null,"title":"t"})", false);
        add("CancelServiceResponse", "title and message", R"({"result":500,"title":"t","message":null})", true,
            R"({"result":500,"title":"t"})");
    }

    void answers()
    {
        QFETCH(QString, record);
        // at() throws for a name that is not in the map, so the record text given to add() must
        // match a key of records() exactly.
        checkRow(records().at(record));
    }

    void errorFromHttpStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        QTest::newRow("400") << 400 << "BAD_REQUEST"
                             << "Invalid request. Please try again.";
        QTest::newRow("401") << 401 << "UNAUTHORIZED"
                             << "Authentication failed. Please restart the app.";
        QTest::newRow("403") << 403 << "FORBIDDEN"
                             << "Access denied. Please check your credentials.";
        QTest::newRow("429") << 429 << "RATE_LIMIT"
                             << "Too many requests. Please wait and try again.";
        QTest::newRow("503") << 503 << "SERVER_OVERLOAD"
                             << "Server is temporarily overloaded. Please try again later.";
        // 404, 500 and 502 have no wording of their own. The code becomes "HTTP_" plus the number
        // and the message ends with the same number. 503 is the one 5xx status in this table with
        // its own text.
        QTest::newRow("404") << 404 << "HTTP_404"
                             << "Server returned status code 404";
        QTest::newRow("500") << 500 << "HTTP_500"
                             << "Server returned status code 500";
        QTest::newRow("502") << 502 << "HTTP_502"
                             << "Server returned status code 502";
    }

    void errorFromHttpStatus()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        const APIError error = APIError::fromHttpStatus(status);
        QCOMPARE(error.code, code);
        QCOMPARE(error.message, message);
        QVERIFY(!error.title);
        // The description joins code and message with a colon and a space, for example "HTTP_404:
        // Server returned status code 404".
        QCOMPARE(error.errorDescription(), code + QStringLiteral(": ") + message);
    }

    void errorDescriptionIgnoresTitle()
    {
        const APIError withTitle{QStringLiteral("DECODE_ERROR"), QStringLiteral("Failed to decode response"),
                                 QStringLiteral("Ошибка")};
        const APIError without{QStringLiteral("DECODE_ERROR"), QStringLiteral("Failed to decode response"), {}};
        QCOMPARE(withTitle.errorDescription(), without.errorDescription());
        // The comparison above would also pass if both descriptions were wrong in the same way, so
        // the exact text is pinned as well.
        QCOMPARE(without.errorDescription(), QStringLiteral("DECODE_ERROR: Failed to decode response"));
    }
};

// The test runs on a QCoreApplication and needs no display. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestEndpoints)
#include "tst_endpoints.moc"
