// The French texts of a reading (patch log line, servers' column and its order) and the estate's
// list of pending advisories.
#include <gtest/gtest.h>

#include "core/advisories/advisory_texts.h"
#include "core/advisories/estate_advisories.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// A readable reading with `pending` updates, `counts` of them covered by security advisories
// (one advisory per severity counted), `cves` distinct CVE ids and a kernel or not.
AdvisoryReading reading(int pending, SecurityCounts counts = {}, int cves = 0,
                        bool kernel = false) {
    // The helper fills the lists by hand and lets finish_reading work on them at the end, so a
    // case only states its numbers. Nothing here stores `counts` in the reading: they show up only
    // as advisories and their packages.
    AdvisoryReading r;
    r.family = "dnf";
    r.pending = pending;
    // Most urgent first, so the first advisory of the reading is the one with the highest severity
    // counted.
    const std::pair<Severity, int> per[] = {{Severity::Critical, counts.critical},
                                            {Severity::Important, counts.important},
                                            {Severity::Moderate, counts.moderate},
                                            {Severity::Low, counts.low},
                                            {Severity::Unknown, counts.unknown}};
    // Runs on across the severities, so no two packages share a name: with 1 critical and 3
    // important, the critical one is p0 and the important ones are p1 to p3.
    int n = 0;
    for (const auto& [severity, count] : per) {
        Advisory a{
            "RHSA-2023:" + severity_name(severity), AdvisoryType::Security, severity, {}, {}};
        // Each covered update appears twice: with version and release in the advisory's packages,
        // and as plain name.arch in the updates, joined by the same p number.
        for (int i = 0; i < count; ++i, ++n) {
            a.packages << QStringLiteral("p%1-1.0-1.el9.x86_64").arg(n);
            r.updates << QStringLiteral("p%1.x86_64").arg(n);
        }
        // A severity with a count of zero leaves no advisory behind.
        if (count)
            r.advisories << a;
    }
    // The updates no advisory covers make up the rest: 42 pending with 5 covered adds q5 to q41.
    // If the counts reach `pending` or pass it, nothing is added.
    for (int i = n; i < pending; ++i)
        r.updates << QStringLiteral("q%1.noarch").arg(i);
    // CVE ids live on an advisory, so a reading without security updates gets a bugfix one to
    // carry them. That is how reading(3, {}, 2) has 2 CVEs and no security count.
    if (cves) {
        if (r.advisories.isEmpty())
            r.advisories << Advisory{"RHBA-2023:1", AdvisoryType::Bugfix, Severity::None, {}, {}};
        for (int i = 0; i < cves; ++i)
            r.advisories[0].cves << QStringLiteral("CVE-2023-%1").arg(1000 + i);
    }
    r.kernel_pending = kernel;
    // Comes last, once the lists and the kernel flag are complete.
    finish_reading(r);
    return r;
}

// An empty `pending` means that even the count is unknown; a number means that the updates were
// counted but their advisories could not be read.
AdvisoryReading unreadable(std::optional<int> pending, const QString& cause) {
    AdvisoryReading r;
    r.pending = pending;
    r.unreadable = cause;
    return r;
}

