#include "shotwriter.h"

#include <QDeadlineTimer>
#include <QDir>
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
            run.process->start(QStringLiteral(VELMORA_GALLERY),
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
};

QTEST_GUILESS_MAIN(TestGalleryScenarios)
#include "tst_galleryscenarios.moc"
