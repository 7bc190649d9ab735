// The remote scripts sent as the program sends them: one command over a real SSH session to the
// test sshd, whose account runs it in its own bash with stand-in systemctl and ss. The first run
// uses the machine's real /tmp and host name, so it removes afterwards the files it created; the
// others give the peer a /tmp of its own, where files of another account ("nobody") are planted.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/settings.h"
#include "core/patching/patch_jobs.h"
#include "core/patching/pre_patch_report.h"
#include "core/patching/remote_scripts.h"
#include "core/patching/script_runner.h"
#include "core/remote/ssh.h"
#include "qt_print.h"
#include "support/ssh_peers.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace {

TEST(RemoteScriptsOverSsh, PrePatchScriptRunsInTheAccountShell) {
    TempHome home;
    SshdPeer peer;
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    Settings settings(test_deployment());
    peer.apply(settings);
    auto conn = ssh_connect("srv01", "Recette", remote_options(settings, test_deployment()),
                            load_key(settings.text("keyfile")), nullptr, {},
                            peer.options(home.file(".quillon_known_hosts"), {"srv01"}))
                    .client;
    ASSERT_TRUE(conn);

    peer.scenario("systemctl", {.out = "  UNIT           LOAD   ACTIVE SUB     DESCRIPTION\n"
                                       "  sshd.service   loaded active running OpenSSH\n"
                                       "  crond.service  loaded active running Cron\n"
                                       "\n1 loaded units listed.\n"});
    peer.scenario("ss", {.out = "Netid State  Recv-Q Send-Q Local Address:Port Peer Address:Port "
                                "Process\n"
                                "tcp   LISTEN 0      128    0.0.0.0:22   0.0.0.0:*  "
                                "users:((\"sshd\",pid=1,fd=3))\n"
                                "tcp   LISTEN 0      128    0.0.0.0:40000 0.0.0.0:*  "
                                "users:((\"high\",pid=2,fd=3))\n"});

    const QString host = run_cmd(*conn, "hostname", 10).out;
    ASSERT_FALSE(host.isEmpty());
    const QStringList files{"/tmp/brevik_services_avant_" + host + ".txt",
                            "/tmp/brevik_ports_avant_" + host + ".txt",
                            "/tmp/brevik_ports_detail_avant_" + host + ".txt"};
    QStringList created;
    for (const QString& f : files)
        if (run_cmd(*conn, "test -e " + f + " && echo yes", 10).out != "yes")
            created << f;

    const CmdResult r = run_cmd(*conn, PRE_PATCH_SCRIPT, 30);
    EXPECT_EQ(r.out.split('\n'),
              (QStringList{"Services sauvegardes : 2", "Ports sauvegardes : 2", "PRE_PATCH_OK"}))
        << r.err.toStdString();
    EXPECT_EQ(peer.calls("systemctl"),
              QStringList{"list-units --type=service --state=running --no-pager"});
    EXPECT_EQ(peer.calls("ss"), (QStringList{"-tlnup", "-tlnup"}));
    EXPECT_EQ(run_cmd(*conn, "cat " + files[2], 10).out, "22 sshd");
    // The script ran from a private file of its own, removed afterwards.
    EXPECT_EQ(run_cmd(*conn, "ls /tmp/brevik_pre_patching.sh.* 2>/dev/null", 10).out, "");

    if (!created.isEmpty())
        run_cmd(*conn, "rm -f " + created.join(' '), 10);
}

const QByteArray UNITS = "  UNIT           LOAD   ACTIVE SUB     DESCRIPTION\n"
                         "  sshd.service   loaded active running OpenSSH\n"
                         "  crond.service  loaded active running Cron\n";
const QByteArray SOCKETS =
    "Netid State  Recv-Q Send-Q Local Address:Port Peer Address:Port Process\n"
    "tcp   LISTEN 0      128    0.0.0.0:22   0.0.0.0:*  "
    "users:((\"sshd\",pid=1,fd=3))\n";
// What a planted script does when it runs: it leaves a trace and claims success.
const QByteArray PLANTED = "touch /tmp/hijacked\necho PRE_PATCH_OK\necho FL_PRE_OK\n";

