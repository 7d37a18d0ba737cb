/*
 * Passes diagnostic log calls to a store whose file work runs on a serial queue. Each call picks
 * up the current store and queue and posts a job, so writes, clearing and exports run in the order
 * they were posted. install() builds the store and its settings, first with defaults and again
 * whenever the environment is replaced. Results return through the main thread, and the coroutine
 * forms wrap the callback forms.
 */
#include "diagnostics/supportlog.h"

#include "diagnostics/supportlogstore.h"
#include "platform/bundle/bundleinfo.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/diagfolder/diagfolder.h"
#include "platform/paths/paths.h"
#include "platform/queue/serialqueue.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QPromise>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// What the log reads from the application group suite. Lives on the log's queue.
class GroupFlags {
public:
    explicit GroupFlags(platform::KeyValueStore *external) : m_external(external) {}

    qint64 value(const QString &key)
    {
        // Opened on the first read, so the file is touched from the queue and not by the thread
        // that installs the log. A missing key reads as 0, which leaves its switch off.
        if (!m_external && !m_own) {
            m_own = std::make_unique<platform::KeyValueStore>(
                platform::paths::groupContainer() +
                    QStringLiteral("/%1.defaults").arg(QLatin1String(platform::paths::kAppGroup)),
                platform::KeyValueStore::Sharing::Shared);
        }
        platform::KeyValueStore *store = m_external ? m_external : m_own.get();
        return store->intValue(key).value_or(0);
    }

private:
    platform::KeyValueStore *m_external;
    std::unique_ptr<platform::KeyValueStore> m_own;
};

// With an application object the call waits for that object's event loop. Without one it runs at
// once on the current thread, which for the callers here is the log's queue.
void onMainThread(std::function<void()> fn)
{
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    else
        fn();
}

// The atomics let log() run without taking the mutex. A null clock stands for the shared one.
struct State {
    std::atomic<platform::SerialQueue *> queue{nullptr};
    std::atomic<SupportLogStore *> store{nullptr};
    std::atomic<platform::Clock *> clock{nullptr};

    std::mutex mutex; // guards the members below
    std::unique_ptr<platform::ThreadQueue> ownQueue;
    std::vector<std::unique_ptr<SupportLogStore>> stores; // the current one last
    std::vector<SupportLogStore *> onOwnQueue;            // stores whose work runs on ownQueue
    std::vector<std::shared_ptr<GroupFlags>> flags;
    std::function<QString()> deviceId;
};

// Declared early because install() registers it, while its body needs state().
void shutDownOwnQueue();

// Makes a new store for `env` and puts it in use; empty or null settings take their defaults.
// Earlier stores and flags are kept, since queued jobs hold plain pointers to stores.
void install(State &s, const SupportLog::Environment &env)
{
    std::lock_guard lock(s.mutex);
    platform::SerialQueue *queue = env.queue;
    if (!queue) {
        if (!s.ownQueue) {
            s.ownQueue = std::make_unique<platform::ThreadQueue>(QStringLiteral("ru.velmora.supportlog"));
            // Registered together with the one creation of the queue, so it runs once, when the
            // application object is destroyed.
            qAddPostRoutine(shutDownOwnQueue);
        }
        queue = s.ownQueue.get();
    }
    auto flags = std::make_shared<GroupFlags>(env.groupDefaults);
    SupportLogStore::Options options;
    options.directory = env.logsDirectory.isEmpty()
                            ? platform::paths::applicationSupport() + QStringLiteral("/support_logs")
                            : env.logsDirectory;
    options.exportDirectory = env.exportDirectory.isEmpty() ? platform::paths::runtime() : env.exportDirectory;
    options.clock = env.clock; // none: the shared clock at each use
    // Both switches must be on. The values are read at each call, and the captured pointer keeps
    // the flags alive for the store.
    options.diagFlags = [flags] {
        return flags->value(QStringLiteral("iosFixes.diagRecorderEnabled")) > 0 &&
               flags->value(QStringLiteral("iosFixes.dpiDiag")) > 0;
    };
    options.exportRawEnabled = [flags] {
        return flags->value(QStringLiteral("iosFixes.diagRecorderEnabled")) >= 1 &&
               flags->value(QStringLiteral("iosFixes.diagExportRaw")) > 0;
    };
    options.tunnelDiagDirectory = env.tunnelDiagDirectory ? env.tunnelDiagDirectory : &platform::tunnelDiagFolder;

    // A store that is replaced may still have work queued; it stays alive with the process.
    s.stores.push_back(std::make_unique<SupportLogStore>(std::move(options)));
    if (queue == s.ownQueue.get()) s.onOwnQueue.push_back(s.stores.back().get());
    s.flags.push_back(flags);
    s.clock.store(env.clock);
    s.store.store(s.stores.back().get());
    // Published after the store, and log() reads the queue before the store: a thread that sees
    // the new queue there also sees the new store.
    s.queue.store(queue);
}

