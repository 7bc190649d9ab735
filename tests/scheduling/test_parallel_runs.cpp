// Runs over several servers at once, over the sshd peer: the prerequisite check and the patch
// run at parallelism 4 against the same runs one server at a time, a server that never answers,
// STOP while servers run side by side, and the status line of the servers in progress.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/journal/run_journal.h"
#include "gui/desk/servers_tree_model.h"
#include "gui/journal/journal_desk.h"
#include "gui/patching/yum_confirm_dialog.h"
#include "gui/scheduling/run_panes.h"
#include "gui/widgets/space_wrap_edit.h"
#include "patching/patch_fixture.h"

namespace {

const std::string DF_OUT = "Filesystem 1M-blocks Used Available Use% Mounted on\n"
                           "/dev/sda1 20000M 4000M 16000M 20% /\n";

// The pane's lines without their time stamps.
QStringList pane_lines(const QTextEdit* pane) {
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] ?"));
    QStringList out;
    for (QString line : pane->toPlainText().split(QLatin1Char('\n')))
        out << line.remove(stamp);
    return out;
}

// The pane cut into blocks: every server's block begins with the empty line of its header.
QStringList blocks_of(const QStringList& lines) {
    QStringList out{QString()};
    for (const QString& l : lines) {
        if (l.isEmpty() && !out.last().isEmpty())
            out << QString();
        out.last() += l + QLatin1Char('\n');
    }
    return out;
}

QSet<QString> as_set(const QStringList& l) {
    return QSet<QString>(l.begin(), l.end());
}

// Watches the status line of a pane while a run goes: the most servers it named at once.
class StatusWatch {
public:
    explicit StatusWatch(QLabel* line) : line_(line) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start();
    }
    void look() {
        static const QRegularExpression count(QStringLiteral("^En cours \\((\\d+)\\) : "));
        const auto m = count.match(line_->text());
        if (m.hasMatch())
            peak = std::max(peak, m.captured(1).toInt());
    }
    int peak = 0;

private:
    QLabel* line_;
    QTimer timer_;
};

// Answers the confirmation dialogs (the first with "Appliquer à TOUS" and `command`, any other
// with "Appliquer") and the message boxes; counts the dialogs.
struct Answers {
    QString command;
    int dialogs = 0;
    void operator()(QWidget* w) {
        if (auto* dlg = qobject_cast<YumConfirmDialog*>(w)) {
            const QString wanted = dialogs++ == 0 ? QStringLiteral("▶▶  Appliquer à TOUS")
                                                  : QStringLiteral("▶  Appliquer");
            if (dialogs == 1)
                dlg->command_edit()->setPlainText(command);
            for (QPushButton* b : dlg->findChildren<QPushButton*>())
                if (b->text() == wanted) {
                    b->click();
                    return;
                }
            dlg->close();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(w))
            click_box(box, box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok);
        else
            w->close();
    }
};

QStringList names_of(int n) {
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << QStringLiteral("srv%1").arg(i, 2, 10, QLatin1Char('0'));
    return out;
}

// One prerequisite check at `parallelism`; its wall time in ms, or -1 when it did not end.
qint64 run_prereq(PatchWindow& w, int parallelism) {
    w.app->session.settings.set(QStringLiteral("parallelism"), parallelism);
    w.app->desk().logs.patch_log->clear();
    QElapsedTimer t;
    t.start();
    w.app->tab_servers->btn_prereq->click();
    const bool ended = wait_until([&] {
        return w.app->tab_servers->btn_prereq->isEnabled() &&
               w.app->desk().logs.patch_log->toPlainText().contains("Total :");
    });
    const qint64 took = t.elapsed();
    drain_events();
    return ended ? took : -1;
}

// A loopback port that completes the TCP handshake (the kernel's backlog) and never says a word.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len))
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; } // 0 when it could not listen

private:
    int fd_ = -1;
    int port_ = 0;
};

struct RowState {
    QString status;
    QString tag;
    bool operator==(const RowState&) const = default;
};

QList<RowState> tree_state(const PatchWindow& w) {
    QList<RowState> out;
    const ServersTreeModel* rows = w.app->tab_servers->tree_rows;
    for (int r = 0; r < rows->size(); ++r)
        out << RowState{rows->text(r, 9), rows->tag(r)};
    return out;
}

} // namespace