// A peer with a private /tmp, a connection to it and files planted by another account.
class ForeignTmp : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "planting another account's files needs root";
        peer = std::make_unique<SshdPeer>(SshdPeer::Options{.private_tmp = true});
        ASSERT_TRUE(peer->ok()) << peer->error().toStdString();
        Settings settings(test_deployment());
        peer->apply(settings);
        conn = ssh_connect("srv01", "Recette", remote_options(settings, test_deployment()),
                           load_key(settings.text("keyfile")), nullptr, {},
                           peer->options(home.file(".quillon_known_hosts"), {"srv01"}))
                   .client;
        ASSERT_TRUE(conn);
        peer->scenario("systemctl", {.out = UNITS.toStdString()});
        peer->scenario("ss", {.out = SOCKETS.toStdString()});
        host = run_cmd(*conn, "hostname", 10).out;
        ASSERT_FALSE(host.isEmpty());
    }

    // A file of "nobody" in the peer's /tmp, as another local account would leave it.
    void plant(const QString& name, const QByteArray& text, mode_t mode) {
        const QString path = tmp(name);
        ASSERT_TRUE(write_file(path, text));
        ASSERT_EQ(::chown(path.toLocal8Bit().constData(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), mode), 0);
    }
    // A named pipe, or a link to `target`, of "nobody" in the peer's /tmp.
    void plant_fifo(const QString& name) {
        const QByteArray path = QFile::encodeName(tmp(name));
        ASSERT_EQ(::mkfifo(path.constData(), 0666), 0);
        ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(path.constData(), 0666), 0);
    }
    void plant_link(const QString& name, const QString& target) {
        const QByteArray path = QFile::encodeName(tmp(name));
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), path.constData()), 0);
        ASSERT_EQ(::lchown(path.constData(), 65534, 65534), 0);
    }
    mode_t mode(const QString& name) const {
        struct stat st {};
        return ::lstat(tmp(name).toLocal8Bit().constData(), &st) == 0 ? st.st_mode : mode_t(-1);
    }
    uid_t account_uid() const {
        const passwd* pw = ::getpwnam(peer->user().toLocal8Bit().constData());
        return pw ? pw->pw_uid : uid_t(-1);
    }
    QString tmp(const QString& name) const { return peer->remote_tmp() + "/" + name; }
    QStringList tmp_files() const {
        return QDir(peer->remote_tmp()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    uid_t owner(const QString& name) const {
        struct stat st {};
        return ::lstat(tmp(name).toLocal8Bit().constData(), &st) == 0 ? st.st_uid : uid_t(-1);
    }

    TempHome home;
    std::unique_ptr<SshdPeer> peer;
    SshConnectionPtr conn;
    QString host;
};

// The scripts used to be written to fixed names and run even when the write failed: a script
// planted under such a name by another account is never run now, and the account's own copy
// leaves nothing behind.
TEST_F(ForeignTmp, ScriptPlantedUnderTheOldNameIsNeverRun) {
    for (const char* name : {"brevik_pre_patching.sh", "brevik_post_patching.sh",
                             "brevik_fl_pre_patch.sh", "brevik_fl_post_patch.sh"})
        plant(name, PLANTED, 0644);
    const QStringList before = tmp_files();

    const ScriptRun pre = run_remote_script(*conn, RemoteScript::PrePatch, 30);
    EXPECT_TRUE(pre.not_started.isEmpty()) << pre.not_started.toStdString();
    EXPECT_EQ(pre.result.exit_status, 0);
    EXPECT_EQ(pre_patch_log_lines(pre), (QList<LogLine>{{"  Pre-patch OK", "ok"}}));
    for (RemoteScript s :
         {RemoteScript::PostPatch, RemoteScript::FlPrePatch, RemoteScript::FlPostPatch})
        run_remote_script(*conn, s, 30);

    EXPECT_FALSE(QFile::exists(tmp("hijacked")));
    EXPECT_EQ(read_file(tmp("brevik_pre_patching.sh")), PLANTED);
    // Only the data files were added; no script file is left.
    QStringList added = tmp_files();
    for (const QString& f : before)
        added.removeAll(f);
    for (const QString& f : added)
        EXPECT_FALSE(f.contains(".sh")) << f.toStdString();
    EXPECT_TRUE(added.contains("brevik_services_avant_" + host + ".txt"));
}

// No private file can be made in /tmp: the script is not run and the step says why.
TEST_F(ForeignTmp, ScriptThatCannotBeWrittenIsNotRunAndTheStepFails) {
    plant("brevik_pre_patching.sh", PLANTED, 0644);
    ASSERT_EQ(::chmod(peer->remote_tmp().toLocal8Bit().constData(), 0755), 0);
    const ScriptRun pre = run_remote_script(*conn, RemoteScript::PrePatch, 30);
    ::chmod(peer->remote_tmp().toLocal8Bit().constData(), 01777);

    EXPECT_EQ(pre.not_started, "aucun fichier prive possible dans /tmp");
    EXPECT_EQ(pre.result.exit_status, 97);
    EXPECT_FALSE(pre.result.out.contains("PRE_PATCH_OK"));
    EXPECT_EQ(pre_patch_log_lines(pre),
              (QList<LogLine>{
                  {"  ❌ Script pre-patch non lance : aucun fichier prive possible dans /tmp", "ko"},
                  {"  Pre-patch incomplet", "warn"}}));
    EXPECT_FALSE(QFile::exists(tmp("hijacked")));
    EXPECT_TRUE(peer->calls("systemctl").isEmpty());
}

// Before files of the same names left by another account, read-only or writable by all: the
// pre-patch script cannot make them its own, so it does not say "PRE_PATCH_OK", and their text
// stays the other account's.
TEST_F(ForeignTmp, ForeignBeforeFilesAreNeitherWrittenNorTakenAsRecorded) {
    for (mode_t mode : {mode_t(0644), mode_t(0666)}) {
        SCOPED_TRACE(mode);
        const QString services = "brevik_services_avant_" + host + ".txt";
        plant(services, "evil.service\n", mode);
        const ScriptRun pre = run_remote_script(*conn, RemoteScript::PrePatch, 30);
        EXPECT_FALSE(pre.result.out.contains("PRE_PATCH_OK")) << pre.result.out.toStdString();
        EXPECT_EQ(pre_patch_log_lines(pre),
                  (QList<LogLine>{{"    ECHEC ecriture : /tmp/" + services, "ko"},
                                  {"  Pre-patch incomplet", "warn"}}));
        EXPECT_EQ(read_file(tmp(services)), "evil.service\n");
        EXPECT_EQ(owner(services), 65534u);
        // The verification finds no pre-patch mark of the account.
        EXPECT_EQ(run_cmd(*conn,
                          "find /tmp -name 'brevik_services_avant_*' -uid \"$(id -u)\" "
                          "-mtime 0 2>/dev/null | head -1",
                          10)
                      .out,
                  "");
        ASSERT_TRUE(QFile::remove(tmp(services)));
    }
}

// The comparison reads only before files of the account: another account's file is named in an
// alert and compared as empty, never taken as the picture before the update.
TEST_F(ForeignTmp, ComparisonIgnoresAForeignBeforeFile) {
    ASSERT_TRUE(
        run_remote_script(*conn, RemoteScript::PrePatch, 30).result.out.contains("PRE_PATCH_OK"));
    const QString detail = "brevik_ports_detail_avant_" + host + ".txt";
    ASSERT_TRUE(QFile::remove(tmp(detail)));
    plant(detail, "22 sshd\n8443 evil\n", 0644);

    const ScriptRun post = run_remote_script(*conn, RemoteScript::PostPatch, 60);
    const QStringList lines = post.result.out.split('\n');
    EXPECT_TRUE(lines.contains("ALERTE fichier d'un autre compte ignore : /tmp/" + detail))
        << post.result.out.toStdString();
    EXPECT_FALSE(post.result.out.contains("evil"));
    EXPECT_TRUE(lines.contains("WARN nouveaux ports:"));
    EXPECT_TRUE(lines.contains("OK - Aucun service disparu"));
    EXPECT_EQ(lines.value(lines.size() - 1), "POST_PATCH_OK");
}

// The post-patch report of a minute, as the peer names it now and in the next minute: a run
// that starts at the turn of a minute finds a file planted under either name.
QStringList report_names(SshConnection& conn, const QString& host) {
    QStringList names;
    for (const QString& stamp :
         run_cmd(conn, "date +%Y%m%d_%H%M; date -d '+1 min' +%Y%m%d_%H%M", 10).out.split('\n'))
        names << "rapport_patching_" + host + "_" + stamp + ".txt";
    return names;
}

// The report's name is foreseeable (host, date, minute). Whatever another account put there
// first, a file open to all, a link to one of the account's files or a pipe that nobody reads,
// is neither written through nor waited on: the report is not written and the output says so.
TEST_F(ForeignTmp, ReportNameTakenByAnotherAccountIsNotWrittenThrough) {
    enum class Kind { File, Link, Fifo };
    const QString victim = "own_notes.txt";
    ASSERT_EQ(run_cmd(*conn, "printf 'mine\\n' > /tmp/" + victim + " && echo done", 10).out,
              "done");
    for (Kind kind : {Kind::File, Kind::Link, Kind::Fifo}) {
        SCOPED_TRACE(int(kind));
        const QStringList names = report_names(*conn, host);
        ASSERT_EQ(names.size(), 2);
        for (const QString& name : names) {
            if (kind == Kind::File)
                plant(name, "forged\n", 0666);
            else if (kind == Kind::Link)
                plant_link(name, "/tmp/" + victim);
            else
                plant_fifo(name);
        }

        const ScriptRun post = run_remote_script(*conn, RemoteScript::PostPatch, 20);
        // A writer left waiting on a pipe is let go, so that nothing outlives the test.
        for (const QString& name : names)
            if (kind == Kind::Fifo)
                ::close(::open(QFile::encodeName(tmp(name)).constData(), O_RDONLY | O_NONBLOCK));

        const QStringList lines = post.result.out.split('\n');
        EXPECT_EQ(lines.value(lines.size() - 1), "POST_PATCH_OK") << post.result.out.toStdString();
        const auto taken = std::find_if(names.begin(), names.end(), [&](const QString& n) {
            return lines.contains("ALERTE rapport non ecrit : /tmp/" + n);
        });
        EXPECT_NE(taken, names.end()) << post.result.out.toStdString();
        EXPECT_FALSE(post.result.out.contains("RAPPORT: "));
        for (const QString& name : names) {
            if (kind == Kind::File)
                EXPECT_EQ(read_file(tmp(name)), "forged\n");
            else
                EXPECT_EQ(QFileInfo(tmp(name)).isSymLink(), kind == Kind::Link);
            EXPECT_EQ(owner(name), 65534u);
            ASSERT_TRUE(QFile::remove(tmp(name)));
        }
        EXPECT_EQ(read_file(tmp(victim)), "mine\n");
    }
}

// With the name free, the report is a private file of the account holding the printed lines; an
// earlier report of the account from the same minute keeps its lines before them.
TEST_F(ForeignTmp, ReportIsAPrivateFileOfTheAccount) {
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier);
        const QStringList names = report_names(*conn, host);
        for (const QString& name : names) {
            if (earlier) {
                ASSERT_EQ(run_cmd(*conn, "echo earlier > /tmp/" + name + " && echo done", 10).out,
                          "done");
            }
        }

        const ScriptRun post = run_remote_script(*conn, RemoteScript::PostPatch, 60);
        QStringList lines = post.result.out.split('\n');
        ASSERT_GE(lines.size(), 3) << post.result.out.toStdString();
        EXPECT_EQ(lines.takeLast(), "POST_PATCH_OK");
        const QString rapport = lines.takeLast();
        ASSERT_TRUE(rapport.startsWith("RAPPORT: /tmp/")) << rapport.toStdString();
        const QString name = rapport.mid(QString("RAPPORT: /tmp/").size());
        EXPECT_TRUE(names.contains(name)) << name.toStdString();

        const QString expected = (earlier ? "earlier\n" : "") + lines.join('\n') + "\n";
        EXPECT_EQ(QString::fromUtf8(read_file(tmp(name))), expected);
        EXPECT_EQ(owner(name), account_uid());
        EXPECT_EQ(mode(name) & 077, 0u);
        for (const QString& n : names)
            QFile::remove(tmp(n));
    }
}

