#include "core/notify/splunk.h"
#include "core/notify/splunk_token.h"

#include <QSysInfo>
#include <QUrl>
#include <charconv>
#include <chrono>
#include <curl/curl.h>
#include <string_view>
#include <thread>

#include "core/base/network_error.h"
#include "core/remote/tls_trust.h"

namespace {

const QString EVENT_PATH = QStringLiteral("/services/collector/event");

// The response is not read; without this libcurl would print it on standard output.
size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// Ends the transfer once nothing has moved either way for SPLUNK_TIMEOUT_MS: the wait for the
// collector's answer is bounded like each other wait, however long the transfer has lasted.
struct IdleWatch {
    using clock = std::chrono::steady_clock;
    clock::time_point last = clock::now();
    curl_off_t down = 0;
    curl_off_t up = 0;
    bool expired = false;
};

int watch_idle(void* data, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* w = static_cast<IdleWatch*>(data);
    const auto now = IdleWatch::clock::now();
    if (dlnow != w->down || ulnow != w->up) {
        w->down = dlnow;
        w->up = ulnow;
        w->last = now;
        return 0;
    }
    if (now - w->last >= std::chrono::milliseconds(SPLUNK_TIMEOUT_MS)) {
        w->expired = true;
        return 1; // aborts the transfer
    }
    return 0;
}

// Reads the status line of the collector's answer and stops the transfer there: the answer's
// headers and body are of no use, and a collector that streams them must not hold the thread.
// Answers of the 1xx kind come before the real one and are let through.
size_t stop_at_status(char* data, size_t size, size_t count, void* user) {
    const std::string_view line(data, size * count);
    long status = 0;
    if (line.starts_with("HTTP/")) {
        const auto space = line.find(' ');
        if (space != std::string_view::npos)
            std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
    }
    if (status >= 200) {
        *static_cast<long*>(user) = status;
        return 0; // aborts the transfer
    }
    return size * count;
}

// Only these schemes: without one, libcurl would guess plain HTTP and send the token in clear.
bool has_web_scheme(const QString& url) {
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

bool has_line_break(const QString& s) {
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

} // namespace

QByteArray splunk_body(const Settings& settings, const AuditEvent& event, const QString& host) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    const QString index = settings.contains(QStringLiteral("splunk_index"))
                              ? settings.text(QStringLiteral("splunk_index"))
                              : QStringLiteral("main");
    body["index"] = index.toStdString();
    body["sourcetype"] = "quillon";
    body["source"] = "varnor_quillon_v2";
    body["host"] = host.toStdString();
    body["event"] = event.to_json();
    const std::string text =
        body.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<SplunkRequest> plan_splunk_request(const Settings& settings, const AuditEvent& event,
                                                 const QString& host) {
    if (!splunk_forwarding_on(settings))
        return std::nullopt;
    QString base = settings.text(QStringLiteral("splunk_url")).trimmed();
    const QString token = splunk_token_in_use(settings);
    if (base.isEmpty() || token.isEmpty() || !has_web_scheme(base))
        return std::nullopt;
    // A line break inside the token would end the header and start another one.
    if (has_line_break(token))
        return std::nullopt;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    SplunkRequest r;
    r.url = base + EVENT_PATH;
    r.token = token;
    r.body = splunk_body(settings, event, host);
    r.proxy = settings.text(QStringLiteral("proxy_url")).trimmed();
    return r;
}

SplunkOutcome post_splunk_request(const SplunkRequest& request, const QString& ca_file) {
    SplunkOutcome outcome;
    outcome.attempted = true;
    init_curl_once();
    const TlsTrust trust(ca_file); // an unreadable file leaves the system store alone
    CURL* curl = curl_easy_init();
    if (!curl)
        return outcome;
    const QByteArray url = request.url.toUtf8();
    const QByteArray proxy = request.proxy.toUtf8();
    const QByteArray auth = "Authorization: Splunk " + request.token.toUtf8();
    curl_slist* headers = curl_slist_append(nullptr, auth.constData());
    headers = curl_slist_append(headers, "Content-Type: application/json");

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    // An empty proxy means a direct connection, whatever the environment says.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.constData());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    // The connection (TCP, proxy tunnel, TLS handshake), then each wait on the collector.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, SPLUNK_TIMEOUT_MS);
    IdleWatch idle;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &watch_idle);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &idle);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    // The whole attempt is bounded too: a collector that trickles its answer keeps every wait
    // short and would otherwise hold the thread and its socket for ever.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, SPLUNK_ATTEMPT_MS);
    long status = 0;
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &stop_at_status);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &status);
    // The proxy's answer to CONNECT is not the collector's.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    trust.apply(curl);

    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    outcome.curl_code = static_cast<int>(curl_easy_perform(curl));
    if (status != 0) { // stopped on purpose once the status was known
        outcome.curl_code = CURLE_OK;
        outcome.http_status = status;
    } else if (idle.expired) {
        outcome.curl_code = CURLE_OPERATION_TIMEDOUT;
        errbuf[0] = '\0';
    }
    if (outcome.curl_code != CURLE_OK) {
        const QUrl target(request.url);
        const QString host = target.port() < 0
                                 ? target.host()
                                 : QStringLiteral("%1:%2").arg(target.host()).arg(target.port());
        outcome.error = curl_error_text(read_curl_failure(curl, outcome.curl_code, errbuf, host));
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return outcome;
}

SplunkOutcome send_to_splunk(const Settings& settings, const AuditEvent& event_data,
                             const QString& ca_file) {
    try {
        const auto request = plan_splunk_request(settings, event_data, QSysInfo::machineHostName());
        if (!request)
            return {};
        return post_splunk_request(*request, ca_file);
    } catch (...) {
        return {}; // best effort: nothing reaches the caller
    }
}

void send_to_splunk_async(const Settings& settings, const AuditEvent& event_data, QString ca_file,
                          std::function<void(const SplunkOutcome&)> done) {
    // Decided here, so that no thread is started while forwarding is off.
    std::optional<SplunkRequest> request;
    try {
        request = plan_splunk_request(settings, event_data, QSysInfo::machineHostName());
    } catch (...) {
    }
    if (!request) {
        if (done)
            done({});
        return;
    }
    try {
        std::thread([request = std::move(*request), ca_file = std::move(ca_file),
                     done = std::move(done)] {
            SplunkOutcome outcome;
            try {
                outcome = post_splunk_request(request, ca_file);
            } catch (...) {
            }
            if (done)
                done(outcome);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the event is not forwarded, as any other failure.
        if (done)
            done({});
    }
}
