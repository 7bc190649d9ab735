// The post-patching tab driven through its buttons, against the sshd test peer and its stand-in
// server tools: verification, reboot and the wait for the return, old kernels, yum undo.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/journal/run_journal.h"
#include "core/patching/patch_outcome.h"
#include "gui/journal/journal_desk.h"
#include "gui/widgets/style.h"
#include "patching/patch_fixture.h"
#include "support/log_pane.h"
#include "support/test_files.h"

using namespace std::chrono_literals;

namespace {

// These tags replace the text colours of the log, so that an expected log line can be written as a
// short pair of message and tag.
const QString OK = "ok", KO = "ko", WARN = "warn", INFO = "info";

// The post log as lines with their tags, time stamps dropped. A message that begins with a line
// break shows as an empty stamped line and the rest.
QList<LogLine> post_lines(const PatchWindow& w) {
    // The colour has to equal one of the four style constants exactly. Another colour gives "?",
    // which no expected list holds, so a wrongly coloured line fails a comparison visibly instead
    // of dropping out of it.
    auto tag_of = [](const QColor& c) {
        if (c == QColor(GREEN))
            return OK;
        if (c == QColor(RED))
            return KO;
        if (c == QColor(YELLOW))
            return WARN;
        if (c == QColor(ACCENT))
            return INFO;
        return QStringLiteral("?");
    };
    QList<LogLine> out;
    for (const PaneLine& l : pane_lines(w.app->desk().logs.post_log))
        out << LogLine{l.text, tag_of(l.colour)};
    return out;
}

// The lines under a header line, up to the next header (a line beginning with "── " or "===").
QList<LogLine> section(const QList<LogLine>& lines, const QString& header) {
    QList<LogLine> out;
    // Only the first line equal to the header counts. A test that runs the same operation twice
    // must therefore clear the log in between, or it reads the first run's block again.
    qsizetype i = 0;
    while (i < lines.size() && lines[i].msg != header)
        ++i;
    // The extra increment steps over the header, which itself begins with "── " and would end the
    // block at once. When the header was not found, the index is already at the end and the result
    // is an empty list.
    for (++i; i < lines.size(); ++i) {
        if (lines[i].msg.startsWith("── ") || lines[i].msg.startsWith("==="))
            break;
        // Messages that open with a line break leave an empty line in front of the next header,
        // which would otherwise close the block before it. Only truly empty lines are dropped: a
        // line made of spaces is kept and must be expected.
        if (!lines[i].msg.isEmpty())
            out << lines[i];
    }
    return out;
}

// Gives -1 when the line is absent. Callers that go on to read the line before the match ask for
// an index above 0, which rules out both the absent line and the first one.
qsizetype index_of(const QList<LogLine>& lines, const QString& msg) {
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].msg == msg)
            return i;
    return -1;
}

QString log_text(const PatchWindow& w) {
    return w.app->desk().logs.post_log->toPlainText();
}

