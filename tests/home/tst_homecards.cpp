// The rules behind the home screen's top card: the offer's price and texts, the subscription
// facts and the card's remembered collapse state, and the service's card styling.

#include "api/models/apiresponse.h"
#include "home/homebanners.h"
#include "home/homelook.h"
#include "home/homeoffer.h"
#include "home/subscriptioncard.h"
#include "platform/defaults/keyvaluestore.h"
#include "testing/refusingdisk.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include <sys/stat.h>

using namespace home;
using Plan = api::OptionsConfig::FeatureMode;

namespace {

// An empty name leaves the plan's name unset instead of storing an empty string, so that a plan
// without a name can be told from one with a blank name.
Plan plan(const QString &type, const QString &price, const QString &name = {})
{
    Plan p;
    p.modeType = type;
    p.priceCurrent = price;
    if (!name.isEmpty()) p.name = name;
    return p;
}

// Goes through the client's own JSON parser, so a case can leave a field out and get it as absent,
// which the rules below treat differently from false or zero.
api::APIResponse answer(const QByteArray &json)
{
    auto r = api::APIResponse::fromJsonData(json);
    Q_ASSERT(r);
    return *r;
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row; the rest run once. Cases build their own KeyValueStore, since the price, the subscription
// facts and the collapse state are remembered there.
class TestHomeCards : public QObject {
    Q_OBJECT
private slots:
    void priceResolvesCheapestPerMonth();
    void priceParsingAndMonths_data();
    void priceParsingAndMonths();
    void priceFallsBackToSaved();
    void offerTexts();
    void benefitSymbols();
    void subscriptionFacts();
    void offerShownOnlyWhenEveryRulePasses();
    void autoCollapse();
    void autoCollapseOverUnreadableSettings();
    void userCollapse();
    void cardColours_data();
    void cardColours();
    void symbolsAndServerNumbers();
    void extensionBanners();
    void updateBanners();
    void delayModalChoreography();
};

void TestHomeCards::priceResolvesCheapestPerMonth()
{
    platform::KeyValueStore store;
    const auto price = OfferPrice::resolve(
        QList<Plan>{plan("month", "299"), plan("three", "749"), plan("year", "1990"), plan("test", "1")}, store);
    QVERIFY(price);
    // 1990 / 12 = 165.83 rounds to 166, below 749 / 3 = 249.67 and the month's 299. The test plan
    // at 1 would be the cheapest but is left out.
    QCOMPARE(price->perMonthRub, 166);
    QCOMPARE(price->totalRub, 1990);
    QCOMPARE(price->planType, QString("year"));
    QCOMPARE(price->monthlyPlanRub, 299);
    // Resolving also stores the winner, which is what a later start without a plan list falls back
    // to.
    QCOMPARE(OfferPrice::loadSaved(store), price);
    QCOMPARE(*OfferTexts::defaults(std::nullopt, price, false).terms,
             QString("1990 ₽ за год (166 ₽/мес) или 299 ₽ помесячно"));

    // Only a year: no monthly price and the shorter terms; a tie keeps the earlier plan.
    const auto yearOnly =
        OfferPrice::resolve(QList<Plan>{plan("year", "1200"), plan("other", "600", "6 месяцев")}, store);
    // 1200 / 12 and 600 / 6 both come to 100 a month, so the order in the list decides.
    QCOMPARE(yearOnly->planType, QString("year"));
    QVERIFY(!yearOnly->monthlyPlanRub);
    QCOMPARE(*OfferTexts::defaults(std::nullopt, yearOnly, false).terms,
             QString("1200 ₽ за год (100 ₽/мес)"));
}

void TestHomeCards::priceParsingAndMonths_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("amount"); // 0: not a price
    QTest::newRow("plain") << "299" << 299.0;
    QTest::newRow("space and comma") << "1 990,50" << 1990.5;
    // This row and the next two hold the spaces typography puts between digit groups; they must go
    // before the number is read, or 1990 would be no price.
    QTest::newRow("no-break space") << QString("1\u00A0990") << 1990.0;
    QTest::newRow("narrow no-break space") << QString("1\u202F990") << 1990.0;
    QTest::newRow("thin space") << QString("1\u2009990") << 1990.0;
    QTest::newRow("zero") << "0" << 0.0;
    QTest::newRow("negative") << "-5" << 0.0;
    QTest::newRow("words") << "бесплатно" << 0.0;
    QTest::newRow("infinite") << "inf" << 0.0;
    // Finite and positive, unlike the rows just above, and still refused as a price for its size.
    QTest::newRow("absurd") << "1e300" << 0.0;
}

void TestHomeCards::priceParsingAndMonths()
{
    QFETCH(QString, text);
    QFETCH(double, amount);
    const auto parsed = OfferPrice::parseAmount(text);
    // An absent price becomes 0 here, the table's mark for text that is not a price.
    QCOMPARE(parsed.value_or(0), amount);

    // The plan type decides first, then a number of months or the word for a year in the name, and
    // one month is the fallback. Zero days also falls back to 1, which keeps the per-month price
    // from being divided by zero.
    QCOMPARE(OfferPrice::months(plan("other", "1", "Подписка на 6 месяцев")), 6);
    QCOMPARE(OfferPrice::months(plan("other", "1", "Годовая")), 12);
    QCOMPARE(OfferPrice::months(plan("other", "1", "Навсегда")), 1);
    QCOMPARE(OfferPrice::months(plan("other", "1", "0 дней")), 1);
    QCOMPARE(OfferPrice::months(plan("three", "1", "Год")), 3);
}

void TestHomeCards::priceFallsBackToSaved()
{
    platform::KeyValueStore store;
    QVERIFY(!OfferPrice::resolve(std::nullopt, store));
    // Written as per-month price, plan type, total and monthly plan; the total of 0 stands for a
    // missing one.
    OfferPrice{250, std::nullopt, 0, std::nullopt}.save(store);
    const auto saved = OfferPrice::resolve(std::nullopt, store);
    QCOMPARE(saved->totalRub, 250); // a missing total reads as the per-month price
    QVERIFY(!saved->planType);
    // A list without a usable plan gives none and keeps the saved price.
    QVERIFY(!OfferPrice::resolve(QList<Plan>{plan("test", "10"), plan("month", "abc")}, store));
    // No list and a list without usable plans differ: the first reads the saved price, the second
    // gives none. In neither case is the saved price overwritten.
    QCOMPARE(OfferPrice::loadSaved(store)->perMonthRub, 250);
}

void TestHomeCards::offerTexts()
{
    // This price knows no monthly plan, so {monthly} falls back to the per-month 166, while
    // {price} brings its own unit.
    const OfferPrice price{166, QString("year"), 1990, std::nullopt};
    QCOMPARE(OfferTexts::fill("{price} · {total} · {per_month} · {monthly}", price),
             QString("166 ₽/мес · 1990 · 166 · 166"));
    // Without a price the placeholders stay as they are rather than turning into blanks.
    QCOMPARE(OfferTexts::fill("{price} {monthly}", std::nullopt), QString("{price} {monthly}"));
    QCOMPARE(OfferTexts::yearlyHint(std::nullopt, price),
             QString("от 166 ₽/мес при оплате за год"));

    // Built-in texts, expired or not; blank service texts count as missing.
    api::HomeOfferConfig config;
    config.title = "   ";
    config.ctaExpired = "Вернуть доступ";
    config.termsYearOnly = " {total} ₽ в год ";
    // One blank text and one missing text: both benefits are dropped, nothing is left of the
    // service's list and the three built-in ones take over.
    config.benefits = QList<api::HomeOfferBenefit>{{std::nullopt, QString(" ")}, {std::nullopt, std::nullopt}};
    OfferTexts fresh = OfferTexts::defaults(config, price, false);
    QCOMPARE(fresh.title, QString("Подключите за минуту"));
    // The expired wording in the config must not leak into the offer for someone whose
    // subscription has not ended; the same config gives it below, once expired is true.
    QCOMPARE(fresh.cta, QString("Оформить и включить"));
    QCOMPARE(*fresh.terms, QString(" 1990 ₽ в год ")); // used untrimmed
    QCOMPARE(fresh.benefits.size(), 3);
    QCOMPARE(fresh.trust, QString("СБП или карта · поддержка 24/7 в приложении"));
    OfferTexts expired = OfferTexts::defaults(config, std::nullopt, true);
    QCOMPARE(expired.title, QString("Подписка закончилась"));
    QCOMPARE(expired.cta, QString("Вернуть доступ"));
    // Terms are about the price, so without one there is no line at all, even though the config
    // has a template for it.
    QVERIFY(!expired.terms);
    QCOMPARE(OfferTexts::readyText(std::nullopt), QString("Готов к подключению"));

    QList<api::HomeOfferBenefit> six;
    for (int i = 0; i < 6; ++i)
        six.append({QString("globe"), QString::number(i)});
    config.benefits = six;
    QCOMPARE(OfferTexts::defaults(config, price, false).benefits.size(), 4);
}

// A known icon key picks its symbol; an unset or unknown key falls back to one chosen by the
// benefit's position, 0, 1 or 2. Keys are matched with their case, so Bank is unknown and position
// 2 gets the calendar.
void TestHomeCards::benefitSymbols()
{
    QCOMPARE((OfferTexts::Benefit{QString("support"), {}}).symbolName(2), QString("headphones"));
    QCOMPARE((OfferTexts::Benefit{QString("unknown"), {}}).symbolName(0), QString("building.columns"));
    QCOMPARE((OfferTexts::Benefit{std::nullopt, {}}).symbolName(1), QString("bolt.fill"));
    QCOMPARE((OfferTexts::Benefit{QString("Bank"), {}}).symbolName(2), QString("calendar.badge.minus"));
}

// The facts come from three places in order: the answer the screen loaded, the client's own
// answer, and what the store remembers. The braces below list them in that order. The steps share
// one store and build on its values, so their own order matters too.
void TestHomeCards::subscriptionFacts()
{
    platform::KeyValueStore store;
    const std::optional<api::APIResponse> none;
    // Before any answer: the remembered facts.
    QVERIFY(!subcard::isActive({none, none, store}));
    store.setBool("sub_card_last_active", true);
    // A remembered date of 0 means that no date is known, so the status line says active without
    // naming a day.
    store.setInt("sub_card_last_expire_ts", 0);
    QVERIFY(subcard::isActive({none, none, store}));
    QCOMPARE(subcard::statusLine(subcard::expireTs({none, none, store})), QString("Подписка активна"));
    store.setInt("sub_card_last_expire_ts", 1799999999);
    QVERIFY(subcard::statusLine(subcard::expireTs({none, none, store})).startsWith("Подписка до "));
    // This second falls in mid-January 2027, far enough from the year's edge for the time zone not
    // to matter.
    QVERIFY(subcard::statusLine(1799999999).contains("2027"));

    // The answer's flag wins over its panel; exact, case-sensitive panel states.
    const std::optional<api::APIResponse> inactive = answer(
        R"({"main":{"sub_active":false,"sub_expire_ts":0},"sub_panel":{"state":"active_recurring","valid_until":1700000000}})");
    QVERIFY(!subcard::isActive({inactive, none, store}));
    // The main block's date is 0, so the panel's valid_until stands in for it.
    QCOMPARE(subcard::expireTs({inactive, none, store}), 1700000000);
    const std::optional<api::APIResponse> upper =
        answer(R"({"main":{},"sub_panel":{"state":"Active_Manual","valid_until":0}})");
    // The store still says active here, but a panel whose state is not recognised counts as not
    // active instead of falling back to the store. The date does fall back, because valid_until is
    // 0.
    QVERIFY(!subcard::isActive({upper, none, store}));
    QCOMPARE(subcard::expireTs({upper, none, store}), 1799999999); // the stored value
    const std::optional<api::APIResponse> expiredUpper = answer(R"({"main":{},"sub_panel":{"state":"EXPIRED"}})");
    const std::optional<api::APIResponse> expired = answer(R"({"main":{},"sub_panel":{"state":"expired"}})");
    QVERIFY(!subcard::isExpired({expiredUpper, none, store}));
    QVERIFY(subcard::isExpired({answer(R"({"main":{}})"), expired, store})); // the client's panel

    // An answer without subscription facts leaves the remembered ones alone.
    store.setBool("sub_card_last_active", true);
    subcard::updateState({answer(R"({"main":{}})"), none, store}, store, 1000);
    QCOMPARE(store.boolValue("sub_card_last_active"), true);
    // This answer does carry a flag and a date, so both remembered facts are replaced: true
    // becomes false and 1799999999 becomes 1700000000.
    subcard::updateState({inactive, none, store}, store, 1000);
    QCOMPARE(store.boolValue("sub_card_last_active"), false);
    QCOMPARE(store.intValue("sub_card_last_expire_ts"), 1700000000);
}

void TestHomeCards::offerShownOnlyWhenEveryRulePasses()
{
    struct Case {
        const char *name;
        QByteArray loaded;
        QByteArray current;
        bool loadFailed;
        bool shown;
    };
    const QByteArray offer = R"({"main":{"btn_type":"exp","ccept":false,"home_offer":{"enabled":true}}})";
    // The offer itself is read from the client's answer and the activity flags from the loaded
    // one; the button type comes from the loaded answer with the client's as a fallback. Each
    // hidden row spoils one condition of the passing case.
    const QList<Case> cases = {
        {"everything passes", offer, offer, false, true},
        {"offer disabled", offer, R"({"main":{"home_offer":{"enabled":false}}})", false, false},
        {"no offer in the client's answer", offer, R"({"main":{}})", false, false},
        {"subscription active", R"({"main":{"btn_type":"exp","sub_active":true}})", offer, false, false},
        {"load failed", offer, offer, true, false},
        {"other button type", R"({"main":{"btn_type":"redirect"}})", offer, false, false},
        {"no button type anywhere", R"({"main":{}})", R"({"main":{"home_offer":{"enabled":true}}})", false, false},
        {"button type from the client", R"({"main":{}})", offer, false, true},
        {"account active", R"({"main":{"btn_type":"exp","ccept":true}})", offer, false, false},
    };
    for (const Case &c : cases) {
        platform::KeyValueStore store;
        const std::optional<api::APIResponse> loaded = answer(c.loaded);
        const std::optional<api::APIResponse> current = answer(c.current);
        QVERIFY2(subcard::shouldShowOffer({loaded, current, store}, c.loadFailed) == c.shown, c.name);
    }
}

void TestHomeCards::autoCollapse()
{
    const auto main = [](const QByteArray &json) { return std::optional<api::MainConfig>(answer(json).main); };
    {
        // First sight is stamped; three days later, to the second, the card folds once.
        platform::KeyValueStore store;
        QVERIFY(!subcard::autoCollapse(true, std::nullopt, store, 1000));
        QCOMPARE(store.doubleValue("sub_card_first_seen_ts"), 1000.0);
        // Three days are 259200 s, so with the first sight at 1000 the card is open at 260199 and
        // folds at 260200.
        QVERIFY(!subcard::autoCollapse(true, std::nullopt, store, 1000 + 3 * 86400 - 1));
        QVERIFY(subcard::autoCollapse(true, std::nullopt, store, 1000 + 3 * 86400));
        QCOMPARE(store.boolValue("sub_card_auto_collapsed"), true);
        QVERIFY(subcard::autoCollapse(true, std::nullopt, store, 1000 + 9 * 86400)); // stays folded
        QVERIFY(subcard::autoCollapse(false, std::nullopt, store, 0));               // inactive: the stored state
    }
    {
        // Zero days never fold; the service's default folds at once, unless the user touched it.
        platform::KeyValueStore store;
        QVERIFY(!subcard::autoCollapse(true, main(R"({"main":{"sub_card_auto_collapse_days":0}})"), store, 1));
        // A billion seconds on and still open: 0 switches the folding by age off rather than
        // making it immediate.
        QVERIFY(!subcard::autoCollapse(true, main(R"({"main":{"sub_card_auto_collapse_days":0}})"), store, 1e9));
        QVERIFY(subcard::autoCollapse(true, main(R"({"main":{"sub_card_collapsed_default":true}})"), store, 1));
        platform::KeyValueStore touched;
        touched.setBool("sub_card_user_touched", true);
        QVERIFY(!subcard::autoCollapse(true, main(R"({"main":{"sub_card_collapsed_default":true}})"), touched, 1));
    }
}

// Settings that could not be read as the client started (a disk that failed to give them): the
// card's first sight and the service's default to fold it are stamped in memory, and once the
// settings read, what they hold stands: the first sight they keep, the user's choice to keep the
// card open.
void TestHomeCards::autoCollapseOverUnreadableSettings()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("standard.defaults"));
    {
        platform::KeyValueStore earlier(path);
        // The settings on disk say first seen at 500 and kept open; the later store cannot read
        // them and works from nothing until they become readable.
        earlier.setDouble("sub_card_first_seen_ts", 500);
        earlier.setBool("sub_card_collapsed", false);
        QVERIFY(earlier.flush());
    }
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(::chmod(name.constData(), 0) == 0);
    const platform::testing::NoReadOverride notRoot;
    // Mode 0 does not stop a privileged process from reading, and the case would then prove
    // nothing.
    if (QFile(path).open(QIODevice::ReadOnly)) QSKIP("this process reads any file");
    platform::KeyValueStore store(path);
    QVERIFY(!subcard::autoCollapse(true, std::nullopt, store, 1000));
    // With the kept value out of reach the card looks new, so the present time is stamped.
    QCOMPARE(store.doubleValue("sub_card_first_seen_ts"), 1000.0);
    const auto foldedByDefault =
        std::optional<api::MainConfig>(answer(R"({"main":{"sub_card_collapsed_default":true}})").main);
    QVERIFY(subcard::autoCollapse(true, foldedByDefault, store, 1000));

    QVERIFY(::chmod(name.constData(), 0600) == 0);
    // Flushing with the file readable again merges the two sides: the 500 and the false on disk
    // win over the 1000 and the fold held in memory.
    QVERIFY(store.flush());
    QCOMPARE(store.doubleValue("sub_card_first_seen_ts"), 500.0);
    QCOMPARE(store.boolValue("sub_card_collapsed"), false);
    // Three days after the first sight the settings keep, the card folds.
    QVERIFY(subcard::autoCollapse(true, std::nullopt, store, 500 + 3 * 86400));
}

