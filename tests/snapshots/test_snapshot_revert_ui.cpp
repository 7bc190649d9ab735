// The post-patching tab's "Revenir au snapshot" driven through its button, on a desk of its own,
// against the vSphere simulator and the test sshd standing for the servers once they are back:
// the one confirmation, what is left out, the revert itself and its traces (audit, Teams notice,
// journal, report).
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "core/accounts/database.h"
#include "core/journal/journal_texts.h"
#include "core/journal/run_journal.h"
#include "core/snapshots/snapshot_naming.h"
#include "core/snapshots/snapshot_revert.h"
#include "gui/journal/journal_desk.h"
#include "patching/patch_fixture.h"
#include "support/desk_fixture.h"
#include "support/log_pane.h"
#include "support/ssh_peers.h"
#include "support/vcsim_peer.h"

using namespace std::chrono_literals;

namespace {

using nlohmann::json;

const QString BUTTON = QStringLiteral("⏪  Revenir au snapshot");

QString today_name() {
    return tool_snapshot_name(QStringLiteral("jean"), QDateTime(QDate::currentDate(), QTime(0, 0)));
}

// Today's tool snapshot, three hours old, with a later manual one under it: the machine's current
// snapshot is the manual one until the revert.
json patched_vm(const QString& name) {
    json vm = vcsim_vm(name, {vcsim_snap(today_name(), 3 * 3600,
                                         {vcsim_snap(QStringLiteral("apres-patch"), 60)})});
    vm["power"] = "poweredOn";
    return vm;
}

json yesterdays_vm(const QString& name) {
    const QString yesterday = tool_snapshot_name(
        QStringLiteral("jean"), QDateTime(QDate::currentDate().addDays(-1), QTime(0, 0)));
    json vm = vcsim_vm(name, {vcsim_snap(yesterday, 86400)});
    vm["power"] = "poweredOn";
    return vm;
}

// The post tab alone on a desk whose vCenter is the simulator and whose servers are the sshd.
// The tests' deployment, its one vCenter the simulator.
Deployment simulator_deployment(const VcsimPeer& vc) {
    Deployment d = test_deployment();
    d.vsphere_hosts = {vc.endpoint()};
    d.vsphere_ca_file = vcsim_certs().ca;
    return d;
}

struct RevertDesk {
    std::unique_ptr<VcsimPeer> vc;
    DeskFixture fx;
    // A /tmp of its own: no pre-patch mark another test left behind is found there.
    SshdPeer sshd{SshdPeer::Options{.private_tmp = true}};
    PostTab* tab = nullptr;
    QStringList boxes; // "title|text" of each box, in order

    RevertDesk(const std::vector<json>& vms, const QStringList& answering, int task_delay_ms)
        : vc(std::make_unique<VcsimPeer>(
              VCSIM_CERT_NAMES[0], json{{"root", {vcsim_datacenter(QStringLiteral("DC1"), vms)}},
                                        {"task_delay_ms", task_delay_ms}})),
          fx(QStringLiteral("admin"), QStringLiteral("admin"), simulator_deployment(*vc)) {
        Session& s = fx.session;
        s.vsphere_options.resolve = {vc->resolve_entry()};
        s.vsphere_options.connect_timeout_s = 5;
        s.vsphere_options.task_poll_ms = 50;
        s.settings.set(QStringLiteral("patcher"), QStringLiteral("jean"));
        s.settings.set(QStringLiteral("vs_user"), QStringLiteral("admin"));
        s.settings.set(QStringLiteral("_vs_pwd_session"), QStringLiteral("secret"));
        s.settings.set(QStringLiteral("parallelism"), 3);
        s.settings.set(QStringLiteral("sharepoint_notif_path"),
                       fx.home.file(QStringLiteral("teams")));
        s._dryrun_active = false;
        sshd.apply(s.settings);
        s.ssh_options =
            sshd.options(fx.home.file(QStringLiteral(".quillon_known_hosts")), answering);
        s._reload_keys();
        s.reboot_wait = {50ms, 10s};
        tab = fx.make<PostTab>();
    }

    bool ok() const { return vc->ok() && sshd.ok(); }

    ServerPtr add(const QString& name, bool physical = false) {
        auto r = std::make_shared<ServerRecord>();
        r->server = name;
        r->env = QStringLiteral("Recette");
        r->domain = QStringLiteral("Infra");
        r->accord = QStringLiteral("oui");
        r->selected = true;
        r->is_physical = physical;
        fx.session.servers << r;
        return r;
    }

