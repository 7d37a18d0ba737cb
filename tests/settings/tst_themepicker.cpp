/*
 * Checks the three-segment theme picker through its drag methods, without a window. One table sets
 * a stored theme and looks at where the thumb rests; the other plays a whole drag, first the moves
 * and then the end. A drag that begins on the thumb carries the highlight along, while one that
 * begins beside it leaves the highlight alone and picks the segment where it ends. The selection,
 * its signal and the stored value change at the end of the drag.
 */
#include "platform/defaults/keyvaluestore.h"
#include "settings/themepicker.h"

#include <QSignalSpy>
#include <QtTest>

using namespace settings;

class TestThemePicker : public QObject {
    Q_OBJECT
private slots:
    void restingPlace_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("index");
        QTest::newRow("system") << "system" << 0;
        QTest::newRow("dark") << "dark" << 2;
        // A name the picker does not know rests on the first segment, as an empty one does.
        QTest::newRow("unknown") << "sepia" << 0;
        QTest::newRow("unset") << "" << 0;
    }
    void restingPlace()
    {
        QFETCH(QString, stored);
        QFETCH(int, index);
        ThemePicker p;
        p.setWidth(300);
        p.setSelection(stored);
        QCOMPARE(p.selectedIndex(), index);
        QCOMPARE(p.highlightedIndex(), index);
        // At a width of 300 a segment is 100 wide, so "dark" at index 2 rests at 200.
        QCOMPARE(p.thumbOffset(), 100.0 * index);
        QCOMPARE(p.titles(), (QStringList{"Авто", "Светлое", "Темное"}));
    }

    // Each case: where the drag starts, the points it moves through, where it ends; then the
    // highlighted index after the moves, the selection after the end and whether it changed.
    void drags_data()
    {
        // Widths and points are written as 300.0, not 300: Qt Test checks the type of each value
        // against its column, and an int does not pass for a double.
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("before");
        QTest::addColumn<double>("start");
        QTest::addColumn<QList<double>>("moves");
        QTest::addColumn<double>("end");
        QTest::addColumn<int>("highlighted");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("ticks");
        // The thumb covers 0 to 100 and the press is at 250, so the highlight stays at 0 until the
        // end picks 250 / 100, index 2.
        QTest::newRow("click a segment") << 300.0 << "system" << 250.0 << QList<double>{250} << 250.0 << 0 << "dark"
                                         << true;
        QTest::newRow("click the selected one")
            << 300.0 << "light" << 150.0 << QList<double>{150} << 150.0 << 1 << "light" << false;
        QTest::newRow("thumb crosses into light")
            << 300.0 << "system" << 50.0 << QList<double>{160} << 160.0 << 1 << "light" << true;
        // Points outside the control count as the nearest end segment: 900 gives index 2, and -80
        // in the next case gives 0.
        QTest::newRow("thumb beyond the end")
            << 300.0 << "system" << 50.0 << QList<double>{900} << 900.0 << 2 << "dark" << true;
        QTest::newRow("thumb before the start")
            << 300.0 << "dark" << 250.0 << QList<double>{-80} << -80.0 << 0 << "system" << true;
        QTest::newRow("thumb back home") << 300.0 << "light" << 150.0 << QList<double>{40, 140} << 140.0 << 1 << "light"
                                         << false;
        QTest::newRow("drag beside the thumb")
            << 300.0 << "system" << 150.0 << QList<double>{200, 280} << 280.0 << 0 << "dark" << true;
        // With no width there are no segments to tell apart, so the drag has to leave the
        // selection as it was.
        QTest::newRow("zero width") << 0.0 << "light" << 0.0 << QList<double>{10} << 10.0 << 1 << "light" << false;
    }
    void drags()
    {
        QFETCH(double, width);
        QFETCH(QString, before);
        QFETCH(double, start);
        QFETCH(QList<double>, moves);
        QFETCH(double, end);
        QFETCH(int, highlighted);
        QFETCH(QString, after);
        QFETCH(bool, ticks);
        ThemePicker p;
        p.setWidth(width);
        p.setSelection(before);
        QSignalSpy selected(&p, &ThemePicker::selected);
        for (double x : moves)
            p.dragChanged(start, x);
        QCOMPARE(p.highlightedIndex(), highlighted);
        // Nothing is stored while the drag lasts.
        QCOMPARE(p.selection(), before);
        // The thumb's left edge may go no further than two segments, 200 at a width of 300. The
        // max keeps the bound at 0 for the zero width.
        QVERIFY(p.thumbOffset() >= 0 && p.thumbOffset() <= std::max(0.0, width - width / 3));
        QCOMPARE(p.dragEnded(end), ticks);
        QCOMPARE(p.selection(), after);
        QCOMPARE(selected.count(), ticks ? 1 : 0);
        // Looked at only after a change; the other cases make no claim about the store.
        if (ticks) QCOMPARE(platform::KeyValueStore::standard().stringValue("appTheme"), std::optional<QString>(after));
        QVERIFY(!p.thumbLifted());
        QCOMPARE(p.thumbOffset(), p.segmentWidth() * p.selectedIndex());
    }
};

QTEST_GUILESS_MAIN(TestThemePicker)
#include "tst_themepicker.moc"
