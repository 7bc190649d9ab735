// Reading the advisory command's output: realistic outputs of yum 3 and dnf 4 (a small one
// checked line by line, and fixtures of a few hundred advisories checked against the figures
// their generator computed from its own data), the outputs of servers that cannot answer, and
// the stored text of a reading.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include "advisory_output.h"
#include "core/advisories/advisory_parser.h"
#include "core/advisories/advisory_texts.h"
#include "support/advisory_standins.h"
#include "support/test_files.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Must stay above the texts built from it: these namespace-scope strings are initialised in the
// order they are defined. Its line holds neither an update nor an advisory, and the readings below
// have to come out as if it were not there.
const QString YUM_BANNER =
    "Loaded plugins: langpacks, product-id, search-disabled-repos, subscription-manager\n";

// Six updates: kernel, openssl-libs, tzdata, glibc for two architectures, and the python package,
// whose long name pushes its version onto the next line and which still counts once. The
// "Security:" line speaks of an installed kernel, and the grub2 lines under "Obsoleting Packages"
// are replacements, so none of these adds to the count.
const QString YUM_CHECK_UPDATE =
    YUM_BANNER +
    "Security: kernel-3.10.0-1160.102.1.el7.x86_64 is an installed security update\n"
    "\n"
    "kernel.x86_64                      3.10.0-1160.105.1.el7        rhel-7-server-rpms\n"
    "openssl-libs.x86_64                1:1.0.2k-26.el7_9            rhel-7-server-rpms\n"
    "python-backports-ssl_match_hostname.noarch\n"
    "                                   3.5.0.1-1.el7                rhel-7-server-rpms\n"
    "tzdata.noarch                      2023c-1.el7                  rhel-7-server-rpms\n"
    "glibc.i686                         2.17-326.el7_9               rhel-7-server-rpms\n"
    "glibc.x86_64                       2.17-326.el7_9               rhel-7-server-rpms\n"
    "Obsoleting Packages\n"
    "grub2-tools-efi.x86_64             1:2.02-0.87.el7_9.11         rhel-7-server-rpms\n"
    "    grub2-tools.x86_64             1:2.02-0.86.el7_9.6          @rhel-7-server-rpms\n";

// Eight lines for six advisories, since RHSA-2023:1111 has one line for each of its three
// packages. "None/Sec." is still a security advisory, read with severity Unknown, while "bugfix"
// and "enhancement" give severity None. The closing "updateinfo list done" is no advisory line.
const QString YUM_LIST =
    YUM_BANNER +
    "RHSA-2023:7549 Important/Sec. kernel-3.10.0-1160.105.1.el7.x86_64\n"
    "RHSA-2023:3555 Critical/Sec.  1:openssl-libs-1.0.2k-26.el7_9.x86_64\n"
    "RHSA-2023:1111 Moderate/Sec.  kernel-3.10.0-1160.95.1.el7.x86_64\n"
    "RHSA-2023:1111 Moderate/Sec.  glibc-2.17-326.el7_9.x86_64\n"
    "RHSA-2023:1111 Moderate/Sec.  glibc-2.17-326.el7_9.i686\n"
    "RHSA-2022:0001 None/Sec.      tzdata-2023c-1.el7.noarch\n"
    "RHBA-2023:2222 bugfix         glibc-2.17-326.el7_9.x86_64\n"
    "RHEA-2023:0042 enhancement    python-backports-ssl_match_hostname-3.5.0.1-1.el7.noarch\n"
    "updateinfo list done\n";

// These lines name no advisory, so a CVE reaches its advisory through the package and the label
// together. CVE-2023-3390 shows it: with Important and build 1160.105.1 it goes to RHSA-2023:7549,
// with Moderate and build 1160.95.1 to RHSA-2023:1111.
const QString YUM_CVES = YUM_BANNER +
                         " CVE-2023-3390  Important/Sec. kernel-3.10.0-1160.105.1.el7.x86_64\n"
                         " CVE-2023-35001 Important/Sec. kernel-3.10.0-1160.105.1.el7.x86_64\n"
                         " CVE-2023-0286  Critical/Sec.  1:openssl-libs-1.0.2k-26.el7_9.x86_64\n"
                         " CVE-2023-3390  Moderate/Sec.  kernel-3.10.0-1160.95.1.el7.x86_64\n"
                         " CVE-2022-4304  Moderate/Sec.  glibc-2.17-326.el7_9.x86_64\n"
                         " CVE-2022-4304  Moderate/Sec.  glibc-2.17-326.el7_9.i686\n"
                         "updateinfo list done\n";

