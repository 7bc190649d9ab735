// Runs over 40 servers on the sshd test peer, every remote tool taking 1 s: the prerequisite
// check and the post-patching verification at parallelism 1, 4 and 10. Prints each wall time and
// its ratio to (sequential time / parallelism); the goal is at most 1.3 for 4 and 10.
//
// The forty servers are one sshd on this machine: what their shells and tools do, which real
// servers each do on their own processors, here shares this machine's processors with every
// other server of the run. Under each run's line: the processor time the whole machine spent per
// server, and the wall time its processors could not have gone below for that much work.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSysInfo>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "patching/patch_fixture.h"

namespace {

constexpr int SERVERS = 40;

QStringList server_names() {
    QStringList out;
    for (int i = 1; i <= SERVERS; ++i)
        out << QStringLiteral("srv%1").arg(i, 2, 10, QLatin1Char('0'));
    return out;
}

void write_file(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
}

QPushButton* button(PatchWindow& w, const QString& text) {
    for (QPushButton* b : w.app->tab_post->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Processor time the whole machine has spent so far, in seconds (every processor, every
// process, idle time left out); -1 where the kernel does not tell.
double machine_busy_seconds() {
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readLine().simplified().split(' ');
    if (fields.size() < 9 || fields[0] != "cpu")
        return -1;
    // user nice system idle iowait irq softirq steal
    double ticks = 0;
    for (int i : {1, 2, 3, 6, 7, 8})
        ticks += fields[i].toDouble();
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Run {
    qint64 ms = -1;   // wall time; -1 when the run did not end within the wait
    double busy = -1; // machine processor time during the run, in seconds
};

Run timed(PatchWindow& w, int parallelism, const std::function<void()>& start,
          const std::function<bool()>& ended) {
    w.app->session.settings.set(QStringLiteral("parallelism"), parallelism);
    w.app->desk().logs.patch_log->clear();
    w.app->desk().logs.post_log->clear();
    const double busy_before = machine_busy_seconds();
    QElapsedTimer t;
    t.start();
    start();
    const bool ok = wait_until(ended, 600000);
    Run run;
    if (ok)
        run.ms = t.elapsed();
    const double busy_after = machine_busy_seconds();
    if (busy_before >= 0 && busy_after >= 0)
        run.busy = busy_after - busy_before;
    drain_events();
    return run;
}

// Each run's wall time and its ratio to the goal's reference, then what the machine's processors
// allow: the processor time the run took, spread over every processor of the machine, is a wall
// time no order of work can go below.
void report(const char* what, const QList<Run>& runs, const QList<int>& levels) {
    const double sequential = static_cast<double>(runs.first().ms);
    const int processors = std::max(1, QThread::idealThreadCount());
    for (int k = 0; k < levels.size(); ++k) {
        const double ideal = sequential / levels[k];
        std::printf("%-28s parallelism %2d: %7.1f s   ratio to sequential/%d: %.2f\n", what,
                    levels[k], runs[k].ms / 1000.0, levels[k], runs[k].ms / ideal);
        if (runs[k].busy < 0)
            continue;
        const double floor_ms = runs[k].busy * 1000.0 / processors;
        std::printf("%-28s    processor time %.2f s per server; on %d processors at least "
                    "%.1f s, ratio %.2f\n",
                    "", runs[k].busy / SERVERS, processors, floor_ms / 1000.0, floor_ms / ideal);
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const QStringList names = server_names();
    SshdPeer::Options options;
    options.private_tmp = true;
    PatchWindow w(names, options);
    if (!w.peer.ok()) {
        std::fprintf(stderr, "sshd peer: %s\n", qPrintable(w.peer.error()));
        return 1;
    }
    for (const QString& n : names)
        w.add(n);
    w.app->tab_servers->_apply_filters();
    ModalDriver driver([](QWidget* wd) {
        if (auto* box = qobject_cast<QMessageBox*>(wd))
            click_box(box, box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok);
    });

    // Every tool the two runs call takes 1 s.
    const std::string df = "Filesystem 1M-blocks Used Available Use% Mounted on\n"
                           "/dev/sda1 20000M 4000M 16000M 20% /\n";
    w.peer.scenario("df", {.out = df, .delay = 1});
    w.peer.scenario("subscription-manager", {.out = "Overall Status: Current\n", .delay = 1});
    w.peer.scenario("systemctl", {.out = "sshd.service loaded active running\n", .delay = 1});
    w.peer.scenario("ss", {.out = "LISTEN 0 128 0.0.0.0:22 0.0.0.0:*\n", .delay = 1});
    const QString host = QSysInfo::machineHostName();
    write_file(w.peer.remote_tmp() + "/brevik_services_avant_" + host + ".txt", "sshd.service\n");
    write_file(w.peer.remote_tmp() + "/brevik_ports_avant_" + host + ".txt",
               "LISTEN 0 128 0.0.0.0:22 0.0.0.0:*\n");
    // The verification reads only the account's own pre-patch files.
    if (!w.peer.give_remote_tmp_to_account())
        std::fprintf(stderr, "the pre-patch files could not be given to the test account\n");

    const QList<int> levels{1, 4, 10};
    QList<Run> prereq;
    QList<Run> post;
    for (int p : levels) {
        prereq << timed(
            w, p, [&] { w.app->tab_servers->btn_prereq->click(); },
            [&] {
                return w.app->tab_servers->btn_prereq->isEnabled() &&
                       w.app->desk().logs.patch_log->toPlainText().contains(
                           QStringLiteral("Total :"));
            });
        QPushButton* check = button(w, QStringLiteral("🔍  Check post-patching"));
        post << timed(
            w, p, [&] { check->click(); },
            [&] {
                // Started, then every server's block is in.
                return w.app->session._post_running == 0 &&
                       w.app->desk().logs.post_log->toPlainText().count(QStringLiteral(" ──")) ==
                           SERVERS;
            });
    }
    report("prerequisite check", prereq, levels);
    report("post-patching verification", post, levels);
    return 0;
}
