/*
 * Loads the saved outputs of yum or dnf from a fixture folder and registers them with the sshd
 * peer, each under a tool name and a pattern of its arguments.
 */
#include "support/advisory_standins.h"

#include <QDir>

#include "support/test_files.h"

AdvisoryOutputs advisory_fixture(const QString& folder) {
    AdvisoryOutputs o;
    const QDir d(folder);
    o.check_update.out = read_file(d.filePath(QStringLiteral("check-update.txt"))).toStdString();
    o.list.out = read_file(d.filePath(QStringLiteral("updateinfo-list.txt"))).toStdString();
    o.cves.out = read_file(d.filePath(QStringLiteral("updateinfo-cves.txt"))).toStdString();
    return o;
}

QString advisory_fixture_folder(const QString& name) {
    // With the variable unset this gives a path starting at /tests, not one relative to the
    // working directory.
    return qEnvironmentVariable("QUILLON_TEST_SOURCE_DIR") +
           QStringLiteral("/tests/advisories/fixtures/") + name;
}

void serve_advisories(SshdPeer& peer, PackageFamily family, const AdvisoryOutputs& outputs) {
    if (family == PackageFamily::Yum) {
        peer.remove_tool(QStringLiteral("dnf"));
        // The CVE listing before the plain list: the first pattern found in the arguments wins.
        peer.scenario_for("yum", "updateinfo list cves", outputs.cves);
        peer.scenario_for("yum", "updateinfo list", outputs.list);
        peer.scenario_for("yum", "check-update", outputs.check_update);
    } else {
        // The order matters here too: "updateinfo list" also occurs in the CVE form and would
        // answer it with the plain list.
        peer.scenario_for("dnf", "updateinfo list --security --with-cve", outputs.cves);
        peer.scenario_for("dnf", "updateinfo list", outputs.list);
        peer.scenario_for("dnf", "check-update", outputs.check_update);
    }
}
