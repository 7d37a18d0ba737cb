// Routing, health-engine policy, tunnel tuning flags, tariffs and the service-user block.

#include "api/models/iosfixesconfig.h"
#include "api/models/optionsconfig.h"
#include "api/models/routingconfig.h"
#include "api/models/serviceuser.h"
#include "api/models/smartstatusconfig.h"
#include "modeltest.h"

#include <QRegularExpression>
#include <QTest>

using namespace api;
using namespace modeltest;

// Table-driven checks of how the API records decode from JSON and encode again. Qt Test calls each
// slot ending in _data first, then runs the slot of the same name once per row, where checkRow
// decodes the input, encodes the result and compares compact JSON. Objects sort their keys, so key
// order never matters there, while array order does. The equality slots compare decoded values
// directly, which the round trip does not exercise. Routing, service lists and the service user
// tolerate damaged fields; smart status, iOS fixes and options reject the whole record.
class TestBlocks : public QObject {
    Q_OBJECT

private slots:
    void routing_data()
    {
        // The columns must exist before the first row is added, and their names and types must
        // match what checkRow fetches.
        addColumns();
        row("empty", "{}", "{}");
        // A field of the wrong type decodes as absent, and absent fields are not written, so only
        // "enabled" comes back.
        row("modes not a list", R"({"allowed_modes":"0,1","enabled":true})", R"({"enabled":true})");
        row("unknown mode numbers kept", R"({"allowed_modes":[2,5,0]})", R"({"allowed_modes":[2,5,0]})");
        // One null element discards the whole mode list instead of shortening it to [1]; the
        // neighbouring field survives.
        row("null mode", R"({"allowed_modes":[1,null],"forced_mode":1})", R"({"forced_mode":1})");
        // Services are filtered one by one, unlike the mode list: the entry without a key goes and
        // the others keep their order.
        row("service without key dropped", R"({"services":[{"key":"a"},{"title":"no key"},{"key":"c"}]})",
            R"({"services":[{"key":"a"},{"key":"c"}]})");
        // The key must be non-empty but is not trimmed, so a single space counts as a key.
        row("empty key dropped, blank key kept", R"({"services":[{"key":""},{"key":" "}]})",
            R"({"services":[{"key":" "}]})");
        // Leniency stops inside a service: the text in "enabled" drops a, the null in "cidr" drops
        // b, and only c remains.
        row("one damaged field drops the service",
            R"({"services":[{"key":"a","title":"A","enabled":"yes"},{"key":"b","cidr":["10.0.0.0/8",null]},{"key":"c","domains":["x"]}]})",
            R"({"services":[{"key":"c","domains":["x"]}]})");
        row("non-object service dropped", R"({"services":[5,{"key":"a"}]})", R"({"services":[{"key":"a"}]})");
        // Filtering out the last service leaves an empty list, which stays distinct from the
        // absent field that the next row expects for a value that is no list.
        row("no services left is still a list", R"({"services":[{"key":""}]})", R"({"services":[]})");
        row("services object", R"({"services":{"key":"a"}})", "{}");
        row("tunables", R"({"relay_harden_enabled":false,"extension_mem_limit_mb":48,"on_demand_enabled":"1"})",
            R"({"relay_harden_enabled":false,"extension_mem_limit_mb":48})");
        fails("array", "[]");
    }

    void routing() { checkRow(reencoded<RoutingConfig>); }

