#include "subscription/webengine.h"

#include <QCoreApplication>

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
}

} // namespace subscription
