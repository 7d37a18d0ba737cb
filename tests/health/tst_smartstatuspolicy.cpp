/*
 * Pins down how SmartStatusPolicy::make turns an optional SmartStatusConfig into a policy, and
 * which probe decisions and texts that policy then gives. The make tests start from a block with
 * only enabled set, change one or a few fields and compare the resulting policy with literals or
 * with SmartStatusPolicy::defaults(). The caption and dialog tests skip make and overlay texts on
 * the defaults directly. Tests share no state, so they can run in any order or alone.
 */
#include "health/smartstatuspolicy.h"

#include <QtTest>

using namespace health;
using api::SmartStatusConfig;

namespace {

// Baseline for the make tests. Fields other than enabled keep their default-constructed state,
// which make treats as not sent, so each test sees the defaults wherever it sets nothing itself.
SmartStatusConfig enabledBlock()
{
    SmartStatusConfig c;
    c.enabled = true;
    return c;
}

// Keeps order and duplicates, so comparing the result also checks how many URLs survived and in
// what order. QUrl lower-cases hosts while parsing, so expected values must be written in lower
// case.
QStringList hosts(const QList<QUrl> &urls)
{
    QStringList out;
    for (const QUrl &url : urls)
        out.append(url.host());
    return out;
}

} // namespace

// Qt Test runs each private slot as a test. A slot named X_data is not a test itself: it fills the
// table for X, which then runs once per row and reads its columns by name through QFETCH. Names
// and types there must match addColumn exactly.
class TestSmartStatusPolicy : public QObject {
    Q_OBJECT
private slots:
    void absentUnlessEnabled_data()
    {
        // Row values are matched to columns by position. The last two columns are both bool, so
        // swapping them in a row would pass the type check and quietly test something else.
        QTest::addColumn<std::optional<SmartStatusConfig>>("config");
        QTest::addColumn<bool>("ccept");
        QTest::addColumn<bool>("built");
        SmartStatusConfig off;
        off.enabled = false;
        QTest::newRow("no block") << std::optional<SmartStatusConfig>() << false << false;
        // An unset enabled counts the same as false: a block must switch the policy on explicitly.
        QTest::newRow("enabled left out") << std::optional<SmartStatusConfig>(SmartStatusConfig{}) << false << false;
        QTest::newRow("enabled false") << std::optional<SmartStatusConfig>(off) << false << false;
        // The second argument of make vetoes the policy even when the block is enabled.
        QTest::newRow("ccept wins") << std::optional<SmartStatusConfig>(enabledBlock()) << true << false;
        QTest::newRow("enabled") << std::optional<SmartStatusConfig>(enabledBlock()) << false << true;
    }
    void absentUnlessEnabled()
    {
        QFETCH(std::optional<SmartStatusConfig>, config);
        QFETCH(bool, ccept);
        QFETCH(bool, built);
        QCOMPARE(SmartStatusPolicy::make(config, ccept).has_value(), built);
    }

    void bareBlockGivesTheDefaults()
    {
        const auto policy = SmartStatusPolicy::make(enabledBlock(), false);
        // QVERIFY leaves the test on failure, so the dereferences below are reached only when a
        // policy exists.
        QVERIFY(policy);
        SmartStatusPolicy expected = SmartStatusPolicy::defaults();
        // defaults() comes back switched off, so the flag has to be flipped before the
        // whole-object comparison can match.
        QVERIFY(!expected.enabled);
        expected.enabled = true;
        QCOMPARE(*policy == expected, true);
        // The default lists are pinned by exact size; adding or removing a default entry means
        // updating these numbers too.
        QCOMPARE(policy->probeRuUrls.size(), 3);
        QCOMPARE(policy->probeForeignUrls.size(), 4);
        QCOMPARE(policy->probeTunnelUrls.size(), 3);
        QCOMPARE(policy->probeBypassDns.size(), 2);
        for (const QList<QUrl> *list : {&policy->probeRuUrls, &policy->probeForeignUrls, &policy->probeTunnelUrls})
            for (const QUrl &url : *list)
                QCOMPARE(url.scheme(), QStringLiteral("https"));
        // The default lists must keep the rule that make applies to sent ones: no tunnel probe
        // shares a host with probeRuUrls.
        for (const QString &host : hosts(policy->probeRuUrls))
            QVERIFY(!hosts(policy->probeTunnelUrls).contains(host));
    }

