#include <gtest/gtest.h>

#include "patching/patch_outcome.h"
#include "patching/patch_plan.h"

namespace {

CmdResult ok_out(const QString& out, const QString& err = {}) {
    return {out, err, false};
}
CmdResult timeout() {
    return {QString(), QStringLiteral("TIMEOUT"), true};
}

struct DryCase {
    const char* name;
    CmdResult r;
    QString status;
    QString detail;
    LogLine log;
};

TEST(PatchOutcome, DryRunClassification) {
    const QString two = QStringLiteral("openssl.x86_64   1:1.0.2k-26.el7   rhel-7-server-rpms\n"
                                       "curl.x86_64      7.29.0-59.el7_9.2 rhel-7-server-rpms");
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
        {"empty output", ok_out(""), "UP_TO_DATE", "Deja a jour", {"  ✅ A jour", "ok"}},
        {"stderr only is no failure",
         ok_out("", "sudo: warning"),
         "UP_TO_DATE",
         "Deja a jour",
         {"  ✅ A jour", "ok"}},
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
        SCOPED_TRACE(c.name);
        const PatchOutcome o = classify_dry_run(c.r);
        EXPECT_EQ(o.patch_status, c.status);
        EXPECT_EQ(o.patch_detail, c.detail);
        ASSERT_TRUE(o.log.has_value());
        EXPECT_EQ(*o.log, c.log);
        EXPECT_FALSE(o.audit_done.has_value());
    }
}

TEST(PatchOutcome, DryRunDetailIsCutTo200) {
    QStringList lines;
    for (int i = 0; i < 30; ++i)
        lines << QStringLiteral("package%1.x86_64 1.0-%1 repo").arg(i);
    const PatchOutcome o = classify_dry_run(ok_out(lines.join('\n')));
    EXPECT_EQ(o.patch_detail.size(), 200);
    EXPECT_EQ(o.log->msg, QStringLiteral("  ⚠ Updates disponibles : 30 package(s)"));
}

struct RealCase {
    const char* name;
    CmdResult r;
    QList<PackageVersions> pkgs;
    QString status;
    QString detail;
    std::optional<LogLine> log;
    std::optional<QString> audit;
};

TEST(PatchOutcome, RealRunClassification) {
    const QList<PackageVersions> changed{{"openssl", "openssl-1.0.2k-25", "openssl-1.0.2k-26"},
                                         {"curl", "curl-7.29.0-59", "curl-7.29.0-59"},
                                         {"libcurl", "NOT_INSTALLED", "libcurl-7.29.0-59"}};
    const QList<PackageVersions> same{{"openssl", "openssl-1.0.2k-26", "openssl-1.0.2k-26"}};
    const QString diff = "openssl: openssl-1.0.2k-25 -> openssl-1.0.2k-26 | "
                         "libcurl: NOT_INSTALLED -> libcurl-7.29.0-59";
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
        {"unchanged, silent", ok_out("some text"), same, "UP_TO_DATE", "Deja a jour", std::nullopt,
         std::nullopt},
        {"stderr only is no failure",
         ok_out("", "warning: rpmdb altered outside yum"),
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
        const PatchOutcome o = classify_real_run(QStringLiteral("srv1"), c.r, c.pkgs);
        EXPECT_EQ(o.patch_status, c.status);
        EXPECT_EQ(o.patch_detail, c.detail);
        EXPECT_EQ(o.log, c.log);
        EXPECT_EQ(o.audit_done, c.audit);
    }
}

