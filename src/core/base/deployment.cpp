/*
 * Loads the deployment file in three steps: parse it, collect the keys whose values are missing or
 * wrong, and fill the result only when there are none. The faulty keys are named together in one
 * message, so one reading of it is enough to correct them all. An absent value and one of the
 * wrong type both read as empty text.
 */
#include "core/base/deployment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

namespace {
QString text_of(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    // The type is tested first because get throws on a value that is not a string.
    if (it == j.end() || !it->is_string())
        return QString();
    return QString::fromStdString(it->get<std::string>());
}
} // namespace

std::optional<Deployment> load_deployment(const QString& path, QString* error) {
    const QString shown = QDir::toNativeSeparators(path);
    auto refuse = [&](const QString& text) -> std::optional<Deployment> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return refuse(
            QStringLiteral("Fichier de déploiement introuvable ou illisible :\n%1").arg(shown));
    const QByteArray bytes = f.readAll();
    // The last argument turns exceptions off: a syntax error gives a discarded value, tested next.
    const auto j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return refuse(
            QStringLiteral("Fichier de déploiement invalide (JSON attendu) :\n%1").arg(shown));
    // Every value the program would otherwise fall back to empty must be there. The vault account
    // and the proxy may be empty texts (each operator's own; direct connections).
    QStringList faulty;
    for (const char* key : {"dns_suffix_prod", "dns_suffix_rec", "psmp"})
        if (text_of(j, key).isEmpty())
            faulty << QString::fromLatin1(key);
    // text_of cannot serve here: it gives the same empty text for an absent key and for an empty
    // value, and only the first is a fault.
    for (const char* key : {"cybr_user", "proxy_url"})
        if (auto it = j.find(key); it == j.end() || !it->is_string())
            faulty << QString::fromLatin1(key);
    QStringList hosts;
    if (auto it = j.find("vsphere_hosts"); it != j.end() && it->is_array())
        for (const auto& h : *it)
            hosts << (h.is_string() ? QString::fromStdString(h.get<std::string>()) : QString());
    if (hosts.size() != 3 || hosts.contains(QString()))
        faulty << QStringLiteral("vsphere_hosts");
    if (!faulty.isEmpty())
        return refuse(QStringLiteral("Fichier de déploiement incomplet :\n%1\n\n"
                                     "Valeurs manquantes ou invalides : %2")
                          .arg(shown, faulty.join(QStringLiteral(", "))));
    Deployment d;
    d.admin_seed_password = text_of(j, "admin_seed_password");
    d.dns_suffix_prod = text_of(j, "dns_suffix_prod");
    d.dns_suffix_rec = text_of(j, "dns_suffix_rec");
    d.cybr_user = text_of(j, "cybr_user");
    d.psmp = text_of(j, "psmp");
    d.proxy_url = text_of(j, "proxy_url");
    d.vsphere_hosts = hosts;
    d.vsphere_ca_file = text_of(j, "vsphere_ca_file");
    // Empty means no file and is tested first, since an empty path also counts as relative and
    // would be resolved to the folder.
    if (!d.vsphere_ca_file.isEmpty() && QFileInfo(d.vsphere_ca_file).isRelative())
        d.vsphere_ca_file = QFileInfo(path).dir().absoluteFilePath(d.vsphere_ca_file);
    return d;
}