    void routingEquality()
    {
        // The optional is dereferenced unchecked, so every text passed here must be one the
        // decoder accepts.
        const auto decode = [](const QByteArray &text) { return *RoutingConfig::fromJson(parse(text)); };
        const auto a = decode(R"({"services":[{"key":"a"},{"key":"b","cidr":["1.0.0.0/8","2.0.0.0/8"]}]})");
        QVERIFY(a == decode(R"({"services":[{"key":"a"},{"key":"b","cidr":["1.0.0.0/8","2.0.0.0/8"]}]})"));
        QVERIFY(!(a == decode(R"({"services":[{"key":"b","cidr":["1.0.0.0/8","2.0.0.0/8"]},{"key":"a"}]})")));
        QVERIFY(!(a == decode(R"({"services":[{"key":"a"},{"key":"b","cidr":["2.0.0.0/8","1.0.0.0/8"]}]})")));
        QVERIFY(!(decode(R"({"allowed_modes":[0,1]})") == decode(R"({"allowed_modes":[1,0]})")));
        // An absent service list and an empty one are different values, so equality must not treat
        // them alike.
        QVERIFY(!(decode("{}") == decode(R"({"services":[]})")));
    }

    void serviceLists_data()
    {
        addColumns();
        // "services" is written even when the input lacks it, whereas an absent "version" is left
        // out.
        row("no services", R"({"version":"v1"})", R"({"version":"v1","services":{}})");
        row("lists kept in order", R"({"services":{"b":["2.0.0.0/8","1.0.0.0/8"],"a":[]}})",
            R"({"services":{"a":[],"b":["2.0.0.0/8","1.0.0.0/8"]}})");
        // One bad entry empties the whole map, so the valid list under a is lost too, but
        // "version" is kept.
        row("one bad list empties all", R"({"version":"v","services":{"a":["1.0.0.0/8"],"b":5}})",
            R"({"version":"v","services":{}})");
        row("null inside a list", R"({"services":{"a":["1.0.0.0/8",null]}})", R"({"services":{}})");
        row("version number", R"({"version":3})", R"({"services":{}})");
        fails("array", R"([{"services":{}}])");
    }

    void serviceLists() { checkRow(reencoded<ServiceListsResponse>); }

    void smartStatus_data()
    {
        addColumns();
        row("empty", "{}", "{}");
        row("empty texts", R"({"texts":{}})", R"({"texts":{}})");
        // Null counts as absent even in this strict record; other wrong types fail it, as the rows
        // below show.
        row("null texts", R"({"texts":null,"enabled":false})", R"({"enabled":false})");
        row("mode numbers kept", R"({"require_rx_modes":[2,7,0]})", R"({"require_rx_modes":[2,7,0]})");
        row("partial probe override", R"({"debug":{"probe_override":{"ru":true}}})",
            R"({"debug":{"probe_override":{"ru":true}}})");
        // Keys are matched exactly, and an unknown key is ignored rather than treated as an error.
        row("camel-case key ignored", R"({"verifyDelayMs":5})", "{}");
        row("pins", R"({"probe_bypass_pins":{"h":["1.2.3.4"],"g":[]}})",
            R"({"probe_bypass_pins":{"g":[],"h":["1.2.3.4"]}})");
        fails("digits in a string", R"({"verify_delay_ms":"1500"})");
        fails("enabled from 1", R"({"enabled":1})");
        // The same null element that merely drops the list in routing rejects the entire record
        // here.
        fails("null mode", R"({"require_rx_modes":[0,null]})");
        fails("number url", R"({"probe_ru_urls":["probe-a",1]})");
        fails("pin not a list", R"({"probe_bypass_pins":{"h":"1.2.3.4"}})");
        fails("text is a number", R"({"texts":{"dlg_whitelist_title":5}})");
        fails("texts not an object", R"({"texts":"x"})");
        fails("debug field", R"({"debug":{"gesture":"yes"}})");
        fails("probe override field", R"({"debug":{"probe_override":{"foreign":1}}})");
        fails("fraction", R"({"rx_min_bytes":512.5})");
    }

    void smartStatus() { checkRow(reencoded<SmartStatusConfig>); }

