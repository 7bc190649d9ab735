/*
 * Turns the error numbers of libcurl, the sockets and the credential store into French text. A
 * failed transfer takes two steps: read_curl_failure copies what is known out of the handle, then
 * curl_error_text picks a sentence by curl code and adds a cause. That cause comes from the socket
 * error, the certificate check or libcurl's message, depending on the code. The second step needs
 * no handle, so it can run after the handle is gone.
 */
#include "core/base/network_error.h"

#include <cerrno>
#include <curl/curl.h>
#include <qt6keychain/keychain.h>

namespace {

// A few X509_V_ERR_* values (OpenSSL's numbering, stable across its versions).
constexpr long X509_OK = 0;
constexpr long X509_UNSPECIFIED = 1;
constexpr long X509_NOT_YET_VALID = 9;
constexpr long X509_EXPIRED = 10;
constexpr long X509_SELF_SIGNED = 18;
constexpr long X509_SELF_SIGNED_IN_CHAIN = 19;
constexpr long X509_ISSUER_UNKNOWN_LOCALLY = 20;
constexpr long X509_ISSUER_UNKNOWN = 21;
constexpr long X509_HOSTNAME_MISMATCH = 62;

// Takes libcurl's message beside the number, because a wrong name may show only in the message. An
// empty result means that no cause is known; curl_error_text then shows the message itself.
QString tls_cause(long check, const QString& detail) {
    switch (check) {
    case X509_OK:
    case X509_UNSPECIFIED:
        // The chain itself was good: libcurl's own check of the name is what failed, and only
        // its message says so.
        if (detail.contains(QLatin1String("subject name"), Qt::CaseInsensitive) ||
            detail.contains(QLatin1String("host name"), Qt::CaseInsensitive))
            return QStringLiteral("certificat émis pour un autre nom");
        return QString();
    case X509_HOSTNAME_MISMATCH:
        return QStringLiteral("certificat émis pour un autre nom");
    case X509_NOT_YET_VALID:
        return QStringLiteral("certificat pas encore valide");
    case X509_EXPIRED:
        return QStringLiteral("certificat expiré");
    case X509_SELF_SIGNED:
        return QStringLiteral("certificat auto-signé");
    case X509_SELF_SIGNED_IN_CHAIN:
        return QStringLiteral("certificat auto-signé dans la chaîne");
    case X509_ISSUER_UNKNOWN_LOCALLY:
    case X509_ISSUER_UNKNOWN:
        return QStringLiteral("autorité de certification inconnue");
    // Other check numbers have no French text here and leave the cause to libcurl's message.
    default:
        return QString();
    }
}

// The socket's cause when there is one, else what the library said.
QString cause_or_detail(const CurlFailure& f) {
    // With os_error 10061 the cause is "connexion refusée"; with 0, when no socket error was
    // recorded, it is libcurl's message.
    const QString cause = socket_error_cause(f.os_error);
    return cause.isEmpty() ? f.detail : cause;
}

// "{sentence} ({cause})", the parentheses left out when there is no cause at all.
QString with_cause(const QString& sentence, const QString& cause) {
    return cause.isEmpty() ? sentence : sentence + QStringLiteral(" (") + cause + QLatin1Char(')');
}

} // namespace

// Each pair of labels is one failure under its two numberings, so the same text comes out on each
// system. A number not listed, 0 included, gives an empty cause, which cause_or_detail replaces
// with the library's message.
QString socket_error_cause(long os_error) {
    // POSIX numbers, then the Windows socket numbers (10000 and up, never an errno).
    switch (os_error) {
    case ECONNREFUSED:
    case 10061:
        // The wording lives in the shared constant because callers look for it in texts. It is a
        // char array holding accents, hence fromUtf8.
        return QString::fromUtf8(CAUSE_REFUSED);
    case ETIMEDOUT:
    case 10060:
        return QString::fromUtf8(CAUSE_TIMED_OUT);
    case EHOSTUNREACH:
    case 10065:
        return QStringLiteral("hôte inaccessible");
    case ENETUNREACH:
    case 10051:
        return QStringLiteral("réseau inaccessible");
    case ECONNRESET:
    case 10054:
        return QStringLiteral("connexion interrompue par le serveur");
    case ECONNABORTED:
    case 10053:
        return QStringLiteral("connexion abandonnée");
    default:
        return QString();
    }
}

// Call it before the handle is used again or cleaned up, since the two numbers read from it
// describe its last transfer.
CurlFailure read_curl_failure(void* curl, int code, const char* errbuf, const QString& host) {
    CurlFailure f;
    f.code = code;
    f.host = host;
    f.detail = errbuf ? QString::fromUtf8(errbuf).trimmed() : QString();
    // A null or blank buffer is replaced by libcurl's general text for the code, so that there is
    // still something to show.
    if (f.detail.isEmpty())
        f.detail = QString::fromUtf8(curl_easy_strerror(static_cast<CURLcode>(code)));
    // Without a handle both numbers stay 0, and the cause can then come only from the message.
    if (curl) {
        // libcurl writes both values through a pointer to long, so os_error and tls_check must
        // keep that type.
        curl_easy_getinfo(static_cast<CURL*>(curl), CURLINFO_OS_ERRNO, &f.os_error);
        curl_easy_getinfo(static_cast<CURL*>(curl), CURLINFO_SSL_VERIFYRESULT, &f.tls_check);
    }
    return f;
}

