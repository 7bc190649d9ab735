#pragma once
// Values fixed per installation, read once at start-up from the deployment file installed beside
// the executable and handed to what needs them. Nothing else (no command line, no environment
// variable) configures the program.
#include <QString>
#include <QStringList>
#include <optional>

struct Deployment {
    QString admin_seed_password; // empty: a new account store cannot be created
    QString dns_suffix_prod;
    QString dns_suffix_rec;
    QStringList vsphere_hosts; // exactly three when valid
    QString cybr_user;
    QString psmp;
    QString proxy_url;
    // PEM certificates trusted beside the system store for HTTPS (vSphere, Splunk); empty: none.
    // A relative name in the file is taken from the deployment file's folder.
    QString vsphere_ca_file;
};

inline constexpr const char* DEPLOYMENT_FILE_NAME = "quillon.deploy.json";

// Reads the deployment file. A file that is missing, unreadable, not a JSON object, or that
// lacks a value the program needs (DNS suffixes, bastion, three vCenters, vault account and
// proxy texts) gives std::nullopt, and `error` says why, naming the file (in French, for a
// message box). The seed password and the CA file are optional.
std::optional<Deployment> load_deployment(const QString& path, QString* error = nullptr);
