// The pure text rules of the request pipeline: raising URLs to https, cleaning server texts and
// reading a GeoIP answer.

#include "api/client/networkservice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace api;

// Qt Test calls the slot with the _data suffix first and then runs the slot of the same name once
// per row, so a new case needs a new row and no new code. The functions under test are called on
// the class itself, without a service object.
class TestRequestText : public QObject {
    Q_OBJECT
private slots:
    void httpsURLString_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Port 80 belongs to plain http, so it has to go when the scheme is raised; kept, it would
        // send the https request to port 80.
        QTest::newRow("http port 80 loses the port") << "http://api.example.net:80/v2/main"
                                                     << "https://api.example.net/v2/main";
        QTest::newRow("http other port keeps it") << "http://api.example.net:8080/v2"
                                                  << "https://api.example.net:8080/v2";
        // A port is dropped only as part of raising the scheme. An address that is already https
        // keeps even port 80.
        QTest::newRow("https unchanged") << "https://api.example.net:80/x"
                                         << "https://api.example.net:80/x";
        QTest::newRow("upper-case scheme raised") << "HTTP://api.example.net/x"
                                                  << "https://api.example.net/x";
        QTest::newRow("query and escapes kept") << "http://h.example/p%20q?a=b%2Fc#f"
                                                << "https://h.example/p%20q?a=b%2Fc#f";
        QTest::newRow("port 80 before a query") << "http://h.example:80?x=1"
                                                << "https://h.example?x=1";
        QTest::newRow("other scheme unchanged") << "ftp://h.example/x"
                                                << "ftp://h.example/x";
        QTest::newRow("no scheme unchanged") << "h.example/x"
                                             << "h.example/x";
        // The space makes the host invalid. The text comes back as it was, not emptied.
        QTest::newRow("not a URL unchanged") << "http://bad host/x"
                                             << "http://bad host/x";
        QTest::newRow("empty") << ""
                               << "";
    }
    void httpsURLString()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(NetworkService::httpsURLString(input), expected);
    }

    void cleanServerText_data()
    {
        // The optional keeps "no text" apart from an empty text, in the input and in the result.
        QTest::addColumn<std::optional<QString>>("input");
        QTest::addColumn<int>("limit");
        QTest::addColumn<std::optional<QString>>("expected");
        using O = std::optional<QString>;
        QTest::newRow("absent") << O() << 10 << O();
        // A text with nothing left after trimming becomes absent, so a caller has one case to test
        // and not two.
        QTest::newRow("white space only") << O(" \n\t ") << 10 << O();
        QTest::newRow("trimmed") << O("  Oops \n") << 10 << O("Oops");
        QTest::newRow("cut to limit") << O(QString(600, u'x')) << 500 << O(QString(500, u'x'));
        // A flag is two code points and four UTF-16 units but one character.
        const QString flag = QString::fromUtf8("\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA");
        // Three flags are 12 UTF-16 units and the limit is 2, so two whole flags (8 units) remain.
        // A cut by units would leave half a flag.
        QTest::newRow("characters, not units") << O(flag + flag + flag) << 2 << O(flag + flag);
        QTest::newRow("Cyrillic") << O(QString::fromUtf8("Ошибка сервера")) << 6 << O(QString::fromUtf8("Ошибка"));
    }
    void cleanServerText()
    {
        QFETCH(std::optional<QString>, input);
        QFETCH(int, limit);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(NetworkService::cleanServerText(input, limit), expected);
    }

    void extractCIDRList_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<QString>>("expected");
        using O = std::optional<QString>;
        // The number 5 and the text without a slash are dropped; the other two entries are joined
        // by a line break with none at the end.
        QTest::newRow("nested data.cidrs, junk dropped")
            << QByteArray(R"({"data":{"cidrs":["10.0.0.0/8",5,"nope","192.168.0.0/16"]}})")
            << O("10.0.0.0/8\n192.168.0.0/16");
        QTest::newRow("result is one range") << QByteArray(R"({"result":"10.0.0.0/8"})") << O("10.0.0.0/8");
        // "data" holds text but no range, so it counts as no answer and the search goes on to
        // "geoip".
        QTest::newRow("first key without slash falls through")
            << QByteArray(R"({"data":"none","geoip":"1.2.3.0/24"})") << O("1.2.3.0/24");
        QTest::newRow("key order, not document order")
            << QByteArray(R"({"result":"9.9.9.0/24","cidrs":["1.1.1.0/24"]})") << O("1.1.1.0/24");
        QTest::newRow("other keys ignored") << QByteArray(R"({"list":["1.1.1.0/24"]})") << O();
        QTest::newRow("empty array") << QByteArray("[]") << O();
        QTest::newRow("nested arrays skipped") << QByteArray(R"([["1.1.1.0/24"],"2.2.2.0/24"])") << O("2.2.2.0/24");
        QTest::newRow("objects in arrays not searched") << QByteArray(R"([{"data":"1.1.1.0/24"}])") << O();
    }
    void extractCIDRList()
    {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<QString>, expected);
        const QJsonDocument doc = QJsonDocument::fromJson(json);
        // Anything that is not an object, a failed parse included, is passed on as an array, which
        // is then empty.
        const QJsonValue root = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
        QCOMPARE(NetworkService::extractCIDRList(root), expected);
    }
};

QTEST_GUILESS_MAIN(TestRequestText)
#include "tst_requesttext.moc"
