// The main configuration answer, its "main" block, the alert, the subscription panel and the
// home offer and migration blocks.

#include "api/models/apiresponse.h"
#include "modeltest.h"
#include "testing/testpaths.h"

#include <QFile>
#include <QTest>

using namespace api;
using namespace modeltest;

namespace {

// Turns an object into text for comparison. QJsonObject keeps its keys sorted, so two objects with
// the same content give the same bytes whatever order the keys arrived in, and a failure shows
// readable JSON.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A short label of where a movable block came from, taken from a field the test rows set.
QString marker(const APIResponse &r, const QString &block)
{
    // An empty label means the block is absent. A block that is present but lacks the labelled
    // field gives "?", so the two cases cannot be mixed up.
    if (block == u"routing") return r.routing ? r.routing->listsVersion.value_or(QStringLiteral("?")) : QString();
    if (block == u"sub_panel") return r.subPanel ? r.subPanel->title.value_or(QStringLiteral("?")) : QString();
    // The same idea with a number: -1 marks a block without ttl_seconds, and an empty string marks
    // no block.
    if (block == u"support_config")
        return r.supportConfig ? QString::number(r.supportConfig->ttlSeconds.value_or(-1)) : QString();
    if (block == u"net_profile") return r.netProfile ? QString::number(r.netProfile->version) : QString();
    // Catches a mistyped block name in a row: this text equals none of the expected labels, so the
    // comparison fails.
    return QStringLiteral("bad block name");
}

} // namespace

class TestMainConfig : public QObject {
    Q_OBJECT

private slots:
    // The local stand-in's own answer, which a newcomer's first run meets, shows every screen:
    // not the reduced "active" configuration (three tabs, no FAQ, no subscription or transfer
    // rows), but all three modes, FAQ entries, and a subscription that can be managed and moved.
    // The reduced one stays as the named variant the tests use.
    void standinAnswers()
    {
        // Gives an empty optional both when the file cannot be opened and when it does not decode.
        // Broken JSON ends up there as well, because it yields an empty object, which has no
        // "main".
        const auto read = [](const char *name) {
            QFile f(VELMORA_FIXTURE_PATH("/service-standin/") + QLatin1String(name));
            if (!f.open(QIODevice::ReadOnly)) return std::optional<APIResponse>();
            // The fixture holds a placeholder for the server's origin. It is filled in on the raw
            // text before parsing, so each occurrence is replaced wherever it stands.
            const QByteArray text = f.readAll().replace("{origin}", "https://127.0.0.1:47443");
            return APIResponse::fromJson(QJsonDocument::fromJson(text).object());
        };
        const std::optional<APIResponse> full = read("main.json");
        QVERIFY(full);
        // The fallback is the opposite of the expected value, so a missing flag fails the check as
        // surely as a wrong one. The other value_or() calls here follow the same idea.
        QCOMPARE(full->main.isActive.value_or(true), false);
        QVERIFY(full->routing && full->routing->enabled.value_or(false) && full->routing->showModeTab.value_or(false));
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // braced list at its commas into separate macro arguments.
        QCOMPARE(full->routing->allowedModes.value_or(QList<qint64>{}), (QList<qint64>{0, 1, 2}));
        QVERIFY(full->routing->services.value_or(QList<RoutingServiceConfig>{}).size() >= 2);
        QVERIFY(full->faq && full->faq->size() >= 2);
        QVERIFY(full->subPanel && full->subPanel->canCancel.value_or(false));
        QVERIFY(full->serviceUser && full->serviceUser->available);
        QCOMPARE(full->main.moveButton.value_or(false), true);
        QVERIFY(full->main.keyData && !full->main.keyData->isEmpty());

        const std::optional<APIResponse> active = read("main_active.json");
        QVERIFY(active);
        QCOMPARE(active->main.isActive.value_or(false), true);
        // Both variants must carry the same key data; they may differ in what the screens show but
        // not in the key.
        QCOMPARE(active->main.keyData, full->main.keyData);
    }

