/*
 * Drives two ways of updating the program through one state value: the update component, which
 * reports here through callbacks, and a direct archive download. Component reports move the state
 * from checking through downloading and extracting to ready, where the component's reply is kept
 * until the user installs or postpones. The direct way goes from an offer to runDownload,
 * beginMsiInstall and finishMsiInstall, with m_directRunning keeping new checks out meanwhile.
 * Work put off to a later turn goes through a QPointer, because the updater may be gone by then.
 */
#include "update/appupdater.h"
#include "platform/http/requestlimits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <QUuid>

#include <utility>

namespace update {

namespace {
AppUpdater *g_sharedUpdater = nullptr;
using Kind = AppUpdateState::Kind;
// 1 << 30 is 1,073,741,824 bytes (1 GiB), the largest body a direct download accepts.
constexpr qint64 kMaxArchiveBytes = qint64(1) << 30;
} // namespace

AppUpdater::AppUpdater(Environment env, QObject *parent) : QObject(parent), m_env(std::move(env))
{
    if (auto *fw = m_env.framework) {
        fw->setClients(this, this);
        // The flag follows the component; the copy is made on a later turn, like every report
        // that arrives from outside the updater's own call.
        auto follow = [self = QPointer<AppUpdater>(this), fw] {
            // The value is read when the signal arrives and applied a turn later; self as the
            // timer's context drops the call if the updater is destroyed in between.
            const bool can = fw->canCheckForUpdates();
            QTimer::singleShot(0, self.data(), [self, can] {
                if (self) self->setCanCheck(can);
            });
        };
        connect(fw, &UpdateFramework::canCheckForUpdatesChanged, this, follow);
        // The signal tells only of later changes, so the starting value is fetched once by hand.
        follow();
    }
}

AppUpdater::~AppUpdater()
{
    // A direct download may still be waiting in runDownload; the cancel ends its transfer, and the
    // coroutine then finds its QPointer null and removes the partial file.
    m_downloadCancelSource.cancel();
    // Another updater may have been installed since, and that one must stay.
    if (g_sharedUpdater == this) g_sharedUpdater = nullptr;
}

AppUpdater &AppUpdater::shared()
{
    // setShared() must have run first; hasShared() is the test for callers that cannot be sure of
    // it.
    Q_ASSERT(g_sharedUpdater);
    return *g_sharedUpdater;
}

void AppUpdater::setShared(AppUpdater *updater)
{
    g_sharedUpdater = updater;
}

bool AppUpdater::hasShared()
{
    return g_sharedUpdater != nullptr;
}

// Emits even when the new state equals the old one, unlike the two setters below, which stay
// silent without a change.
void AppUpdater::setState(AppUpdateState state)
{
    m_state = std::move(state);
    emit stateChanged();
}

void AppUpdater::setPostponedVersion(std::optional<QString> version)
{
    if (m_postponedVersion == version) return;
    m_postponedVersion = std::move(version);
    emit postponedVersionChanged();
}

void AppUpdater::setCanCheck(bool can)
{
    if (m_canCheck == can) return;
    m_canCheck = can;
    emit canCheckChanged();
}

// Runs fn after the delay unless the updater has been destroyed by then, which is why callers may
// capture a bare this in fn.
void AppUpdater::later(platform::Duration delay, std::function<void()> fn)
{
    platform::Scheduler &scheduler = m_env.scheduler ? *m_env.scheduler : platform::Scheduler::shared();
    scheduler.schedule(delay, [self = QPointer<AppUpdater>(this), fn = std::move(fn)] {
        if (self) fn();
    });
}

void AppUpdater::start()
{
    if (!m_env.framework) return;
    // A component that fails to start is not asked for a background check.
    if (!m_env.framework->start()) return;
    if (m_env.framework->automaticallyChecksForUpdates()) m_env.framework->checkForUpdatesInBackground();
}

// ---- feed and channels ----

std::optional<QString> AppUpdater::mirrorFeedURL() const
{
    const QString domain = (m_env.mainDomain ? m_env.mainDomain() : QString()).trimmed();
    if (domain.isEmpty() || !domain.startsWith(QLatin1String("https://"))) return std::nullopt;
    if (domain.endsWith(QLatin1Char('/'))) return domain + QStringLiteral("linux/appcast.xml");
    return domain + QStringLiteral("/linux/appcast.xml");
}

QString AppUpdater::feedURLString()
{
    if (m_useMirrorForNextCheck) {
        // The request for the mirror is good for one call: it is cleared even if no mirror can be
        // built, so the following check uses the built-in feed again.
        m_useMirrorForNextCheck = false;
        if (const auto mirror = mirrorFeedURL()) return *mirror;
    }
    return m_env.builtInFeedUrl;
}

QSet<QString> AppUpdater::allowedChannels()
{
    // The marker file's existence alone counts, not its content, and it is looked up on each call,
    // so adding or removing it needs no restart.
    if (!m_env.betaMarkerPath.isEmpty() && QFileInfo::exists(m_env.betaMarkerPath)) return {QStringLiteral("beta")};
    return {};
}

QString AppUpdater::plainTextReleaseNotes(const QString &html)
{
    QString text = html;
    static const QRegularExpression br(QStringLiteral("<br\\s*/?>"));
    static const QRegularExpression blockEnd(QStringLiteral("</(p|li|h[1-6]|div)>"));
    static const QRegularExpression item(QStringLiteral("<li[^>]*>"));
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    // Order matters: breaks and block ends become newlines before the remaining tags are stripped,
    // and entities are decoded after that, so an escaped "&lt;b&gt;" survives as visible text. For
    // example "<ul><li>One</li><li>Two</li></ul>" becomes "• One", a newline and "• Two"; the
    // final trim removes the last newline.
    text.replace(br, QStringLiteral("\n"));
    text.replace(blockEnd, QStringLiteral("\n"));
    text.replace(item, QStringLiteral("\u2022 "));
    text.replace(tag, QString());
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    return text.trimmed();
}

QString AppUpdater::userMessage(const UpdateError &error)
{
    // The codes below have meaning only within the update error domain; the same number from
    // elsewhere must not pick one of these texts.
    if (error.domain != QLatin1String(kUpdateErrorDomain)) return QString::fromUtf8(UpdateText::kGeneric);
    switch (error.code) {
    case 4:
    case 1002:
    case 2001:
        return QString::fromUtf8(UpdateText::kNoConnection);
    case 1003:
    case 1005:
        // The component says why the program folder was refused.
        return error.message.isEmpty() ? QString::fromUtf8(UpdateText::kNotReplaceable) : error.message;
    case 3001:
    case 3002:
        return QString::fromUtf8(UpdateText::kUpdateDamaged);
    case 4007:
    case 4008:
        return QString::fromUtf8(UpdateText::kCancelled);
    default:
        return QString::fromUtf8(UpdateText::kGeneric);
    }
}

bool AppUpdater::isConnectivityError(const UpdateError &error)
{
    // Only these two failures make handleUpdateCycleFinished try the mirror feed.
    return error.isUpdateError(UpdateErrorCode::FeedFailed) || error.isUpdateError(UpdateErrorCode::DownloadFailed);
}

// ---- reports of the update component ----

void AppUpdater::beginUserInitiatedCheck(std::function<void()> cancel)
{
    m_checkCancel = std::move(cancel);
    // Makes handleUpdaterError answer a failed check with a toast rather than a lasting failed
    // state.
    m_manualCheck = true;
    setState(AppUpdateState::checking());
}

// Answers the component's question about a found update. Each path either calls reply at once or,
// for an update already at the installing stage, stores it for installNow or postponeUpdate.
void AppUpdater::presentFoundUpdate(const FeedItem &item, UpdateStage stage, std::function<void(UpdateChoice)> reply)
{
    m_checkCancel = nullptr;
    m_pendingVersion = item.displayVersion;
    // An item without a description clears the notes left by an earlier one.
    m_releaseNotes = item.description ? std::optional<QString>(plainTextReleaseNotes(*item.description)) : std::nullopt;
    emit releaseNotesChanged();
    if (item.informationOnly) {
        // The failed state is set before the dismissal because dismissInstallation leaves that
        // state alone, so the text stays visible.
        setState(AppUpdateState::failed(QString::fromUtf8(UpdateText::kInformationOnly)));
        reply(UpdateChoice::Dismiss);
        return;
    }
    switch (stage) {
    case UpdateStage::NotDownloaded:
    case UpdateStage::Downloaded:
        // Fetching needs no consent: the user is asked only once the update is ready to install.
        reply(UpdateChoice::Install);
        return;
    case UpdateStage::Installing:
        m_installReply = std::move(reply);
        setPostponedVersion(std::nullopt);
        setState(AppUpdateState::readyToInstall(m_pendingVersion));
        installIfRequested();
        return;
    }
    reply(UpdateChoice::Dismiss);
}

void AppUpdater::applyReleaseNotes(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(data);
    // QStringDecoder converts while the QString is being built, so the error flag means something
    // only after that. Invalid UTF-8 leaves the earlier notes in place.
    if (decoder.hasError()) return;
    m_releaseNotes = plainTextReleaseNotes(text);
    emit releaseNotesChanged();
}

void AppUpdater::handleNoUpdateFound(const UpdateError &, std::function<void()> acknowledge)
{
    m_checkCancel = nullptr;
    setState(AppUpdateState::upToDate());
    if (m_env.toast) m_env.toast(QStringLiteral("У вас последняя версия"), false);
    if (acknowledge) acknowledge();
}

void AppUpdater::handleUpdaterError(const UpdateError &error, std::function<void()> acknowledge)
{
    // The callbacks belong to the session that has just failed and must not be called later.
    m_installReply = nullptr;
    m_downloadCancel = nullptr;
    m_checkCancel = nullptr;
    const QString message = userMessage(error);
    const Kind k = m_state.kind;
    // A manual check that fails before any download goes back to idle with a toast. Code 2001
    // while checking gives the no-connection toast; the same code while downloading gives a failed
    // state with that text, which the banner can retry.
    if (m_manualCheck && k != Kind::Downloading && k != Kind::Extracting && k != Kind::Installing) {
        setState(AppUpdateState::idle());
        if (m_env.toast) m_env.toast(message, true);
    } else {
        setState(AppUpdateState::failed(message));
    }
    if (acknowledge) acknowledge();
}

void AppUpdater::cancelDownload()
{
    // The member is emptied before the call, so a second press, or a callback that leads back
    // here, finds nothing to cancel.
    if (auto cancel = std::exchange(m_downloadCancel, nullptr)) cancel();
}

void AppUpdater::bannerAction()
{
    switch (m_state.kind) {
    case Kind::Available:
        startMsiUpdate();
        break;
    case Kind::ReadyToInstall:
        installAvailableUpdate();
        break;
    case Kind::Failed:
        retryUpdate();
        break;
    default:
        break;
    }
}

void AppUpdater::beginDownload(std::function<void()> cancel)
{
    m_downloadCancel = std::move(cancel);
    // A total of 0 stands until the length is reported. With 1000 expected and pieces of 300 and
    // 200, the state goes 0/0, 0/1000, 300/1000, 500/1000.
    setState(AppUpdateState::downloading(m_pendingVersion, 0, 0));
}

void AppUpdater::setExpectedLength(std::uint64_t bytes)
{
    // A report that comes outside the downloading state is ignored, so it cannot bring that state
    // back.
    if (m_state.kind != Kind::Downloading) return;
    setState(AppUpdateState::downloading(m_state.version, m_state.received, bytes));
}

void AppUpdater::addReceivedBytes(std::uint64_t bytes)
{
    if (m_state.kind != Kind::Downloading) return;
    setState(AppUpdateState::downloading(m_state.version, m_state.received + bytes, m_state.total));
}

void AppUpdater::beginExtraction()
{
    // From here on there is no download left to cancel, and cancelDownload does nothing.
    m_downloadCancel = nullptr;
    setState(AppUpdateState::extracting(m_pendingVersion, 0));
}

void AppUpdater::setExtractionProgress(double fraction)
{
    setState(AppUpdateState::extracting(m_pendingVersion, fraction));
}

void AppUpdater::readyToInstall(std::function<void(UpdateChoice)> reply)
{
    // Same handling as the installing stage in presentFoundUpdate: keep the reply, forget any
    // postponement, then install at once if that was asked for.
    m_installReply = std::move(reply);
    setPostponedVersion(std::nullopt);
    setState(AppUpdateState::readyToInstall(m_pendingVersion));
    installIfRequested();
}

void AppUpdater::beginInstalling(bool applicationTerminated, std::function<void()> retryTerminating)
{
    setState(AppUpdateState::installing());
    // If the program is still running, the component is asked once more, 2 seconds later, to end
    // it.
    if (!applicationTerminated && retryTerminating)
        later(platform::Duration(2000), [retry = std::move(retryTerminating)] { retry(); });
}

void AppUpdater::dismissInstallation()
{
    m_installReply = nullptr;
    m_downloadCancel = nullptr;
    m_checkCancel = nullptr;
    m_manualCheck = false;
    m_autoInstallWhenReady = false;
    // An installation under way and a failure text both outlive the end of the component's
    // session; other states return to idle.
    if (m_state.kind != Kind::Installing && m_state.kind != Kind::Failed) setState(AppUpdateState::idle());
}

bool AppUpdater::shouldPostponeRelaunch(const FeedItem &, std::function<void()> relaunch)
{
    // Pending tunnel extras reach the running tunnel before the program is replaced.
    platform::startTask(this, [this, relaunch = std::move(relaunch)]() -> QCoro::Task<> {
        // The relaunch waits for the push to finish. Returning true tells the component that
        // relaunch will be called from this task instead of going ahead by itself.
        if (m_env.pushTunnelExtras) co_await m_env.pushTunnelExtras();
        relaunch();
    });
    return true;
}

void AppUpdater::handleUpdateCycleFinished(CheckKind check, const std::optional<UpdateError> &error)
{
    // Finding nothing new arrives as an error but is a normal end, so it triggers no mirror
    // attempt.
    if (error && error->isUpdateError(UpdateErrorCode::NoUpdate)) {
        m_mirrorRetryInFlight = false;
        if (check == CheckKind::UserInitiated) m_manualCheck = false;
        return;
    }
    if (error && check == CheckKind::Background) {
        // One mirror attempt per failure: the first background connectivity error sets both flags
        // and checks again; if that check fails too, the in-flight flag is still set, so the else
        // branch clears it and stops. A later background failure may then try the mirror afresh.
        if (!m_mirrorRetryInFlight && isConnectivityError(*error) && mirrorFeedURL()) {
            m_mirrorRetryInFlight = true;
            m_useMirrorForNextCheck = true;
            // The new check starts on a later turn, after this report has returned to the
            // component.
            later(platform::Duration(0), [this] {
                if (m_env.framework && m_env.framework->canCheckForUpdates())
                    m_env.framework->checkForUpdatesInBackground();
            });
        } else {
            m_mirrorRetryInFlight = false;
        }
        return;
    }
    m_mirrorRetryInFlight = false;
    if (check == CheckKind::UserInitiated) m_manualCheck = false;
}

void AppUpdater::installIfRequested()
{
    if (!m_autoInstallWhenReady) return;
    // Deferred so that the component's own call returns before its reply is used. installNow tests
    // the state again, as it may have changed by then.
    later(platform::Duration(0), [this] { installNow(); });
}

// ---- user actions ----

std::optional<QString> AppUpdater::packageManagedText() const
{
    return m_env.packageManaged ? m_env.packageManaged() : std::nullopt;
}

void AppUpdater::checkForUpdates()
{
    if (const auto text = packageManagedText(); text && !m_directRunning) {
        // A copy looked after by a package manager gets that explanation instead of a check.
        if (m_env.toast) m_env.toast(*text, true);
        return;
    }
    // One update at a time: nothing is checked while the direct update runs.
    if (m_directRunning || !m_env.framework || !m_env.framework->canCheckForUpdates()) return;
    // The old failure is cleared only once a check can really start; a refused request leaves it
    // on screen.
    if (m_state.kind == Kind::Failed) setState(AppUpdateState::idle());
    m_manualCheck = true;
    m_env.framework->checkForUpdates();
}

void AppUpdater::installAvailableUpdate()
{
    if (m_state.kind != Kind::ReadyToInstall) return;
    // With the VPN up the install waits for the user's confirmation, and without a confirmation
    // hook nothing is installed. The state is tested again in installNow because it may change
    // while the question is open.
    if (m_env.vpnUp && m_env.vpnUp()) {
        if (m_env.confirmInstall) {
            m_env.confirmInstall([self = QPointer<AppUpdater>(this)] {
                if (self) self->installNow();
            });
        }
        return;
    }
    installNow();
}

void AppUpdater::installNow()
{
    if (m_state.kind != Kind::ReadyToInstall || !m_installReply) return;
    // The reply is taken out of the member first, so it can be used only once.
    auto reply = std::move(m_installReply);
    m_installReply = nullptr;
    setPostponedVersion(std::nullopt);
    // Set before the reply, because dismissInstallation would turn a state that is still ready
    // back to idle.
    setState(AppUpdateState::installing());
    reply(UpdateChoice::Install);
}

// Installs without a further question. An update that is ready goes straight to installNow, past
// the VPN confirmation; otherwise a check starts and installIfRequested finishes the job when the
// update becomes ready.
void AppUpdater::installMandatoryUpdate()
{
    if (m_state.kind == Kind::ReadyToInstall) {
        m_autoInstallWhenReady = true;
        installNow();
        return;
    }
    if (m_state.kind == Kind::Failed) setState(AppUpdateState::idle());
    if (const auto text = packageManagedText(); text && !m_directRunning) {
        setState(AppUpdateState::failed(*text));
        return;
    }
    if (m_directRunning || !m_env.framework || !m_env.framework->canCheckForUpdates()) return;
    // Set only when a check really starts, so a refused request does not make some later update
    // install by itself.
    m_autoInstallWhenReady = true;
    m_manualCheck = true;
    m_env.framework->checkForUpdates();
}

void AppUpdater::postponeUpdate()
{
    if (m_state.kind != Kind::ReadyToInstall || !m_installReply) return;
    auto reply = std::move(m_installReply);
    m_installReply = nullptr;
    // The version stays recorded as postponed until an update is next ready or being installed,
    // which clears it.
    setPostponedVersion(m_pendingVersion);
    setState(AppUpdateState::idle());
    reply(UpdateChoice::Dismiss);
}

void AppUpdater::dismissFailure()
{
    if (m_state.kind == Kind::Failed) setState(AppUpdateState::idle());
}

void AppUpdater::retryUpdate()
{
    setState(AppUpdateState::idle());
    // A failed direct download keeps its address, so a retry fetches the same package; without an
    // address the retry is an ordinary check.
    if (m_msiURL)
        startMsiDownload(*m_msiURL);
    else
        checkForUpdates();
}

// ---- the direct archive update ----

std::optional<QUrl> AppUpdater::normalizedWebURL(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(QLatin1String("https://")) && !trimmed.startsWith(QLatin1String("http://")))
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

void AppUpdater::configureMsiUpdate(const QString &version, const QString &title, const QString &message,
                                    const QString &button, bool dismissible, const QString &url, const QString &webLink,
                                    std::function<void()> onDismiss)
{
    const Kind k = m_state.kind;
    // An offer arriving while an update is being fetched or installed is dropped, since it would
    // replace the address and version in use.
    if (k == Kind::Downloading || k == Kind::Extracting || k == Kind::Installing || m_directRunning) return;
    // The package is code about to be installed: over https only; any other address leaves the
    // offer to its web page.
    m_msiURL = normalizedWebURL(url);
    if (m_msiURL && m_msiURL->scheme() != QLatin1String("https")) m_msiURL.reset();
    m_msiVersion = version;
    m_msiWebLink = webLink;
    m_onAvailableDismissed = std::move(onDismiss);
    setState(AppUpdateState::available(version, title, message, button, dismissible));
}

void AppUpdater::clearMsiUpdate()
{
    // Withdraws the offer without calling its dismissal callback, which is only for
    // dismissAvailableUpdate. An update that has moved past the offer is left alone.
    if (m_state.kind != Kind::Available) return;
    m_msiURL.reset();
    m_msiWebLink.clear();
    m_onAvailableDismissed = nullptr;
    setState(AppUpdateState::idle());
}

void AppUpdater::dismissAvailableUpdate()
{
    if (m_state.kind != Kind::Available) return;
    if (auto callback = std::move(m_onAvailableDismissed)) {
        // A moved-from std::function has unspecified content, so it is emptied explicitly before
        // the callback runs.
        m_onAvailableDismissed = nullptr;
        callback();
    }
    m_onAvailableDismissed = nullptr;
    setState(AppUpdateState::idle());
}

void AppUpdater::startMsiUpdate()
{
    if (m_msiURL) {
        startMsiDownload(*m_msiURL);
        return;
    }
    openMsiWebLink();
}

void AppUpdater::openMsiWebLink()
{
    if (const auto url = normalizedWebURL(m_msiWebLink); url && m_env.openUrl) m_env.openUrl(*url);
}

void AppUpdater::startMsiDownload(const QUrl &url)
{
    // One update at a time: a second start while one runs is refused.
    const Kind k = m_state.kind;
    if (m_directRunning || k == Kind::Downloading || k == Kind::Extracting || k == Kind::Installing) return;
    if (const auto text = packageManagedText()) {
        setState(AppUpdateState::failed(*text));
        return;
    }
    // Set before the task starts, so a second start or a check is already refused.
    m_directRunning = true;
    setState(AppUpdateState::downloading(m_msiVersion, 0, 0));
    // Progress reports carry this number, and those from an earlier download no longer match and
    // are ignored.
    const quint64 generation = ++m_downloadGeneration;
    platform::startTask(this, [this, url, generation]() -> QCoro::Task<> { co_await runDownload(url, generation); });
}

void AppUpdater::updateMsiProgress(qint64 written, qint64 expected)
{
    if (m_state.kind != Kind::Downloading) return;
    // The state holds unsigned counts: an expected length of -1 would turn into
    // 18446744073709551615, so negative values become 0.
    setState(AppUpdateState::downloading(m_msiVersion, std::uint64_t(std::max<qint64>(written, 0)),
                                         std::uint64_t(std::max<qint64>(expected, 0))));
}

void AppUpdater::failDirect(const QString &text)
{
    m_directRunning = false;
    setState(AppUpdateState::failed(text));
}

// Fetches the package into a fresh file and hands it to beginMsiInstall; each failure after the
// file is opened removes it. The address is taken by value because the coroutine outlives its
// caller's reference.
QCoro::Task<> AppUpdater::runDownload(QUrl url, quint64 generation)
{
    // The package is code we are about to install: it comes over https only, as the feed's do.
    if (!m_env.transport || url.scheme() != QLatin1String("https")) {
        failDirect(QString::fromUtf8(UpdateText::kDownloadFailed));
        co_return;
    }
    const QString folder = m_env.downloadFolder.isEmpty() ? QDir::tempPath() : m_env.downloadFolder;
    const QString path =
        QDir(folder).filePath(QStringLiteral("Velmora-update-") +
                              QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".update"));
    // Shared with the body sink, which keeps its own reference for as long as the request lives.
    auto file = std::make_shared<QFile>(path);
    // NewOnly makes the open fail if the path already exists, so no existing file is overwritten.
    if (!QDir().mkpath(folder) || !file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        failDirect(QString::fromUtf8(UpdateText::kSaveFailed));
        co_return;
    }
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    auto writeFailed = std::make_shared<bool>(false);

