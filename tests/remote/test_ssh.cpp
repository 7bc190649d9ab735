#include <gtest/gtest.h>

#include "app/settings.h"
#include "remote/ssh.h"
#include "support/ssh_peers.h"
#include "support/temp_home.h"

TEST(SshPeers, Smoke) {
    TempHome home;
    SshdPeer peer;
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    peer.scenario("virt-what", {.out = "kvm\n"});
    Settings s;
    peer.apply(s);
    auto c = ssh_connect("srv01", "Recette", s, load_key(s.text("keyfile")), nullptr, {},
                         peer.options(home.file(".quillon_known_hosts"), {"srv01"}));
    ASSERT_TRUE(c.client);
    auto r = run_cmd(*c.client, "sudo virt-what; echo $PATH", 5);
    std::cerr << r.out.toStdString() << "|" << r.err.toStdString() << "\n";
    std::cerr << peer.attempts().join(",").toStdString() << "\n";
    std::cerr << peer.calls().join(",").toStdString() << "\n";
}
