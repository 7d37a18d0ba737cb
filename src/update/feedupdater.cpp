/*
 * Runs one update cycle at a time: it fetches and parses the feed, picks a release, downloads the
 * package, has ArchiveInstaller stage it, and swaps it in once the user driver answers Install.
 * checkFeed leads to download, then unpack, askToInstall and install, with the driver's replies
 * deciding whether the chain goes on. setClients and a successful start must come before a check,
 * or runCycle returns at once. m_busy spans the cycle, and m_staged carries an unpacked release
 * over to a later one. Installer work goes to the worker if set, and its results come back through
 * onMain.
 */
#include "update/feedupdater.h"
#include "platform/http/requestlimits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <QXmlStreamReader>

namespace update {

namespace {

constexpr qint64 kMaxFeedBytes = 1024 * 1024;
constexpr qint64 kMaxPackageBytes = qint64(1) << 30;

// Runs `fn` on the main thread later, unless `context` is gone by then.
void onMain(QObject *context, std::function<void()> fn)
{
    // The call is queued even when the caller is already on the main thread, so without a worker
    // the result still arrives after unpack or install has returned. Calls posted by one job run
    // in the order posted, which puts its progress reports before its result.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard = QPointer<QObject>(context), fn = std::move(fn)] {
            if (guard) fn();
        },
        Qt::QueuedConnection);
}

int errorFor(ArchiveInstaller::Failure failure)
{
    using F = ArchiveInstaller::Failure;
    // There is no default, so a compiler that warns about unhandled enumerators points here when a
    // Failure is added; the return after the switch covers a value outside the enumerators.
    switch (failure) {
    case F::BadSignature:
    case F::ForeignSigner:
        return UpdateErrorCode::SignatureFailed;
    case F::NoAccess:
    case F::NoSpace: // the folder cannot take the new program either; the message says why
    case F::PackageManaged:
    case F::ForeignFiles:
        return UpdateErrorCode::LocationNotWritable;
    case F::NotInstalled:
        return UpdateErrorCode::LocationUnsupported;
    case F::SwapFailed:
        return UpdateErrorCode::InstallFailed;
    case F::EndedShort:
        return UpdateErrorCode::DownloadFailed;
    case F::CannotOpen:
    case F::Damaged:
    case F::NoApplication:
        return UpdateErrorCode::ExtractionFailed;
    }
    return UpdateErrorCode::InstallFailed;
}

} // namespace

FeedUpdater::FeedUpdater(Options options, QObject *parent) : UpdateFramework(parent), m_options(std::move(options)) {}

FeedUpdater::~FeedUpdater()
{
    m_cancel.cancel();
}

void FeedUpdater::setClients(UpdateUserDriver *driver, UpdateDelegate *delegate)
{
    m_driver = driver;
    m_delegate = delegate;
}

// Refuses in this order: no installed program, a package-managed folder, no signing key. Other
// reasons the installer may have for refusing, such as NoAccess, do not stop the start.
bool FeedUpdater::start(QString *error)
{
    const ArchiveInstaller installer(m_options.installer);
    if (!installer.isInstalledProgram()) {
        if (error) *error = QStringLiteral("not an installed program folder");
        return false;
    }
    // The package manager brings its updates; nothing is looked for here.
    if (installer.refusal() == ArchiveInstaller::Failure::PackageManaged) {
        if (error) *error = ArchiveInstaller::text(ArchiveInstaller::Failure::PackageManaged);
        return false;
    }
    if (m_options.installer.publicKeys.isEmpty()) {
        if (error) *error = QStringLiteral("no update signing key in this build");
        return false;
    }
    m_started = true;
    emit canCheckForUpdatesChanged();
    return true;
}

bool FeedUpdater::canCheckForUpdates() const
{
    return m_started && !m_busy;
}

void FeedUpdater::setBusy(bool busy)
{
    if (m_busy == busy) return;
    m_busy = busy;
    emit canCheckForUpdatesChanged();
}

void FeedUpdater::checkForUpdates()
{
    runCycle(CheckKind::UserInitiated);
}

void FeedUpdater::checkForUpdatesInBackground()
{
    runCycle(CheckKind::Background);
}

