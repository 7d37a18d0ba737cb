// Decodes and re-encodes a realistic main configuration many times and prints the median time of
// each step. The configuration is built here (about 50 KB) unless a JSON file is given.
//
//   bench_mainconfig [main-config.json] [runs]
//   bench_mainconfig --print     writes the built configuration to standard output

#include "api/models/apiresponse.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Times how long the API's response records take to be read from JSON and written back.
// buildMainConfig() assembles one large answer from small helpers, with no clock or random input,
// so each run of the program meets the same bytes. main() ties itself to a core, takes its input
// from a file or from the builder, checks that it decodes, then repeats the two steps many times
// over the same bytes. The first rounds are left out of the figures, and the medians of the rest
// are printed.
QString russianText(int n, int words)
{
    static const char *const vocabulary[] = {"подключение",  "сервер",    "подписка",      "настройки",  "приложение",
                                             "безопасность", "скорость",  "маршрутизация", "поддержка",  "устройство",
                                             "интернет",     "проверьте", "нажмите",       "выберите",   "режим",
                                             "сайты",        "оплата",    "ключ",          "соединение", "доступ"};
    QString text;
    for (int i = 0; i < words; ++i) {
        if (i) text += u' ';
        // The step of 3 shares no factor with 20, so a text runs through all 20 words before one
        // repeats. Only n modulo 20 matters: (2, 4) takes entries 14, 17, 0 and 3, and (22, 4)
        // gives the same text. A word added to the list is not used until the 20 here grows with
        // it.
        text += QString::fromUtf8(vocabulary[(n * 7 + i * 3) % 20]);
    }
    return text + u'.';
}

// Appends the numbers 0 to count - 1 directly to the prefix, which has to bring its own separator:
// a prefix ending in "generate_" with a count of 4 gives entries ending in generate_0 to
// generate_3. A count of zero gives an empty array.
QJsonArray strings(const QString &prefix, int count)
{
    QJsonArray array;
    for (int i = 0; i < count; ++i)
        array.append(prefix + QString::number(i));
    return array;
}