// The whole label must match, icon and double space included. A label that is not found is
// recorded as a non-fatal failure, so the test goes on and the caller has to check for null before
// clicking.
QPushButton* button(const PatchWindow& w, const QString& text) {
    for (QPushButton* b : w.app->tab_post->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// Clicks a button of the tab and waits until every thread and prompt of the operation is done.
bool run_op(PatchWindow& w, const QString& text) {
    QPushButton* b = button(w, text);
    if (!b)
        return false;
    b->click();
    // A result of false means that the operation was still running at the time limit. Callers
    // assert on it, because the log, the audit and the peer's calls are only final once the count
    // is back to 0.
    const bool done = wait_until([&] { return w.app->session._post_running == 0; }, 120000);
    // Events still queued when the count reaches 0 get their turn here, before the caller reads
    // the log.
    drain_events();
    return done;
}

// What a modal window showed.
struct Seen {
    QString title;
    QString text;
    // An input prompt has no icon, so its entry keeps this default.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers message boxes with `yes` (Yes or OK) or No, and the undo prompt with `tid` (absent:
// Cancel); keeps what they showed.
struct Answers {
    // The id is optional because an absent id and an empty one are different answers: the first
    // cancels the prompt, the second accepts it with an empty text.
    explicit Answers(bool yes_ = true, std::optional<QString> tid_ = std::nullopt)
        : yes(yes_), tid(std::move(tid_)) {}
    bool yes;
    std::optional<QString> tid;
    QList<Seen> seen;
    void operator()(QWidget* w) {
        // Each window is recorded before it is answered, so the length of `seen` is the number of
        // message boxes and input prompts shown.
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            seen << Seen{box->windowTitle(), box->text(), box->icon()};
            // A box without a No button, such as a plain warning, is acknowledged even when `yes`
            // is false. Otherwise it would stay open and the operation could not end.
            if (!yes && box->button(QMessageBox::No))
                click_box(box, QMessageBox::No);
            else
                click_box(box, box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok);
            return;
        }
        if (auto* dlg = qobject_cast<QInputDialog*>(w)) {
            seen << Seen{dlg->windowTitle(), dlg->labelText()};
            if (tid) {
                // The text has to be in place before accept(), since accepting ends the dialog and
                // its text is then read as the answer.
                dlg->setTextValue(*tid);
                dlg->accept();
            } else {
                dlg->reject();
            }
            return;
        }
        // A window of another kind is closed without an entry in `seen`, so that it cannot hold up
        // the test.
        w->close();
    }
};

QStringList notice_files(const PatchWindow& w, const QString& route) {
    // A folder that does not exist gives an empty list, so this can be polled before the first
    // notice is written. The sorting by name lets tests rely on the position of a file.
    return QDir(w.home.file("teams/" + route)).entryList(QDir::Files, QDir::Name);
}

QString notice_text(const PatchWindow& w, const QString& route, const QString& file) {
    return QString::fromUtf8(read_file(w.home.file("teams/" + route + "/" + file)));
}

// ---- the tab ------------------------------------------------------------------------------------

TEST(PostTab, HeaderButtonsAndLogPane) {
    PatchWindow w({});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    QStringList labels;
    for (QLabel* l : w.app->tab_post->findChildren<QLabel*>())
        labels << l->text();
    EXPECT_TRUE(labels.contains("POST-PATCHING"));
    QStringList buttons;
    for (QPushButton* b : w.app->tab_post->findChildren<QPushButton*>())
        buttons << b->text();
    // The complete list is compared in the order findChildren returns it, so an added button, a
    // removed one or a changed label fails here, and the labels used by the other tests are held
    // to this list.
    EXPECT_EQ(
        buttons,
        (QStringList{"🔍  Check post-patching", "🗑  Supprimer anciens kernels", "↩  Undo yum",
                     "🔄  Reboot serveurs sélectionnés", "🟩  Marquer patchés dans Excel",
                     "🗑  Supprimer snapshots > 3 jours", "⏪  Revenir au snapshot"}));
    EXPECT_TRUE(w.app->tab_post->isAncestorOf(w.app->desk().logs.post_log));
    EXPECT_TRUE(w.app->desk().logs.post_log->isReadOnly());
}

TEST(PostTab, NothingSelectedWarnsAndConnectsNowhere) {
    PatchWindow w({"srv01"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    // The server list is not empty in this test. One server is deselected and the other has "non"
    // in `accord`, and either is enough to keep a server out of the selection.
    w.add("srv01")->selected = false;
    w.add("srv02")->accord = "non";
    struct Case {
        QString button;
        QString text;
    };
    for (const Case& c : {Case{"🔍  Check post-patching", "Aucun serveur sélectionné."},
                          Case{"🗑  Supprimer anciens kernels", "Aucun serveur selectionne."},
                          Case{"↩  Undo yum", "Sélectionner au moins un serveur."},
                          Case{"🔄  Reboot serveurs sélectionnés", "Aucun serveur sélectionné."},
                          Case{"⏪  Revenir au snapshot", "Aucun serveur sélectionné."}}) {
        // A fresh collector for each button, so that the count of one below means one box for this
        // button and not a total over the loop.
        Answers answers;
        // std::ref makes the driver call this very object. With a copy, the entries would land in
        // the copy and `seen` would stay empty here.
        ModalDriver driver(std::ref(answers));
        ASSERT_TRUE(run_op(w, c.button));
        ASSERT_EQ(answers.seen.size(), 1) << c.button.toStdString();
        EXPECT_EQ(answers.seen[0].title, "Attention");
        EXPECT_EQ(answers.seen[0].text, c.text);
    }
    EXPECT_TRUE(log_text(w).isEmpty());
    // Checked after the loop, so it covers all five buttons: each of them has to stop before the
    // first connection attempt.
    EXPECT_TRUE(w.peer.attempts().isEmpty());
}

// The patch tab's dry-run box decides whether this tab's notices are written: the tab shows it.
TEST(PostTab, ModeLineFollowsThePatchTabsDryRunBox) {
    PatchWindow w({});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    auto* mode = w.app->tab_post->findChild<QLabel*>("post_mode");
    ASSERT_TRUE(mode);
    // isVisibleTo() asks whether the label would show if the tab did, so the check does not depend
    // on the tab being the one on screen.
    EXPECT_TRUE(mode->isVisibleTo(w.app->tab_post));
    // The box starts ticked. A test that expects notices therefore has to clear it first.
    ASSERT_TRUE(w.app->tab_patch->dryrun_check->isChecked());
    EXPECT_EQ(mode->text(), "Mode : Dry Run");
    w.app->tab_patch->dryrun_check->setChecked(false);
    EXPECT_EQ(mode->text(), "Mode : réel");
    w.app->tab_patch->dryrun_check->setChecked(true);
    EXPECT_EQ(mode->text(), "Mode : Dry Run");
}

// ---- verification -------------------------------------------------------------------------------

const QByteArray UNITS_AFTER = "  UNIT              LOAD   ACTIVE SUB     DESCRIPTION\n"
                               "  crond.service     loaded active running Command Scheduler\n"
                               "  sshd.service      loaded active running OpenSSH server\n"
                               "  chronyd.service   loaded active running NTP client\n"
                               "\n3 loaded units listed.\n";
const QByteArray SS_HEADER =
    "Netid State  Recv-Q Send-Q Local Address:Port  Peer Address:Port Process\n";
// Set against the list below, port 22 stays, 80 goes and 9090 comes. Both lists hold two ports, so
// the comparison cannot rest on the counts: it has to report one lost and one new port while
// showing "Avant: 2 | Apres: 2".
const QByteArray SOCKETS_BEFORE =
    SS_HEADER + "tcp   LISTEN 0 128 0.0.0.0:22 0.0.0.0:* users:((\"sshd\",pid=812,fd=3))\n"
                "tcp   LISTEN 0 511 0.0.0.0:80 0.0.0.0:* users:((\"httpd\",pid=900,fd=4))\n";
const QByteArray SOCKETS_AFTER =
    SS_HEADER + "tcp   LISTEN 0 128 0.0.0.0:22 0.0.0.0:* users:((\"sshd\",pid=812,fd=3))\n"
                "tcp   LISTEN 0 100 0.0.0.0:9090 0.0.0.0:* users:((\"cockpit\",pid=990,fd=3))\n";
// The owner of the conmon process, appfl, is the account that the pod step is expected to log as
// FL_USER.
const std::string PS_PODS =
    "USER PID %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND\n"
    "appfl 812 0.0 0.1 1 1 ? Ssl 08:00 0:00 /usr/bin/conmon --api-version 1 -c web\n";

SshdPeer::Options private_tmp() {
    SshdPeer::Options o;
    // The files prepared for the check have fixed names under /tmp. A directory private to the
    // peer keeps them apart from the real /tmp of the machine running the tests.
    o.private_tmp = true;
    return o;
}

// A server whose pre-patch run left its files in the peer's own /tmp.
struct VerifiedPeer {
    PatchWindow w;
    QString host = QSysInfo::machineHostName();
    // The path as the server sees and logs it, under /tmp. The test itself writes the same file
    // through remote_tmp().
    QString mark;

    explicit VerifiedPeer(const QStringList& reachable) : w(reachable, private_tmp()) {
        // A constructor cannot use the fatal gtest assertions, as they return from a void
        // function. It stops here, and each test has to check peer.ok() itself before using the
        // rest.
        if (!w.peer.ok())
            return;
        const QString tmp = w.peer.remote_tmp();
        mark = "/tmp/brevik_services_avant_" + host + ".txt";
        write_file(tmp + "/brevik_services_avant_" + host + ".txt",
                   "crond.service\nhttpd.service\nsshd.service\n");
        write_file(tmp + "/brevik_ports_avant_" + host + ".txt", SOCKETS_BEFORE);
        write_file(tmp + "/brevik_ports_detail_avant_" + host + ".txt", "22 sshd\n80 httpd\n");
        // Before the patching the pods were web and api. The podman answer set below lists only
        // web, so api is the one pod that has to be started again.
        write_file(tmp + "/fl_pods_avant_" + host + "_20261214_0800.txt", "web\napi\n");
        // The account's own files, as its pre-patch run would have left them.
        EXPECT_TRUE(w.peer.give_remote_tmp_to_account());
        w.peer.scenario("systemctl", {.out = UNITS_AFTER.toStdString()});
        w.peer.scenario("ss", {.out = SOCKETS_AFTER.toStdString()});
        w.peer.scenario("ps", {.out = PS_PODS});
        w.peer.scenario("podman", {.out = "web\n"});
        // Notices are written only while the dry-run box is clear.
        w.app->tab_patch->dryrun_check->setChecked(false);
    }
    // Dates the services-before file `hours` hours back.
    bool age_mark(int hours) {
        // setFileTime() needs an open file. ReadWrite leaves the content alone, whereas WriteOnly
        // alone would empty the file and with it the list of services to compare. For 25 hours the
        // date moves back by 90000 seconds.
        QFile f(w.peer.remote_tmp() + "/brevik_services_avant_" + host + ".txt");
        return f.open(QIODevice::ReadWrite) &&
               f.setFileTime(QDateTime::currentDateTime().addSecs(-hours * 3600),
                             QFileDevice::FileModificationTime);
    }
    // The report file's name holds the minute of the run.
    QList<LogLine> section_of(const QString& server) const {
        // The name may carry more than the server, as in "srv-back — Vérification après reboot",
        // as long as the header is the text between the two rules.
        QList<LogLine> lines = section(post_lines(w), "── " + server + " ──");
        // The date and time digits cannot be known in advance, so a matching line is reduced to a
        // fixed text that expected lists can hold. The host name is escaped because a dot in it
        // would otherwise match any character.
        const QRegularExpression report("^  RAPPORT: /tmp/rapport_patching_" +
                                        QRegularExpression::escape(host) + "_\\d{8}_\\d{4}\\.txt$");
        for (LogLine& l : lines)
            if (report.match(l.msg).hasMatch())
                l.msg = "  RAPPORT: …";
        return lines;
    }
};

TEST(PostCheck, PrePatchMarkOfTheDayComparisonPodsAndNotices) {
    VerifiedPeer v({"srv-fl01", "srv-hbst01", "srv-peage"});
    PatchWindow& w = v.w;
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    // This name is not among the reachable ones. It comes first in the list, which shows that a
    // failed connection does not keep the servers after it from being checked.
    w.add("srv-down");
    w.add("srv-fl01", "Viro Rodav");
    w.add("srv-hbst01", "Viro Rodav");
    w.add("srv-peage", "Péage Nord");
    Answers answers;
    ModalDriver driver(std::ref(answers));

    // 25 hours old: every reachable server is blocked, nothing is compared or recorded.
    ASSERT_TRUE(v.age_mark(25));
    ASSERT_TRUE(run_op(w, "🔍  Check post-patching"));
    const QList<LogLine> blocked{
        {"  BLOQUE : pas de pre-patch aujourd'hui sur ce serveur", KO},
        {"  Le fichier /tmp/brevik_services_avant_* est absent ou trop ancien", KO},
        {"  Lancez d'abord un patching (le pre-patch s'execute automatiquement)", WARN}};
    EXPECT_EQ(v.section_of("srv-down"), (QList<LogLine>{{"  Connexion impossible", KO}}));
    for (const QString s : {"srv-fl01", "srv-hbst01", "srv-peage"})
        EXPECT_EQ(v.section_of(s), blocked) << s.toStdString();
    // The comparison never started: systemctl, which it needs for the list of running services,
    // was not called on any of the servers.
    EXPECT_TRUE(w.peer.calls("systemctl").isEmpty());
    EXPECT_TRUE(w.audit("POST_CHECK").isEmpty());
    EXPECT_FALSE(QDir(w.home.file("teams")).exists());
    EXPECT_TRUE(answers.seen.isEmpty());

    // 23 hours old: the mark is found and every server is verified.
    ASSERT_TRUE(v.age_mark(23));
    // The second run logs under the same headers, and a block is looked up by the first match, so
    // without this the blocked results would be read again.
    w.app->desk().logs.post_log->clear();
    ASSERT_TRUE(run_op(w, "🔍  Check post-patching"));
    // The services before are crond, httpd and sshd; those after are crond, sshd and chronyd. The
    // counts are 3 and 3, yet httpd is reported as lost and chronyd as new. The differences turn
    // up as alerts in the log, but the check still ends with POST_PATCH_OK.
    const QList<LogLine> compared{{"  Pre-patch trouve : " + v.mark, OK},
                                  {"  --- SERVICES ---", INFO},
                                  {"  Avant: 3 | Apres: 3", INFO},
                                  {"  ALERTE services disparus:", KO},
                                  {"  httpd.service", INFO},
                                  {"  WARN nouveaux services:", WARN},
                                  {"  chronyd.service", INFO},
                                  {"  --- PORTS ---", INFO},
                                  {"  Avant: 2 | Apres: 2", INFO},
                                  {"  ALERTE ports disparus:", KO},
                                  {"  80 httpd", INFO},
                                  {"  WARN nouveaux ports:", WARN},
                                  {"  9090 cockpit", INFO},
                                  {"  ", INFO},
                                  {"  RAPPORT: …", INFO},
                                  {"  POST_PATCH_OK", OK}};
    QList<LogLine> with_pods = compared;
    with_pods << LogLine{"  Viro Rodav : verification pods Podman...", INFO}
              << LogLine{"    FL_USER=appfl", INFO} << LogLine{"    Redemarrage pod: api", WARN}
              << LogLine{"    1 pod(s) redemarres", WARN};
    EXPECT_EQ(v.section_of("srv-fl01"), with_pods);
    // A BST host and a server of another domain get no pod step.
    EXPECT_EQ(v.section_of("srv-hbst01"), compared);
    EXPECT_EQ(v.section_of("srv-peage"), compared);
    // The calls of all servers are recorded together, so these two lines also prove that the pod
    // step ran for one server only: it started api, then asked for the status of all.
    EXPECT_EQ(w.peer.calls("boo_manage"), (QStringList{"-p api -c start", "-a -c status"}));

    // The blocked first run left no entry, and srv-down has none either: an entry stands for a
    // verification that was carried out.
    EXPECT_EQ(w.audit("POST_CHECK"), (QStringList{"srv-fl01 | verification post-patching",
                                                  "srv-hbst01 | verification post-patching",
                                                  "srv-peage | verification post-patching"}));
    // The "fin" notices, each in its route folder.
    struct Notice {
        QString route, server;
    };
    // The first two servers have the same domain and differ only in their names, yet their notices
    // go to different folders.
    for (const Notice& n : {Notice{"fl_horsprod", "srv-fl01"}, Notice{"fl_bst", "srv-hbst01"},
                            Notice{"peage", "srv-peage"}}) {
        // The folder is polled because the test does not count on the notice being on disk at the
        // moment the operation ends.
        ASSERT_TRUE(wait_until([&] { return notice_files(w, n.route).size() == 1; }, 10000))
            << n.route.toStdString();
        const QString file = notice_files(w, n.route).first();
        EXPECT_TRUE(file.startsWith("fin_" + n.server + "_")) << file.toStdString();
        EXPECT_EQ(notice_text(w, n.route, file),
                  "[BREVIK] : Intervenant(Ops-nord) => Fin d'intervention sur " + n.server);
    }
}

TEST(PostCheck, TimedOutComparisonIsShownAsKo) {
    VerifiedPeer v({"srv-peage"});
    PatchWindow& w = v.w;
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.add("srv-peage", "Péage Nord");
    ASSERT_TRUE(v.age_mark(1));
    // This replaces the immediate answer set by the fixture. A delay of 3 against a time-out of 1
    // makes the comparison run out of time while it waits for systemctl.
    w.peer.scenario("systemctl", {.out = UNITS_AFTER.toStdString(), .delay = 3});
    w.app->session.post_script_timeout = 1;
    ASSERT_TRUE(run_op(w, "🔍  Check post-patching"));

    // The whole block is compared, so a timed-out comparison may leave neither partial service or
    // port lines nor a POST_PATCH_OK behind.
    EXPECT_EQ(v.section_of("srv-peage"),
              (QList<LogLine>{{"  Pre-patch trouve : " + v.mark, OK},
                              {"  Comparaison impossible : TIMEOUT", KO}}));
    // The verification went on to its end.
    EXPECT_EQ(w.audit("POST_CHECK"), QStringList{"srv-peage | verification post-patching"});
    EXPECT_TRUE(wait_until([&] { return notice_files(w, "peage").size() == 1; }, 10000));
}

// With the dry-run box ticked no notice is written, and the log says so instead of claiming one
// was sent.
TEST(DryRunTicked, VerificationAndRebootSayTheirNoticeWasNotSent) {
    VerifiedPeer v({"srv-peage"});
    PatchWindow& w = v.w;
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    ASSERT_TRUE(v.age_mark(1));
    // The fixture's constructor has cleared the box, so it has to be ticked again after the
    // fixture is built.
    w.app->tab_patch->dryrun_check->setChecked(true);
    // The short limit keeps the wait for the server's return from holding up the test, which is
    // about the notices and not the return.
    w.app->session.reboot_wait = {300ms, 1s, w.peer.scenario_dir() + "/state/boot_id"};
    w.add("srv-peage", "Péage Nord")->reboot_required = true;
    Answers answers;
    ModalDriver driver(std::ref(answers));

    ASSERT_TRUE(run_op(w, "🔍  Check post-patching"));
    const QList<LogLine> verified = v.section_of("srv-peage");
    ASSERT_FALSE(verified.isEmpty()) << log_text(w).toStdString();
    EXPECT_EQ(verified.last(), (LogLine{"  Notification fin non envoyée (Dry Run coché)", WARN}));

    w.app->desk().logs.post_log->clear();
    ASSERT_TRUE(run_op(w, "🔄  Reboot serveurs sélectionnés"));
    // The outcome of the wait is logged later in a block of its own under the same header. The
    // lookup takes the first block, so only the launch lines are compared here.
    EXPECT_EQ(section(post_lines(w), "── srv-peage — Reboot ──"),
              (QList<LogLine>{{"  Notification reboot non envoyée (Dry Run coché)", WARN},
                              {"  Reboot lance (dans 15s)", OK}}));
    EXPECT_FALSE(log_text(w).contains("Notification reboot envoyee"));
    // The box holds back the notice and not the reboot: the command is still sent and the audit
    // records it.
    EXPECT_EQ(w.audit("REBOOT"), QStringList{"srv-peage | reboot dans 15s"});
    drain_events();
    EXPECT_FALSE(QDir(w.home.file("teams")).exists());
}

// A dry run, then the box cleared: the servers it only simulated get no "fin" notice, and the
// tab says its results are simulated rather than plainly "réel"; a server outside that run
// still gets its notice.
TEST(DryRunResults, SimulatedServersGetNoRealNotice) {
    VerifiedPeer v({"srv-peage", "srv-other"});
    PatchWindow& w = v.w;
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.app->tab_patch->dryrun_check->setChecked(true);
    w.add("srv-peage", "Péage Nord");
    w.app->tab_servers->_apply_filters();
    Answers answers;
    // The command's confirmation is answered "▶  Appliquer"; the boxes by `answers`.
    ModalDriver driver([&answers](QWidget* dlg) {
        // The dialog is recognised by its class name. If it had no button with this label, it
        // would be passed on to `answers` like the other windows, and the run would not be
        // confirmed.
        if (dlg->inherits("YumConfirmDialog")) {
            for (QPushButton* b : dlg->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("▶  Appliquer")) {
                    b->click();
                    return;
                }
        }
        answers(dlg);
    });
    w.app->tab_patch->go_btn->click();
    ASSERT_TRUE(wait_until(
        [&] { return !w.app->session.running && w.app->tab_patch->go_btn->isEnabled(); }));
    drain_events();
    // The simulated run left one result, for srv-peage. The rest of the test depends on that
    // result still being there when the box is cleared.
    ASSERT_EQ(w.app->session.results.size(), 1);

    auto* mode = w.app->tab_post->findChild<QLabel*>("post_mode");
    ASSERT_TRUE(mode);
    w.app->tab_patch->dryrun_check->setChecked(false);
    EXPECT_EQ(mode->text(), "Mode : réel — résultats simulés, sans notification");
    // Added only after the dry run, so it has no simulated result and serves as the counterpart:
    // same domain, same check, but a notice is due.
    w.add("srv-other", "Péage Nord");
    ASSERT_TRUE(run_op(w, "🔍  Check post-patching"));

    const QList<LogLine> simulated = v.section_of("srv-peage");
    ASSERT_FALSE(simulated.isEmpty()) << log_text(w).toStdString();
    EXPECT_EQ(simulated.last(),
              (LogLine{"  Notification fin non envoyée (résultat d'un Dry Run)", WARN}));
    ASSERT_TRUE(wait_until([&] { return notice_files(w, "peage").size() == 1; }, 10000));
    // Once the first file has appeared, the queued events are handled and the folder is read
    // again, so that a wrongly written second notice has a chance to show up in the count.
    drain_events();
    const QStringList written = notice_files(w, "peage");
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written.first().startsWith("fin_srv-other_")) << written.first().toStdString();
}

// ---- reboot
// ---------------------------------------------------------------------------------------

TEST(Reboot, OnlyFlaggedServersAreAskedForAndNoSendsNothing) {
    PatchWindow w({"srv-a", "srv-b"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    // Selected and reachable, but without the reboot flag, so the confirmation must neither count
    // nor name it.
    w.add("srv-a");
    w.add("srv-b")->reboot_required = true;
    Answers answers(false);
    ModalDriver driver(std::ref(answers));
    ASSERT_TRUE(run_op(w, "🔄  Reboot serveurs sélectionnés"));

    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].title, "⚠️ Confirmation reboot");
    EXPECT_EQ(answers.seen[0].text, "Redémarrer 1 serveur(s) ?\n\nsrv-b");
    EXPECT_EQ(answers.seen[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(log_text(w).isEmpty());
    // The question comes before any connection, so after a No the peer has not even seen an
    // attempt.
    EXPECT_TRUE(w.peer.attempts().isEmpty());
    EXPECT_TRUE(w.audit("REBOOT").isEmpty());
}

// Two servers are rebooted; one comes back with a new boot time, the other never answers again.
// The first in the list is the lost one: waited for one after the other, its outcome would come
// first; waited for side by side, the server that came back is reported first, and verified in
// the same block.
TEST(Reboot, ReturnDetectedAndLostServerWaitedForSideBySide) {
    VerifiedPeer v({"srv-gone", "srv-back", "srv-plain"});
    PatchWindow& w = v.w;
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    const QString state = w.peer.scenario_dir() + "/state";
    // The scheduled reboot really runs 15 s later: the server goes away for 2 s and comes back
    // with a new boot id.
    ASSERT_TRUE(write_file(state + "/boot_id", "8f0c2d1e-0001\n"));
    // The stand-in tools run as the peer's account, which rewrites it on reboot.
    ASSERT_TRUE(QFile::setPermissions(state + "/boot_id",
                                      QFileDevice::ReadOther | QFileDevice::WriteOther |
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // The new boot id is written before the marker file is removed, so the first connection that
    // succeeds after the downtime already reads the new id.
    w.peer.scenario("shutdown", {.run = "touch \"$dir/state/down\"; sleep 2; "
                                        "echo 8f0c2d1e-0002 > \"$dir/state/boot_id\"; "
                                        "rm -f \"$dir/state/down\""});
    // The kernel shown in the outcome line and kept in the journal for the server that came back.
    w.peer.scenario_for("uname", "-r", {.out = "5.14.0-427.el9.x86_64\n"});
    // While the server is down nothing reaches it; "srv-gone" stays away once rebooted.
    auto gone_down = std::make_shared<std::atomic<bool>>(false);
    // Kept before the replacement below, which still needs it to reach the peer; looking it up at
    // call time would make the new resolver call itself.
    const SshResolver peer_resolve = w.app->session.ssh_options.resolve;
    w.app->session.ssh_options.resolve = [=](const QString& host) -> std::optional<SshEndpoint> {
        // Both rebooted servers lead to the same peer, so they share the marker file and the new
        // boot id. Without its own flag, srv-gone would seem to return together with srv-back as
        // soon as the marker is removed.
        if (QFile::exists(state + "/down") || (host == "srv-gone" && *gone_down))
            return std::nullopt;
        return peer_resolve(host);
    };
    // The limit has to exceed the 15 s before the scheduled reboot plus the 2 s of downtime, about
    // 17 s in all, or srv-back would be reported as lost too. Both outcomes are expected to read
    // "1 min" although the wait lasts less.
    w.app->session.reboot_wait = {300ms, 25s, state + "/boot_id"};
    w.app->tab_patch->dryrun_check->setChecked(false);

    ServerPtr gone = w.add("srv-gone");
    w.add("srv-plain");
    ServerPtr back = w.add("srv-back");
    w.add("srv-dead");
    // Index 3 is srv-dead, the fourth server added. It is flagged but not reachable, while
    // srv-plain is reachable but not flagged, so each shows a different reason for not being
    // rebooted.
    for (const ServerPtr& s : {gone, back, w.app->session.servers[3]})
        s->reboot_required = true;
    // The last run of these servers, in the journal, learns how each reboot went.
    RunJournal* journal = w.app->desk().journal.store();
    RunStart real_run;
    real_run.dry_run = false;
    const qint64 run = journal->open_run(real_run);
    for (const ServerPtr& s : w.app->session.servers)
        journal->record_result(run, *s, QDateTime::currentDateTime());

    Answers answers;
    ModalDriver driver(std::ref(answers));
    // run_op() would wait for the end of the operation, but srv-gone has to be cut off in the
    // middle of it, so the click and the waits are done separately.
    QPushButton* reboot = button(w, "🔄  Reboot serveurs sélectionnés");
    ASSERT_TRUE(reboot);
    reboot->click();
    // srv-gone may only disappear once its reboot has been launched, or the connection that sends
    // the command would fail. It is first in the list, so the first launch line is its own.
    ASSERT_TRUE(wait_until([&] { return log_text(w).contains("Reboot lance (dans 15s)"); }));
    *gone_down = true;
    ASSERT_TRUE(wait_until([&] { return w.app->session._post_running == 0; }, 120000));
    drain_events();

    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].text, "Redémarrer 3 serveur(s) ?\n\nsrv-gone\nsrv-back\nsrv-dead");

    const QList<LogLine> lines = post_lines(w);
    const QList<LogLine> launched{{"  Notification reboot envoyee", INFO},
                                  {"  Reboot lance (dans 15s)", OK}};
    EXPECT_EQ(section(lines, "── srv-gone — Reboot ──"), launched);
    EXPECT_EQ(section(lines, "── srv-back — Reboot ──"), launched);
    EXPECT_EQ(section(lines, "── srv-dead — Reboot ──"),
              (QList<LogLine>{{"  ❌ Connexion impossible", KO}}));
    EXPECT_FALSE(log_text(w).contains("srv-plain"));

    // The texts are looked up in the whole log because an outcome stands in a second block under a
    // header already used for the launch.
    const qsizetype came_back =
        index_of(lines, "  Serveur revenu apres 1 min — kernel 5.14.0-427.el9.x86_64");
    const qsizetype lost = index_of(lines, "  Serveur non revenu apres 1 min");
    ASSERT_GT(came_back, 0) << log_text(w).toStdString();
    ASSERT_GT(lost, 0) << log_text(w).toStdString();
    EXPECT_EQ(lines[came_back].tag, OK);
    EXPECT_EQ(lines[came_back - 1].msg, "── srv-back — Reboot ──");
    EXPECT_EQ(lines[lost].tag, KO);
    EXPECT_EQ(lines[lost - 1].msg, "── srv-gone — Reboot ──");
    EXPECT_LT(came_back, lost);
    // The server that came back is verified right after its outcome line, in the same block;
    // the lost one is not.
    EXPECT_EQ(lines.value(came_back + 1).msg, "");
    EXPECT_EQ(lines.value(came_back + 2),
              (LogLine{"── srv-back — Vérification après reboot ──", INFO}));
    const QList<LogLine> verified = v.section_of("srv-back — Vérification après reboot");
    ASSERT_FALSE(verified.isEmpty());
    EXPECT_EQ(verified.first(), (LogLine{"  Pre-patch trouve : " + v.mark, OK}));
    EXPECT_EQ(verified.last(), (LogLine{"  POST_PATCH_OK", OK}));
    EXPECT_EQ(w.audit("POST_CHECK"), QStringList{"srv-back | verification post-patching"});

    // The reboot command as sent, and the reboots it scheduled.
    QStringList reboots;
    // Other commands may go through sudo as well; only the one that schedules the reboot begins
    // with nohup.
    for (const QString& c : w.peer.calls("sudo"))
        if (c.startsWith("nohup"))
            reboots << c;
    EXPECT_EQ(reboots, QStringList(2, "nohup bash -c sleep 15 && shutdown -r now"));
    // Both scheduled commands really ran. They do so 15 s after the launch, so this can only be
    // checked once the longer wait for srv-gone is over.
    EXPECT_EQ(w.peer.calls("shutdown"), QStringList(2, "-r now"));
    // The boot time plays no part.
    EXPECT_TRUE(w.peer.calls("uptime").isEmpty());
    // The kernel was read once, for the server that came back, and not for the lost one.
    EXPECT_EQ(w.peer.calls("uname"), QStringList{"-r"});

    EXPECT_EQ(w.audit("REBOOT"),
              (QStringList{"srv-gone | reboot dans 15s", "srv-back | reboot dans 15s"}));
    const QStringList notices = notice_files(w, "dsi_general");
    // One for each reboot that was launched and none for srv-dead. Sorted by name, srv-back comes
    // before srv-gone although it was rebooted second.
    ASSERT_EQ(notices.size(), 2);
    EXPECT_TRUE(notices[0].startsWith("reboot_srv-back_"));
    EXPECT_EQ(notice_text(w, "dsi_general", notices[1]),
              "[BREVIK] : Intervenant(Ops-nord) => Reboot suite MAJ de srv-gone");
    // The flag stays set after the reboot, even for the server that came back, so the same servers
    // would be proposed again at the next click.
    EXPECT_TRUE(gone->reboot_required);
    EXPECT_TRUE(back->reboot_required);

    QStringList outcomes; // server: reboot asked, back, kernel
    // `back` has three states: true, false, and absent when there was no return to wait for.
    // srv-dead was flagged, but its connection failed before the command was sent, so its entry
    // looks like that of srv-plain, which was never asked for.
    for (const JournalEntry& e : journal->entries(run))
        outcomes << QStringLiteral("%1:%2:%3:%4")
                        .arg(e.record.server)
                        .arg(int(e.post.reboot_asked))
                        .arg(e.post.back ? (*e.post.back ? "back" : "lost") : "-")
                        .arg(e.post.kernel);
    EXPECT_EQ(outcomes, (QStringList{"srv-gone:1:lost:", "srv-plain:0:-:",
                                     "srv-back:1:back:5.14.0-427.el9.x86_64", "srv-dead:0:-:"}));
}

// The boot time moves by a second at every reading (rounding, a clock step) while the boot id
// stays: the server never rebooted, so it is not back.
TEST(Reboot, BootTimeThatMovesWithoutNewBootIdIsNoReturn) {
    PatchWindow w({"srv-a"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    const QString state = w.peer.scenario_dir() + "/state";
    // Nothing in this test rewrites the file, so every reading gives the same id.
    ASSERT_TRUE(write_file(state + "/boot_id", "4b7e9a10-same\n"));
    // The stand-in tools run as the peer's account, which rewrites it on reboot.
    ASSERT_TRUE(QFile::setPermissions(state + "/boot_id",
                                      QFileDevice::ReadOther | QFileDevice::WriteOther |
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // A counter file makes each call answer one second later than the last: 08:00:01, then
    // 08:00:02. A check that compared boot times would take that for a reboot.
    w.peer.scenario("uptime", {.run = "n=$(( $(cat \"$dir/state/n\" 2>/dev/null || echo 0) + 1 )); "
                                      "echo $n > \"$dir/state/n\"; "
                                      "printf '2026-12-01 08:00:%02d\\n' $n"});
    // The limit of 3 s ends before the 15 s of the scheduled command, so the test does not wait
    // for a real return.
    w.app->session.reboot_wait = {300ms, 3s, state + "/boot_id"};
    w.add("srv-a")->reboot_required = true;

    Answers answers;
    ModalDriver driver(std::ref(answers));
    QPushButton* reboot = button(w, "🔄  Reboot serveurs sélectionnés");
    ASSERT_TRUE(reboot);
    reboot->click();
    // Both possible outcome lines begin with this word, so the wait ends with either one and the
    // checks below decide which it was.
    ASSERT_TRUE(wait_until([&] { return log_text(w).contains("Serveur"); }, 60000));
    ASSERT_TRUE(wait_until([&] { return w.app->session._post_running == 0; }, 60000));
    drain_events();
    const QList<LogLine> lines = post_lines(w);
    EXPECT_GT(index_of(lines, "  Serveur non revenu apres 1 min"), 0) << log_text(w).toStdString();
    // index_of() gives -1 for an absent line, so a value below 0 means that no return was
    // reported.
    EXPECT_LT(index_of(lines, "  Serveur revenu apres 1 min — kernel ?"), 0);
}

// ---- old kernels ------------------------------------------------------------------------------

TEST(Kernels, CountTwoCountThreeAndUnreadableCount) {
    PatchWindow w({"srv-k"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.add("srv-k");
    const QString state = w.peer.scenario_dir() + "/state";
    // Listed from oldest to newest, which is not the order expected in the log.
    const std::string three = "echo kernel-core-5.14.0-70.el9.x86_64; "
                              "echo kernel-core-5.14.0-162.el9.x86_64; "
                              "echo kernel-core-5.14.0-427.el9.x86_64";
    // The list is expected in text order: "162", "427", "70", as the digits 1, 4 and 7 decide. The
    // oldest kernel, 70, therefore comes last, and the position in the list says nothing about
    // age.
    const QList<LogLine> listed3{{"  Kernels installes :", INFO},
                                 {"    kernel-core-5.14.0-162.el9.x86_64", INFO},
                                 {"    kernel-core-5.14.0-427.el9.x86_64", INFO},
                                 {"    kernel-core-5.14.0-70.el9.x86_64", INFO},
                                 {"  Kernel actif : 5.14.0-427.el9.x86_64", OK}};
    // The lines are chosen to bring out the different colours: "Erasing" and "Removed:" are
    // expected as ok, the one with "error" as ko, while "Removing:", "Verifying" and "Complete!"
    // stay plain.
    const std::string removal_out = "Dependencies resolved.\n"
                                    "Removing:\n"
                                    " kernel-core   x86_64   5.14.0-70.el9\n"
                                    "Running transaction\n"
                                    "  Erasing          : kernel-core-5.14.0-70.el9.x86_64\n"
                                    "  Verifying        : kernel-core-5.14.0-70.el9.x86_64\n"
                                    "Removed:\n"
                                    "  kernel-core-5.14.0-70.el9.x86_64\n"
                                    "warning: error reading /boot/loader\n"
                                    "Complete!\n";
    struct Case {
        const char* label;
        std::string rpm; // bash code answering "rpm -q kernel kernel-core"
        QList<LogLine> expected;
        QStringList dnf;
    };
    // Each line from dnf is logged behind four spaces and keeps its own indent, so " kernel-core"
    // with one leading space appears with five. After the removal the list is read again, and the
    // two kernels left are shown as ok.
    QList<LogLine> removed = listed3;
    removed << LogLine{"  Nombre de kernels : 3", INFO}
            << LogLine{"  Suppression (garde 2)...", WARN}
            << LogLine{"    Dependencies resolved.", INFO} << LogLine{"    Removing:", INFO}
            << LogLine{"     kernel-core   x86_64   5.14.0-70.el9", INFO}
            << LogLine{"    Running transaction", INFO}
            << LogLine{"      Erasing          : kernel-core-5.14.0-70.el9.x86_64", OK}
            << LogLine{"      Verifying        : kernel-core-5.14.0-70.el9.x86_64", INFO}
            << LogLine{"    Removed:", OK}
            << LogLine{"      kernel-core-5.14.0-70.el9.x86_64", INFO}
            << LogLine{"    warning: error reading /boot/loader", KO}
            << LogLine{"    Complete!", INFO} << LogLine{"  Kernels restants :", INFO}
            << LogLine{"    kernel-core-5.14.0-162.el9.x86_64", OK}
            << LogLine{"    kernel-core-5.14.0-427.el9.x86_64", OK};
    // The first query still answers, so the installed kernels are listed. Without a count,
    // however, nothing may be removed, and the expected list of dnf calls for this case is empty.
    QList<LogLine> unreadable = listed3;
    unreadable << LogLine{"  Nombre de kernels illisible (TIMEOUT) : aucune suppression", KO};
    const QStringList dnf_call{"remove --oldinstallonly --setopt installonly_limit=2 -y"};

    // The three cases share one window and one peer. The audit is not reset between them, which is
    // why the last check can demand exactly one entry for the whole loop.
    for (const Case& c : std::initializer_list<Case>{
             {"count 2",
              "echo kernel-core-5.14.0-427.el9.x86_64; echo kernel-core-5.14.0-162.el9.x86_64",
              {{"  Kernels installes :", INFO},
               {"    kernel-core-5.14.0-162.el9.x86_64", INFO},
               {"    kernel-core-5.14.0-427.el9.x86_64", INFO},
               {"  Kernel actif : 5.14.0-427.el9.x86_64", OK},
               {"  Nombre de kernels : 2", INFO},
               {"  Rien a supprimer (2 kernels max)", OK}},
              {}},
             // After the removal rpm lists two kernels.
             {"count 3",
              "if [ -f \"$dir/state/dnf_ran\" ]; then echo "
              "kernel-core-5.14.0-427.el9.x86_64; echo "
              "kernel-core-5.14.0-162.el9.x86_64; else " +
                  three + "; fi",
              removed, dnf_call},
             // The second query (the count) outlasts its 10 s time-out.
             {"unreadable count",
              "n=$(( $(cat \"$dir/state/rpm_n\" 2>/dev/null || echo 0) + 1 )); "
              "echo $n > \"$dir/state/rpm_n\"; "
              "if [ $n -eq 2 ]; then sleep 12; fi; " +
                  three,
              unreadable,
              {}}}) {
        // Answers, recorded calls and the state files written by the scripts are reset, so that a
        // case does not depend on the ones before it. A counter left in rpm_n, for example, would
        // move the slow answer away from the second query.
        w.peer.clear_scenarios();
        w.peer.clear_calls();
        for (const QString f : {"dnf_ran", "rpm_n"})
            QFile::remove(state + "/" + f);
        w.peer.scenario("rpm", {.run = c.rpm});
        w.peer.scenario_for("uname", "-r", {.out = "5.14.0-427.el9.x86_64\n"});
        w.peer.scenario("dnf", {.out = removal_out, .run = "touch \"$dir/state/dnf_ran\""});
        w.app->desk().logs.post_log->clear();
        Answers answers;
        ModalDriver driver(std::ref(answers));
        ASSERT_TRUE(run_op(w, "🗑  Supprimer anciens kernels")) << c.label;

        // The confirmation is asked in every case, even where there turns out to be nothing to
        // remove, because the kernels are only counted on the server afterwards.
        ASSERT_EQ(answers.seen.size(), 1) << c.label;
        EXPECT_EQ(answers.seen[0].title, "Confirmation");
        EXPECT_EQ(answers.seen[0].text, "Supprimer les anciens kernels sur 1 serveur(s) ?\n\n"
                                        "Garde uniquement le kernel actif + le dernier installe.");
        const QList<LogLine> lines = post_lines(w);
        ASSERT_GE(lines.size(), 4) << c.label;
        // This operation frames its title with two lines of 50 "=" signs. section() ends a block
        // at such a line, so the four opening lines are compared by position and the rest follows
        // from index 4.
        EXPECT_EQ(lines.mid(0, 4), (QList<LogLine>{{"", INFO},
                                                   {QString(50, '='), INFO},
                                                   {"srv-k — Suppression anciens kernels", INFO},
                                                   {QString(50, '='), INFO}}));
        EXPECT_EQ(lines.mid(4), c.expected) << c.label;
        EXPECT_EQ(w.peer.calls("dnf"), c.dnf) << c.label;
        EXPECT_TRUE(w.peer.calls("package-cleanup").isEmpty());
    }
    EXPECT_TRUE(w.audit("REBOOT").isEmpty());
    // Recorded where a removal was run, once per server, and only there.
    EXPECT_EQ(w.audit("REMOVE_OLD_KERNELS"), QStringList{"srv-k | 3 kernels, garde 2"});
}

// ---- yum undo -----------------------------------------------------------------------------------

const std::string HISTORY = "ID     | Command line             | Date and time    | Action(s)\n"
                            "-------------------------------------------------------------------\n"
                            "    12 | update -y                | 2026-12-14 09:12 | Upgrade  ";

// The undo answers with the arguments yum received, one per line.
void undo_scenarios(SshdPeer& peer, const std::string& history) {
    peer.scenario_for("yum", "history list", {.out = history});
    // The brackets show where each argument starts and ends. The recorded calls join the arguments
    // with spaces and could not tell one argument from several.
    peer.scenario_for("yum", "history undo",
                      {.run = "for a in \"$@\"; do printf 'ARG[%s]\\n' \"$a\"; done; "
                              "echo 'Complete!'"});
}

TEST(Undo, FirstServerOnlyAndTheIdStaysOneArgument) {
    PatchWindow w({"srv-u1", "srv-u2"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    undo_scenarios(w.peer, HISTORY);
    // First in the list but deselected, so the server that gets the undo is the first selected
    // one, srv-u1, and not simply the first one.
    w.add("srv-u0")->selected = false;
    w.add("srv-u1");
    w.add("srv-u2");
    // Put between single quotes in a shell command without escaping, this id would end the
    // argument after 12 and run the touch as a command of its own. The file checked below would
    // then exist.
    const QString tid = "12'; touch /tmp/quillon_undo_pwned; echo '";
    Answers answers(true, tid);
    ModalDriver driver(std::ref(answers));
    ASSERT_TRUE(run_op(w, "↩  Undo yum"));

    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].title, "Undo yum");
    // The history ends in spaces, which the prompt is expected to cut off at its edge, hence the
    // trimmed() on the expected side.
    EXPECT_EQ(answers.seen[0].text, "Historique yum sur srv-u1 :\n\n" +
                                        QString::fromStdString(HISTORY).trimmed() +
                                        "\n\nID de transaction à annuler :");
    EXPECT_EQ(w.audit("UNDO_YUM"), QStringList{"srv-u1 | transaction " + tid});
    EXPECT_EQ(w.peer.calls("yum"), (QStringList{"history list", "history undo " + tid + " -y"}));
    EXPECT_FALSE(QFile::exists("/tmp/quillon_undo_pwned"));

    const QList<LogLine> lines = post_lines(w);
    const qsizetype undo = index_of(lines, "  Undo transaction " + tid + "...");
    ASSERT_GT(undo, 0) << log_text(w).toStdString();
    EXPECT_EQ(lines[undo].tag, WARN);
    // Everything up to the end of the log is compared, so nothing may follow the output. The id
    // comes back as one ARG line although it holds spaces, quotes and semicolons.
    EXPECT_EQ(lines.mid(undo + 1), (QList<LogLine>{{"  ARG[history]", INFO},
                                                   {"  ARG[undo]", INFO},
                                                   {"  ARG[" + tid + "]", INFO},
                                                   {"  ARG[-y]", INFO},
                                                   {"  Complete!", OK}}));
    EXPECT_TRUE(log_text(w).contains("── srv-u1 — Historique yum ──"));
    EXPECT_TRUE(log_text(w).contains("12 | update -y"));
    // srv-u2 is selected and reachable as well, but only one server is handled for each click.
    EXPECT_FALSE(log_text(w).contains("srv-u2"));
}

TEST(Undo, EmptyHistoryStillAsksAndCancelRecordsNothing) {
    PatchWindow w({"srv-u1"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    undo_scenarios(w.peer, "");
    w.add("srv-u1");
    struct Case {
        const char* label;
        std::optional<QString> tid;
    };
    // Three ways of giving no id: the prompt is cancelled, accepted with nothing in it, or
    // accepted with three spaces. The last one shows that a blank text must not be sent on as an
    // id.
    for (const Case& c : {Case{"cancel", std::nullopt}, Case{"empty answer", QString()},
                          Case{"blank answer", QString("   ")}}) {
        w.peer.clear_calls();
        Answers answers(true, c.tid);
        ModalDriver driver(std::ref(answers));
        ASSERT_TRUE(run_op(w, "↩  Undo yum"));
        ASSERT_EQ(answers.seen.size(), 1) << c.label;
        // The four line breaks are the two that follow the title and the two that precede the
        // question, with nothing between them because the history is empty.
        EXPECT_EQ(answers.seen[0].text,
                  "Historique yum sur srv-u1 :\n\n\n\nID de transaction à annuler :");
        // Only the listing reached the server. The calls are cleared at the start of each case, so
        // this holds for each answer separately.
        EXPECT_EQ(w.peer.calls("yum"), QStringList{"history list"}) << c.label;
    }
    EXPECT_TRUE(w.audit("UNDO_YUM").isEmpty());
    EXPECT_FALSE(log_text(w).contains("Undo transaction"));
}

TEST(Undo, UnreachableServerStopsTheFlow) {
    PatchWindow w({});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.add("srv-u1");
    // A valid id is ready, so an undo would go ahead if the prompt were shown. That it is not
    // shown proves that the flow ended at the failed connection.
    Answers answers(true, QString("12"));
    ModalDriver driver(std::ref(answers));
    ASSERT_TRUE(run_op(w, "↩  Undo yum"));
    EXPECT_TRUE(answers.seen.isEmpty());
    EXPECT_EQ(section(post_lines(w), "── srv-u1 — Historique yum ──"),
              (QList<LogLine>{{"  ❌ Connexion impossible", KO}}));
    EXPECT_TRUE(w.audit("UNDO_YUM").isEmpty());
}

} // namespace
