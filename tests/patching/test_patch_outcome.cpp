/*
 * Pins down how the raw result of a yum command becomes a patch status, a detail text, a log line
 * and an audit entry, and how the texts around a patch run are worded. The classification tests
 * are tables: each row pairs a CmdResult with the expected outcome, and a loop passes it to
 * classify_dry_run or classify_real_run and compares field by field. The verdict depends on the
 * failure flag, the exit status, which may be absent, and the text. Some sample outputs are shared
 * between tables, so editing one can break expectations in more than one test. The remaining tests
 * cover package names, reboot checks, durations, server selection, progress and summaries.
 */
#include <gtest/gtest.h>

#include "core/patching/patch_outcome.h"
#include "core/patching/patch_plan.h"

namespace {

// Leaves the exit status unset, so the text alone has to decide. The difference from relayed()
// matters most for an empty output: with status 0 a dry run reads as up to date, without any
// status it is "KO" with "Aucune sortie".
CmdResult ok_out(const QString& out, const QString& err = {}) {
    return {out, err, false};
}
// The same, with the exit status 0 relayed by the channel (a direct connection).
CmdResult relayed(const QString& out, const QString& err = {}) {
    return {out, err, false, 0};
}
// The flag set here is also set for a broken channel, so it marks a run that did not finish. The
// error text tells the two cases apart and is what ends up in the detail.
CmdResult timeout() {
    return {QString(), QStringLiteral("TIMEOUT"), true};
}

// The log line is not optional here, because each dry-run outcome in the tables is expected to
// report something. RealCase differs: a real run may stay silent.
struct DryCase {
    const char* name;
    CmdResult r;
    QString status;
    QString detail;
    LogLine log;
};

// Listed packages outweigh the exit status: the same two lines give "UPDATE_AVAIL" with status 100
// and also with status 1, which yum can return when the reader of its pipe closes early. Status 1
// with nothing listed is a failure, and its error text, if present, is appended after the code.
TEST(PatchOutcome, DryRunClassification) {
    // Two package lines give a count of 2 in the log. In the detail the line break becomes " | ",
    // while the spacing between the columns is kept as yum printed it.
    const QString two = QStringLiteral("openssl.x86_64   1:1.0.2k-26.el7   rhel-7-server-rpms\n"
                                       "curl.x86_64      7.29.0-59.el7_9.2 rhel-7-server-rpms");
    // In the noise row no line may count as a package, although some contain a dot: "repo.x 12 kB
    // 00:00" and "foo.bar 1 bps" are download progress, and "nodot line" has no name.arch form.
    // That row also shows that noise without a status still reads as up to date, unlike an empty
    // output without a status.
    const DryCase cases[] = {
        {"two updates",
         ok_out(two),
         "UPDATE_AVAIL",
         "openssl.x86_64   1:1.0.2k-26.el7   rhel-7-server-rpms | "
         "curl.x86_64      7.29.0-59.el7_9.2 rhel-7-server-rpms",
         {"  ⚠ Updates disponibles : 2 package(s)", "warn"}},
        {"noise lines dropped",
         ok_out("Loaded plugins: x\nrepo.x 12 kB 00:00\nUpdating.pkg x\nfoo.bar 1 bps\nnodot line"),
         "UP_TO_DATE",
         "Deja a jour",
         {"  ✅ A jour", "ok"}},
        {"empty output, status 0", relayed(""), "UP_TO_DATE", "Deja a jour", {"  ✅ A jour", "ok"}},
        {"stderr only is no failure",
         relayed("", "sudo: warning"),
         "UP_TO_DATE",
         "Deja a jour",
         {"  ✅ A jour", "ok"}},
        {"yum failed, nothing listed",
         CmdResult{QString(), QString(), false, 1},
         "KO",
         "Echec yum (code 1)",
         {"  ❌ Dry run en echec : Echec yum (code 1)", "ko"}},
        {"yum failed, its error kept",
         CmdResult{QString(), QStringLiteral("Error: Cannot find a valid baseurl"), false, 1},
         "KO",
         "Echec yum (code 1) : Error: Cannot find a valid baseurl",
         {"  ❌ Dry run en echec : Echec yum (code 1) : Error: Cannot find a valid baseurl", "ko"}},
        {"updates pending status",
         CmdResult{two, QString(), false, 100},
         "UPDATE_AVAIL",
         "openssl.x86_64   1:1.0.2k-26.el7   rhel-7-server-rpms | "
         "curl.x86_64      7.29.0-59.el7_9.2 rhel-7-server-rpms",
         {"  ⚠ Updates disponibles : 2 package(s)", "warn"}},
        {"list cut short, yum ended on the broken pipe",
         CmdResult{two, QString(), false, 1},
         "UPDATE_AVAIL",
         "openssl.x86_64   1:1.0.2k-26.el7   rhel-7-server-rpms | "
         "curl.x86_64      7.29.0-59.el7_9.2 rhel-7-server-rpms",
         {"  ⚠ Updates disponibles : 2 package(s)", "warn"}},
        {"time-out is a failure",
         timeout(),
         "KO",
         "TIMEOUT",
         {"  ❌ Dry run en echec : TIMEOUT", "ko"}},
        {"channel failure",
         CmdResult{QString(), QStringLiteral("Socket error: disconnected"), true},
         "KO",
         "Socket error: disconnected",
         {"  ❌ Dry run en echec : Socket error: disconnected", "ko"}},
    };
    for (const DryCase& c : cases) {
        // Adds the row's name to failure messages, since the assertions below have the same source
        // position for each row.
        SCOPED_TRACE(c.name);
        const PatchOutcome o = classify_dry_run(c.r);
        EXPECT_EQ(o.patch_status, c.status);
        EXPECT_EQ(o.patch_detail, c.detail);
        // Must come before the dereference of the optional below. A failed ASSERT leaves the whole
        // test, so the rows after it are not run.
        ASSERT_TRUE(o.log.has_value());
        EXPECT_EQ(*o.log, c.log);
        // A dry run installs nothing, so no completion entry may reach the audit trail, whatever
        // the outcome.
        EXPECT_FALSE(o.audit_done.has_value());
    }
}

// The package count has to be taken before the detail is cut. The 30 lines hold 10 x 26 + 20 x 28
// = 820 characters, and 29 separators of 3 bring the joined text to 907; the detail keeps 200 of
// them, yet the log line still says 30.
TEST(PatchOutcome, DryRunDetailIsCutTo200) {
    QStringList lines;
    // arg() replaces both %1 markers at once, so each line carries its own number in the name and
    // in the version.
    for (int i = 0; i < 30; ++i)
        lines << QStringLiteral("package%1.x86_64 1.0-%1 repo").arg(i);
    const PatchOutcome o = classify_dry_run(ok_out(lines.join('\n')));
    EXPECT_EQ(o.patch_detail.size(), 200);
    EXPECT_EQ(o.log->msg, QStringLiteral("  ⚠ Updates disponibles : 30 package(s)"));
}

// The package list holds name, version before and version after. Log and audit are optional
// because some outcomes produce neither, and std::nullopt in a row states that nothing may be
// written.
struct RealCase {
    const char* name;
    CmdResult r;
    QList<PackageVersions> pkgs;
    QString status;
    QString detail;
    std::optional<LogLine> log;
    std::optional<QString> audit;
};

// Changed versions give "PATCHED" whatever the text says, and without them "Complete!" is enough.
// An unfinished run is "KO" even when versions changed: the changes are then kept in the detail,
// but the log shows the error alone and no audit entry is made.
TEST(PatchOutcome, RealRunClassification) {
    // Covers the three kinds of entry: openssl moves to a new version, curl has the same version
    // on both sides and must be left out of the detail, and libcurl goes from NOT_INSTALLED to a
    // version, which counts as a change.
    const QList<PackageVersions> changed{{"openssl", "openssl-1.0.2k-25", "openssl-1.0.2k-26"},
                                         {"curl", "curl-7.29.0-59", "curl-7.29.0-59"},
                                         {"libcurl", "NOT_INSTALLED", "libcurl-7.29.0-59"}};
    // A list with no change must not block the "Complete!" rule, and gives the same result there
    // as an empty list.
    const QList<PackageVersions> same{{"openssl", "openssl-1.0.2k-26", "openssl-1.0.2k-26"}};
    // This text is 93 characters long, so the log line, cut at 80, loses its end, while the audit
    // entry, cut at 100, and the detail keep it whole.
    const QString diff = "openssl: openssl-1.0.2k-25 -> openssl-1.0.2k-26 | "
                         "libcurl: NOT_INSTALLED -> libcurl-7.29.0-59";
    // The rows without log or audit are those where yum relayed status 0 but said neither
    // "Complete!" nor that there was nothing to do. The last row shows that the text "TIMEOUT" in
    // the error field is enough for a failure even when the flag is not set.
    const RealCase cases[] = {
        {"versions changed", ok_out("whatever"), changed, "PATCHED", diff,
         LogLine{"  PATCHE : " + diff.left(80), "ok"}, "srv1 | PATCHE | " + diff.left(100)},
        {"Complete! without list",
         ok_out("Installed...\nComplete!"),
         {},
         "PATCHED",
         "Packages mis a jour",
         LogLine{"  PATCHE : Packages mis a jour", "ok"},
         QString("srv1 | PATCHE | Packages mis a jour")},
        {"Complete! with unchanged list", ok_out("Complete!"), same, "PATCHED",
         "Packages mis a jour", LogLine{"  PATCHE : Packages mis a jour", "ok"},
         QString("srv1 | PATCHE | Packages mis a jour")},
        {"Nothing to do",
         ok_out("No packages marked for update\nNothing to do"),
         {},
         "UP_TO_DATE",
         "Deja a jour",
         LogLine{"  Deja a jour", "ok"},
         QString("srv1 | DEJA A JOUR")},
        {"No packages", ok_out("No packages marked for update"), same, "UP_TO_DATE", "Deja a jour",
         LogLine{"  Deja a jour", "ok"}, QString("srv1 | DEJA A JOUR")},
        {"unchanged, silent", relayed("some text"), same, "UP_TO_DATE", "Deja a jour", std::nullopt,
         std::nullopt},
        {"stderr only is no failure",
         relayed("", "warning: rpmdb altered outside yum"),
         {},
         "UP_TO_DATE",
         "Deja a jour",
         std::nullopt,
         std::nullopt},
        {"time-out",
         timeout(),
         {},
         "KO",
         "TIMEOUT",
         LogLine{"  ❌ Mise a jour en echec : TIMEOUT", "ko"},
         std::nullopt},
        {"time-out keeps the changes seen", timeout(), changed, "KO", "TIMEOUT | " + diff,
         LogLine{"  ❌ Mise a jour en echec : TIMEOUT", "ko"}, std::nullopt},
        {"channel failure",
         CmdResult{QString(), QStringLiteral("Channel closed"), true},
         {},
         "KO",
         "Channel closed",
         LogLine{"  ❌ Mise a jour en echec : Channel closed", "ko"},
         std::nullopt},
        {"time-out text without flag",
         CmdResult{QString(), QStringLiteral("TIMEOUT"), false},
         {},
         "KO",
         "TIMEOUT",
         LogLine{"  ❌ Mise a jour en echec : TIMEOUT", "ko"},
         std::nullopt},
    };
    for (const RealCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The server name is passed in because the audit entry starts with it; the status, detail
        // and log line do not contain it.
        const PatchOutcome o = classify_real_run(QStringLiteral("srv1"), c.r, c.pkgs);
        EXPECT_EQ(o.patch_status, c.status);
        EXPECT_EQ(o.patch_detail, c.detail);
        // Compares optional with optional, so a line written where none is expected fails the row
        // just as a missing one does.
        EXPECT_EQ(o.log, c.log);
        EXPECT_EQ(o.audit_done, c.audit);
    }
}

// The last 25 lines of `yum update -y ... 2>&1`, as RHEL 8 and 9 print them, with the status the
// channel relays (or none, as behind a bastion that relays no status).
CmdResult yum_run(const QString& out, std::optional<int> status) {
    // The error field stays empty because 2>&1 merges both streams on the server. Errors therefore
    // have to be found inside the output text.
    return {out, {}, false, status};
}

const QString RHEL_SUCCESS = "Upgrading        : openssl-1:1.1.1k-12.el8_9.x86_64            1/4\n"
                             "Cleanup          : openssl-1:1.1.1k-9.el8_7.x86_64             3/4\n"
                             "Verifying        : openssl-1:1.1.1k-12.el8_9.x86_64            1/4\n"
                             "Installed products updated.\n"
                             "\n"
                             "Upgraded:\n"
                             "  openssl-1:1.1.1k-12.el8_9.x86_64\n"
                             "\n"
                             "Complete!";
// Holds both "Nothing to do." and "Complete!". The first has to win, or a server with no pending
// update would be reported as patched.
const QString RHEL_NOTHING = "Updating Subscription Management repositories.\n"
                             "Last metadata expiration check: 0:41:07 ago on Tue 15 Dec 2026.\n"
                             "Dependencies resolved.\n"
                             "Nothing to do.\n"
                             "Complete!";
// Two earlier lines also speak of errors, "Errors during downloading..." and "Curl error (6)", but
// the detail must quote the line that starts with "Error:".
const QString RHEL_METADATA =
    "Updating Subscription Management repositories.\n"
    "Errors during downloading metadata for repository 'rhel-8-for-x86_64-appstream-rpms':\n"
    "  - Curl error (6): Couldn't resolve host name for https://cdn.redhat.com/content/dist/"
    "rhel8/8/x86_64/appstream/os/repodata/repomd.xml [Could not resolve host: cdn.redhat.com]\n"
    "Error: Failed to download metadata for repo 'rhel-8-for-x86_64-appstream-rpms': Cannot "
    "download repomd.xml: Cannot download repodata/repomd.xml: All mirrors were tried";
// The cause sits on the line after "Error: Transaction test error:", yet the expected detail is
// that single line. The later "Error Summary" heading must not be picked instead.
const QString RHEL_TRANSACTION =
    "Running transaction check\n"
    "Transaction check succeeded.\n"
    "Running transaction test\n"
    "The downloaded packages were saved in cache until the next successful transaction.\n"
    "You can remove cached packages by executing 'yum clean packages'.\n"
    "Error: Transaction test error:\n"
    "  installing package kernel-core-5.14.0-362.8.1.el9_3.x86_64 needs 38MB more space on the "
    "/boot filesystem\n"
    "\n"
    "Error Summary\n"
    "-------------\n"
    "Disk Requirements:\n"
    "   At least 38MB more space needed on the /boot filesystem.";
// No line here names an error, so the quoted line depends on the status: with code 200 it is the
// last line, about the waiting process, and without a status it is the first one, after "Résultat
// inconnu : ".
const QString RHEL_LOCKED = "Updating Subscription Management repositories.\n"
                            "Waiting for process with pid 48213 to finish.";

// With a relayed status a non-zero code decides the failure, and the detail starts with "Echec yum
// (code N)". Such a failure is logged as "ECHEC" and audited, whereas a time-out uses another log
// wording and leaves no audit entry.
TEST(PatchOutcome, RealRunOutputsOfRhel8And9) {
    // At 188 characters this fits the 200 allowed in the detail but not the 80 of the log line or
    // the 100 of the audit entry, so the row exercises both shorter cuts.
    const QString metadata_detail =
        "Echec yum (code 1) : Error: Failed to download metadata for repo "
        "'rhel-8-for-x86_64-appstream-rpms': Cannot download repomd.xml: Cannot download "
        "repodata/repomd.xml: All mirrors were tried";
    const QString transaction_detail = "Echec yum (code 1) : Error: Transaction test error:";
    // With 68 characters this text is below each limit, as is the transaction detail with 51, so
    // the rows use both without cutting them.
    const QString locked_detail =
        "Echec yum (code 200) : Waiting for process with pid 48213 to finish.";
    const RealCase cases[] = {
        {"success",
         yum_run(RHEL_SUCCESS, 0),
         {},
         "PATCHED",
         "Packages mis a jour",
         LogLine{"  PATCHE : Packages mis a jour", "ok"},
         QString("srv1 | PATCHE | Packages mis a jour")},
        {"nothing to do, then Complete!",
         yum_run(RHEL_NOTHING, 0),
         {},
         "UP_TO_DATE",
         "Deja a jour",
         LogLine{"  Deja a jour", "ok"},
         QString("srv1 | DEJA A JOUR")},
        {"nothing to do, no status relayed",
         yum_run(RHEL_NOTHING, std::nullopt),
         {},
         "UP_TO_DATE",
         "Deja a jour",
         LogLine{"  Deja a jour", "ok"},
         QString("srv1 | DEJA A JOUR")},
        {"metadata failure",
         yum_run(RHEL_METADATA, 1),
         {},
         "KO",
         metadata_detail.left(200),
         LogLine{"  ❌ ECHEC : " + metadata_detail.left(80), "ko"},
         "srv1 | ECHEC | " + metadata_detail.left(100)},
        {"failed transaction",
         yum_run(RHEL_TRANSACTION, 1),
         {},
         "KO",
         transaction_detail,
         LogLine{"  ❌ ECHEC : " + transaction_detail, "ko"},
         "srv1 | ECHEC | " + transaction_detail},
        {"lock held by another yum",
         yum_run(RHEL_LOCKED, 200),
         {},
         "KO",
         locked_detail,
         LogLine{"  ❌ ECHEC : " + locked_detail, "ko"},
         "srv1 | ECHEC | " + locked_detail},
        {"lock held until the time-out",
         timeout(),
         {},
         "KO",
         "TIMEOUT",
         LogLine{"  ❌ Mise a jour en echec : TIMEOUT", "ko"},
         std::nullopt},
    };
    for (const RealCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PatchOutcome o = classify_real_run(QStringLiteral("srv1"), c.r, c.pkgs);
        EXPECT_EQ(o.patch_status, c.status);
        EXPECT_EQ(o.patch_detail, c.detail);
        EXPECT_EQ(o.log, c.log);
        EXPECT_EQ(o.audit_done, c.audit);
    }
}

// Outputs of failed yum and dnf runs as they come back through a bastion that relays no exit
// status: none of them may read as up to date.
const QString RHEL7_METADATA =
    " One of the configured repositories failed (Red Hat Enterprise Linux 7 Server (RPMs)),\n"
    " and yum doesn't have enough cached data to continue. At this point the only\n"
    " safe thing yum can do is fail. There are a few ways to work \"fix\" this:\n"
    "\n"
    "        yum-config-manager --save --setopt=rhel-7-server-rpms.skip_if_unavailable=true\n"
    "\n"
    "failure: repodata/repomd.xml from rhel-7-server-rpms: [Errno 256] No more mirrors to try.\n"
    "https://cdn.redhat.com/content/dist/rhel/server/7/7Server/x86_64/os/repodata/repomd.xml: "
    "[Errno 14] curl#6 - \"Could not resolve host: cdn.redhat.com; Unknown error\"";
// Has no "Error:" prefix, but the line starting with "Cannot retrieve" must be recognised as the
// error and quoted without "Résultat inconnu : ".
const QString RHEL7_CANNOT_RETRIEVE =
    "Loaded plugins: product-id, search-disabled-repos, subscription-manager\n"
    "Cannot retrieve repository metadata (repomd.xml) for repository: rhel-7-server-rpms. "
    "Please verify its path and try again";
// The decisive "Error:" line comes last, after the key message and the cache hints, so the search
// has to go through the whole output rather than stop at the first lines.
const QString RHEL8_GPG =
    "Public key for openssl-1.1.1k-12.el8_9.x86_64.rpm is not installed. Failing package is: "
    "1:openssl-1.1.1k-12.el8_9.x86_64\n"
    " GPG Keys are configured as: file:///etc/pki/rpm-gpg/RPM-GPG-KEY-redhat-release\n"
    "The downloaded packages were saved in cache until the next successful transaction.\n"
    "You can remove cached packages by executing 'yum clean packages'.\n"
    "Error: GPG check FAILED";
// A line starting with "warning:" is not taken as an error, nor is the "Public key" line. The run
// is still "KO", with the first line quoted as an unknown result.
const QString RHEL7_GPG =
    "warning: /var/cache/yum/x86_64/7Server/epel/packages/htop-2.2.0-3.el7.x86_64.rpm: Header "
    "V3 RSA/SHA256 Signature, key ID 352c64e5: NOKEY\n"
    "Public key for htop-2.2.0-3.el7.x86_64.rpm is not installed";
// Offers several candidates. "Error unpacking" has no colon after the first word and is passed
// over; the first "error:" line is quoted, in lower case, and not the closing "Error: Transaction
// failed".
const QString RHEL8_UNPACK_FULL =
    "  Upgrading        : openssl-libs-1:1.1.1k-12.el8_9.x86_64                  1/4\n"
    "Error unpacking rpm package openssl-libs-1:1.1.1k-12.el8_9.x86_64\n"
    "error: unpacking of archive failed on file /usr/lib64/libcrypto.so.1.1.1k;65a1b2c3: cpio: "
    "write failed - No space left on device\n"
    "error: openssl-libs-1:1.1.1k-12.el8_9.x86_64: install failed\n"
    "\n"
    "Failed:\n"
    "  openssl-libs-1:1.1.1k-12.el8_9.x86_64\n"
    "\n"
    "Error: Transaction failed";
const QString RHEL7_DOWNLOAD_FULL = "Total download size: 48 M\n"
                                    "Downloading packages:\n"
                                    "Error: Insufficient space in download directory "
                                    "/var/cache/yum/x86_64/7Server/rhel-7-server-rpms/packages\n"
                                    "    * free   0 \n"
                                    "    * needed 1.2 M";
// An "[Errno" at the start of a line marks that line as the error. In RHEL7_METADATA the same
// marker stands in the middle of lines, and there the result is reported as unknown.
const QString RHEL8_LOG_FULL = "Updating Subscription Management repositories.\n"
                               "[Errno 28] No space left on device: '/var/log/dnf.librepo.log'";
// Both lines start with "sudo:"; the first is kept, as it gives the reason, and the test extracts
// it with section().
const QString SUDO_NO_TTY =
    "sudo: a terminal is required to read the password; either use the -S option to read from "
    "standard input or configure an askpass helper\n"
    "sudo: a password is required";
// This refusal does not start with "sudo:", so it matches no error rule and is quoted after
// "Résultat inconnu : ". It still has to be a failure.
const QString SUDO_NOT_ALLOWED = "Sorry, user doradezad is not allowed to execute '/bin/yum "
                                 "update -y' as root on srv01.corp.example.";
// A translated message with a space before the colon, "Erreur :", must be recognised like
// "Error:". The limit of 80 counts QString characters, not UTF-8 bytes, so the accents do not
// shorten the log line.
const QString RHEL8_FRENCH =
    "Erreur : Échec du téléchargement des métadonnées pour le référentiel « "
    "rhel-8-for-x86_64-baseos-rpms » : Cannot download repomd.xml";

// A failure read from the output alone: "KO" with `detail`, logged and audited as a failed update.
RealCase ko_case(const char* name, const QString& out, const QString& detail) {
    // Callers pass the uncut detail, and the three limits of 200, 80 and 100 are each applied to
    // it here. The prefixes are added after the cut and do not count towards the limits.
    return {name,
            yum_run(out, std::nullopt),
            {},
            "KO",
            detail.left(200),
            LogLine{"  ❌ ECHEC : " + detail.left(80), "ko"},
            "srv1 | ECHEC | " + detail.left(100)};
}

// Without a status, success needs positive proof in the text or in the versions. Otherwise the
// detail is the recognised error line, or else the first line with its leading blanks removed
// after "Résultat inconnu : ", or "Aucune sortie" when there is nothing but blank lines.
TEST(PatchOutcome, RealRunWithoutRelayedStatusNeverReadsGreen) {
    // The last two rows guard against being too strict: "Complete!" is proof enough, and so is a
    // changed version when the closing line of yum was lost.
    const RealCase cases[] = {
        ko_case("metadata, dnf", RHEL_METADATA,
                "Error: Failed to download metadata for repo 'rhel-8-for-x86_64-appstream-rpms': "
                "Cannot download repomd.xml: Cannot download repodata/repomd.xml: All mirrors "
                "were tried"),
        ko_case("metadata, yum 3", RHEL7_CANNOT_RETRIEVE,
                "Cannot retrieve repository metadata (repomd.xml) for repository: "
                "rhel-7-server-rpms. Please verify its path and try again"),
        ko_case("metadata, yum 3, no error line", RHEL7_METADATA,
                "Résultat inconnu : One of the configured repositories failed (Red Hat "
                "Enterprise Linux 7 Server (RPMs)),"),
        ko_case("metadata, French locale", RHEL8_FRENCH, RHEL8_FRENCH),
        ko_case("GPG key, dnf", RHEL8_GPG, "Error: GPG check FAILED"),
        ko_case("GPG key, yum 3", RHEL7_GPG,
                "Résultat inconnu : warning: "
                "/var/cache/yum/x86_64/7Server/epel/packages/htop-2.2.0-3.el7.x86_64.rpm: "
                "Header V3 RSA/SHA256 Signature, key ID 352c64e5: NOKEY"),
        ko_case("disk full, transaction test", RHEL_TRANSACTION, "Error: Transaction test error:"),
        ko_case("disk full, unpacking", RHEL8_UNPACK_FULL,
                "error: unpacking of archive failed on file "
                "/usr/lib64/libcrypto.so.1.1.1k;65a1b2c3: cpio: write failed - No space left on "
                "device"),
        ko_case("disk full, download", RHEL7_DOWNLOAD_FULL,
                "Error: Insufficient space in download directory "
                "/var/cache/yum/x86_64/7Server/rhel-7-server-rpms/packages"),
        ko_case("disk full, log", RHEL8_LOG_FULL,
                "[Errno 28] No space left on device: '/var/log/dnf.librepo.log'"),
        ko_case("lock held", RHEL_LOCKED,
                "Résultat inconnu : Updating Subscription Management repositories."),
        ko_case("sudo without a terminal", SUDO_NO_TTY, SUDO_NO_TTY.section('\n', 0, 0)),
        ko_case("sudo refused", SUDO_NOT_ALLOWED, "Résultat inconnu : " + SUDO_NOT_ALLOWED),
        ko_case("empty output (command emptied)", "", "Aucune sortie"),
        ko_case("blank lines only", "\n  \n", "Aucune sortie"),
        // What yum says when it went well still reads as before.
        {"success",
         yum_run(RHEL_SUCCESS, std::nullopt),
         {},
         "PATCHED",
         "Packages mis a jour",
         LogLine{"  PATCHE : Packages mis a jour", "ok"},
         QString("srv1 | PATCHE | Packages mis a jour")},
        {"versions changed, output cut",
         yum_run("  Verifying        : openssl-1:1.1.1k-12.el8_9.x86_64    1/4", std::nullopt),
         {{"openssl", "openssl-1.1.1k-9", "openssl-1.1.1k-12"}},
         "PATCHED",
         "openssl: openssl-1.1.1k-9 -> openssl-1.1.1k-12",
         LogLine{"  PATCHE : openssl: openssl-1.1.1k-9 -> openssl-1.1.1k-12", "ok"},
         QString("srv1 | PATCHE | openssl: openssl-1.1.1k-9 -> openssl-1.1.1k-12")},
    };
    for (const RealCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PatchOutcome o = classify_real_run(QStringLiteral("srv1"), c.r, c.pkgs);
        EXPECT_EQ(o.patch_status, c.status);
        EXPECT_EQ(o.patch_detail, c.detail);
        EXPECT_EQ(o.log, c.log);
        EXPECT_EQ(o.audit_done, c.audit);
    }
}

// Counterpart of the status 0 row in DryRunClassification: an empty output proves nothing here and
// is a failure. A listed package is proof in itself, so it still gives "UPDATE_AVAIL" without a
// status.
TEST(PatchOutcome, DryRunWithoutRelayedStatus) {
    const DryCase cases[] = {
        {"empty output",
         yum_run("", std::nullopt),
         "KO",
         "Aucune sortie",
         {"  ❌ Dry run en echec : Aucune sortie", "ko"}},
        {"sudo refused, its error kept",
         yum_run("sudo: a password is required", std::nullopt),
         "KO",
         "sudo: a password is required",
         {"  ❌ Dry run en echec : sudo: a password is required", "ko"}},
        {"updates listed",
         yum_run("openssl.x86_64  1:1.0.2k-26.el7  rhel-7-server-rpms", std::nullopt),
         "UPDATE_AVAIL",
         "openssl.x86_64  1:1.0.2k-26.el7  rhel-7-server-rpms",
         {"  ⚠ Updates disponibles : 1 package(s)", "warn"}},
    };
    for (const DryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PatchOutcome o = classify_dry_run(c.r);
        EXPECT_EQ(o.patch_status, c.status);
        EXPECT_EQ(o.patch_detail, c.detail);
        ASSERT_TRUE(o.log.has_value());
        EXPECT_EQ(*o.log, c.log);
        EXPECT_FALSE(o.audit_done.has_value());
    }
}

// Sets all the signs of success against a non-zero status, and the status has to win. The changed
// versions are not added to the detail, unlike after a time-out, and the error text comes from the
// error field because the output names none.
TEST(PatchOutcome, FailedStatusWinsOverChangedVersions) {
    const QList<PackageVersions> changed{{"openssl", "openssl-1.0", "openssl-2.0"}};
    const PatchOutcome o = classify_real_run(
        "srv1", CmdResult{"Complete!", "Error: rpmdb open failed", false, 1}, changed);
    EXPECT_EQ(o.patch_status, "KO");
    EXPECT_EQ(o.patch_detail, "Echec yum (code 1) : Error: rpmdb open failed");
    // No line that names an error and no output: the detail is the code alone.
    EXPECT_EQ(classify_real_run("srv1", CmdResult{"", "", false, 2}, {}).patch_detail,
              "Echec yum (code 2)");
}

// Runs of spaces and tabs count as one separator, and a blank field gives an empty list rather
// than a list with one empty name. In the query, echo runs when rpm ends with a non-zero status,
// which it does for a package that is not installed.
TEST(PatchOutcome, PackageListAndQueries) {
    EXPECT_EQ(package_names("  gnutls  libsoup\trhc "), QStringList({"gnutls", "libsoup", "rhc"}));
    EXPECT_TRUE(package_names("   ").isEmpty());
    EXPECT_EQ(rpm_query_command("openssl"),
              QStringLiteral("rpm -q openssl 2>/dev/null || echo NOT_INSTALLED"));
}

TEST(PatchOutcome, RebootCheck) {
    EXPECT_TRUE(reboot_required_from("Reboot is required\nRC:1"));
    EXPECT_FALSE(reboot_required_from("RC:0"));
    EXPECT_FALSE(reboot_required_from(""));
    // "RC:127" begins with "RC:1", so a plain substring search would wrongly ask for a reboot. 127
    // is the status a shell gives when the command was not found.
    EXPECT_FALSE(reboot_required_from("RC:127"));
}

// Milliseconds become seconds with one decimal, rounded and not cut: 12360 gives 12.4. The tail
// keeps the last 10 lines and indents each by five spaces, so of 12 lines the first one shown is
// number 3.
TEST(PatchOutcome, DurationAndTail) {
    EXPECT_EQ(duration_text(12340), QStringLiteral("12.3"));
    EXPECT_EQ(duration_text(12360), QStringLiteral("12.4"));
    EXPECT_EQ(duration_text(5000), QStringLiteral("5.0"));
    EXPECT_EQ(duration_text(40), QStringLiteral("0.0"));
    QStringList lines;
    for (int i = 1; i <= 12; ++i)
        lines << QString::number(i);
    const QStringList tail = output_tail_lines(lines.join('\n'));
    ASSERT_EQ(tail.size(), 10);
    EXPECT_EQ(tail.first(), QStringLiteral("     3"));
    EXPECT_EQ(tail.last(), QStringLiteral("     12"));
    // Empty input must not turn into one indented blank line.
    EXPECT_TRUE(output_tail_lines("").isEmpty());
}

// The defaults describe a virtual server without a snapshot, the case the snapshot question is
// about. Each call makes a new record, so servers in a list share no state.
ServerPtr rec(const char* name, bool selected, const char* accord, bool snap = false,
              bool phys = false) {
    auto s = std::make_shared<ServerRecord>();
    s->server = name;
    s->selected = selected;
    s->accord = accord;
    s->snap_done = snap;
    s->is_physical = phys;
    return s;
}

TEST(PatchPlan, SelectionAndSnapshotQuestion) {
    // Each server differs in one respect: b has no agreement, c is not selected, d already has its
    // snapshot and e is physical. The selection keeps a, d and e in list order, and of these a
    // alone lacks a snapshot, since physical machines are not asked for one.
    ServerList list{rec("a", true, "oui"), rec("b", true, "non"), rec("c", false, "oui"),
                    rec("d", true, "oui", true), rec("e", true, "oui", false, true)};
    const ServerList sel = patch_selection(list);
    ASSERT_EQ(sel.size(), 3);
    EXPECT_EQ(sel[1]->server, "d");
    const ServerList lack = lacking_snapshot(sel);
    ASSERT_EQ(lack.size(), 1);
    EXPECT_EQ(lack[0]->server, "a");

    ServerList twelve;
    // The pointer from qPrintable is valid until the end of this statement; that is enough because
    // rec() copies the name into the record.
    for (int i = 1; i <= 12; ++i)
        twelve << rec(qPrintable(QString("srv%1").arg(i)), true, "oui");
    // The count covers all 12 servers, but the list of names stops after 8, which keeps the
    // message box small.
    EXPECT_EQ(missing_snapshot_question(twelve),
              "12 serveur(s) sans snapshot :\nsrv1\nsrv2\nsrv3\nsrv4\nsrv5\nsrv6\nsrv7\nsrv8"
              "\n\nContinuer SANS snapshot ?");
    EXPECT_EQ(real_patch_question(3),
              "Lancer le PATCH RÉEL sur 3 serveur(s) ?\n\nCette action est irréversible !");
}

TEST(PatchPlan, ProgressText) {
    // 3 of 7 is 42.86 percent and is shown as 43, so the value is rounded. The text and the number
    // for the bar have to agree.
    EXPECT_EQ(progress_text(3, 7), "3/7 (43%)");
    EXPECT_EQ(progress_percent(3, 7), 43);
    EXPECT_EQ(progress_text(7, 7), "7/7 (100%)");
    // An empty run must give 0 instead of dividing by zero.
    EXPECT_EQ(progress_percent(0, 0), 0);
}

// Both fields count: a server that was reached ("OK") but whose update failed is "ko". A skipped
// server and an untouched one keep the neutral tag.
TEST(PatchPlan, TreeTag) {
    struct {
        const char* status;
        const char* patch_status;
        const char* tag;
    } cases[] = {{"OK", "PATCHED", "ok"},   {"OK", "UP_TO_DATE", "ok"}, {"OK", "KO", "ko"},
                 {"AUTH_KO", "—", "ko"},    {"IGNORE", "—", "normal"},  {"—", "—", "normal"},
                 {"BLOQUE", "BLOQUE", "ko"}};
    for (const auto& c : cases) {
        ServerRecord r;
        r.status = c.status;
        r.patch_status = c.patch_status;
        EXPECT_EQ(tree_tag_for(r), c.tag) << c.status << " " << c.patch_status;
    }
}

TEST(PatchPlan, Summary) {
    ResultList results;
    // Appends to the list captured by reference; the fields not set here keep the defaults of the
    // record.
    auto add = [&](const char* status, const char* ps, bool reboot) {
        ServerRecord r;
        r.status = status;
        r.patch_status = ps;
        r.reboot_required = reboot;
        results << r;
    };
    add("OK", "PATCHED", true);
    add("OK", "UP_TO_DATE", false);
    add("AUTH_KO", "KO", false);
    add("OK", "KO", true);
    add("BLOQUE", "BLOQUE", false); // left to another desk: neither OK nor failed
    // Each record falls into one group: 2 OK, 2 failed and 1 blocked make the total of 5.
    // "AUTH_KO" with "KO" counts once, and "OK" with "KO" counts as failed, not as OK. The reboot
    // count is independent of the groups and includes the failed server that needs one.
    const PatchSummary s = summarize_results(results);
    EXPECT_EQ(s.text(), "Patch termine !\n\nTotal traite : 5\nOK           : 2\nPatche       : 1\n"
                        "Reboot requis: 2\nKO/Auth      : 2\nBloqués      : 1");
    EXPECT_EQ(s.reboot_text(),
              "2 serveur(s) necessitent un reboot.\nUtiliser l'onglet Post-patching > Reboot.");
    // With no reboot pending the text is empty, so a caller can test it to decide whether to show
    // anything.
    EXPECT_TRUE(summarize_results({}).reboot_text().isEmpty());
}

// French uses the singular for 0 as well as for 1, so "serveurs" appears from 2 upwards.
TEST(PatchPlan, SummaryOfAStoppedRun) {
    const struct {
        int handled, total;
        const char* text;
    } cases[] = {
        {3, 4, "Arrêté après 3 serveurs sur 4"},
        {1, 5, "Arrêté après 1 serveur sur 5"},
        {0, 2, "Arrêté après 0 serveur sur 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stopped_text(c.handled, c.total), QString::fromUtf8(c.text));

    ServerRecord r;
    r.status = "OK";
    r.patch_status = "UP_TO_DATE";
    PatchSummary s = summarize_results({r, r, r});
    // The sentence replaces the "Patch termine !" headline, while the counts below still describe
    // the 3 records handled. The "Bloqués" line is left out when no server is blocked, as here.
    s.stopped = stopped_text(3, 4);
    EXPECT_EQ(s.text(), "Arrêté après 3 serveurs sur 4\n\nTotal traite : 3\nOK           : 3\n"
                        "Patche       : 0\nReboot requis: 0\nKO/Auth      : 0");
}

} // namespace
