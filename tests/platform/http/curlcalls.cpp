// libcurl's entry points (and the waits and TLS handshake steps it makes), wrapped: this binary's
// definitions come before the library's, and each calls the library's own after noting the call. libcurl's header is
// not included: its handles are passed on as plain pointers and its codes and options as ints (the same in calls).

#include "curlcalls.h"

#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

namespace {

// Not recursive, so callbacks handed in by a test are moved out under it and run after it is let
// go; they may then call wrapped functions themselves.
std::mutex s_lock;
// Built on first use, so a wrapped call made while static objects are still being set up finds it
// ready. Callers hold s_lock.
std::set<std::thread::id> &seen()
{
    static std::set<std::thread::id> threads;
    return threads;
}
std::atomic<int> s_fromCallbacks{0};
std::atomic<int> s_afterCleanup{0};
std::atomic<bool> s_cleanedUp{false};
std::atomic<int> s_polls{0};
// epoll_wait takes -1 for no limit, so -2 can mean that no wait has been seen yet.
std::atomic<int> s_lastPollLimit{-2};
std::atomic<int> s_handshakeSteps{0};
std::atomic<int> s_handshakesBegun{0};
std::atomic<int> s_easyHandles{0};
std::atomic<int> s_handlesAdded{0};
std::vector<std::string> s_names;                           // guarded by s_lock
std::vector<std::string> s_http2Requests;                   // guarded by s_lock
std::map<int, long> s_largest;                              // guarded by s_lock
std::map<std::string, std::vector<std::string>> s_resolved; // guarded by s_lock
std::atomic<int> s_socketActions{0};
std::function<void()> s_hold;    // guarded by s_lock
std::function<void()> s_atBatch; // guarded by s_lock
int s_batchReady = 0;            // guarded by s_lock
bool s_batchFound = false;       // guarded by s_lock
bool s_watchingAdd = false;      // guarded by s_lock
// Stays -1 until the add that follows a batch is seen.
std::atomic<int> s_actionsAtAdd{-1};
int s_addsLeft = 0;                // guarded by s_lock
std::function<void()> s_afterAdds; // guarded by s_lock
thread_local bool t_countSockets = false;
std::atomic<int> s_socketsCounted{0};
std::vector<std::chrono::steady_clock::time_point> s_shutdowns; // guarded by s_lock
std::atomic<int> s_multisCleanedUp{0};
// The descriptors of the connections' sockets open now (never destroyed: a descriptor may close
// as the process ends, after the static objects have gone), and the most open at once.
std::mutex s_connectionsLock;
std::set<int> &s_connections = *new std::set<int>; // guarded by s_connectionsLock
int s_mostConnections = 0;                         // guarded by s_connectionsLock
// Depth of the calls into libcurl that may run its callbacks, on this thread.
thread_local int t_inside = 0;
// Each transfer's debug function (CURLOPT_DEBUGFUNCTION), and whether its notes come changed.
constexpr int kDebugFunction = 20094;
constexpr int kTextNote = 0; // CURLINFO_TEXT
using DebugFunction = int (*)(void *, int, char *, size_t, void *);
// Keyed by easy handle. An entry may hold null, when the transfer's function was set to none.
std::map<void *, DebugFunction> s_debugFunctions; // guarded by s_lock
std::atomic<bool> s_changeNotes{false};
std::string s_noteText;         // guarded by s_lock
int s_notesLeft = 0;            // guarded by s_lock
std::function<void()> s_atNote; // guarded by s_lock

// Stands in for a transfer's debug function. It finds the transfer's own by handle, runs the
// atNote() callback when its note comes, then passes the note on, in capitals if changeNotes()
// asked for it. The match is made on the text as libcurl wrote it, before any change.
int changedNote(void *easy, int type, char *data, size_t size, void *self)
{
    DebugFunction own = nullptr;
    {
        std::lock_guard lock(s_lock);
        const auto it = s_debugFunctions.find(easy);
        if (it != s_debugFunctions.end()) own = it->second;
    }
    if (!own) return 0;
    std::function<void()> then;
    if (type == kTextNote) {
        std::lock_guard lock(s_lock);
        // Only matching notes count down: with nth 2 the first match leaves 1 and the second
        // reaches 0, which takes the callback out so that it runs once.
        if (s_atNote && std::string_view(data, size).find(s_noteText) != std::string_view::npos && --s_notesLeft == 0)
            then = std::exchange(s_atNote, {});
    }
    if (then) then();
    if (!s_changeNotes || type != kTextNote) return own(easy, type, data, size, self);
    // Changed in a copy, as the buffer is libcurl's own.
    std::string changed(data, size);
    for (char &c : changed)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return own(easy, type, changed.data(), changed.size(), self);
}

// Records the calling thread for each wrapped libcurl call that reports here. Pass true for calls
// that make, change or free handles: those are counted when made from inside a libcurl callback.
// Takes s_lock, so call it before locking.
void note(bool changes)
{
    {
        std::lock_guard lock(s_lock);
        seen().insert(std::this_thread::get_id());
    }
    if (changes && t_inside > 0) ++s_fromCallbacks;
    if (s_cleanedUp) ++s_afterCleanup;
}

// RTLD_NEXT looks past this binary to the next definition of the name; an ordinary lookup would
// find the wrapper again and recurse without end. Each wrapper keeps the result in a static, so
// the search is made once.
template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Marks this thread as inside libcurl for a scope. A depth and not a flag, so that the end of a
// nested call leaves the outer one marked.
struct Inside {
    Inside() { ++t_inside; }
    ~Inside() { --t_inside; }
};

} // namespace

