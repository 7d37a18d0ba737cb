// The Modes tab in a window over real stores: taps on the cards and rows reach the controller, the
// screen shows the notice and the locked and unavailable states, and the domain field keeps to
// its rules.
#include "home/homesignals.h"
#include "routing/routingicons.h"
#include "routingfakes.h"
#include "ui/kit/pasteboard.h"
#include "ui/kit/theme.h"
#include "ui/kitscene.h"

#include <QAccessible>
#include <QQuickImageProvider>
#include <QScopeGuard>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <memory>

Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_RoutingPlugin)

using namespace routing;
using namespace routingtest;
using Mode = tunnel::VPNRoutingMode;

namespace {

const char *kAll = R"({"allowed_modes":[0,1,2]})";

// The Modes tab over a harness. The QML singleton is the harness's controller, so each screen has
// its own engine.
struct Screen {
    TabHarness h;
    std::unique_ptr<kittest::Scene> scene;

    bool open(const char *routing, Mode mode, QStringList selected = {QStringLiteral("youtube")},
              std::function<void(QQmlEngine &)> providers = {}, const QByteArray &screen = "ModesView {}")
    {
        ui::Theme::shared().setReduceMotion(true);
        h.make(routing, mode, selected);
        ModesController::setShared(h.tab.get());
        scene = std::make_unique<kittest::Scene>("import Velmora.Routing\n" + screen, [providers](QQmlEngine &engine) {
            if (providers) providers(engine);
            installRoutingImageProviders(engine);
        });
        return scene->ok;
    }
    ~Screen()
    {
        scene.reset();
        ModesController::setShared(nullptr);
    }

    // The item when it is shown.
    QQuickItem *item(const QString &name) const
    {
        QQuickItem *found = scene->item(name);
        return found && found->isVisible() ? found : nullptr;
    }
    QString text(const QString &name) const { return scene->item(name)->property("text").toString(); }
    // Scrolls the item into view and clicks its centre.
    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        QQuickItem *flick = scene->item(QStringLiteral("modesScroll"));
        const qreal y = target->mapToItem(flick->property("contentItem").value<QQuickItem *>(), QPointF()).y();
        flick->setProperty("contentY", qMax(0.0, y - 100));
        settleEvents();
        scene->click(target);
        settleEvents();
    }
    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(&scene->view, c.toLatin1());
    }
};

// Remote pictures without a network: every request is answered with a small square, and counted.
class CountingPictures : public QQuickImageProvider {
public:
    explicit CountingPictures(std::shared_ptr<std::atomic<int>> requests)
        : QQuickImageProvider(QQuickImageProvider::Image), m_requests(std::move(requests))
    {
    }
    QImage requestImage(const QString &, QSize *size, const QSize &) override
    {
        ++*m_requests;
        QImage square(16, 16, QImage::Format_ARGB32);
        square.fill(Qt::red);
        if (size) *size = square.size();
        return square;
    }

private:
    std::shared_ptr<std::atomic<int>> m_requests;
};

} // namespace

class TestModesViews : public QObject {
    Q_OBJECT

private slots:
    void cardsChooseTheMode()
    {
        Screen s;
        QVERIFY(s.open(kAll, Mode::Smart));
        for (int mode : {0, 1, 2})
            QVERIFY(s.item(QStringLiteral("modeCard_%1").arg(mode)));

        s.click(QStringLiteral("modeCard_2"));
        QTRY_COMPARE(s.h.mode(), Mode::Sites);
        // Full asks first; the mode stays until the answer.
        s.click(QStringLiteral("modeCard_0"));
        QVERIFY(s.h.overlays->dialog());
        QCOMPARE(s.h.overlays->dialog()->id, ModesController::kFullModeDialogId);
        QCOMPARE(s.h.mode(), Mode::Sites);
    }

