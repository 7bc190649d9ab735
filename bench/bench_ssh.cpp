// Connection plus authentication plus one command, against OpenSSH's own client on the same sshd
// in the same run; then back-to-back commands on one open connection.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/base/settings.h"
#include "core/patching/patch_jobs.h"
#include "core/remote/ssh.h"
#include "support/ssh_peers.h"
#include "support/temp_home.h"

namespace {

// Works on a copy and needs at least one value. With the 30 rounds used here it returns the 16th
// smallest, the upper of the two middle ones.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = 30;
    SshdPeer peer;
    if (!peer.ok()) {
        std::fprintf(stderr, "sshd peer: %s\n", qPrintable(peer.error()));
        return 1;
    }
    QTemporaryDir dir;
    // Each client keeps its own record of host keys, so neither relies on what the other has
    // stored.
    const QString kh_ours = dir.filePath("known_hosts_ours");
    const QString kh_ref = dir.filePath("known_hosts_ref");
    Settings settings(test_deployment());
    peer.apply(settings);
    const RemoteOptions remote = remote_options(settings, test_deployment());
    const SshKeyPtr key = load_key(test_key_path(KeyType::Ed25519));
    const SshOptions options = peer.options(kh_ours, {"127.0.0.1"});

    // Keeps the reference independent of the machine's own ssh setup: no configuration file, only
    // the given key, and no prompt that could hang the run. accept-new stores an unknown host key
    // on the first contact and still refuses a changed one.
    const QStringList ssh_args{"-F",
                               "/dev/null",
                               "-i",
                               test_key_path(KeyType::Ed25519),
                               "-p",
                               QString::number(peer.port()),
                               "-o",
                               "IdentitiesOnly=yes",
                               "-o",
                               "BatchMode=yes",
                               "-o",
                               "StrictHostKeyChecking=accept-new",
                               "-o",
                               "UserKnownHostsFile=" + kh_ref,
                               "-o",
                               "GlobalKnownHostsFile=/dev/null",
                               peer.user() + "@127.0.0.1",
                               "true"};
    // Starts a new process each time, so the cost of launching ssh is part of the reference. A run
    // over 30 seconds counts as a failure.
    auto reference = [&] {
        QProcess p;
        p.start("ssh", ssh_args);
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    // Opens a new connection on each call; the key was loaded once above, outside the timing.
    auto ours = [&] {
        ConnectResult c = ssh_connect("127.0.0.1", "Recette", remote, key, nullptr, {}, options);
        return c.client && run_cmd(*c.client, "true", 10).err.isEmpty();
    };
    // One of each first, so both have the host key on record.
    if (!reference() || !ours()) {
        std::fprintf(stderr, "warm-up failed\n");
        return 1;
    }
    std::vector<double> ref_ms, our_ms;
    for (int i = 0; i < rounds; ++i) { // interleaved, so both see the same machine load
        QElapsedTimer t;
        t.start();
        // A failed round ends the program, so that a quick refusal never enters the medians as a
        // fast time.
        if (!reference())
            return 1;
        ref_ms.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        if (!ours())
            return 1;
        our_ms.push_back(t.nsecsElapsed() / 1e6);
    }
    const double ref = median(ref_ms), our = median(our_ms);
    std::printf("connect+auth+'true' (median of %d): ssh %.1f ms, quillon %.1f ms, ratio "
                "quillon/ssh %.2f\n",
                rounds, ref, our, our / ref);

    // Connected before the timer starts, so the figure covers the commands alone.
    ConnectResult c = ssh_connect("127.0.0.1", "Recette", remote, key, nullptr, {}, options);
    if (!c.client)
        return 1;
    const int calls = 200;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < calls; ++i)
        if (!run_cmd(*c.client, "true", 10).err.isEmpty())
            return 1;
    const double total = t.nsecsElapsed() / 1e6;
    // The last number sets one command against a full ssh connection: 0.5 ms a call with a 50 ms
    // reference prints 0.01.
    std::printf("%d x run_cmd(\"true\") on one connection: %.1f ms, %.2f ms per call (%.2f x the "
                "ssh connect+command reference)\n",
                calls, total, total / calls, total / calls / ref);
    // Status 0 means a median no slower than that of ssh, 2 a slower one, and 1 a run that
    // couldn't be completed.
    return our <= ref ? 0 : 2;
}
