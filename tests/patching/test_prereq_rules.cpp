/*
 * Pins down the rules of the prerequisite check as plain functions, with no window and no
 * connection. Raw command output is first turned into numbers and a registration state, which
 * together form a PrereqResult. judge_prereq reduces that to one verdict with at most one reason,
 * and summarize_prereq gathers named verdicts into the texts for the message box, the log and the
 * status label. The tests follow that path, and feed real verdicts into the summaries, so a change
 * of a limit or a reason shows up in several of them.
 */
#include <gtest/gtest.h>

#include "core/patching/prereq_rules.h"

namespace {

// Surrounding white space is accepted, but anything other than a whole number gives -1, the value
// for an unreadable disk. A figure equal to the limit passes, and -1 is logged as KO like any
// figure below it.
TEST(PrereqRules, DiskParsing) {
    EXPECT_EQ(parse_disk_mb("1200"), 1200);
    EXPECT_EQ(parse_disk_mb("  500\n"), 500);
    EXPECT_EQ(parse_disk_mb(""), -1);
    EXPECT_EQ(parse_disk_mb("12.5"), -1);
    EXPECT_EQ(parse_disk_mb("Filesystem"), -1);
    EXPECT_EQ(disk_log_line("/", 1200, 1200),
              (LogLine{"  Disque / : 1200 Mo libre (OK >= 1200)", "ok"}));
    EXPECT_EQ(disk_log_line("/var/log", -1, 500),
              (LogLine{"  Disque /var/log : -1 Mo libre (KO < 500)", "ko"}));
}

TEST(PrereqRules, Satellite) {
    struct {
        const char* out;
        // Three states: registered, not registered, and no value when the tool is absent, which is
        // a warning and not a failure.
        std::optional<bool> sat;
        const char* msg;
        const char* tag;
    } cases[] = {
        {"Overall Status: Current", true, "  Satellite : OK (classique)", "ok"},
        {"Overall Status: CURRENT", true, "  Satellite : OK (classique)", "ok"},
        {"Content Access Mode is set to Simple Content Access", true, "  Satellite : OK (SCA)",
         "ok"},
        {"Overall Status: Disabled", true, "  Satellite : OK (SCA)", "ok"},
        {"Statut global : valide", true, "  Satellite : OK (classique)", "ok"},
        {"Overall Status: Unknown", false, "  Satellite : NON enregistre", "ko"},
        {"This system is not registered", false, "  Satellite : NON enregistre", "ko"},
        {"Registered system, status pending", true, "  Satellite : OK (reponse detectee)", "ok"},
        {"Not Registered", false, "  Satellite : NON enregistre", "ko"},
        {"System Status Details", true, "  Satellite : OK (reponse detectee)", "ok"},
        {"", std::nullopt, "  Satellite : N/A (subscription-manager absent)", "warn"},
        {"command not found", std::nullopt, "  Satellite : N/A (subscription-manager absent)",
         "warn"},
    };
    // The near misses matter most: "Not Registered" and "Registered system, status pending" share
    // a word but must give opposite results, and letter case must not count.
    for (const auto& c : cases) {
        const SatelliteReading s = read_satellite(c.out);
        EXPECT_EQ(s.satellite, c.sat) << c.out;
        EXPECT_EQ(s.log, (LogLine{c.msg, c.tag})) << c.out;
    }
}

// A result whose connection worked; the leading true is the SSH flag. A default PrereqResult
// stands for a failed connection.
PrereqResult res(int root, int log, std::optional<bool> sat) {
    return {true, root, log, sat};
}

// Reasons have an order: connection, then /, then /var/log, then registration. The row with 1199,
// 10 and false breaks three rules and reports only the first. Unreadable disks (-1) do not block,
// even though their log line says KO.
TEST(PrereqRules, Verdicts) {
    struct {
        const char* name;
        std::optional<PrereqResult> r;
        const char* status;
        bool blocked;
        bool warning;
        const char* reason;
    } cases[] = {
        {"no result", std::nullopt, "SSH_KO", true, false, "SSH connexion impossible"},
        {"no ssh", PrereqResult{}, "SSH_KO", true, false, "SSH connexion impossible"},
        {"thresholds pass", res(1200, 500, true), "OK", false, false, ""},
        {"root short first", res(1199, 10, false), "DISK_KO", true, false,
         "/ : 1199 Mo libre (min 1200 Mo)"},
        {"log short", res(5000, 499, true), "DISK_KO", true, false,
         "/var/log : 499 Mo libre (min 500 Mo)"},
        {"unreadable disks block nothing", res(-1, -1, true), "OK", false, false, ""},
        {"not registered", res(5000, 5000, false), "SAT_KO", true, false,
         "Satellite : non enregistre"},
        {"no subscription-manager", res(5000, 5000, std::nullopt), "OK", false, true,
         "subscription-manager absent (Debian/physique ?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PrereqVerdict v = judge_prereq(c.r);
        EXPECT_EQ(v.prereq_status, c.status);
        EXPECT_EQ(v.blocked, c.blocked);
        EXPECT_EQ(v.warning, c.warning);
        EXPECT_EQ(v.reason, c.reason);
    }
}

// srv3 has a warning and still counts as OK, so 2 OK and 2 blocked add up to 4 servers.
TEST(PrereqRules, SummaryTexts) {
    const PrereqSummary s = summarize_prereq({
        {"vsrv1", judge_prereq(res(1200, 500, true))},
        {"srv2", judge_prereq(res(1199, 400, true))},
        {"srv3", judge_prereq(res(2000, 2000, std::nullopt))},
        {"srv4", judge_prereq(std::nullopt)},
    });
    EXPECT_EQ(s.message(), "Prerequis verifies : 4 serveurs\n\nOK : 2\nAvertissements : 1\n"
                           "BLOQUANTS : 2\n\nServeurs bloques :\n"
                           "  srv2 : / : 1199 Mo libre (min 1200 Mo)\n"
                           "  srv4 : SSH connexion impossible\n"
                           "\nDeselectionnez les serveurs bloques pour continuer.");
    const QList<LogLine> lines = s.log_lines();
    // The lines are grouped by kind and keep the input order within a group; srv3 therefore
    // appears twice, under OK and under WARN.
    const QList<LogLine> want{
        {"  OK : vsrv1", "ok"},
        {"  OK : srv3", "ok"},
        {"  WARN : srv3 — subscription-manager absent (Debian/physique ?)", "warn"},
        {"  KO : srv2 — / : 1199 Mo libre (min 1200 Mo)", "ko"},
        {"  KO : srv4 — SSH connexion impossible", "ko"},
        {"\nTotal : 2 OK, 1 WARN, 2 KO", "info"}};
    EXPECT_EQ(lines, want);

    EXPECT_EQ(s.status_text(), "2 serveurs bloques");

    // Sections with a count of zero are left out of the message.
    const PrereqSummary clean = summarize_prereq({{"a", judge_prereq(res(1200, 500, true))}});
    EXPECT_EQ(clean.message(), "Prerequis verifies : 1 serveur\n\nOK : 1\n");
}

// One server reads in the singular, any other count in the plural.
TEST(PrereqRules, CountsAgreeWithTheirNoun) {
    const auto ok = judge_prereq(res(1200, 500, true));
    const auto ko = judge_prereq(std::nullopt);
    // The status counts blocked servers as soon as there is one, while the first line counts all
    // of them: one good and one blocked server give "1 serveur bloque" next to "2 serveurs".
    const struct {
        PrereqSummary sum;
        const char* status;
        const char* first_line;
    } cases[] = {
        {summarize_prereq({{"a", ok}}), "1 serveur OK", "Prerequis verifies : 1 serveur"},
        {summarize_prereq({{"a", ok}, {"b", ok}}), "2 serveurs OK",
         "Prerequis verifies : 2 serveurs"},
        {summarize_prereq({{"a", ok}, {"b", ko}}), "1 serveur bloque",
         "Prerequis verifies : 2 serveurs"},
        {summarize_prereq({{"a", ko}, {"b", ko}, {"c", ok}}), "2 serveurs bloques",
         "Prerequis verifies : 3 serveurs"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.sum.status_text(), QString::fromUtf8(c.status));
        EXPECT_EQ(c.sum.message().section(QLatin1Char('\n'), 0, 0),
                  QString::fromUtf8(c.first_line));
    }
    EXPECT_EQ(prereq_start_text(1), "Prerequis : 1 serveur a verifier...");
    EXPECT_EQ(prereq_start_text(3), "Prerequis : 3 serveurs a verifier...");
}

// Letter case is ignored both in the environment name and in the leading v of a virtual machine's
// name.
TEST(PrereqRules, MethodAndVmName) {
    EXPECT_EQ(prereq_method("PRODUCTION"), "PSMP");
    EXPECT_EQ(prereq_method("Recette"), "cle SSH");
    EXPECT_TRUE(named_as_vm("Vsrv01"));
    EXPECT_TRUE(named_as_vm("vsrv01"));
    EXPECT_FALSE(named_as_vm("psrv01"));
}

} // namespace