// Twelve servers whose subscription query takes a second: at parallelism 4 the check takes well
// under two thirds of the sequential time, and leaves the same verdicts and the same blocks.
TEST(ParallelPrereq, FourAtOnceGiveTheSequentialOutcomeFaster) {
    const QStringList names = names_of(12);
    PatchWindow w(names);
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.peer.scenario("df", {.out = DF_OUT});
    w.peer.scenario("subscription-manager", {.out = "Overall Status: Current\n", .delay = 1});
    for (const QString& n : names)
        w.add(n);
    w.app->tab_servers->_apply_filters();
    ModalDriver driver([](QWidget* wd) {
        if (auto* box = qobject_cast<QMessageBox*>(wd))
            click_box(box, QMessageBox::Ok);
    });

    const qint64 one = run_prereq(w, 1);
    ASSERT_GT(one, 0);
    const QStringList seq_lines = pane_lines(w.app->desk().logs.patch_log);
    QStringList seq_status;
    for (const ServerPtr& s : w.app->session.servers)
        seq_status << s->prereq_status.value_or(QString());
    const QList<RowState> seq_rows = tree_state(w);
    // One at a time: the servers' blocks come in plan order.
    const QStringList seq_blocks = blocks_of(seq_lines);
    for (int i = 0; i < names.size(); ++i)
        EXPECT_TRUE(seq_blocks.value(i + 1).startsWith(
            QStringLiteral("\n[%1/12] %2 (Recette)").arg(i + 1).arg(names[i])))
            << seq_blocks.value(i + 1).toStdString();

    StatusWatch watch(w.app->desk().runs.status_line(w.app->desk().logs.patch_log));
    const qint64 four = run_prereq(w, 4);
    ASSERT_GT(four, 0);
    QStringList par_status;
    for (const ServerPtr& s : w.app->session.servers)
        par_status << s->prereq_status.value_or(QString());

    EXPECT_LT(four, one * 2 / 3) << "sequential " << one << " ms, parallel " << four << " ms";
    EXPECT_EQ(watch.peak, 4);
    EXPECT_EQ(par_status, seq_status);
    EXPECT_EQ(par_status, QStringList(12, QStringLiteral("OK")));
    EXPECT_TRUE(tree_state(w) == seq_rows);
    EXPECT_EQ(as_set(blocks_of(pane_lines(w.app->desk().logs.patch_log))), as_set(seq_blocks));
    EXPECT_EQ(w.app->desk().runs.status_line(w.app->desk().logs.patch_log)->text(), QString());
    std::fprintf(stderr, "prerequisites, 12 servers: sequential %lld ms, parallelism 4 %lld ms\n",
                 static_cast<long long>(one), static_cast<long long>(four));
}

// A server that accepts the connection and never speaks does not hold the others back: they are
// all done before it, and it ends at its own time-out with its failure block.
TEST(ParallelPrereq, AServerThatHangsEndsAtItsTimeOutAfterTheOthers) {
    SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    const QStringList names{"srvhang", "srv01", "srv02", "srv03", "srv04", "srv05"};
    PatchWindow w(names);
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    const SshResolver peer_resolve = w.app->session.ssh_options.resolve;
    const int silent_port = silent.port();
    w.app->session.ssh_options.resolve = [=](const QString& host) -> std::optional<SshEndpoint> {
        if (host == QLatin1String("srvhang"))
            return SshEndpoint{QStringLiteral("127.0.0.1"), silent_port};
        return peer_resolve(host);
    };
    w.app->session.settings.set(QStringLiteral("timeout"), 2);
    w.peer.scenario("df", {.out = DF_OUT});
    w.peer.scenario("subscription-manager", {.out = "Overall Status: Current\n"});
    for (const QString& n : names)
        w.add(n);
    w.app->tab_servers->_apply_filters();
    ModalDriver driver([](QWidget* wd) {
        if (auto* box = qobject_cast<QMessageBox*>(wd))
            click_box(box, QMessageBox::Ok);
    });

    const qint64 took = run_prereq(w, 3);
    ASSERT_GT(took, 0);
    const QStringList blocks = blocks_of(pane_lines(w.app->desk().logs.patch_log));
    // Blocks 1..6 are the servers' in the order they ended; the hanging one, first in the plan,
    // ended last.
    ASSERT_GE(blocks.size(), 7);
    EXPECT_EQ(blocks[6], QStringLiteral("\n[1/6] srvhang (Recette)\n  SSH...\n"
                                        "  SSH (cle SSH) ECHEC — Serveur srvhang : session SSH "
                                        "impossible (échange interrompu)\n"));
    for (int i = 1; i < 6; ++i)
        EXPECT_TRUE(blocks[i].contains("Satellite : OK (classique)")) << blocks[i].toStdString();
    EXPECT_EQ(w.app->session.servers[0]->prereq_status.value_or(QString()), "SSH_KO");
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(w.app->session.servers[i]->prereq_status.value_or(QString()), "OK");
    // Two keys, each bounded by the 2 s time-out, and nothing more.
    EXPECT_GE(took, 4000);
    EXPECT_LT(took, 15000);
}