namespace curlcalls {

void changeNotes(bool change)
{
    s_changeNotes = change;
}

// Here nth counts from 1. A second call replaces a callback still waiting.
void atNote(std::string text, int nth, std::function<void()> then)
{
    std::lock_guard lock(s_lock);
    s_noteText = std::move(text);
    s_notesLeft = nth;
    s_atNote = std::move(then);
}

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

int lastPollLimitMs()
{
    return s_lastPollLimit;
}

int handshakeSteps()
{
    return s_handshakeSteps;
}

int handshakesBegun()
{
    return s_handshakesBegun;
}

std::vector<std::string> http2Requests()
{
    std::lock_guard lock(s_lock);
    return s_http2Requests;
}

std::vector<std::string> namesLookedUp()
{
    std::lock_guard lock(s_lock);
    return s_names;
}

// An empty list gives the name back to the system's lookup.
void resolveAs(const std::string &name, std::vector<std::string> addresses)
{
    std::lock_guard lock(s_lock);
    s_resolved[name] = std::move(addresses);
}

// Handles asked for so far; cleaning one up does not lower it.
int easyHandles()
{
    return s_easyHandles;
}

int handlesAdded()
{
    return s_handlesAdded;
}

// Gives 0 for an option not set since the last forgetSettings(). The largest starts from 0, so a
// setting of -1 also reads as 0, while 5 followed by 3 reads as 5.
long largestSetting(int option)
{
    std::lock_guard lock(s_lock);
    const auto it = s_largest.find(option);
    return it == s_largest.end() ? 0 : it->second;
}

void forgetSettings()
{
    std::lock_guard lock(s_lock);
    s_largest.clear();
}

int socketActions()
{
    return s_socketActions;
}

// Runs on the thread that makes the next socket action, before libcurl sees it, so a hold that
// blocks keeps that thread waiting. Used once; libcurl's timer calls don't trigger it.
void holdNextSocketAction(std::function<void()> hold)
{
    std::lock_guard lock(s_lock);
    s_hold = std::move(hold);
}

// Works in three steps. An epoll_wait that returns at least this many ready events marks the batch
// found, the next action on a socket runs the callback, and the next handle added then records how
// many socket actions had been made. If the callback ran at the 7th action and two more came
// before the add, socketActionsAtNextAdd() gives 9.
void atBatch(int ready, std::function<void()> then)
{
    std::lock_guard lock(s_lock);
    s_atBatch = std::move(then);
    s_batchReady = ready;
    s_batchFound = false;
    s_actionsAtAdd = -1;
}

int socketActionsAtNextAdd()
{
    return s_actionsAtAdd;
}

// The callback doesn't run in the last add itself but at the start of the next
// curl_multi_socket_action, a timer call included, on that call's thread.
void afterHandlesAdded(int count, std::function<void()> then)
{
    std::lock_guard lock(s_lock);
    s_addsLeft = count;
    s_afterAdds = std::move(then);
}

// Lasts as long as the thread: nothing turns it off again.
void countSocketsOnThisThread()
{
    t_countSockets = true;
}

int socketsCounted()
{
    return s_socketsCounted;
}

std::vector<std::chrono::steady_clock::time_point> shutdowns()
{
    std::lock_guard lock(s_lock);
    return s_shutdowns;
}

int multisCleanedUp()
{
    return s_multisCleanedUp;
}

int connectionsOpen()
{
    std::lock_guard lock(s_connectionsLock);
    return int(s_connections.size());
}

// Starts the next peak at the number still open, not at zero: with 3 open and a peak of 5 it
// returns 5, and the next peak begins at 3.
int takeMostConnectionsOpen()
{
    std::lock_guard lock(s_connectionsLock);
    return std::exchange(s_mostConnections, int(s_connections.size()));
}

} // namespace curlcalls