    void integerClamps_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("expected");
        // The qint64 parameters widen the int literals, so the streamed values have the type the
        // columns were declared with.
        auto row = [](const char *name, const char *field, qint64 sent, qint64 expected) {
            QTest::newRow(name) << QString::fromLatin1(field) << sent << expected;
        };
        // Clamped on both sides: 50 rises to 100 and 9000 falls to 5000.
        row("poll low", "pollIntervalMs", 50, 100);
        row("poll high", "pollIntervalMs", 9000, 5000);
        // Positive values below the floor are raised to it, so 5000 becomes 10000, while a
        // negative becomes 0 instead of the floor.
        row("monitor below floor", "monitorIntervalMs", 5000, 10000);
        row("monitor negative", "monitorIntervalMs", -1, 0);
        row("monitor large", "monitorIntervalMs", 123456, 123456);
        // Zero survives as a value of its own, yet 1 jumps to 10000. A plain clamp to a minimum
        // would break the zero case.
        row("recheck zero", "recheckAfterProblemMs", 0, 0);
        row("recheck small", "recheckAfterProblemMs", 1, 10000);
        row("repair attempts", "repairAttempts", 9, 5);
        row("buffer hours", "subExpiryBufferHours", 100, 24);
        row("buffer hours negative", "subExpiryBufferHours", -3, 0);
        row("cold start small", "coldStartProofMaxAgeMs", 1000, 60000);
        row("cold start off", "coldStartProofMaxAgeMs", -5, 0);
        row("resume visible small", "resumeVisibleAfterMs", 10, 1000);
        row("rx min bytes", "rxMinBytes", 0, 1);
        // 1 << 30 is 1073741824, still within a 32-bit int, and passes through unchanged.
        row("rx min bytes large", "rxMinBytes", 1 << 30, 1 << 30);
        row("probe timeout", "probeTimeoutMs", 10, 500);
        row("telemetry", "telemetryTimeoutMs", 99999, 5000);
        // Here zero gets no special treatment and is raised to the minimum of 3000, unlike
        // recheckAfterProblemMs.
        row("repair connect", "repairConnectTimeoutMs", 0, 3000);
        row("window", "verifyWindowMs", 0, 1000);
        row("stale", "handshakeStaleMs", 1, 10000);
    }
    void integerClamps()
    {
        QFETCH(QString, field);
        QFETCH(qint64, sent);
        QFETCH(qint64, expected);
        // Pairs the config member to write with the policy member to read, so one test body serves
        // all rows. Member pointers do not convert between integer types, so a field listed below
        // must be exactly optional qint64 in the config and qint64 in the policy.
        struct Field {
            std::optional<qint64> SmartStatusConfig::*in;
            qint64 SmartStatusPolicy::*out;
        };
        const QHash<QString, Field> fields{
            {"pollIntervalMs", {&SmartStatusConfig::pollIntervalMs, &SmartStatusPolicy::pollIntervalMs}},
            {"monitorIntervalMs", {&SmartStatusConfig::monitorIntervalMs, &SmartStatusPolicy::monitorIntervalMs}},
            {"recheckAfterProblemMs",
             {&SmartStatusConfig::recheckAfterProblemMs, &SmartStatusPolicy::recheckAfterProblemMs}},
            {"repairAttempts", {&SmartStatusConfig::repairAttempts, &SmartStatusPolicy::repairAttempts}},
            {"subExpiryBufferHours",
             {&SmartStatusConfig::subExpiryBufferHours, &SmartStatusPolicy::subExpiryBufferHours}},
            {"coldStartProofMaxAgeMs",
             {&SmartStatusConfig::coldStartProofMaxAgeMs, &SmartStatusPolicy::coldStartProofMaxAgeMs}},
            {"resumeVisibleAfterMs",
             {&SmartStatusConfig::resumeVisibleAfterMs, &SmartStatusPolicy::resumeVisibleAfterMs}},
            {"rxMinBytes", {&SmartStatusConfig::rxMinBytes, &SmartStatusPolicy::rxMinBytes}},
            {"probeTimeoutMs", {&SmartStatusConfig::probeTimeoutMs, &SmartStatusPolicy::probeTimeoutMs}},
            {"telemetryTimeoutMs", {&SmartStatusConfig::telemetryTimeoutMs, &SmartStatusPolicy::telemetryTimeoutMs}},
            {"repairConnectTimeoutMs",
             {&SmartStatusConfig::repairConnectTimeoutMs, &SmartStatusPolicy::repairConnectTimeoutMs}},
            {"verifyWindowMs", {&SmartStatusConfig::verifyWindowMs, &SmartStatusPolicy::verifyWindowMs}},
            {"handshakeStaleMs", {&SmartStatusConfig::handshakeStaleMs, &SmartStatusPolicy::handshakeStaleMs}},
        };
        // For an unknown name value() returns a value-initialized Field with null member pointers.
        // The next check then fails that row, for instance on a misspelt field, before a null
        // pointer is used.
        const Field f = fields.value(field);
        QVERIFY(f.in);
        SmartStatusConfig config = enabledBlock();
        config.*(f.in) = sent;
        const auto policy = SmartStatusPolicy::make(config, false);
        QCOMPARE((*policy).*(f.out), expected);
    }

    void modeLists()
    {
        SmartStatusConfig config = enabledBlock();
        // Repeats and values such as 7 and -1 are dropped, and the rest keep first-seen order: 2,
        // 2, 7, -1, 0 becomes 2, 0, not a sorted 0, 2.
        config.requireRxModes = QList<qint64>{2, 2, 7, -1, 0};
        // An empty list that was sent is respected and does not bring back the default modes, so
        // no mode probes the tunnel even though the default tunnel URLs are still in place.
        config.probeTunnelModes = QList<qint64>{};
        const auto policy = SmartStatusPolicy::make(config, false);
        QCOMPARE(policy->requireRxModes, (QList<qint64>{2, 0}));
        QVERIFY(policy->probeTunnelModes.isEmpty());
        for (qint64 mode : {0, 1, 2})
            QVERIFY(!policy->shouldProbeTunnel(mode));
    }

    void shouldProbeTunnelConvertsStoredModes_data()
    {
        // shouldProbeTunnel takes the stored mode, while probeTunnelModes lists engine modes, and
        // the numbers differ: stored 1 matches a listed 2, but stored 2 does not.
        QTest::addColumn<qint64>("storedMode");
        QTest::addColumn<bool>("probes");
        // Only Sites (engine mode 2) is listed.
        QTest::newRow("stored 1 is Sites") << qint64(1) << true;
        QTest::newRow("stored 2 is Full") << qint64(2) << false;
        QTest::newRow("stored 0 is Smart") << qint64(0) << false;
        QTest::newRow("stored 5 is Smart") << qint64(5) << false;
    }
    void shouldProbeTunnelConvertsStoredModes()
    {
        QFETCH(qint64, storedMode);
        QFETCH(bool, probes);
        SmartStatusConfig config = enabledBlock();
        config.probeTunnelModes = QList<qint64>{2};
        QCOMPARE(SmartStatusPolicy::make(config, false)->shouldProbeTunnel(storedMode), probes);
        // With only 0 listed the answer flips for unknown values: stored 5 gave false above and
        // gives true here, because anything but 1 and 2 is treated as engine mode 0. Stored 2 is
        // false both times, so it maps to neither 0 nor 2.
        config.probeTunnelModes = QList<qint64>{0};
        QCOMPARE(SmartStatusPolicy::make(config, false)->shouldProbeTunnel(storedMode),
                 storedMode != 1 && storedMode != 2);
    }

    void urlLists()
    {
        SmartStatusConfig config = enabledBlock();
        // Plain http is rejected, so both lists end up with no usable entry. They react
        // differently: probeRuUrls returns to its defaults, while probeTunnelUrls stays empty.
        const QStringList plainHttp{"http://a.example/x", "http://b.example/y"};
        config.probeRuUrls = plainHttp;
        config.probeTunnelUrls = plainHttp;
        auto policy = SmartStatusPolicy::make(config, false);
        QCOMPARE(policy->probeRuUrls, SmartStatusPolicy::defaults().probeRuUrls);
        QVERIFY(policy->probeTunnelUrls.isEmpty());
        // Mode 0 is allowed by the default modes, as the end of this test shows, so the empty URL
        // list alone is what turns probing off.
        QVERIFY(!policy->shouldProbeTunnel(0));

        // For this list an empty value that was sent also means the defaults, unlike
        // probeTunnelModes.
        config.probeForeignUrls = QStringList{};
        policy = SmartStatusPolicy::make(config, false);
        QCOMPARE(policy->probeForeignUrls, SmartStatusPolicy::defaults().probeForeignUrls);

        // One usable entry is enough to replace the defaults. The first is kept after trimming;
        // the others fail on scheme, missing host or being blank.
        config.probeRuUrls =
            QStringList{"  https://ru-side.example/ping \n", "ftp://x.example/", "https:///nohost", ""};
        // Dropped are hosts ending in .ru in any letter case, .su, and .рф in both its Unicode and
        // xn-- spelling, plus ru-side.example, because probeRuUrls already uses that host; the
        // differing path does not matter. The upper-case HTTPS entry stays, since scheme and host
        // are compared in lower case.
        config.probeTunnelUrls = QStringList{"https://PROBE.EXAMPLE.RU/a",
                                             "https://ok.example/1",
                                             "https://ru-side.example/other",
                                             "https://x.su/",
                                             "https://сайт.рф/",
                                             "https://xn--80aswg.xn--p1ai/",
                                             "HTTPS://Kept.Example/2"};
        policy = SmartStatusPolicy::make(config, false);
        QCOMPARE(hosts(policy->probeRuUrls), QStringList{"ru-side.example"});
        QCOMPARE(hosts(policy->probeTunnelUrls), (QStringList{"ok.example", "kept.example"}));
        QVERIFY(policy->shouldProbeTunnel(0));
    }

    void resolverList()
    {
        SmartStatusConfig config = enabledBlock();
        // Entries are trimmed before validation, and duplicates are kept, unlike in the mode
        // lists. Host names, three-part addresses and parts with a leading zero are dropped.
        config.probeBypassDns = QStringList{" 1.2.3.4\n", "1.2.3.4", "1.2.3", "01.2.3.4", "host.example", "9.9.9.9"};
        QCOMPARE(SmartStatusPolicy::make(config, false)->probeBypassDns,
                 (QStringList{"1.2.3.4", "1.2.3.4", "9.9.9.9"}));
        // When nothing valid remains the list stays empty; the two default resolvers do not come
        // back.
        config.probeBypassDns = QStringList{"bad"};
        QVERIFY(SmartStatusPolicy::make(config, false)->probeBypassDns.isEmpty());
    }

    void pins()
    {
        SmartStatusConfig config = enabledBlock();
        config.probeRuUrls = QStringList{"https://ru.example/a"};
        config.probeForeignUrls = QStringList{"https://far.example/b"};
        // Keys are trimmed and lower-cased to match a probe host, and addresses are trimmed and
        // filtered one by one. far.example loses both addresses, so its whole entry goes;
        // unused.example has a valid address but belongs to no probe URL.
        config.probeBypassPins = QMap<QString, QStringList>{
            {"  RU.Example ", {" 10.0.0.1 ", "999.1.1.1", "10.0.0.2"}},
            {"far.example", {"nope", "1.2.3"}},
            {"unused.example", {"10.0.0.3"}},
        };
        const auto policy = SmartStatusPolicy::make(config, false);
        QCOMPARE(policy->probeBypassPins, (QMap<QString, QStringList>{{"ru.example", {"10.0.0.1", "10.0.0.2"}}}));
        QVERIFY(SmartStatusPolicy::make(enabledBlock(), false)->probeBypassPins.isEmpty());
    }

    // The check is strict and does no trimming: a leading blank fails here although resolverList
    // accepts the same address, so callers must trim first. Each part needs one to three ASCII
    // digits, no leading zero and a value up to 255, which is why a lone 0 passes and 01 does not.
    void isValidIPv4_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "192.168.0.1" << true;
        QTest::newRow("zeros") << "0.0.0.0" << true;
        QTest::newRow("max") << "255.255.255.255" << true;
        QTest::newRow("three pieces") << "1.2.3" << false;
        QTest::newRow("five pieces") << "1.2.3.4.5" << false;
        QTest::newRow("empty piece") << "1..3.4" << false;
        QTest::newRow("256") << "1.2.3.256" << false;
        QTest::newRow("leading zero") << "1.2.3.01" << false;
        QTest::newRow("four digits") << "1.2.3.0001" << false;
        QTest::newRow("leading blank") << " 1.2.3.4" << false;
        QTest::newRow("letters") << "a.b.c.d" << false;
        QTest::newRow("sign") << "+1.2.3.4" << false;
        // Unicode-aware digit tests such as QChar::isDigit accept this character, so the validator
        // has to compare against 0 to 9 itself.
        QTest::newRow("arabic-indic digit") << QString::fromUtf8("١.2.3.4") << false;
        QTest::newRow("empty") << "" << false;
    }
    void isValidIPv4()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(SmartStatusPolicy::isValidIPv4(text), valid);
    }

    void captions()
    {
        SmartStatusPolicy policy = SmartStatusPolicy::defaults();
        QCOMPARE(policy.statusText(SmartStatusHealth::Problem, std::nullopt),
                 QString::fromUtf8("Есть проблемы с доступом"));
        QCOMPARE(policy.statusText(SmartStatusHealth::None, std::nullopt), QString::fromUtf8("Подключено"));
        QCOMPARE(policy.statusText(SmartStatusHealth::Refreshing, std::nullopt),
                 QString::fromUtf8("Интернет работает"));
        // A diagnosis replaces the general problem caption with a more specific one.
        QCOMPARE(policy.statusText(SmartStatusHealth::Problem, SmartStatusDiagnosis::SubExpired),
                 QString::fromUtf8("Проверьте подписку"));
        QCOMPARE(policy.refreshOkText(), QString::fromUtf8("Проверили — всё работает"));

        api::SmartStatusTexts texts;
        // A text made only of whitespace counts as not sent, so the built-in caption is used.
        texts.statusChecking = QStringLiteral("   ");
        texts.statusProtected = QStringLiteral(" Всё хорошо\n");
        // A blank refreshing text first falls back to the sent statusProtected, and to the
        // built-in caption only when that is missing too.
        texts.statusRefreshing = QStringLiteral("\n\t");
        texts.statusProblemWhitelist = QStringLiteral("Белый список");
        texts.statusRefreshOk = QStringLiteral("ok!");
        policy.texts = texts;
        QCOMPARE(policy.statusText(SmartStatusHealth::Checking, std::nullopt),
                 QString::fromUtf8("Проверяем соединение…"));
        // A usable server text is shown as sent, untrimmed.
        QCOMPARE(policy.statusText(SmartStatusHealth::Protected, std::nullopt), QString::fromUtf8(" Всё хорошо\n"));
        QCOMPARE(policy.statusText(SmartStatusHealth::Refreshing, std::nullopt), QString::fromUtf8(" Всё хорошо\n"));
        texts.statusRefreshing = QStringLiteral("Обновляем");
        policy.texts = texts;
        QCOMPARE(policy.statusText(SmartStatusHealth::Refreshing, std::nullopt), QString::fromUtf8("Обновляем"));
        QCOMPARE(policy.statusText(SmartStatusHealth::Problem, SmartStatusDiagnosis::Whitelist),
                 QString::fromUtf8("Белый список"));
        QCOMPARE(policy.refreshOkText(), QStringLiteral("ok!"));
    }

    void dialogTexts()
    {
        SmartStatusPolicy policy = SmartStatusPolicy::defaults();
        const SmartStatusDialogTexts ourSide = policy.dialogTexts(SmartStatusDiagnosis::OurSide);
        QCOMPARE(ourSide.title, QString::fromUtf8("Проблема на нашей стороне"));
        QCOMPARE(ourSide.primary, QString::fromUtf8("Сменить сервер"));
        QCOMPARE(ourSide.secondary, QString::fromUtf8("Проверить ещё раз"));
        QCOMPARE(policy.dialogTexts(SmartStatusDiagnosis::SubExpired).primary,
                 QString::fromUtf8("Выключить и проверить"));
        QCOMPARE(policy.dialogTexts(SmartStatusDiagnosis::NoInternet).title, QString::fromUtf8("Нет интернета"));
        // Only the beginning of this message is pinned, so the rest can be reworded without
        // touching the test.
        QVERIFY(policy.dialogTexts(SmartStatusDiagnosis::Whitelist)
                    .message.startsWith(QString::fromUtf8("Похоже, ваша сеть")));

        // Sent texts are overlaid field by field: the title is replaced, while the blank secondary
        // label keeps its built-in wording. Other diagnoses must not change, which the comparison
        // with ourSide confirms.
        api::SmartStatusTexts texts;
        texts.dlgNoInternetTitle = QStringLiteral("Офлайн");
        texts.dlgNoInternetSecondary = QStringLiteral(" ");
        policy.texts = texts;
        const SmartStatusDialogTexts noInternet = policy.dialogTexts(SmartStatusDiagnosis::NoInternet);
        QCOMPARE(noInternet.title, QString::fromUtf8("Офлайн"));
        QCOMPARE(noInternet.secondary, QString::fromUtf8("Понятно"));
        QCOMPARE(policy.dialogTexts(SmartStatusDiagnosis::OurSide), ourSide);
    }

    // Each step starts again from a and changes one member, so a failure points at the member that
    // operator== leaves out.
    void equalityNoticesEveryList()
    {
        const SmartStatusPolicy a = *SmartStatusPolicy::make(enabledBlock(), false);
        SmartStatusPolicy b = a;
        QVERIFY(a == b);
        // The swap keeps the size and contents, so it is noticed only if order counts. It needs
        // two different URLs at the front of the default list.
        b.probeForeignUrls.swapItemsAt(0, 1);
        QVERIFY(!(a == b));
        b = a;
        b.probeBypassPins.insert("x", {"1.1.1.1"});
        QVERIFY(!(a == b));
        b = a;
        // Holding an empty set of texts is not equal to holding none, even though both lead to the
        // built-in captions.
        b.texts = api::SmartStatusTexts{};
        QVERIFY(!(a == b));
    }
};

// Runs on QCoreApplication, so no display is needed. The .moc include after it is required because
// a Q_OBJECT class defined in a .cpp file gets its meta-object code only that way.
QTEST_GUILESS_MAIN(TestSmartStatusPolicy)
#include "tst_smartstatuspolicy.moc"