// Production servers through the bastion, four at once: one bastion session per server, and the
// vault password asked once for the whole check, and not again for the next one.
TEST(ParallelPrereq, ThroughTheBastionOneSessionPerServerAndThePasswordAskedOnce) {
    const QStringList names{"srvp01", "srvp02", "srvp03", "srvp04"};
    PatchWindow w(QStringList{}); // nothing is reached directly
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    const QString user = w.app->session.settings.text(QStringLiteral("target_user"));
    QStringList accept;
    for (const QString& n : names)
        accept << QStringLiteral("CYB_TEST@%1@%2").arg(user, n);
    BastionPeer bastion(
        {.password = QStringLiteral("V4ult!pw"), .accept = accept, .tools = &w.peer});
    ASSERT_TRUE(bastion.ok()) << bastion.error().toStdString();
    w.app->session.settings.set(QStringLiteral("cybr_user"), QStringLiteral("CYB_TEST"));
    w.app->session.settings.set(QStringLiteral("psmp"), QStringLiteral("psmp.example.test"));
    w.app->session.ssh_options =
        bastion.options(w.home.file(".quillon_known_hosts"), QStringLiteral("psmp.example.test"));
    w.peer.scenario("df", {.out = DF_OUT});
    w.peer.scenario("subscription-manager", {.out = "Overall Status: Current\n", .delay = 1});
    for (const QString& n : names)
        w.add(n, QStringLiteral("Infra"), QStringLiteral("Production"));
    w.app->tab_servers->_apply_filters();
    int prompts = 0;
    ModalDriver driver([&prompts](QWidget* wd) {
        if (auto* box = qobject_cast<QMessageBox*>(wd)) {
            click_box(box, QMessageBox::Ok);
            return;
        }
        if (auto* entry = wd->findChild<QLineEdit*>()) {
            ++prompts;
            QTest::keyClicks(entry, QStringLiteral("V4ult!pw"));
            QTest::keyClick(entry, Qt::Key_Return);
        }
    });

    ASSERT_GT(run_prereq(w, 4), 0);
    ASSERT_GT(run_prereq(w, 4), 0);
    EXPECT_EQ(prompts, 1);
    for (const ServerPtr& s : w.app->session.servers)
        EXPECT_EQ(s->prereq_status.value_or(QString()), "OK") << s->server.toStdString();
    // Each check opened one session per server, each as that server's own user name.
    const QStringList record = bastion.record();
    for (const QString& u : accept)
        EXPECT_EQ(record.count(QStringLiteral("accepted ") + u), 2) << u.toStdString();
}

namespace {

const QString APPROVED = QStringLiteral("sudo yum check-update 2>/dev/null | head -30");

// One dry patch run at `parallelism`; its wall time in ms, or -1 when it did not end.
qint64 run_patch(PatchWindow& w, int parallelism) {
    w.app->session.settings.set(QStringLiteral("parallelism"), parallelism);
    w.app->desk().logs.patch_log->clear();
    QElapsedTimer t;
    t.start();
    w.app->tab_patch->go_btn->click();
    const bool ended = wait_until(
        [&] { return !w.app->session.running && w.app->tab_patch->go_btn->isEnabled(); });
    const qint64 took = t.elapsed();
    drain_events();
    return ended ? took : -1;
}

// The results list without the durations, which differ from run to run.
QStringList results_of(const PatchWindow& w) {
    QStringList out;
    for (const ServerRecord& r : w.app->session.results)
        out << QStringList{r.server, r.status, r.patch_status, r.patch_detail,
                           r.reboot_required ? "reboot" : "-"}
                   .join(QLatin1Char('|'));
    return out;
}

} // namespace