extern "C" {

int curl_global_init(long flags)
{
    static const auto f = real<int (*)(long)>("curl_global_init");
    note(false);
    s_cleanedUp = false;
    return f(flags);
}

void curl_global_cleanup(void)
{
    static const auto f = real<void (*)()>("curl_global_cleanup");
    note(false);
    f();
    // Set only after the library's cleanup has returned, so calls made during it don't count as
    // late.
    s_cleanedUp = true;
}

void *curl_easy_init(void)
{
    static const auto f = real<void *(*)()>("curl_easy_init");
    note(true);
    ++s_easyHandles;
    return f();
}

// Every option's value is a long, a pointer or a curl_off_t: one machine word, passed alike.
int curl_easy_setopt(void *easy, int option, ...)
{
    static const auto f = real<int (*)(void *, int, ...)>("curl_easy_setopt");
    va_list args;
    va_start(args, option);
    void *value = va_arg(args, void *);
    va_end(args);
    // Before the blocks below, since note() takes s_lock as well.
    note(true);
    if (option == kDebugFunction) {
        // The transfer's own function hears libcurl's notes through changedNote().
        std::lock_guard lock(s_lock);
        s_debugFunctions[easy] = reinterpret_cast<DebugFunction>(value);
        // A null function goes through unchanged, so that switching the notes off still does so.
        if (value) value = reinterpret_cast<void *>(&changedNote);
    }
    // Options below 10000 take a long.
    if (option < 10000) {
        std::lock_guard lock(s_lock);
        long &largest = s_largest[option];
        // A new entry starts at 0, so the value kept never falls below that.
        largest = std::max(largest, long(reinterpret_cast<intptr_t>(value)));
    }
    return f(easy, option, value);
}

void curl_easy_cleanup(void *easy)
{
    static const auto f = real<void (*)(void *)>("curl_easy_cleanup");
    note(true);
    {
        std::lock_guard lock(s_lock);
        // Forgotten before the handle is freed, as a new handle may get the same address. A note
        // given during the cleanup finds no function and is dropped.
        s_debugFunctions.erase(easy);
    }
    f(easy);
}

int curl_multi_add_handle(void *multi, void *easy)
{
    static const auto f = real<int (*)(void *, void *)>("curl_multi_add_handle");
    note(true);
    ++s_handlesAdded;
    {
        std::lock_guard lock(s_lock);
        // Only the first add after the batch's callback is recorded; later ones leave the number
        // alone.
        if (s_watchingAdd && s_actionsAtAdd < 0) {
            s_actionsAtAdd = s_socketActions.load();
            s_watchingAdd = false;
        }
        if (s_addsLeft > 0) --s_addsLeft;
    }
    return f(multi, easy);
}

int curl_multi_remove_handle(void *multi, void *easy)
{
    static const auto f = real<int (*)(void *, void *)>("curl_multi_remove_handle");
    note(true);
    return f(multi, easy);
}

int curl_multi_cleanup(void *multi)
{
    static const auto f = real<int (*)(void *)>("curl_multi_cleanup");
    note(true);
    const int code = f(multi);
    // Counted after the library returns, so the number tells of cleanups that have finished.
    ++s_multisCleanedUp;
    return code;
}

int curl_share_cleanup(void *share)
{
    static const auto f = real<int (*)(void *)>("curl_share_cleanup");
    note(true);
    return f(share);
}

int curl_multi_perform(void *multi, int *running)
{
    static const auto f = real<int (*)(void *, int *)>("curl_multi_perform");
    note(false);
    Inside inside;
    return f(multi, running);
}

// Callbacks run before Inside marks the thread, so wrapped calls they make are not taken for calls
// from libcurl's own callbacks. The one from afterHandlesAdded() goes first, then at most one of
// the hold and the batch callback.
int curl_multi_socket_action(void *multi, int socket, int events, int *running)
{
    static const auto f = real<int (*)(void *, int, int, int *)>("curl_multi_socket_action");
    note(false);
    std::function<void()> afterAdds;
    {
        std::lock_guard lock(s_lock);
        if (s_afterAdds && s_addsLeft == 0) afterAdds = std::exchange(s_afterAdds, {});
    }
    if (afterAdds) afterAdds();
    if (socket != -1) { // (-1: libcurl's timer)
        ++s_socketActions;
        std::function<void()> run;
        {
            std::lock_guard lock(s_lock);
            // A hold goes before a batch that was found; the batch's callback then waits for a
            // later socket action.
            if (s_hold) {
                run = std::exchange(s_hold, {});
            } else if (s_atBatch && s_batchFound) {
                run = std::exchange(s_atBatch, {});
                s_watchingAdd = true;
            }
        }
        if (run) run();
    }
    Inside inside;
    return f(multi, socket, events, running);
}

int curl_multi_poll(void *multi, void *extra, unsigned extraCount, int timeoutMs, int *ready)
{
    static const auto f = real<int (*)(void *, void *, unsigned, int, int *)>("curl_multi_poll");
    note(false);
    ++s_polls;
    return f(multi, extra, extraCount, timeoutMs, ready);
}

int epoll_wait(int epoll, void *events, int maxEvents, int timeoutMs)
{
    static const auto f = real<int (*)(int, void *, int, int)>("epoll_wait");
    ++s_polls;
    // Stored before the wait, so another thread can read the limit while this one sleeps.
    s_lastPollLimit = timeoutMs;
    const int ready = f(epoll, events, maxEvents, timeoutMs);
    std::lock_guard lock(s_lock);
    // A failed wait returns -1 and can't match, as the number wanted must be above zero.
    if (s_atBatch && s_batchReady > 0 && ready >= s_batchReady) s_batchFound = true;
    return ready;
}

// libcurl's HTTP/2 request to nghttp2 (its header fields as nghttp2_nv lays them out).
struct Http2Field {
    const uint8_t *name;
    const uint8_t *value;
    size_t nameLength;
    size_t valueLength;
    uint8_t flags;
};

int32_t nghttp2_submit_request(void *session, const void *priority, const Http2Field *fields, size_t count,
                               const void *data, void *streamData)
{
    static const auto f = real<int32_t (*)(void *, const void *, const Http2Field *, size_t, const void *, void *)>(
        "nghttp2_submit_request");
    for (size_t i = 0; i < count; ++i) {
        // Copied by length, as the fields carry their lengths and need no ending zero.
        const std::string name(reinterpret_cast<const char *>(fields[i].name), fields[i].nameLength);
        if (name != ":path") continue;
        std::lock_guard lock(s_lock);
        s_http2Requests.emplace_back(reinterpret_cast<const char *>(fields[i].value), fields[i].valueLength);
    }
    return f(session, priority, fields, count, data, streamData);
}

int socket(int domain, int type, int protocol) noexcept
{
    static const auto f = real<int (*)(int, int, int)>("socket");
    if (t_countSockets) ++s_socketsCounted;
    const int fd = f(domain, type, protocol);
    // Linux lets SOCK_NONBLOCK and SOCK_CLOEXEC be added to the type, so the mask leaves the bare
    // kind to compare. Only TCP-style sockets opened on a thread that is inside libcurl count;
    // datagram sockets and failed calls are left out.
    if (fd >= 0 && t_inside > 0 && (domain == AF_INET || domain == AF_INET6) && (type & 0xf) == SOCK_STREAM) {
        std::lock_guard lock(s_connectionsLock);
        s_connections.insert(fd);
        s_mostConnections = std::max(s_mostConnections, int(s_connections.size()));
    }
    return fd;
}

// (Forgotten before it closes: the number is no other socket's until then.)
int close(int fd)
{
    static const auto f = real<int (*)(int)>("close");
    {
        std::lock_guard lock(s_connectionsLock);
        // Runs for every descriptor closed through here; erasing one that was never a connection
        // does nothing.
        s_connections.erase(fd);
    }
    return f(fd);
}

int SSL_connect(void *ssl)
{
    static const auto f = real<int (*)(void *)>("SSL_connect");
    static const auto inBefore = real<int (*)(const void *)>("SSL_in_before");
    // A handshake that must wait for the network is continued by calling SSL_connect again, and
    // only the first call finds it not yet begun: three calls for one handshake add 3 steps but 1
    // beginning.
    if (inBefore(ssl) == 1) ++s_handshakesBegun;
    ++s_handshakeSteps;
    return f(ssl);
}

int shutdown(int socket, int how) noexcept
{
    static const auto f = real<int (*)(int, int)>("shutdown");
    {
        std::lock_guard lock(s_lock);
        // Only threads that have made a noted libcurl call count, which leaves out shutdowns by
        // the rest of the process.
        if (seen().count(std::this_thread::get_id())) s_shutdowns.push_back(std::chrono::steady_clock::now());
    }
    return f(socket, how);
}

int getaddrinfo(const char *node, const char *service, const addrinfo *hints, addrinfo **result)
{
    static const auto f = real<int (*)(const char *, const char *, const addrinfo *, addrinfo **)>("getaddrinfo");
    std::vector<std::string> addresses;
    if (node) {
        std::lock_guard lock(s_lock);
        // Noted even when resolveAs() supplies the answer.
        s_names.emplace_back(node);
        const auto named = s_resolved.find(node);
        if (named != s_resolved.end()) addresses = named->second;
    }
    if (addresses.empty()) return f(node, service, hints, result);
    // Each address as the system gives it, chained in order (each entry is freed on its own).
    addrinfo numeric{};
    if (hints) numeric = *hints;
    // The strings are addresses already, so this keeps the system from looking them up as names.
    numeric.ai_flags |= AI_NUMERICHOST;
    addrinfo *first = nullptr;
    addrinfo **next = &first;
    for (const std::string &address : addresses) {
        addrinfo *one = nullptr;
        // An address that doesn't fit the hints, such as an IPv6 one when IPv4 is asked for, is
        // left out and the rest still count.
        if (f(address.c_str(), service, &numeric, &one) != 0) continue;
        *next = one;
        // One address can give several entries, one for each socket type, so the next is hung
        // after the last of them.
        while (*next)
            next = &(*next)->ai_next;
    }
    *result = first;
    // When no address could be used the caller hears that the name is unknown, not success with an
    // empty list.
    return first ? 0 : EAI_NONAME;
}

int curl_easy_getinfo(void *easy, int info, ...)
{
    static const auto f = real<int (*)(void *, int, ...)>("curl_easy_getinfo");
    va_list args;
    va_start(args, info);
    // Every result goes out through a pointer, so one pointer argument covers them all.
    void *value = va_arg(args, void *);
    va_end(args);
    note(false);
    return f(easy, info, value);
}

} // extern "C"
