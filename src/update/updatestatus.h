#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QUrl>

#include "ui/overlay/overlaydialog.h"

#include <functional>

namespace update {

class AppUpdater;
class AppVersionChecker;

// What the update views show and do: the updater's state worded for the screen and its progress
// block, the version checker's prompt, and the buttons' actions. Views only bind to it. Main thread.
class UpdateStatus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The updater.
    Q_PROPERTY(bool inProgress READ inProgress NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY stateChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY stateChanged) // -1: no measurable progress
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(QString shortLabel READ shortLabel NOTIFY stateChanged)
    Q_PROPERTY(QString bannerTitle READ bannerTitle NOTIFY stateChanged)
    Q_PROPERTY(QString detailText READ detailText NOTIFY stateChanged)
    Q_PROPERTY(bool hasUpdateActivity READ hasUpdateActivity NOTIFY stateChanged)
    Q_PROPERTY(bool bannerHasAction READ bannerHasAction NOTIFY stateChanged)
    Q_PROPERTY(QString bannerActionTitle READ bannerActionTitle NOTIFY stateChanged)
    // The prompt.
    Q_PROPERTY(bool showForceScreen READ showForceScreen NOTIFY promptChanged)
    Q_PROPERTY(bool showSoftScreen READ showSoftScreen NOTIFY promptChanged)
    Q_PROPERTY(QString title READ title NOTIFY promptChanged)
    Q_PROPERTY(QString message READ message NOTIFY promptChanged)
    Q_PROPERTY(QString mainButton READ mainButton NOTIFY promptChanged)
    Q_PROPERTY(QString laterButton READ laterButton NOTIFY promptChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY promptChanged)
    Q_PROPERTY(QString webLink READ webLink NOTIFY promptChanged)
public:
    struct Environment {
        AppUpdater *updater = nullptr;
        AppVersionChecker *checker = nullptr;
        std::function<void(const QString &)> log;
        std::function<void(const QMap<QString, QString> &)> track;
        std::function<void(const QUrl &)> openUrl;
        // Shows the update dialog of a prompt that is neither blocking nor a full screen.
        std::function<void(ui::OverlayDialog)> present;
    };

    explicit UpdateStatus(Environment env, QObject *parent = nullptr);
    ~UpdateStatus() override;

    static UpdateStatus &shared();
    static void setShared(UpdateStatus *status);
    static UpdateStatus *create(QQmlEngine *, QJSEngine *);

    bool inProgress() const;
    bool failed() const;
    QString failureMessage() const;
    double fraction() const;
    QString statusText() const;
    QString shortLabel() const;
    QString bannerTitle() const;
    QString detailText() const;
    bool hasUpdateActivity() const;
    bool bannerHasAction() const;
    QString bannerActionTitle() const;

    bool showForceScreen() const;
    bool showSoftScreen() const;
    QString title() const;
    QString message() const;
    QString mainButton() const;
    QString laterButton() const;
    QString hint() const;
    QString webLink() const;

    // The update button of the force screen (also a retry after a failure) and of the soft screen.
    Q_INVOKABLE void updateTapped();
    Q_INVOKABLE void skipTapped();
    // The web button: the trimmed address, when it is one, goes to the browser after a log line.
    Q_INVOKABLE void openWebLink(const QString &link);
    // The address the web button would open; empty when there is none (no web button then).
    Q_INVOKABLE static QString webURL(const QString &link);

    // The dialog "app_soft_update" for the current prompt.
    ui::OverlayDialog softUpdateDialog();

    // The banner's actions.
    Q_INVOKABLE void bannerAction();
    Q_INVOKABLE void bannerClose();

signals:
    void stateChanged();
    void promptChanged();

private:
    void promptMayNeedDialog();

    Environment m_env;
    bool m_wasShown = false;
};

} // namespace update
