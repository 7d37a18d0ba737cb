#include "platform/defaults/keyvaluestore.h"
#include "ui/kit/colorhex.h"
#include "ui/kit/linkopener.h"
#include "ui/kit/materialspinner.h"
#include "ui/kit/pasteboard.h"
#include "ui/kit/sheetpresence.h"
#include "ui/kit/symbols.h"
#include "ui/kit/systemappearance.h"
#include "ui/kit/theme.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

using namespace ui;

namespace {

// The desktop's settings portal as the test's session bus offers it: its values answer Read, and
// change() announces a new value as the desktop does. It answers from a thread of its own over a
// connection of its own, as another process would.
class StandinPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    static constexpr auto kService = "org.freedesktop.portal.Desktop";
    static constexpr auto kPath = "/org/freedesktop/portal/desktop";

    explicit StandinPortal(QVariantMap values)
        : m_values(std::move(values)),
          m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("standin-portal")))
    {
        m_thread.start();
        moveToThread(&m_thread);
    }
    ~StandinPortal() override
    {
        m_bus.unregisterObject(QLatin1String(kPath));
        m_bus.unregisterService(QLatin1String(kService));
        QDBusConnection::disconnectFromBus(QStringLiteral("standin-portal"));
        m_thread.quit();
        m_thread.wait();
    }
    bool start()
    {
        return m_bus.registerObject(QLatin1String(kPath), this, QDBusConnection::ExportAllSlots) &&
               m_bus.registerService(QLatin1String(kService));
    }
    // "namespace/key" → value, announced with SettingChanged.
    void change(const QString &ns, const QString &key, const QVariant &value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            QLatin1String(kPath), QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
        signal << ns << key << QVariant::fromValue(QDBusVariant(value));
        QVERIFY(m_bus.send(signal));
    }

public slots:
    // Older portals wrap the value in a second variant; the client reads both forms.
    QDBusVariant Read(const QString &ns, const QString &key)
    {
        return QDBusVariant(QVariant::fromValue(QDBusVariant(m_values.value(ns + QLatin1Char('/') + key))));
    }

private:
    QVariantMap m_values;
    QDBusConnection m_bus;
    QThread m_thread;
};

// The desktop's portal that opens links (OpenURI), as the test's session bus offers it, answering
// from a thread and a connection of its own: it notes each address and the window each call names
// as its chooser's, and opens the link, refuses it (the desktop or the user said no), opens it and
// answers 3.5 s later (as one the bus starts for the call does), or never answers.
class StandinOpenURI : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")
public:
    enum class Answer { Opens, Refuses, Late, Silent };
    explicit StandinOpenURI(Answer answer = Answer::Opens)
        : m_answer(answer),
          m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("standin-open")))
    {
        m_thread.start();
        moveToThread(&m_thread);
    }
    ~StandinOpenURI() override
    {
        m_bus.unregisterObject(QLatin1String(StandinPortal::kPath));
        m_bus.unregisterService(QLatin1String(StandinPortal::kService));
        QDBusConnection::disconnectFromBus(QStringLiteral("standin-open"));
        m_thread.quit();
        m_thread.wait();
    }
    bool start()
    {
        return m_bus.registerObject(QLatin1String(StandinPortal::kPath), this, QDBusConnection::ExportAllSlots) &&
               m_bus.registerService(QLatin1String(StandinPortal::kService));
    }
    QStringList opened() const
    {
        QMutexLocker lock(&m_mutex);
        return m_opened;
    }
    QStringList windows() const
    {
        QMutexLocker lock(&m_mutex);
        return m_windows;
    }

public slots:
    QDBusObjectPath OpenURI(const QString &parentWindow, const QString &uri, const QVariantMap &)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_windows << parentWindow;
            if (m_answer == Answer::Opens) m_opened << uri;
        }
        const QDBusObjectPath request(QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/t"));
        if (m_answer == Answer::Refuses) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"), QStringLiteral("not allowed"));
        } else if (m_answer == Answer::Late) {
            setDelayedReply(true);
            const QDBusMessage reply = message().createReply(QVariant::fromValue(request));
            QTimer::singleShot(3500, this, [this, reply, uri] {
                {
                    QMutexLocker lock(&m_mutex);
                    m_opened << uri;
                }
                m_bus.send(reply);
            });
        } else if (m_answer == Answer::Silent) {
            setDelayedReply(true);
        }
        return request;
    }

