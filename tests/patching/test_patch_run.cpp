// End-to-end patch runs driven through the patch tab, against the sshd test peer.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSysInfo>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <memory>
#include <pwd.h>
#include <unistd.h>
#include <utility>

#include "gui/desk/servers_tree_model.h"
#include "gui/patching/yum_confirm_dialog.h"
#include "gui/widgets/space_wrap_edit.h"
#include "gui/widgets/style.h"
#include "patch_fixture.h"
#include "support/log_pane.h"

// Colours in failure messages as their names.
inline void PrintTo(const QColor& c, std::ostream* os) {
    *os << c.name().toStdString();
}

namespace {

// What one modal window showed.
struct Seen {
    QString kind; // "confirm" or "box"
    QString title;
    QString text; // the box text, or the proposed command
    QString server;
    QString note = {}; // the confirmation's line about later servers, when shown
};

// Answers the confirmation dialogs from a script of actions, one per dialog: "apply",
// "apply_all:<edited command>", "cancel", "close" (through the window frame); message boxes
// are answered "Yes"/"OK".
class Script {
public:
    explicit Script(QStringList actions) : actions_(std::move(actions)) {}
    void operator()(QWidget* w) {
        if (auto* dlg = qobject_cast<YumConfirmDialog*>(w)) {
            Seen s{QStringLiteral("confirm"), dlg->windowTitle(), dlg->command_edit()->text(),
                   server_of(dlg), note_of(dlg)};
            seen << s;
            const QString action =
                actions_.isEmpty() ? QStringLiteral("apply") : actions_.takeFirst();
            if (action == QLatin1String("close")) {
                dlg->close();
                return;
            }
            QString button_text = QStringLiteral("▶  Appliquer");
            if (action == QLatin1String("cancel"))
                button_text = QStringLiteral("✗  Annuler ce serveur");
            if (action.startsWith(QLatin1String("apply_all"))) {
                dlg->command_edit()->setPlainText(action.mid(10));
                button_text = QStringLiteral("▶▶  Appliquer à TOUS");
            }
            for (QPushButton* b : dlg->findChildren<QPushButton*>())
                if (b->text() == button_text) {
                    b->click();
                    return;
                }
            ADD_FAILURE() << "no button " << button_text.toStdString();
            dlg->close();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            seen << Seen{QStringLiteral("box"), box->windowTitle(), box->text(), {}};
            click_box(box, box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok);
            return;
        }
        w->close();
    }
    QList<Seen> seen;

private:
    static QString note_of(QWidget* dlg) {
        auto* l = dlg->findChild<QLabel*>(QStringLiteral("other_command_note"));
        return l && l->isVisible() ? l->text() : QString();
    }
    static QString server_of(QWidget* dlg) {
        for (QLabel* l : dlg->findChildren<QLabel*>())
            if (l->text().startsWith(QLatin1String("Serveur : ")))
                return l->text().mid(10);
        return {};
    }
    QStringList actions_;
};

QStringList notice_files(const QString& dir) {
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

QString read_text(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The status column of the tree rows that show `server`, top to bottom.
QStringList status_column(const PatchWindow& w, const QString& server) {
    QStringList out;
    const ServersTreeModel* rows = w.app->tab_servers->tree_rows;
    for (int r = 0; r < rows->size(); ++r)
        if (rows->text(r, 2) == server)
            out << rows->text(r, 9);
    return out;
}

// Runs GO and waits until the run has ended and its summary was answered.
bool run_go(PatchWindow& w) {
    w.app->tab_patch->go_btn->click();
    const bool ended = wait_until(
        [&] { return !w.app->session.running && w.app->tab_patch->go_btn->isEnabled(); });
    drain_events();
    return ended;
}

// Real run with a package list over five servers.
TEST(PatchRun, RealRunOverThePeer) {
    PatchWindow w({"srv-pkg", "srv-skip", "srv-all1", "srv-all2"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    const QString scen = w.peer.scenario_dir();
    // rpm answers version 1.0 until yum has run once, then 2.0.
    w.peer.scenario("rpm",
                    {.run = "if [ -f \"$dir/state/yum_ran\" ]; then echo \"$2-2.0\"; else echo "
                            "\"$2-1.0\"; fi"});
    // yum counts its calls; the third one hangs past the run's time-out.
    w.peer.scenario("yum",
                    {.run = "n=$(( $(cat \"$dir/state/yum_count\" 2>/dev/null || echo 0) + 1 )); "
                            "echo $n > \"$dir/state/yum_count\"; touch \"$dir/state/yum_ran\"; "
                            "if [ $n -eq 3 ]; then sleep 6; fi; "
                            "echo 'Running transaction'; echo 'Complete!'"});
    // A reboot is pending after the first update only.
    w.peer.scenario(
        "needs-restarting",
        {.run = "[ \"$(cat \"$dir/state/yum_count\" 2>/dev/null)\" = 1 ] && exit 1; exit 0"});

    ServerPtr down = w.add("srv-down");
    ServerPtr skip = w.add("srv-skip");
    ServerPtr pkg = w.add("srv-pkg", "Péage Nord", "Recette", false);
    ServerPtr all1 = w.add("srv-all1");
    ServerPtr all2 = w.add("srv-all2");
    w.app->tab_servers->_apply_filters();
    ASSERT_EQ(w.app->tab_servers->tree_rows->rowCount(), 5);

    w.app->tab_patch->pkg_entry->setText("  openssl curl ");
    w.app->tab_patch->dryrun_check->setChecked(false);
    w.app->session.patch_cmd_timeout = 2;
    const QString edited =
        "sudo yum update -y openssl curl --setopt=tsflags=nodocs 2>&1 | tail -25";
    Script script({"apply", "close", "apply", "apply_all:" + edited});
    ModalDriver driver(std::ref(script));
    ASSERT_TRUE(run_go(w));

    // The questions before the run, the dialogs, the summary.
    QStringList titles;
    for (const Seen& s : script.seen)
        titles << (s.kind == "confirm" ? "confirm " + s.server : s.title);
    EXPECT_EQ(titles, (QStringList{"⚠️ Snapshot manquant", "Confirmation PATCH RÉEL",
                                   "confirm srv-down", "confirm srv-skip", "confirm srv-pkg",
                                   "confirm srv-all1", "Patch termine", "Reboot requis"}));
    EXPECT_EQ(script.seen[0].text,
              "1 serveur(s) sans snapshot :\nsrv-pkg\n\nContinuer SANS snapshot ?");
    EXPECT_EQ(script.seen[4].text, "sudo yum update -y openssl curl 2>&1 | tail -25");
    EXPECT_EQ(script.seen[6].text, "Patch termine !\n\nTotal traite : 4\nOK           : 2\n"
                                   "Patche       : 2\nReboot requis: 1\nKO/Auth      : 2");

    // The records.
    EXPECT_EQ(down->status, "AUTH_KO");
    EXPECT_EQ(down->patch_status, "—");
    EXPECT_EQ(skip->status, "IGNORE");
    EXPECT_EQ(pkg->status, "OK");
    EXPECT_EQ(pkg->patch_status, "PATCHED");
    const QString diff = "openssl: openssl-1.0 -> openssl-2.0 | curl: curl-1.0 -> curl-2.0";
    EXPECT_EQ(pkg->patch_detail, diff);
    EXPECT_TRUE(pkg->reboot_required);
    ASSERT_TRUE(pkg->duration.has_value());
    EXPECT_TRUE(pkg->duration->endsWith('s'));
    EXPECT_EQ(all1->patch_status, "PATCHED");
    EXPECT_EQ(all1->patch_detail, "Packages mis a jour");
    EXPECT_FALSE(all1->reboot_required);
    // The update that timed out is a failure, not "up to date".
    EXPECT_EQ(all2->status, "OK");
    EXPECT_EQ(all2->patch_status, "KO");
    EXPECT_EQ(all2->patch_detail, "TIMEOUT");

    // The results: copies, the connection failure marked on the copy only.
    ASSERT_EQ(w.app->session.results.size(), 4);
    EXPECT_EQ(w.app->session.results[0].server, "srv-down");
    EXPECT_EQ(w.app->session.results[0].patch_status, "KO");
    EXPECT_EQ(w.app->session.results[0].patch_detail, "Connexion impossible");
    EXPECT_TRUE(w.app->session.results[0].duration.has_value());
    EXPECT_EQ(w.app->session.results[1].server, "srv-pkg");
    EXPECT_EQ(w.app->session.results[1].patch_detail, diff);
    EXPECT_EQ(w.app->session.results[3].server, "srv-all2");
    EXPECT_EQ(w.app->session.results[3].patch_status, "KO");

    // The tree rows.
    EXPECT_EQ(status_column(w, "srv-down"), QStringList{"AUTH_KO"});
    EXPECT_EQ(status_column(w, "srv-skip"), QStringList{"IGNORE"});
    EXPECT_EQ(status_column(w, "srv-pkg"), QStringList{"OK"});

    // The commands the peer ran: the edited command on both later servers, no yum on the
    // skipped or unreachable ones.
    const QStringList yum = w.peer.calls("yum");
    ASSERT_EQ(yum.size(), 3);
    EXPECT_EQ(yum[0], "update -y openssl curl");
    EXPECT_EQ(yum[1], "update -y openssl curl --setopt=tsflags=nodocs");
    EXPECT_EQ(yum[2], "update -y openssl curl --setopt=tsflags=nodocs");

    // Progress reached the last server.
    EXPECT_EQ(w.app->tab_patch->progress_label->text(), "5/5 (100%)");
    EXPECT_EQ(w.app->tab_patch->progress_bar->value(), 100);
    EXPECT_FALSE(w.app->tab_patch->stop_btn->isEnabled());

    // The audit trail.
    EXPECT_EQ(w.audit("PATCH_CMD"),
              (QStringList{"srv-pkg | sudo yum update -y openssl curl 2>&1 | tail -25",
                           "srv-all1 | " + edited, "srv-all2 | " + edited}));
    EXPECT_EQ(w.audit("PATCH_DONE"), (QStringList{"srv-pkg | PATCHE | " + diff.left(100),
                                                  "srv-all1 | PATCHE | Packages mis a jour"}));

    // The log.
    const QString log = w.log_text();
    for (const char* line :
         {"[1/5] ── srv-down ──", "  ❌ Connexion impossible (",
          "  ↩ Serveur ignoré par l'utilisateur", "  ✅ Connecté : srv-pkg", "  Pre-patch OK",
          "  Commande : sudo yum update -y openssl curl 2>&1 | tail -25...", "     Complete!",
          "  PATCHE : openssl: openssl-1.0 -> openssl-2.0 | curl: curl-1.0 -> curl-2.0",
          "  ⚠ REBOOT REQUIS", "  PATCHE : Packages mis a jour",
          "  ❌ Mise a jour en echec : TIMEOUT"})
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;

    // The start notice of the Péage server, in its route folder; none for the others.
    const QString peage = w.home.file("teams/peage");
    ASSERT_TRUE(wait_until([&] { return !notice_files(peage).isEmpty(); }, 10000));
    const QStringList files = notice_files(peage);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith("debut_srv-pkg_"));
    EXPECT_EQ(read_text(peage + "/" + files[0]),
              "[BREVIK] : Intervenant(Ops-nord) => Début d'intervention sur srv-pkg");
    EXPECT_EQ(QDir(w.home.file("teams")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{"peage"});
}

// A real run read from yum's exit status: a failure is "KO" even though its output matches no
// rule, and "Nothing to do." followed by "Complete!" is up to date.
TEST(PatchRun, RealRunReadsYumExitStatus) {
    PatchWindow w({"srv-fail", "srv-none"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    // The first yum fails on the metadata, the second has nothing to do.
    w.peer.scenario(
        "yum",
        {.run = "n=$(( $(cat \"$dir/state/yum_n\" 2>/dev/null || echo 0) + 1 )); "
                "echo $n > \"$dir/state/yum_n\"; "
                "if [ $n -eq 1 ]; then echo 'Updating Subscription Management repositories.'; "
                "echo \"Error: Failed to download metadata for repo 'rhel-9-baseos': Cannot "
                "download repomd.xml\" >&2; exit 1; fi; "
                "printf 'Dependencies resolved.\\nNothing to do.\\nComplete!\\n'"});
    ServerPtr fail = w.add("srv-fail");
    ServerPtr none = w.add("srv-none");
    w.app->tab_servers->_apply_filters();
    w.app->tab_patch->dryrun_check->setChecked(false);
    Script script({"apply", "apply"});
    ModalDriver driver(std::ref(script));
    ASSERT_TRUE(run_go(w));

    const QString detail = "Echec yum (code 1) : Error: Failed to download metadata for repo "
                           "'rhel-9-baseos': Cannot download repomd.xml";
    EXPECT_EQ(fail->status, "OK");
    EXPECT_EQ(fail->patch_status, "KO");
    EXPECT_EQ(fail->patch_detail, detail);
    EXPECT_EQ(none->patch_status, "UP_TO_DATE");
    EXPECT_EQ(none->patch_detail, "Deja a jour");
    EXPECT_EQ(w.audit("PATCH_DONE"),
              (QStringList{"srv-fail | ECHEC | " + detail.left(100), "srv-none | DEJA A JOUR"}));
    EXPECT_TRUE(w.log_text().contains("  ❌ ECHEC : " + detail.left(80)));
    // The command the operator confirmed is what was recorded.
    const QString recorded = w.audit("PATCH_CMD").value(0);
    EXPECT_TRUE(recorded.startsWith("srv-fail | sudo yum update -y")) << recorded.toStdString();
    EXPECT_FALSE(recorded.contains("pipefail")) << recorded.toStdString();
    EXPECT_EQ(status_column(w, "srv-fail"), QStringList{"OK"});
}

// The files the scripts leave in the peer's /tmp, which is this machine's: those that appear
// while an object lives are removed when it goes, and so are those of this process's own
// account (the bastion stand-in runs the scripts as it, and the peer's account could not write
// over them); the others are left alone.
class PeerTmpFiles {
public:
    PeerTmpFiles() : host_(QSysInfo::machineHostName()), before_(list()) {}
    ~PeerTmpFiles() {
        for (const QString& f : list()) {
            const QString path = QStringLiteral("/tmp/") + f;
            if (!before_.contains(f) || QFileInfo(path).ownerId() == ::getuid())
                QFile::remove(path);
        }
    }
    PeerTmpFiles(const PeerTmpFiles&) = delete;
    PeerTmpFiles& operator=(const PeerTmpFiles&) = delete;

    // The newest container snapshot of this host, or an empty text.
    QString newest_pods_snapshot() const {
        const QStringList f =
            QDir(QStringLiteral("/tmp"))
                .entryList({"fl_pods_avant_" + host_ + "_*.txt"}, QDir::Files, QDir::Time);
        return f.isEmpty() ? QString() : QStringLiteral("/tmp/") + f.first();
    }

private:
    QStringList list() const {
        return QDir(QStringLiteral("/tmp"))
            .entryList({"brevik_pre_patching.sh", "brevik_fl_pre_patch.sh",
                        "brevik_*_avant_" + host_ + ".txt", "fl_pods_avant_" + host_ + "_*.txt"},
                       QDir::Files);
    }
    QString host_;
    QStringList before_;
};

// Production servers through a bastion that relays no exit status: a failure, a refused sudo
// and an emptied command never read as up to date; "Nothing to do" still does.
// Puts the window's servers `names` behind a bastion stand-in that relays no exit status, and
// the window's SSH options on it.
std::unique_ptr<BastionPeer> behind_a_silent_bastion(PatchWindow& w, const QStringList& names) {
    const QString user = w.app->session.settings.text(QStringLiteral("target_user"));
    QStringList accept;
    for (const QString& n : names)
        accept << QStringLiteral("CYB_TEST@%1@%2").arg(user, n);
    auto bastion =
        std::make_unique<BastionPeer>(BastionPeer::Options{.password = QStringLiteral("V4ult!pw"),
                                                           .accept = accept,
                                                           .tools = &w.peer,
                                                           .relay_exit_status = false});
    w.app->session.settings.set(QStringLiteral("cybr_user"), QStringLiteral("CYB_TEST"));
    w.app->session.settings.set(QStringLiteral("psmp"), QStringLiteral("psmp.example.test"));
    if (bastion->ok())
        w.app->session.ssh_options = bastion->options(w.home.file(".quillon_known_hosts"),
                                                      QStringLiteral("psmp.example.test"));
    return bastion;
}

TEST(PatchRun, RealRunThroughABastionWithoutExitStatus) {
    // The bastion stand-in runs the scripts as this process's account: their files must go.
    PeerTmpFiles tmp;
    const QStringList names{"srvp-meta", "srvp-sudo", "srvp-none", "srvp-empty"};
    PatchWindow w(QStringList{}); // nothing is reached directly
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    const auto bastion = behind_a_silent_bastion(w, names);
    ASSERT_TRUE(bastion->ok()) << bastion->error().toStdString();
    const QString sudo_line = "sudo: a terminal is required to read the password; either use the "
                              "-S option to read from standard input or configure an askpass "
                              "helper";
    w.peer.scenario(
        "yum",
        {.run = "n=$(( $(cat \"$dir/state/yum_n\" 2>/dev/null || echo 0) + 1 )); "
                "echo $n > \"$dir/state/yum_n\"; "
                "if [ $n -eq 1 ]; then echo 'Updating Subscription Management repositories.'; "
                "echo \"Error: Failed to download metadata for repo 'rhel-9-baseos': Cannot "
                "download repomd.xml\" >&2; exit 1; fi; "
                "if [ $n -eq 2 ]; then echo '" +
                sudo_line.toStdString() +
                "' >&2; echo 'sudo: a password is required' >&2; exit 1; fi; "
                "printf 'Dependencies resolved.\\nNothing to do.\\nComplete!\\n'"});
    for (const QString& n : names)
        w.add(n, QStringLiteral("Infra"), QStringLiteral("Production"));
    w.app->tab_servers->_apply_filters();
    w.app->tab_patch->dryrun_check->setChecked(false);
    w.app->tab_patch->cyb_pwd_entry->setText(QStringLiteral("V4ult!pw"));
    // The last command is emptied in the dialog.
    Script script({"apply", "apply", "apply", "apply_all:"});
    ModalDriver driver(std::ref(script));
    ASSERT_TRUE(run_go(w));

    ASSERT_EQ(w.app->session.results.size(), 4);
    QStringList outcomes;
    for (const ServerRecord& r : w.app->session.results)
        outcomes << r.status + " | " + r.patch_status + " | " + r.patch_detail;
    EXPECT_EQ(outcomes, (QStringList{"OK | KO | Error: Failed to download metadata for repo "
                                     "'rhel-9-baseos': Cannot download repomd.xml",
                                     "OK | KO | " + sudo_line, "OK | UP_TO_DATE | Deja a jour",
                                     "OK | KO | Aucune sortie"}));
    EXPECT_EQ(w.peer.calls("yum").size(), 3);
    EXPECT_EQ(w.audit("PATCH_DONE").value(1), "srvp-sudo | ECHEC | " + sudo_line.left(100));
    EXPECT_TRUE(w.log_text().contains("  ❌ ECHEC : Aucune sortie"));
    // The failed server's row reads as failed.
    const ServersTreeModel* rows = w.app->tab_servers->tree_rows;
    for (int r = 0; r < rows->size(); ++r)
        if (rows->text(r, 2) == "srvp-sudo") {
            EXPECT_EQ(rows->tag(r), "ko");
        }
}

// yum's dry runs, one per call: repositories out of reach, a sudo that refuses, nothing to
// update, one update. Their error texts go where the dry-run command sends them: nowhere.
const std::string FAILING_DRY_RUNS =
    "n=$(( $(cat \"$dir/state/yum_n\" 2>/dev/null || echo 0) + 1 )); "
    "echo $n > \"$dir/state/yum_n\"; "
    "case $n in "
    "1) echo \"Error: Failed to download metadata for repo 'rhel-9-baseos'\" >&2; exit 1;; "
    "2) echo 'sudo: a password is required' >&2; exit 1;; "
    "3) exit 0;; "
    "*) echo 'openssl.x86_64    1:3.0.7-27.el9   rhel-9-baseos'; exit 100;; "
    "esac";

QStringList dry_run_outcomes(PatchWindow& w) {
    w.app->tab_servers->_apply_filters();
    EXPECT_TRUE(w.app->tab_patch->dryrun_check->isChecked());
    Script script({});
    ModalDriver driver(std::ref(script));
    EXPECT_TRUE(run_go(w));
    QStringList outcomes;
    for (const ServerRecord& r : w.app->session.results)
        outcomes << r.server + " | " + r.patch_status + " | " + r.patch_detail;
    return outcomes;
}

// A dry run whose yum failed is a failure, not "Deja a jour", though its filters ended well.
TEST(PatchRun, FailedDryRunIsKo) {
    const QStringList names{"srv-meta", "srv-sudo", "srv-none", "srv-upd"};
    PatchWindow w(names);
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.peer.scenario("yum", {.run = FAILING_DRY_RUNS});
    for (const QString& n : names)
        w.add(n);
    EXPECT_EQ(
        dry_run_outcomes(w),
        (QStringList{"srv-meta | KO | Echec yum (code 1)", "srv-sudo | KO | Echec yum (code 1)",
                     "srv-none | UP_TO_DATE | Deja a jour",
                     "srv-upd | UPDATE_AVAIL | openssl.x86_64    1:3.0.7-27.el9   rhel-9-baseos"}));
    EXPECT_TRUE(w.log_text().contains("  ❌ Dry run en echec : Echec yum (code 1)"));
    EXPECT_TRUE(w.audit("PATCH_DONE").isEmpty());
    // What the operator confirmed is what was recorded.
    const QString recorded = w.audit("PATCH_CMD").value(0);
    EXPECT_TRUE(recorded.startsWith("srv-meta | sudo yum check-update")) << recorded.toStdString();
    EXPECT_FALSE(recorded.contains("PIPESTATUS")) << recorded.toStdString();
    EXPECT_EQ(status_column(w, "srv-sudo"), QStringList{"OK"});
}

// The same through a bastion that relays no exit status: what yum said is lost, and an empty
// answer is no proof of an up-to-date server.
TEST(PatchRun, FailedDryRunThroughABastionIsKo) {
    PeerTmpFiles tmp;
    const QStringList names{"srvp-meta", "srvp-sudo", "srvp-none", "srvp-upd"};
    PatchWindow w(QStringList{});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    const auto bastion = behind_a_silent_bastion(w, names);
    ASSERT_TRUE(bastion->ok()) << bastion->error().toStdString();
    w.app->tab_patch->cyb_pwd_entry->setText(QStringLiteral("V4ult!pw"));
    w.peer.scenario("yum", {.run = FAILING_DRY_RUNS});
    for (const QString& n : names)
        w.add(n, QStringLiteral("Infra"), QStringLiteral("Production"));
    EXPECT_EQ(dry_run_outcomes(w),
              (QStringList{
                  "srvp-meta | KO | Aucune sortie", "srvp-sudo | KO | Aucune sortie",
                  "srvp-none | KO | Aucune sortie",
                  "srvp-upd | UPDATE_AVAIL | openssl.x86_64    1:3.0.7-27.el9   rhel-9-baseos"}));
}

// Dry run: an update is announced, the last server is skipped with the cancel button, and no
// notice is written.
TEST(PatchRun, DryRunWithUpdatesAndCancel) {
    PatchWindow w({"srv-dry", "srv-last"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.peer.scenario_for("yum", "check-update",
                        {.out = "Loaded plugins: product-id\n"
                                "openssl.x86_64    1:1.0.2k-26.el7_9   rhel-7-server-rpms\n",
                         .rc = 100});
    w.peer.scenario("needs-restarting", {.rc = 0});
    ServerPtr dry = w.add("srv-dry", "Péage Sud");
    ServerPtr last = w.add("srv-last");
    ServerPtr twin = w.add("srv-dry");
    twin->selected = false;
    w.app->tab_servers->_apply_filters();
    ASSERT_TRUE(w.app->tab_patch->dryrun_check->isChecked());

    Script script({"apply", "cancel"});
    ModalDriver driver(std::ref(script));
    ASSERT_TRUE(run_go(w));

    QStringList titles;
    for (const Seen& s : script.seen)
        titles << (s.kind == "confirm" ? "confirm " + s.server : s.title);
    // No real-patch question in a dry run, and every server is still confirmed.
    EXPECT_EQ(titles, (QStringList{"confirm srv-dry", "confirm srv-last", "Patch termine"}));
    EXPECT_TRUE(script.seen[0].text.startsWith("sudo yum check-update --exclude=*mongodb*"));

    EXPECT_EQ(dry->patch_status, "UPDATE_AVAIL");
    EXPECT_EQ(dry->patch_detail, "openssl.x86_64    1:1.0.2k-26.el7_9   rhel-7-server-rpms");
    EXPECT_FALSE(dry->reboot_required);
    EXPECT_EQ(last->status, "IGNORE");
    // The row of the record that ran changes, not that of its namesake.
    EXPECT_EQ(status_column(w, "srv-dry"), (QStringList{"OK", "—"}));
    EXPECT_EQ(twin->status, "—");
    EXPECT_EQ(last->patch_status, "—");
    ASSERT_EQ(w.app->session.results.size(), 1);
    EXPECT_EQ(w.app->tab_patch->progress_label->text(), "1/2 (50%)");
    EXPECT_LT(w.app->tab_patch->progress_bar->value(), 100);
    EXPECT_TRUE(w.log_text().contains("  ⚠ Updates disponibles : 1 package(s)"));
    EXPECT_EQ(w.audit("PATCH_CMD").size(), 1);
    EXPECT_TRUE(w.audit("PATCH_DONE").isEmpty());
    EXPECT_EQ(w.peer.calls("yum").size(), 1);
    drain_events();
    EXPECT_FALSE(QDir(w.home.file("teams")).exists());
}

// STOP while the third of five servers runs: it completes, the fourth and fifth are untouched.
TEST(PatchRun, StopFinishesTheCurrentServerOnly) {
    const QStringList names{"srv1", "srv2", "srv3", "srv4", "srv5"};
    PatchWindow w(names);
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    // The third yum call signals the test, then takes a moment.
    w.peer.scenario("yum",
                    {.run = "n=$(( $(cat \"$dir/state/yum_count\" 2>/dev/null || echo 0) + 1 )); "
                            "echo $n > \"$dir/state/yum_count\"; "
                            "if [ $n -eq 3 ]; then touch \"$dir/state/third\"; sleep 2; fi"});
    for (const QString& n : names)
        w.add(n);
    w.app->tab_servers->_apply_filters();

    Script script({"apply_all:sudo yum check-update 2>/dev/null | head -30"});
    ModalDriver driver(std::ref(script));
    w.app->tab_patch->go_btn->click();
    ASSERT_TRUE(w.app->tab_patch->stop_btn->isEnabled() || w.app->session.running);
    const QString third = w.peer.scenario_dir() + "/state/third";
    ASSERT_TRUE(wait_until([&] { return QFile::exists(third); }));
    w.app->tab_patch->stop_btn->click();
    ASSERT_TRUE(wait_until(
        [&] { return !w.app->session.running && w.app->tab_patch->go_btn->isEnabled(); }));
    drain_events();

    EXPECT_EQ(w.app->session.results.size(), 3);
    EXPECT_EQ(w.app->session.servers[2]->status, "OK");
    EXPECT_EQ(w.app->session.servers[3]->status, "—");
    EXPECT_EQ(w.app->session.servers[4]->status, "—");
    EXPECT_EQ(w.peer.calls("yum").size(), 3);
    EXPECT_EQ(w.peer.calls("virt-what").size(), 3);
    EXPECT_TRUE(w.log_text().contains("⏹ Arrêt demandé..."));
    EXPECT_FALSE(w.log_text().contains("srv4"));
    EXPECT_EQ(w.app->tab_patch->progress_label->text(), "3/5 (60%)");
}

// A run that STOP ended says so in its box and in the log; the next run's bar starts from zero,
// not from where this one stopped.
TEST(PatchRun, StopIsToldAndTheNextRunStartsFromZero) {
    const QStringList names{"srv1", "srv2", "srv3", "srv4"};
    PatchWindow w(names);
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.peer.scenario("yum",
                    {.run = "n=$(( $(cat \"$dir/state/yum_count\" 2>/dev/null || echo 0) + 1 )); "
                            "echo $n > \"$dir/state/yum_count\"; "
                            "if [ $n -eq 3 ]; then touch \"$dir/state/third\"; sleep 2; fi"});
    for (const QString& n : names)
        w.add(n);
    w.app->tab_servers->_apply_filters();

    Script script({"apply_all:sudo yum check-update 2>/dev/null | head -30"});
    ModalDriver driver(std::ref(script));
    w.app->tab_patch->go_btn->click();
    ASSERT_TRUE(wait_until([&] { return QFile::exists(w.peer.scenario_dir() + "/state/third"); }));
    w.app->tab_patch->stop_btn->click();
    ASSERT_TRUE(wait_until(
        [&] { return !w.app->session.running && w.app->tab_patch->go_btn->isEnabled(); }));
    drain_events();

    ASSERT_EQ(w.app->session.results.size(), 3);
    EXPECT_EQ(w.app->tab_patch->progress_label->text(), "3/4 (75%)");
    ASSERT_FALSE(script.seen.isEmpty());
    EXPECT_EQ(script.seen.last().title, "Patch termine");
    EXPECT_EQ(script.seen.last().text, "Arrêté après 3 serveurs sur 4\n\nTotal traite : 3\n"
                                       "OK           : 3\nPatche       : 0\n"
                                       "Reboot requis: 0\nKO/Auth      : 0");
    EXPECT_TRUE(w.log_text().contains("] Arrêté après 3 serveurs sur 4\n") ||
                w.log_text().endsWith("] Arrêté après 3 serveurs sur 4"))
        << w.log_text().toStdString();

    // The next run: while its first server waits for its confirmation, nothing is done yet.
    QString progress_at_first_dialog;
    int bar_at_first_dialog = -1;
    driver.set_handler([&](QWidget* m) {
        if (auto* dlg = qobject_cast<YumConfirmDialog*>(m); dlg && bar_at_first_dialog < 0) {
            progress_at_first_dialog = w.app->tab_patch->progress_label->text();
            bar_at_first_dialog = w.app->tab_patch->progress_bar->value();
        }
        script(m);
    });
    w.app->session.servers[3]->selected = false;
    ASSERT_TRUE(run_go(w));
    EXPECT_EQ(progress_at_first_dialog, "0/3 (0%)");
    EXPECT_EQ(bar_at_first_dialog, 0);
    EXPECT_EQ(w.app->tab_patch->progress_label->text(), "3/3 (100%)");
    EXPECT_EQ(script.seen.last().text.left(15), "Patch termine !");
}

// The patch log as (message, colour) pairs, time stamps dropped.
QList<std::pair<QString, QColor>> log_lines(const PatchWindow& w) {
    QList<std::pair<QString, QColor>> out;
    for (const PaneLine& l : pane_lines(w.app->desk().logs.patch_log))
        if (l.stamped)
            out.append({l.text, l.colour});
    return out;
}

// A Viro Rodav server: the container snapshot runs after the pre-patch script on podman hosts,
// and never on a BST (HAProxy) host.
struct FlCase {
    const char* label;
    QString server;
    std::string ps; // the process table of "ps aux"
    // The log lines between the pre-patch outcome and the command, with their colours.
    QList<std::pair<QString, QColor>> lines;
    QStringList calls; // the calls of ps, podman and boo_manage, in order
};

void PrintTo(const FlCase& c, std::ostream* os) {
    *os << c.label;
}

const std::string PS_HEAD = "USER PID %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND\n"
                            "root 1 0.0 0.1 1 1 ? Ss 08:00 0:01 /usr/lib/systemd/systemd\n";
const std::string PS_PODS =
    PS_HEAD + "appfl 812 0.0 0.1 1 1 ? Ssl 08:00 0:00 /usr/bin/conmon --api-version 1 -c web1\n"
              "appfl 901 0.0 0.1 1 1 ? Sl 08:00 0:00 /usr/bin/podman system service\n";
const QString FL_HEADER = QStringLiteral("  Viro Rodav : snapshot pods Podman...");
const QString PODMAN_PS = QStringLiteral("podman ps --format {{.Names}} --filter status=running");

class FlPrePatch : public testing::TestWithParam<FlCase> {};

TEST_P(FlPrePatch, ContainerSnapshotBeforeTheUpdate) {
    const FlCase& c = GetParam();
    PeerTmpFiles tmp;
    PatchWindow w({c.server});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.peer.scenario("ps", {.out = c.ps});
    // The runtime directory the inner shell gave podman.
    w.peer.scenario("podman", {.out = "web1\nweb2\n",
                               .run = "printf '%s\\n' \"$XDG_RUNTIME_DIR\" >> \"$dir/state/xdg\""});
    ServerPtr s = w.add(c.server, "Viro Rodav");
    w.app->tab_servers->_apply_filters();

    Script script({"apply"});
    ModalDriver driver(std::ref(script));
    ASSERT_TRUE(run_go(w));

    // The update ran whatever the container snapshot said.
    EXPECT_EQ(s->status, "OK");
    EXPECT_EQ(w.peer.calls("yum").size(), 1);

    const auto lines = log_lines(w);
    auto at = [&](const QString& prefix) {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].first.startsWith(prefix))
                return i;
        return -1;
    };
    const int pre = at("  Pre-patching...");
    const int cmd = at("  Commande : ");
    ASSERT_GE(pre, 0);
    ASSERT_GT(cmd, pre + 1);
    EXPECT_EQ(lines[pre + 1].first, "  Pre-patch OK");
    EXPECT_EQ(lines.mid(pre + 2, cmd - pre - 2), c.lines);

    QStringList calls;
    for (const QString& call : w.peer.calls())
        if (call.startsWith("ps ") || call.startsWith("podman ") || call.startsWith("boo_manage "))
            calls << call;
    EXPECT_EQ(calls, c.calls);

    if (c.calls.contains(PODMAN_PS)) {
        const passwd* pw = getpwnam(w.peer.user().toLocal8Bit().constData());
        ASSERT_NE(pw, nullptr);
        EXPECT_EQ(read_text(w.peer.scenario_dir() + "/state/xdg"),
                  QStringLiteral("/run/user/%1\n").arg(pw->pw_uid));
        EXPECT_EQ(read_text(tmp.newest_pods_snapshot()), "web1\nweb2\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    ViroRodav, FlPrePatch,
    testing::Values(FlCase{"PodsSaved",
                           "srv-fl01",
                           PS_PODS,
                           {{FL_HEADER, QColor(ACCENT)},
                            {"    FL_USER=appfl", QColor(GREEN)},
                            {"    FL_PODS_SAVED=2", QColor(GREEN)}},
                           {"ps aux", PODMAN_PS, "boo_manage -a -c status"}},
                    FlCase{"NoPods",
                           "srv-fl02",
                           PS_HEAD,
                           {{FL_HEADER, QColor(ACCENT)},
                            {"    Pas de pods Podman detectes", QColor(ACCENT)}},
                           {"ps aux"}},
                    // Pods run there, but a BST host is never looked at.
                    FlCase{"BstServer", "srv-hBST01", PS_PODS, {}, {}}),
    [](const testing::TestParamInfo<FlCase>& info) { return std::string(info.param.label); });

// Preset choices fill the packages field and refresh the preview; the custom preset empties both
// fields.
TEST(PatchTab, PresetsAndPreview) {
    PatchWindow w({});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    QComboBox* combo = w.app->tab_patch->preset_combo;
    ASSERT_EQ(combo->count(), 9);
    EXPECT_EQ(combo->currentText(), "Patch global (avec excludes)");
    EXPECT_TRUE(w.app->tab_patch->kernel_check->isChecked());
    EXPECT_TRUE(w.app->tab_patch->dryrun_check->isChecked());
    EXPECT_FALSE(w.app->tab_patch->stop_btn->isEnabled());
    EXPECT_EQ(w.app->tab_patch->progress_label->text(), "En attente...");

    auto choose = [&](const QString& label) {
        const int i = combo->findText(label);
        ASSERT_GE(i, 0);
        combo->setCurrentIndex(i);
        emit combo->activated(i);
    };
    w.app->tab_patch->excl_entry->setText("podman*");
    choose("OpenSSH");
    EXPECT_EQ(w.app->tab_patch->pkg_entry->text(), "openssh openssh-server openssh-clients");
    EXPECT_TRUE(w.app->tab_patch->excl_entry->text().isEmpty());
    EXPECT_EQ(w.app->tab_patch->cmd_preview->text(),
              "sudo yum check-update openssh openssh-server openssh-clients 2>/dev/null | grep -vE "
              "'^$|^Load|Updat|kB|bps|00:|^Red|^EPEL|^Sub' | grep -E '^[a-z]' | head -20");

    choose("Personnalise...");
    EXPECT_TRUE(w.app->tab_patch->pkg_entry->text().isEmpty());
    EXPECT_TRUE(w.app->tab_patch->excl_entry->text().isEmpty());
    EXPECT_EQ(w.app->tab_patch->cmd_preview->text(),
              "sudo yum check-update 2>/dev/null | head -30");

    // The preview follows the check boxes only when asked again.
    w.app->tab_patch->dryrun_check->setChecked(false);
    w.app->tab_patch->excl_entry->setText("kernel* podman*");
    EXPECT_EQ(w.app->tab_patch->cmd_preview->text(),
              "sudo yum check-update 2>/dev/null | head -30");
    EXPECT_FALSE(w.app->session._dryrun_active);
    w.app->tab_patch->_preview_cmd();
    EXPECT_EQ(w.app->tab_patch->cmd_preview->text(),
              "sudo yum update -y --exclude=kernel* --exclude=podman* 2>&1 | tail -25");
}

// Each confirmation names the later servers of the run whose own command differs from the one
// offered; the last server's has none to name.
TEST(PatchRun, ConfirmationNamesLaterServersWithAnotherCommand) {
    PatchWindow w({});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.add("srv01");
    w.add("srv02");
    w.add("srv07", "Viro Rodav");
    w.add("srv08", "Viro Rodav");
    w.add("srv09");
    w.app->tab_servers->_apply_filters();
    Script script({"cancel", "cancel", "cancel", "cancel", "cancel"});
    ModalDriver driver(std::ref(script));
    ASSERT_TRUE(run_go(w));
    QStringList notes;
    for (const Seen& s : script.seen)
        if (s.kind == "confirm")
            notes << s.server + ": " + s.note;
    EXPECT_EQ(
        notes,
        (QStringList{"srv01: ⚠ 2 serveurs suivants auraient une autre commande : srv07, srv08",
                     "srv02: ⚠ 2 serveurs suivants auraient une autre commande : srv07, srv08",
                     "srv07: ⚠ 1 serveur suivant aurait une autre commande : srv09",
                     "srv08: ⚠ 1 serveur suivant aurait une autre commande : srv09", "srv09: "}));
    EXPECT_TRUE(w.peer.calls().isEmpty());
}

// The refusals of GO: another week, an empty selection, a "No" to the snapshot question.
TEST(PatchRun, GoRefusals) {
    PatchWindow w({});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    QList<Seen> seen;
    ModalDriver driver([&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        seen << Seen{"box", box->windowTitle(), box->text(), {}};
        click_box(box, box->button(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok);
    });
    ServerPtr s = w.add("srv-a", "Infra", "Recette", false);
    w.app->session.is_current_week = false;
    w.app->tab_patch->go_btn->click();
    w.app->session.is_current_week = true;
    s->accord = "non";
    w.app->tab_patch->go_btn->click();
    s->accord = "oui";
    w.app->tab_patch->go_btn->click();
    drain_events();
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0].title, "Patch desactive");
    EXPECT_TRUE(seen[0].text.startsWith("Vous consultez une autre semaine"));
    EXPECT_EQ(seen[1].title, "Attention");
    EXPECT_EQ(seen[1].text, "Aucun serveur sélectionné avec accord.");
    EXPECT_EQ(seen[2].title, "⚠️ Snapshot manquant");
    EXPECT_FALSE(w.app->session.running);
    EXPECT_TRUE(w.app->tab_patch->go_btn->isEnabled());
    EXPECT_TRUE(w.audit("PATCH_CMD").isEmpty());
    EXPECT_TRUE(w.peer.calls().isEmpty());
}

} // namespace
