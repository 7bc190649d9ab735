#include "core/remote/tls_trust.h"

#include <QFile>
#include <curl/curl.h>
#include <mutex>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {
// Called by libcurl once it has loaded its default trust store into the context: adds ours.
CURLcode add_extra_certs(CURL*, void* ssl_ctx, void* user) {
    const auto* pem = static_cast<const QByteArray*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    BIO* bio = BIO_new_mem_buf(pem->constData(), static_cast<int>(pem->size()));
    if (!bio)
        return CURLE_OUT_OF_MEMORY;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert); // a duplicate of a system certificate is harmless
        X509_free(cert);
    }
    ERR_clear_error(); // the loop ends on "no start line"
    BIO_free(bio);
    return CURLE_OK;
}

int count_certs(const QByteArray& pem) {
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    int n = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        ++n;
        X509_free(cert);
    }
    ERR_clear_error();
    BIO_free(bio);
    return n;
}
} // namespace

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TlsTrust::TlsTrust(const QString& extra_ca_file) {
    if (extra_ca_file.isEmpty())
        return;
    QFile f(extra_ca_file);
    if (!f.open(QIODevice::ReadOnly)) {
        error_ = QStringLiteral("Certificats illisibles : %1").arg(extra_ca_file);
        return;
    }
    pem_ = f.readAll();
    if (count_certs(pem_) == 0) {
        error_ = QStringLiteral("Aucun certificat dans : %1").arg(extra_ca_file);
        pem_.clear();
    }
}

void TlsTrust::apply(CURL* curl) const {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    // libcurl on Windows has no CA bundle of its own: use the system's certificate store, for
    // the peer and for an HTTPS proxy alike. (The extra certificates below need libcurl built
    // on OpenSSL, which vcpkg.json asks for; Schannel would ignore them.)
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    if (!pem_.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &add_extra_certs);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<QByteArray*>(&pem_));
    }
}
