#pragma once
// Errors of the network libraries (libcurl, the sockets, the system's credential store) in the
// operators' language: a French sentence that says what failed, the cause in parentheses, and
// nothing cut. The libraries' own English text appears only as the cause of last resort.
#include <QString>

// Causes that callers recognise in a text, as they recognise the libraries' own words.
inline constexpr char CAUSE_REFUSED[] = "connexion refusée";
inline constexpr char CAUSE_TIMED_OUT[] = "délai d'attente dépassé";

// The cause of a socket error (errno, or a Windows socket error number), for example
// "connexion refusée"; empty when the number is not one of the usual network failures.
QString socket_error_cause(long os_error);

// What libcurl said about a failed transfer.
struct CurlFailure {
    int code = 0;       // CURLcode
    long os_error = 0;  // CURLINFO_OS_ERRNO
    long tls_check = 0; // CURLINFO_SSL_VERIFYRESULT (X509_V_OK: 0)
    QString host;       // whom the transfer went to, "host" or "host:port"; may be empty
    QString detail;     // libcurl's own message (error buffer or curl_easy_strerror)
};

// Reads the failure of the last transfer of `curl` (a CURL handle); `errbuf` may be null.
CurlFailure read_curl_failure(void* curl, int code, const char* errbuf, const QString& host);

// "Connexion impossible à vc1:443 (connexion refusée)", "Certificat de vc1:443 refusé
// (autorité de certification inconnue)", ...
QString curl_error_text(const CurlFailure& failure);

// The cause of a failure of the credential store, from QKeychain::Error and the job's own text:
// "aucun coffre de mots de passe disponible", "accès refusé par l'utilisateur", ...
QString keychain_error_cause(int keychain_error, const QString& detail);