    platform::http::Request request;
    request.url = url;
    request.maxBodyBytes = kMaxArchiveBytes;
    platform::http::RequestBudget(platform::http::limits::kUpdatePackage, platform::Clock::shared()).apply(request);
    request.bodySink = [file, writeFailed](QByteArrayView chunk) {
        // The sink returns nothing, so a short write is only noted here and turned into an error
        // after the transfer. Later chunks are skipped, as the file already has a gap.
        if (*writeFailed || chunk.isEmpty()) return;
        if (file->write(chunk.data(), chunk.size()) != chunk.size()) *writeFailed = true;
    };
    QPointer<AppUpdater> self(this);
    request.progress = [self, generation](qint64 received, qint64 expected) {
        if (self && self->m_downloadGeneration == generation) self->updateMsiProgress(received, expected);
    };
    // Each download gets a new source, as a cancelled one would stop the next transfer too.
    m_downloadCancelSource = platform::CancellationSource();
    // Named locals: g++ 12 may destroy temporaries of a co_await expression twice.
    const platform::CancellationToken token = m_downloadCancelSource.token();
    auto sending = m_env.transport->send(request, token);
    const platform::http::Result result = co_await sending;
    // Bytes held back until the close are written then: a close that fails (no room, say) cut
    // the package short.
    file->close();
    if (file->error() != QFileDevice::NoError) *writeFailed = true;
    // The updater may have been destroyed during the wait; members must not be touched before this
    // test, and only the local file is cleaned up.
    if (!self) {
        QFile::remove(path);
        co_return;
    }
    if (!result.ok()) {
        QFile::remove(path);
        failDirect(QString::fromUtf8(UpdateText::kDownloadFailed));
        co_return;
    }
    if (*writeFailed) {
        QFile::remove(path);
        failDirect(QString::fromUtf8(UpdateText::kSaveFailed));
        co_return;
    }
    const int status = result.response().status;
    // The body of an error answer, a 404 page for instance, has been written to the file like any
    // other, so the status must be tested before installing.
    if (status < 200 || status > 299) {
        QFile::remove(path);
        failDirect(QString::fromUtf8(UpdateText::kServerUnavailable));
        co_return;
    }
    beginMsiInstall(path);
}

