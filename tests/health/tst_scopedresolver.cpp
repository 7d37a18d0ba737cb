/*
 * Checks a DNS client that sends its queries through one given network interface. The pure parts,
 * building a query and reading a reply, are compared byte for byte with wire data put together by
 * the small helpers below. Single queries and races between several resolvers run as coroutines
 * against a fake connection whose states, send completions and replies the test plays by hand,
 * while a manual clock decides when a limit runs out. A last test sends real datagrams to a
 * responder on loopback.
 */
#include "health/scopedresolver.h"
#include "probetestsupport.h"
#include "testing/fakeconnection.h"
#include "testing/manualclock.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <cerrno>

using namespace health;
using platform::ManualClock;
using platform::sockets::ConnectionError;
using platform::sockets::ConnectionState;
using platform::sockets::FakeConnection;
using platform::sockets::FakeConnectionFactory;
using R = ScopedResolveResult;

namespace {

// Passed to each query and race below. The end-to-end test needs it to be the real loopback
// device, because its responder is bound to localhost.
const platform::physpath::NetInterface kLoopback{QStringLiteral("lo"), 1,
                                                 platform::physpath::InterfaceType::WiredEthernet};

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A reply header for `id` with the given counts, RCODE 0, QR set.
QByteArray header(quint16 id, int qd, int an, quint8 rcode = 0)
{
    // Twelve bytes in network order: id, two flag bytes and four 16-bit counts. An id of 0x1234
    // comes out as 12 34.
    QByteArray h;
    h.append(char(id >> 8)).append(char(id & 0xFF));
    // 0x81 sets the response bit and recursion desired; 0x80 sets recursion available and leaves
    // the low four bits for the code, so rcode 3 gives 81 83.
    h.append(char(0x81)).append(char(0x80 | rcode));
    // Question and answer counts come from the caller; the authority and additional counts stay
    // zero.
    for (int count : {qd, an, 0, 0})
        h.append(char(count >> 8)).append(char(count & 0xFF));
    return h;
}

// Labels carry a length byte: 02 "ab", 01 "c", then 00 for the root, followed by type and class.
// That makes ten bytes, and after the header the name starts at offset 12.
const QByteArray kQuestion = hex("026162016300") + hex("00010001"); // ab.c A IN
// c00c is a compression pointer to offset 12, the name in the question, so a record is only valid
// behind a header and a question. Type 1, class 1, a TTL of 60 s and a data length of 4 follow.
// The length is fixed, so `rdata` has to be eight hex digits; the whole record is 16 bytes.
QByteArray aRecord(const char *rdata)
{
    return hex("c00c") + hex("0001") + hex("0001") + hex("0000003c") + hex("0004") + hex(rdata);
}
// Type 5 with the same data length as an address record, so only the type tells them apart: 01 78
// 00 00 must not be reported as 1.120.0.0.
const QByteArray kCname = hex("c00c") + hex("0005") + hex("0001") + hex("0000003c") + hex("0004") + hex("01780000");

} // namespace

