// placeholder, filled below
#include <QTest>
class TestStandin : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(TestStandin)
#include "tst_standin.moc"
