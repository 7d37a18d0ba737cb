// libcurl's entry points, wrapped: this binary's definitions come before the library's, and
// each calls the library's own after noting the call.

#define CURL_DISABLE_TYPECHECK
#include "curlcalls.h"

#include <curl/curl.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

namespace {

std::mutex s_lock;
std::set<std::thread::id> &seen()
{
    static std::set<std::thread::id> threads;
    return threads;
}
std::atomic<int> s_fromCallbacks{0};
std::atomic<int> s_afterCleanup{0};
std::atomic<bool> s_cleanedUp{false};
std::atomic<int> s_polls{0};
// Depth of the calls into libcurl that may run its callbacks, on this thread.
thread_local int t_inside = 0;

void note(bool changes)
{
    {
        std::lock_guard lock(s_lock);
        seen().insert(std::this_thread::get_id());
    }
    if (changes && t_inside > 0) ++s_fromCallbacks;
    if (s_cleanedUp) ++s_afterCleanup;
}

template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Inside {
    Inside() { ++t_inside; }
    ~Inside() { --t_inside; }
};

} // namespace

namespace curlcalls {

std::set<std::thread::id> threads()
{
    std::lock_guard lock(s_lock);
    return seen();
}

int changesFromCallbacks()
{
    return s_fromCallbacks;
}

int callsAfterCleanup()
{
    return s_afterCleanup;
}

int polls()
{
    return s_polls;
}

} // namespace curlcalls

extern "C" {

CURLcode curl_global_init(long flags)
{
    static const auto f = real<CURLcode (*)(long)>("curl_global_init");
    note(false);
    s_cleanedUp = false;
    return f(flags);
}

void curl_global_cleanup(void)
{
    static const auto f = real<void (*)()>("curl_global_cleanup");
    note(false);
    f();
    s_cleanedUp = true;
}

CURL *curl_easy_init(void)
{
    static const auto f = real<CURL *(*)()>("curl_easy_init");
    note(true);
    return f();
}

// Every option's value is a long, a pointer or a curl_off_t: one machine word, passed alike.
CURLcode curl_easy_setopt(CURL *easy, CURLoption option, ...)
{
    static const auto f = real<CURLcode (*)(CURL *, CURLoption, ...)>("curl_easy_setopt");
    va_list args;
    va_start(args, option);
    void *value = va_arg(args, void *);
    va_end(args);
    note(true);
    return f(easy, option, value);
}

void curl_easy_cleanup(CURL *easy)
{
    static const auto f = real<void (*)(CURL *)>("curl_easy_cleanup");
    note(true);
    f(easy);
}

CURLMcode curl_multi_add_handle(CURLM *multi, CURL *easy)
{
    static const auto f = real<CURLMcode (*)(CURLM *, CURL *)>("curl_multi_add_handle");
    note(true);
    return f(multi, easy);
}

CURLMcode curl_multi_remove_handle(CURLM *multi, CURL *easy)
{
    static const auto f = real<CURLMcode (*)(CURLM *, CURL *)>("curl_multi_remove_handle");
    note(true);
    return f(multi, easy);
}

CURLMcode curl_multi_cleanup(CURLM *multi)
{
    static const auto f = real<CURLMcode (*)(CURLM *)>("curl_multi_cleanup");
    note(true);
    return f(multi);
}

CURLSHcode curl_share_cleanup(CURLSH *share)
{
    static const auto f = real<CURLSHcode (*)(CURLSH *)>("curl_share_cleanup");
    note(true);
    return f(share);
}

CURLMcode curl_multi_perform(CURLM *multi, int *running)
{
    static const auto f = real<CURLMcode (*)(CURLM *, int *)>("curl_multi_perform");
    note(false);
    Inside inside;
    return f(multi, running);
}

CURLMcode curl_multi_socket_action(CURLM *multi, curl_socket_t socket, int events, int *running)
{
    static const auto f = real<CURLMcode (*)(CURLM *, curl_socket_t, int, int *)>("curl_multi_socket_action");
    note(false);
    Inside inside;
    return f(multi, socket, events, running);
}

CURLMcode curl_multi_poll(CURLM *multi, struct curl_waitfd extra[], unsigned extraCount, int timeoutMs, int *ready)
{
    static const auto f = real<CURLMcode (*)(CURLM *, struct curl_waitfd[], unsigned, int, int *)>("curl_multi_poll");
    note(false);
    ++s_polls;
    return f(multi, extra, extraCount, timeoutMs, ready);
}

CURLcode curl_easy_getinfo(CURL *easy, CURLINFO info, ...)
{
    static const auto f = real<CURLcode (*)(CURL *, CURLINFO, ...)>("curl_easy_getinfo");
    va_list args;
    va_start(args, info);
    void *value = va_arg(args, void *);
    va_end(args);
    note(false);
    return f(easy, info, value);
}

} // extern "C"
