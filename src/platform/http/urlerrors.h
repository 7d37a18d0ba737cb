#pragma once

#include <curl/curl.h>

namespace platform::http {

// The URL-loading error code of a transfer libcurl ended with `code`: `verifyResult` is OpenSSL's
// verdict on the server's certificate, `message` libcurl's text for the failure.
int urlErrorFor(CURLcode code, long verifyResult, const char *message);

} // namespace platform::http
