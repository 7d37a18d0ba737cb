// Prints, in one run, the time from process start to the first frame and the resident memory
// 10 s later of the home screen (the home view over scripted ports, as the gallery shows it), beside
// the same two figures for an empty Qt Quick window started the same way, and their ratios
// (goal: at most 1.5x the time and 1.3x the memory).
//   bench_homestart            runs both as child processes, three times each, and prints medians
//   bench_homestart --child home|empty [--hold-ms N]   one measured start (prints one JSON line)
#include "home/homecontroller.h"
#include "home/homefakes.h"
#include "platform/defaults/keyvaluestore.h"
#include "ui/kit/uikit.h"
#include "ui/overlay/overlaycenter.h"
#include "testing/manualclock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>

// One program plays two parts here. Run plainly, it starts its own executable again with --child,
// waits for each child in turn and reads one JSON line from the child's standard output. A child
// builds either the home view over fakes or a bare Item in the same kind of window, notes when the
// first frame is swapped, waits out the hold, then prints that time and its memory and quits.
// Font, store, engine and kit are set up alike for both kinds, so the ratios reflect what the home
// screen adds.
Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_HomePlugin)

namespace {

// Milliseconds since this process started (its start time in /proc, on the boot clock).
double msSinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold spaces) start after the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // The text after ") " begins with field 3, so field N sits at index N - 3: field 22 is at 19,
    // and 20 pieces are the least that hold it.
    if (fields.size() < 20) return -1;
    const double startTicks = fields[19].toDouble(); // field 22: starttime
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    // Clock ticks become milliseconds: at 100 ticks a second a start of 12345 ticks is 123450 ms,
    // so a boot clock of 123800 ms gives 350 ms. The result is no finer than one tick, here 10 ms.
    return nowMs - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Gives -1 when the figure can't be read. A line such as "VmRSS:   51200 kB" loses its label and
// padding and yields 51200.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

int child(int argc, char *argv[], const QString &kind, int holdMs)
{
    QGuiApplication app(argc, argv);
    ui::installFont();
    platform::KeyValueStore::setStandard(
        new platform::KeyValueStore({}, platform::KeyValueStore::Sharing::Private, &app));
    QQmlEngine engine;
    ui::installKit(engine);
    QQuickWindow window;
    window.resize(352, 627);

    // The home screen's parts live until the process ends.
    platform::ManualClock clock;
    homefakes::FakeApi api;
    homefakes::FakeTunnel tunnel{clock};
    // Locals are destroyed in reverse order, so the view goes before the controller, and the
    // controller before the overlay center and the fakes its environment points to. Keep this
    // order of declaration.
    std::unique_ptr<ui::OverlayCenter> center;
    std::unique_ptr<home::HomeController> controller;
    std::unique_ptr<QObject> root;
    QQmlComponent component(&engine);
    if (kind == QLatin1String("home")) {
        center = std::make_unique<ui::OverlayCenter>(
            ui::OverlayEnvironment{nullptr, {}, {}, [] { return true; }, [] { return false; }});
        ui::OverlayCenter::setShared(center.get());
        api.mainScript = {[] {
            return homefakes::response(R"({"main":{"main_title":"Подписка активна","main_text":"Доступ оплачен."}})");
        }};
        home::HomeEnvironment env;
        env.api = &api;
        env.tunnel = &tunnel;
        env.log = [](SupportLog::Event, const QString &) {};
        env.openUrl = [](const QUrl &) { return false; };
        controller = std::make_unique<home::HomeController>(std::move(env));
        home::HomeController::install(controller.get());
        component.loadUrl(QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Home/qml/HomeView.qml")));
        // The controller is passed at creation, so the view's bindings first run with it in place.
        root.reset(component.createWithInitialProperties(
            {{QStringLiteral("c"), QVariant::fromValue<QObject *>(controller.get())}}));
    } else {
        component.setData("import QtQuick\nItem {}", QUrl());
        root.reset(component.create());
    }
    auto *item = qobject_cast<QQuickItem *>(root.get());
    if (!item) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    item->setParentItem(window.contentItem());
    item->setSize(window.size());

    double firstFrameMs = -1;
    // Connected before show() so that the first frame isn't missed. The signal may come from the
    // render thread; the window as context brings the handler to the window's own thread. Later
    // frames return at once.
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        if (firstFrameMs >= 0) return;
        firstFrameMs = msSinceProcessStart();
        QTimer::singleShot(holdMs, &app, [&] {
            const QJsonObject line{{QStringLiteral("firstFrameMs"), firstFrameMs},
                                   {QStringLiteral("rssKiB"), residentKiB()}};
            std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
            std::fflush(stdout);
            app.quit();
        });
    });
    window.show();
    return app.exec();
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    // Looked for before any application object exists, since a process may have just one and the
    // child needs the graphical kind.
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--child") == 0) {
            int holdMs = 10'000;
            for (int j = 1; j + 1 < argc; ++j)
                if (qstrcmp(argv[j], "--hold-ms") == 0) holdMs = QByteArray(argv[j + 1]).toInt();
            return child(argc, argv, QString::fromLatin1(argv[i + 1]), holdMs);
        }
    }

    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    // Passed on to each child; this is how --hold-ms reaches it.
    QStringList extra = app.arguments().mid(1);
    QHash<QString, QList<double>> times, memory;
    for (int round = 0; round < 3; ++round) {
        // The kinds alternate, so a slow spell of the machine falls on both, and the median of
        // three drops one odd start.
        for (const QString &kind : {QStringLiteral("empty"), QStringLiteral("home")}) {
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(self, QStringList{QStringLiteral("--child"), kind} + extra);
            // The limit covers the child's hold too, so --hold-ms has to stay well under 60000.
            if (!process.waitForFinished(60'000)) {
                std::fprintf(stderr, "the %s window did not finish\n", qPrintable(kind));
                return 1;
            }
            const QJsonObject line = QJsonDocument::fromJson(process.readAllStandardOutput().trimmed()).object();
            times[kind].append(line.value(QStringLiteral("firstFrameMs")).toDouble(-1));
            memory[kind].append(line.value(QStringLiteral("rssKiB")).toDouble(-1));
        }
    }
    const double tEmpty = median(times[QStringLiteral("empty")]), tHome = median(times[QStringLiteral("home")]);
    const double mEmpty = median(memory[QStringLiteral("empty")]), mHome = median(memory[QStringLiteral("home")]);
    std::printf("first frame after process start: home %.0f ms, empty window %.0f ms, ratio %.2f (goal <= 1.5)\n",
                tHome, tEmpty, tHome / tEmpty);
    std::printf("resident memory after the hold:   home %.1f MiB, empty window %.1f MiB, ratio %.2f (goal <= 1.3)\n",
                mHome / 1024, mEmpty / 1024, mHome / mEmpty);
    return 0;
}
