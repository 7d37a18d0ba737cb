#include "platform/http/trustedroots.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <map>

namespace platform::http::trustedroots {

namespace {

// The store libcurl would make by default: its bundle file, and its folder looked up by hash as a
// certificate is needed. Partial chains count, as with libcurl's own stores.
X509_STORE *systemStore()
{
    X509_STORE *store = X509_STORE_new();
    if (!store) return nullptr;
    const curl_version_info_data *curl = curl_version_info(CURLVERSION_NOW);
    if (curl->cainfo) X509_STORE_load_file(store, curl->cainfo);
    if (curl->capath) X509_STORE_load_path(store, curl->capath);
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

// The system's store with the certificates of `pem` added.
X509_STORE *storeAdding(X509_STORE *system, const QByteArray &pem)
{
    X509_STORE *store = X509_STORE_new();
    if (!store) return nullptr;
    if (system) {
        STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(system);
        for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
            if (X509 *cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) X509_STORE_add_cert(store, cert);
    }
    const curl_version_info_data *curl = curl_version_info(CURLVERSION_NOW);
    if (curl->capath) X509_STORE_load_path(store, curl->capath);
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    while (X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
    }
    BIO_free(bio);
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

} // namespace

X509_STORE *storeWith(const QByteArray &extraPem)
{
    // Read on the first connection and kept (a thread of its own could still be reading when the
    // process ends and OpenSSL is torn down under it).
    static X509_STORE *const system = systemStore();
    if (extraPem.isEmpty()) return system;
    // Made once for each contents the extra roots have had (a development deployment may write its
    // file while the client runs).
    static std::map<QByteArray, X509_STORE *> withExtra;
    auto it = withExtra.find(extraPem);
    if (it == withExtra.end()) it = withExtra.emplace(extraPem, storeAdding(system, extraPem)).first;
    return it->second;
}

} // namespace platform::http::trustedroots
