/*
 * Reads the deployment settings from a JSON file and holds the one copy the program shares.
 * load_deployment() only returns what it read; the caller has to pass it to set_deployment()
 * before deployment() shows it.
 */
#include "app/deployment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

namespace {
Deployment& current() {
    static Deployment d;
    return d;
}

// A missing key and a value of another type both give an empty string, so neither makes the load
// fail.
QString text_of(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        return QString();
    return QString::fromStdString(it->get<std::string>());
}
} // namespace

const Deployment& deployment() {
    return current();
}

void set_deployment(const Deployment& d) {
    current() = d;
}

std::optional<Deployment> load_deployment(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error =
                QStringLiteral("Fichier de deploiement introuvable ou illisible :\n%1").arg(path);
        return std::nullopt;
    }
    const QByteArray bytes = f.readAll();
    // The last argument turns exceptions off: malformed text gives a discarded value, tested
    // below.
    const auto j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        if (error)
            *error =
                QStringLiteral("Fichier de deploiement invalide (JSON attendu) :\n%1").arg(path);
        return std::nullopt;
    }
    Deployment d;
    d.admin_seed_password = text_of(j, "admin_seed_password");
    d.dns_suffix_prod = text_of(j, "dns_suffix_prod");
    d.dns_suffix_rec = text_of(j, "dns_suffix_rec");
    d.cybr_user = text_of(j, "cybr_user");
    d.psmp = text_of(j, "psmp");
    d.proxy_url = text_of(j, "proxy_url");
    d.vsphere_ca_file = text_of(j, "vsphere_ca_file");
    // A relative path is taken from the folder of the deployment file, not from the working
    // directory: ca.pem named in /etc/q/d.json becomes /etc/q/ca.pem.
    if (!d.vsphere_ca_file.isEmpty() && QFileInfo(d.vsphere_ca_file).isRelative())
        d.vsphere_ca_file = QFileInfo(path).dir().absoluteFilePath(d.vsphere_ca_file);
    if (auto it = j.find("vsphere_hosts"); it != j.end() && it->is_array())
        for (const auto& h : *it)
            if (h.is_string())
                d.vsphere_hosts << QString::fromStdString(h.get<std::string>());
    return d;
}
