#include "shotwriter.h"
#include "testing/testpaths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

// Every scenario of every gallery page, drawn as scripts/shots draws them: the gallery program
// writes a page's pictures, light and dark, a process per page (as scripts/shots runs it). A
// scenario that ends the program, or that it cannot draw, fails here; the pages run side by side,
// since most of their time is spent waiting for animations to settle.
class TestGalleryScenarios : public QObject {
    Q_OBJECT
private slots:
    void everyScenarioDraws()
    {
        QTemporaryDir out;
        QVERIFY(out.isValid());
        struct Run {
            QString page;
            std::unique_ptr<QProcess> process;
        };
        std::vector<Run> runs;
        for (const gallery::PageEntry &entry : gallery::pages()) {
            Run run{QString::fromLatin1(entry.name), std::make_unique<QProcess>()};
            run.process->setProcessChannelMode(QProcess::MergedChannels);
            run.process->start(VELMORA_BIN_PATH("/velmora_gallery"),
                               {QStringLiteral("--page"), run.page, QStringLiteral("--shots"), out.filePath(run.page)});
            runs.push_back(std::move(run));
        }
        QVERIFY(runs.size() >= 2);

        const QDeadlineTimer deadline(std::chrono::minutes(8));
        QStringList failed;
        for (Run &run : runs) {
            QProcess &p = *run.process;
            const bool ended =
                p.waitForStarted(10000) && p.waitForFinished(int(std::max<qint64>(1, deadline.remainingTime())));
            if (!ended) p.kill();
            p.waitForFinished(5000);
            const int pictures =
                int(QDir(out.filePath(run.page)).entryList({QStringLiteral("*.png")}, QDir::Files).size());
            if (ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && pictures >= 2) continue;
            // The end of what it printed names the scenario it stopped at.
            const QStringList lines = QString::fromUtf8(p.readAll()).split(u'\n', Qt::SkipEmptyParts);
            failed << QStringLiteral("the %1 page %2 after %3 pictures; its last lines:\n  %4")
                          .arg(run.page, !ended ? QStringLiteral("did not end")
                                         : p.exitStatus() == QProcess::CrashExit
                                             ? QStringLiteral("crashed")
                                             : QStringLiteral("ended with status %1").arg(p.exitCode()))
                          .arg(pictures)
                          .arg(lines.mid(std::max<qsizetype>(0, lines.size() - 8)).join(QStringLiteral("\n  ")));
        }
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(u'\n')));
    }

    // The payment page's pictures show what the user sees at that step: the header and the
    // stand-in's page, which the payment program draws in a window of its own inside the
    // gallery's (not the empty sheet under it). Under a virtual X display, as scripts/shots draws
    // them (the program's window lies in the gallery's only there).
    void thePaymentPicturesShowThePage()
    {
        if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("xcb"))
            QSKIP("the payment program's window lies in the gallery's only on X11");
        QTemporaryDir out;
        QVERIFY(out.isValid());
        QProcess gallery;
        gallery.setProcessChannelMode(QProcess::ForwardedChannels);
        gallery.start(VELMORA_BIN_PATH("/velmora_gallery"),
                      {QStringLiteral("--page"), QStringLiteral("subscription"), QStringLiteral("--scenario"),
                       QStringLiteral("browser"), QStringLiteral("--shots"), out.path()});
        QVERIFY(gallery.waitForFinished(240'000));
        QCOMPARE(gallery.exitCode(), 0);
        for (const char *scheme : {"light", "dark"}) {
            const QImage picture(out.filePath(QStringLiteral("browser-%1.png").arg(QLatin1String(scheme))));
            QVERIFY2(!picture.isNull(), scheme);
            // Text is drawn in the header's title (a band across its middle) and in the page
            // (the stand-in's heading, its lines and buttons): the share of pixels far from the
            // band's or the page's own background colour.
            const auto inked = [&](QRect area) {
                area &= picture.rect();
                const QRgb ground = picture.pixel(area.topLeft());
                int far = 0;
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x) {
                        const QRgb p = picture.pixel(x, y);
                        if (qAbs(qGray(p) - qGray(ground)) > 96) ++far;
                    }
                return double(far) / (area.width() * area.height());
            };
            const int w = picture.width();
            const int h = picture.height();
            const double title = inked(QRect(w / 3, h * 2 / 100, w / 3, h * 6 / 100));
            const double page = inked(QRect(0, h * 12 / 100, w, h * 40 / 100));
            QVERIFY2(title > 0.02 && page > 0.01,
                     qPrintable(QStringLiteral("%1: %2 of the title's band and %3 of the page inked")
                                    .arg(QLatin1String(scheme))
                                    .arg(title)
                                    .arg(page)));
        }
    }
};

QTEST_GUILESS_MAIN(TestGalleryScenarios)
#include "tst_galleryscenarios.moc"