class TestScopedResolver : public QObject {
    Q_OBJECT
private slots:
    // An empty expected value stands for a refused host name, not for an empty message.
    void buildQuery_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("expected");
        // Id 1234, flags 0100 (only recursion desired), one question and three zero counts, then
        // the question for ab.c.
        const QByteArray abc = hex("123401000001000000000000026162016300") + hex("00010001");
        QTest::newRow("two labels") << "ab.c" << abc;
        QTest::newRow("one trailing dot") << "ab.c." << abc;
        // One final dot is the root and is dropped; a second one leaves an empty label, which is
        // refused like the other empty labels below.
        QTest::newRow("two trailing dots") << "ab.c.." << QByteArray();
        QTest::newRow("empty") << "" << QByteArray();
        QTest::newRow("single dot") << "." << QByteArray();
        QTest::newRow("leading dot") << ".ab.c" << QByteArray();
        QTest::newRow("double dot") << "ab..c" << QByteArray();
        // A label may hold 63 bytes at most. The accepted side of this limit is checked in
        // buildQuery().
        QTest::newRow("64-byte label") << QString(64, QLatin1Char('a')) + ".c" << QByteArray();
        // The case of the letters is not folded: "A" goes out as 41.
        QTest::newRow("kept as written") << "Ab.c" << hex("123401000001000000000000024162016300") + hex("00010001");
    }
    void buildQuery()
    {
        QFETCH(QString, host);
        QFETCH(QByteArray, expected);
        const auto message = ScopedResolver::buildQuery(host, 0x1234);
        if (expected.isEmpty()) {
            QVERIFY(!message);
        } else {
            QVERIFY(message);
            // Compared as spaced hex so that a failure prints readable bytes.
            QCOMPARE(message->toHex(' '), expected.toHex(' '));
        }
        const QString label63 = QString(63, QLatin1Char('a'));
        // Header 12, length byte and 63 letters, length byte and "c", root byte, type and class:
        // 83 bytes. The longest label is accepted.
        QCOMPARE(ScopedResolver::buildQuery(label63 + ".c", 1)->size(), 12 + 1 + 63 + 2 + 1 + 4);
    }

    // Two results look alike but differ: an empty list is a valid reply without addresses, while
    // no value at all means the reply was rejected.
    void parseAnswers_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<std::optional<QStringList>>("expected");
        using L = std::optional<QStringList>;
        const QByteArray two = aRecord("01020304") + aRecord("05060708");
        QTest::newRow("cname then two A")
            << header(7, 1, 3) + kQuestion + kCname + two << L(QStringList{"1.2.3.4", "5.6.7.8"});
        QTest::newRow("no answers") << header(7, 1, 0) + kQuestion << L(QStringList{});
        QTest::newRow("wrong id") << header(8, 1, 1) + kQuestion + aRecord("01020304") << L();
        QTest::newRow("name error") << header(7, 1, 0, 3) + kQuestion << L();
        QByteArray query = header(7, 1, 1) + kQuestion + aRecord("01020304");
        // Clears the response bit (0x81 becomes 0x01), so the message is a query with an otherwise
        // valid answer.
        query[2] = 0x01;
        QTest::newRow("not a response") << query << L();
        // One byte less than the fixed header.
        QTest::newRow("short") << header(7, 0, 0).left(11) << L();
        // The cut leaves 02 61 62 01 63, so the name never reaches its closing zero byte.
        QTest::newRow("broken question") << header(7, 1, 1) + kQuestion.left(5) << L();
        // Twelve of sixteen bytes remain: the fixed part of the record is whole, but its four data
        // bytes are gone. The two addresses read before the cut are kept instead of rejecting the
        // reply.
        QTest::newRow("cut inside the third answer")
            << header(7, 1, 3) + kQuestion + two + aRecord("0a0b0c0d").left(12) << L(QStringList{"1.2.3.4", "5.6.7.8"});
        // The parser has to step over sixteen data bytes to reach the next record. The first byte
        // ff also checks that address bytes are read as unsigned.
        QTest::newRow("AAAA skipped") << header(7, 1, 2) + kQuestion + hex("c00c001c00010000003c0010") +
                                             QByteArray(16, '\1') + aRecord("ff000001")
                                      << L(QStringList{"255.0.0.1"});
        // mid(2) drops the pointer from the record, and the name is spelled out as labels in its
        // place.
        QTest::newRow("uncompressed answer name")
            << header(7, 1, 1) + kQuestion + hex("026162016300") + aRecord("01020304").mid(2)
            << L(QStringList{"1.2.3.4"});
        // 0x83 is the usual 0x81 plus the truncation bit. The addresses that did arrive are still
        // returned.
        QTest::newRow("truncation flag read anyway") << [&] {
            QByteArray r = header(7, 1, 1) + kQuestion + aRecord("01020304");
            r[2] = char(0x83);
            return r;
        }() << L(QStringList{"1.2.3.4"});
    }
    void parseAnswers()
    {
        QFETCH(QByteArray, reply);
        QFETCH(std::optional<QStringList>, expected);
        // The expected id is 7 throughout; the "wrong id" row carries 8.
        QCOMPARE(ScopedResolver::parseAnswers(reply, 7), expected);
    }

    void randomIdsAreNeverZero()
    {
        for (int i = 0; i < 200; ++i)
            QVERIFY(ScopedResolver::randomId() != 0);
    }

    // How the connection's reports end one query.
    void queryOutcomes_data()
    {
        // queryOutcomes() takes the script name apart: the beginning selects the state or step to
        // play, the ending selects the error.
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("kind");
        QTest::newRow("answer") << "answer" << int(R::Kind::Addresses);
        QTest::newRow("other id") << "other-id" << int(R::Kind::Failed);
        QTest::newRow("waiting ENETUNREACH") << "waiting-unreach" << int(R::Kind::IfaceUnavailable);
        QTest::newRow("waiting other error runs to the deadline") << "waiting-refused" << int(R::Kind::Failed);
        QTest::newRow("failed EPERM") << "failed-eperm" << int(R::Kind::IfaceUnavailable);
        QTest::newRow("failed other") << "failed-refused" << int(R::Kind::Failed);
        QTest::newRow("send ENETDOWN") << "send-netdown" << int(R::Kind::IfaceUnavailable);
        QTest::newRow("receive EHOSTUNREACH") << "receive-hostunreach" << int(R::Kind::IfaceUnavailable);
        QTest::newRow("cancelled") << "cancelled" << int(R::Kind::Failed);
    }
    void queryOutcomes()
    {
        QFETCH(QString, script);
        QFETCH(int, kind);
        ManualClock clock;
        FakeConnectionFactory factory;
        ScopedResolver resolver({&factory, &clock});
        std::optional<R> result;
        // The coroutine is started and not awaited, so the test can play the connection's part
        // while the query is suspended. The lambda has a name because its captures live in the
        // closure object, which must outlast the suspended coroutine.
        auto runner = [&]() -> QCoro::Task<> { result = co_await resolver.query("ab.c", "9.9.9.9", kLoopback, 500); };
        runner();
        // The query has created and started its connection before control comes back here, without
        // a turn of the event loop.
        QCOMPARE(factory.made.size(), 1);
        auto c = factory.made.first();
        QVERIFY(c->parameters.isUdp);
        QCOMPARE(c->parameters.host, QStringLiteral("9.9.9.9"));
        QCOMPARE(c->parameters.port, quint16(53));
        QCOMPARE(c->parameters.interfaceName, QStringLiteral("lo"));
        QCOMPARE(c->startCount, 1);
        if (script.startsWith("waiting-")) {
            c->reportState(ConnectionState::Waiting,
                           ConnectionError::posix(script.endsWith("unreach") ? ENETUNREACH : ECONNREFUSED));
        } else if (script.startsWith("failed-")) {
            c->reportState(ConnectionState::Failed,
                           ConnectionError::posix(script.endsWith("eperm") ? EPERM : ECONNREFUSED));
        } else if (script == "cancelled") {
            c->reportState(ConnectionState::Cancelled);
        } else {
            c->reportState(ConnectionState::Ready);
            QCOMPARE(c->sent.size(), 1);
            // The id is random, so it is read back from the sent bytes, high byte first. The casts
            // to quint8 matter where char is signed: without them a byte such as 0x90 would be
            // sign-extended and spoil the value.
            const quint16 id = quint16((quint8(c->sent[0][0]) << 8) | quint8(c->sent[0][1]));
            // Behind the two id bytes the datagram has to equal what buildQuery() makes for the
            // same host.
            QCOMPARE(c->sent[0].mid(2), ScopedResolver::buildQuery("ab.c", id)->mid(2));
            if (script == "send-netdown") {
                c->completeSend(ConnectionError::posix(ENETDOWN));
            } else {
                c->completeSend();
                QVERIFY(c->hasPendingReceive());
                // An errno on the receive ends the query without data. Otherwise a full reply is
                // delivered, for "other-id" with the next id; the cast lets 65535 wrap to 0.
                if (script == "receive-hostunreach")
                    c->deliver({}, false, ConnectionError::posix(EHOSTUNREACH));
                else
                    c->deliver(header(script == "other-id" ? quint16(id + 1) : id, 1, 1) + kQuestion +
                                   aRecord("01020304"),
                               true);
            }
        }
        QCoreApplication::processEvents();
        // The limit is 500 ms, so the clock stops one millisecond short of it. Whatever is still
        // undecided here can only be ended by the limit.
        if (!result) clock.advance(platform::Duration(499));
        QCoreApplication::processEvents();
        if (!result) {
            // ECONNREFUSED in the waiting state is the one script that does not end the query by
            // itself; each other script must have a result by now.
            QCOMPARE(script, QStringLiteral("waiting-refused"));
            clock.advance(platform::Duration(1));
        }
        QTRY_VERIFY(result.has_value());
        QCOMPARE(int(result->kind), kind);
        if (kind == int(R::Kind::Addresses)) QCOMPARE(result->addresses, QStringList{"1.2.3.4"});
        QCOMPARE(c->cancelCount.load(), 1); // the connection is torn down once, whoever ended it
    }

    // Bad addresses, bad host names and a zero limit for a race are answered with a failure before
    // a connection is made.
    void queryRefusesBadInputWithoutSending()
    {
        FakeConnectionFactory factory;
        ScopedResolver resolver({&factory, nullptr});
        QCOMPARE(awaitTask(resolver.query("ab.c", "not-an-ip", kLoopback, 100)), R::failed());
        QCOMPARE(awaitTask(resolver.query("ab..c", "1.1.1.1", kLoopback, 100)), R::failed());
        // A race with a limit of 0 is refused at once, unlike a single query, which
        // zeroLimitQueryStillWaitsOneMillisecond() covers.
        QCOMPARE(awaitTask(resolver.scopedResolve("ab.c", QStringList{"1.2.3.4"}, kLoopback, 0)), R::failed());
        QCOMPARE(awaitTask(resolver.scopedResolve("", QStringList{"1.2.3.4"}, kLoopback, 100)), R::failed());
        // Neither entry is a dotted quad, so no resolver is left to ask.
        QCOMPARE(awaitTask(resolver.scopedResolve("ab.c", QStringList{"1.2.3", "dns.example"}, kLoopback, 100)),
                 R::failed());
        QVERIFY(factory.made.isEmpty());
    }

    // The fake connection reports nothing, so only the time limit can end this query. It is still
    // open at 0 ms and fails at 1 ms, which shows that a limit of 0 is raised to 1.
    void zeroLimitQueryStillWaitsOneMillisecond()
    {
        ManualClock clock;
        FakeConnectionFactory factory;
        ScopedResolver resolver({&factory, &clock});
        std::optional<R> result;
        auto runner = [&]() -> QCoro::Task<> { result = co_await resolver.query("ab.c", "1.1.1.1", kLoopback, 0); };
        runner();
        QCoreApplication::processEvents();
        QVERIFY(!result);
        clock.advance(platform::Duration(1));
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, R::failed());
    }

    void raceTakesOnlyDottedQuadsAndTheFirstAnswer()
    {
        ManualClock clock;
        FakeConnectionFactory factory;
        ScopedResolver resolver({&factory, &clock});
        std::optional<R> result;
        // "1.2.3" has three parts and "x.y.z.w" has no numbers. Both are dropped, and the
        // remaining two keep their order in `made`.
        const QStringList resolvers{"1.2.3", "8.8.8.8", "x.y.z.w", "9.9.9.9"};
        auto runner = [&]() -> QCoro::Task<> {
            result = co_await resolver.scopedResolve(QStringLiteral("ab.c"), resolvers, kLoopback, 3000);
        };
        runner();
        QCOMPARE(factory.made.size(), 2);
        QCOMPARE(factory.made[0]->parameters.host, QStringLiteral("8.8.8.8"));
        QCOMPARE(factory.made[1]->parameters.host, QStringLiteral("9.9.9.9"));
        // The second resolver answers while the first stays silent.
        auto answering = factory.made[1];
        answering->reportState(ConnectionState::Ready);
        answering->completeSend();
        // The id is taken from this connection's own query, since a reply with another id would
        // count as a failure.
        const quint16 id = quint16((quint8(answering->sent[0][0]) << 8) | quint8(answering->sent[0][1]));
        answering->deliver(header(id, 1, 1) + kQuestion + aRecord("0a000001"), true);
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, R::found({"10.0.0.1"}));
        // The silent query was cancelled when the race was decided. The clock has not moved, so
        // its limit cannot have ended it.
        QCOMPARE(factory.made[0]->cancelCount.load(), 1);
    }

    // The interface is blamed only if both resolvers report it unavailable. A single ordinary
    // failure turns the verdict into Failed.
    void raceVerdicts_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("expected");
        const int unavailable = ENETUNREACH;
        QTest::newRow("both unavailable") << unavailable << unavailable << int(R::Kind::IfaceUnavailable);
        QTest::newRow("unavailable and failed") << unavailable << int(ECONNREFUSED) << int(R::Kind::Failed);
    }
    void raceVerdicts()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(int, expected);
        FakeConnectionFactory factory;
        ScopedResolver resolver({&factory, nullptr});
        std::optional<R> result;
        const QStringList resolvers{"1.1.1.1", "2.2.2.2"};
        auto runner = [&]() -> QCoro::Task<> {
            result = co_await resolver.scopedResolve(QStringLiteral("ab.c"), resolvers, kLoopback, 3000);
        };
        runner();
        // The first failure must not settle the race alone: in the mixed row it is
        // IfaceUnavailable, yet the result is Failed.
        factory.made[0]->reportState(ConnectionState::Failed, ConnectionError::posix(first));
        factory.made[1]->reportState(ConnectionState::Failed, ConnectionError::posix(second));
        QTRY_VERIFY(result.has_value());
        QCOMPARE(int(result->kind), expected);
    }

    // The real socket against a scripted responder on loopback.
    void endToEndOnLoopback()
    {
        QUdpSocket responder;
        // Port 0 lets the system pick a free one; the resolver is told that port below instead of
        // using 53.
        QVERIFY(responder.bind(QHostAddress::LocalHost, 0));
        int replies = 0;
        connect(&responder, &QUdpSocket::readyRead, &responder, [&] {
            while (responder.hasPendingDatagrams()) {
                const auto datagram = responder.receiveDatagram();
                const QByteArray q = datagram.data();
                const quint16 id = quint16((quint8(q[0]) << 8) | quint8(q[1]));
                // Everything behind the twelve header bytes is echoed as the question, which is
                // what the compression pointers in the two records refer to.
                QByteArray reply = header(id, 1, 2) + q.mid(12) + aRecord("7f000001") + aRecord("7f000002");
                // The counter is compared before it grows, so this matches the second datagram.
                // XOR with a non-zero value always changes the byte, so the id is certain to
                // differ.
                if (replies++ == 1) reply[1] = char(reply[1] ^ 0x55); // the second query gets a wrong id
                responder.writeDatagram(datagram.makeReply(reply));
            }
        });
        // The limit runs on a manual clock that never moves: each query has to end on its own,
        // however slow the machine.
        ManualClock clock;
        platform::sockets::LinuxConnectionFactory factory;
        ScopedResolver resolver({&factory, &clock, responder.localPort()});
        constexpr int kWaitMs = 30'000;
        QCOMPARE(awaitTask(resolver.query("probe.example", "127.0.0.1", kLoopback, 2000), kWaitMs),
                 R::found({"127.0.0.1", "127.0.0.2"}));
        // A reply with a foreign id ends the query as failed; it does not go on listening for a
        // better one.
        QCOMPARE(awaitTask(resolver.query("probe.example", "127.0.0.1", kLoopback, 2000), kWaitMs), R::failed());
        // The port was handed over when the resolver was built, so the next query still goes to
        // the port closed here.
        responder.close();
        // Nobody listens any more: the refusal fails the query.
        QCOMPARE(awaitTask(resolver.query("probe.example", "127.0.0.1", kLoopback, 2000), kWaitMs), R::failed());
    }
};

// Supplies a QCoreApplication without a GUI, whose event loop the sockets and coroutines need. The
// .moc include below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestScopedResolver)
#include "tst_scopedresolver.moc"
