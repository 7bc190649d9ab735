// libFuzzer target for the two files the program reads at start-up. The first byte chooses the
// file (even: the settings file in the home folder, odd: the deployment file); the rest is its
// content, any bytes. Besides never crashing:
// - settings: every default key is there after loading; a save keeps every value as the map
//   gave it (whole numbers for `timeout` and `parallelism`); and a file that could not be used is
//   never replaced by the defaults without its bytes being kept;
// - deployment: refused with a reason, or complete (suffixes, bastion, three vCenters).
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/base/deployment.h"
#include "core/base/settings.h"

namespace {

// The home folder of the run: in memory where the system offers it, since every input writes
// files that the system would otherwise push to disk.
std::unique_ptr<QTemporaryDir> home;
// The deployment whose defaults the settings are loaded over.
Deployment deployment;

void check(bool condition) {
    if (!condition)
        abort();
}

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void clear_home() {
    QDir dir(home->path());
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        dir.remove(name);
}

bool session_only(const QString& key) {
    return key.startsWith(QLatin1Char('_')) || key == QLatin1String("splunk_token");
}

void fuzz_settings(const QByteArray& content) {
    clear_home();
    QFile f(settings_file_path());
    check(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
    f.close();

    const Settings defaults(deployment);
    const Settings loaded = load_settings(deployment);
    for (const QString& key : defaults.keys())
        check(loaded.contains(key));
    for (const QString& key : loaded.keys())
        loaded.text(key);
    loaded.number(QStringLiteral("timeout"), 20);
    loaded.number(QStringLiteral("parallelism"), 3);

    // Whether the program used the file: it is a JSON object, and the map holds its keys.
    const auto parsed =
        nlohmann::ordered_json::parse(content.begin(), content.end(), nullptr, false);
    bool used = !parsed.is_discarded() && parsed.is_object();
    if (used && loaded == defaults)
        for (auto it = parsed.begin(); it != parsed.end(); ++it)
            used = used && defaults.contains(QString::fromStdString(it.key()));
    save_settings(loaded);

    if (!used && !content.trimmed().isEmpty()) {
        // The bytes the program could not use are still somewhere in the home folder.
        bool kept = false;
        QDir dir(home->path());
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
            kept = kept || read(dir.filePath(name)) == content;
        check(kept);
    }

    const Settings again = load_settings(deployment);
    for (const QString& key : loaded.keys()) {
        if (session_only(key)) {
            check(!again.contains(key) || defaults.contains(key));
        } else if (key == QLatin1String("timeout") || key == QLatin1String("parallelism")) {
            check(again.number(key, -1) == loaded.number(key, -1));
        } else {
            check(again.text(key) == loaded.text(key));
        }
    }
}

void fuzz_deployment(const QByteArray& content) {
    const QString path = home->filePath(QStringLiteral("quillon.deploy.json"));
    QFile f(path);
    check(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
    f.close();
    QString error;
    const std::optional<Deployment> d = load_deployment(path, &error);
    if (!d) {
        check(!error.isEmpty());
        return;
    }
    check(!d->dns_suffix_prod.isEmpty() && !d->dns_suffix_rec.isEmpty() && !d->psmp.isEmpty());
    check(d->vsphere_hosts.size() == 3 && !d->vsphere_hosts.contains(QString()));
    check(d->vsphere_ca_file.isEmpty() || QDir::isAbsolutePath(d->vsphere_ca_file));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                   : QDir::currentPath();
    home = std::make_unique<QTemporaryDir>(base + QStringLiteral("/quillon-fuzz-home-XXXXXX"));
    qputenv("HOME", home->path().toUtf8());
    deployment.dns_suffix_prod = QStringLiteral("prod.example.test");
    deployment.dns_suffix_rec = QStringLiteral("rec.example.test");
    deployment.psmp = QStringLiteral("psmp.example.test");
    deployment.cybr_user = QStringLiteral("CYB_TEST");
    deployment.vsphere_hosts = {QStringLiteral("vc1"), QStringLiteral("vc2"),
                                QStringLiteral("vc3")};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArray content(reinterpret_cast<const char*>(data) + 1,
                             static_cast<qsizetype>(size - 1));
    if (data[0] % 2 == 0)
        fuzz_settings(content);
    else
        fuzz_deployment(content);
    return 0;
}
