// Configuration comparison and shaping, routing modes, the runtime status text and the activity
// record: pure functions, tested as tables.
#include "api/client/networkservice.h"
#include "platform/defaults/keyvaluestore.h"
#include "tunnel/textutil.h"
#include "tunnel/tunnelstatus.h"
#include "tunnel/vpnactivityattributes.h"
#include "tunnel/vpnroutingmode.h"
#include "tunnel/wgconfig.h"

#include <QJsonObject>
#include <QtTest>

#include <limits>

using namespace tunnel;

using OptText = std::optional<QString>;
Q_DECLARE_METATYPE(OptText)
Q_DECLARE_METATYPE(std::optional<ModeTabInputs>)

namespace {

const QString kBase = QStringLiteral("[Interface]\n"
                                     "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                                     "Address = 10.8.0.2/32, fd00::2/128\n"
                                     "DNS = 1.1.1.1, 8.8.8.8\n"
                                     "\n"
                                     "[Peer]\n"
                                     "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                                     "AllowedIPs = 0.0.0.0/0, ::/0\n"
                                     "Endpoint = 203.0.113.5:443\n");

QString replaced(QString text, const QString &from, const QString &to)
{
    return text.replace(from, to);
}

} // namespace

class TestTunnelTexts : public QObject {
    Q_OBJECT
private slots:
    void canonicalForm()
    {
        const QString text = QStringLiteral("Stray = before any section\n"
                                            "  [Interface]  \n"
                                            "# comment\n"
                                            "Address =  10.0.0.2/32 ,10.0.0.1/32,,\n"
                                            "==Odd\n"
                                            "[Empty]\n"
                                            "[Peer]\r\n"
                                            "PublicKey = AbC=\n");
        QCOMPARE(
            canonicalWgConfig(text),
            QStringLiteral("[interface]\n==odd\naddress=10.0.0.1/32,10.0.0.2/32\n[empty]\n\n[peer]\npublickey=AbC="));
    }

    void difference_data()
    {
        QTest::addColumn<QString>("other");
        QTest::addColumn<OptText>("expected");
        QTest::newRow("identical") << kBase << OptText();
        QTest::newRow("cosmetic differences")
            << QStringLiteral("# installed key\n"
                              "Ignored = lines before a section\n"
                              "[INTERFACE]\n"
                              "dns=8.8.8.8,1.1.1.1\n"
                              "address   =   fd00::2/128 ,10.8.0.2/32\n"
                              "\n\n"
                              "privatekey\t=\tyAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                              "[peer]\n"
                              "Endpoint=203.0.113.5:443\n"
                              "AllowedIPs = ::/0,0.0.0.0/0\n"
                              "PUBLICKEY = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n")
            << OptText();
        QTest::newRow("sections swapped")
            << QStringLiteral(
                   "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nAllowedIPs = 0.0.0.0/0, ::/0\n"
                   "Endpoint = 203.0.113.5:443\n[Interface]\nPrivateKey = "
                   "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                   "Address = 10.8.0.2/32, fd00::2/128\nDNS = 1.1.1.1, 8.8.8.8\n")
            << OptText(QStringLiteral("structure"));
        QTest::newRow("line repeated in one text")
            << kBase + QStringLiteral("Endpoint = 203.0.113.5:443\n") << OptText(QStringLiteral("structure"));
        QTest::newRow("endpoint port") << replaced(kBase, QStringLiteral(":443"), QStringLiteral(":8443"))
                                       << OptText(QStringLiteral("endpoint"));
        QTest::newRow("private key") << replaced(kBase, QStringLiteral("yAnz5"), QStringLiteral("zBnz5"))
                                     << OptText(QStringLiteral("privatekey"));
        QTest::newRow("key differs only in case") << replaced(kBase, QStringLiteral("xTIBA5"), QStringLiteral("XTIBA5"))
                                                  << OptText(QStringLiteral("publickey"));
        QTest::newRow("peer only in one text")
            << kBase.left(kBase.indexOf(QStringLiteral("[Peer]"))) << OptText(QStringLiteral("[peer]"));
        QTest::newRow("setting without value")
            << replaced(kBase, QStringLiteral("Endpoint = 203.0.113.5:443"), QStringLiteral("Endpoint ="))
            << OptText(QStringLiteral("endpoint ")); // the line without setting form keeps its blank
    }

    void difference()
    {
        QFETCH(QString, other);
        QFETCH(OptText, expected);
        QCOMPARE(wgConfigDifference(kBase, other), expected);
        QCOMPARE(wgConfigDifference(other, kBase), expected);
    }

    void endpoint_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptText>("expected");
        QTest::newRow("host and port") << kBase << OptText(QStringLiteral("203.0.113.5"));
        QTest::newRow("bracketed IPv6") << QStringLiteral("[Peer]\nEndpoint = [2001:db8::1]:51820\n")
                                        << OptText(QStringLiteral("[2001:db8::1]:51820"));
        QTest::newRow("no port") << QStringLiteral("Endpoint = vpn.example.com")
                                 << OptText(QStringLiteral("vpn.example.com"));
        QTest::newRow("no endpoint") << QStringLiteral("[Peer]\nPublicKey = abc=\n") << OptText();
        QTest::newRow("key in any case") << QStringLiteral("eNdPoInT=h.example:1")
                                         << OptText(QStringLiteral("h.example"));
        QTest::newRow("empty one passed over")
            << QStringLiteral("Endpoint =\nEndpoint = 198.51.100.7:53\n") << OptText(QStringLiteral("198.51.100.7"));
    }