    // Every field of every block is in the fixture once, in the form the encoder writes, so
    // decoding and encoding it must give back exactly the fixture: a key read or written under a
    // wrong name, or a field left out of a table, shows up as a difference.
    void fullConfigurationRoundTrip()
    {
        const QJsonObject source = fixture(QStringLiteral("main_full.json"));
        // First pass: the fixture is decoded from a JSON object and the encoder's output is
        // compared with it.
        const auto first = APIResponse::fromJson(source);
        QVERIFY(first);
        QCOMPARE(compact(encodedObject(*first)), compact(source));

        // Second pass: the answer goes through its text form, toJsonData() and then
        // fromJsonData(). Comparing the blocks with == as well as the bytes also exercises their
        // equality operators on filled values.
        const auto second = APIResponse::fromJsonData(first->toJsonData());
        QVERIFY(second);
        QCOMPARE(second->toJsonData(), first->toJsonData());
        QVERIFY(second->routing == first->routing);
        QVERIFY(second->subPanel == first->subPanel);
        QVERIFY(second->supportConfig == first->supportConfig);
        QVERIFY(second->main.smartStatus == first->main.smartStatus);
        QVERIFY(second->main.iosFixes == first->main.iosFixes);
        QVERIFY(second->main.homeOffer == first->main.homeOffer);

        // A few values checked by hand, so a consistent mistake on both sides cannot hide.
        QCOMPARE(first->main.isActive, std::optional<bool>(false));
        // The largest 32-bit value, placed in the fixture so that a narrower type or an off-by-one
        // range check would show.
        QCOMPARE(first->main.iosFixes->extMemLimitMb, std::optional<qint32>(2147483647));
        // An empty string is a value here. The optional must be set and hold empty text, which
        // differs from a missing key.
        QCOMPARE(first->main.linkShare, std::optional<QString>(QString()));
        QCOMPARE(first->info.dialogButtons->size(), 3);
        QCOMPARE(first->faq->at(1).id, QStringLiteral("Что делать, если не работает?"));
        QCOMPARE(first->subPanel->priceRub, std::optional<double>(1990.5));
        // Negative numbers are legal for this date field and must come through with their sign.
        QCOMPARE(first->serviceUser->service->cancelledDate, std::optional<qint64>(-86400));
    }

    // The server may put the movable blocks inside "main", send the bypass flag under its older
    // key and add keys no record knows; the cached copy is still the canonical form.
    void blocksInsideMainAreWrittenAtTheTop()
    {
        const QJsonObject canonical = fixture(QStringLiteral("main_full.json"));
        // QJsonObject copies share their data until one is changed, so editing the server's form
        // leaves the canonical one intact for the comparison at the end.
        QJsonObject server = canonical;
        QJsonObject main = server.value(u"main").toObject();
        // take() removes the block from the top level while insert() puts it into "main", so after
        // the loop each of the four exists in one place.
        for (const char *block : {"routing", "sub_panel", "support_config", "net_profile"}) {
            const QString key = QLatin1StringView(block);
            main.insert(key, server.take(key));
        }
        // The flag keeps its value and changes its key. The encoder must write it back as "geop",
        // or the comparison with the canonical form fails.
        main.insert(u"geo_bypass_enabled"_qs, main.take(u"geop"));
        // A key that looks like the active flag but is not read. If it were, the true given here
        // would replace the false that the fixture holds.
        main.insert(u"is_active"_qs, true);
        // toObject() returned a copy, so the changed "main" has to be put back into the answer to
        // take effect.
        server.insert(u"main"_qs, main);
        // A competing block at the top level: for net_profile the one inside "main" wins, so
        // version 9 must not appear in the result. It has to be added after the loop, which would
        // otherwise replace the real block in "main" with this one.
        server.insert(u"net_profile"_qs, QJsonObject{{"version", 9}});
        server.insert(u"server_build"_qs, "2026.12.1");

        const auto decoded = APIResponse::fromJson(server);
        QVERIFY(decoded);
        QCOMPARE(compact(encodedObject(*decoded)), compact(canonical));
        const auto again = APIResponse::fromJsonData(decoded->toJsonData());
        QVERIFY(again);
        QCOMPARE(again->toJsonData(), decoded->toJsonData());
    }

    void minimalAnswer()
    {
        const auto r = APIResponse::fromJsonData(R"({"main":{}})");
        QVERIFY(r);
        QVERIFY(!r->options && !r->faq && !r->serviceUser && !r->routing && !r->subPanel && !r->supportConfig &&
                !r->netProfile);
        // "info" is written even though the input had none, since it is a plain member and not an
        // optional. Blocks that are absent leave no key behind.
        QCOMPARE(r->toJsonData(), QByteArray(R"({"main":{},"info":{}})"));
    }

