#pragma once

// What the web engine needs from a program that shows it (the payment browser, the gallery, the
// browser's tests): prepareWebEngine() before the application object asks for graphics contexts
// shared between windows. The engine's sandbox cannot run for the root user; only then is it
// turned off, right before the first payment page is made, and the log says so.
namespace subscription {

void prepareWebEngine();

// What must hold before the web engine starts (its sandbox where it can run, the client's
// proxies); the first call does it, later ones nothing.
void beforeFirstPaymentPage();

} // namespace subscription