void TestHomeCards::userCollapse()
{
    platform::KeyValueStore store;
    // Asking for the state the card already has is no choice: it returns that state and leaves no
    // mark of the user, which would otherwise stop the service's default from folding the card.
    QVERIFY(!subcard::setCollapsedByUser(false, false, store));
    QVERIFY(!store.contains("sub_card_user_touched"));
    QVERIFY(subcard::setCollapsedByUser(true, false, store));
    QCOMPARE(store.boolValue("sub_card_collapsed"), true);
    QCOMPARE(store.boolValue("sub_card_user_touched"), true);
}

void TestHomeCards::cardColours_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QColor>("colour"); // invalid: none
    const QColor ink(28, 28, 30);
    QTest::newRow("hash") << "#1C1C1E" << ink;
    QTest::newRow("lower case") << "1c1c1e" << ink;
    QTest::newRow("blanks around") << " #1C1C1E\n" << ink;
    // Three digits are doubled one by one: F, 0, A become FF, 00, AA.
    QTest::newRow("short") << "#F0A" << QColor(0xFF, 0x00, 0xAA);
    QTest::newRow("short white") << "fff" << QColor(Qt::white);
    // Eight digits read as alpha, red, green, blue: 80 is 128 of 255. The next row guards against
    // reading the alpha last, which would give a half-transparent red.
    QTest::newRow("alpha first") << "#80FF0000" << QColor(255, 0, 0, 128);
    QTest::newRow("alpha first, not last") << "FF000080" << QColor(0, 0, 128, 255);
    QTest::newRow("empty") << "" << QColor();
    QTest::newRow("blank") << "   " << QColor();
    QTest::newRow("lone hash") << "#" << QColor();
    QTest::newRow("two hashes") << "##FFFFFF" << QColor();
    QTest::newRow("inner spaces") << "FF FF FF" << QColor();
    QTest::newRow("0x prefix") << "0x1C1C1E" << QColor();
    QTest::newRow("four") << "1234" << QColor();
    QTest::newRow("five") << "12345" << QColor();
    QTest::newRow("seven") << "1234567" << QColor();
    QTest::newRow("nine") << "123456789" << QColor();
    // Unicode counts these as digits, but they are not the ASCII hex digits a colour is written
    // in.
    QTest::newRow("full-width digits") << QString("１２３４５６") << QColor();
}

