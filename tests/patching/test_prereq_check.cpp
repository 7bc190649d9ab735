// The prerequisite check started from the servers tab's button, against the sshd test peer.
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "patch_fixture.h"
#include "support/test_files.h"

namespace {

// Each call of a tool gives the next answer of `answers` (bash words, quoted).
Reply sequence(const QString& counter, const QString& answers) {
    // The count is kept in a state file so that it carries from one call to the next: the first
    // call finds no file, makes n=1 and prints a[0], the third prints a[2]. A call past the end of
    // the list prints an empty line. One arg() call fills in both placeholders, so a percent sign
    // inside the answers is left alone.
    const QString code = QStringLiteral("n=$(( $(cat \"$dir/state/%1\" 2>/dev/null || echo 0) + 1 "
                                        ")); echo $n > \"$dir/state/%1\"; "
                                        "a=(%2); printf '%s\\n' \"${a[$((n-1))]}\"")
                             .arg(counter, answers);
    return {.run = code.toStdString()};
}

// Counts its calls the same way, but puts the answer in the Available column of a df table: with
// the values "1200 1199" the second call shows 1199M. Each mount point needs a counter of its own,
// or the calls for one path would use up the answers meant for the other.
Reply df_answers(const QString& counter, const QString& values) {
    const QString code =
        QStringLiteral("n=$(( $(cat \"$dir/state/%1\" 2>/dev/null || echo 0) + 1 )); echo $n > "
                       "\"$dir/state/%1\"; "
                       "a=(%2); echo 'Filesystem 1M-blocks Used Available Use% Mounted on'; "
                       "echo \"/dev/sda1 20000M 1M ${a[$((n-1))]}M 1% $3\"")
            .arg(counter, values);
    return {.run = code.toStdString()};
}

// What a message box showed, copied before the box is clicked away so that the test body can
// compare it afterwards.
struct Box {
    QString title;
    QString text;
};

// Five servers are checked, one per outcome: vsrv-a sits exactly on both limits (1200 and 500) and
// passes, srv-b is one megabyte short on /, srv-c has room but is not registered, srv-d gives no
// subscription answer and passes with a warning, and srv-down cannot be reached at all.
TEST(PrereqCheck, BoundariesSubscriptionsAndDeselection) {
    PatchWindow w({"vsrv-a", "srv-b", "srv-c", "srv-d"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    // The servers are checked in order; each df and subscription call takes the next answer.
    w.peer.scenario_for("df", "-BM /var/log", df_answers("log", "500 400 5000 5000"));
    w.peer.scenario_for("df", "-BM /", df_answers("root", "1200 1199 5000 5000"));
    // The second answer goes to srv-b although its disks are already too small: a failed disk does
    // not skip the subscription step. If it did, srv-c would receive "Current" and pass. The empty
    // fourth answer makes srv-d look like a machine without the tool.
    w.peer.scenario("subscription-manager",
                    sequence("sat", "'Content Access Mode is set to Simple Content Access' "
                                    "'Overall Status: Current' 'Overall Status: Unknown' ''"));
    ServerPtr a = w.add("vsrv-a");
    ServerPtr b = w.add("srv-b");
    ServerPtr c = w.add("srv-c");
    ServerPtr d = w.add("srv-d");
    // This name is not among those given to the window above, so it fails at name lookup and takes
    // no answer from the lists.
    ServerPtr down = w.add("srv-down");
    // A second row for srv-b, neither selected nor agreed to. It must stay out of the check, which
    // is why the totals below say 5 servers for 6 rows.
    ServerPtr b_twin = w.add("srv-b");
    b_twin->selected = false;
    b_twin->accord = "non";
    w.app->tab_servers->_apply_filters();

    QList<Box> boxes;
    ModalDriver driver([&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // A failed ASSERT leaves only this lambda, not the test; the checks on the collected boxes
        // come later in the body.
        ASSERT_NE(box, nullptr);
        boxes << Box{box->windowTitle(), box->text()};
        click_box(box, QMessageBox::Ok);
    });
    // The click returns while the check is still under way, so the disabled button and its
    // temporary text can be seen here. The button coming back to life is the signal that the check
    // has ended.
    w.app->tab_servers->btn_prereq->click();
    EXPECT_FALSE(w.app->tab_servers->btn_prereq->isEnabled());
    EXPECT_EQ(w.app->tab_servers->btn_prereq->text(), "Verification en cours...");
    ASSERT_TRUE(wait_until([&] { return w.app->tab_servers->btn_prereq->isEnabled(); }));
    drain_events();

    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].title, "Prerequis — problemes detectes");
    // A server with a warning counts as OK too: srv-d is in both figures, so 2 OK and 3 blocked
    // make the 5. Only the first reason is given for srv-b, the one for /, although its /var/log
    // is short as well.
    EXPECT_EQ(boxes[0].text, "Prerequis verifies : 5 serveurs\n\nOK : 2\nAvertissements : 1\n"
                             "BLOQUANTS : 3\n\nServeurs bloques :\n"
                             "  srv-b : / : 1199 Mo libre (min 1200 Mo)\n"
                             "  srv-c : Satellite : non enregistre\n"
                             "  srv-down : SSH connexion impossible\n"
                             "\nDeselectionnez les serveurs bloques pour continuer.");
    EXPECT_EQ(a->prereq_status, "OK");
    EXPECT_EQ(b->prereq_status, "DISK_KO");
    EXPECT_EQ(c->prereq_status, "SAT_KO");
    EXPECT_EQ(d->prereq_status, "OK");
    EXPECT_EQ(down->prereq_status, "SSH_KO");
    // The unselected row was not checked, so it has no status at all, not even the one its
    // namesake received.
    EXPECT_FALSE(b_twin->prereq_status.has_value());
    // Blocked servers are deselected, in every row of the sheet; the others stay selected.
    EXPECT_FALSE(b->selected);
    EXPECT_FALSE(c->selected);
    EXPECT_FALSE(down->selected);
    EXPECT_TRUE(a->selected);
    EXPECT_TRUE(d->selected);
    EXPECT_EQ(w.app->tab_servers->prereq_status_label->text(), "3 serveurs bloques");
    EXPECT_EQ(w.app->tab_servers->btn_prereq->text(), "Verifier prerequis");
    // vsrv-a is a VM and passed, but as long as servers are blocked the snapshot step stays
    // closed.
    EXPECT_FALSE(w.app->tab_servers->btn_snap->isEnabled());

    const QString log = w.log_text();
    // Only the presence of these lines is tested, not their order. Both disk lines of srv-b are
    // expected, since the log gives every measurement while the verdict keeps one reason.
    for (const char* line :
         {"Prerequis : 5 serveurs a verifier...", "[1/5] vsrv-a (Recette)",
          "  SSH (cle SSH) Authentification OK : vsrv-a", "  Disque / : 1200 Mo libre (OK >= 1200)",
          "  Disque /var/log : 500 Mo libre (OK >= 500)", "  Satellite : OK (SCA)",
          "  Satellite : OK (classique)", "  Disque / : 1199 Mo libre (KO < 1200)",
          "  Disque /var/log : 400 Mo libre (KO < 500)", "  Satellite : NON enregistre",
          "  Satellite : N/A (subscription-manager absent)",
          "  SSH (cle SSH) ECHEC — Nom introuvable : srv-down, srv-down.rec.example.test "
          "(inconnu du DNS)",
          "RESUME PREREQUIS", "  WARN : srv-d — subscription-manager absent (Debian/physique ?)",
          "  KO : srv-b — / : 1199 Mo libre (min 1200 Mo)", "Total : 2 OK, 1 WARN, 3 KO"})
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
    // An unknown name must not be blamed on the credentials.
    EXPECT_FALSE(log.contains("Authentification KO"));
    EXPECT_EQ(w.audit("PREREQ_START"), QStringList{"5 serveurs (prod=False)"});
    EXPECT_EQ(w.audit("PREREQ_DONE"), QStringList{"OK=2 KO=3 WARN=1"});

    // A second check over the servers left: all pass, and a VM among them enables snapshots.
    w.peer.clear_scenarios();
    // New counter names start again from the first answer; with the old ones, a count left at 4
    // would read past a list of two. Two values are enough because the three blocked servers were
    // deselected by the first check.
    w.peer.scenario_for("df", "-BM /var/log", df_answers("log2", "800 800"));
    w.peer.scenario_for("df", "-BM /", df_answers("root2", "1500 1500"));
    // A fixed answer for every call, so srv-d no longer gets a warning and the box below has no
    // warnings line.
    w.peer.scenario("subscription-manager", {.out = "Overall Status: Current\n"});
    boxes.clear();
    w.app->tab_servers->btn_prereq->click();
    ASSERT_TRUE(wait_until([&] { return w.app->tab_servers->btn_prereq->isEnabled(); }));
    drain_events();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].title, "Prerequis OK");
    EXPECT_EQ(boxes[0].text, "Prerequis verifies : 2 serveurs\n\nOK : 2\n");
    EXPECT_EQ(w.app->tab_servers->prereq_status_label->text(), "2 serveurs OK");
    EXPECT_TRUE(w.app->tab_servers->btn_snap->isEnabled());
    // The audit now holds the records of both checks, hence the last one.
    EXPECT_EQ(w.audit("PREREQ_DONE").last(), "OK=2 KO=0 WARN=0");
}