TEST(AdvisoryTexts, LogLine) {
    // The brackets name critical and important updates only, while the total takes in every
    // severity: 1 + 3 + 1 moderate gives 5. With neither of the two, as in the case of 7 updates,
    // there are no brackets at all.
    const struct {
        AdvisoryReading r;
        QString line;
    } cases[] = {
        {reading(42, {.critical = 1, .important = 3, .moderate = 1}, 17, true),
         "📦 42 mises à jour dont 5 de sécurité (1 critique, 3 importantes) — 17 CVE — noyau"},
        {reading(0), "📦 aucune mise à jour"},
        {reading(1), "📦 1 mise à jour"},
        {reading(1, {.important = 1}, 1),
         "📦 1 mise à jour dont 1 de sécurité (1 importante) — 1 CVE"},
        {reading(12, {.critical = 2}), "📦 12 mises à jour dont 2 de sécurité (2 critiques)"},
        {reading(7, {.moderate = 2, .low = 1, .unknown = 1}, 0, true),
         "📦 7 mises à jour dont 4 de sécurité — noyau"},
        {reading(3, {}, 2), "📦 3 mises à jour — 2 CVE"},
        {unreadable(std::nullopt, "délai dépassé : yum check-update"),
         "📦 avis illisibles : délai dépassé : yum check-update"},
        {unreadable(9, "aucun avis publié pour ces mises à jour"),
         "📦 9 mises à jour — avis illisibles : aucun avis publié pour ces mises à jour"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(advisories_log_line(c.r), c.line);
    EXPECT_EQ(advisories_unreadable_text("sudo refusé"), "avis illisibles : sudo refusé");
}

TEST(AdvisoryTexts, ColumnText) {
    // The column is shorter than the log line: only critical updates get brackets, and the cause
    // of an unreadable reading is left out. A server not yet read shows nothing, which differs
    // from the "0" of one that is up to date.
    const struct {
        std::optional<AdvisoryReading> r;
        QString text;
    } cases[] = {
        {std::nullopt, ""},
        {reading(42, {.critical = 1, .important = 3, .moderate = 1}), "42 · 🔒 5 (1 crit.)"},
        {reading(42, {.important = 3}), "42 · 🔒 3"},
        {reading(42), "42"},
        {reading(0), "0"},
        {unreadable(std::nullopt, "x"), "avis illisibles"},
        {unreadable(4, "x"), "4 · avis illisibles"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(advisories_column_text(c.r), c.text);
}

// Sorted by the key, most urgent first: severity, then how many of that severity, then the
// security count, then the count; unreadable readings after the readable ones, unread last.
TEST(AdvisoryTexts, SortKeyOrdersBySeverityThenCount) {
    // The numbers are chosen to pull against the order: 9000 updates with one low stay below 10
    // with one moderate, and 80 updates with 4 security ones stay below 50 with 10.
    const std::vector<std::pair<QString, std::optional<AdvisoryReading>>> expected_order = {
        {"2 critical", reading(5, {.critical = 2})},
        {"1 critical, many important", reading(300, {.critical = 1, .important = 90})},
        {"1 critical", reading(3, {.critical = 1})},
        {"important, more security", reading(50, {.important = 4, .low = 6})},
        {"important", reading(80, {.important = 4})},
        {"moderate", reading(10, {.moderate = 1})},
        {"low", reading(9000, {.low = 1})},
        {"unknown severity", reading(2, {.unknown = 1})},
        {"many updates, no security", reading(400)},
        {"few updates", reading(3)},
        {"up to date", reading(0)},
        {"unreadable", unreadable(5, "x")},
        {"not read", std::nullopt},
    };
    // A fixed shuffle, so a failure repeats identically on the next run.
    auto shuffled = expected_order;
    std::reverse(shuffled.begin(), shuffled.end());
    std::rotate(shuffled.begin(), shuffled.begin() + 5, shuffled.end());
    // A larger key is more urgent, hence the descending order. The stable sort leaves equal keys
    // in their shuffled order, so a tie between the two first entries would show as a wrong order.
    std::stable_sort(shuffled.begin(), shuffled.end(), [](const auto& a, const auto& b) {
        return advisories_sort_key(a.second) > advisories_sort_key(b.second);
    });
    QStringList got, want;
    for (const auto& e : shuffled)
        got << e.first;
    for (const auto& e : expected_order)
        want << e.first;
    EXPECT_EQ(got, want);
}

// Severity::None stands for a bugfix advisory here; any other severity, Unknown included, makes it
// a security one.
Advisory advisory(const QString& id, Severity s, QStringList cves = {}) {
    return {id, s == Severity::None ? AdvisoryType::Bugfix : AdvisoryType::Security, s, {}, cves};
}

TEST(EstateAdvisories, EachAdvisoryOnceWithItsServersSortedBySeverityThenServers) {
    auto server = [](const QString& name, QList<Advisory> advisories) {
        AdvisoryReading r;
        r.pending = 1;
        r.advisories = advisories;
        return ServerAdvisories{name, r};
    };
    AdvisoryReading broken;
    broken.unreadable = "sudo refusé";
    // The servers are deliberately out of name order, and RHSA-1 comes with overlapping CVE lists,
    // so both the sorting and the merging are put to the test.
    const QList<ServerAdvisories> servers{
        server("srv03", {advisory("RHSA-1", Severity::Important, {"CVE-1", "CVE-2"}),
                         advisory("RHSA-2", Severity::Critical, {"CVE-3"}),
                         advisory("RHBA-9", Severity::None)}),
        server("srv01",
               {advisory("RHSA-1", Severity::Important, {"CVE-2", "CVE-4"}),
                advisory("RHSA-3", Severity::Important), advisory("RHSA-4", Severity::Low)}),
        server("srv02", {advisory("RHSA-3", Severity::Important), advisory("RHSA-4", Severity::Low),
                         advisory("RHSA-1", Severity::Important)}),
        server("srv04", {advisory("RHSA-4", Severity::Low)}),
        {"srv05", broken},
    };
    const EstateAdvisories e = estate_advisories(servers, true);
    // RHSA-1 precedes RHSA-3 at equal severity because it touches three servers against two.
    // RHSA-4 also touches three but stays last, since severity counts first. RHBA-9 is absent
    // because only security advisories were asked for.
    const QList<EstateAdvisory> expected{
        {"RHSA-2", AdvisoryType::Security, Severity::Critical, {"CVE-3"}, {"srv03"}},
        {"RHSA-1",
         AdvisoryType::Security,
         Severity::Important,
         {"CVE-1", "CVE-2", "CVE-4"},
         {"srv01", "srv02", "srv03"}},
        {"RHSA-3", AdvisoryType::Security, Severity::Important, {}, {"srv01", "srv02"}},
        {"RHSA-4", AdvisoryType::Security, Severity::Low, {}, {"srv01", "srv02", "srv04"}},
    };
    EXPECT_EQ(e.advisories, expected);
    EXPECT_EQ(e.unreadable, QStringList{"srv05"});
    // With every type, the bugfix advisory comes last.
    const EstateAdvisories all = estate_advisories(servers, false);
    // Stops the test on a wrong size, since last() must not be called on an empty list.
    ASSERT_EQ(all.advisories.size(), 5);
    EXPECT_EQ(all.advisories.last().id, "RHBA-9");
}

// Two readings that disagree on an advisory's severity: the estate keeps the more urgent.
TEST(EstateAdvisories, MostUrgentSeverityKept) {
    // The milder severity is read first, so keeping whichever came first would fail.
    AdvisoryReading a, b;
    a.advisories = {advisory("RHSA-7", Severity::Moderate)};
    b.advisories = {advisory("RHSA-7", Severity::Critical)};
    const EstateAdvisories e = estate_advisories({{"x", a}, {"y", b}}, true);
    ASSERT_EQ(e.advisories.size(), 1);
    EXPECT_EQ(e.advisories[0].severity, Severity::Critical);
}

} // namespace