    void endpoint()
    {
        QFETCH(QString, text);
        QFETCH(OptText, expected);
        QCOMPARE(wgEndpoint(text), expected);
    }

    void normalized_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("shape")
            << QStringLiteral("\n\n  [Interface] \nPrivateKey=abc=\n\n\n\n Address =10.0.0.2/32 \nnot a setting \n\n")
            << QStringLiteral("[Interface]\nPrivateKey = abc=\n\nAddress = 10.0.0.2/32\nnot a setting");
        QTest::newRow("value with equals")
            << QStringLiteral("PresharedKey = a=b==") << QStringLiteral("PresharedKey = a=b==");
        QTest::newRow("empty") << QStringLiteral(" \n\t\n") << QString();
        QTest::newRow("empty value") << QStringLiteral("[Peer]\nKey=\nDNS =  \n")
                                     << QStringLiteral("[Peer]\nKey =\nDNS =");
    }

    void normalized()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(normalizedWgQuickConfig(text), expected);
    }

    void serverAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptText>("expected");
        QTest::newRow("IPv4 and port") << normalizedWgQuickConfig(kBase) << OptText(QStringLiteral("203.0.113.5"));
        // The bracketed address itself, not its opening bracket and first group.
        QTest::newRow("bracketed IPv6") << QStringLiteral("[Peer]\nEndpoint = [2001:db8::1]:51820")
                                        << OptText(QStringLiteral("2001:db8::1"));
        QTest::newRow("host without port")
            << QStringLiteral("Endpoint = vpn.example.com") << OptText(QStringLiteral("vpn.example.com"));
        QTest::newRow("no endpoint") << QStringLiteral("[Interface]\nAddress = 10.0.0.2/32") << OptText();
        QTest::newRow("lower-case key not used") << QStringLiteral("endpoint = 203.0.113.5:443") << OptText();
    }

    void serverAddress()
    {
        QFETCH(QString, text);
        QFETCH(OptText, expected);
        QCOMPARE(profileServerAddress(text), expected);
    }

    void routingModes()
    {
        QCOMPARE(vpnRoutingModeFromRaw(0), VPNRoutingMode::Full);
        QCOMPARE(vpnRoutingModeFromRaw(1), VPNRoutingMode::Smart);
        QCOMPARE(vpnRoutingModeFromRaw(2), VPNRoutingMode::Sites);
        QCOMPARE(vpnRoutingModeFromRaw(3), std::nullopt);
        QCOMPARE(vpnRoutingModeFromRaw(-1), std::nullopt);
        QCOMPARE(toRaw(VPNRoutingMode::Smart), 1);
        QCOMPARE(allVPNRoutingModes(),
                 (QList<VPNRoutingMode>{VPNRoutingMode::Full, VPNRoutingMode::Smart, VPNRoutingMode::Sites}));
    }

    void modeTab_data()
    {
        QTest::addColumn<std::optional<ModeTabInputs>>("config");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no configuration yet") << std::optional<ModeTabInputs>() << true;
        QTest::newRow("active hides even when asked for")
            << std::optional<ModeTabInputs>(ModeTabInputs{true, true, true, true}) << false;
        QTest::newRow("inactive without routing")
            << std::optional<ModeTabInputs>(ModeTabInputs{false, false, {}, {}}) << true;
        QTest::newRow("absent active, tab off")
            << std::optional<ModeTabInputs>(ModeTabInputs{{}, true, {}, false}) << false;
        QTest::newRow("enabled, tab absent") << std::optional<ModeTabInputs>(ModeTabInputs{{}, true, true, {}}) << true;
        QTest::newRow("disabled routing")
            << std::optional<ModeTabInputs>(ModeTabInputs{false, true, false, true}) << false;
    }

    void modeTab()
    {
        QFETCH(std::optional<ModeTabInputs>, config);
        QFETCH(bool, shown);
        QCOMPARE(shouldShowModeTab(config), shown);
    }

    // The decision follows the configuration the shared client holds, whatever it holds now.
    void modeTabFollowsTheClientsResponse()
    {
        platform::KeyValueStore defaults;
        api::NetworkServiceCollaborators c;
        c.defaults = &defaults;
        {
            api::NetworkService empty(c);
            api::NetworkService::setShared(&empty);
            QVERIFY(shouldShowModeTab());
        }
        api::APIResponse response;
        response.main.isActive = false;
        response.routing = api::RoutingConfig{};
        response.routing->enabled = true;
        response.routing->showModeTab = false;
        defaults.setBytes(QLatin1String(api::NetworkService::kCachedResponseKey), response.toJsonData());
        api::NetworkService cached(c);
        api::NetworkService::setShared(&cached);
        QVERIFY(!shouldShowModeTab());
        api::NetworkService::setShared(nullptr);
    }

    void parseStatus()
    {
        const QString text = QStringLiteral("  obfuscation_mode=  quic fast  \n"
                                            "obfs_version=7\n"
                                            "obfs_version=8\n"
                                            "hop_count =5\n"
                                            "=orphan\n"
                                            "no separator\n"
                                            "unknown_key=1\n"
                                            "public_key=abc\n"
                                            "endpoint=203.0.113.5:443\n"
                                            "public_key=def\n"
                                            "last_handshake_time_sec=99\n");
        const TunnelStatus status = parseTunnelStatus(text);
        QCOMPARE(status, (TunnelStatus{{QStringLiteral("obfuscation_mode"), QStringLiteral("quic fast")},
                                       {QStringLiteral("obfs_version"), QStringLiteral("7")},
                                       {QStringLiteral("endpoint"), QStringLiteral("203.0.113.5:443")}}));
        QString crlf = text;
        QCOMPARE(parseTunnelStatus(crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"))), status);
        QVERIFY(parseTunnelStatus(std::nullopt).isEmpty());
        QVERIFY(parseTunnelStatus(QString()).isEmpty());
    }

    void port_data()
    {
        QTest::addColumn<OptText>("endpoint");
        QTest::addColumn<OptText>("port");
        QTest::newRow("address and port")
            << OptText(QStringLiteral(" 203.0.113.5:443 ")) << OptText(QStringLiteral("443"));
        QTest::newRow("bracketed IPv6") << OptText(QStringLiteral("[2001:db8::1]:51820"))
                                        << OptText(QStringLiteral("51820"));
        QTest::newRow("address alone") << OptText(QStringLiteral("203.0.113.5")) << OptText();
        QTest::newRow("trailing colon") << OptText(QStringLiteral("host:")) << OptText();
        QTest::newRow("letters") << OptText(QStringLiteral("host:https")) << OptText();
        QTest::newRow("colon first") << OptText(QStringLiteral(":443")) << OptText();
        QTest::newRow("none") << OptText() << OptText();
    }

    void port()
    {
        QFETCH(OptText, endpoint);
        QFETCH(OptText, port);
        QCOMPARE(tunnelStatusPort(endpoint), port);
    }

    void numbers_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("hops");
        QTest::addColumn<bool>("handshake");
        QTest::newRow("plain") << QStringLiteral("12") << qint64(12) << true;
        QTest::newRow("plus") << QStringLiteral("+5") << qint64(5) << true;
        QTest::newRow("zero") << QStringLiteral("0") << qint64(0) << false;
        QTest::newRow("negative") << QStringLiteral("-3") << qint64(-3) << false;
        QTest::newRow("letters") << QStringLiteral("abc") << qint64(0) << false;
        QTest::newRow("inner blank") << QStringLiteral("1 2") << qint64(0) << false;
        QTest::newRow("sign alone") << QStringLiteral("-") << qint64(0) << false;
        QTest::newRow("largest") << QStringLiteral("9223372036854775807") << std::numeric_limits<qint64>::max() << true;
        QTest::newRow("out of range") << QStringLiteral("9223372036854775808") << qint64(0) << false;
        QTest::newRow("smallest") << QStringLiteral("-9223372036854775808") << std::numeric_limits<qint64>::min()
                                  << false;
    }

    void numbers()
    {
        QFETCH(QString, value);
        QFETCH(qint64, hops);
        QFETCH(bool, handshake);
        QCOMPARE(tunnelStatusHopCount({{QStringLiteral("hop_count"), value}}), hops);
        QCOMPARE(tunnelStatusHasHandshake({{QStringLiteral("last_handshake_time_sec"), value}}), handshake);
    }

    void summaries()
    {
        QCOMPARE(tunnelStatusSummary({}), std::nullopt);
        QCOMPARE(tunnelStatusSummary({{QStringLiteral("autoselect"), QStringLiteral("1")}}),
                 QStringLiteral("auto=1 hops=0"));
        const TunnelStatus full{{QStringLiteral("obfuscation_mode"), QStringLiteral("quic")},
                                {QStringLiteral("endpoint"), QStringLiteral("203.0.113.5:443")},
                                {QStringLiteral("autoselect"), QStringLiteral("yes")},
                                {QStringLiteral("hop_first_handshake_ms"), QStringLiteral("120")},
                                {QStringLiteral("hop_count"), QStringLiteral("2")},
                                {QStringLiteral("hop_last_reason"), QStringLiteral("timeout")},
                                {QStringLiteral("hop_mode_ok"), QStringLiteral("3")},
                                {QStringLiteral("hop_mode_fail"), QStringLiteral("1")},
                                {QStringLiteral("obfs_version"), QStringLiteral("7")}};
        QCOMPARE(tunnelStatusSummary(full),
                 QStringLiteral("mode=quic port=443 auto=0 hs_ms=120 hops=2 last=timeout ok=3 fail=1 v=7"));
        TunnelStatus noReason = full;
        noReason[QStringLiteral("hop_last_reason")] = QStringLiteral("none");
        noReason[QStringLiteral("endpoint")] = QStringLiteral("host:");
        QCOMPARE(tunnelStatusSummary(noReason), QStringLiteral("mode=quic auto=0 hs_ms=120 hops=2 ok=3 fail=1 v=7"));

        QCOMPARE(tunnelStatusHopSummary(2, full), std::nullopt);
        QCOMPARE(tunnelStatusHopSummary(1, noReason), QStringLiteral("hops=2 reason=none mode=quic"));
        QCOMPARE(tunnelStatusHopSummary(1, full), QStringLiteral("hops=2 reason=timeout mode=quic port=443"));
        const TunnelStatus letters{{QStringLiteral("hop_count"), QStringLiteral("many")}};
        QCOMPARE(tunnelStatusHopSummary(0, letters), std::nullopt);
        QCOMPARE(tunnelStatusHopSummary(-1, letters), QStringLiteral("hops=0"));
    }

    void byteCounts_data()
    {
        QTest::addColumn<quint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << QStringLiteral("0 Б");
        QTest::newRow("below a kilobyte") << quint64(1023) << QStringLiteral("1023 Б");
        QTest::newRow("one kilobyte") << quint64(1024) << QStringLiteral("1 КБ");
        QTest::newRow("just below a megabyte") << quint64(1048575) << QStringLiteral("1024 КБ");
        QTest::newRow("one megabyte") << quint64(1048576) << QStringLiteral("1.0 МБ");
        QTest::newRow("one and a half megabytes") << quint64(1572864) << QStringLiteral("1.5 МБ");
        QTest::newRow("one gigabyte") << quint64(1073741824) << QStringLiteral("1.0 ГБ");
    }

    void byteCounts()
    {
        QFETCH(quint64, count);
        QFETCH(QString, text);
        QCOMPARE(formatByteCount(count), text);
    }

    // The total is the sum of both counts, also when it passes what 64 bits hold.
    void activityTotal_data()
    {
        QTest::addColumn<quint64>("down");
        QTest::addColumn<quint64>("up");
        QTest::addColumn<QString>("text");
        QTest::newRow("small") << quint64(1000) << quint64(23) << QStringLiteral("1023 Б");
        QTest::newRow("into the next unit") << quint64(1048576) << quint64(1048576) << QStringLiteral("2.0 МБ");
        QTest::newRow("exactly 2^64") << quint64(1) << std::numeric_limits<quint64>::max()
                                      << QStringLiteral("17179869184.0 ГБ");
        QTest::newRow("two halves of 2^64")
            << (quint64(1) << 63) << (quint64(1) << 63) << QStringLiteral("17179869184.0 ГБ");
        QTest::newRow("both at their largest")
            << std::numeric_limits<quint64>::max() << std::numeric_limits<quint64>::max()
            << QStringLiteral("34359738368.0 ГБ");
    }

    void activityTotal()
    {
        QFETCH(quint64, down);
        QFETCH(quint64, up);
        QFETCH(QString, text);
        const VPNActivityAttributes::ContentState state{true, QDateTime::fromSecsSinceEpoch(0, Qt::UTC), down, up};
        QCOMPARE(state.totalText(), text);
    }

    void activityState()
    {
        const VPNActivityAttributes::ContentState state{
            true, QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC), 1048576, 1024};
        QCOMPARE(state.downloadedText(), QStringLiteral("1.0 МБ"));
        QCOMPARE(state.uploadedText(), QStringLiteral("1 КБ"));
        QCOMPARE(state.totalText(), QStringLiteral("1.0 МБ"));

        QJsonObject json = state.toJson();
        QCOMPARE(json.keys(), (QStringList{QStringLiteral("connectedAt"), QStringLiteral("downloadedBytes"),
                                           QStringLiteral("isActive"), QStringLiteral("uploadedBytes")}));
        QCOMPARE(VPNActivityAttributes::ContentState::fromJson(json), state);
        QCOMPARE(qHash(*VPNActivityAttributes::ContentState::fromJson(json)), qHash(state));
        json.insert(QStringLiteral("extra"), 1);
        QCOMPARE(VPNActivityAttributes::ContentState::fromJson(json), state);

        QJsonObject missing = json;
        missing.remove(QStringLiteral("uploadedBytes"));
        QCOMPARE(VPNActivityAttributes::ContentState::fromJson(missing), std::nullopt);
        QJsonObject wrongType = json;
        wrongType.insert(QStringLiteral("isActive"), QStringLiteral("true"));
        QCOMPARE(VPNActivityAttributes::ContentState::fromJson(wrongType), std::nullopt);
        QJsonObject negative = json;
        negative.insert(QStringLiteral("downloadedBytes"), -1);
        QCOMPARE(VPNActivityAttributes::ContentState::fromJson(negative), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestTunnelTexts)
#include "tst_tunneltexts.moc"