void AppUpdater::beginMsiInstall(const QString &path)
{
    m_directRunning = true;
    setState(AppUpdateState::extracting(m_msiVersion, 0));
    // The hook is copied so that the work never reaches into the updater, which may be destroyed
    // while the queue is running it.
    auto install = m_env.installArchive;
    auto finish = [self = QPointer<AppUpdater>(this), path](std::optional<QString> error) {
        // The package is removed whether the install succeeded or not, before the result is
        // reported.
        QFile::remove(path);
        // The result goes through the application object to the main thread, and only there is the
        // QPointer tested and used.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, error] {
                if (self) self->finishMsiInstall(error);
            },
            Qt::QueuedConnection);
    };
    auto work = [install, path, finish] {
        // An empty result means success; with no install hook the outcome is the cannot-open text.
        finish(install ? install(path) : std::optional<QString>(QString::fromUtf8(UpdateText::kCannotOpen)));
    };
    if (m_env.installQueue)
        m_env.installQueue->post(std::move(work));
    else
        work();
}

void AppUpdater::finishMsiInstall(const std::optional<QString> &error)
{
    m_directRunning = false;
    if (error) {
        setState(AppUpdateState::failed(*error));
        return;
    }
    // The state says installing while the relaunch hook, if there is one, restarts the program.
    setState(AppUpdateState::installing());
    if (m_env.relaunch) m_env.relaunch();
}

} // namespace update
