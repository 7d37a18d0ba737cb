#include "settings/qrcode.h"

#include <QtTest>

using namespace settings;

namespace {

// A finder pattern: a 7x7 dark ring, a light ring inside it and a dark 3x3 centre.
bool finderAt(const QImage &m, int x0, int y0)
{
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
            const bool centre = x >= 2 && x <= 4 && y >= 2 && y <= 4;
            const bool dark = qGray(m.pixel(x0 + x, y0 + y)) == 0;
            if (dark != (ring || centre)) return false;
        }
    }
    return true;
}

} // namespace

class TestQrCode : public QObject {
    Q_OBJECT
private slots:
    void modulesOfAShareLink()
    {
        const auto modules = qrCodeModules(QStringLiteral("https://velmora.app/get?ref=друг"));
        QVERIFY(modules.has_value());
        // Versions grow by 4 modules from 21; a quiet zone of 4 on each side.
        const int side = modules->width() - 8;
        QCOMPARE(modules->height(), modules->width());
        QVERIFY(side >= 21 && (side - 21) % 4 == 0);
        QVERIFY(finderAt(*modules, 4, 4));
        QVERIFY(finderAt(*modules, 4 + side - 7, 4));
        QVERIFY(finderAt(*modules, 4, 4 + side - 7));
        QCOMPARE(qGray(modules->pixel(0, 0)), 255);
        // The highest correction level needs a larger code than the text alone would.
        QVERIFY(side > 25);
    }

    void scaledWithHardEdges()
    {
        const auto modules = qrCodeModules(QStringLiteral("x"));
        const auto image = generateQRCode(QStringLiteral("x"));
        QVERIFY(modules && image);
        QCOMPARE(image->size(), modules->size() * 10);
        for (int y = 0; y < image->height(); ++y)
            for (int x = 0; x < image->width(); ++x) {
                const int g = qGray(image->pixel(x, y));
                QVERIFY(g == 0 || g == 255);
                QCOMPARE(g, qGray(modules->pixel(x / 10, y / 10)));
            }
    }

    void tooLongForACode() { QVERIFY(!generateQRCode(QString(4000, 'a')).has_value()); }
};

QTEST_GUILESS_MAIN(TestQrCode)
#include "tst_qrcode.moc"