    RunJournal& journal() { return *fx.desk.journal.store(); }

    // A real run of `user` holding a result for each of `servers`.
    qint64 past_run(const QString& user, const QStringList& servers) {
        RunStart start;
        start.username = user;
        start.started_at = QDateTime::currentDateTime();
        start.dry_run = false;
        start.planned = static_cast<int>(servers.size());
        const qint64 run = journal().open_run(start);
        int position = 0;
        for (const QString& server : servers) {
            ServerRecord r;
            r.server = server;
            r.status = QStringLiteral("OK");
            r.patch_status = QStringLiteral("PATCHED");
            journal().record_result(run, r, QDateTime::currentDateTime(), position++);
        }
        journal().close_run(run, RunEnd::Finished, QDateTime::currentDateTime());
        return run;
    }

    void click() {
        for (QPushButton* b : tab->findChildren<QPushButton*>())
            if (b->text() == BUTTON)
                return b->click();
        ADD_FAILURE() << "no button";
    }

    // Answers every box with `yes`, noting it.
    ModalDriver answer(bool yes) {
        return ModalDriver([this, yes](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            boxes << box->windowTitle() + QLatin1Char('|') + box->text();
            click_box(box, yes ? QMessageBox::Yes : QMessageBox::No);
        });
    }

    bool wait() {
        const bool ended = wait_until([this] { return fx.session.snapshot_runs == 0; }, 60000);
        drain_events();
        return ended;
    }

    QStringList lines() const { return pane_texts(fx.desk.logs.post_log); }

    // The lines of a server's block, from its header to the next server's header.
    QStringList block(const QString& server) const {
        const QStringList all = lines();
        const qsizetype from =
            all.indexOf(QStringLiteral("── %1 — Retour au snapshot ──").arg(server));
        if (from < 0)
            return {};
        QStringList out;
        for (qsizetype i = from; i < all.size(); ++i) {
            if (i > from && all[i].endsWith(QLatin1String("— Retour au snapshot ──")))
                break;
            out << all[i];
        }
        return out;
    }

    QStringList audit(const QString& action) const {
        QStringList out;
        for (const QVariantMap& row : fx.db->get_logs(1000))
            if (row.value(QStringLiteral("action")).toString() == action)
                out << row.value(QStringLiteral("details")).toString();
        out.sort();
        return out;
    }

    json machine(const QString& name) const {
        for (const json& m : vc->state())
            if (m["name"] == name.toStdString())
                return m;
        return {};
    }

    int reverts_sent() const {
        int n = 0;
        for (const json& c : vc->calls())
            n += c["method"] == "RevertToSnapshot_Task";
        return n;
    }