TEST(AdvisoryParser, SmallYumOutputReadLineByLine) {
    // The 100 is what yum and dnf return from check-update when updates are waiting; 0 means that
    // there are none.
    const AdvisoryReading r =
        parse_advisory_output(advisory_output("yum", YUM_CHECK_UPDATE, 100, YUM_LIST, YUM_CVES));
    ASSERT_TRUE(r.readable()) << r.unreadable.toStdString();
    EXPECT_EQ(r.family, "yum");
    EXPECT_EQ(r.pending, 6);
    EXPECT_EQ(r.updates,
              (QStringList{"glibc.i686", "glibc.x86_64", "kernel.x86_64", "openssl-libs.x86_64",
                           "python-backports-ssl_match_hostname.noarch", "tzdata.noarch"}));
    using S = Severity;
    using T = AdvisoryType;
    // The order expected is by severity, most urgent first, then by id: Unknown comes after
    // Moderate and before None, and of the two with None, RHBA precedes RHEA. Within an advisory
    // the packages keep the order of the list, but the CVEs are sorted: RHSA-2023:1111 has
    // CVE-2022-4304 first although the CVE listing prints CVE-2023-3390 before it.
    const QList<Advisory> expected{
        {"RHSA-2023:3555",
         T::Security,
         S::Critical,
         {"1:openssl-libs-1.0.2k-26.el7_9.x86_64"},
         {"CVE-2023-0286"}},
        {"RHSA-2023:7549",
         T::Security,
         S::Important,
         {"kernel-3.10.0-1160.105.1.el7.x86_64"},
         {"CVE-2023-3390", "CVE-2023-35001"}},
        {"RHSA-2023:1111",
         T::Security,
         S::Moderate,
         {"kernel-3.10.0-1160.95.1.el7.x86_64", "glibc-2.17-326.el7_9.x86_64",
          "glibc-2.17-326.el7_9.i686"},
         {"CVE-2022-4304", "CVE-2023-3390"}},
        {"RHSA-2022:0001", T::Security, S::Unknown, {"tzdata-2023c-1.el7.noarch"}, {}},
        // Shares a package with RHSA-2023:1111, but not its label: none of its CVEs.
        {"RHBA-2023:2222", T::Bugfix, S::None, {"glibc-2.17-326.el7_9.x86_64"}, {}},
        {"RHEA-2023:0042",
         T::Enhancement,
         S::None,
         {"python-backports-ssl_match_hostname-3.5.0.1-1.el7.noarch"},
         {}},
    };
    ASSERT_EQ(r.advisories.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(r.advisories[i], expected[i]) << r.advisories[i].id.toStdString();
    // kernel: Important beats the intermediate Moderate; glibc twice, once per architecture.
    EXPECT_EQ(
        r.security,
        (SecurityCounts{.critical = 1, .important = 1, .moderate = 2, .low = 0, .unknown = 1}));
    EXPECT_TRUE(r.kernel_pending);
    // Counts distinct CVEs over the whole reading: the advisories hold 1 + 2 + 2 = 5 entries, but
    // CVE-2023-3390 stands under two of them.
    EXPECT_EQ(r.cve_count(), 4);
    // Of the 6 updates 5 have a security advisory (1 + 1 + 2 + 0 + 1); the python package has only
    // an enhancement. The line spells out critical and important alone, and the closing "noyau" is
    // the pending kernel.
    EXPECT_EQ(advisories_log_line(r),
              "📦 6 mises à jour dont 5 de sécurité (1 critique, 1 importante) — 4 CVE — noyau");
    EXPECT_EQ(advisories_column_text(r), "6 · 🔒 5 (1 crit.)");
}

// The fixtures of both families, read as the stand-ins serve them, against the figures the
// fixtures' generator computed from the advisories it wrote.
TEST(AdvisoryParser, FixturesOfBothFamiliesGiveTheirGeneratorsFigures) {
    struct Case {
        const char* folder;
        const char* tool;
    } cases[] = {{"rhel7", "yum"}, {"rhel9", "dnf"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const QString folder = advisory_fixture_folder(c.folder);
        const AdvisoryOutputs o = advisory_fixture(folder);
        ASSERT_FALSE(o.list.out.empty());
        const QJsonObject x =
            QJsonDocument::fromJson(read_file(folder + "/expected.json")).object();
        ASSERT_FALSE(x.isEmpty());
        const AdvisoryReading r = parse_advisory_output(advisory_output(
            c.tool, QString::fromStdString(o.check_update.out), 100,
            QString::fromStdString(o.list.out), QString::fromStdString(o.cves.out)));
        ASSERT_TRUE(r.readable()) << r.unreadable.toStdString();
        EXPECT_EQ(r.pending, x["pending"].toInt());
        EXPECT_EQ(r.kernel_pending, x["kernel"].toBool());
        EXPECT_EQ(r.advisories.size(), x["advisories"].toInt());
        // toInt() gives 0 for a key not yet there, so the first advisory of a type writes 1. A
        // type or severity that does not occur gets no key at all, and since the objects are
        // compared whole, expected.json must leave it out too rather than hold a 0.
        QJsonObject types, severities;
        for (const Advisory& a : r.advisories) {
            const QString t = advisory_type_name(a.type);
            types[t] = types[t].toInt() + 1;
            if (a.type == AdvisoryType::Security)
                severities[severity_name(a.severity)] =
                    severities[severity_name(a.severity)].toInt() + 1;
        }
        EXPECT_EQ(types, x["by_type"].toObject());
        EXPECT_EQ(severities, x["by_severity"].toObject());
        const QJsonObject sec = x["security_updates"].toObject();
        // Filled by position, so the keys must follow the order of the fields in SecurityCounts.
        // These figures count updates, each under its most urgent advisory, and so may differ from
        // by_severity, which counts advisories.
        EXPECT_EQ(r.security, (SecurityCounts{sec["critical"].toInt(), sec["important"].toInt(),
                                              sec["moderate"].toInt(), sec["low"].toInt(),
                                              sec["unknown"].toInt()}));
        EXPECT_EQ(r.cve_count(), x["cves"].toInt());
        // One advisory is followed in full, as the totals above would not show a package or CVE
        // attached to the wrong advisory.
        const QJsonObject k = x["kernel_advisory"].toObject();
        const auto it = std::find_if(r.advisories.begin(), r.advisories.end(),
                                     [&](const Advisory& a) { return a.id == k["id"].toString(); });
        ASSERT_NE(it, r.advisories.end());
        EXPECT_EQ(it->severity, Severity::Important);
        EXPECT_EQ(it->packages, k["packages"].toVariant().toStringList());
        EXPECT_EQ(it->cves, k["cves"].toVariant().toStringList());
        // Most urgent first, then by id.
        for (qsizetype i = 1; i < r.advisories.size(); ++i) {
            // Checking neighbours is enough, as the order carries over from pair to pair. The
            // comparison of ids is strict, so the same advisory listed twice with one severity
            // fails here.
            const Advisory& a = r.advisories[i - 1];
            const Advisory& b = r.advisories[i];
            EXPECT_TRUE(more_urgent(a.severity, b.severity) ||
                        (a.severity == b.severity && a.id < b.id))
                << a.id.toStdString() << " before " << b.id.toStdString();
        }
    }
}

const QString DNF_BANNER = "Updating Subscription Management repositories.\n"
                           "Last metadata expiration check: 0:03:12 ago on Mon 04 Dec 2023 "
                           "09:12:44 AM CET.\n";
// Both updates get a security advisory below and kernel-core alone gets a CVE. So a readable run
// of these three texts has 2 pending, 2 security updates and 1 CVE, the 2, 2, 1 repeated in the
// cases.
const QString DNF_UPDATES =
    DNF_BANNER +
    "\n"
    "kernel-core.x86_64            5.14.0-362.13.1.el9_3    rhel-9-for-x86_64-baseos-rpms\n"
    "openssl.x86_64                1:3.0.7-24.el9           rhel-9-for-x86_64-baseos-rpms\n";
// dnf puts the epoch after the name, openssl-1:3.0.7-24.el9, where yum puts it in front,
// 1:openssl-libs-1.0.2k-26.el7_9; both forms must lead back to the update's name.arch.
const QString DNF_LIST = DNF_BANNER +
                         "RHSA-2023:7549 Important/Sec. kernel-core-5.14.0-362.13.1.el9_3.x86_64\n"
                         "RHSA-2023:6330 Low/Sec.       openssl-1:3.0.7-24.el9.x86_64\n";
const QString DNF_CVES =
    DNF_BANNER + " CVE-2023-3390 Important/Sec. kernel-core-5.14.0-362.13.1.el9_3.x86_64\n";

struct BadCase {
    const char* name;
    QString out;
    QString cause;                // empty: readable
    std::optional<int> pending{}; // checked when readable, or when given
    int security = 0;
    int cves = 0;
};

// The usual dnf run with one section replaced.
QString dnf_with(const QString& section, const QString& text, int rc, bool ended = true) {
    // Starts from a sound run and swaps the named section in place, the others staying whole, so
    // that a cause can come only from the one replaced. A name that matches none of the three
    // would leave the run sound.
    QList<OutputSection> s{
        {"check-update", DNF_UPDATES, 100}, {"list", DNF_LIST, 0}, {"cves", DNF_CVES, 0}};
    for (OutputSection& o : s)
        if (o.name == section)
            o = {section, text, rc, ended};
    return advisory_output("dnf", s);
}

TEST(AdvisoryParser, BadInputsGiveASoundReadingOrACause) {
    // For marker lines placed by hand. The last case puts "begin 1" and "tool none" inside the
    // list section and still expects the dnf figures 2, 2, 1: these markers, met inside a section,
    // neither restart the reading nor change its tool.
    const QString marker = QString(ADVISORY_MARKER) + ' ';
    const QString readable = advisory_output("dnf", DNF_UPDATES, 100, DNF_LIST, DNF_CVES);
    // 5012 characters: the 12 of the prefix and the 5000 added. Its case expects one security
    // update out of two, as the list then holds no advisory for kernel-core.
    const QString long_id = "FEDORA-EPEL-" + QString(5000, 'x');
    // Pending survives a later failure: once check-update was read whole, its 2 stays known when
    // the list or the CVEs go wrong, while the cases that fail inside check-update leave the field
    // unset. The status counts as well as the text: check-update with no update in it is a sound 0
    // after status 0, but illegible after 100. In the list and CVE sections one unknown line
    // refuses the whole reading, and the cause quotes it. A CVE whose package no advisory lists is
    // dropped without a cause.
    const BadCase cases[] = {
        {"the usual run", readable, "", 2, 2, 1},
        {"windows line ends", QString(readable).replace("\n", "\r\n"), "", 2, 2, 1},
        {"nothing at all", "", "aucune réponse"},
        {"a shell's complaint", "sh: 1: Syntax error: \"(\" unexpected",
         "réponse inattendue : sh: 1: Syntax error: \"(\" unexpected"},
        {"neither tool", advisory_output("none", QList<OutputSection>{}),
         "ni dnf ni yum sur le serveur"},
        {"cut before the tool", marker + "begin 1", "réponse coupée avant le choix de l'outil"},
        {"cut inside check-update",
         advisory_output("dnf", {{"check-update", DNF_UPDATES, 0, false}}, false),
         "réponse coupée pendant dnf check-update"},
        {"cut after check-update",
         advisory_output("dnf", {{"check-update", DNF_UPDATES, 100}}, false),
         "réponse coupée avant dnf updateinfo list", 2},
        {"cut by head in the middle of a line",
         advisory_output("dnf",
                         {{"check-update", DNF_UPDATES, 100},
                          {"list", DNF_BANNER + "RHSA-2023:7549 Impor", 0, false}},
                         false),
         "réponse coupée pendant dnf updateinfo list", 2},
        {"an end marker without status",
         dnf_with("cves", DNF_CVES, 0).replace("end cves 0", "end cves"),
         "réponse coupée pendant dnf updateinfo list --security --with-cve", 2},
        {"slow metadata", dnf_with("check-update", DNF_BANNER, 124),
         "délai dépassé : dnf check-update"},
        {"the yum lock held",
         advisory_output("yum", {{"check-update",
                                  YUM_BANNER + "Existing lock /var/run/yum.pid: another copy is "
                                               "running as pid 4242.\nAnother app is currently "
                                               "holding the yum lock; waiting for it to exit...\n",
                                  124}}),
         "délai dépassé : yum check-update (verrou tenu par un autre programme)"},
        {"sudo refuses", dnf_with("check-update", "sudo: a password is required\n", 1),
         "sudo refusé : sudo: a password is required"},
        {"no timeout on the server", dnf_with("check-update", "sh: 1: timeout: not found\n", 127),
         "commande impossible : dnf check-update (code 127) : sh: 1: timeout: not found"},
        {"metadata missing",
         dnf_with("check-update",
                  DNF_BANNER + "Errors during downloading metadata for repository 'epel':\n"
                               "Error: Failed to download metadata for repo 'epel': Cannot "
                               "download repomd.xml\n",
                  1),
         "échec de dnf check-update (code 1) : Errors during downloading metadata for "
         "repository 'epel':"},
        {"updateinfo fails", dnf_with("list", "Error: Unknown argument\n", 2),
         "échec de dnf updateinfo list (code 2) : Error: Unknown argument", 2},
        {"a foreign heading before the obsoletes",
         dnf_with("check-update",
                  DNF_UPDATES +
                      "Paquets rendus obsolètes\n"
                      "grub2-tools-efi.x86_64  1:2.02-0.87.el7_9.11  rhel-7-server-rpms\n"
                      "    grub2-tools.x86_64  1:2.02-0.86.el7_9.6  @rhel-7-server-rpms\n",
                  100),
         "", 2, 2, 1},
        {"updates announced, none readable",
         dnf_with("check-update", DNF_BANNER + "\nMises à jour disponibles : beaucoup\n", 100),
         "liste des mises à jour illisible"},
        {"a foreign label",
         dnf_with("list",
                  "RHSA-2023:7549 Important/Séc. kernel-core-5.14.0-362.13.1.el9_3.x86_64\n", 0),
         "ligne non reconnue : « RHSA-2023:7549 Important/Séc. "
         "kernel-core-5.14.0-362.13.1.el9_3.x86_64 »",
         2},
        {"a label without its package", dnf_with("list", "RHSA-2023:7549 Important/Sec.\n", 0),
         "ligne non reconnue : « RHSA-2023:7549 Important/Sec. »", 2},
        {"a word too many",
         dnf_with("list",
                  "RHSA-2023:7549 Important/Sec. kernel-core-5.14.0-362.13.1.el9_3.x86_64 x\n", 0),
         "ligne non reconnue : « RHSA-2023:7549 Important/Sec. "
         "kernel-core-5.14.0-362.13.1.el9_3.x86_64 x »",
         2},
        {"a CVE id of the wrong shape",
         dnf_with("cves",
                  " CVE-2023-33x0 Important/Sec. kernel-core-5.14.0-362.13.1.el9_3.x86_64\n", 0),
         "ligne non reconnue : « CVE-2023-33x0 Important/Sec. "
         "kernel-core-5.14.0-362.13.1.el9_3.x86_64 »",
         2},
        {"an advisory id among the CVEs",
         dnf_with("cves",
                  "RHSA-2023:7549 Important/Sec. kernel-core-5.14.0-362.13.1.el9_3.x86_64\n", 0),
         "ligne non reconnue : « RHSA-2023:7549 Important/Sec. "
         "kernel-core-5.14.0-362.13.1.el9_3.x86_64 »",
         2},
        {"several CVEs on one line",
         dnf_with("cves",
                  "CVE-2023-3390 CVE-2023-35001 CVE-2023-4004 Important/Sec. "
                  "kernel-core-5.14.0-362.13.1.el9_3.x86_64\n",
                  0),
         "", 2, 2, 3},
        {"a CVE of a package no advisory lists",
         dnf_with("cves", DNF_CVES + " CVE-2023-9999 Low/Sec. bash-5.1.8-6.el9_1.x86_64\n", 0), "",
         2, 2, 1},
        {"an empty list with updates pending", dnf_with("list", DNF_BANNER, 0),
         "aucun avis publié pour ces mises à jour", 2},
        {"no updateinfo", dnf_with("list", "No updateinfo metadata found\n", 0),
         "aucun avis publié pour ces mises à jour", 2},
        {"not registered",
         dnf_with("check-update",
                  "This system is not registered with an entitlement server. You can use "
                  "subscription-manager to register.\n\n" +
                      DNF_UPDATES,
                  100)
             .replace(DNF_LIST, "This system is not registered with an entitlement server.\n"),
         "serveur non enregistré, aucun avis publié pour ces mises à jour", 2},
        {"nothing pending", advisory_output("dnf", DNF_BANNER, 0, DNF_BANNER, DNF_BANNER), "", 0, 0,
         0},
        {"severity None and missing",
         advisory_output("yum", YUM_CHECK_UPDATE, 100,
                         "RHSA-2023:0001 None/Sec. kernel-3.10.0-1160.105.1.el7.x86_64\n"
                         "RHSA-2023:0002 security 1:openssl-libs-1.0.2k-26.el7_9.x86_64\n",
                         ""),
         "", 6, 2, 0},
        {"an advisory id of any length",
         advisory_output("dnf", DNF_UPDATES, 100,
                         long_id + " Critical/Sec. openssl-1:3.0.7-24.el9.x86_64\n", ""),
         "", 2, 1, 0},
        {"a marker line inside a tool's output is its own line only",
         dnf_with("list", DNF_LIST + marker + "begin 1\n" + marker + "tool none\n", 0), "", 2, 2,
         1},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AdvisoryReading r = parse_advisory_output(c.out);
        EXPECT_EQ(r.unreadable, c.cause);
        if (c.cause.isEmpty() || c.pending) {
            // A readable case that left pending out would be compared with an empty optional and
            // fail, so each of them has to give it.
            EXPECT_EQ(r.pending, c.pending);
        }
        if (!c.cause.isEmpty()) {
            // A cause discards the advisories, even those of a list that was read whole before the
            // CVE section was cut, so a partial reading cannot pass for a full one.
            EXPECT_TRUE(r.advisories.isEmpty());
            EXPECT_EQ(advisories_log_line(r).contains("avis illisibles : " + c.cause), true)
                << advisories_log_line(r).toStdString();
            continue;
        }
        EXPECT_EQ(r.security.total(), c.security);
        EXPECT_EQ(r.cve_count(), c.cves);
    }
}

// The table above compares counts only and would accept a shortened id; this compares the id
// itself.
TEST(AdvisoryParser, LongIdKeptWhole) {
    const QString id = "FEDORA-EPEL-" + QString(5000, 'x');
    const AdvisoryReading r = parse_advisory_output(advisory_output(
        "dnf", DNF_UPDATES, 100, id + " Critical/Sec. openssl-1:3.0.7-24.el9.x86_64\n", ""));
    ASSERT_EQ(r.advisories.size(), 1);
    EXPECT_EQ(r.advisories[0].id, id);
}

TEST(AdvisoryParser, CommandThatDidNotRunToItsEnd) {
    // The fields are given by position: output, error text, failed, then exit status. With failed
    // set the error text picks the cause: "TIMEOUT" has a message of its own, while the socket
    // error is quoted after "connexion perdue".
    EXPECT_EQ(read_advisories({"", "TIMEOUT", true}).unreadable, "pas de réponse dans le délai");
    EXPECT_EQ(read_advisories({"", "Socket error: disconnected", true}).unreadable,
              "connexion perdue : Socket error: disconnected");
    // The exit status the channel relays, or its absence, changes nothing.
    const QString out = advisory_output("dnf", DNF_UPDATES, 100, DNF_LIST, DNF_CVES);
    // A bastion may relay no status, so the whole reading is compared, not just its cause, with
    // the status absent and with 0.
    EXPECT_EQ(read_advisories({out, "", false, std::nullopt}),
              read_advisories({out, "", false, 0}));
}

TEST(AdvisoryReadingJson, RoundTripIsExactAndStable) {
    const AdvisoryOutputs o = advisory_fixture(advisory_fixture_folder("rhel7"));
    const AdvisoryReading r = parse_advisory_output(
        advisory_output("yum", QString::fromStdString(o.check_update.out), 100,
                        QString::fromStdString(o.list.out), QString::fromStdString(o.cves.out)));
    ASSERT_TRUE(r.readable());
    // Built by hand to hold a pending count, updates and a cause at once, the shape left when
    // check-update was read and the list then failed. The stored text must keep all three.
    AdvisoryReading unreadable_one;
    unreadable_one.family = "dnf";
    unreadable_one.pending = 3;
    unreadable_one.updates = {"a.x86_64", "b.noarch", "c.i686"};
    unreadable_one.unreadable = "délai dépassé : dnf updateinfo list";
    // Comes after the fields are set, so that it sees the complete reading. The round trip
    // compares whole readings, derived figures included, and the stored text has no security
    // counts: the reader works them out itself.
    finish_reading(unreadable_one);
    for (const AdvisoryReading& reading : {r, unreadable_one, AdvisoryReading{}}) {
        const QByteArray text = advisory_reading_to_json(reading);
        const auto back = advisory_reading_from_json(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, reading);
        // Equality of the readings would not show a change in key order or spacing; comparing the
        // bytes does.
        EXPECT_EQ(advisory_reading_to_json(*back), text);
    }
    EXPECT_TRUE(advisory_reading_to_json(r).startsWith(R"({"format":1,"family":"yum","pending":)" +
                                                       QByteArray::number(*r.pending)));
}

TEST(AdvisoryReadingJson, RefusesWhatIsNotAStoredReading) {
    const QByteArray good =
        R"({"format":1,"family":"dnf","pending":1,"updates":["a.x86_64"],)"
        R"("kernel":false,"unreadable":"","advisories":[{"id":"X","type":)"
        R"("security","severity":"Low","packages":["a-1-1.x86_64"],"cves":[]}]})";
    ASSERT_TRUE(advisory_reading_from_json(good));
    // The text holds no such count. It comes from joining the advisory's package a-1-1.x86_64 to
    // the update a.x86_64 and taking the advisory's severity, Low.
    EXPECT_EQ(advisory_reading_from_json(good)->security.low, 1);
    const struct {
        const char* name;
        // Replaced by `to` in the good text. If the pattern no longer occurs there, the text stays
        // good, is accepted and the case fails, so an outdated pattern cannot go unnoticed.
        QByteArray from;
        QByteArray to;
    } cases[] = {
        {"not JSON", good, "{"},
        {"another format", R"("format":1)", R"("format":2)"},
        {"a negative count", R"("pending":1)", R"("pending":-1)"},
        {"a count as text", R"("pending":1)", R"("pending":"1")"},
        {"an unknown severity", R"("Low")", R"("Severe")"},
        {"an unknown type", R"("security")", R"("hotfix")"},
        {"a package that is not text", R"(["a-1-1.x86_64"])", R"([1])"},
        {"no advisories", R"("advisories")", R"("advisory")"},
        {"kernel as text", R"("kernel":false)", R"("kernel":"no")"},
    };
    for (const auto& c : cases) {
        QByteArray text = good;
        text.replace(c.from, c.to);
        if (c.from == good)
            text = c.to;
        EXPECT_FALSE(advisory_reading_from_json(text)) << c.name;
    }
}

} // namespace

namespace {

// The command is plain POSIX sh: the bastions run it with /bin/sh, and RHEL 7's may be older
// than this machine's.
TEST(AdvisoryCommand, PlainPosixShForShellcheck) {
    QProcess p;
    // -s sh picks the POSIX dialect, so constructs of bash alone are reported, and - reads the
    // script from standard input.
    p.start("shellcheck", {"-s", "sh", "-"});
    if (!p.waitForStarted(10000))
        GTEST_SKIP() << "shellcheck is not installed";
    p.write(("#!/bin/sh\n" + advisory_command(30) + "\n").toUtf8());
    // shellcheck reads up to the end of its input: with the channel left open it would go on
    // waiting and waitForFinished() would run out its 60 seconds.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString();
}

} // namespace