    void smartStatusEquality()
    {
        const auto decode = [](const QByteArray &text) { return *SmartStatusConfig::fromJson(parse(text)); };
        QVERIFY(!(decode(R"({"probe_ru_urls":["a","b"]})") == decode(R"({"probe_ru_urls":["b","a"]})")));
        // Pins compare by host key, so the order of hosts in the text is irrelevant, unlike the
        // order of URLs above.
        QVERIFY(decode(R"({"probe_bypass_pins":{"a":["1"],"b":["2"]}})") ==
                decode(R"({"probe_bypass_pins":{"b":["2"],"a":["1"]}})"));
        QVERIFY(!(decode(R"({"debug":{"gesture":true}})") == decode(R"({"debug":{"gesture":false}})")));
        QVERIFY(!(decode(R"({"texts":{"status_connected":"a"}})") == decode(R"({"texts":{"status_connected":"b"}})")));
        QVERIFY(!(decode(R"({"debug":{"probe_override":{}}})") == decode(R"({"debug":{}})")));
    }

    void iosFixes_data()
    {
        addColumns();
        row("empty", "{}", "{}");
        row("one flag", R"({"tunMTU":1280})", R"({"tunMTU":1280})");
        row("null flag", R"({"tunMTU":null,"wakeRebind":1})", R"({"wakeRebind":1})");
        // These are the limits of a signed 32-bit integer, 2^31-1 and -2^31, and both must survive
        // unchanged.
        row("32-bit ends", R"({"sockBufBytes":2147483647,"extGcPercent":-2147483648})",
            R"({"sockBufBytes":2147483647,"extGcPercent":-2147483648})");
        row("snake-case key ignored", R"({"tun_mtu":1280})", "{}");
        row("key in other case ignored", R"({"TunMTU":1280,"tunmtu":1})", "{}");
        fails("digits in a string", R"({"tunMTU":"1280"})");
        fails("boolean", R"({"disableIPv6":true})");
        fails("fraction", R"({"sockBufBytes":1.5})");
        // Cut to 32 bits this value would become 0, so the range has to be checked before
        // narrowing.
        fails("2^32", R"({"sockBufBytes":4294967296})");
        // Narrowing without a check would typically wrap this to -2147483648 and pass as a valid
        // number.
        fails("one above the range", R"({"sockBufBytes":2147483648})");
        fails("one below the range", R"({"sockBufBytes":-2147483649})");
        fails("array", R"({"hopHygiene":[1]})");
        fails("object", R"({"hopHygiene":{}})");
        fails("not an object", R"("x")");
    }

    void iosFixes() { checkRow(reencoded<IOSFixesConfig>); }

    void iosFixesEquality()
    {
        IOSFixesConfig a, b;
        a.keyIpSeamless = 1;
        QVERIFY(!(a == b));
        b.keyIpSeamless = 1;
        QVERIFY(a == b);
    }

    void options_data()
    {
        addColumns();
        // A single bad plan rejects the whole record, whereas routing only drops a bad service.
        fails("one bad plan", R"({"plans":[{"name":"A"},{"name":5}]})");
        row("no plans", R"({"plans":[]})", R"({"plans":[]})");
        row("null plans", R"({"plans":null,"accept":true})", R"({"accept":true})");
        fails("accept as word", R"({"accept":"yes"})");
        row("empty store page", R"({"store_page":{}})", R"({"store_page":{}})");
        fails("store page from 1", R"({"store_page":{"enabled":1}})");
        fails("format as string", R"({"depend":{"format":"true"}})");
        fails("papi as number", R"({"depend":{"papi":5}})");
        fails("recommended from 1", R"({"plans":[{"is_recommended":1}]})");
        // Unknown keys are ignored, so a key misspelt in the decoder or the encoder would show up
        // here as a missing field.
        row("keys of their own",
            R"({"depend":{"papi":"pay-p","about_view_2":"b"},"plans":[{"type":"year","description":"d"}]})",
            R"({"depend":{"papi":"pay-p","about_view_2":"b"},"plans":[{"type":"year","description":"d"}]})");
        fails("array", "[]");
    }