    void answerDecoding_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("ok");

        // "main" is the one block an answer cannot do without. Missing, null, a string or an array
        // all fail the whole answer, though an empty object is enough.
        QTest::newRow("no main") << QByteArray(R"({"info":{},"faq":[]})") << false;
        QTest::newRow("main null") << QByteArray(R"({"main":null})") << false;
        QTest::newRow("main string") << QByteArray(R"({"main":"x"})") << false;
        QTest::newRow("main array") << QByteArray(R"({"main":[]})") << false;
        QTest::newRow("top level array") << QByteArray(R"([{"main":{}}])") << false;
        QTest::newRow("not JSON") << QByteArray(R"({"main":{})") << false;
        // A damaged "info" does not cost the user the configuration: whatever its kind, the answer
        // decodes and the alert comes out empty.
        QTest::newRow("info string") << QByteArray(R"({"main":{},"info":"x"})") << true;
        QTest::newRow("info number") << QByteArray(R"({"main":{},"info":5})") << true;
        QTest::newRow("info null") << QByteArray(R"({"main":{},"info":null})") << true;
        // "tariffs" is treated strictly: absent or null is fine, but the wrong kind fails the
        // answer. Below, one plan with a number as its name is enough to do the same.
        QTest::newRow("tariffs number") << QByteArray(R"({"main":{},"tariffs":5})") << false;
        QTest::newRow("tariffs null") << QByteArray(R"({"main":{},"tariffs":null})") << true;
        QTest::newRow("tariffs bad plan") << QByteArray(R"({"main":{},"tariffs":{"plans":[{"name":5}]}})") << false;
        QTest::newRow("faq object") << QByteArray(R"({"main":{},"faq":{}})") << false;
        // An element that is not an object spoils the FAQ list, and with it the answer, even
        // though the entry before it is good.
        QTest::newRow("faq number element") << QByteArray(R"({"main":{},"faq":[{"question":"q"},5]})") << false;
        QTest::newRow("faq null element") << QByteArray(R"({"main":{},"faq":[null]})") << false;
        // The entry itself is read leniently. As long as it is an object, a field of the wrong
        // kind is tolerated, and service_user below follows the same rule.
        QTest::newRow("faq entry with bad fields") << QByteArray(R"({"main":{},"faq":[{"question":5}]})") << true;
        QTest::newRow("service_user number") << QByteArray(R"({"main":{},"service_user":5})") << false;
        QTest::newRow("service_user bad field")
            << QByteArray(R"({"main":{},"service_user":{"available":"yes"}})") << true;
        // The four movable blocks are dropped when damaged, in either place, and do not fail the
        // answer.
        QTest::newRow("movable blocks damaged")
            << QByteArray(R"({"main":{"sub_panel":3,"net_profile":[]},"routing":"x","support_config":1})") << true;
    }

    void answerDecoding()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, ok);
        const auto r = APIResponse::fromJsonData(input);
        QCOMPARE(r.has_value(), ok);
        // A lenient reading must not leave a state that the encoder turns into something the
        // decoder refuses, because the written copy is read again later.
        if (ok) // whatever was damaged, the copy written back decodes
            QVERIFY(APIResponse::fromJsonData(r->toJsonData()));
    }

    void damagedInfoGivesEmptyAlert()
    {
        const auto r = APIResponse::fromJsonData(R"({"main":{},"info":"x","faq":[]})");
        QVERIFY(r);
        QCOMPARE(compact(encodedObject(r->info)), QByteArray("{}"));
        // The empty list sent by the server stays a present, empty list, and the damaged "info"
        // before it has no effect on it.
        QVERIFY(r->faq && r->faq->isEmpty());
    }

    void blockPlacement_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("block");
        QTest::addColumn<QString>("from");

        // For routing the top level is tried first and "main" is the fallback. A damaged or null
        // block at the top counts as none, so the label "main" comes through; with two good blocks
        // it is "top".
        QTest::newRow("routing: damaged top, valid in main")
            << QByteArray(R"({"main":{"routing":{"lists_version":"main"}},"routing":"x"})") << "routing"
            << "main";
        QTest::newRow("routing: both valid")
            << QByteArray(R"({"main":{"routing":{"lists_version":"main"}},"routing":{"lists_version":"top"}})")
            << "routing"
            << "top";
        QTest::newRow("routing: null top")
            << QByteArray(R"({"main":{"routing":{"lists_version":"main"}},"routing":null})") << "routing"
            << "main";
        // A list is not a panel, so the block is refused, and with nothing at the top to fall back
        // on it is absent. The empty label stands for that.
        QTest::newRow("sub_panel: rejected in main, none at top")
            << QByteArray(R"({"main":{"sub_panel":[{"title":"main"}]}})") << "sub_panel"
            << "";
        QTest::newRow("sub_panel: both valid")
            << QByteArray(R"({"main":{"sub_panel":{"title":"main"}},"sub_panel":{"title":"top"}})") << "sub_panel"
            << "top";
        QTest::newRow("support_config: only in main")
            << QByteArray(R"({"main":{"support_config":{"ttl_seconds":60}}})") << "support_config"
            << "60";
        // net_profile has the opposite order: the block in "main" is preferred, 2 over 3, and the
        // top level is used if that one is missing or damaged.
        QTest::newRow("net_profile: both valid, main wins")
            << QByteArray(R"({"main":{"net_profile":{"version":2}},"net_profile":{"version":3}})") << "net_profile"
            << "2";
        QTest::newRow("net_profile: only at top")
            << QByteArray(R"({"main":{},"net_profile":{"version":3}})") << "net_profile"
            << "3";
        QTest::newRow("net_profile: damaged in main")
            << QByteArray(R"({"main":{"net_profile":"x"},"net_profile":{"version":3}})") << "net_profile"
            << "3";
    }

    void blockPlacement()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, block);
        QFETCH(QString, from);
        const auto r = APIResponse::fromJsonData(input);
        QVERIFY(r);
        QCOMPARE(marker(*r, block), from);
        // Written back at the top level only, and read back from there.
        const QJsonObject written = encodedObject(*r);
        QVERIFY(!written.value(u"main").toObject().contains(block));
        // A block that was not found must not be written as null or {}, since a later reading
        // could take that for a real block.
        QCOMPARE(written.contains(block), !from.isEmpty());
        const auto again = APIResponse::fromJsonData(r->toJsonData());
        // The source is gone after the first reading, so the label must stay the same when the
        // written copy is read, whichever place it came from at first.
        QCOMPARE(marker(*again, block), from);
    }

    void mainConfig_data()
    {
        addColumns();
        row("empty", "{}", "{}");
        // MainConfig is lenient: the number 1 is not a boolean, so the flag is left empty while
        // the valid "switch" beside it is kept.
        row("isActive only from a boolean", R"({"ccept":1,"switch":"exp"})", R"({"switch":"exp"})");
        row("isActive string", R"({"ccept":"true"})", "{}");
        row("isActive true", R"({"ccept":true})", R"({"ccept":true})");
        // An unknown key. Reading the flag under a second name would change what older answers
        // mean, so the result has to be empty.
        row("other name of the flag ignored", R"({"is_active":true})", "{}");
        row("timestamp as digits", R"({"sub_expire_ts":"1798761600"})", "{}");
        // 1.5 is not a whole number and is dropped, not rounded to 2 or cut to 1; server_time,
        // read after it, still arrives.
        row("timestamp fraction", R"({"sub_expire_ts":1.5,"server_time":17})", R"({"server_time":17})");
        // One more than the largest qint64, so the field is left empty instead of wrapping to a
        // negative time.
        row("timestamp beyond 64 bits", R"({"server_time":9223372036854775808})", "{}");
        row("string from number", R"({"main_text":5,"main_title":"t"})", R"({"main_title":"t"})");
        row("empty string kept", R"({"link_share":""})", R"({"link_share":""})");
        // The older key is a fallback for a missing or unusable "geop", not a second vote. A false
        // there is a real answer and stops the search.
        row("geop wins even when false", R"({"geop":false,"geo_bypass_enabled":true})", R"({"geop":false})");
        // "x" is no boolean, so the older key decides. The result is written under "geop", which
        // makes the next reading independent of the older key.
        row("geop not a boolean", R"({"geop":"x","geo_bypass_enabled":true})", R"({"geop":true})");
        row("older key alone", R"({"geo_bypass_enabled":false})", R"({"geop":false})");
        row("older key damaged too", R"({"geop":1,"geo_bypass_enabled":"no"})", "{}");
        // The health policy is strict inside a lenient record. The quoted 1500 discards the policy
        // together with its valid "enabled", but "main_text" outside it survives.
        row("one damaged health setting drops the policy",
            R"({"smart_status":{"enabled":true,"verify_delay_ms":"1500"},"main_text":"a"})", R"({"main_text":"a"})");
        row("empty health policy kept", R"({"smart_status":{}})", R"({"smart_status":{}})");
        row("tuning flags not an object", R"({"iosFixes":"x","iosFixedEnable":true})", R"({"iosFixedEnable":true})");
        // Tuning flags are also taken as a whole: the valid sockBufBytes goes when tunMTU is a
        // string, so a half-read set is not applied.
        row("one damaged tuning flag drops all", R"({"iosFixes":{"tunMTU":"1280","sockBufBytes":1}})", "{}");
        row("keys differing in case", R"({"Ccept":true,"MAIN_TEXT":"x","IosFixes":{}})", "{}");
        // "migration" is no object and is dropped. "home_offer" is lenient inside, so it loses
        // just the bad "enabled" and keeps "cta".
        row("nested lenient blocks", R"({"migration":5,"home_offer":{"enabled":1,"cta":"c"}})",
            R"({"home_offer":{"cta":"c"}})");
        // MainConfig does not read these blocks even when they sit inside "main"; APIResponse
        // picks them up from there. This keeps them from being written twice.
        row("movable blocks are not its own", R"({"routing":{},"sub_panel":{},"net_profile":{}})", "{}");
        fails("array", "[]");
        fails("null", "null");
    }

    // QTest pairs this slot by name with mainConfig_data() and runs it once per row. The row is
    // decoded, encoded and compared through the re-encoder of the record.
    void mainConfig() { checkRow(reencoded<MainConfig>); }

    void infoAlert_data()
    {
        addColumns();
        row("empty", "{}", "{}");
        row("duration as string", R"({"duration_minutes":"30"})", "{}");
        row("duration", R"({"duration_minutes":30})", R"({"duration_minutes":30})");
        row("duration fraction", R"({"duration_minutes":30.5})", "{}");
        row("compact from 1", R"({"compact":1})", "{}");
        row("compact from string", R"({"compact":"true"})", "{}");
        row("compact false", R"({"compact":false})", R"({"compact":false})");
        // The button list stands or falls as a whole: the number 5 as a text drops the good "ok"
        // button too. The alert itself is lenient and keeps its title.
        row("one bad button drops all buttons",
            R"({"title":"t","dialog_buttons":[{"text":"ok","function":"close"},{"text":5}]})", R"({"title":"t"})");
        row("null button", R"({"dialog_buttons":[null]})", "{}");
        // A null inside a button means an absent field, so the button is valid and is written
        // without "link". The null button in the row above is not an object and drops the list.
        row("button with null key", R"({"dialog_buttons":[{"link":null,"text":"a"}]})",
            R"({"dialog_buttons":[{"text":"a"}]})");
        row("no buttons", R"({"dialog_buttons":[]})", R"({"dialog_buttons":[]})");
        row("empty function", R"({"function":""})", R"({"function":""})");
        // The raw string contains its own quotes, so the input is the JSON string "x" and not bare
        // letters.
        fails("string", R"("x")");
        fails("null", "null");
    }

    void infoAlert() { checkRow(reencoded<InfoAlert>); }

    void subPanel_data()
    {
        addColumns();
        // The state has a default and is written each time, so "none" appears in the expected text
        // even for an empty input. Null and a number in the next rows lead to the same default.
        row("empty", "{}", R"({"state":"none"})");
        row("state null", R"({"state":null})", R"({"state":"none"})");
        row("state number", R"({"state":1})", R"({"state":"none"})");
        // The state is kept as text, so a value the code does not know passes through instead of
        // falling back to "none".
        row("state unknown kept", R"({"state":"paused"})", R"({"state":"paused"})");
        // The price is a double, yet 990 is written back without a fraction, so the cached copy
        // looks like what the server sent.
        row("price from whole number", R"({"price_rub":990})", R"({"state":"none","price_rub":990})");
        row("price from string", R"({"price_rub":"990"})", R"({"state":"none"})");
        // The second payment has a string for its date, so the first, valid one is lost with it.
        // An incomplete history is not shown as if it were complete.
        row("one bad payment drops the history",
            R"({"title":"t","payment_history":[{"payment_id":"1"},{"date":"100"}]})",
            R"({"state":"none","title":"t"})");
        // A button is strict: the wrong "action" drops it together with its good text, and the
        // panel goes on without a button.
        row("button with bad action", R"({"primary_cta":{"text":"x","action":5}})", R"({"state":"none"})");
        row("button", R"({"primary_cta":{"action":"buy"}})", R"({"state":"none","primary_cta":{"action":"buy"}})");
        fails("array", "[]");
    }

    void subPanel() { checkRow(reencoded<SubPanel>); }

    void subPanelEquality()
    {
        // The result is dereferenced without a check, so these inputs must be JSON objects. An
        // array gives an empty optional, as the row above in subPanel_data() shows.
        const auto decode = [](const QByteArray &text) { return *SubPanel::fromJson(parse(text)); };
        const SubPanel a = decode(R"({"payment_history":[{"payment_id":"1"},{"payment_id":"2"}]})");
        // A missing state is filled with "none" while decoding, so a panel that spells the default
        // out is equal to one that leaves it away.
        QVERIFY(a == decode(R"({"state":"none","payment_history":[{"payment_id":"1"},{"payment_id":"2"}]})"));
        // The order of the payments is part of the value: the same two entries the other way round
        // are a different history.
        QVERIFY(!(a == decode(R"({"payment_history":[{"payment_id":"2"},{"payment_id":"1"}]})")));
        QVERIFY(!(decode(R"({})") == decode(R"({"payment_history":[]})")));
        QVERIFY(decode(R"({"price_rub":990})") == decode(R"({"price_rub":990.0})"));
        // An empty link is not the same as no link, just as an empty history above is not the same
        // as none.
        QVERIFY(!(decode(R"({"primary_cta":{}})") == decode(R"({"primary_cta":{"link":""}})")));
        QVERIFY(decode("{\"title\":\"caf\\u00e9\"}") == decode("{\"title\":\"cafe\\u0301\"}"));
    }

    void homeOffer_data()
    {
        addColumns();
        row("empty", "{}", "{}");
        row("enabled from 1", R"({"enabled":1,"title":"t"})", R"({"title":"t"})");
        // Benefits are lenient, unlike the dialog buttons and payments: the bad text is dropped,
        // the icon stays, and the list keeps both entries.
        row("damaged benefit field", R"({"benefits":[{"text":5,"icon":"bank"},{"icon":"zap","text":"A"}]})",
            R"({"benefits":[{"icon":"bank"},{"icon":"zap","text":"A"}]})");
        // The leniency ends at the element itself. A null or a plain string is not an object, so
        // the whole list goes, including the good entry after it.
        row("null benefit", R"({"benefits":[null,{"text":"A"}]})", "{}");
        row("string benefit", R"({"benefits":["A"],"trust":"t"})", R"({"trust":"t"})");
        fails("array", "[]");
    }

    void homeOffer() { checkRow(reencoded<HomeOfferConfig>); }

    void homeOfferEquality()
    {
        const auto decode = [](const QByteArray &text) { return *HomeOfferConfig::fromJson(parse(text)); };
        const auto a = decode(R"({"benefits":[{"icon":"zap"},{"text":"b"}]})");
        QVERIFY(a == decode(R"({"benefits":[{"icon":"zap"},{"text":"b"}]})"));
        // Benefits are compared in order, since the same entries swapped would be displayed
        // differently.
        QVERIFY(!(a == decode(R"({"benefits":[{"text":"b"},{"icon":"zap"}]})")));
        QVERIFY(!(decode("{}") == decode(R"({"benefits":[]})")));
        // An empty title is a set value and differs from a missing one, the same rule as for the
        // panel's link.
        QVERIFY(!(decode(R"({"title":""})") == decode("{}")));
    }

    void migration_data()
    {
        addColumns();
        row("empty", "{}", "{}");
        // Fields are judged one by one: the quoted 24 is dropped and not converted, while
        // interval_min keeps its 5.
        row("hours as string", R"({"delay_hours":"24","interval_min":5})", R"({"interval_min":5})");
        row("enabled from 1", R"({"enabled":1,"mode":"hard","max_shows":1})", R"({"mode":"hard","max_shows":1})");
        // Null stands for absent when it is a field of an outer record. Given as the record itself
        // it is not an object, so decoding fails.
        fails("null", "null");
    }

    void migration() { checkRow(reencoded<MigrationConfig>); }
};

QTEST_GUILESS_MAIN(TestMainConfig)
#include "tst_mainconfig.moc"