// A server that presents another key than the one on record is refused, and the attempt leaves
// a trace: a line in its block and an audit record with the host and the key type.
TEST(PrereqCheck, ChangedHostKeyIsLoggedAndAudited) {
    PatchWindow w({"srv-a"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    // The first word of the public key line is the key type. The record written below uses the
    // same type with other key data, so that it contradicts the key presented.
    const QString type = w.peer.host_public_key().section(' ', 0, 0);
    const QByteArray store = QStringLiteral("[srv-a]:%1 %2 AAAAC3NzaC1lZDI1NTE5AAAAIEarlierKey\n")
                                 .arg(w.peer.port())
                                 .arg(type)
                                 .toUtf8();
    ASSERT_TRUE(write_file(w.home.file(".quillon_known_hosts"), store));
    ServerPtr a = w.add("srv-a");
    w.app->tab_servers->_apply_filters();
    ModalDriver driver([](QWidget* widget) {
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            click_box(box, QMessageBox::Ok);
    });
    w.app->tab_servers->btn_prereq->click();
    ASSERT_TRUE(wait_until([&] { return w.app->tab_servers->btn_prereq->isEnabled(); }));
    drain_events();

    EXPECT_EQ(a->prereq_status, "SSH_KO");
    // Refused for both keys tried: told once.
    EXPECT_EQ(w.log_text().count(QString::fromUtf8("⛔ Clé d'hôte changée pour srv-a : connexion "
                                                   "refusée")),
              1)
        << w.log_text().toStdString();
    EXPECT_EQ(w.audit("HOSTKEY_MISMATCH"), QStringList{"srv-a | " + type});
    // The refused key is not learned and the earlier record is not replaced: the file must be
    // unchanged to the byte.
    EXPECT_EQ(read_file(w.home.file(".quillon_known_hosts")), store);
}

// A production server whose bastion cannot be found, or refuses the connection, is not reported
// as a refused password: each failure has its own line, and only refused credentials send the
// operator to the vault password.
TEST(PrereqCheck, BastionFailuresAreToldApart) {
    const QString psmp = QStringLiteral("psmp.example.test");
    // The login expected by the bastion joins the cybr_user setting, the target_user setting and
    // the server name with @ signs.
    const QString user = QStringLiteral("CYB_TEST@doradezad@srv-prod");
    BastionPeer bastion({.password = "right", .accept = {user}});
    ASSERT_TRUE(bastion.ok()) << bastion.error().toStdString();
    // A port with no listener, so that the connection itself is refused.
    const int closed = free_loopback_port();
    // Builds a resolver that ignores the name asked for and gives a fixed endpoint, or none, which
    // stands for a name unknown to the DNS.
    const auto route = [](std::optional<SshEndpoint> where) {
        return [where](const QString&) { return where; };
    };
    const struct {
        const char* what;
        SshResolver resolve;
        QString password;
        // The complete list of failure lines, so a password hint showing up in one of the first
        // two cases fails the test.
        QStringList lines;
    } cases[] = {
        {"name unknown",
         route(std::nullopt),
         "right",
         {"  SSH (PSMP) ECHEC — Nom introuvable : psmp.example.test (inconnu du DNS)"}},
        {"connection refused",
         route(SshEndpoint{"127.0.0.1", closed}),
         "right",
         {"  SSH (PSMP) ECHEC — Bastion injoignable : psmp.example.test (connexion refusée)"}},
        {"password refused",
         route(SshEndpoint{"127.0.0.1", bastion.port()}),
         "wrong",
         {"  SSH (PSMP) ECHEC — Authentification KO",
          "  Verifier le mot de passe CyberArk ou le compte CYB_TEST"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window for each case keeps the log and the audit free of the previous case.
        PatchWindow w({});
        ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
        w.app->session.settings.set("psmp", psmp);
        w.app->session.settings.set("cybr_user", "CYB_TEST");
        w.app->session.settings.set("target_user", "doradezad");
        w.app->session.ssh_options.resolve = c.resolve;
        // With the password already in the session the check has no need to prompt for it.
        w.app->session.cyb_pwd = c.password;
        w.add("srv-prod", "Infra", "Production");
        ModalDriver driver([](QWidget* widget) {
            if (auto* box = qobject_cast<QMessageBox*>(widget))
                click_box(box, QMessageBox::Ok);
            else
                widget->close();
        });
        w.app->tab_servers->btn_prereq->click();
        ASSERT_TRUE(wait_until([&] { return w.app->tab_servers->btn_prereq->isEnabled(); }));
        drain_events();
        QStringList failures;
        // The text up to the first "] " is the log's own prefix and is cut off; the two spaces
        // that indent the message stay.
        for (const QString& line : w.log_text().split('\n'))
            if (line.contains(" ECHEC — ") || line.contains("Verifier le mot de passe"))
                failures << line.mid(line.indexOf("] ") + 2);
        EXPECT_EQ(failures, c.lines);
        EXPECT_EQ(w.audit("PREREQ_DONE"), QStringList{"OK=0 KO=1 WARN=0"});
    }
}

TEST(PrereqCheck, EmptySelectionIsRefused) {
    PatchWindow w({});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    // The sheet is not empty: its one row is merely unselected.
    w.add("srv-a")->selected = false;
    QList<Box> boxes;
    ModalDriver driver([&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        boxes << Box{box->windowTitle(), box->text()};
        click_box(box, QMessageBox::Ok);
    });
    w.app->tab_servers->btn_prereq->click();
    // There is no wait on the button as in the tests above, because a refused check ends without
    // starting any work.
    drain_events();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].title, "Prerequis");
    EXPECT_EQ(boxes[0].text, "Aucun serveur selectionne avec accord=OUI");
    EXPECT_TRUE(w.audit("PREREQ_START").isEmpty());
    EXPECT_TRUE(w.app->tab_servers->btn_prereq->isEnabled());
}

// A production server needs the vault password; a prompt closed without one stops the check
// before any connection.
TEST(PrereqCheck, ProductionWithoutVaultPasswordIsRefused) {
    // The peer knows this name, so an attempt to connect would have something to reach, and the
    // empty call list below carries meaning.
    PatchWindow w({"srv-prod"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.add("srv-prod", "Infra", "Production");
    QList<Box> boxes;
    int prompts = 0;
    ModalDriver driver([&](QWidget* widget) {
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            boxes << Box{box->windowTitle(), box->text()};
            click_box(box, QMessageBox::Ok);
            return;
        }
        ++prompts; // the vault password prompt: closed through its frame
        widget->close();
    });
    w.app->tab_servers->btn_prereq->click();
    drain_events();
    // Closing the prompt counts as an answer: it is not shown a second time.
    EXPECT_EQ(prompts, 1);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].title, "Prerequis");
    EXPECT_EQ(boxes[0].text, "Mot de passe PSMP requis pour les serveurs Production");
    EXPECT_TRUE(w.audit("PREREQ_START").isEmpty());
    EXPECT_TRUE(w.peer.calls().isEmpty());
    EXPECT_TRUE(w.app->tab_servers->btn_prereq->isEnabled());
}

} // namespace