void FeedUpdater::runCycle(CheckKind kind)
{
    // A check asked for while a cycle runs is dropped, not queued.
    if (!canCheckForUpdates() || !m_driver || !m_delegate) return;
    setBusy(true);
    if (kind == CheckKind::UserInitiated) m_driver->beginUserInitiatedCheck([] {});
    platform::startTask(this, [this, kind]() -> QCoro::Task<> { co_await checkFeed(kind); });
}

void FeedUpdater::finish(CheckKind kind, const std::optional<UpdateError> &error)
{
    // Busy is cleared first, so the delegate may start the next check from inside
    // handleUpdateCycleFinished, for example to retry through a mirror.
    setBusy(false);
    if (m_delegate) m_delegate->handleUpdateCycleFinished(kind, error);
}

void FeedUpdater::fail(CheckKind kind, const UpdateError &error)
{
    if (m_driver) m_driver->handleUpdaterError(error, [] {});
    finish(kind, error);
}

QCoro::Task<> FeedUpdater::checkFeed(CheckKind kind)
{
    QPointer<FeedUpdater> self(this);
    const QUrl url(m_delegate->feedURLString());
    // Stays empty for a URL that is not https, no transport, a failed request, a status outside
    // 200 to 299, or text that parseFeed rejects. A valid feed without items gives an empty list
    // instead and ends as NoUpdate.
    std::optional<QList<FeedItem>> items;
    if (url.scheme() == QLatin1String("https") && m_options.transport) {
        platform::http::Request request;
        request.url = url;
        request.maxBodyBytes = kMaxFeedBytes;
        platform::http::RequestBudget(platform::http::limits::kUpdateFeed, platform::Clock::shared()).apply(request);
        const platform::CancellationToken token = m_cancel.token();
        auto sending = m_options.transport->send(request, token);
        const platform::http::Result result = co_await sending;
        if (!self) co_return;
        if (result.ok() && result.response().status >= 200 && result.response().status <= 299)
            items = parseFeed(result.response().body);
    }
    if (!items) {
        // A feed that fails in the background is not the user's business; the delegate decides
        // about a retry through the mirror.
        const UpdateError error = UpdateError::make(UpdateErrorCode::FeedFailed, QStringLiteral("the feed failed"));
        if (kind == CheckKind::Background)
            finish(kind, error);
        else
            fail(kind, error);
        co_return;
    }
    const auto item = newestItem(*items, m_options.currentVersion, m_delegate->allowedChannels());
    if (!item) {
        const UpdateError none = UpdateError::make(UpdateErrorCode::NoUpdate, QStringLiteral("no update"));
        if (kind == CheckKind::UserInitiated) m_driver->handleNoUpdateFound(none, [] {});
        finish(kind, none);
        co_return;
    }
    // A release unpacked in an earlier cycle is offered as Installing, and Install then goes
    // straight to the swap. If the feed now leads to another version, say 3.2.0 while 3.1.0 is
    // staged, that one is downloaded instead.
    const bool staged = m_staged && m_staged->version == item->version;
    m_driver->presentFoundUpdate(*item, staged ? UpdateStage::Installing : UpdateStage::NotDownloaded,
                                 [self, item = *item, kind, staged](UpdateChoice choice) {
                                     if (!self) return;
                                     if (choice != UpdateChoice::Install) {
                                         self->finish(kind, std::nullopt);
                                     } else if (staged) {
                                         self->install(item, kind);
                                     } else {
                                         platform::startTask(self, [self, item, kind]() -> QCoro::Task<> {
                                             co_await self->download(item, kind);
                                         });
                                     }
                                 });
}

