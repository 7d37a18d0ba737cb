#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantMap>

namespace update {
class AppUpdater;
}

namespace home {

// The update banner of the home screen over the application's updater: what it shows (see
// NoticeBanner::toMap) and what its buttons do. The application makes one and hands it to the home
// view. Main thread.
class UpdateBannerModel : public QObject {
    Q_OBJECT
    // The updater has something to say: an offer, a download, a ready update, a failure.
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QVariantMap banner READ banner NOTIFY changed)
public:
    explicit UpdateBannerModel(update::AppUpdater &updater, QObject *parent = nullptr);

    bool shown() const;
    QVariantMap banner() const;

    // The first button: start the offered update, install the ready one, or try again.
    Q_INVOKABLE void action();
    // The second button: postpone the ready update, or download a failed one through the website.
    Q_INVOKABLE void secondaryAction();
    // The close button: dismiss the offer or the failure, or cancel the download.
    Q_INVOKABLE void close();

signals:
    void changed();

private:
    bool webDownload() const;

    QPointer<update::AppUpdater> m_updater;
};

} // namespace home
