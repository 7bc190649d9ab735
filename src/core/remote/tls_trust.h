#pragma once
// Certificate trust for our HTTPS clients (vSphere API, Splunk collector): the peer's certificate
// and host name are always verified, against the system's trust store plus the certificates of an
// optional PEM file named by the deployment (a private PKI). Nothing turns verification off.
#include <QByteArray>
#include <QString>

typedef void CURL;

// Initialises libcurl for the whole process, on the first call only; safe from any thread.
void init_curl_once();

class TlsTrust {
public:
    // Reads `extra_ca_file` once (empty: the system store alone).
    explicit TlsTrust(const QString& extra_ca_file = QString());

    // False when the extra file was named but could not be read or held no certificate.
    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }

    // Sets verification on `curl`. This object must outlive the transfers made with it.
    void apply(CURL* curl) const;

private:
    QByteArray pem_;
    QString error_;
};