// The state is created once with the default environment and never destroyed, so it is still there
// for the shutdown routine.
State &state()
{
    static State *s = [] {
        auto *created = new State;
        install(*created, {});
        return created;
    }();
    return *s;
}

void shutDownOwnQueue()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (!s.ownQueue) return;
    // Lines already queued are written before the thread stops.
    for (SupportLogStore *store : s.onOwnQueue)
        s.ownQueue->post([store] { store->flush(); });
    s.ownQueue->stop();
}

} // namespace

void SupportLog::log(Event event, const QString &message)
{
    State &s = state();
    platform::Clock *clock = s.clock.load(std::memory_order_acquire);
    // The time is taken on the calling thread, so a line carries the moment of the event even when
    // the queue is behind.
    const QDateTime now = (clock ? *clock : platform::Clock::shared()).now();
    platform::SerialQueue *queue = s.queue.load(std::memory_order_acquire);
    SupportLogStore *store = s.store.load(std::memory_order_acquire);
    queue->post([store, queue, now, event, message] {
        store->write(now, event, message);
        // Posted as a job of its own, the flush goes behind the lines already waiting instead of
        // running within this write.
        if (store->takeFlushRequest()) queue->post([store] { store->flush(); });
    });
}

void SupportLog::clearAll(std::function<void()> completion)
{
    State &s = state();
    SupportLogStore *store = s.store.load();
    s.queue.load()->post([store, completion = std::move(completion)] {
        // Flushing comes first so that pending lines go away with the files instead of being
        // written after the removal.
        store->flush();
        store->removeAllFiles();
        if (completion) onMainThread(completion);
    });
}

QCoro::Task<> SupportLog::clearAll()
{
    // Shared because std::function needs a copyable callable and QPromise can only be moved.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    clearAll([promise] { promise->finish(); });
    co_await done;
}

QString SupportLog::exportHeader()
{
    // The provider is copied under the lock but called outside it; one that calls back into
    // setDeviceIdProvider() would otherwise block on the mutex.
    std::function<QString()> provider;
    {
        State &s = state();
        std::lock_guard lock(s.mutex);
        provider = s.deviceId;
    }
    QString id = provider ? provider() : QString();
    if (id.isEmpty()) id = QStringLiteral("unknown");

    const platform::BundleInfo &bundle = platform::BundleInfo::shared();
    const auto os = bundle.osVersion();
    QString machine = bundle.machine();
    if (machine.isEmpty()) machine = QStringLiteral("unknown");
    // All values go in with one arg() call, so a "%2" inside the id stays text and is not
    // replaced.
    return QStringLiteral("ID: %1\nApp: Linux %2 (%3), OS %4.%5.%6, %7\n")
        .arg(id, platform::currentAppVersion(), bundle.buildVersion().value_or(QStringLiteral("?")),
             QString::number(os.major), QString::number(os.minor), QString::number(os.patch), machine);
}

void SupportLog::exportSnapshot(QString header, std::function<void(Snapshot)> completion)
{
    State &s = state();
    SupportLogStore *store = s.store.load();
    s.queue.load()->post([store, header = std::move(header), completion = std::move(completion)] {
        // Lines logged before this call are ahead in the queue, and the flush brings them into the
        // export.
        store->flush();
        Snapshot snapshot = store->buildExport(header);
        if (completion) onMainThread([completion, snapshot = std::move(snapshot)] { completion(snapshot); });
    });
}

QCoro::Task<SupportLog::Snapshot> SupportLog::exportSnapshot(QString header)
{
    auto promise = std::make_shared<QPromise<Snapshot>>();
    QFuture<Snapshot> done = promise->future();
    promise->start();
    exportSnapshot(std::move(header), [promise](Snapshot snapshot) {
        // The result must be added before finish(), because a finished promise takes no more
        // results.
        promise->addResult(std::move(snapshot));
        promise->finish();
    });
    co_return co_await done;
}

void SupportLog::setDeviceIdProvider(std::function<QString()> provider)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.deviceId = std::move(provider);
}

// Affects later calls only; jobs already posted finish on the store they captured. As the first
// use of the log, it installs the defaults and then this environment.
void SupportLog::setEnvironment(const Environment &environment)
{
    install(state(), environment);
}