QCoro::Task<> FeedUpdater::download(FeedItem item, CheckKind kind)
{
    QPointer<FeedUpdater> self(this);
    m_driver->beginDownload([] {});
    const QString folder = m_options.downloadFolder.isEmpty() ? QDir::tempPath() : m_options.downloadFolder;
    const QString path =
        QDir(folder).filePath(QStringLiteral("Velmora-update-") +
                              QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".update"));
    // Shared ownership with the request's callbacks keeps the file and the flags below alive while
    // the transport holds them, even after the updater is gone.
    auto file = std::make_shared<QFile>(path);
    // NewOnly makes the open fail if the path exists, so a file or link already there is not
    // written to; the UUID keeps separate downloads apart.
    if (!QDir().mkpath(folder) || !file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        fail(kind, UpdateError::make(UpdateErrorCode::DownloadFailed, QStringLiteral("cannot save the download")));
        co_return;
    }
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    auto writeFailed = std::make_shared<bool>(false);
    auto reported = std::make_shared<qint64>(0);
    auto announced = std::make_shared<bool>(false);

    platform::http::Request request;
    request.url = item.archiveUrl;
    request.maxBodyBytes = kMaxPackageBytes;
    platform::http::RequestBudget(platform::http::limits::kUpdatePackage, platform::Clock::shared()).apply(request);
    request.bodySink = [file, writeFailed](QByteArrayView chunk) {
        // A write that falls short sets the flag and the remaining chunks are dropped. The sink
        // returns nothing, so the flag is looked at once the transfer is over.
        if (!*writeFailed && !chunk.isEmpty() && file->write(chunk.data(), chunk.size()) != chunk.size())
            *writeFailed = true;
    };
    request.progress = [self, reported, announced](qint64 received, qint64 expected) {
        if (!self || !self->m_driver) return;
        if (!*announced && expected > 0) {
            *announced = true;
            self->m_driver->setExpectedLength(std::uint64_t(expected));
        }
        // `received` is a running total, while the driver takes increments: totals of 1000 and
        // then 2500 are reported as 1000 and 1500. A total that has not grown is ignored.
        if (received > *reported) {
            self->m_driver->addReceivedBytes(std::uint64_t(received - *reported));
            *reported = received;
        }
    };
    // Packages come over https only. (No co_await inside a conditional expression, and named
    // locals for its operands: g++ 12 may destroy their temporaries twice.)
    platform::http::Result result(platform::http::Error::url(platform::http::UrlError::UnsupportedURL));
    // Another scheme leaves the UnsupportedURL error in `result`, and the common failure path
    // below removes the file. That also covers an informationOnly item, which newestItem lets
    // through without an https URL.
    if (item.archiveUrl.scheme() == QLatin1String("https")) {
        const platform::CancellationToken token = m_cancel.token();
        auto sending = m_options.transport->send(request, token);
        result = co_await sending;
    }
    // QFile buffers writes and the installer reads the file by its path, so it is closed before
    // unpack. This comes ahead of the check of `self`, as the file must also go when the updater
    // is gone.
    file->close();
    if (!self) {
        QFile::remove(path);
        co_return;
    }
    if (!result.ok() || *writeFailed || result.response().status < 200 || result.response().status > 299) {
        QFile::remove(path);
        fail(kind, UpdateError::make(UpdateErrorCode::DownloadFailed, QStringLiteral("the download failed")));
        co_return;
    }
    unpack(item, path, kind);
}

void FeedUpdater::unpack(FeedItem item, QString path, CheckKind kind)
{
    m_driver->beginExtraction();
    ArchiveInstaller::Options installer = m_options.installer;
    QPointer<FeedUpdater> self(this);
    installer.progress = [self](double fraction) {
        onMain(self, [self, fraction] {
            if (self->m_busy && self->m_driver) self->m_driver->setExtractionProgress(fraction);
        });
    };
    auto work = [self, installer, path, item, kind] {
        const auto failure = ArchiveInstaller(installer).stage(path);
        QFile::remove(path);
        onMain(self, [self, failure, item, kind] {
            if (failure) {
                self->fail(kind, UpdateError::make(errorFor(*failure), ArchiveInstaller::text(*failure)));
                return;
            }
            // Set before the question, so that an answer other than Install leaves the release
            // ready for the next cycle.
            self->m_staged = item;
            self->askToInstall(item, kind);
        });
    };
    if (m_options.worker)
        m_options.worker->post(std::move(work));
    else
        work();
}

void FeedUpdater::askToInstall(FeedItem item, CheckKind kind)
{
    m_driver->readyToInstall([self = QPointer<FeedUpdater>(this), item, kind](UpdateChoice choice) {
        if (!self) return;
        if (choice == UpdateChoice::Install)
            self->install(item, kind);
        else
            self->finish(kind, std::nullopt); // the staged copy waits for the next go-ahead
    });
}

