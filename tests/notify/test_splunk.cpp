/*
 * Tests how an audit event becomes a Splunk request and how that request fares against live peers.
 * It works in three stages: the JSON body alone, the plan that decides from the settings whether
 * and where to send, and the full send over loopback. The send tests take their settings from one
 * forwarding-on baseline, change the key under test, then compare the outcome the client returns
 * with what the collector or proxy recorded. Tests that expect silence also send one real request
 * or count connections, so that an absent request proves something.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/notify/splunk.h"
#include "support/https_peers.h"
#include "support/ssh_peers.h"

namespace {

// One fixed event for all the tests. Its details mix accented letters, double quotes, an arrow and
// a character beyond U+FFFF, so one string exercises each kind of JSON escaping, and the constant
// timestamp lets bodies be compared byte for byte.
AuditEvent sample_event() {
    return {"EXPORT_AUDIT", "opérateur", "Déjà fait ; \"ok\" → 𝄞", "2026-01-15T10:04:05.120000"};
}

// The baseline that sends: switch on, address and token set, proxy empty so the connection is
// direct. Tests break or replace one key at a time, so a refusal can be put down to that key. The
// token goes under the session key, which wins over a stored splunk_token.
Settings forwarding_on(const QString& url, const QString& token = QStringLiteral("tok-123")) {
    Settings s;
    s.set("splunk_enabled", "true");
    s.set("splunk_url", url);
    s.set("_splunk_token_session", token);
    s.set("proxy_url", "");
    return s;
}

} // namespace

TEST(SplunkBody, MembersInOrderAndNonAsciiEscaped) {
    Settings s;
    // Compared as raw bytes rather than parsed, because the order of the members is part of what
    // is checked. The last character, U+1D11E, lies outside the 16-bit range and so must appear as
    // two escapes: 0x1D11E - 0x10000 = 0xD11E, whose upper bits give d834 and lower ten bits dd1e.
    EXPECT_EQ(
        splunk_body(s, sample_event(), "WS-01"),
        QByteArray(R"({"index":"main","sourcetype":"quillon","source":"varnor_quillon_v2",)"
                   R"("host":"WS-01","event":{"action":"EXPORT_AUDIT","user":"op\u00e9rateur",)"
                   R"("details":"D\u00e9j\u00e0 fait ; \"ok\" \u2192 \ud834\udd1e",)"
                   R"("timestamp":"2026-01-15T10:04:05.120000"}})"));
    s.set("splunk_index", "patching");
    EXPECT_TRUE(splunk_body(s, sample_event(), "h").startsWith(R"({"index":"patching",)"));
    // Removing the key must bring back the default index, the same as for settings that never held
    // one.
    s.remove("splunk_index");
    EXPECT_TRUE(splunk_body(s, sample_event(), "h").startsWith(R"({"index":"main",)"));
}

// Table of edits to a valid configuration. A null url means that no request may be planned at all;
// otherwise url and token are the exact values after trimming. The scheme is matched without
// regard to case yet kept as typed, whereas the switch is case-sensitive: "False" is not "false"
// and so counts as on.
TEST(SplunkPlan, SwitchUrlAndToken) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> edit;
        const char* url; // nullptr: nothing is sent
        const char* token;
    };
    const std::vector<Case> cases = {
        {"on", [](Settings&) {}, "https://hec:8088/services/collector/event", "tok"},
        {"off", [](Settings& s) { s.set("splunk_enabled", "false"); }, nullptr, nullptr},
        {"other case switches on", [](Settings& s) { s.set("splunk_enabled", "False"); },
         "https://hec:8088/services/collector/event", "tok"},
        {"empty switch", [](Settings& s) { s.set("splunk_enabled", ""); }, nullptr, nullptr},
        {"absent switch", [](Settings& s) { s.remove("splunk_enabled"); }, nullptr, nullptr},
        {"trailing slashes", [](Settings& s) { s.set("splunk_url", " https://hec:8088/// "); },
         "https://hec:8088/services/collector/event", "tok"},
        {"empty url", [](Settings& s) { s.set("splunk_url", "  "); }, nullptr, nullptr},
        {"no token this run", [](Settings& s) { s.remove("_splunk_token_session"); }, nullptr,
         nullptr},
        {"session key wins even empty",
         [](Settings& s) {
             // The session key is present but empty, so the stored token must not be used in its
             // place: presence decides, not content.
             s.set("_splunk_token_session", "");
             s.set("splunk_token", "kept");
         },
         nullptr, nullptr},
        {"stored token without session key",
         [](Settings& s) {
             // Only when the session key is absent does the stored token serve, and it is trimmed
             // too: " kept " becomes "kept".
             s.remove("_splunk_token_session");
             s.set("splunk_token", " kept ");
         },
         "https://hec:8088/services/collector/event", "kept"},
        {"token trimmed", [](Settings& s) { s.set("_splunk_token_session", "  tok \t"); },
         "https://hec:8088/services/collector/event", "tok"},
        {"scheme in capitals", [](Settings& s) { s.set("splunk_url", "HTTPS://hec:8088"); },
         "HTTPS://hec:8088/services/collector/event", "tok"},
        {"plain http", [](Settings& s) { s.set("splunk_url", "Http://hec:8088"); },
         "Http://hec:8088/services/collector/event", "tok"},
        {"no scheme", [](Settings& s) { s.set("splunk_url", "hec.example:8088"); }, nullptr,
         nullptr},
        {"other scheme", [](Settings& s) { s.set("splunk_url", "ftp://hec:8088"); }, nullptr,
         nullptr},
        {"scheme without its slashes", [](Settings& s) { s.set("splunk_url", "https:hec:8088"); },
         nullptr, nullptr},
        {"line break in token",
         [](Settings& s) { s.set("_splunk_token_session", "a\r\nX-Evil: 1"); }, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh settings for each case, so one edit can't leak into the next.
        Settings s = forwarding_on("https://hec:8088", "tok");
        c.edit(s);
        const auto r = plan_splunk_request(s, sample_event(), "h");
        // Fatal on purpose: past this point r and c.url are either both set or both null, which
        // the comparisons below rely on.
        ASSERT_EQ(r.has_value(), c.url != nullptr);
        if (!r)
            continue;
        EXPECT_EQ(r->url, c.url);
        EXPECT_EQ(r->token, c.token);
        EXPECT_EQ(r->body, splunk_body(s, sample_event(), "h"));
    }
    Settings s = forwarding_on("https://hec:8088");
    // Proxy addresses pasted with surrounding blanks must be trimmed as well.
    s.set("proxy_url", " http://proxy.example.test:8080 ");
    EXPECT_EQ(plan_splunk_request(s, sample_event(), "h")->proxy, "http://proxy.example.test:8080");
}

class SplunkPeers : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so missing certificates show up as
    // such and not as a string of TLS errors.
    void SetUp() override { ASSERT_TRUE(pki().ok()) << pki().error.toStdString(); }
    static const TestPki& pki() { return test_pki(); }
};

TEST_F(SplunkPeers, PostsTheEventToTheCollector) {
    CollectorPeer collector({.cert = pki().server_cert, .key = pki().server_key});
    ASSERT_TRUE(collector.ok()) << collector.error().toStdString();
    for (const char* on : {"true", "False"}) {
        SCOPED_TRACE(on);
        // The extra slashes must be gone from the path the collector sees, which is checked below.
        Settings s = forwarding_on(collector.url() + "//");
        s.set("splunk_enabled", on);
        const SplunkOutcome out = send_to_splunk(s, sample_event(), pki().ca_cert);
        EXPECT_EQ(out.curl_code, CURLE_OK);
        EXPECT_EQ(out.http_status, 200);
    }
    const auto got = collector.requests();
    ASSERT_EQ(got.size(), 2);
    for (const ReceivedRequest& r : got) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/services/collector/event");
        EXPECT_EQ(r.header("Authorization"), "Splunk tok-123");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        // ASCII on the wire, the accents as \u escapes, and valid JSON that gives them back.
        for (char c : r.body)
            ASSERT_LT(static_cast<unsigned char>(c), 0x80) << r.body.toStdString();
        EXPECT_TRUE(r.body.contains(R"(D\u00e9j\u00e0)")) << r.body.toStdString();
        // Parsing the body back proves that the escapes stand for the original text, not merely
        // that the bytes are ASCII.
        const auto j = nlohmann::ordered_json::parse(r.body.toStdString());
        EXPECT_EQ(j["event"]["details"], "Déjà fait ; \"ok\" → 𝄞");
        EXPECT_EQ(j["event"]["user"], "opérateur");
        EXPECT_EQ(j["index"], "main");
    }
}

TEST_F(SplunkPeers, NothingReachesTheCollectorWhenOffOrWithoutToken) {
    CollectorPeer collector({.cert = pki().server_cert, .key = pki().server_key});
    ASSERT_TRUE(collector.ok()) << collector.error().toStdString();
    Settings off = forwarding_on(collector.url());
    off.set("splunk_enabled", "false");
    Settings no_token = forwarding_on(collector.url());
    no_token.remove("_splunk_token_session");
    for (const Settings& s : {off, no_token}) {
        const SplunkOutcome out = send_to_splunk(s, sample_event(), pki().ca_cert);
        EXPECT_FALSE(out.attempted);
    }
    // The same collector does take a request, so silence above is not a dead peer.
    EXPECT_EQ(
        send_to_splunk(forwarding_on(collector.url()), sample_event(), pki().ca_cert).curl_code,
        CURLE_OK);
    // One connection in all: the two refused sends did not even open a socket to the collector.
    EXPECT_EQ(collector.connections(), 1);
    EXPECT_EQ(collector.requests().size(), 1);
}

// The same proxy setting must give two different exchanges: an HTTPS collector is reached through
// a CONNECT tunnel, while for plain HTTP the proxy itself gets the POST with the full address in
// its request line.
TEST_F(SplunkPeers, ThroughTheProxyForHttpsAndHttp) {
    CollectorPeer https({.cert = pki().server_cert, .key = pki().server_key});
    CollectorPeer http({});
    ProxyPeer proxy;
    ASSERT_TRUE(https.ok() && http.ok())
        << https.error().toStdString() << http.error().toStdString();
    ASSERT_TRUE(proxy.ok()) << proxy.error().toStdString();

    Settings s = forwarding_on(https.url());
    s.set("proxy_url", proxy.url());
    EXPECT_EQ(send_to_splunk(s, sample_event(), pki().ca_cert).curl_code, CURLE_OK);
    s.set("splunk_url", http.url("127.0.0.1"));
    EXPECT_EQ(send_to_splunk(s, sample_event(), pki().ca_cert).curl_code, CURLE_OK);

    const QStringList lines = proxy.request_lines();
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("CONNECT localhost:%1 HTTP/1.1").arg(https.port()));
    EXPECT_EQ(lines[1], QStringLiteral("POST http://127.0.0.1:%1/services/collector/event HTTP/1.1")
                            .arg(http.port()));
    // Fatal waits, so that indexing the first request below can't run on an empty list.
    ASSERT_TRUE(https.wait_for_requests(1));
    ASSERT_TRUE(http.wait_for_requests(1));
    EXPECT_EQ(https.requests()[0].header("Authorization"), "Splunk tok-123");
    EXPECT_EQ(http.requests()[0].body, https.requests()[0].body);
}

// Verification must fail before the request, and the token in it, is sent. Two faults are covered,
// an issuer the client doesn't know and a name the certificate doesn't carry, each directly and
// through the proxy. The last case gives no CA file, so even the good certificate has an unknown
// issuer.
TEST_F(SplunkPeers, UnverifiedCollectorReceivesNothing) {
    CollectorPeer trusted({.cert = pki().server_cert, .key = pki().server_key});
    CollectorPeer stranger({.cert = pki().other_server_cert, .key = pki().other_server_key});
    ProxyPeer proxy;
    ASSERT_TRUE(trusted.ok() && stranger.ok() && proxy.ok());
    struct Case {
        const char* name;
        const CollectorPeer* peer;
        QString host;
        QString ca_file;
        bool via_proxy;
        QString cause; // of the French text the attempt ends with
    };
    const QString unknown = QStringLiteral("autorité de certification inconnue");
    const QString other_name = QStringLiteral("certificat émis pour un autre nom");
    const std::vector<Case> cases = {
        {"unknown issuer", &stranger, "localhost", pki().ca_cert, false, unknown},
        {"unknown issuer via proxy", &stranger, "localhost", pki().ca_cert, true, unknown},
        {"name not in certificate", &trusted, "127.0.0.1", pki().ca_cert, false, other_name},
        {"name not in certificate via proxy", &trusted, "127.0.0.1", pki().ca_cert, true,
         other_name},
        {"system store alone", &trusted, "localhost", QString(), false, unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = forwarding_on(c.peer->url(c.host));
        if (c.via_proxy)
            s.set("proxy_url", proxy.url());
        const SplunkOutcome out = send_to_splunk(s, sample_event(), c.ca_file);
        EXPECT_TRUE(out.attempted);
        EXPECT_EQ(out.curl_code, CURLE_PEER_FAILED_VERIFICATION);
        EXPECT_EQ(out.error.toStdString(), QStringLiteral("Certificat de %1:%2 refusé (%3)")
                                               .arg(c.host)
                                               .arg(c.peer->port())
                                               .arg(c.cause)
                                               .toStdString());
    }
    EXPECT_TRUE(trusted.requests().isEmpty());
    EXPECT_TRUE(stranger.requests().isEmpty());
    EXPECT_EQ(trusted.connections() + stranger.connections(), 5); // they were reached, then refused
    // Only the two cases marked via_proxy go through the proxy, with one CONNECT each.
    EXPECT_EQ(proxy.request_lines().size(), 2);
}

// A collector that is not listening: the attempt ends with a French sentence and its cause.
TEST_F(SplunkPeers, RefusedConnectionSaysWhyInFrench) {
    // The port has no listener, so the attempt fails at the TCP connection, before any certificate
    // is looked at.
    const int closed = free_loopback_port();
    const SplunkOutcome out =
        send_to_splunk(forwarding_on(QStringLiteral("https://127.0.0.1:%1").arg(closed)),
                       sample_event(), pki().ca_cert);
    EXPECT_EQ(out.curl_code, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(
        out.error,
        QStringLiteral("Connexion impossible à 127.0.0.1:%1 (connexion refusée)").arg(closed));
}

TEST_F(SplunkPeers, AnAddressWithoutSchemeSendsNothing) {
    CollectorPeer listener({}); // plain HTTP: what libcurl would guess for a bare address
    ASSERT_TRUE(listener.ok()) << listener.error().toStdString();
    for (const QString& url : {QStringLiteral("127.0.0.1:%1").arg(listener.port()),
                               QStringLiteral("localhost:%1/").arg(listener.port())}) {
        SCOPED_TRACE(url.toStdString());
        EXPECT_FALSE(send_to_splunk(forwarding_on(url), sample_event(), QString()).attempted);
    }
    // The same listener takes a request with the scheme written, in any case.
    const SplunkOutcome out =
        send_to_splunk(forwarding_on(QStringLiteral("HTTP://127.0.0.1:%1").arg(listener.port())),
                       sample_event(), QString());
    EXPECT_EQ(out.http_status, 200);
    ASSERT_TRUE(listener.wait_for_requests(1));
    // Exactly one connection, from the address with a scheme: the two bare addresses never reached
    // the listener.
    EXPECT_EQ(listener.connections(), 1);
    EXPECT_EQ(listener.requests().size(), 1);
}

TEST_F(SplunkPeers, APacedAnswerDoesNotHoldTheAttempt) {
    using Answer = CollectorPeer::Options::Answer;
    CollectorPeer endless(
        {.cert = pki().server_cert, .key = pki().server_key, .answer = Answer::endless});
    CollectorPeer trickle(
        {.cert = pki().server_cert, .key = pki().server_key, .answer = Answer::trickle});
    ASSERT_TRUE(endless.ok() && trickle.ok());
    struct Attempt {
        SplunkOutcome outcome;
        qint64 ms = 0;
    };
    // Both at once: the test lasts as long as the longer one.
    Attempt streamed, trickled;
    // Runs on its own thread and writes only to the Attempt it is given. Results are read after
    // both joins, so no lock is needed.
    const auto run = [this](const CollectorPeer* peer, Attempt* into) {
        QElapsedTimer t;
        t.start();
        into->outcome = send_to_splunk(forwarding_on(peer->url()), sample_event(), pki().ca_cert);
        into->ms = t.elapsed();
    };
    std::thread a(run, &endless, &streamed);
    std::thread b(run, &trickle, &trickled);
    a.join();
    b.join();

    // The status is all that is wanted: the body is not read, whatever its pace.
    for (const Attempt* at : {&streamed, &trickled}) {
        EXPECT_EQ(at->outcome.curl_code, CURLE_OK);
        EXPECT_EQ(at->outcome.http_status, 200);
        // Finishing under the limit shows that the status ended the attempt, not the time-out.
        EXPECT_LT(at->ms, SPLUNK_TIMEOUT_MS);
    }
    // Both peers had the request, and both saw the client hang up.
    EXPECT_EQ(endless.requests().size(), 1);
    EXPECT_EQ(trickle.requests().size(), 1);
    QElapsedTimer t;
    t.start();
    // The peers notice the hang-up on their own side, possibly after the client has returned, so
    // the count is polled for up to five seconds.
    while ((endless.clients_gone() < 1 || trickle.clients_gone() < 1) && t.elapsed() < 5000)
        QThread::msleep(50);
    EXPECT_EQ(endless.clients_gone(), 1);
    EXPECT_EQ(trickle.clients_gone(), 1);
}
