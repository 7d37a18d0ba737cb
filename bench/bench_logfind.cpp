// Prints how long the log viewer's find bar keeps the window busy over a large log: loading the
// text, each key typed into the field, and each step to the next occurrence, in milliseconds
// (the longest of each kind too). The log is made up of lines as the diagnostic log writes them.
//   bench_logfind [MiB]        the log's size, 8 by default (the largest the log keeps)
#include "support/logviewer.h"
#include "ui/kit/theme.h"
#include "ui/kit/uikit.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SupportPlugin)

namespace {

QString logOf(qsizetype bytes)
{
    static const char *const kinds[] = {
        "[vpn] connected server=nl-1 backend=wg rtt=34ms", "[api] GET /main status=200 took=212ms",
        "[health] verdict=ok probes=3 failed=0", "[tunnel] handshake retry attempt=2 reason=timeout",
        "[ui] screen=settings shown"};
    QString text = QStringLiteral("ID: bench\nApp: Linux 1.0 (1), OS 12.0.0, x86_64\n");
    for (int i = 0; text.size() < bytes; ++i)
        text += QStringLiteral("2026-12-%1 10:%2:%3.123 %4\n")
                    .arg(1 + i / 4000 % 28, 2, 10, QChar(u'0'))
                    .arg(i / 60 % 60, 2, 10, QChar(u'0'))
                    .arg(i % 60, 2, 10, QChar(u'0'))
                    .arg(QLatin1String(kinds[i % 5]));
    return text;
}

QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name)) return found;
    return nullptr;
}

struct Figures {
    double total = 0;
    double longest = 0;
    int count = 0;
    void add(double ms)
    {
        total += ms;
        longest = std::max(longest, ms);
        ++count;
    }
};

// Runs `action` and then the event loop until the window has drawn, in milliseconds.
template <typename F> double timed(QQuickView &view, F action)
{
    QElapsedTimer t;
    t.start();
    action();
    QCoreApplication::processEvents();
    view.grabWindow(); // the frame that shows the result
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const double mib = argc > 1 ? QByteArray(argv[1]).toDouble() : 8.0;
    const QString text = logOf(qsizetype(mib * 1024 * 1024));
    support::LogViewerEnvironment env;
    env.header = [] { return QString(); };
    env.snapshot = [text](QString) -> QCoro::Task<SupportLog::Snapshot> {
        SupportLog::Snapshot s;
        s.text = text;
        s.lines = text.split(u'\n');
        co_return s;
    };
    env.clearAll = []() -> QCoro::Task<> { co_return; };
    support::LogViewer viewer(env);

    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    ui::installKit(*view.engine());
    view.engine()->rootContext()->setContextProperty(QStringLiteral("benchModel"), &viewer);
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nimport Velmora.Support\nSupportLogView { viewer: benchModel }", QUrl());
    QElapsedTimer load;
    load.start();
    QObject *root = component.create();
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    view.setContent(QUrl(), &component, root);
    view.resize(352, 627);
    view.show();
    QQuickItem *log = findItem(view.contentItem(), QStringLiteral("logText"));
    while (!viewer.isLoaded() || log->property("text").toString().isEmpty())
        QTest::qWait(10);
    view.grabWindow();
    std::printf("log: %.1f MiB, %lld lines; shown in %.0f ms\n", double(text.size()) / 1024 / 1024,
                qlonglong(text.count(u'\n')), double(load.nsecsElapsed()) / 1e6);

    const auto key = [&view](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        return timed(view, [&] { QTest::keyClick(&view, k, m); });
    };
    std::printf("open the bar (Ctrl+F): %.1f ms\n", key(Qt::Key_F, Qt::ControlModifier));
    QQuickItem *status = findItem(view.contentItem(), QStringLiteral("findStatus"));
    QQuickItem *field = findItem(view.contentItem(), QStringLiteral("findField"));
    // Queries typed key by key: a frequent one ("2026": every line), a rarer one, one not there.
    for (const char *query : {"2026-12-0", "handshake", "zzz"}) {
        Figures typing;
        for (const char *c = query; *c; ++c) {
            const double ms = timed(view, [&] { QTest::keyClick(&view, *c); });
            typing.add(ms);
            std::printf("  typed \"%.*s\": %.1f ms, %s\n", int(c - query + 1), query, ms,
                        qPrintable(status->property("text").toString()));
        }
        Figures steps;
        for (int i = 0; i < 20; ++i)
            steps.add(key(i % 4 == 3 ? Qt::Key_F3 : Qt::Key_Return, i % 4 == 3 ? Qt::ShiftModifier : Qt::NoModifier));
        std::printf("\"%s\": typing %.1f ms a key (longest %.1f), stepping %.1f ms (longest %.1f), %s\n", query,
                    typing.total / typing.count, typing.longest, steps.total / steps.count, steps.longest,
                    qPrintable(status->property("text").toString()));
        field->setProperty("text", QString());
        QCoreApplication::processEvents();
    }
    std::printf("close the bar (Escape): %.1f ms\n", key(Qt::Key_Escape));
    return 0;
}
