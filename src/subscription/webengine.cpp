#include "subscription/webengine.h"

#include <QCoreApplication>
#include <QNetworkProxyFactory>

#include <unistd.h>

namespace subscription {

void prepareWebEngine()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void beforeFirstPaymentPage()
{
    static bool done = false;
    if (done) return;
    done = true;
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qWarning("running as root: the payment browser's sandbox is turned off");
    }
    // The pages go through the proxies the client's own calls take: the engine follows the
    // system's proxy configuration, the environment's proxy variables (or, on a desktop that has
    // proxy settings of its own, those), as long as Qt's system proxy lookup is on or no
    // application proxy is set; it is turned on here as in the client. Where the engine's reading
    // differs from the client's transport, it is brought in line:
    // - an upper-case HTTP_PROXY stands in for http_proxy in the engine, and the transport leaves
    //   it alone (libcurl does, since a CGI environment sets that name from a request's header):
    //   it is dropped;
    // - the engine never sends loopback addresses through a proxy, the transport does unless
    //   no_proxy names them: "<-loopback>" in the engine's no_proxy takes that exception away.
    //   It comes first: of the engine's rules a later one wins, and a name no_proxy lists (a
    //   loopback address too) is still left out, as in the transport.
    qunsetenv("HTTP_PROXY");
    QByteArray noProxy = qgetenv("no_proxy");
    if (noProxy.isEmpty()) noProxy = qgetenv("NO_PROXY");
    if (noProxy.trimmed() != "*")
        qputenv("no_proxy", noProxy.isEmpty() ? QByteArray("<-loopback>") : "<-loopback>," + noProxy);
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

} // namespace subscription
