// The network libraries' failures as the operators read them: a French sentence, the cause in
// parentheses, nothing cut; the library's own text only when no cause is known.
#include <QString>
#include <cerrno>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <qt6keychain/keychain.h>

#include "core/base/network_error.h"

namespace {

// Feeds made-up failures to curl_error_text and keychain_error_cause and compares the French text
// they return, one table for each function. No connection is made and no keychain is opened. The
// rows show an order of choice: a cause known from the error values comes first, then one
// recognised in the library's message, and otherwise the message itself is quoted.
TEST(NetworkError, CurlFailuresInFrenchWithTheirCause) {
    // Shared by the connection rows. It shows up only in the row whose system error is 0; in the
    // others the known cause takes its place entirely.
    const QString detail = QStringLiteral(
        "Failed to connect to vc1.example.test port 443 after 0 ms: Couldn't connect to server");
    // Two certificate rows carry the same value 1 and differ only in their message: the one about
    // subject names gets a French cause, the other is quoted. An empty server name turns into "au
    // serveur". The redirect row has no sentence of its own, so it gets the general one with
    // curl's code 47 added, and CURLE_OK gives an empty text.
    const struct {
        CurlFailure failure;
        const char* text;
    } cases[] = {
        {{CURLE_COULDNT_CONNECT, ECONNREFUSED, 0, "vc1:443", detail},
         "Connexion impossible à vc1:443 (connexion refusée)"},
        {{CURLE_COULDNT_CONNECT, 10060, 0, "vc1:443", detail},
         "Connexion impossible à vc1:443 (délai d'attente dépassé)"},
        {{CURLE_COULDNT_CONNECT, EHOSTUNREACH, 0, "vc1:443", detail},
         "Connexion impossible à vc1:443 (hôte inaccessible)"},
        // No cause known: the library's message, whole, stands as the cause.
        {{CURLE_COULDNT_CONNECT, 0, 0, "vc1:443", detail},
         "Connexion impossible à vc1:443 (Failed to connect to vc1.example.test port 443 after 0 "
         "ms: Couldn't connect to server)"},
        {{CURLE_COULDNT_RESOLVE_HOST, 0, 0, "vc1:443", "Could not resolve host: vc1"},
         "Serveur vc1:443 introuvable (nom inconnu du DNS)"},
        {{CURLE_OPERATION_TIMEDOUT, 0, 0, "hec:8088", "Operation timed out after 5001 ms"},
         "Pas de réponse de hec:8088 à temps (délai d'attente dépassé)"},
        {{CURLE_PEER_FAILED_VERIFICATION, 0, 20, "vc1:443", "SSL certificate problem"},
         "Certificat de vc1:443 refusé (autorité de certification inconnue)"},
        {{CURLE_PEER_FAILED_VERIFICATION, 0, 10, "vc1:443", "SSL certificate problem"},
         "Certificat de vc1:443 refusé (certificat expiré)"},
        {{CURLE_PEER_FAILED_VERIFICATION, 0, 1, "vc1:443",
          "SSL: no alternative certificate subject name matches target host name 'vc1'"},
         "Certificat de vc1:443 refusé (certificat émis pour un autre nom)"},
        {{CURLE_PEER_FAILED_VERIFICATION, 0, 1, "vc1:443", "SSL certificate problem: other"},
         "Certificat de vc1:443 refusé (SSL certificate problem: other)"},
        {{CURLE_RECV_ERROR, ECONNRESET, 0, "", "Recv failure"},
         "Connexion au serveur interrompue (connexion interrompue par le serveur)"},
        {{CURLE_GOT_NOTHING, 0, 0, "hec:8088", "Empty reply from server"},
         "hec:8088 a fermé la connexion sans répondre (réponse vide)"},
        {{CURLE_TOO_MANY_REDIRECTS, 0, 0, "hec:8088", "Maximum (0) redirects followed"},
         "Échec de l'échange avec hec:8088 (Maximum (0) redirects followed, code curl 47)"},
        {{CURLE_OK, 0, 0, "hec:8088", ""}, ""},
    };
    // Several rows share a curl code, so the code printed on failure narrows the search and the
    // compared text settles it.
    for (const auto& c : cases)
        EXPECT_EQ(curl_error_text(c.failure).toStdString(), c.text) << c.failure.code;
}

TEST(NetworkError, KeychainCausesInFrench) {
    // Only OtherError keeps the library's detail, after a French prefix; the named errors drop it,
    // and NoError gives an empty cause.
    const struct {
        int error;
        const char* detail;
        const char* cause;
    } cases[] = {
        {QKeychain::NoBackendAvailable, "No keychain service available",
         "aucun coffre de mots de passe disponible"},
        {QKeychain::AccessDeniedByUser, "User denied", "accès refusé par l'utilisateur"},
        {QKeychain::AccessDenied, "Denied", "accès refusé"},
        {QKeychain::OtherError, "Could not open wallet",
         "erreur du coffre : Could not open wallet"},
        {QKeychain::NoError, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keychain_error_cause(c.error, QString::fromUtf8(c.detail)).toStdString(),
                  c.cause);
}

} // namespace