void TestHomeCards::cardColours()
{
    QFETCH(QString, hex);
    QFETCH(QColor, colour);
    const auto parsed = homeCardColor(hex);
    // An invalid QColor in the table means that no colour may come out; otherwise rgba() compares
    // the four 8-bit channels.
    QCOMPARE(parsed.has_value(), colour.isValid());
    if (parsed) QCOMPARE(parsed->rgba(), colour.rgba());
    QVERIFY(!homeCardColor(std::nullopt));
}

void TestHomeCards::symbolsAndServerNumbers()
{
    QCOMPARE(symbolForIconKey(QString("wifi_off")), QString("wifi.slash"));
    QCOMPARE(symbolForIconKey(QString("percent")), QString("percent"));
    for (const QString &key : {QString("Warning"), QString(" warning"), QString("wifi-off"), QString()})
        QVERIFY(!symbolForIconKey(key));
    QCOMPARE(alertSymbol(std::nullopt, QString("success")), QString("checkmark.circle.fill"));
    QCOMPARE(alertSymbol(std::nullopt, QString("alert")), QString("exclamationmark.triangle.fill"));
    // Without an icon the type decides, and a missing type gets the warning sign like an alert.
    QCOMPARE(alertSymbol(std::nullopt, std::nullopt), QString("exclamationmark.triangle.fill"));
    QCOMPARE(alertSymbol(QString("gift"), QString("success")), QString("gift.fill"));

    // The expected value fits a hash that multiplies by 31 and adds the next character: 97, then
    // 97 * 31 + 98 = 3105, then 3105 * 31 + 99 = 96354. Its remainder by 90000 plus 10000 is
    // 16354, so the number has five digits.
    QCOMPARE(serverNumber(QString("abc")), QString("16354"));
    QCOMPARE(serverNumber(QString("  abc \n")), QString("16354"));
    QVERIFY(!serverNumber(QString("   ")));
    QVERIFY(!serverNumber(std::nullopt));
    // Longer addresses overflow the 32-bit hash; a negative hash counts by its magnitude.
    QCOMPARE(serverNumber(QString("2001:db8:85a3::8a2e:370:7334")), QString("53279"));
    QCOMPARE(serverNumber(QString("198.51.100.1")), QString("69088"));
    QCOMPARE(serverChangeSuccessLabel(QString("abc")), QString("Сервер #16354"));
    QCOMPARE(serverChangeSuccessLabel(QString(" ")), QString("Сервер сменён"));
}

