#include "platform/http/urlerrors.h"
#include "platform/http/transport.h"

#include <openssl/x509_vfy.h>

#include <cstring>

namespace platform::http {

namespace {

int certificateError(long verifyResult)
{
    switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return UrlError::ServerCertificateHasBadDate;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return UrlError::ServerCertificateNotYetValid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return UrlError::ServerCertificateHasUnknownRoot;
    default:
        // A certificate for another name among them: libcurl checks the name itself.
        return UrlError::ServerCertificateUntrusted;
    }
}

} // namespace

int urlErrorFor(CURLcode code, long verifyResult, const char *message)
{
    switch (code) {
    case CURLE_URL_MALFORMAT:
        return UrlError::BadURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
        // An answer that is not HTTP at all (a redirect to another scheme is refused at its head).
        return UrlError::CannotParseResponse;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return UrlError::CannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return UrlError::CannotConnectToHost;
    case CURLE_INTERFACE_FAILED:
        return UrlError::NotConnectedToInternet;
    case CURLE_OPERATION_TIMEDOUT:
        return UrlError::TimedOut;
    case CURLE_TOO_MANY_REDIRECTS:
        return UrlError::HTTPTooManyRedirects;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return UrlError::NetworkConnectionLost;
    case CURLE_RECV_ERROR:
        // A broken chunk is a broken answer; anything else lost the connection (a reset, or a
        // TLS stream that ended without its closing alert).
        return std::strstr(message, "chunked-encoding") ? UrlError::CannotParseResponse
                                                        : UrlError::NetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
        return UrlError::CannotParseResponse;
    case CURLE_BAD_CONTENT_ENCODING:
        return UrlError::CannotDecodeContentData;
    case CURLE_FILESIZE_EXCEEDED:
        return UrlError::DataLengthExceedsMaximum;
    case CURLE_PEER_FAILED_VERIFICATION:
        return certificateError(verifyResult);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_ENGINE_INITFAILED:
        return UrlError::SecureConnectionFailed;
    case CURLE_AUTH_ERROR:
    case CURLE_LOGIN_DENIED:
        return UrlError::UserAuthenticationRequired;
    case CURLE_PROXY:
        return UrlError::CannotConnectToHost;
    default:
        return UrlError::Unknown;
    }
}

} // namespace platform::http