// Works from the inside out, because a QJsonObject or QJsonArray is stored by value: a nested part
// has to be complete before it goes into its parent, and a later change to the local variable
// doesn't reach the stored copy. Objects keep their keys sorted, so the order in which members are
// listed here doesn't show in the JSON text.
QJsonObject buildMainConfig()
{
    // The length of a key seeds its text, so keys of equal length share one. status_repairing,
    // status_protected and status_connected have 16 characters each, and all three get the 8 words
    // that start at entry 16 * 7 % 20 = 12. The keys themselves differ, so each keeps its own
    // member.
    QJsonObject smartTexts;
    for (const char *key : {"status_checking",          "status_repairing",           "status_rechecking",
                            "status_protected",         "status_connected",           "status_problem_our_side",
                            "status_problem_whitelist", "status_problem_no_internet", "status_problem_sub_expired",
                            "status_refreshing",        "status_refresh_ok",          "dlg_our_side_title",
                            "dlg_our_side_message",     "dlg_our_side_primary",       "dlg_our_side_secondary",
                            "dlg_whitelist_title",      "dlg_whitelist_message",      "dlg_whitelist_primary",
                            "dlg_whitelist_secondary",  "dlg_no_internet_title",      "dlg_no_internet_message",
                            "dlg_no_internet_primary",  "dlg_no_internet_secondary",  "dlg_sub_expired_title",
                            "dlg_sub_expired_message",  "dlg_sub_expired_primary",    "dlg_sub_expired_secondary"})
        smartTexts.insert(QLatin1StringView(key), russianText(int(qstrlen(key)), 8));

    // Takes the finished smartTexts as its "texts" member and goes into main as "smart_status", so
    // it has to stand between the two. It mixes booleans, numbers, strings, arrays and nested
    // objects.
    QJsonObject smart{
        {"enabled", true},
        {"verify_delay_ms", 1500},
        {"verify_window_ms", 8000},
        {"poll_interval_ms", 500},
        {"verify_fail_fast_ms", 3000},
        {"handshake_lookback_ms", 180000},
        {"handshake_stale_ms", 300000},
        {"require_rx_modes", QJsonArray{0, 1}},
        {"rx_min_bytes", 512},
        {"repair_attempts", 2},
        {"resume_repair", true},
        {"repair_delay_ms", 1000},
        {"monitor_interval_ms", 30000},
        {"recheck_after_problem_ms", 60000},
        {"diag_dialog_cooldown_ms", 600000},
        {"hs_proof_age_ms", 120000},
        {"show_dialog_our_side", true},
        {"show_dialog_whitelist", true},
        {"show_dialog_no_internet", false},
        {"sub_expiry_enabled", true},
        {"sub_expiry_buffer_hours", 6},
        {"show_dialog_sub_expired", true},
        {"probe_timeout_ms", 4000},
        {"probe_ru_urls", strings("https://ya.example.ru/generate_", 4)},
        {"probe_foreign_urls", strings("https://probe.example.com/gen_", 4)},
        {"texts", smartTexts},
        {"probe_tunnel_urls", strings("https://tunnel.example.net/p", 3)},
        {"probe_tunnel_timeout_ms", 5000},
        {"resume_visible_after_ms", 2000},
        {"resume_beat_ms", 15000},
        {"cold_start_proof_max_age_ms", 90000},
        {"dpi_probe_down_url", "https://dpi.example.net/down"},
        {"dpi_probe_up_url", "https://dpi.example.net/up"},
        {"probe_tunnel_modes", QJsonArray{0, 1, 2}},
        {"probe_bypass_enabled", true},
        {"probe_bypass_dns", QJsonArray{"1.1.1.1", "8.8.8.8", "77.88.8.8"}},
        {"probe_bypass_pins", QJsonObject{{"probe.example.com", QJsonArray{"203.0.113.10", "203.0.113.11"}},
                                          {"ya.example.ru", QJsonArray{"198.51.100.7"}}}},
        {"net_change_grace_ms", 4000},
        {"telemetry_timeout_ms", 1500},
        {"repair_connect_timeout_ms", 12000},
        {"debug", QJsonObject{{"force_fail_count", 0},
                              {"probe_override", QJsonObject{{"ru", true}}},
                              {"gesture", false},
                              {"scenario", "repair"}}}};

    QJsonObject fixes;
    const char *const flags[] = {"sockBufBytes",
                                 "enobufsRetryCount",
                                 "maxPaddingTransport",
                                 "preallocBufsPerPool",
                                 "useShortHeaderAfterHandshake",
                                 "tunMTU",
                                 "disableIPv6",
                                 "selfCheckBlockSend",
                                 "debugLogEnabled",
                                 "smartIfaceProbeEnabled",
                                 "routingRuntimeFlagsEnabled",
                                 "delkeyVerifyViaMain",
                                 "healthCheckMode",
                                 "reconnectWaitMs",
                                 "selfHealMaxPerDay",
                                 "diagRecorderEnabled",
                                 "dpiDiag",
                                 "pathOfflineMode",
                                 "wakeRebind",
                                 "wakeRebindNewPort",
                                 "pathRebindCheck",
                                 "hopHygiene",
                                 "diagExportRaw",
                                 "memPressureTrim",
                                 "rebuildHygiene",
                                 "gvisorFlowBudget",
                                 "extGcPercent",
                                 "extMemLimitMb",
                                 "keySoftDelete",
                                 "keySoftDeleteDebug",
                                 "keyIpSeamless",
                                 "preConnectNoInternet"};
    // The n-th flag gets n * 37, also where its name reads like a switch: sockBufBytes is 37,
    // tunMTU, the sixth, is 222, and preConnectNoInternet, the 32nd, is 1184. No two flags share a
    // value and none is zero. A flag put in the middle of the list shifts the values of those
    // after it.
    int flagValue = 1;
    for (const char *flag : flags)
        fixes.insert(QLatin1StringView(flag), flagValue++ * 37);

    // The icon names have 4, 3, 6 and 5 letters, so the four seeds differ and so do the texts.
    // Another icon with one of these lengths would repeat a text.
    QJsonArray benefits;
    for (const char *icon : {"bank", "zap", "shield", "globe"})
        benefits.append(QJsonObject{{"icon", icon}, {"text", russianText(int(qstrlen(icon)), 5)}});

    // Copies smart, fixes and benefits as they stand at this point. Two more members,
    // "support_config" and "net_profile", are inserted near the end of the function, before main
    // itself is copied into the result.
    QJsonObject main{
        {"ccept", false},
        {"switch", "redirect"},
        {"main_text", russianText(1, 20)},
        {"main_title", russianText(2, 4)},
        {"btn_type", "redirect"},
        {"btn_text", "Продлить"},
        {"btn_link", "https://pay.example.com/renew"},
        {"alert_message", russianText(3, 12)},
        {"key_data",
         QStringLiteral("[Interface]\nPrivateKey = QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=\nAddress = 10.8.0.2/32\n"
                        "DNS = 10.8.0.1\n\n[Peer]\nPublicKey = WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo=\n"
                        "Endpoint = 203.0.113.5:51820\nAllowedIPs = 0.0.0.0/0\n")},
        {"key_ip", "203.0.113.5"},
        {"sub", "active"},
        {"cancel_type", 1},
        {"tg_type", 2},
        {"custom_btn_hidden", false},
        {"link_support", "https://support.example.com/chat"},
        {"link_tg", "https://t.me/example_support"},
        {"link_terms", "https://example.com/terms"},
        {"link_app", "https://example.com/app"},
        {"link_domain", "example.com"},
        {"link_share", "https://example.com/share"},
        {"show_company", true},
        {"move_button", true},
        {"migration", QJsonObject{{"enabled", false},
                                  {"title", russianText(4, 4)},
                                  {"text", russianText(5, 25)},
                                  {"button", "Скачать"},
                                  {"link", "https://example.com/new"},
                                  {"dismiss", "Позже"},
                                  {"delay_hours", 24},
                                  {"max_shows", 3},
                                  {"mode", "soft"},
                                  {"interval_min", 0},
                                  {"code_button", "Получить код"},
                                  {"code_poll_sec", 5}}},
        {"home_offer", QJsonObject{{"enabled", true},
                                   {"title", russianText(6, 5)},
                                   {"title_expired", russianText(7, 5)},
                                   {"benefits", benefits},
                                   {"cta", "Оформить"},
                                   {"cta_expired", "Продлить"},
                                   {"price_line", "{price} / месяц"},
                                   {"terms_year", "{total} в год, {per_month} в месяц"},
                                   {"trust", russianText(8, 6)}}},
        {"geoip_version", "2026.12.01"},
        {"geop", true},
        {"sub_active", true},
        {"sub_expire_ts", 1798761600},
        {"server_time", 1797000000},
        {"server_change_auto_reconnect", true},
        {"smart_status", smart},
        {"sub_card_auto_collapse_days", 3},
        {"sub_card_collapsed_default", false},
        {"iosFixedEnable", true},
        {"iosFixes", fixes}};

    // The second button has no "link" member, so the list holds one record with the field and one
    // without it.
    QJsonArray buttons{QJsonObject{{"text", "Открыть"}, {"function", "redirect"}, {"link", "https://example.com/a"}},
                       QJsonObject{{"text", "Закрыть"}, {"function", "close"}}};
    QJsonObject info{{"id", "alert-2026-12"},
                     {"duration_minutes", 1440},
                     {"type", "alert"},
                     {"title", russianText(9, 5)},
                     {"description", russianText(10, 30)},
                     {"message", russianText(11, 15)},
                     {"button", "Подробнее"},
                     {"function", "dialog"},
                     {"link", "https://example.com/news"},
                     {"dialog_title", russianText(12, 4)},
                     {"dialog_text", russianText(13, 40)},
                     {"dialog_buttons", buttons},
                     {"bg_color", "#1C1C1E"},
                     {"text_color", "#FFFFFF"},
                     {"icon", "bell"},
                     {"position", "bottom"},
                     {"compact", false},
                     {"dismissible", true},
                     {"pulse", true}};

    QJsonArray plans;
    // Prices and discounts grow with i: the first plan costs 199 against 299 with "0%", the last
    // 796 against 1196 with "30%". The recommended one, i == 2, is the "year" plan. The list of
    // types is indexed by i directly, so a fifth plan needs a fifth type.
    for (int i = 0; i < 4; ++i)
        plans.append(QJsonObject{{"name", russianText(20 + i, 2)},
                                 {"price_current", QString::number(199 * (i + 1)) + " ₽"},
                                 {"price_high", QString::number(299 * (i + 1)) + " ₽"},
                                 {"type", QStringList{"month", "quarter", "year", "test"}[i]},
                                 {"discount", QString::number(10 * i) + "%"},
                                 {"is_recommended", i == 2},
                                 {"description", russianText(30 + i, 18)}});
    QJsonObject tariffs{{"accept", true},
                        {"plans", plans},
                        {"agree_reccur", true},
                        {"store_page", QJsonObject{{"enabled", false}}},
                        {"depend", QJsonObject{{"papi", "https://pay.example.com/activate"},
                                               {"title_label", russianText(40, 4)},
                                               {"description_label", russianText(41, 20)},
                                               {"about_view", russianText(42, 25)},
                                               {"about_view_2", russianText(43, 25)},
                                               {"format", true},
                                               {"main1_text", russianText(44, 6)},
                                               {"main2_text", russianText(45, 6)},
                                               {"choose1_text", "Месяц"},
                                               {"choose2_text", "Год"}}}};

    QJsonArray faq;
    // Seeds 20 apart give the same text, so entries 20 and 21 repeat the questions and answers of
    // entries 0 and 1, while their ids and priorities stay distinct. An answer of 36 words goes
    // through the word list once and 16 words into it again. The colors go round in fours: entry 5
    // is "green".
    for (int i = 0; i < 22; ++i)
        faq.append(QJsonObject{{"id", "faq-" + QString::number(i)},
                               {"icon", "questionmark.circle.fill"},
                               {"icon_color", QStringList{"blue", "green", "orange", "gray"}[i % 4]},
                               {"question", russianText(100 + i, 8) + "?"},
                               {"answer", russianText(200 + i, 36)},
                               {"priority", i},
                               {"category", "general"},
                               {"tags", QJsonArray{"vpn", "help"}}});

    QJsonArray services;
    // This list is repeated structure more than text: 24 services with 6 "cidr" and 4 "domains"
    // strings each come to 144 and 96 short strings. The first 12 are "media" and the rest
    // "social"; every third one, from 0 to 21, is on by default, which makes 8. Both string lists
    // carry i in their prefix, so no two services share an entry.
    for (int i = 0; i < 24; ++i)
        services.append(QJsonObject{{"key", "service" + QString::number(i)},
                                    {"title", "Сервис " + QString::number(i)},
                                    {"subtitle", russianText(300 + i, 3)},
                                    {"icon", "globe"},
                                    {"icon_url", "https://cdn.example.com/icons/" + QString::number(i) + ".png"},
                                    {"color", "#3366FF"},
                                    {"group", i < 12 ? "media" : "social"},
                                    {"default_on", i % 3 == 0},
                                    {"has_list", true},
                                    {"cidr", strings("10." + QString::number(i) + ".0.0/", 6)},
                                    {"domains", strings("cdn" + QString::number(i) + ".example", 4)},
                                    {"enabled", true}});
    QJsonObject routing{{"enabled", true},
                        {"show_mode_tab", true},
                        {"allowed_modes", QJsonArray{0, 1, 2}},
                        {"default_mode", 0},
                        {"disclaimer", russianText(50, 20)},
                        {"kill_switch", false},
                        {"allow_custom_domain", true},
                        {"show_dns_hint", false},
                        {"lists_version", "v42"},
                        {"full_mode_alert_title", russianText(51, 4)},
                        {"full_mode_alert_message", russianText(52, 20)},
                        {"full_mode_alert_confirm", "Включить"},
                        {"full_mode_alert_cancel", "Отмена"},
                        {"services", services},
                        {"on_demand_enabled", false},
                        {"full_mode_light_datapath", true},
                        {"relay_harden_enabled", true},
                        {"extension_mem_limit_mb", 48}};

    QJsonArray history, panelHistory;
    // Both lists describe the same 12 payments, with equal ids and dates, but in two record
    // shapes: "id" in one, "payment_id" and an extra numeric "amount_rub" in the other. The
    // descriptions use different seeds. The date is computed in int: the last one is 1767225600 +
    // 11 * 2592000 = 1795737600, below the limit of 2147483647, which would be passed from i = 147
    // on.
    for (int i = 0; i < 12; ++i) {
        history.append(QJsonObject{{"id", "pay-" + QString::number(i)},
                                   {"date", 1767225600 + i * 2592000},
                                   {"amount", "199 ₽"},
                                   {"description", russianText(400 + i, 4)},
                                   {"status", "success"}});
        panelHistory.append(QJsonObject{{"payment_id", "pay-" + QString::number(i)},
                                        {"date", 1767225600 + i * 2592000},
                                        {"amount", "199 ₽"},
                                        {"amount_rub", 199.0},
                                        {"description", russianText(450 + i, 4)},
                                        {"status", "success"}});
    }
    // The value 1798761600 is also "sub_expire_ts" in main and "next_billing_date" in serviceUser,
    // so the records agree with one another. Change it in all of these places together. The
    // history stored here is the list keyed by "payment_id".
    QJsonObject subPanel{{"state", "active_recurring"},
                         {"title", russianText(60, 3)},
                         {"subtitle", russianText(61, 6)},
                         {"plan_name", "Годовой"},
                         {"price", "1990 ₽"},
                         {"price_rub", 1990.5},
                         {"currency", "RUB"},
                         {"billing_period", "year"},
                         {"valid_until", 1798761600},
                         {"next_billing_date", 1798761600},
                         {"auto_renew", true},
                         {"can_cancel", true},
                         {"primary_cta", QJsonObject{{"text", "Отменить"}, {"action", "cancel"}}},
                         {"payment_history", panelHistory}};
    // Carries the other history list, the one keyed by "id". Its subscription repeats the plan
    // name, price and billing period of subPanel.
    QJsonObject serviceUser{{"available", true},
                            {"subscription", QJsonObject{{"plan_name", "Годовой"},
                                                         {"price", "1990 ₽"},
                                                         {"billing_period", "year"},
                                                         {"next_billing_date", 1798761600},
                                                         {"is_active", true}}},
                            {"payment_history", history}};

    QJsonArray replies;
    for (int i = 0; i < 6; ++i)
        replies.append(QJsonObject{
            {"id", "qr" + QString::number(i)}, {"label", russianText(500 + i, 2)}, {"query", russianText(600 + i, 8)}});
    // This and the next insertion have to come before the return, which copies main. Neither key
    // is in the initializer above; insert() would replace a member that was already there.
    main.insert("support_config",
                QJsonObject{{"quick_replies", replies}, {"ttl_seconds", 86400}, {"operator_button", false}});
    main.insert("net_profile",
                QJsonObject{{"version", 3},
                            {"access", true},
                            {"lock_all", false},
                            {"overridable", QJsonArray{"timing", "hop"}},
                            {"settings",
                             QJsonObject{{"mode", 2},
                                         {"mode_pool", "QUIC_MAIN,STUN"},
                                         {"feature_a", true},
                                         {"header",
                                          QJsonObject{{"id_a", QJsonArray{8, 16}}, {"spin", "random"}, {"mtu", 1280}}},
                                         {"timing", QJsonObject{{"jitter", 500}, {"rekey", QJsonArray{30, 90}}}},
                                         {"ports", QJsonObject{{"pool", "443-668,8443"},
                                                               {"enabled", true},
                                                               {"interval_min", 60},
                                                               {"autoselect", true}}}}}});

    // Puts the seven parts under one root. Of these "faq" alone is an array, the others are
    // objects.
    return QJsonObject{{"main", main},       {"info", info},          {"tariffs", tariffs},         {"faq", faq},
                       {"routing", routing}, {"sub_panel", subPanel}, {"service_user", serviceUser}};
}