    // The texts of the Teams notices written for `server`.
    QStringList notices(const QString& server) const {
        QStringList out;
        const QDir dir(fx.home.file(QStringLiteral("teams/dsi_general")));
        for (const QString& f :
             dir.entryList({QStringLiteral("revert_%1_*.txt").arg(server)}, QDir::Files)) {
            QFile file(dir.filePath(f));
            if (file.open(QIODevice::ReadOnly))
                out << QString::fromUtf8(file.readAll());
        }
        return out;
    }
};

JournalEntry entry_of(RunJournal& j, qint64 run, const QString& server) {
    for (const JournalEntry& e : j.entries(run))
        if (e.record.server == server)
            return e;
    return {};
}

TEST(RevertFromPostTab, ThreeMachinesOneConfirmationRevertedVerifiedAndTraced) {
    const QStringList three = {QStringLiteral("srv01"), QStringLiteral("srv02"),
                               QStringLiteral("srv03")};
    RevertDesk d({patched_vm(three[0]), patched_vm(three[1]), patched_vm(three[2]),
                  yesterdays_vm(QStringLiteral("old01")), patched_vm(QStringLiteral("phy01"))},
                 three, 300);
    ASSERT_TRUE(d.ok()) << d.vc->error().toStdString() << d.sshd.error().toStdString();
    for (const QString& s : three)
        d.add(s);
    d.add(QStringLiteral("old01"));
    d.add(QStringLiteral("phy01"), true);
    const qint64 mine = d.past_run(QStringLiteral("admin"), three + QStringList{"old01"});
    const qint64 theirs = d.past_run(QStringLiteral("mmartin"), {QStringLiteral("srv03")});

    {
        ModalDriver driver = d.answer(true);
        d.click();
        ASSERT_TRUE(d.wait());
    }

    // One confirmation naming each server, its snapshot, its age and the other operator.
    const QString snap = today_name();
    ASSERT_EQ(d.boxes.size(), 1);
    EXPECT_EQ(d.boxes[0],
              QStringLiteral("%1|Revenir au snapshot sur 3 serveur(s) ?\n\n"
                             "srv01 : %2 (il y a 3 h 00)\n"
                             "srv02 : %2 (il y a 3 h 00)\n"
                             "srv03 : %2 (il y a 3 h 00) — dernier run de mmartin\n\n"
                             "Tout ce qui a changé sur ces VMs depuis le snapshot sera perdu.\n\n"
                             "Laissés de côté :\n"
                             "old01 : aucun snapshot TEKO_jean du jour\n"
                             "phy01 : serveur physique")
                  .arg(QString::fromUtf8(REVERT_QUESTION_TITLE), snap));
    const QStringList lines = d.lines();
    for (const char* left : {"  Laissé de côté : old01 (aucun snapshot TEKO_jean du jour)",
                             "  Laissé de côté : phy01 (serveur physique)"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(left))) << left;

    // Each machine is back on its snapshot, its block holds the notice and the verification
    // over SSH; the other two machines are untouched.
    QStringList audits;
    for (const QString& s : three) {
        SCOPED_TRACE(s.toStdString());
        EXPECT_EQ(d.machine(s)["current_snapshot"], snap.toStdString());
        const QStringList block = d.block(s);
        EXPECT_TRUE(block.contains(QStringLiteral("  Retour snapshot OK : %1 (vc-gestion)").arg(s)))
            << block.join('|').toStdString();
        EXPECT_TRUE(
            block.contains(QStringLiteral("  Notification reboot (retour snapshot) envoyee")));
        const qsizetype check =
            block.indexOf(QStringLiteral("── %1 — Vérification après retour snapshot ──").arg(s));
        ASSERT_GE(check, 0) << block.join('|').toStdString();
        // The verification ran on the server: no pre-patch mark there today.
        EXPECT_EQ(block.value(check + 1),
                  QStringLiteral("  BLOQUE : pas de pre-patch aujourd'hui sur ce serveur"));
        EXPECT_EQ(
            d.notices(s),
            QStringList{
                QStringLiteral("[BREVIK] : Intervenant(Jean) => Reboot suite retour snapshot de ") +
                s});
        audits << QStringLiteral("%1 | %2 | OK").arg(s, snap);
    }
    EXPECT_EQ(
        d.machine(QStringLiteral("old01"))["current_snapshot"].get<std::string>().substr(0, 5),
        "TEKO_");
    EXPECT_EQ(d.machine(QStringLiteral("phy01"))["current_snapshot"], "apres-patch");
    EXPECT_EQ(d.reverts_sent(), 3);
    EXPECT_EQ(d.audit(QStringLiteral("SNAPSHOT_REVERT")), audits);
    EXPECT_TRUE(d.notices(QStringLiteral("old01")).isEmpty());

    // The journal: the entry of each server's latest real run is restored, no other.
    const struct {
        qint64 run;
        const char* server;
        bool restored;
    } entries[] = {
        {mine, "srv01", true},   {mine, "srv02", true},  {mine, "srv03", false},
        {theirs, "srv03", true}, {mine, "old01", false},
    };
    for (const auto& e : entries) {
        const JournalEntry entry = entry_of(d.journal(), e.run, QString::fromLatin1(e.server));
        ASSERT_EQ(entry.record.server, QString::fromLatin1(e.server));
        EXPECT_EQ(entry.post.restored_at.has_value(), e.restored) << e.server;
        if (e.restored) {
            EXPECT_EQ(entry.post.restored_ok, std::optional<bool>(true)) << e.server;
            EXPECT_TRUE(history_row(entry).last().startsWith(QStringLiteral("restauré ")));
        }
    }

    // The report of the run shows it in its post-patching columns.
    ReportTab* report = d.fx.make<ReportTab>();
    auto* chooser = report->findChild<QComboBox*>(QStringLiteral("run_chooser"));
    ASSERT_NE(chooser, nullptr);
    const int index = chooser->findData(mine);
    ASSERT_GE(index, 0);
    chooser->setCurrentIndex(index);
    emit chooser->activated(index);
    drain_events();
    QTreeWidget* tree = report->report_tree;
    const int column = tree->columnCount() - 1;
    EXPECT_EQ(tree->headerItem()->text(column), QStringLiteral("Retour snapshot"));
    QStringList shown;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        shown << tree->topLevelItem(i)->text(0) + QLatin1Char(' ') +
                     tree->topLevelItem(i)->text(column).section(QLatin1Char(' '), 0, 0);
    EXPECT_EQ(shown, (QStringList{"srv01 restauré", "srv02 restauré", "srv03 —", "old01 —"}));
}

// "Non" changes nothing; a selection with nothing to take back asks nothing.
TEST(RevertFromPostTab, NoChangesNothingAndNothingToRevertAsksNothing) {
    RevertDesk d({patched_vm(QStringLiteral("srv01")), yesterdays_vm(QStringLiteral("old01"))},
                 {QStringLiteral("srv01")}, 0);
    ASSERT_TRUE(d.ok()) << d.vc->error().toStdString() << d.sshd.error().toStdString();
    const ServerPtr srv = d.add(QStringLiteral("srv01"));
    d.add(QStringLiteral("old01"));
    const qint64 run = d.past_run(QStringLiteral("admin"), {QStringLiteral("srv01")});
    {
        ModalDriver driver = d.answer(false);
        d.click();
        ASSERT_TRUE(d.wait());
    }
    ASSERT_EQ(d.boxes.size(), 1);
    EXPECT_TRUE(d.boxes[0].startsWith(QString::fromUtf8(REVERT_QUESTION_TITLE)));
    EXPECT_EQ(d.lines().last(), QStringLiteral("Retour snapshot annule"));
    EXPECT_EQ(d.reverts_sent(), 0);
    EXPECT_EQ(d.machine(QStringLiteral("srv01"))["current_snapshot"], "apres-patch");
    EXPECT_TRUE(d.audit(QStringLiteral("SNAPSHOT_REVERT")).isEmpty());
    EXPECT_FALSE(entry_of(d.journal(), run, QStringLiteral("srv01")).post.restored_at);
    EXPECT_TRUE(d.notices(QStringLiteral("srv01")).isEmpty());

    // Only a server without today's snapshot selected: said in the log, no question.
    srv->selected = false;
    d.boxes.clear();
    {
        ModalDriver driver = d.answer(true);
        d.click();
        ASSERT_TRUE(d.wait());
    }
    EXPECT_TRUE(d.boxes.isEmpty()) << d.boxes.join('|').toStdString();
    EXPECT_EQ(d.lines().mid(d.lines().size() - 2),
              (QStringList{QStringLiteral("  Laissé de côté : old01 (aucun snapshot TEKO_jean du "
                                          "jour)"),
                           QStringLiteral("Aucun serveur a ramener au snapshot")}));
    EXPECT_EQ(d.reverts_sent(), 0);
}

// Pressed again while a return goes on, the button offers to stop it: the server under way ends,
// no other starts.
TEST(RevertFromPostTab, PressedAgainStopsStartingOthers) {
    RevertDesk d({patched_vm(QStringLiteral("srv01")), patched_vm(QStringLiteral("srv02"))},
                 {QStringLiteral("srv01"), QStringLiteral("srv02")}, 1000);
    ASSERT_TRUE(d.ok()) << d.vc->error().toStdString() << d.sshd.error().toStdString();
    d.fx.session.settings.set(QStringLiteral("parallelism"), 1);
    d.add(QStringLiteral("srv01"));
    d.add(QStringLiteral("srv02"));
    {
        ModalDriver driver = d.answer(true);
        d.click();
        // Once srv01's revert is under way, the stop question, answered "Oui".
        ASSERT_TRUE(wait_until([&] { return d.reverts_sent() == 1; }, 30000));
        d.click();
        ASSERT_TRUE(d.wait());
    }
    ASSERT_EQ(d.boxes.size(), 2);
    EXPECT_TRUE(d.boxes[1].startsWith(QStringLiteral("Retour snapshot en cours|Arrêter")));
    EXPECT_EQ(d.machine(QStringLiteral("srv01"))["current_snapshot"], today_name().toStdString());
    EXPECT_EQ(d.machine(QStringLiteral("srv02"))["current_snapshot"], "apres-patch");
    EXPECT_TRUE(d.lines().contains(QStringLiteral("Retour snapshot arrete : srv02 non traite(s)")));
}

} // namespace