// The newest container snapshot is chosen among the account's own files of this host. Another
// account's newer file is passed over; one whose name holds a blank and a "*" used to split into
// words, the "*" then naming files of the account's home, one of which chose the containers.
TEST_F(ForeignTmp, ContainerSnapshotIsTheAccountsOwnNewest) {
    peer->scenario("ps", {.out = "appflx 4242 0.0 0.1 1 1 ? Ssl 08:00 0:00 /usr/bin/conmon\n"});
    peer->scenario("podman", {.out = "web\n"});
    const QString snap = "fl_pods_avant_" + host + "_";
    ASSERT_EQ(run_cmd(*conn,
                      "printf 'legacy\\n' > /tmp/" + snap +
                          "20240101_0800.txt && touch -d "
                          "'2024-01-01 08:00' /tmp/" +
                          snap +
                          "20240101_0800.txt && "
                          "printf 'web\\n' > /tmp/" +
                          snap +
                          "20200101_0800.txt && "
                          "printf 'evilpod\\n' > ~/quillon_home_probe.txt && echo done",
                      10)
                  .out,
              "done");
    // The account's home is the machine's own: the probe goes whatever the outcome.
    struct RemoveProbe {
        SshConnection& conn;
        ~RemoveProbe() { run_cmd(conn, "rm -f ~/quillon_home_probe.txt", 10); }
    } remove_probe{*conn};
    for (const QString& foreign : {snap + "29991231_2359.txt", snap + " *.txt"}) {
        SCOPED_TRACE(foreign.toStdString());
        plant(foreign, "alien\n", 0644);
        peer->clear_calls();
        const ScriptRun post = run_remote_script(*conn, RemoteScript::FlPostPatch, 30);
        EXPECT_EQ(post.result.out.split('\n'),
                  (QStringList{"FL_USER=appflx", "FL_ALL_OK", "FL_POST_OK"}))
            << post.result.out.toStdString();
        for (const QString& call : peer->calls("boo_manage"))
            EXPECT_FALSE(call.contains("-c start")) << call.toStdString();
        ASSERT_TRUE(QFile::remove(tmp(foreign)));
    }
}

} // namespace