// Sorts its own copy, so the caller's vector keeps the order of the rounds. Needs at least one
// value. For an even count it takes the upper of the two middle ones: index 1000 of 2000 values,
// with no averaging.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

// The order of the steps matters. The thread is tied to its core before anything is timed, and
// --print is looked for before the first argument is taken as a file name.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();

    // One core: keep the process on the processor it started on.
    cpu_set_t set;
    // The set holds just the processor the thread is on now, so the scheduler may not move it to
    // another. A move in the middle of a run would bring cold caches into the timings. The 0
    // passed to sched_setaffinity() stands for the calling thread.
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    sched_setaffinity(0, sizeof(set), &set);

    QByteArray data;
    if (args.size() > 1 && args.at(1) == QLatin1StringView("--print")) {
        // Text and length come from two separate builds. They match because the builder has no
        // varying input; keep it so, or use one build for both. This text is indented, and so
        // longer than the compact form that is timed.
        std::fwrite(QJsonDocument(buildMainConfig()).toJson().constData(), 1,
                    QJsonDocument(buildMainConfig()).toJson().size(), stdout);
        return 0;
    }
    // The run count is the second argument, so it can be given only together with a file:
    // "bench_mainconfig 500" looks for a file named 500.
    if (args.size() > 1) {
        QFile file(args.at(1));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(args.at(1)));
            return 1;
        }
        data = file.readAll();
    } else {
        // Compact, so the parser's time isn't spent on the spaces and line breaks that --print
        // writes.
        data = QJsonDocument(buildMainConfig()).toJson(QJsonDocument::Compact);
    }
    const int runs = args.size() > 2 ? args.at(2).toInt() : 2000;

    // Tried once before the loop, because the loop uses the decoded response without looking
    // whether there is one. The same bytes are decoded there each time.
    if (!api::APIResponse::fromJsonData(data)) {
        std::fprintf(stderr, "the configuration does not decode\n");
        return 1;
    }

    std::vector<double> decodeTimes, encodeTimes, totalTimes;
    // Room for all the figures is made beforehand, so the vectors don't allocate anew between
    // timed rounds.
    decodeTimes.reserve(runs);
    encodeTimes.reserve(runs);
    totalTimes.reserve(runs);
    qsizetype written = 0;
    // A tenth more rounds than asked for are run, and that tenth comes first and goes unrecorded:
    // for 2000 runs there are 2200 rounds, of which 200 warm up the caches and the allocator and
    // exactly 2000 are kept. Below 10 runs the division gives 0 and there is no warm-up.
    for (int i = 0; i < runs + runs / 10; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto response = api::APIResponse::fromJsonData(data);
        // The timer isn't restarted between the steps, so the second reading covers both and the
        // encoding is the difference. Readings of 400000 and 700000 ns are recorded as 0.4 ms to
        // decode, 0.3 ms to encode and 0.7 ms in total.
        const qint64 decoded = timer.nsecsElapsed();
        const QByteArray encoded = response->toJsonData();
        const qint64 total = timer.nsecsElapsed();
        // Done after the last reading, like the recording below, so it isn't timed. The response
        // and the encoded bytes are also released outside the timed part, at the end of the round.
        written = encoded.size();
        if (i < runs / 10) continue; // warm-up
        decodeTimes.push_back(decoded / 1e6);
        encodeTimes.push_back((total - decoded) / 1e6);
        totalTimes.push_back(total / 1e6);
    }

    std::printf("main configuration: %lld bytes in, %lld bytes re-encoded, %d runs on one core\n",
                static_cast<long long>(data.size()), static_cast<long long>(written), runs);
    std::printf("decode (parse + records): median %.3f ms\n", median(decodeTimes));
    std::printf("encode (records + JSON text): median %.3f ms\n", median(encodeTimes));
    // The median of the rounds' totals, which need not be the sum of the two medians above: decode
    // times 1, 2, 3 with encode times 3, 1, 1 have medians 2 and 1, yet the totals 4, 3, 4 have
    // the median 4.
    std::printf("decode + encode: median %.3f ms (target <= 1 ms)\n", median(totalTimes));
    return 0;
}