// The last 25 lines of `yum update -y ... 2>&1`, as RHEL 8 and 9 print them, with the status the
// channel relays (or none, as behind a bastion that relays no status).
CmdResult yum_run(const QString& out, std::optional<int> status) {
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
const QString RHEL_NOTHING = "Updating Subscription Management repositories.\n"
                             "Last metadata expiration check: 0:41:07 ago on Tue 15 Dec 2026.\n"
                             "Dependencies resolved.\n"
                             "Nothing to do.\n"
                             "Complete!";
const QString RHEL_METADATA =
    "Updating Subscription Management repositories.\n"
    "Errors during downloading metadata for repository 'rhel-8-for-x86_64-appstream-rpms':\n"
    "  - Curl error (6): Couldn't resolve host name for https://cdn.redhat.com/content/dist/"
    "rhel8/8/x86_64/appstream/os/repodata/repomd.xml [Could not resolve host: cdn.redhat.com]\n"
    "Error: Failed to download metadata for repo 'rhel-8-for-x86_64-appstream-rpms': Cannot "
    "download repomd.xml: Cannot download repodata/repomd.xml: All mirrors were tried";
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
const QString RHEL_LOCKED = "Updating Subscription Management repositories.\n"
                            "Waiting for process with pid 48213 to finish.";

TEST(PatchOutcome, RealRunOutputsOfRhel8And9) {
    const QString metadata_detail =
        "Echec yum (code 1) : Error: Failed to download metadata for repo "
        "'rhel-8-for-x86_64-appstream-rpms': Cannot download repomd.xml: Cannot download "
        "repodata/repomd.xml: All mirrors were tried";
    const QString transaction_detail = "Echec yum (code 1) : Error: Transaction test error:";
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
        // Without a relayed status only the output can be read, as before.
        {"metadata failure, no status relayed",
         yum_run(RHEL_METADATA, std::nullopt),
         {},
         "UP_TO_DATE",
         "Deja a jour",
         std::nullopt,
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
    EXPECT_FALSE(reboot_required_from("RC:127"));
}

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
    EXPECT_TRUE(output_tail_lines("").isEmpty());
}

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
    ServerList list{rec("a", true, "oui"), rec("b", true, "non"), rec("c", false, "oui"),
                    rec("d", true, "oui", true), rec("e", true, "oui", false, true)};
    const ServerList sel = patch_selection(list);
    ASSERT_EQ(sel.size(), 3);
    EXPECT_EQ(sel[1]->server, "d");
    const ServerList lack = lacking_snapshot(sel);
    ASSERT_EQ(lack.size(), 1);
    EXPECT_EQ(lack[0]->server, "a");

    ServerList twelve;
    for (int i = 1; i <= 12; ++i)
        twelve << rec(qPrintable(QString("srv%1").arg(i)), true, "oui");
    EXPECT_EQ(missing_snapshot_question(twelve),
              "12 serveur(s) sans snapshot :\nsrv1\nsrv2\nsrv3\nsrv4\nsrv5\nsrv6\nsrv7\nsrv8"
              "\n\nContinuer SANS snapshot ?");
    EXPECT_EQ(real_patch_question(3),
              "Lancer le PATCH RÉEL sur 3 serveur(s) ?\n\nCette action est irréversible !");
}

TEST(PatchPlan, ProgressText) {
    EXPECT_EQ(progress_text(3, 7), "3/7 (43%)");
    EXPECT_EQ(progress_percent(3, 7), 43);
    EXPECT_EQ(progress_text(7, 7), "7/7 (100%)");
    EXPECT_EQ(progress_percent(0, 0), 0);
}

TEST(PatchPlan, TreeTag) {
    struct {
        const char* status;
        const char* patch_status;
        const char* tag;
    } cases[] = {{"OK", "PATCHED", "ok"}, {"OK", "UP_TO_DATE", "ok"}, {"OK", "KO", "ko"},
                 {"AUTH_KO", "—", "ko"},  {"IGNORE", "—", "normal"},  {"—", "—", "normal"}};
    for (const auto& c : cases) {
        ServerRecord r;
        r.status = c.status;
        r.patch_status = c.patch_status;
        EXPECT_EQ(tree_tag_for(r), c.tag) << c.status << " " << c.patch_status;
    }
}

TEST(PatchPlan, Summary) {
    ResultList results;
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
    const PatchSummary s = summarize_results(results);
    EXPECT_EQ(s.text(), "Patch termine !\n\nTotal traite : 4\nOK           : 2\nPatche       : 1\n"
                        "Reboot requis: 2\nKO/Auth      : 2");
    EXPECT_EQ(s.reboot_text(),
              "2 serveur(s) necessitent un reboot.\nUtiliser l'onglet Post-patching > Reboot.");
    EXPECT_TRUE(summarize_results({}).reboot_text().isEmpty());
}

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
    s.stopped = stopped_text(3, 4);
    EXPECT_EQ(s.text(), "Arrêté après 3 serveurs sur 4\n\nTotal traite : 3\nOK           : 3\n"
                        "Patche       : 0\nReboot requis: 0\nKO/Auth      : 0");
}

} // namespace