    void lockedAndUnavailable_data()
    {
        QTest::addColumn<QByteArray>("routing");
        QTest::addColumn<bool>("cards");
        QTest::newRow("forced") << QByteArray(R"({"allowed_modes":[0,1,2],"forced_mode":1})") << true;
        QTest::newRow("kill switch") << QByteArray(R"({"allowed_modes":[0,1,2],"kill_switch":true})") << true;
        QTest::newRow("switched off") << QByteArray(R"({"enabled":false})") << false;
    }
    void lockedAndUnavailable()
    {
        QFETCH(QByteArray, routing);
        QFETCH(bool, cards);
        Screen s;
        QVERIFY(s.open(routing.constData(), Mode::Smart));
        QCOMPARE(bool(s.item(QStringLiteral("modesUnavailable"))), !cards);
        QCOMPARE(bool(s.item(QStringLiteral("modesScroll"))), cards);
        if (!cards) return;
        QCOMPARE(s.text(QStringLiteral("modesCaption")), QStringLiteral("Режим настроен провайдером"));
        const Mode locked = s.h.mode();
        s.click(QStringLiteral("modeCard_2"));
        s.click(QStringLiteral("modeCard_0"));
        s.click(QStringLiteral("modeCard_1"));
        QCOMPARE(s.h.mode(), locked);
        QVERIFY(!s.h.overlays->dialog());
    }

    // The notice of an empty selection, then the VPN-off notice that leads home, gone once the
    // tunnel is up.
    void sitesNotice()
    {
        Screen s;
        QVERIFY(s.open(kAll, Mode::Sites, {}));
        QCOMPARE(s.text(QStringLiteral("sitesNoticeTitle")), QStringLiteral("Выберите хотя бы один сайт"));

        s.click(QStringLiteral("serviceToggle_youtube"));
        QTRY_VERIFY(s.h.catalog->selectedServiceList().contains(QStringLiteral("youtube")));
        QTRY_COMPARE(s.text(QStringLiteral("sitesNoticeTitle")), QStringLiteral("VPN выключен"));
        // As a button it says where it leads, besides what it tells.
        QAccessibleInterface *notice = QAccessible::queryAccessibleInterface(s.item(QStringLiteral("sitesNoticeCard")));
        QVERIFY(notice);
        QCOMPARE(notice->role(), QAccessible::Button);
        QVERIFY2(notice->text(QAccessible::Description).contains(QStringLiteral("«Главную»")),
                 qPrintable(notice->text(QAccessible::Description)));
        bool switched = false;
        s.h.hub.observe(home::switchToHome, &s.h.hub, [&switched](const QVariantMap &) { switched = true; });
        s.click(QStringLiteral("sitesNoticeTitle"));
        QVERIFY(switched);

        s.h.connection = ConnectionState::Connected;
        s.h.tab->connectionStateChanged();
        QTRY_VERIFY(!s.item(QStringLiteral("sitesNotice")));
    }

