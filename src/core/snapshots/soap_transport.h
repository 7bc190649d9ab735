#pragma once
// One HTTPS connection to a vCenter's SOAP endpoint ("https://{endpoint}/sdk"): a libcurl handle
// that keeps the connection, the session cookie set at login, certificate and host-name
// verification, and finite waits. Used by one thread at a time.
#include <QByteArray>
#include <QString>
#include <memory>
#include <pugixml.hpp>

#include "core/snapshots/vsphere_options.h"

class TlsTrust;
struct curl_slist;
typedef void CURL;

class SoapTransport {
public:
    // `endpoint` is a host name with an optional ":port". `trust` must outlive the transport.
    SoapTransport(const QString& endpoint, const TlsTrust& trust, const VsphereOptions& options);
    ~SoapTransport();
    SoapTransport(const SoapTransport&) = delete;
    SoapTransport& operator=(const SoapTransport&) = delete;

    // Sends one envelope and parses the answer into `doc`. Returns an empty text on success,
    // else a short error: the transport's failure in French (what failed, the cause in
    // parentheses), "HTTP {code}", or an unreadable answer.
    // A SOAP fault is a parsed answer: the caller reads it.
    QString post(const QByteArray& envelope, pugi::xml_document& doc);

private:
    QString transport_error(int code, const char* errbuf) const;

    QString endpoint_;
    CURL* curl_ = nullptr;
    QByteArray url_;
    QByteArray resolve_storage_;
    curl_slist* resolve_ = nullptr;
    curl_slist* headers_ = nullptr;
};
