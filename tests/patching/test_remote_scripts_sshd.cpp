// The remote scripts sent as the program sends them: one command over a real SSH session to the
// test sshd, whose account runs it in its own bash with stand-in systemctl and ss. The first run
// uses the machine's real /tmp and host name, so it removes afterwards the files it created; the
// others give the peer a /tmp of its own, where files of another account ("nobody") are planted.
#include <QDir>
#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/settings.h"
#include "patching/pre_patch_report.h"
#include "patching/remote_scripts.h"
#include "patching/script_runner.h"
#include "qt_print.h"
#include "remote/ssh.h"
#include "support/ssh_peers.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace {

TEST(RemoteScriptsOverSsh, PrePatchScriptRunsInTheAccountShell) {
    TempHome home;
    SshdPeer peer;
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    Settings settings;
    peer.apply(settings);
    auto conn = ssh_connect("srv01", "Recette", settings, load_key(settings.text("keyfile")),
                            nullptr, {}, peer.options(home.file(".quillon_known_hosts"), {"srv01"}))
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
        Settings settings;
        peer->apply(settings);
        conn = ssh_connect("srv01", "Recette", settings, load_key(settings.text("keyfile")),
                           nullptr, {}, peer->options(home.file(".quillon_known_hosts"), {"srv01"}))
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
    QString tmp(const QString& name) const { return peer->remote_tmp() + "/" + name; }
    QStringList tmp_files() const {
        return QDir(peer->remote_tmp()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    uid_t owner(const QString& name) const {
        struct stat st {};
        return ::stat(tmp(name).toLocal8Bit().constData(), &st) == 0 ? st.st_uid : uid_t(-1);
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

} // namespace
