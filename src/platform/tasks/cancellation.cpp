#include "platform/tasks/cancellation.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace platform {

namespace detail {
struct CancelState {
    std::mutex mutex;
    bool cancelled = false;
    std::uint64_t nextId = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;

    void remove(std::uint64_t id)
    {
        std::lock_guard lock(mutex);
        std::erase_if(callbacks, [id](const auto &c) { return c.first == id; });
    }
};
} // namespace detail

CancelRegistration &CancelRegistration::operator=(CancelRegistration &&o) noexcept
{
    if (this != &o) {
        reset();
        m_state = std::move(o.m_state);
        m_id = std::exchange(o.m_id, 0);
    }
    return *this;
}

void CancelRegistration::reset()
{
    if (auto s = m_state.lock(); s && m_id) s->remove(m_id);
    m_state.reset();
    m_id = 0;
}

bool CancellationToken::isCancelled() const
{
    if (!m_state) return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

CancelRegistration CancellationToken::onCancel(std::function<void()> fn) const
{
    if (!m_state) return {};
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled) {
            const auto id = m_state->nextId++;
            m_state->callbacks.emplace_back(id, std::move(fn));
            return CancelRegistration(m_state, id);
        }
    }
    fn();
    return {};
}

CancellationSource::CancellationSource() : m_state(std::make_shared<detail::CancelState>()) {}

void CancellationSource::cancel()
{
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled) return;
        m_state->cancelled = true;
        callbacks.swap(m_state->callbacks);
    }
    for (auto &[id, fn] : callbacks)
        fn();
}

bool CancellationSource::isCancelled() const
{
    return CancellationToken(m_state).isCancelled();
}

QCoro::Task<bool> sleepFor(Duration delay, CancellationToken token, Scheduler &scheduler)
{
    if (token.isCancelled()) co_return false;
    // A named awaiter: g++ 12 destroys a temporary awaiter of `co_return co_await T{...}` twice,
    // which frees the shared state a pending cancel callback still uses.
    detail::RaceAwaiter awaiter{scheduler, delay, token};
    const bool elapsed = co_await awaiter;
    co_return elapsed;
}

namespace {
// The readable type name of the exception being handled.
QByteArray currentExceptionType()
{
    const std::type_info *type = abi::__cxa_current_exception_type();
    if (!type) return "unknown";
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                         &std::free);
    return status == 0 && readable ? QByteArray(readable.get()) : QByteArray(type->name());
}
} // namespace

void startTask(QObject *context, std::function<QCoro::Task<>()> fn, const char *name)
{
    QObject *target = context ? context : QCoreApplication::instance();
    QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    // Named now: the context may be gone when the task ends.
    QByteArray taskName = name ? QByteArray(name) : context ? QByteArray(context->metaObject()->className()) : "task";
    // The function object is kept alive until its task ends, so a coroutine lambda's captures
    // stay valid across its suspensions.
    auto holder = std::make_shared<std::function<QCoro::Task<>()>>(std::move(fn));
    QMetaObject::invokeMethod(
        target,
        [guard, guarded, holder, taskName] {
            if (guarded && !guard) return;
            [](std::shared_ptr<std::function<QCoro::Task<>()>> f, QByteArray name) -> QCoro::Task<> {
                // Nobody awaits a started task: an exception that ends it is logged here, or it is lost.
                try {
                    co_await (*f)();
                } catch (const std::exception &e) {
                    qWarning("task %s ended with an exception: %s", name.constData(), e.what());
                } catch (...) {
                    qWarning("task %s ended with an exception of type %s", name.constData(),
                             currentExceptionType().constData());
                }
            }(holder, taskName);
        },
        Qt::QueuedConnection);
}

} // namespace platform