// With CURLE_RECV_ERROR, host "vc1:443" and os_error 10054, this gives "Connexion à vc1:443
// interrompue (connexion interrompue par le serveur)". With an empty host it begins "Connexion au
// serveur interrompue".
QString curl_error_text(const CurlFailure& f) {
    // "à vc1:443" / "au serveur", "de vc1:443" / "du serveur", "vc1:443" / "Le serveur".
    const bool named = !f.host.isEmpty();
    const QString to = named ? QStringLiteral("à ") + f.host : QStringLiteral("au serveur");
    const QString of = named ? QStringLiteral("de ") + f.host : QStringLiteral("du serveur");
    const QString who = named ? f.host : QStringLiteral("Le serveur");
    switch (static_cast<CURLcode>(f.code)) {
    case CURLE_OK:
        return QString();
    case CURLE_COULDNT_RESOLVE_HOST:
        return with_cause(named ? QStringLiteral("Serveur %1 introuvable").arg(f.host)
                                : QStringLiteral("Serveur introuvable"),
                          QStringLiteral("nom inconnu du DNS"));
    // The host is not named: it is the proxy's name that was not found, not the server's.
    case CURLE_COULDNT_RESOLVE_PROXY:
        return with_cause(QStringLiteral("Proxy introuvable"),
                          QStringLiteral("nom inconnu du DNS"));
    case CURLE_COULDNT_CONNECT:
        return with_cause(QStringLiteral("Connexion impossible ") + to, cause_or_detail(f));
    // The cause is fixed, whatever os_error says, so that the words callers recognise are in the
    // text of each timeout.
    case CURLE_OPERATION_TIMEDOUT:
        return with_cause(QStringLiteral("Pas de réponse %1 à temps").arg(of),
                          QString::fromUtf8(CAUSE_TIMED_OUT));
    case CURLE_PEER_FAILED_VERIFICATION: {
        // A tls_check of 10 gives "certificat expiré"; when tls_cause knows no cause, libcurl's
        // message takes its place.
        const QString cause = tls_cause(f.tls_check, f.detail);
        return with_cause(QStringLiteral("Certificat %1 refusé").arg(of),
                          cause.isEmpty() ? f.detail : cause);
    }
    case CURLE_SSL_CONNECT_ERROR:
        return with_cause(
            QStringLiteral("Échec de la connexion sécurisée ") +
                (named ? QStringLiteral("avec ") + f.host : QStringLiteral("avec le serveur")),
            cause_or_detail(f));
    // These concern certificate files on this machine, so the server is left out of the sentence.
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        return with_cause(QStringLiteral("Magasin de certificats illisible"), f.detail);
    case CURLE_GOT_NOTHING:
        return with_cause(who + QStringLiteral(" a fermé la connexion sans répondre"),
                          QStringLiteral("réponse vide"));
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return with_cause(QStringLiteral("Connexion %1 interrompue").arg(to), cause_or_detail(f));
    case CURLE_PROXY:
        return with_cause(QStringLiteral("Le proxy a refusé la connexion"), f.detail);
    case CURLE_URL_MALFORMAT:
        return with_cause(QStringLiteral("Adresse invalide"), f.detail);
    case CURLE_UNSUPPORTED_PROTOCOL:
        return with_cause(QStringLiteral("Protocole non pris en charge"), f.detail);
    case CURLE_OUT_OF_MEMORY:
        return with_cause(QStringLiteral("Mémoire insuffisante"), f.detail);
    // The number is written beside the message so that a failure without a sentence of its own can
    // still be identified.
    default:
        return with_cause(QStringLiteral("Échec de l'échange avec ") +
                              (named ? f.host : QStringLiteral("le serveur")),
                          QStringLiteral("%1, code curl %2").arg(f.detail).arg(f.code));
    }
}

// Taking the error as an int keeps the QKeychain header out of network_error.h; the cast restores
// the enumeration.
QString keychain_error_cause(int keychain_error, const QString& detail) {
    switch (static_cast<QKeychain::Error>(keychain_error)) {
    case QKeychain::NoError:
        return QString();
    case QKeychain::EntryNotFound:
        return QStringLiteral("aucune entrée enregistrée");
    case QKeychain::CouldNotDeleteEntry:
        return QStringLiteral("entrée impossible à supprimer");
    case QKeychain::AccessDeniedByUser:
        return QStringLiteral("accès refusé par l'utilisateur");
    case QKeychain::AccessDenied:
        return QStringLiteral("accès refusé");
    case QKeychain::NoBackendAvailable:
        return QStringLiteral("aucun coffre de mots de passe disponible");
    case QKeychain::NotImplemented:
        return QStringLiteral("opération non prise en charge par ce coffre");
    // Numbers that the switch does not know are treated like OtherError: the job's own text
    // follows when there is one.
    case QKeychain::OtherError:
    default:
        return detail.isEmpty() ? QStringLiteral("erreur du coffre")
                                : QStringLiteral("erreur du coffre : ") + detail;
    }
}