    // Typed text is cut at the limit; a refused text shows the error line (and, as any submit,
    // asks for Sites); an accepted one becomes a row and clears the field.
    void domainField()
    {
        Screen s;
        QVERIFY(s.open(kAll, Mode::Smart));
        QQuickItem *field = s.item(QStringLiteral("customDomainField"));
        QVERIFY(field);
        s.click(QStringLiteral("customDomainField"));
        QTRY_VERIFY(field->hasActiveFocus());

        // A long paste is cut where it lands.
        ui::pasteboard::setString(QString(300, QLatin1Char('a')));
        QTest::keyClick(&s.scene->view, Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(field->property("text").toString().size(), ModesController::kDomainInputLimit);

        field->setProperty("text", QString());
        s.type(QStringLiteral("not a domain"));
        QTest::keyClick(&s.scene->view, Qt::Key_Return);
        QTRY_VERIFY(s.item(QStringLiteral("customDomainError")));
        QCOMPARE(s.h.catalog->customDomains(), QStringList());
        QTRY_COMPARE(s.h.mode(), Mode::Sites);

        field->setProperty("text", QString());
        s.type(QStringLiteral("example.org"));
        QTest::keyClick(&s.scene->view, Qt::Key_Return);
        QTRY_COMPARE(s.h.catalog->customDomains(), QStringList{QStringLiteral("example.org")});
        QCOMPARE(field->property("text").toString(), QString());
        QVERIFY(!s.item(QStringLiteral("customDomainError")));
        QVERIFY(s.item(QStringLiteral("customDomainRow_example.org")));
    }

    // A site removed by keyboard leaves the focus in the list: on the remove button of the row
    // that takes its place, else of the row before, else in the field; a mouse's removal moves no
    // focus.
    void removingASiteKeepsTheFocus()
    {
        Screen s;
        QVERIFY(s.open(kAll, Mode::Sites));
        for (const char *site : {"a.example", "b.example", "c.example"})
            QVERIFY(s.h.catalog->addCustomDomain(QString::fromLatin1(site)));
        QTRY_VERIFY(s.item(QStringLiteral("customDomainRemove_c.example")));
        const auto remove = [&s](const QString &site) {
            QQuickItem *button = s.item(QStringLiteral("customDomainRemove_") + site);
            QVERIFY(button);
            button->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(&s.scene->view, Qt::Key_Space);
            QTRY_VERIFY(!s.h.catalog->customDomains().contains(site));
        };
        const auto focused = [&s] {
            QQuickItem *item = s.scene->view.activeFocusItem();
            return item ? item->objectName() : QStringLiteral("nothing");
        };
        remove(QStringLiteral("b.example"));
        QTRY_COMPARE(focused(), QStringLiteral("customDomainRemove_c.example"));
        remove(QStringLiteral("c.example"));
        QTRY_COMPARE(focused(), QStringLiteral("customDomainRemove_a.example"));
        remove(QStringLiteral("a.example"));
        QTRY_COMPARE(focused(), QStringLiteral("customDomainField"));
        // The field's focus, given back so, switches nothing.
        QCOMPARE(s.h.mode(), Mode::Sites);
    }

    void domainFieldAsksForSites_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("sites");
        // Passing through the field by keyboard changes no mode; a press on it, or typing in it
        // however it was reached, asks for Sites.
        QTest::newRow("Tab onto it") << QStringLiteral("tab") << false;
        QTest::newRow("Tab onto it and on past it") << QStringLiteral("tab past") << false;
        QTest::newRow("a press") << QStringLiteral("press") << true;
        QTest::newRow("typed in after Tab") << QStringLiteral("tab and type") << true;
    }

    void domainFieldAsksForSites()
    {
        QFETCH(QString, how);
        QFETCH(bool, sites);
        Screen s;
        QVERIFY(s.open(kAll, Mode::Smart));
        QQuickItem *field = s.item(QStringLiteral("customDomainField"));
        QVERIFY(field);
        if (how == QLatin1String("press")) {
            s.click(QStringLiteral("customDomainField"));
        } else {
            // The control before the field takes the focus; Tab goes on to the field.
            QQuickItem *previous = field->nextItemInFocusChain(false);
            QVERIFY(previous);
            previous->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(&s.scene->view, Qt::Key_Tab);
        }
        QTRY_VERIFY(field->hasActiveFocus());
        if (how == QLatin1String("tab past")) {
            QTest::keyClick(&s.scene->view, Qt::Key_Tab);
            QTRY_VERIFY(!field->hasActiveFocus());
        }
        if (how == QLatin1String("tab and type")) s.type(QStringLiteral("e"));
        settleEvents();
        QTest::qWait(50);
        settleEvents();
        QCOMPARE(s.h.mode(), sites ? Mode::Sites : Mode::Smart);
    }

