#pragma once

#include "api/models/faqitem.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

#include <functional>
#include <optional>

namespace platform {
class KeyValueStore;
class NotificationHub;
} // namespace platform

namespace support {

struct SupportCentreEnvironment {
    platform::KeyValueStore *defaults = nullptr;
    std::function<bool()> isActive;
    std::function<void(const QMap<QString, QString> &)> track;
    // Where the tab bar asks a tab to scroll to its top; the process-wide hub when empty.
    platform::NotificationHub *hub = nullptr;
};

// The support tab's root: the FAQ list read from the stored copy and the FAQ selection that the
// bottom sheet shows. The tab's navigation path belongs to the shell: the screen mirrors it into
// `path`, and pushes go back to the shell through pushRequested(). Main thread only.
class SupportCentre : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList faqItems READ faqItemsModel NOTIFY faqItemsChanged)
    Q_PROPERTY(bool showFAQ READ showFAQ NOTIFY faqItemsChanged)
    Q_PROPERTY(QStringList path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QVariantMap selectedFAQ READ selectedFAQModel NOTIFY selectedFAQChanged)
    Q_PROPERTY(bool hasSelectedFAQ READ hasSelectedFAQ NOTIFY selectedFAQChanged)
public:
    explicit SupportCentre(SupportCentreEnvironment environment, QObject *parent = nullptr);

    static SupportCentre &shared();
    // QML's instance is the shared one, owned by C++.
    static SupportCentre *create(QQmlEngine *, QJSEngine *);
    static void setShared(SupportCentre *centre);

    const QList<api::FAQItem> &faqItems() const { return m_faqItems; }
    bool showFAQ() const;
    QStringList path() const { return m_path; }
    void setPath(const QStringList &path);
    const std::optional<api::FAQItem> &selectedFAQ() const { return m_selected; }
    bool hasSelectedFAQ() const { return m_selected.has_value(); }

    // The screen came on screen, or its tab became active: reload the list, report the screen.
    Q_INVOKABLE void refreshOnAppear();
    Q_INVOKABLE void openChat();
    Q_INVOKABLE void selectFAQ(int index);
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void openManageSubscription();
    // The screen a path word pushes: "chat", "manage_subscription", "config_selection"; any
    // other word (letter case counts) an empty one.
    Q_INVOKABLE static QString destination(const QString &word);
    // The FAQ answer with its bold marks and links, outside text escaped first.
    Q_INVOKABLE static QString answerRichText(const QString &answer, bool dark);
    // A link in an FAQ answer: web and mail addresses open in the user's default application.
    Q_INVOKABLE static bool openLink(const QString &link);

    QVariantList faqItemsModel() const;
    QVariantMap selectedFAQModel() const;
    static QVariantMap faqModel(const api::FAQItem &item);

signals:
    void faqItemsChanged();
    void pathChanged();
    void selectedFAQChanged();
    // Asks the tab's owner to push the screen of `word` ("chat", "manage_subscription").
    void pushRequested(const QString &word);
    // The user picked the support tab again in the tab bar: the list goes back to its top.
    void scrollToTopRequested();

private:
    void track(const QMap<QString, QString> &parameters);
    void setSelected(std::optional<api::FAQItem> item);

    SupportCentreEnvironment m_env;
    QList<api::FAQItem> m_faqItems;
    QStringList m_path;
    std::optional<api::FAQItem> m_selected;
};

} // namespace support