private:
    const Answer m_answer;
    mutable QMutex m_mutex;
    QStringList m_opened;
    QStringList m_windows;
    QDBusConnection m_bus;
    QThread m_thread;
};

// The desktop's opener stand-in, first on PATH while it lives: it notes each address it is given,
// its process and session, and the descriptors it has open (and where each leads), and prints a
// line to its output and error, as an application started that way may.
struct StandinOpener {
    QTemporaryDir dir;
    QByteArray path = qgetenv("PATH");
    bool install()
    {
        QFile file(dir.filePath(QStringLiteral("xdg-open")));
        // The descriptors are listed by the program the script becomes (its own listing of
        // them open as 3, its output as 1); where its output led before is noted first.
        const QByteArray body =
            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + dir.filePath("opened").toUtf8() +
            "'\necho completed\necho completed >&2\nprintf '%s\\n' \"$(readlink /proc/$$/fd/1)\" > '" +
            dir.filePath("output").toUtf8() + "'\necho $$ $(cut -d' ' -f6 /proc/$$/stat) > '" +
            dir.filePath("process").toUtf8() + "'\nexec ls -l /proc/self/fd > '" +
            dir.filePath("descriptors").toUtf8() + "'\n";
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() ||
            !file.setPermissions(file.permissions() | QFileDevice::ExeOwner))
            return false;
        qputenv("PATH", dir.path().toUtf8() + ':' + path);
        return true;
    }
    ~StandinOpener() { qputenv("PATH", path); }
    QStringList lines(const char *name) const
    {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    }
    // Descriptor → where it leads.
    QMap<int, QString> descriptors() const
    {
        static const QRegularExpression entry(QStringLiteral(" (\\d+) -> (.*)$"));
        QMap<int, QString> out;
        for (const QString &line : lines("descriptors"))
            if (const QRegularExpressionMatch m = entry.match(line); m.hasMatch())
                out.insert(m.captured(1).toInt(), m.captured(2));
        return out;
    }
};

} // namespace