// Servers that are hosts of their own: every server but the window's first reaches an sshd peer
// of its own, each with a /tmp of its own, as separate machines have (the remote scripts of
// servers patched side by side write their files there).
struct Hosts {
    std::vector<std::unique_ptr<SshdPeer>> more;

    Hosts(PatchWindow& w, const QStringList& names) {
        QHash<QString, int> port_of;
        port_of.insert(names.first(), w.peer.port());
        for (qsizetype i = 1; i < names.size(); ++i) {
            more.push_back(std::make_unique<SshdPeer>(private_tmp()));
            port_of.insert(names[i], more.back()->port());
        }
        w.app->session.ssh_options.resolve =
            [port_of](const QString& host) -> std::optional<SshEndpoint> {
            if (!port_of.contains(host))
                return std::nullopt;
            return SshEndpoint{QStringLiteral("127.0.0.1"), port_of.value(host)};
        };
    }
    bool ok() const {
        return std::all_of(more.begin(), more.end(), [](const auto& p) { return p->ok(); });
    }
    static SshdPeer::Options private_tmp() {
        SshdPeer::Options o;
        o.private_tmp = true;
        return o;
    }
    // Every host answers alike.
    void scenario(PatchWindow& w, const QString& tool, const Reply& reply) {
        w.peer.scenario(tool, reply);
        for (const auto& p : more)
            p->scenario(tool, reply);
    }
    qsizetype calls(const PatchWindow& w, const QString& tool) const {
        qsizetype n = w.peer.calls(tool).size();
        for (const auto& p : more)
            n += p->calls(tool).size();
        return n;
    }
};

