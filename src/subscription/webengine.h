#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The embedded browser of the payment pages. The application does not link the web engine: the
// engine's QML module is loaded with the first payment page, whose view imports it. Before the
// application object is made, prepareWebEngine() only asks for graphics contexts shared between
// windows, which the engine needs when it starts later. The engine's sandbox cannot run for the
// root user; only then is it turned off, right before the first payment page is made, and the log
// says so.
namespace subscription {

void prepareWebEngine();

// What must hold before the web engine starts; the first call does it, later ones nothing.
void beforeFirstPaymentPage();

// The same for the payment page's QML, which calls prepare() before it makes the browser.
class PaymentBrowserStart : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE void prepare() { beforeFirstPaymentPage(); }
};

} // namespace subscription
