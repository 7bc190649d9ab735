#pragma once
// Forwarding of audit events to a Splunk HTTP Event Collector. Best effort: one attempt per
// event, no queue, no retry, nothing reported; the local audit log stays the record. The token
// is never logged, shown or written anywhere.
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "core/accounts/audit_event.h"
#include "core/base/settings.h"

// Everything one attempt needs, decided from the settings.
struct SplunkRequest {
    QString url;     // {splunk_url without trailing "/"}/services/collector/event
    QString token;   // sent as "Authorization: Splunk {token}"
    QByteArray body; // JSON, ASCII only
    QString proxy;   // empty: a direct connection
};

// {"index", "sourcetype", "source", "host", "event"} in that order, characters outside ASCII
// as \u escapes. `index` is "main" when the settings hold no `splunk_index`.
QByteArray splunk_body(const Settings& settings, const AuditEvent& event, const QString& host);

// Nothing when forwarding is off ("false", empty or absent `splunk_enabled`), when the URL or
// the token is empty, or when the URL does not begin with "http://" or "https://" (any case). The
// token is `_splunk_token_session` when the map has that key at all, `splunk_token` otherwise.
std::optional<SplunkRequest> plan_splunk_request(const Settings& settings, const AuditEvent& event,
                                                 const QString& host);

// What became of an attempt; only tests look at it.
struct SplunkOutcome {
    bool attempted = false; // a request was planned and handed to the network
    int curl_code = -1;     // CURLcode of the transfer (0: a response arrived)
    long http_status = 0;   // status of the response, when one arrived
    QString error;          // a transfer that failed, in French with its cause; else empty
};

// 5-second time-outs for the connection and for each wait on the collector.
inline constexpr long SPLUNK_TIMEOUT_MS = 5000;
// Bound of a whole attempt, however the collector paces its answer.
inline constexpr long SPLUNK_ATTEMPT_MS = 15000;

// One POST through libcurl, on the calling thread, over once the status of the answer is known
// and at the latest after SPLUNK_ATTEMPT_MS. The collector's certificate and host name are
// verified against the system store plus the PEM file `ca_file` (may be empty).
SplunkOutcome post_splunk_request(const SplunkRequest& request, const QString& ca_file);

// Plans and posts, on the calling thread. Never throws.
SplunkOutcome send_to_splunk(const Settings& settings, const AuditEvent& event_data,
                             const QString& ca_file);

// send_to_splunk with the sending on a short-lived detached thread; returns at once. The settings
// are read on the calling thread; nothing is started when there is nothing to send. `done`
// (tests) hears the outcome, on that thread, or at once when nothing was sent.
void send_to_splunk_async(const Settings& settings, const AuditEvent& event_data, QString ca_file,
                          std::function<void(const SplunkOutcome&)> done = {});
