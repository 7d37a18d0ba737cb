#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// What a test binary sees of the process's libcurl calls: libcurl's entry points are wrapped in
// this binary (the real ones are called through), and each call is noted.
namespace curlcalls {

// The threads that called libcurl so far.
std::set<std::thread::id> threads();
// Calls that change a transfer or a handle (setting an option, adding, removing or cleaning up a
// handle) made from inside libcurl, that is from one of its callbacks.
int changesFromCallbacks();
// Calls made after libcurl's global state was torn down.
int callsAfterCleanup();
// Waits for libcurl's sockets (curl_multi_poll, or epoll_wait for its socket interface) so far.
int polls();
// The time limit of the latest such wait that began, in ms (-1: none; -2: no wait yet).
int lastPollLimitMs();
// TLS handshake steps (OpenSSL's SSL_connect, called again while a handshake waits for its peer).
int handshakeSteps();
// TLS handshakes begun (the first of their steps made).
int handshakesBegun();
// The host names the system's resolver was asked about so far (getaddrinfo, whoever asked).
std::vector<std::string> namesLookedUp();
// From now on the system's resolver answers `name` with `addresses` (numeric, in this order).
void resolveAs(const std::string &name, std::vector<std::string> addresses);
// Transfers (hops) set up so far: libcurl's handles made.
int easyHandles();
// Transfers handed to the multi handle so far (curl_multi_add_handle).
int handlesAdded();
// The largest value a transfer's whole-number option `option` was set to so far (0: never set).
long largestSetting(int option);
void forgetSettings();
// From now on (true) the text of libcurl's notes to a transfer's debug function comes changed, as
// another version of libcurl might word it (each letter in upper case); false: as it is.
void changeNotes(bool change);
// `then` runs on the thread of the `nth` of libcurl's notes to a transfer from now on whose text
// contains `text`, before the transfer hears it (libcurl's work, such as a transfer's choice of its
// connection, at a known point of its own).
void atNote(std::string text, int nth, std::function<void()> then);

// The paths of the HTTP/2 requests libcurl put on their connections so far, in the order it did
// (each time: a request refused by its server and sent again is there twice). The order the
// client sent them in, whatever order the server reads its connections in.
std::vector<std::string> http2Requests();

// The network thread's order of work. libcurl's actions on sockets it named (not on its timer) so
// far. `hold` runs inside the next such action; `atBatch` inside the first one after a wait for
// sockets that found at least `ready` of them ready, once, and from then on the number of actions
// made when the next handle is added is noted.
int socketActions();
void holdNextSocketAction(std::function<void()> hold);
void atBatch(int ready, std::function<void()> then);
// The number of socket actions made when the first handle after atBatch's call was added (-1:
// none added yet).
int socketActionsAtNextAdd();
// `then` runs inside libcurl's first action (on a socket or on its timer) once `count` more handles
// have been added, before libcurl acts.
void afterHandlesAdded(int count, std::function<void()> then);
// From now on the sockets this thread opens are counted, and how many were so far.
void countSocketsOnThisThread();
int socketsCounted();
// The moments the threads that call libcurl shut a socket down so far (the loop ending a
// connection under libcurl), in order.
std::vector<std::chrono::steady_clock::time_point> shutdowns();
// Multi handles cleaned up so far (the loop's, with the connections they kept).
int multisCleanedUp();

// The connections' sockets (TCP sockets opened inside libcurl's calls, by libcurl or by a callback
// of the caller's) open now; and the most open at once since the last take, the count starting
// anew from those open now (each counted as it opens: no more are open at once than just after one
// has opened).
int connectionsOpen();
int takeMostConnectionsOpen();

} // namespace curlcalls
