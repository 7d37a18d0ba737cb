/*
 * Pins down the Russian texts, progress values and equality of AppUpdateState, and the version
 * string taken from the bundle. Data functions build states through the factory calls beside their
 * expected results; the matching test function then fetches one row at a time and compares. Sizes
 * are formatted with the default QLocale, so init sets a Russian one before each row and cleanup
 * sets the C locale. Qt Test calls a data function before init, so a state may be built under a
 * different locale from the one its texts are read in. The version test installs a fake shared
 * bundle instead.
 */
#include "platform/bundle/bundleinfo.h"
#include "update/appupdatestate.h"
#include "testing/fakebundleinfo.h"

#include <QLocale>
#include <QTest>

#include <cmath>

using update::AppUpdateState;
// Lets a state be a QTest column, since rows are stored by meta type and read back by QFETCH. The
// macro has to stand at global scope, ahead of the first addColumn that uses the type.
Q_DECLARE_METATYPE(AppUpdateState)

class TestUpdateState : public QObject {
    Q_OBJECT
private slots:
    void init() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void texts_data()
    {
        QTest::addColumn<AppUpdateState>("state");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("activity");
        QTest::newRow("idle") << AppUpdateState::idle() << "Проверить"
                              << ""
                              << "" << false;
        QTest::newRow("checking") << AppUpdateState::checking() << "Проверяем…"
                                  << ""
                                  << "" << false;
        QTest::newRow("up to date") << AppUpdateState::upToDate() << "Актуальная"
                                    << ""
                                    << "" << false;
        // Without a version the label loses its colon and number, and the empty title and message
        // stay empty. The activity flag is still true, so it does not depend on there being text
        // to show.
        QTest::newRow("available, no version") << AppUpdateState::available("", "", "", "Обновить", true) << "Доступно"
                                               << ""
                                               << "" << true;
        QTest::newRow("available") << AppUpdateState::available("3.0", "Вышла", "Текст", "Обновить", false)
                                   << "Доступно: 3.0"
                                   << "Вышла"
                                   << "Текст" << true;
        // With a total of 0 no percentage can be worked out, so the label goes without one and the
        // detail says it is connecting.
        QTest::newRow("download without size") << AppUpdateState::downloading("2.1", 0, 0) << "Загрузка…"
                                               << "Загружаем обновление 2.1"
                                               << "Подключаемся к серверу обновлений…" << true;
        // 1 of 3 bytes is 33.3 %, shown as 33. Both sizes are far below a tenth of a megabyte and
        // so read 0,0.
        QTest::newRow("a third, truncated") << AppUpdateState::downloading("2.1", 1, 3) << "Загрузка 33 %"
                                            << "Загружаем обновление 2.1"
                                            << "0,0 МБ / 0,0 МБ" << true;
        // A megabyte here is 1048576 bytes: 5242880 / 1048576 = 5,0 and 10485760 / 1048576 = 10,0.
        QTest::newRow("half, decimal comma") << AppUpdateState::downloading("2.1", 5242880, 10485760) << "Загрузка 50 %"
                                             << "Загружаем обновление 2.1"
                                             << "5,0 МБ / 10,0 МБ" << true;
        // 3 of 2 bytes gives 150 %: the label is not capped, unlike progressFraction, which stops
        // at 1.
        QTest::newRow("more than announced") << AppUpdateState::downloading("2.1", 3, 2) << "Загрузка 150 %"
                                             << "Загружаем обновление 2.1"
                                             << "0,0 МБ / 0,0 МБ" << true;
        // The 0.5 appears in none of these texts; it is read through progressFraction instead.
        QTest::newRow("extracting") << AppUpdateState::extracting("2.1", 0.5) << "Подготовка…"
                                    << "Подготовка обновления…"
                                    << "Ещё несколько секунд." << true;
        QTest::newRow("ready") << AppUpdateState::readyToInstall("3.0") << "Готово: 3.0"
                               << "Доступна версия 3.0"
                               << "Приложение перезапустится, это займёт пару секунд." << true;
        QTest::newRow("installing") << AppUpdateState::installing() << "Обновляем…"
                                    << "Обновляем…"
                                    << "Приложение перезапустится само." << true;
        QTest::newRow("failed") << AppUpdateState::failed("Установка отменена") << "Ошибка"
                                << "Не удалось обновить"
                                << "Установка отменена" << true;
    }
    void texts()
    {
        QFETCH(AppUpdateState, state);
        QFETCH(QString, label);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(bool, activity);
        QCOMPARE(state.shortLabel(), label);
        QCOMPARE(state.bannerTitle(), title);
        QCOMPARE(state.detailText(), detail);
        QCOMPARE(state.hasUpdateActivity(), activity);
    }