// The first server's dialog, "Appliquer à TOUS", then the rest four at a time: the same results
// in the same order, the same tree rows and the same blocks as one server at a time, sooner.
TEST(ParallelPatch, AfterApplyToAllTheRestRunSideBySide) {
    const QStringList names = names_of(8);
    PatchWindow w(names, Hosts::private_tmp());
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    Hosts hosts(w, names);
    ASSERT_TRUE(hosts.ok());
    hosts.scenario(w, "yum", {.out = "bash.x86_64 5.1.8-9.el9 baseos\n", .delay = 1});
    // Every server needs a reboot: the flag must reach each record and result.
    hosts.scenario(w, "needs-restarting", {.rc = 1});
    for (const QString& n : names)
        w.add(n);
    w.app->tab_servers->_apply_filters();

    Answers answers{APPROVED};
    ModalDriver driver(std::ref(answers));
    const qint64 one = run_patch(w, 1);
    ASSERT_GT(one, 0);
    EXPECT_EQ(answers.dialogs, 1);
    const QStringList seq_results = results_of(w);
    const QList<RowState> seq_rows = tree_state(w);
    const QStringList seq_blocks = blocks_of(pane_lines(w.app->desk().logs.patch_log));

    answers.dialogs = 0;
    StatusWatch watch(w.app->desk().runs.status_line(w.app->desk().logs.patch_log));
    const qint64 four = run_patch(w, 4);
    ASSERT_GT(four, 0);
    EXPECT_EQ(answers.dialogs, 1);
    EXPECT_LT(four, one * 2 / 3) << "sequential " << one << " ms, parallel " << four << " ms";
    EXPECT_EQ(watch.peak, 4);

    ASSERT_EQ(w.app->session.results.size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(w.app->session.results[i].server, names[i]);
    EXPECT_EQ(results_of(w), seq_results);
    EXPECT_TRUE(tree_state(w) == seq_rows);
    EXPECT_EQ(as_set(blocks_of(pane_lines(w.app->desk().logs.patch_log))), as_set(seq_blocks));
    // Each run called yum once per server, and the pre-patch script went through on each.
    EXPECT_EQ(hosts.calls(w, "yum"), 16);
    EXPECT_EQ(w.log_text().count("  Pre-patch OK"), 8);
    EXPECT_EQ(w.app->tab_patch->progress_label->text(), "8/8 (100%)");
    EXPECT_EQ(w.app->desk().runs.status_line(w.app->desk().logs.patch_log)->text(), QString());
    // The journal reads the run back as its results list: in plan order.
    RunJournal* journal = w.app->desk().journal.store();
    ASSERT_NE(journal, nullptr);
    const QList<RunInfo> journal_runs = journal->runs(std::nullopt);
    ASSERT_EQ(journal_runs.size(), 2);
    QStringList journal_servers;
    for (const JournalEntry& e : journal->entries(journal_runs.first().id))
        journal_servers << e.record.server;
    EXPECT_EQ(journal_servers, names);
    std::fprintf(stderr, "patch run, 8 servers: sequential %lld ms, parallelism 4 %lld ms\n",
                 static_cast<long long>(one), static_cast<long long>(four));
}

// STOP while three servers run side by side: nothing new starts, the three finish and are in
// the results, in plan order; the servers never started are untouched.
TEST(ParallelPatch, StopStartsNoNewServerAndLetsTheRunningOnesFinish) {
    const QStringList names = names_of(8);
    PatchWindow w(names, Hosts::private_tmp());
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    Hosts hosts(w, names);
    ASSERT_TRUE(hosts.ok());
    hosts.scenario(w, "yum", {.delay = 2});
    for (const QString& n : names)
        w.add(n);
    w.app->tab_servers->_apply_filters();
    w.app->session.settings.set(QStringLiteral("parallelism"), 3);

    Answers answers{APPROVED};
    ModalDriver driver(std::ref(answers));
    QLabel* status = w.app->desk().runs.status_line(w.app->desk().logs.patch_log);
    w.app->tab_patch->go_btn->click();
    ASSERT_TRUE(wait_until([&] { return status->text().startsWith("En cours (3) : "); }));
    const QString at_stop = status->text();
    w.app->tab_patch->stop_btn->click();
    ASSERT_TRUE(wait_until(
        [&] { return !w.app->session.running && w.app->tab_patch->go_btn->isEnabled(); }));
    drain_events();

    const int started = static_cast<int>(hosts.calls(w, "virt-what"));
    EXPECT_GE(started, 3) << at_stop.toStdString();
    EXPECT_LE(started, 5) << at_stop.toStdString();
    ASSERT_EQ(w.app->session.results.size(), started);
    for (int i = 0; i < started; ++i) {
        EXPECT_EQ(w.app->session.results[i].server, names[i]);
        EXPECT_EQ(w.app->session.results[i].status, "OK");
    }
    for (int i = started; i < 8; ++i) {
        EXPECT_EQ(w.app->session.servers[i]->status, "—");
        EXPECT_FALSE(w.log_text().contains(names[i])) << names[i].toStdString();
    }
    EXPECT_EQ(hosts.calls(w, "yum"), started);
    EXPECT_TRUE(w.log_text().contains("⏹ Arrêt demandé..."));
    EXPECT_EQ(status->text(), QString());
}

namespace {

// Answers the confirmation dialogs as Answers does and the close question with the next of
// `close_answers` ("Oui" or "Non"); keeps every message box seen (title, text, default button).
struct CloseAnswers {
    QStringList close_answers;
    Answers confirm{APPROVED};
    QStringList boxes = {};
    QStringList defaults = {};
    void operator()(QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) {
            confirm(w);
            return;
        }
        boxes << box->windowTitle() + " | " + box->text();
        defaults << (box->defaultButton() ? box->defaultButton()->text() : QString());
        if (box->text().startsWith("Un patch est en cours")) {
            const QString answer = close_answers.isEmpty() ? "Non" : close_answers.takeFirst();
            click_box(box, answer == "Oui" ? QMessageBox::Yes : QMessageBox::No);
            return;
        }
        click_box(box, QMessageBox::Ok);
    }
};

// A run of three servers, two at a time, whose yum takes a while; returns once two are in flight.
bool start_slow_run(PatchWindow& w, Hosts& hosts, const QStringList& names) {
    hosts.scenario(w, "yum", {.delay = 3});
    for (const QString& n : names)
        w.add(n);
    w.app->tab_servers->_apply_filters();
    w.app->session.settings.set(QStringLiteral("parallelism"), 2);
    w.root->show();
    QLabel* status = w.app->desk().runs.status_line(w.app->desk().logs.patch_log);
    w.app->tab_patch->go_btn->click();
    return wait_until([&] { return status->text() == "En cours (2) : srv01, srv02"; });
}

std::optional<RunEnd> last_run_end(PatchWindow& w) {
    const QList<RunInfo> runs = w.app->desk().journal.store()->runs(std::nullopt);
    if (runs.isEmpty() || !runs.first().ended_at)
        return std::nullopt;
    return runs.first().end;
}

} // namespace

