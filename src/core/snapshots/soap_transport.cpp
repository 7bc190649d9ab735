#include "core/snapshots/soap_transport.h"

#include <curl/curl.h>

#include "core/base/network_error.h"
#include "core/remote/tls_trust.h"

namespace {

// An answer larger than this is not a vCenter's: the transfer stops.
constexpr size_t MAX_ANSWER_BYTES = size_t(512) * 1024 * 1024;

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* out = static_cast<QByteArray*>(user);
    const size_t n = size * count;
    if (out->size() + n > MAX_ANSWER_BYTES)
        return 0; // aborts the transfer
    out->append(data, static_cast<qsizetype>(n));
    return n;
}

} // namespace

SoapTransport::SoapTransport(const QString& endpoint, const TlsTrust& trust,
                             const VsphereOptions& options)
    : endpoint_(endpoint) {
    init_curl_once();
    curl_ = curl_easy_init();
    url_ = QStringLiteral("https://%1/sdk").arg(endpoint).toUtf8();
    if (!curl_)
        return;
    curl_easy_setopt(curl_, CURLOPT_URL, url_.constData());
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    trust.apply(curl_);
    // The session cookie of the login lives in this handle only.
    curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout_s));
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, static_cast<long>(options.request_timeout_s));
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.idle_timeout_s));
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    // Straight to the vCenter: an empty proxy also overrides the session's proxy variables.
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");
    curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, ""); // whatever libcurl can decode
    for (const QString& entry : options.resolve)
        resolve_ = curl_slist_append(resolve_, entry.toUtf8().constData());
    if (resolve_)
        curl_easy_setopt(curl_, CURLOPT_RESOLVE, resolve_);
    headers_ = curl_slist_append(headers_, "Content-Type: text/xml; charset=utf-8");
    headers_ = curl_slist_append(headers_, "SOAPAction: \"urn:vim25/6.5\"");
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &collect);
}

// libcurl's failure in the operators' words, whole; the callers tell a refused connection and a
// time-out apart by its causes.
QString SoapTransport::transport_error(int code, const char* errbuf) const {
    return curl_error_text(read_curl_failure(curl_, code, errbuf, endpoint_));
}

SoapTransport::~SoapTransport() {
    if (curl_)
        curl_easy_cleanup(curl_);
    curl_slist_free_all(resolve_);
    curl_slist_free_all(headers_);
}

QString SoapTransport::post(const QByteArray& envelope, pugi::xml_document& doc) {
    if (!curl_)
        return QStringLiteral("Client HTTPS indisponible");
    QByteArray answer;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, envelope.constData());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(envelope.size()));
    const CURLcode rc = curl_easy_perform(curl_);
    // The buffers above die with this call.
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, nullptr);
    if (rc != CURLE_OK)
        return transport_error(rc, errbuf);
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    const pugi::xml_parse_result parsed = doc.load_buffer(answer.constData(), answer.size());
    const QString root = parsed ? QString::fromUtf8(doc.document_element().name()) : QString();
    const bool is_envelope =
        root == QLatin1String("Envelope") || root.endsWith(QLatin1String(":Envelope"));
    // A fault comes with status 500 inside an envelope; anything else that is not 200 is the
    // web server's answer, not the API's.
    if (status != 200 && !is_envelope)
        return QStringLiteral("HTTP %1").arg(status);
    if (!parsed || root.isEmpty())
        return QStringLiteral("Reponse XML invalide du vCenter");
    return {};
}
