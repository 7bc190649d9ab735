#pragma once
// HTTPS peers on loopback for tests: a test PKI made with the openssl command, an event collector
// that records what it receives, and an HTTP proxy (CONNECT and absolute-form requests) that
// records what passes through it. Both peers are small Python programs started in the
// constructor and stopped in the destructor; they listen on 127.0.0.1 only.
//
//     const TestPki& pki = test_pki();               // made once per test process
//     ASSERT_TRUE(pki.ok()) << pki.error.toStdString();
//     CollectorPeer collector({.cert = pki.server_cert, .key = pki.server_key});
//     ProxyPeer proxy;
//     ... post to collector.url() with pki.ca_cert trusted, proxy.url() as proxy ...
//     ASSERT_TRUE(collector.wait_for_requests(1));
//     EXPECT_EQ(collector.requests()[0].path, "/services/collector/event");
//     EXPECT_EQ(proxy.request_lines(), QStringList{"CONNECT localhost:1234 HTTP/1.1"});
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class QProcess;

// Two independent certificate authorities, each with a server certificate for the name
// "localhost" (and no other name or address).
struct TestPki {
    QString ca_cert;     // PEM of the CA the tests trust
    QString server_cert; // issued by ca_cert for "localhost"
    QString server_key;
    QString other_ca_cert;     // a CA nobody trusts
    QString other_server_cert; // issued by other_ca_cert for "localhost"
    QString other_server_key;
    QString error;
    bool ok() const { return error.isEmpty(); }
};
const TestPki& test_pki();

// A request as the collector received it.
struct ReceivedRequest {
    QString method;
    QString path;
    QList<QPair<QString, QString>> headers;    // in the order sent
    QByteArray body;                           // bytes as sent
    QString header(const QString& name) const; // first of that name, letter case ignored
};

class CollectorPeer {
public:
    struct Options {
        QString cert{}; // empty: plain HTTP
        QString key{};
        // How each request, read and recorded, is answered.
        enum class Answer {
            at_once, // 200 with a short body
            never,   // silence
            trickle, // a status line sent a byte every half second, never finished
            endless, // 200 at once, then a body streamed without end
        };
        Answer answer = Answer::at_once;
    };
    explicit CollectorPeer(Options options);
    ~CollectorPeer();
    CollectorPeer(const CollectorPeer&) = delete;
    CollectorPeer& operator=(const CollectorPeer&) = delete;

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    int port() const { return port_; }
    // "https://localhost:{port}" ("http://" without a certificate); `host` replaces localhost.
    QString url(const QString& host = QStringLiteral("localhost")) const;

    QList<ReceivedRequest> requests() const;
    int connections() const;          // TCP connections accepted
    int clients_gone() const;         // paced answers cut short by the client leaving
    QStringList tls_failures() const; // reasons of failed handshakes
    // Spins the event loop until `count` requests arrived; false after `ms`.
    bool wait_for_requests(int count, int ms = 15000) const;

private:
    QStringList kinds(const QString& kind, const char* field) const;
    QTemporaryDir dir_;
    Options options_;
    int port_ = 0;
    QString error_;
    std::unique_ptr<QProcess> proc_;
};

class ProxyPeer {
public:
    ProxyPeer();
    ~ProxyPeer();
    ProxyPeer(const ProxyPeer&) = delete;
    ProxyPeer& operator=(const ProxyPeer&) = delete;

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    int port() const { return port_; }
    QString url() const; // "http://127.0.0.1:{port}"

    // Request lines in arrival order: "CONNECT localhost:4443 HTTP/1.1",
    // "POST http://127.0.0.1:8088/services/collector/event HTTP/1.1".
    QStringList request_lines() const;
    // Bytes each way through each closed CONNECT tunnel: "{target} {client} {server}".
    QStringList tunnels() const;

private:
    QTemporaryDir dir_;
    int port_ = 0;
    QString error_;
    std::unique_ptr<QProcess> proc_;
};