void FeedUpdater::install(FeedItem item, CheckKind kind)
{
    QPointer<FeedUpdater> self(this);
    auto work = [self, installer = m_options.installer, item, kind] {
        const auto failure = ArchiveInstaller(installer).swapIn();
        onMain(self, [self, failure, item, kind] {
            // Forgotten on success and failure alike, so a later check downloads the package again
            // instead of offering a staged copy that may be gone.
            self->m_staged.reset();
            if (failure) {
                self->fail(kind, UpdateError::make(errorFor(*failure), ArchiveInstaller::text(*failure)));
                return;
            }
            auto terminate = self->m_options.terminate;
            self->m_driver->beginInstalling(false, [terminate] {
                if (terminate) terminate();
            });
            auto relaunch = self->m_options.relaunch;
            // When the delegate answers true it keeps the callback and relaunches later itself;
            // when it answers false the relaunch happens here. Doing both would start the program
            // twice.
            if (!self->m_delegate->shouldPostponeRelaunch(item,
                                                          [relaunch] {
                                                              if (relaunch) relaunch();
                                                          }) &&
                relaunch)
                relaunch();
            // A successful install ends the cycle here without handleUpdateCycleFinished; failures
            // go through fail, which does call it.
            self->setBusy(false);
        });
    };
    if (m_options.worker)
        m_options.worker->post(std::move(work));
    else
        work();
}

// Streams through the XML with at most one item open in `current`. Element names are compared
// without their prefix, so velmora:version matches version. Text that is not well formed, or has
// no rss element, rejects the whole feed, including items already read.
std::optional<QList<FeedItem>> FeedUpdater::parseFeed(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    QList<FeedItem> items;
    std::optional<FeedItem> current;
    bool sawRss = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            if (name == QLatin1String("rss")) {
                sawRss = true;
            } else if (name == QLatin1String("item")) {
                current = FeedItem{};
            } else if (current) {
                // Only elements inside an item get this far, so the RSS channel element around the
                // items is not mistaken for an item's release channel.
                if (name == QLatin1String("version")) {
                    current->version = reader.readElementText().trimmed();
                } else if (name == QLatin1String("displayVersion")) {
                    current->displayVersion = reader.readElementText().trimmed();
                } else if (name == QLatin1String("channel")) {
                    current->channel = reader.readElementText().trimmed();
                } else if (name == QLatin1String("informationOnly")) {
                    // The presence of the element is what counts; its text is not read.
                    current->informationOnly = true;
                } else if (name == QLatin1String("description")) {
                    // readElementText raises an error on a child element, so release notes must
                    // carry their HTML escaped or as CDATA, or the whole feed is refused.
                    current->description = reader.readElementText();
                } else if (name == QLatin1String("enclosure")) {
                    const auto attrs = reader.attributes();
                    current->archiveUrl = QUrl(attrs.value(QLatin1String("url")).toString().trimmed());
                    current->length = attrs.value(QLatin1String("length")).toULongLong();
                }
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item") && current) {
            if (current->displayVersion.isEmpty()) current->displayVersion = current->version;
            // Without a version an item cannot be ordered, so it is dropped; the rest of the feed
            // stays valid.
            if (!current->version.isEmpty()) items << *current;
            current.reset();
        }
    }
    if (reader.hasError() || !sawRss) return std::nullopt;
    return items;
}

// Compares part by part as numbers, with missing parts as 0: 3.10.0 is newer than 3.9.2 since 10
// is more than 9, and 3.1 equals 3.1.0. A part that is not a plain number also counts as 0, so
// 3.1.0-beta equals 3.1.0.
int FeedUpdater::compareVersions(const QString &a, const QString &b)
{
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const qulonglong x = i < pa.size() ? pa[i].toULongLong() : 0;
        const qulonglong y = i < pb.size() ? pb[i].toULongLong() : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Feed order does not matter, except that the first of two equal versions wins. With 3.0.0 running
// and items 3.1.0, 3.3.0 on a channel that is not allowed, and 3.2.0, the result is 3.2.0.
std::optional<FeedItem> FeedUpdater::newestItem(const QList<FeedItem> &items, const QString &current,
                                                const QSet<QString> &channels)
{
    std::optional<FeedItem> best;
    for (const FeedItem &item : items) {
        if (!item.channel.isEmpty() && !channels.contains(item.channel)) continue;
        // Only packages served over https are offered for download.
        if (!item.informationOnly && item.archiveUrl.scheme() != QLatin1String("https")) continue;
        if (compareVersions(item.version, current) <= 0) continue;
        if (!best || compareVersions(item.version, best->version) > 0) best = item;
    }
    return best;
}

} // namespace update
