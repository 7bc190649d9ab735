// The advisory command sent as the program sends it, to the sshd peer's account (bash) and
// through the bastion stand-in (/bin/sh, no exit status relayed), the peer's yum or dnf answering
// with the fixtures of its family.
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "core/advisories/advisory_command.h"
#include "core/advisories/advisory_parser.h"
#include "core/base/settings.h"
#include "core/patching/patch_jobs.h"
#include "core/remote/ssh.h"
#include "support/advisory_standins.h"
#include "support/ssh_peers.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace {

// The bound is passed both to advisory_command() and to advisory_command_timeout(), and each pair
// of calls must use the same figure: the wait on the channel is worked out from the bound the
// command carries.
constexpr int TOOL_SECONDS = 20;

struct Family {
    PackageFamily family;
    const char* fixture;
    const char* tool;
    // The tool's arguments in the order the command must run them, without the tool's own name.
    // The direct test derives sudo's record from them: "check-update" for yum becomes "-n yum
    // check-update".
    QStringList calls;
};

// The order counts: the bastion test takes index 1 as dnf and index 0 as yum. The two differ in
// the last call, where each tool has its own way to list CVEs.
const Family FAMILIES[] = {
    {PackageFamily::Yum,
     "rhel7",
     "yum",
     {"check-update", "updateinfo list", "updateinfo list cves"}},
    {PackageFamily::Dnf,
     "rhel9",
     "dnf",
     {"check-update", "updateinfo list", "updateinfo list --security --with-cve"}},
};

// The figures the fixture's generator wrote, against a reading.
void expect_fixture_figures(const AdvisoryReading& r, const Family& f) {
    // toInt() gives 0 for a missing key, so a misspelt key shows up as a mismatch only when the
    // reading's own figure is not 0.
    const QJsonObject x =
        QJsonDocument::fromJson(read_file(advisory_fixture_folder(f.fixture) + "/expected.json"))
            .object();
    // Stops this helper alone, not the test that called it: the test goes on to its next check.
    ASSERT_TRUE(r.readable()) << r.unreadable.toStdString();
    EXPECT_EQ(r.family, f.tool);
    EXPECT_EQ(r.pending, x["pending"].toInt());
    EXPECT_EQ(r.advisories.size(), x["advisories"].toInt());
    EXPECT_EQ(r.cve_count(), x["cves"].toInt());
    EXPECT_EQ(r.security.critical, x["security_updates"].toObject()["critical"].toInt());
    EXPECT_TRUE(r.kernel_pending);
}

TEST(AdvisoriesOverSsh, EachFamilyReadOverADirectConnection) {
    for (const Family& f : FAMILIES) {
        SCOPED_TRACE(f.tool);
        // Home and peer are new for each family, since the sudo record holds the calls of
        // whichever tool ran and is compared as a whole below.
        TempHome home;
        SshdPeer peer;
        ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
        serve_advisories(peer, f.family, advisory_fixture(advisory_fixture_folder(f.fixture)));
        Settings settings(test_deployment());
        peer.apply(settings);
        auto conn = ssh_connect("srv01", "Recette", remote_options(settings, test_deployment()),
                                load_key(settings.text("keyfile")), nullptr, {},
                                peer.options(home.file(".quillon_known_hosts"), {"srv01"}))
                        .client;
        ASSERT_TRUE(conn);
        const CmdResult res =
            run_cmd(*conn, advisory_command(TOOL_SECONDS), advisory_command_timeout(TOOL_SECONDS));
        expect_fixture_figures(read_advisories(res), f);
        EXPECT_EQ(peer.calls(f.tool), f.calls);
        QStringList sudo;
        for (const QString& c : f.calls)
            sudo << QStringLiteral("-n %1 %2").arg(f.tool, c);
        EXPECT_EQ(peer.calls("sudo"), sudo);
    }
}

// Through a bastion that relays no exit status, commands run by /bin/sh: the reading, and the
// failures, come from the output alone.
TEST(AdvisoriesOverSsh, ThroughABastionWithoutExitStatus) {
    TempHome home;
    SshdPeer tools;
    ASSERT_TRUE(tools.ok()) << tools.error().toStdString();
    Settings settings(test_deployment());
    settings.set("target_user", "doradezad");
    BastionPeer bastion({.password = "pw",
                         .accept = {"CYB_TEST@doradezad@srv01"},
                         .tools = &tools,
                         .relay_exit_status = false});
    ASSERT_TRUE(bastion.ok()) << bastion.error().toStdString();
    const SshKeyPtr rsa = load_key(test_key_path(KeyType::Rsa));
    auto conn =
        ssh_connect("srv01", "PRODUCTION", remote_options(settings, test_deployment()), rsa,
                    nullptr, QString("pw"), bastion.options(home.file("kh"), "psmp.example.test"))
            .client;
    ASSERT_TRUE(conn);

    const Family& dnf = FAMILIES[1];
    AdvisoryOutputs outputs = advisory_fixture(advisory_fixture_folder(dnf.fixture));
    serve_advisories(tools, dnf.family, outputs);
    CmdResult res =
        run_cmd(*conn, advisory_command(TOOL_SECONDS), advisory_command_timeout(TOOL_SECONDS));
    // Shows that the bastion really withheld the status, without which the figures below would not
    // prove that the output is enough.
    EXPECT_EQ(res.exit_status, std::nullopt);
    expect_fixture_figures(read_advisories(res), dnf);

    // Repositories that cannot be reached, a refused sudo, a tool that outlives its bound.
    const struct {
        const char* name;
        Reply check_update;
        // Goes into both the command and its timeout. In the slow case a reply delayed by 4 meets
        // a bound of 1, so the bound runs out before the tool answers.
        int tool_seconds;
        QString cause;
    } failures[] = {
        {"metadata",
         {.out = "Error: Failed to download metadata for repo 'rhel-9-for-x86_64-baseos-rpms'\n",
          .rc = 1},
         TOOL_SECONDS,
         "échec de dnf check-update (code 1) : Error: Failed to download metadata for repo "
         "'rhel-9-for-x86_64-baseos-rpms'"},
        {"slow", {.out = "", .rc = 100, .delay = 4}, 1, "délai dépassé : dnf check-update"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        // Only check-update changes; the list and CVE outputs stay those of the sound run, so the
        // cause must come from the first section.
        outputs.check_update = c.check_update;
        serve_advisories(tools, dnf.family, outputs);
        res = run_cmd(*conn, advisory_command(c.tool_seconds),
                      advisory_command_timeout(c.tool_seconds));
        // A tool that fails is no failure of the connection: the command still ends normally and
        // the cause stands in its output.
        EXPECT_FALSE(res.failed) << res.err.toStdString();
        EXPECT_EQ(read_advisories(res).unreadable, c.cause);
    }

    // A server without dnf reads as yum.
    const Family& yum = FAMILIES[0];
    // dnf's scenarios must go before yum's are served, as this part needs a server without dnf.
    // The connection stays the same one, so the tool is chosen anew at each run of the command.
    tools.clear_scenarios();
    tools.clear_calls();
    serve_advisories(tools, yum.family, advisory_fixture(advisory_fixture_folder(yum.fixture)));
    res = run_cmd(*conn, advisory_command(TOOL_SECONDS), advisory_command_timeout(TOOL_SECONDS));
    expect_fixture_figures(read_advisories(res), yum);
    EXPECT_EQ(tools.calls("yum"), yum.calls);
}

} // namespace