void TestHomeCards::extensionBanners()
{
    using Kind = tunnel::SystemExtensionState::Kind;
    for (const Kind kind : {Kind::Unknown, Kind::Activating, Kind::Active})
        QVERIFY(!extensionBanner({kind, {}}, 15));
    const auto approval15 = extensionBanner({Kind::NeedsApproval, {}}, 15);
    // The second argument changes where the message sends the user to give permission.
    const auto approval14 = extensionBanner({Kind::NeedsApproval, {}}, 14);
    QCOMPARE(approval15->title, QString("Требуется разрешение"));
    QCOMPARE(approval15->actionTitle, QString("Открыть настройки"));
    QVERIFY(approval15->message.contains("включите переключатель"));
    QVERIFY(approval14->message.contains("в блоке «Безопасность»"));
    const auto reboot = extensionBanner({Kind::NeedsReboot, {}}, 15);
    QCOMPARE(reboot->icon, QString("arrow.clockwise.circle.fill"));
    QCOMPARE(reboot->message, QString("Для завершения установки расширения перезагрузите компьютер."));
    QVERIFY(!reboot->actionTitle);
    const auto failed = extensionBanner(tunnel::SystemExtensionState::failed("Служба не запустилась"), 15);
    QCOMPARE(failed->tint, NoticeBanner::Tint::Red);
    QCOMPARE(failed->message, QString("Служба не запустилась"));
    for (const auto &banner : {*approval15, *reboot, *failed}) {
        QVERIFY(!banner.secondaryTitle && !banner.progress && !banner.closable);
        QCOMPARE(banner.toMap().value("hasProgress").toBool(), false);
    }

    // The progress bar's fill is clamped; a value that is not a number is empty.
    const QList<std::pair<double, double>> progress = {{-0.3, 0}, {0, 0},   {0.25, 0.25},
                                                       {1.0, 1},  {1.7, 1}, {std::nan(""), 0}};
    // -0.3 becomes 0 and 1.7 becomes 1. NaN needs care of its own because it compares false with
    // both limits.
    for (const auto &[given, shown] : progress) {
        NoticeBanner banner;
        banner.progress = given;
        QCOMPARE(banner.toMap().value("progress").toDouble(), shown);
        QCOMPARE(banner.toMap().value("hasProgress").toBool(), true);
    }
}

