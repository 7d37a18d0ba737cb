// The trim after a screen is built: when it runs, and that it gives freed heap pages back.
#include "testing/manualclock.h"

#include "app/memorytrim.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace app;
using namespace std::chrono_literals;

namespace {

// The process's resident memory.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

} // namespace

class TestMemoryTrim : public QObject {
    Q_OBJECT
private slots:
    // Screens built (milliseconds from the start) and the trims counted at later moments: one trim
    // once the last screen has settled for five seconds, none while the client is idle.
    void trimsOnceScreensSettle_data()
    {
        QTest::addColumn<QList<int>>("built");
        QTest::addColumn<QList<int>>("at");
        QTest::addColumn<QList<int>>("trims");
        QTest::newRow("window shown") << QList<int>{0} << QList<int>{4'999, 5'000, 3'600'000} << QList<int>{0, 1, 1};
        QTest::newRow("a tab made before it settled")
            << QList<int>{0, 3'000} << QList<int>{5'000, 7'999, 8'000, 3'600'000} << QList<int>{0, 0, 1, 1};
        QTest::newRow("a tab made later")
            << QList<int>{0, 60'000} << QList<int>{5'000, 64'999, 65'000, 3'600'000} << QList<int>{1, 1, 2, 2};
        QTest::newRow("nothing built") << QList<int>{} << QList<int>{3'600'000} << QList<int>{0};
    }
    void trimsOnceScreensSettle()
    {
        QFETCH(QList<int>, built);
        QFETCH(QList<int>, at);
        QFETCH(QList<int>, trims);
        platform::ManualClock clock;
        MemoryTrim trim(&clock);
        QSignalSpy trimmed(&trim, &MemoryTrim::trimmed);
        int now = 0;
        qsizetype next = 0;
        for (qsizetype i = 0; i < at.size(); ++i) {
            // Builds the screens due before this moment, moving the clock to each.
            while (next < built.size() && built[next] <= at[i]) {
                clock.advance(std::chrono::milliseconds(built[next] - now));
                now = built[next++];
                trim.screenBuilt();
            }
            clock.advance(std::chrono::milliseconds(at[i] - now));
            now = at[i];
            QCOMPARE(trimmed.size(), trims[i]);
        }
    }

    // Memory a thread freed in the middle of its heap stays resident until the trim, which gives
    // it back to the system.
    void trimGivesFreedPagesBack()
    {
        if (kOwnAllocator) QSKIP("the sanitizer's allocator keeps its own heap");
        constexpr int kBlocks = 2048;
        constexpr size_t kBlockSize = 32 * 1024; // below the size glibc maps on its own
        qint64 released = -1;
        // A thread of its own allocates from a heap of its own, as the render thread does.
        std::thread worker([&] {
            std::vector<char *> blocks;
            for (int i = 0; i < kBlocks; ++i) {
                auto *b = static_cast<char *>(::malloc(kBlockSize));
                memset(b, 1, kBlockSize);
                blocks.push_back(b);
            }
            // The last block stays, so that the heap cannot shrink from its top.
            for (int i = 0; i + 1 < kBlocks; ++i)
                ::free(blocks[i]);
            const qint64 beforeTrim = residentBytes();
            MemoryTrim::trimNow();
            released = beforeTrim - residentBytes();
            ::free(blocks.back());
        });
        worker.join();
        // Most of the 64 MiB freed is given back.
        QVERIFY2(released > qint64(kBlocks) * qint64(kBlockSize) / 2, qPrintable(QString::number(released)));
    }
};

QTEST_GUILESS_MAIN(TestMemoryTrim)
#include "tst_memorytrim.moc"
