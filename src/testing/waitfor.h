#pragma once
// Waits for a task in a test, on a nested event loop, and hands back what it returned.
//
// A task that throws ends the test program at once, its error told with the place of the wait
// (under QTest: a failure of the running test function). QCoro::waitFor keeps such an error in a
// coroutine that nobody reads and waits on until CTest's time-out; tests use this wait instead.
// A test that expects an error awaits the task inside a coroutine of its own and catches it.

#include "api/models/apierror.h"
#include "platform/http/transport.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QString>
#include <QtGlobal>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform::testing {

namespace waitdetail {

// What a thrown error says: the client's own error values and the standard exceptions.
inline QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const api::APIError &e) {
        return QStringLiteral("service error %1: %2").arg(e.code, e.message);
    } catch (const platform::http::Error &e) {
        const char *domain = e.domain == platform::http::Error::Domain::Url            ? "URL error"
                             : e.domain == platform::http::Error::Domain::Cancellation ? "cancellation"
                                                                                       : "transport error";
        return QStringLiteral("%1 %2: %3").arg(QLatin1String(domain)).arg(e.code).arg(e.message);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("an exception of an unknown type");
    }
}

[[noreturn]] inline void threw(const std::exception_ptr &error, const char *file, int line, const char *function)
{
    QMessageLogger(file, line, function).fatal("the awaited task threw: %s", qUtf8Printable(describe(error)));
}

} // namespace waitdetail

// The place of the wait comes from the caller (std::source_location is not yet there for clang 14).
template <class T>
T waitFor(QCoro::Task<T> task, const char *file = __builtin_FILE(), int line = __builtin_LINE(),
          const char *function = __builtin_FUNCTION())
{
    QEventLoop loop;
    bool ended = false;
    std::exception_ptr error;
    [[maybe_unused]] std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    // Kept in a variable: the closure outlives the coroutine's suspensions.
    auto await = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                value.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        ended = true;
        loop.quit();
    };
    QCoro::Task<> running = await();
    if (!ended) loop.exec();
    if (error) waitdetail::threw(error, file, line, function);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

} // namespace platform::testing