void TestHomeCards::updateBanners()
{
    using update::AppUpdateState;
    for (const AppUpdateState &quiet : {AppUpdateState::idle(), AppUpdateState::checking(), AppUpdateState::upToDate()})
        QVERIFY(!updateBanner(quiet, QString("notes"), true));

    struct Case {
        const char *name;
        AppUpdateState state;
        std::optional<QString> notes;
        bool webDownload;
        QString icon, message;
        std::optional<QString> action, secondary;
        std::optional<double> progress;
        bool closable;
        // Last and defaulted, so that rows leave it out unless the banner is red.
        NoticeBanner::Tint tint = NoticeBanner::Tint::Orange;
    };
    const QString arrow = "arrow.down.circle.fill";
    // What a row shows follows from the state. A total of 0 means an unknown size, hence progress
    // 0.0 and the connecting text, while 2048 of 2048 gives 1.0. Notes take the place of a ready
    // update's detail unless they are blank. The website button belongs to a failure: the
    // installing row has it allowed and still shows none.
    const QList<Case> cases = {
        {"offer with its own button, closable",
         AppUpdateState::available("3.0", "Новая версия", "Быстрее", "Скачать", true), std::nullopt, false, arrow,
         "Быстрее", QString("Скачать"), std::nullopt, std::nullopt, true},
        {"offer without a button, not closable", AppUpdateState::available("3.0", "T", "M", "", false), std::nullopt,
         false, arrow, "M", QString("Обновить"), std::nullopt, std::nullopt, false},
        {"download of unknown size", AppUpdateState::downloading("3.0", 500, 0), std::nullopt, false, arrow,
         "Подключаемся к серверу обновлений…", std::nullopt, std::nullopt, 0.0, true},
        {"download complete", AppUpdateState::downloading("3.0", 2048, 2048), std::nullopt, false, arrow,
         AppUpdateState::downloading("3.0", 2048, 2048).detailText(), std::nullopt, std::nullopt, 1.0, true},
        {"extraction", AppUpdateState::extracting("3.0", 0.4), std::nullopt, false, arrow,
         AppUpdateState::extracting("3.0", 0.4).detailText(), std::nullopt, std::nullopt, 0.4, false},
        {"ready: the first two lines of the notes", AppUpdateState::readyToInstall("3.0"),
         QString("\n  Быстрее\t\n\t \nНадёжнее  \nКрасивее\n"), false, arrow, "Быстрее\nНадёжнее", QString("Обновить"),
         QString("Позже"), std::nullopt, false},
        {"ready: blank notes give the detail", AppUpdateState::readyToInstall("3.0"), QString(" \n\t\n"), false, arrow,
         AppUpdateState::readyToInstall("3.0").detailText(), QString("Обновить"), QString("Позже"), std::nullopt,
         false},
        {"installing", AppUpdateState::installing(), std::nullopt, true, arrow,
         AppUpdateState::installing().detailText(), std::nullopt, std::nullopt, std::nullopt, false},
        {"failure with the website", AppUpdateState::failed("Нет сети"), std::nullopt, true,
         "exclamationmark.triangle.fill", "Нет сети", QString("Повторить"), QString("Скачать через сайт"), std::nullopt,
         true, NoticeBanner::Tint::Red},
        {"failure without it", AppUpdateState::failed("Нет сети"), std::nullopt, false, "exclamationmark.triangle.fill",
         "Нет сети", QString("Повторить"), std::nullopt, std::nullopt, true, NoticeBanner::Tint::Red},
    };
    for (const Case &c : cases) {
        const auto banner = updateBanner(c.state, c.notes, c.webDownload);
        QVERIFY2(banner, c.name);
        QVERIFY2(banner->title == c.state.bannerTitle() && !banner->title.isEmpty(), c.name);
        QVERIFY2(banner->icon == c.icon, c.name);
        QVERIFY2(banner->tint == c.tint, c.name);
        QVERIFY2(banner->message == c.message, qPrintable(QString("%1: %2").arg(c.name, banner->message)));
        QVERIFY2(banner->actionTitle == c.action, c.name);
        QVERIFY2(banner->secondaryTitle == c.secondary, c.name);
        QVERIFY2(banner->progress == c.progress, c.name);
        QVERIFY2(banner->closable == c.closable, c.name);
    }
}

void TestHomeCards::delayModalChoreography()
{
    // Check i: pending until 0.5 + 2.5 i s, checking for 2 s, then completed.
    const QList<std::tuple<int, qint64, int>> checks = {{0, 0, 0},      {0, 499, 0},   {0, 500, 1},  {0, 2499, 1},
                                                        {0, 2500, 2},   {2, 5499, 0},  {2, 5500, 1}, {2, 6000, 1},
                                                        {4, 12'499, 1}, {4, 12'500, 2}};
    for (const auto &[index, elapsed, status] : checks)
        QCOMPARE(delayCheckStatus(index, elapsed), status);
    // Cancelled after 6 s: the first two done, the third under way.
    QCOMPARE(delayCheckStatus(1, 6000), 2);
    // The tip changes 0.3 s into each 4 s fade and comes round after four.
    const QList<std::pair<qint64, int>> tips = {{0, 0}, {4299, 0}, {4300, 1}, {8300, 2}, {12'300, 3}, {16'300, 0}};
    for (const auto &[elapsed, tip] : tips)
        QCOMPARE(delayTipIndex(elapsed), tip);
}

QTEST_MAIN(TestHomeCards)
#include "tst_homecards.moc"