    void explainerTableAndGlow_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }

    // The Smart-mode explainer at the window's canvas width: the comparison table's two value
    // columns are 100 points wide, the first column takes the rest and every text keeps inside its
    // column; the logo's glow is soft, fading from the logo outwards with no edge.
    void explainerTableAndGlow()
    {
        QFETCH(QString, scheme);
        ui::Theme::shared().setSetting(scheme);
        const auto light = qScopeGuard([] { ui::Theme::shared().setSetting(QStringLiteral("light")); });
        Screen s;
        QVERIFY(s.open(kAll, Mode::Smart, {}, {}, "Item { AdvancedModeView { width: 393; height: 700 } }"));
        QQuickItem *table = s.item(QStringLiteral("comparisonTable"));
        QVERIFY(table);
        int cells = 0;
        QList<QQuickItem *> items{table};
        for (qsizetype i = 0; i < items.size(); ++i)
            items += items[i]->childItems();
        for (QQuickItem *item : items) {
            const QString name = item->objectName();
            if (!name.startsWith(QLatin1String("comparison")) || !item->inherits("QQuickText")) continue;
            ++cells;
            const qreal expected = name == QLatin1String("comparisonWhat") ? table->width() - 28 - 200 : 100;
            QCOMPARE(item->width(), expected);
            QVERIFY2(item->property("contentWidth").toReal() <= item->width() + 0.5,
                     qPrintable(item->property("text").toString()));
        }
        QCOMPARE(cells, 6 * 3);

        // How far the window's colour strays from the card's, `r` points left of the glow's centre.
        QQuickItem *glow = s.item(QStringLiteral("logoGlow"));
        QVERIFY(glow);
        QTest::qWait(50);
        const QPointF centre = glow->mapToScene(QPointF(glow->width() / 2, glow->height() / 2));
        const QImage shot = s.scene->view.grabWindow();
        const qreal ratio = shot.devicePixelRatio();
        const auto colourAt = [&](qreal r) {
            return shot.pixelColor(QPoint(int((centre.x() - r) * ratio), int(centre.y() * ratio)));
        };
        const QColor card = colourAt(140);
        const auto strength = [&](qreal r) {
            const QColor c = colourAt(r);
            return std::abs(c.red() - card.red()) + std::abs(c.green() - card.green()) +
                   std::abs(c.blue() - card.blue());
        };
        const QString profile = QStringLiteral("%1 %2 %3 %4 %5")
                                    .arg(strength(65))
                                    .arg(strength(80))
                                    .arg(strength(95))
                                    .arg(strength(105))
                                    .arg(strength(130));
        QVERIFY2(strength(65) > strength(80) && strength(80) > strength(95) && strength(95) > strength(105),
                 qPrintable(profile));
        QVERIFY2(strength(105) > 0 && strength(130) <= 3, qPrintable(profile));
    }

    // A domain removed and added again is a new row: it starts with the globe placeholder and
    // loads its favicon anew, as a row made for the first time does.
    void readdedDomainStartsWithThePlaceholder()
    {
        auto requests = std::make_shared<std::atomic<int>>(0);
        Screen s;
        // Whichever provider the card asks for the favicons answers here.
        QVERIFY(s.open(kAll, Mode::Sites, {}, [requests](QQmlEngine &engine) {
            for (const char *name : {"favicon", "remoteicon"})
                engine.addImageProvider(QString::fromLatin1(name), new CountingPictures(requests));
        }));
        const QString domain = QStringLiteral("example.org");
        const QString favicon = QStringLiteral("customDomainFavicon_") + domain;
        const QString globe = QStringLiteral("customDomainGlobe_") + domain;
        QVERIFY(s.h.catalog->addCustomDomain(domain));
        QTRY_VERIFY(s.item(favicon));
        QCOMPARE(*requests, 1);
        QVERIFY(!s.item(globe));

        s.h.catalog->removeCustomDomain(domain);
        QTRY_VERIFY(!s.scene->item(QStringLiteral("customDomainRow_") + domain));
        QVERIFY(s.h.catalog->addCustomDomain(domain));
        QVERIFY(s.scene->item(QStringLiteral("customDomainRow_") + domain));
        QVERIFY(s.item(globe));
        QVERIFY(!s.item(favicon));
        QTRY_VERIFY(s.item(favicon));
        QCOMPARE(*requests, 2);
        QVERIFY(!s.item(globe));
    }
};

QTEST_MAIN(TestModesViews)
#include "tst_modesviews.moc"
