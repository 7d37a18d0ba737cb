#pragma once

// The embedded browser of the payment pages. prepareWebEngine() runs before the application
// object is made: the web engine needs its graphics set-up then. Its sandbox cannot run for the
// root user; only then is it turned off, and the log says so.
namespace subscription {

void prepareWebEngine();

} // namespace subscription