class TestKit : public QObject {
    Q_OBJECT
private slots:
    void colorFromHex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("g");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("a");
        QTest::newRow("six digits") << "1C1C1E" << 0x1C << 0x1C << 0x1E << 255;
        QTest::newRow("leading hash") << "#1C1C1E" << 0x1C << 0x1C << 0x1E << 255;
        QTest::newRow("spaces around") << "  #1C1C1E \n" << 0x1C << 0x1C << 0x1E << 255;
        QTest::newRow("lower case") << "f9d22d" << 0xF9 << 0xD2 << 0x2D << 255;
        QTest::newRow("alpha first") << "80FF0000" << 255 << 0 << 0 << 128;
        QTest::newRow("opaque red") << "FF0000" << 255 << 0 << 0 << 255;
        QTest::newRow("three digits doubled") << "F80" << 0xFF << 0x88 << 0x00 << 255;
        QTest::newRow("empty") << "" << 1 << 1 << 0 << 1;
        QTest::newRow("only a hash") << "#" << 1 << 1 << 0 << 1;
        QTest::newRow("four digits") << "FFFF" << 1 << 1 << 0 << 1;
        QTest::newRow("five digits") << "12345" << 1 << 1 << 0 << 1;
        QTest::newRow("nine digits") << "FFFFFFFFF" << 1 << 1 << 0 << 1;
        QTest::newRow("no hex digit") << "zzzzzz" << 0 << 0 << 0 << 255;
        QTest::newRow("0x prefix counts") << "0xFFFFFF" << 255 << 255 << 255 << 0;
        QTest::newRow("inner dashes stop the number") << "12-34-56" << 0 << 0 << 0x12 << 0;
        QTest::newRow("stops at a non-hex letter") << "12G456" << 0 << 0 << 0x12 << 255;
    }

    void colorFromHex()
    {
        QFETCH(QString, text);
        QFETCH(int, r);
        QFETCH(int, g);
        QFETCH(int, b);
        QFETCH(int, a);
        const QColor c = ui::colorFromHex(text);
        QCOMPARE(c.spec(), QColor::Rgb);
        QCOMPARE(c.red(), r);
        QCOMPARE(c.green(), g);
        QCOMPARE(c.blue(), b);
        QCOMPARE(c.alpha(), a);
    }

    // The stored setting decides; "system" and unknown texts follow the desktop, and a change of
    // the setting is followed at once.
    void themeFollowsTheSetting()
    {
        platform::KeyValueStore store;
        SystemAppearance appearance;
        const bool systemDark = appearance.isDark();
        Theme theme(&store, &appearance);
        QCOMPARE(theme.setting(), QStringLiteral("system"));
        QCOMPARE(theme.isDark(), systemDark);

        QSignalSpy changed(&theme, &Theme::changed);
        store.setString(QStringLiteral("appTheme"), QStringLiteral("dark"));
        QVERIFY(theme.isDark());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(theme.background(), QColor(0, 0, 0));
        QCOMPARE(theme.accent(), QColor(0xF9, 0xD2, 0x2D));
        QCOMPARE(theme.sheetSurface(), ui::colorFromHex(u"#1C1C1E"));

        store.setString(QStringLiteral("appTheme"), QStringLiteral("light"));
        QVERIFY(!theme.isDark());
        QCOMPARE(theme.groupedBackground(), QColor(0xF2, 0xF2, 0xF7));
        QCOMPARE(theme.accent(), QColor(0x1C, 0x1C, 0x1E));
        QCOMPARE(theme.cancelFill(), QColor(0xCC, 0xCC, 0xCC));

        store.setString(QStringLiteral("appTheme"), QStringLiteral("sepia"));
        QCOMPARE(theme.isDark(), systemDark);
    }

    // The desktop's colour scheme and animation setting come from the settings portal: the value
    // it holds when the appearance is made (so the first frame already has it), and every change
    // it announces afterwards.
    void appearanceFollowsThePortal()
    {
        StandinPortal portal({{QStringLiteral("org.freedesktop.appearance/color-scheme"), uint(1)},
                              {QStringLiteral("org.gnome.desktop.interface/enable-animations"), true}});
        QVERIFY(portal.start());

        SystemAppearance appearance;
        QVERIFY(appearance.isDark());
        QVERIFY(!appearance.reduceMotion());
        platform::KeyValueStore store;
        Theme theme(&store, &appearance);
        QVERIFY(theme.isDark());

        QSignalSpy themeChanged(&theme, &Theme::changed);
        portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(2));
        QTRY_VERIFY(!appearance.isDark());
        QVERIFY(!theme.isDark());
        QVERIFY(themeChanged.count() >= 1);

        portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), false);
        QTRY_VERIFY(appearance.reduceMotion());
        QVERIFY(theme.reduceMotion());

        // Another namespace's setting of the same name changes nothing.
        portal.change(QStringLiteral("org.example.other"), QStringLiteral("color-scheme"), uint(1));
        portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(1));
        QTRY_VERIFY(appearance.isDark());
        portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), true);
        QTRY_VERIFY(!appearance.reduceMotion());
    }

    // open() passes the allow-list only; openAsWritten() (links in text the user reads) also
    // hands a plain-http address with a host to the browser, unchanged.
    void linkOpenerAllowList_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("openedAsWritten");
        QTest::newRow("https") << "https://velmora.com/help" << true << true;
        QTest::newRow("mailto") << "mailto:help@velmora.com" << true << true;
        QTest::newRow("telegram") << "tg://resolve?domain=velmora" << true << true;
        QTest::newRow("plain http") << "http://velmora.com/page?a=1" << false << true;
        QTest::newRow("plain http in capitals") << "HTTP://velmora.com" << false << true;
        QTest::newRow("http without host") << "http:///x" << false << false;
        QTest::newRow("file") << "file:///etc/passwd" << false << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false << false;
        QTest::newRow("https without host") << "https:///x" << false << false;
        QTest::newRow("no scheme") << "velmora.com" << false << false;
    }

    void linkOpenerAllowList()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        QFETCH(bool, openedAsWritten);
        LinkOpener opener(nullptr);
        QList<QUrl> handed;
        opener.setHandler([&](const QUrl &u) {
            handed << u;
            return true;
        });
        QSignalSpy refused(&opener, &LinkOpener::refused);
        QCOMPARE(opener.open(QUrl(url)), opened);
        QCOMPARE(handed.size(), opened ? 1 : 0);
        QCOMPARE(refused.count(), opened ? 0 : 1);
        handed.clear();
        QCOMPARE(opener.openAsWritten(QUrl(url)), openedAsWritten);
        QCOMPARE(handed, openedAsWritten ? QList<QUrl>{QUrl(url)} : QList<QUrl>{});
    }

    // Without the desktop's portal the opener is started with nothing of this program's: a
    // descriptor left open for children (as the web engine's sockets are) is not inherited, its
    // output and error lead nowhere (a line it prints would pass for this program's own, which
    // the client reads as the payment program's report), and its input is empty, not this
    // program's (here a pipe, as the payment program's is the client's pipe of commands). It runs
    // in a session of its own, and once it has ended it is collected (no process is left behind
    // for each link opened).
    void theDesktopsOpenerGetsNothingOfOurs()
    {
        StandinOpener opener;
        QVERIFY(opener.install());
        int kept[2];
        QCOMPARE(::pipe(kept), 0); // no close-on-exec
        int output[2];
        QCOMPARE(::pipe2(output, O_CLOEXEC | O_NONBLOCK), 0);
        int input[2];
        QCOMPARE(::pipe2(input, O_CLOEXEC), 0);
        std::fflush(stdout);
        const int ownOutput = ::dup(STDOUT_FILENO);
        const int ownInput = ::dup(STDIN_FILENO);
        QVERIFY(ownOutput >= 0 && ownInput >= 0);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(input[0], STDIN_FILENO);
        const auto closeAll = qScopeGuard([&] {
            for (const int fd : {kept[0], kept[1], output[0], output[1], input[0], input[1]})
                ::close(fd);
        });
        // (The test's own input and output back before anything is checked.)
        const bool started = LinkOpener::openOnDesktop(QUrl("tg://resolve?domain=velmora"));
        const bool listed = started && QTest::qWaitFor([&] { return !opener.descriptors().isEmpty(); }, 5000);
        std::fflush(stdout);
        ::dup2(ownOutput, STDOUT_FILENO);
        ::dup2(ownInput, STDIN_FILENO);
        ::close(ownOutput);
        ::close(ownInput);
        QVERIFY(started);
        QVERIFY(listed);
        const QStringList process = opener.lines("process").value(0).split(u' ');
        QCOMPARE(process.size(), 2);
        const pid_t pid = process[0].toInt();
        QVERIFY(pid > 0);
        QCOMPARE(process[1].toInt(), pid); // the leader of a session of its own
        QVERIFY(::getsid(0) != pid);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)), 10000);
        QCOMPARE(opener.lines("opened"), QStringList{"tg://resolve?domain=velmora"});
        QMap<int, QString> descriptors = opener.descriptors();
        QVERIFY(descriptors.value(3).startsWith(QLatin1String("/proc/")));
        descriptors[1] = opener.lines("output").value(0);
        descriptors.remove(3);
        const QMap<int, QString> expected{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
        QCOMPARE(descriptors, expected);
        char buffer[64];
        QCOMPARE(::read(output[0], buffer, sizeof buffer), ssize_t(-1));
    }

    // The question whether the desktop has an application for a bank's scheme (its MIME
    // database, xdg-mime) gets none of this program's descriptors either, but the three it is
    // asked and answers through.
    void theDesktopsMimeQueryGetsNothingOfOurs()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("xdg-mime")));
        // It answers, then lists its descriptors as the program it becomes (the listing's own open as 3).
        const QByteArray body =
            "#!/bin/sh\necho bank.desktop\nexec ls /proc/self/fd > '" + dir.filePath("descriptors").toUtf8() + "'\n";
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(body) == body.size());
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
        file.close();
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", dir.path().toUtf8() + ':' + path);
        const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
        int kept[2];
        QCOMPARE(::pipe(kept), 0); // no close-on-exec
        const auto closeKept = qScopeGuard([&] {
            ::close(kept[0]);
            ::close(kept[1]);
        });
        LinkOpener opener(nullptr);
        QList<QUrl> handed;
        opener.setHandler([&](const QUrl &u) {
            handed << u;
            return true;
        });
        opener.openApplicationLink(QUrl("bank100000000111://pay"), [](bool) {});
        QTRY_COMPARE(handed, QList<QUrl>{QUrl("bank100000000111://pay")});
        QFile listed(dir.filePath(QStringLiteral("descriptors")));
        QVERIFY(listed.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLatin1(listed.readAll()).split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{"0", "1", "2", "3"}));
    }

    // Where the session has the desktop's portal, the link goes to it, and no opener is started.
    void theDesktopsPortalOpensLinksWhereThereIsOne()
    {
        StandinOpener opener;
        QVERIFY(opener.install());
        StandinOpenURI portal;
        QVERIFY(portal.start());
        QVERIFY(LinkOpener::openOnDesktop(QUrl("https://velmora.com/faq?a=1")));
        QTRY_COMPARE(portal.opened(), QStringList{"https://velmora.com/faq?a=1"});
        QTest::qWait(300);
        QCOMPARE(opener.lines("opened"), QStringList());
    }

    // A portal on the bus that has no OpenURI part (only the settings, as some desktops' have)
    // answers the call with an error: the desktop's opener is started in its place.
    void aPortalWithoutOpenURIFallsBackToTheOpener()
    {
        StandinOpener opener;
        QVERIFY(opener.install());
        StandinPortal portal({});
        QVERIFY(portal.start());
        QVERIFY(LinkOpener::openOnDesktop(QUrl("https://velmora.com/faq?a=2")));
        QTRY_COMPARE_WITH_TIMEOUT(opener.lines("opened"), QStringList{"https://velmora.com/faq?a=2"}, 10000);
    }

    // A link is opened once, whatever the portal's pace: the desktop's opener is not asked in the
    // place of a portal that refuses it (the refusal stands), nor while the portal has not
    // answered, whether it answers late (one the bus starts for the call) or never. One that
    // never answers is taken as not having opened it once its limit has passed, and the caller
    // hears so. The portal hears of no window where the program has none on X11 (here, no window
    // at all).
    void aLinkIsOpenedOnceWhateverThePortalsPace_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("portalOpens");
        // What the caller hears, and when at the earliest.
        QTest::addColumn<bool>("opened");
        QTest::addColumn<int>("heardAfterMs");
        QTest::newRow("the portal refuses") << int(StandinOpenURI::Answer::Refuses) << false << true << 0;
        QTest::newRow("the portal answers after 3.5 s") << int(StandinOpenURI::Answer::Late) << true << true << 3500;
        QTest::newRow("the portal never answers")
            << int(StandinOpenURI::Answer::Silent) << false << false << int(LinkOpener::kPortalLimit.count());
    }
    void aLinkIsOpenedOnceWhateverThePortalsPace()
    {
        QFETCH(int, answer);
        QFETCH(bool, portalOpens);
        QFETCH(bool, opened);
        QFETCH(int, heardAfterMs);
        StandinOpener opener;
        QVERIFY(opener.install());
        StandinOpenURI portal{StandinOpenURI::Answer(answer)};
        QVERIFY(portal.start());
        QElapsedTimer clicked;
        clicked.start();
        std::optional<bool> heard;
        qint64 heardAt = 0;
        QVERIFY(LinkOpener::openOnDesktop(QUrl("https://velmora.com/faq?a=1"), [&](bool result) {
            heard = result;
            heardAt = clicked.elapsed();
        }));
        QTRY_COMPARE(portal.windows(), QStringList{QString()});
        QTRY_VERIFY_WITH_TIMEOUT(heard.has_value(), int(LinkOpener::kPortalLimit.count()) + 10'000);
        QCOMPARE(*heard, opened);
        // (Timers may fire a twentieth early.)
        QVERIFY2(heardAt >= heardAfterMs * 19 / 20, qPrintable(QString::number(heardAt)));
        QTest::qWait(1000);
        QCOMPARE(portal.opened(), portalOpens ? QStringList{"https://velmora.com/faq?a=1"} : QStringList());
        QCOMPARE(opener.lines("opened"), QStringList());
    }

    // The desktop's answer whether it has an application for a scheme (xdg-mime, which may take
    // its time) is awaited without holding this program's thread; one that does not come within
    // the limit counts as none, and the question is ended.
    void theSchemeCheckDoesNotHoldTheThread_data()
    {
        QTest::addColumn<int>("answersAfterS");
        QTest::addColumn<bool>("opened");
        QTest::newRow("answers after 1 s") << 1 << true;
        QTest::newRow("never answers") << 600 << false;
    }
    void theSchemeCheckDoesNotHoldTheThread()
    {
        QFETCH(int, answersAfterS);
        QFETCH(bool, opened);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("xdg-mime")));
        // (It notes its process and the sleep it waits for, and then answers.)
        const QByteArray body = "#!/bin/sh\necho $$ > '" + dir.filePath("process").toUtf8() + "'\nsleep " +
                                QByteArray::number(answersAfterS) + " &\necho $! >> '" +
                                dir.filePath("process").toUtf8() + "'\nwait\necho bank.desktop\ntouch '" +
                                dir.filePath("answered").toUtf8() + "'\n";
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(body) == body.size());
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
        file.close();
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", dir.path().toUtf8() + ':' + path);
        const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
        LinkOpener opener(nullptr);
        QList<QUrl> handed;
        opener.setHandler([&](const QUrl &u) {
            handed << u;
            return true;
        });
        std::optional<bool> heard;
        QElapsedTimer asked;
        asked.start();
        opener.openApplicationLink(QUrl("bank100000000111://pay"), [&](bool result) { heard = result; });
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("answered"))));
        QVERIFY(!heard);
        QTRY_VERIFY_WITH_TIMEOUT(heard.has_value(), 10'000);
        QCOMPARE(*heard, opened);
        QCOMPARE(handed, opened ? QList<QUrl>{QUrl("bank100000000111://pay")} : QList<QUrl>{});
        if (opened) return;
        QVERIFY2(asked.elapsed() < LinkOpener::kSchemeCheckLimit.count() + 3000,
                 qPrintable(QString::number(asked.elapsed())));
        // The question ends, and what it started with it.
        QFile process(dir.filePath(QStringLiteral("process")));
        QVERIFY(process.open(QIODevice::ReadOnly));
        const QStringList pids = QString::fromLatin1(process.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(pids.size(), 2);
        for (const QString &pid : pids)
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/") + pid), 5000);
    }

    // Links into applications: the allowed ones go as they are; one of any other scheme goes where
    // the desktop names an application for it (a bank's own scheme the program has never heard
    // of too); one of a scheme that never leaves is refused without asking the desktop.
    void applicationLinks_data()
    {
        QTest::addColumn<QString>("url");
        // Whether the desktop is asked for an application, and whether the link is refused.
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("refused");
        QTest::newRow("faster payments") << "bank100000000111://pay?x=1" << true << false;
        QTest::newRow("a listed bank") << "sberpay://pay" << true << false;
        QTest::newRow("another bank's scheme") << "vtbpay://pay" << true << false;
        QTest::newRow("another bank's, in capitals") << "Raiffeisen://pay" << true << false;
        QTest::newRow("https") << "https://pay.example/p" << false << false;
        QTest::newRow("telegram") << "tg://resolve?domain=velmora" << false << false;
        for (const char *refused :
             {"file:///etc/passwd", "javascript:alert(1)", "vbscript:msgbox(1)", "smb://host/share", "ssh://host",
              "ms-settings:privacy", "ms-msdt:x", "apt:hello", "trash:/", "tel:+70000000000", "http://pay.example/p",
              "https:///x", "data:text/html,x"})
            QTest::newRow(refused) << QString::fromLatin1(refused) << false << true;
        // A scheme is refused for the family it is of, whatever it is called: the secure sibling of
        // a refused one, a compound that names one, Windows' own whatever joins their names.
        for (const char *refused :
             {"webdavs://host/share", "davs://host/share", "git+ssh://host/repo", "svn+ssh://host/repo", "ssh+x://host",
              "smb+x://host/share", "file+x:///etc/passwd", "ms+settings:privacy", "ms.settings:x",
              "Git+SSH://host/repo", "sftps://host", "tel+x:+70000000000"})
            QTest::newRow(refused) << QString::fromLatin1(refused) << false << true;
        // Every part counts, split at the joins and where letters meet digits: Windows' "ms" in any
        // place and on its own, a refused name numbered. And the remote shells, remote desktops and
        // file transfers are refused whatever their name.
        for (const char *refused : {"x-ms-foo:bar",      "ms:x",          "MS:x",          "foo.ms:x",
                                    "x-ms2:x",           "ms2settings:x", "ssh2://host",   "smb1://host/share",
                                    "tel2:+70000000000", "x-ssh3:host",   "spice://host",  "scp://host/f",
                                    "rlogin://host",     "rsh://host",    "tn3270://host", "tn5250://host",
                                    "sshfs://host/",     "ftpes://host",  "ftpis://host",  "onedrive:open",
                                    "x-rdp2://host",     "anydesk:123",   "teamviewer8:x"})
            QTest::newRow(refused) << QString::fromLatin1(refused) << false << true;
        // ... and no other: a compound of schemes none of which is refused, a bank's scheme whose
        // name holds a refused one's letters, the banks' own however their name is made.
        QTest::newRow("a page's own handler") << "web+pay://order/1" << true << false;
        QTest::newRow("a page's own handler, numbered") << "web+pay2://order/1" << true << false;
        QTest::newRow("a bank's name holding a refused one's letters") << "smbank://pay" << true << false;
        QTest::newRow("a bank's name beginning as Windows' does") << "msbank://pay" << true << false;
        QTest::newRow("a bank's name with a digit") << "bank24://pay" << true << false;
        QTest::newRow("a bank's name with a joined part") << "x-vtb2pay://pay" << true << false;
        for (const QString &bank : LinkOpener::paymentAppSchemes())
            QTest::newRow(qPrintable(QStringLiteral("a listed bank: ") + bank))
                << bank + QStringLiteral("://pay") << true << false;
        QTest::newRow("mail") << "mailto:help@velmora.com" << false << false;
    }
    void applicationLinks()
    {
        QFETCH(QString, url);
        QFETCH(bool, asked);
        QFETCH(bool, refused);
        for (const bool installed : {false, true}) {
            LinkOpener opener(nullptr);
            QList<QUrl> handed;
            opener.setHandler([&](const QUrl &u) {
                handed << u;
                return true;
            });
            QStringList schemes;
            opener.setSchemeProbe([&](const QString &scheme, const LinkOpener::ApplicationAnswer &answer) {
                schemes << scheme;
                answer(installed ? QStringLiteral("bank.desktop") : QString());
            });
            QSignalSpy refusals(&opener, &LinkOpener::refused);
            std::optional<bool> opened;
            opener.openApplicationLink(QUrl(url), [&](bool result) { opened = result; });
            QVERIFY(opened.has_value());
            const bool goes = !refused && (installed || !asked);
            QCOMPARE(*opened, goes);
            QCOMPARE(handed, goes ? QList<QUrl>{QUrl(url)} : QList<QUrl>{});
            QCOMPARE(schemes, asked ? QStringList{QUrl(url).scheme().toLower()} : QStringList{});
            QCOMPARE(refusals.count(), refused ? 1 : 0);
        }
    }

    // The application a link is handed to is named as the desktop names it: the name of its
    // desktop entry, in the program's language where the entry has one (Name[ru]), escapes read;
    // an entry in a folder of its own under the dashed id; the entry's id where there is no
    // entry, or one without a name.
    void applicationsAreNamedAsTheDesktopNamesThem_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("name");
        QTest::newRow("in Russian") << "bank.desktop"
                                    << "ru_RU" << QStringLiteral("Банк Онлайн");
        QTest::newRow("in a language it has no name in") << "bank.desktop"
                                                         << "de_DE"
                                                         << "Bank Online";
        QTest::newRow("in a folder of its own") << "vendor-remote.desktop"
                                                << "ru_RU"
                                                << "Remote Desk";
        QTest::newRow("no name") << "nameless.desktop"
                                 << "ru_RU"
                                 << "nameless";
        QTest::newRow("no entry") << "missing.desktop"
                                  << "ru_RU"
                                  << "missing";
    }
    void applicationsAreNamedAsTheDesktopNamesThem()
    {
        QFETCH(QString, id);
        QFETCH(QString, locale);
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("applications/vendor")));
        const auto entry = [&](const QString &file, const QByteArray &text) {
            QFile f(dir.filePath(QStringLiteral("applications/") + file));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text) == text.size());
        };
        entry(QStringLiteral("bank.desktop"), "[Desktop Entry]\nType=Application\nName=Bank\\sOnline\n"
                                              "Name[ru]=Банк Онлайн\nExec=bank %u\n");
        entry(QStringLiteral("vendor/remote.desktop"), "[Desktop Entry]\nType=Application\nName=Remote Desk\n");
        entry(QStringLiteral("nameless.desktop"), "[Desktop Entry]\nType=Application\n");
        const QByteArray home = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dir.path().toUtf8());
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", home); });
        QCOMPARE(LinkOpener::applicationName(id, locale), name);
    }

    void symbolTableDrawsTintedIcons()
    {
        const SymbolTable &table = SymbolTable::shared();
        for (const char *name : {"xmark", "chevron.backward", "checkmark.circle.fill", "info.circle.fill",
                                 "xmark.circle.fill", "clock.fill", "house.fill"})
            QVERIFY2(!table.file(QString::fromLatin1(name)).isEmpty(), name);
        QVERIFY(table.file(QStringLiteral("no.such.symbol")).isEmpty());
        QVERIFY(table.render(QStringLiteral("no.such.symbol"), Qt::red, 32).isNull());

        const QImage image = table.render(QStringLiteral("xmark"), QColor(0xF9, 0xD2, 0x2D), 32);
        QCOMPARE(image.size(), QSize(32, 32));
        // Every drawn pixel carries the tint.
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() < 255) continue;
                ++drawn;
                QCOMPARE(c.rgb(), QColor(0xF9, 0xD2, 0x2D).rgb());
            }
        QVERIFY(drawn > 20);
        // Every name in the table resolves to a bundled icon.
        for (const QString &name : table.names())
            QVERIFY2(!table.render(name, Qt::black, 16).isNull(), qPrintable(name));
    }

    void spinnerFrames_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<double>("head");
        QTest::addColumn<double>("tail");
        QTest::addColumn<double>("angle");
        const double cycle = 1.333;
        QTest::newRow("start: empty, unturned") << 0.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("clock before the start") << -5.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("quarter cycle") << cycle / 4 << 0.375 << 0.0 << cycle / 4 / 1.568 * 360;
        QTest::newRow("half cycle: full arc") << cycle / 2 << 0.75 << 0.0 << cycle / 2 / 1.568 * 360;
        QTest::newRow("three quarters") << cycle * 3 / 4 << 0.75 << 0.375 << cycle * 3 / 4 / 1.568 * 360;
        QTest::newRow("next cycle gains 270 degrees") << cycle << 0.0 << 0.0 << cycle / 1.568 * 360 + 270;
        QTest::newRow("third cycle") << cycle * 2.25 << 0.375 << 0.0 << cycle * 2.25 / 1.568 * 360 + 540;
    }

    void spinnerFrames()
    {
        QFETCH(double, elapsed);
        QFETCH(double, head);
        QFETCH(double, tail);
        QFETCH(double, angle);
        const SpinnerFrame f = spinnerFrame(elapsed);
        QVERIFY2(qAbs(f.head - head) < 1e-9, qPrintable(QString::number(f.head)));
        QVERIFY2(qAbs(f.tail - tail) < 1e-9, qPrintable(QString::number(f.tail)));
        QVERIFY2(qAbs(f.angle - angle) < 1e-6, qPrintable(QString::number(f.angle)));
    }

    // Just before a cycle ends the arc has almost vanished near three quarters of the outline.
    void spinnerEndOfCycle()
    {
        const SpinnerFrame f = spinnerFrame(1.333 - 1e-4);
        QCOMPARE(f.head, 0.75);
        QVERIFY(f.tail > 0.7499 && f.tail < 0.75);
    }

    // Writing replaces what was there; writing none leaves nothing, not an empty text.
    void pasteboardHoldsPlainText()
    {
        ui::pasteboard::setString(QStringLiteral("первый"));
        ui::pasteboard::setString(QStringLiteral("второй"));
        QCOMPARE(ui::pasteboard::string(), std::optional<QString>(QStringLiteral("второй")));
        ui::pasteboard::setString(std::nullopt);
        QCOMPARE(ui::pasteboard::string(), std::nullopt);
    }

    void sheetPresenceNotifiesEveryCall()
    {
        SheetPresence presence(nullptr);
        QSignalSpy changed(&presence, &SheetPresence::activeIDsChanged);
        const QString a = presence.newID();
        const QString b = presence.newID();
        QVERIFY(a != b);
        presence.set(a, true);
        presence.set(b, true);
        presence.set(a, true);
        QCOMPARE(presence.activeIDs().size(), 2);
        QCOMPARE(changed.count(), 3);
        presence.set(a, false);
        presence.set(b, false);
        QVERIFY(presence.isEmpty());
        presence.set(b, false);
        QCOMPARE(changed.count(), 6);
    }
};

QTEST_MAIN(TestKit)
#include "tst_kit.moc"
