// The pre-patch script sent as the program sends it: one command over a real SSH session to the
// test sshd, whose account runs it in its own bash with stand-in systemctl and ss. This run uses
// the machine's real /tmp and host name, so it removes afterwards the files it created.
#include <QStringList>
#include <gtest/gtest.h>

#include "app/settings.h"
#include "patching/remote_scripts.h"
#include "qt_print.h"
#include "remote/ssh.h"
#include "support/ssh_peers.h"
#include "support/temp_home.h"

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
    const QStringList files{
        "/tmp/brevik_services_avant_" + host + ".txt", "/tmp/brevik_ports_avant_" + host + ".txt",
        "/tmp/brevik_ports_detail_avant_" + host + ".txt", "/tmp/brevik_pre_patching.sh"};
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
    EXPECT_EQ(run_cmd(*conn, "cat " + files[3], 10).out,
              remote_script_text(RemoteScript::PrePatch).trimmed());

    if (!created.isEmpty())
        run_cmd(*conn, "rm -f " + created.join(' '), 10);
}

} // namespace