    void options() { checkRow(reencoded<OptionsConfig>); }

    void planIdentity()
    {
        OptionsConfig::FeatureMode year;
        year.modeType = QStringLiteral("year");
        // A plan that has a type uses it as its identity, so the id is stable across calls.
        QCOMPARE(year.id(), QStringLiteral("year"));

        const OptionsConfig::FeatureMode untyped;
        // Without a type each call yields a new id, so a caller that needs a steady one must keep
        // the first result.
        const QString first = untyped.id();
        QVERIFY(first != untyped.id());
        // The id must be an upper-case UUID without braces, in groups of 8-4-4-4-12 digits.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(first)
                    .hasMatch());
    }

    void serviceUser_data()
    {
        addColumns();
        row("empty", "{}", R"({"available":false})");
        row("available as word", R"({"available":"yes"})", R"({"available":false})");
        // The numeric price is not converted to text but falls back to an empty string. The four
        // plain fields are written with their defaults, while missing dates are omitted.
        row("subscription defaults", R"({"subscription":{"price":199}})",
            R"({"available":false,"subscription":{"plan_name":"","price":"","billing_period":"","is_active":false}})");
        row("subscription not an object", R"({"subscription":5,"available":true,"payment_history":[]})",
            R"({"available":true,"payment_history":[]})");
        // The second payment lacks required fields, which discards the complete first one as well,
        // leaving the history absent rather than shortened.
        row("incomplete payment drops the history",
            R"({"payment_history":[{"id":"1","date":100,"amount":"199","description":"d","status":"success"},{"id":"2"}]})",
            R"({"available":false})");
        row("amount as number",
            R"({"payment_history":[{"id":"1","date":100,"amount":199,"description":"d","status":"s"}]})",
            R"({"available":false})");
        row("date as string",
            R"({"payment_history":[{"id":"1","date":"100","amount":"1","description":"d","status":"s"}]})",
            R"({"available":false})");
        row("null history", R"({"payment_history":null})", R"({"available":false})");
        // A text date is merely absent in a subscription, though the same mistake in a payment
        // discards the history.
        row("date as string in subscription", R"({"subscription":{"next_billing_date":"100","is_active":true}})",
            R"({"available":false,"subscription":{"plan_name":"","price":"","billing_period":"","is_active":true}})");
        fails("string", R"("x")");
    }

    void serviceUser() { checkRow(reencoded<ServiceUser>); }

    void serviceInfo()
    {
        // Dates are seconds since the Unix epoch: 0 is a real date, not a missing one, and -86400
        // is exactly one day before it.
        const auto data = ServiceData::fromJson(parse(
            R"({"plan_name":"Год","price":"1990","billing_period":"year","next_billing_date":0,"is_active":true,"cancelled_date":-86400})"));
        QVERIFY(data);
        const ServiceInfo info = data->toServiceInfo();
        QCOMPARE(info.planName, QStringLiteral("Год"));
        QCOMPARE(info.price, QStringLiteral("1990"));
        QCOMPARE(info.billingPeriod, QStringLiteral("year"));
        QVERIFY(info.isActive);
        // Converting to UTC keeps the expected text independent of the time zone of the machine
        // running the test.
        QCOMPARE(info.nextBillingDate->toUTC().toString(Qt::ISODate), QStringLiteral("1970-01-01T00:00:00Z"));
        QCOMPARE(info.cancelledDate->toUTC().toString(Qt::ISODate), QStringLiteral("1969-12-31T00:00:00Z"));

        const auto noDate = ServiceData::fromJson(parse(R"({"next_billing_date":"100"})"));
        QVERIFY(!noDate->toServiceInfo().nextBillingDate);
        QVERIFY(!noDate->toServiceInfo().cancelledDate);
    }
};

// Runs the slots without a GUI application. The moc include that follows is needed because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestBlocks)
#include "tst_blocks.moc"
