#pragma once
// The sshd peer's server as a RHEL server of one package family, answering the forms of yum or
// dnf that read pending updates and advisories (check-update, updateinfo list, the CVE listing)
// with given outputs, for instance a fixture of tests/advisories/fixtures.
#include <QString>
#include <string>

#include "support/ssh_peers.h"

enum class PackageFamily {
    Yum, // RHEL 7: yum alone, dnf taken off the PATH
    Dnf, // RHEL 8 and later: dnf (yum stays, as its alias)
};

struct AdvisoryOutputs {
    Reply check_update{.rc = 100};
    Reply list{};
    Reply cves{};
};

// The three outputs of a fixture folder (check-update.txt, updateinfo-list.txt,
// updateinfo-cves.txt); check-update exits 100. Empty outputs when the files are missing.
AdvisoryOutputs advisory_fixture(const QString& folder);
// Folder of a fixture under tests/advisories/fixtures: "rhel7", "rhel9".
QString advisory_fixture_folder(const QString& name);

// Makes the tools answer only as `family` would; the other tools' answers are left as they are.
void serve_advisories(SshdPeer& peer, PackageFamily family, const AdvisoryOutputs& outputs);