// Closing the window while servers are patched asks first ("Non" by default, and "Non" keeps
// the window); "Oui" starts no further server, says which servers it waits for, and closes the
// window once they are done, the run recorded as stopped and no summary shown.
TEST(CloseDuringRun, AsksThenClosesOnceTheServersInFlightAreDone) {
    const QStringList names = names_of(3);
    PatchWindow w(names, Hosts::private_tmp());
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    Hosts hosts(w, names);
    ASSERT_TRUE(hosts.ok());
    CloseAnswers answers{{"Non", "Oui"}};
    ModalDriver driver(std::ref(answers));
    ASSERT_TRUE(start_slow_run(w, hosts, names));

    EXPECT_FALSE(w.root->close());
    EXPECT_TRUE(w.root->isVisible());
    EXPECT_TRUE(w.app->session.running);
    EXPECT_FALSE(w.root->close());
    EXPECT_TRUE(w.root->isVisible());
    EXPECT_FALSE(w.app->session.running);
    EXPECT_EQ(w.root->statusBar()->currentMessage(),
              "Fermeture après les serveurs en cours : srv01, srv02");

    ASSERT_TRUE(wait_until([&] { return !w.root->isVisible(); }));
    EXPECT_TRUE(w.app->tab_patch->go_btn->isEnabled());
    drain_events();
    const QString question =
        "Patch en cours | Un patch est en cours sur 2 serveurs. Quitter quand même ?";
    EXPECT_EQ(answers.boxes, (QStringList{question, question}));
    EXPECT_EQ(answers.defaults, (QStringList{"Non", "Non"}));
    // The two in flight went through; the third never started.
    ASSERT_EQ(w.app->session.results.size(), 2);
    EXPECT_EQ(w.app->session.results[1].server, "srv02");
    EXPECT_EQ(w.app->session.results[1].status, "OK");
    EXPECT_EQ(w.app->session.servers[2]->status, "—");
    EXPECT_EQ(hosts.calls(w, "yum"), 2);
    EXPECT_EQ(last_run_end(w), RunEnd::Stopped);
}

// Closing again while the window waits asks once more; "Oui" then quits at once, the run
// recorded as stopped already.
TEST(CloseDuringRun, ClosingAgainWhileWaitingQuitsAtOnce) {
    const QStringList names = names_of(3);
    PatchWindow w(names, Hosts::private_tmp());
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    Hosts hosts(w, names);
    ASSERT_TRUE(hosts.ok());
    CloseAnswers answers{{"Oui", "Oui"}};
    ModalDriver driver(std::ref(answers));
    ASSERT_TRUE(start_slow_run(w, hosts, names));

    EXPECT_FALSE(w.root->close());
    EXPECT_TRUE(w.root->isVisible());
    EXPECT_TRUE(w.root->close());
    EXPECT_FALSE(w.root->isVisible());
    // The servers are still in flight, and the run already reads as stopped.
    EXPECT_FALSE(w.app->tab_patch->go_btn->isEnabled());
    EXPECT_EQ(last_run_end(w), RunEnd::Stopped);
    EXPECT_EQ(answers.boxes.size(), 2);

    // The worker ends in its own time (here the test waits for it) without a summary.
    ASSERT_TRUE(wait_until([&] { return w.app->tab_patch->go_btn->isEnabled(); }));
    drain_events();
    EXPECT_EQ(answers.boxes.size(), 2);
    EXPECT_EQ(w.app->session.servers[2]->status, "—");
}