    void megabytesFollowTheLocale()
    {
        // Replaces the locale set by init for this one test. Only the decimal mark changes:
        // 12582912 / 1048576 is now 12.0, while the unit stays Russian.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(AppUpdateState::downloading("1", 12582912, 52428800).detailText(), QString("12.0 МБ / 50.0 МБ"));
    }

    void equality()
    {
        QCOMPARE(AppUpdateState::extracting("1", 0.5), AppUpdateState::extracting("1", 0.5));
        // Same kind and version but different progress: equality has to compare the values a state
        // carries as well as its kind.
        QVERIFY(!(AppUpdateState::extracting("1", 0.5) == AppUpdateState::extracting("1", 0.25)));
        // Only the last flag differs, so a comparison that left it out would fail here.
        QVERIFY(!(AppUpdateState::available("1", "t", "m", "b", true) ==
                  AppUpdateState::available("1", "t", "m", "b", false)));
        QVERIFY(!(AppUpdateState::idle() == AppUpdateState::checking()));
        QCOMPARE(AppUpdateState::failed("a"), AppUpdateState::failed("a"));
    }

    void progressBlock_data()
    {
        QTest::addColumn<AppUpdateState>("state");
        QTest::addColumn<double>("fraction"); // -1: none
        QTest::addColumn<QString>("text");
        const double nan = std::nan("");
        QTest::newRow("checking") << AppUpdateState::checking() << -1.0 << "Проверяем обновление…";
        // 10 bytes have arrived but the total is 0, so the result is no fraction rather than a
        // division by zero.
        QTest::newRow("no size") << AppUpdateState::downloading("1", 10, 0) << -1.0
                                 << "Подключаемся к серверу обновлений…";
        // A known size with nothing received yet is a real 0.0, not a missing fraction.
        QTest::newRow("nothing yet") << AppUpdateState::downloading("1", 0, 1048576) << 0.0 << "0,0 МБ / 1,0 МБ";
        // 3145728 / 2097152 = 1.5 is capped to 1.0, while the text keeps the true sizes.
        QTest::newRow("overshoot capped")
            << AppUpdateState::downloading("1", 3145728, 2097152) << 1.0 << "3,0 МБ / 2,0 МБ";
        QTest::newRow("negative") << AppUpdateState::extracting("1", -0.5) << 0.0 << "Подготовка обновления…";
        // NaN compares false with every number, so a plain range check could let it through; this
        // row demands 0.0.
        QTest::newRow("not a number") << AppUpdateState::extracting("1", nan) << 0.0 << "Подготовка обновления…";
        QTest::newRow("above one") << AppUpdateState::extracting("1", 1.7) << 1.0 << "Подготовка обновления…";
        QTest::newRow("ready") << AppUpdateState::readyToInstall("1") << 1.0 << "Устанавливаем…";
        QTest::newRow("installing") << AppUpdateState::installing() << 1.0 << "Приложение перезапустится само";
        QTest::newRow("failed") << AppUpdateState::failed("x") << -1.0 << "";
        QTest::newRow("available") << AppUpdateState::available("1", "", "", "", true) << -1.0 << "";
    }
    void progressBlock()
    {
        QFETCH(AppUpdateState, state);
        QFETCH(double, fraction);
        QFETCH(QString, text);
        const auto f = state.progressFraction();
        // Rows with -1 must give no value at all. In the other branch an empty optional turns into
        // -2, which no row expects, so it fails the comparison instead of passing as 0.
        if (fraction < 0)
            QVERIFY(!f.has_value());
        else
            QCOMPARE(f.value_or(-2), fraction);
        QCOMPARE(state.progressStatusText(), text);
    }

    void versionString()
    {
        platform::FakeBundleInfo bundle;
        // The fake is installed by address, so the changes made to its fields below show in the
        // next currentAppVersion call.
        platform::BundleInfo::setShared(&bundle);
        QCOMPARE(platform::currentAppVersion(), QString("3.0.0"));
        bundle.version = QString("");
        QCOMPARE(platform::currentAppVersion(), QString(""));
        bundle.version = QString("3.4.1");
        // The build number must not leak into the result: version 3.4.1 with build 812 still reads
        // 3.4.1.
        bundle.build = QString("812");
        QCOMPARE(platform::currentAppVersion(), QString("3.4.1"));
        platform::BundleInfo::setShared(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestUpdateState)
#include "tst_updatestate.moc"