// Servers one at a time, each confirmed: the question counts the server at work, not those still
// to confirm, and the next confirmation waits until the question is answered. "Non": the run
// goes on, the held confirmation opens after the question. "Oui": the held server is left out
// and the window closes once the server at work is done.
TEST(CloseDuringRun, CountsTheServerAtWorkAndHoldsTheNextConfirmation) {
    for (const QString& answer : {QStringLiteral("Non"), QStringLiteral("Oui")}) {
        SCOPED_TRACE(answer.toStdString());
        const QStringList names = names_of(3);
        PatchWindow w(names, Hosts::private_tmp());
        ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
        Hosts hosts(w, names);
        ASSERT_TRUE(hosts.ok());
        hosts.scenario(w, "yum", {.delay = 2});
        for (const QString& n : names)
            w.add(n);
        w.app->tab_servers->_apply_filters();
        w.root->show();
        RunPanes& runs = w.app->desk().runs;
        QTextEdit* pane = w.app->desk().logs.patch_log;

        // The confirmations are answered by a timer of their own, so that one opening over the
        // question is answered (and counted) even while the question's handler waits.
        bool asking = false;
        int confirmations = 0;
        int over_question = 0;
        QTimer confirmer;
        QObject::connect(&confirmer, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dlg = qobject_cast<YumConfirmDialog*>(top);
                if (!dlg || !dlg->isVisible() || dlg->property("answered").toBool())
                    continue;
                dlg->setProperty("answered", true);
                ++confirmations;
                if (asking)
                    ++over_question;
                for (QPushButton* b : dlg->findChildren<QPushButton*>())
                    if (b->text() == QStringLiteral("▶  Appliquer"))
                        b->click();
            }
        });
        confirmer.start(10);
        QStringList questions;
        ModalDriver driver([&](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box)
                return;
            if (!box->text().startsWith(QStringLiteral("Un patch est en cours"))) {
                click_box(box, QMessageBox::Ok);
                return;
            }
            questions << box->text();
            asking = true;
            // Open until the first server is done and the second waits for its confirmation.
            EXPECT_TRUE(wait_until(
                [&] {
                    return w.app->session.results.size() == 1 &&
                           runs.in_progress(pane).contains(QStringLiteral("srv02"));
                },
                30000));
            drain_events();
            asking = false;
            click_box(box, answer == QStringLiteral("Oui") ? QMessageBox::Yes : QMessageBox::No);
        });
        w.app->tab_patch->go_btn->click();
        ASSERT_TRUE(wait_until([&] { return confirmations == 1; }));
        EXPECT_FALSE(w.root->close());

        ASSERT_TRUE(wait_until([&] { return w.app->tab_patch->go_btn->isEnabled(); }));
        drain_events();
        EXPECT_EQ(questions, QStringList{QStringLiteral(
                                 "Un patch est en cours sur 1 serveur. Quitter quand même ?")});
        EXPECT_EQ(over_question, 0);
        if (answer == QStringLiteral("Non")) {
            EXPECT_EQ(confirmations, 3);
            EXPECT_EQ(w.app->session.results.size(), 3);
            EXPECT_TRUE(w.root->isVisible());
        } else {
            EXPECT_EQ(confirmations, 1);
            ASSERT_EQ(w.app->session.results.size(), 1);
            EXPECT_EQ(w.app->session.servers[1]->status, "IGNORE");
            EXPECT_EQ(w.app->session.servers[2]->status, "—");
            EXPECT_EQ(hosts.calls(w, "yum"), 1);
            EXPECT_FALSE(w.root->isVisible());
            EXPECT_EQ(last_run_end(w), RunEnd::Stopped);
        }
    }
}

// Without a run, closing asks nothing.
TEST(CloseDuringRun, NoRunNoQuestion) {
    PatchWindow w({});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    CloseAnswers answers;
    ModalDriver driver(std::ref(answers));
    w.root->show();
    EXPECT_TRUE(w.root->close());
    drain_events();
    EXPECT_TRUE(answers.boxes.isEmpty());
}
