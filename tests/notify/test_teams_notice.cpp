/*
 * Checks the Teams notices from the choice of route to the file on disk. plan_teams_notice
 * combines route, message and file name into a TeamsNotice, or gives nothing when no notice is
 * due; write_teams_notice then writes it, and the async form reports through a callback. The first
 * tests take these parts one by one, the later ones write real files under a temporary folder of
 * their own.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>

#include "../patching/qt_print.h"
#include "core/notify/teams_notice.h"
#include "core/workbook/server_record.h"
#include "support/test_files.h"

namespace {

ServerRecord record(const QString& server, const QString& domain, const QString& env) {
    ServerRecord r;
    r.server = server;
    r.domain = domain;
    r.env = env;
    return r;
}

// `name` becomes part of the test name, so GoogleTest needs it unique and made of letters, digits
// or underscores. An unset `route` means no notice.
struct RouteCase {
    const char* name;
    QString server;
    QString domain;
    QString env;
    QString type;
    std::optional<QString> route;
};

class TeamsRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(TeamsRoute, Choice) {
    const RouteCase& c = GetParam();
    EXPECT_EQ(_get_teams_route(record(c.server, c.domain, c.env), c.type), c.route);
}

// The order of the rules shows in the pairs: reboot and revert go to dsi_general even for VRHBST01
// in Viro Rodav. For debut and fin the server name comes before the environment, so vrbst02 in
// Recette gives fl_bst where vrapp01 gives fl_horsprod. "Production DR" is not taken as
// Production.
INSTANTIATE_TEST_SUITE_P(
    Table, TeamsRoute,
    ::testing::Values(
        RouteCase{"RebootAnyDomain", "fin01", "Finance", "Recette", "reboot", "dsi_general"},
        RouteCase{"RebootViroRodav", "VRHBST01", "Viro Rodav", "Production", "reboot",
                  "dsi_general"},
        RouteCase{"RevertAnyDomain", "fin01", "Finance", "Production", "revert", "dsi_general"},
        RouteCase{"RevertViroRodav", "vrapp01", "Viro Rodav", "Production", "revert",
                  "dsi_general"},
        RouteCase{"ViroRodavBstDebut", "vrHBSt01", "VIRO RODAV", "Production", "debut", "fl_bst"},
        RouteCase{"ViroRodavBstFin", "vrbst02", "Flux Viro Rodav", "Recette", "fin", "fl_bst"},
        RouteCase{"ViroRodavProd", "vrapp01", "Viro Rodav", "Production", "debut", "fl_prod"},
        RouteCase{"ViroRodavProdDr", "vrapp01", "Viro Rodav", "Production DR", "fin",
                  "fl_horsprod"},
        RouteCase{"ViroRodavRecette", "vrapp01", "Viro Rodav", "Recette", "debut", "fl_horsprod"},
        RouteCase{"PeageAccentedCapitals", "pg01", "PÉAGE Nord", "Production", "debut", "peage"},
        RouteCase{"PeageAccented", "pg01", "Péage Nord", "Recette", "fin", "peage"},
        RouteCase{"PeagePlain", "pg01", "peage sud", "Recette", "fin", "peage"},
        RouteCase{"OtherDomainDebut", "fin01", "Finance", "Production", "debut", std::nullopt},
        RouteCase{"OtherDomainFin", "fin01", "Finance", "Production", "fin", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The name gets one capital and the rest in lower case, accents included: oPS-NORD gives Ops-nord,
// with a small letter after the hyphen. An empty name falls back to Brevik, an unknown type to an
// empty text.
TEST(TeamsMessage, TextsAndOperatorName) {
    EXPECT_EQ(_format_teams_msg("srv01", "debut", "oPS-NORD"),
              "[BREVIK] : Intervenant(Ops-nord) => Début d'intervention sur srv01");
    EXPECT_EQ(_format_teams_msg("srv01", "fin", "admin"),
              "[BREVIK] : Intervenant(Admin) => Fin d'intervention sur srv01");
    EXPECT_EQ(_format_teams_msg("srv01", "reboot", ""),
              "[BREVIK] : Intervenant(Brevik) => Reboot suite MAJ de srv01");
    EXPECT_EQ(_format_teams_msg("srv01", "reboot", "éLODIE"),
              "[BREVIK] : Intervenant(Élodie) => Reboot suite MAJ de srv01");
    EXPECT_EQ(_format_teams_msg("srv01", "revert", "oPS-NORD"),
              "[BREVIK] : Intervenant(Ops-nord) => Reboot suite retour snapshot de srv01");
    EXPECT_EQ(_format_teams_msg("srv01", "autre", "admin"), "");
}

// Each slash or backslash becomes an underscore and dots stay, so "../../evil" turns into
// ".._.._evil", a single name without folders.
TEST(TeamsFileName, PatternAndSanitising) {
    const QDateTime when(QDate(2024, 3, 5), QTime(7, 8, 9));
    EXPECT_EQ(teams_notice_file_name("debut", "srv01", when), "debut_srv01_20240305_070809.txt");
    EXPECT_EQ(teams_notice_file_name("fin", "", when), "fin_unknown_20240305_070809.txt");
    EXPECT_EQ(teams_notice_file_name("reboot", "../../evil", when),
              "reboot_.._.._evil_20240305_070809.txt");
    EXPECT_EQ(teams_notice_file_name("debut", "..\\..\\x/y", when),
              "debut_.._.._x_y_20240305_070809.txt");
}

TEST(TeamsPlan, Rules) {
    const ServerRecord vr = record("vrapp01", "Viro Rodav", "Production");
    const QDateTime when(QDate(2024, 3, 5), QTime(23, 59, 1));
    // The base folder is trimmed before the route is added. A patcher made of blanks counts as
    // none, so "admin" signs; in the next plan " oPS-NORD " is trimmed and wins over it.
    const auto n = plan_teams_notice(vr, "debut", false, "  /base/notices ", "  ", "admin", when);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->folder, "/base/notices/fl_prod");
    EXPECT_EQ(n->file_name, "debut_vrapp01_20240305_235901.txt");
    EXPECT_EQ(n->message, "[BREVIK] : Intervenant(Admin) => Début d'intervention sur vrapp01");

    const auto p = plan_teams_notice(vr, "fin", false, "/b", " oPS-NORD ", "admin", when);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->message, "[BREVIK] : Intervenant(Ops-nord) => Fin d'intervention sur vrapp01");

    // Dry run: nothing of any type.
    for (const char* type : {"debut", "fin", "reboot", "revert"})
        EXPECT_FALSE(plan_teams_notice(vr, type, true, "/b", "", "admin", when)) << type;
    EXPECT_FALSE(plan_teams_notice(vr, "debut", false, "   ", "", "admin", when));
    EXPECT_FALSE(plan_teams_notice(vr, "autre", false, "/b", "", "admin", when));
    EXPECT_FALSE(plan_teams_notice(record("x", "Finance", "Production"), "debut", false, "/b", "",
                                   "admin", when));

    // A record without a server name: "unknown" in the file name, empty in the text.
    const auto u =
        plan_teams_notice(record("", "Finance", ""), "reboot", false, "/b", "", "admin", when);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->file_name, "reboot_unknown_20240305_235901.txt");
    EXPECT_EQ(u->message, "[BREVIK] : Intervenant(Admin) => Reboot suite MAJ de ");
}

TEST(TeamsWrite, CreatesMissingFoldersAndWritesTheMessageOnly) {
    QTemporaryDir tmp;
    const QString base = tmp.filePath("not/yet/there");
    // The time is left to its default, so the test can't know the stamp and matches the file name
    // by pattern.
    const auto n =
        plan_teams_notice(record("pg01", "Péage", "Recette"), "debut", false, base, "", "élodie");
    ASSERT_TRUE(n.has_value());

    std::promise<bool> done;
    write_teams_notice_async(*n, [&](bool ok) { done.set_value(ok); });
    auto f = done.get_future();
    // No event loop runs during this wait, so the callback has to come without one. The limit
    // turns a missing answer into a failure instead of a hang.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(f.get());

    const QStringList files = QDir(base + "/peage").entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression("^debut_pg01_\\d{8}_\\d{6}\\.txt$").match(files[0]).hasMatch());
    // UTF-8 without byte-order mark, no line end.
    EXPECT_EQ(read_file(base + "/peage/" + files[0], "<missing>"),
              QString("[BREVIK] : Intervenant(Élodie) => Début d'intervention sur pg01").toUtf8());

    // Same name again: replaced, not appended.
    TeamsNotice again = *n;
    again.file_name = files[0];
    // Shorter than the first message, so any text left from it would show.
    again.message = "x";
    EXPECT_TRUE(write_teams_notice(again));
    EXPECT_EQ(read_file(base + "/peage/" + files[0], "<missing>"), "x");
}

TEST(TeamsWrite, ANoticeAppearsWholeOrNotAtAll) {
    QTemporaryDir tmp;
    const QString folder = tmp.filePath("peage");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/fin_pg01_20250304_143502.txt";
    ASSERT_TRUE(write_file(path, "earlier notice"));
    // The sync client is reading the file of the same name when the new notice is written: it
    // goes on reading the earlier one whole, and the next look finds the new one whole.
    QFile sync_client(path);
    // Held open across the write: truncating the file in place would change what this handle
    // reads, while replacing it leaves the old content to the open file.
    ASSERT_TRUE(sync_client.open(QIODevice::ReadOnly));

    EXPECT_TRUE(write_teams_notice(TeamsNotice{folder, "fin_pg01_20250304_143502.txt", "new"}));
    EXPECT_EQ(sync_client.readAll(), "earlier notice");
    EXPECT_EQ(read_file(path, "<missing>"), "new");
    // Hidden entries are listed too, so a temporary file left by the write would fail here.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"fin_pg01_20250304_143502.txt"});
}

TEST(TeamsWrite, TraversalNamesStayInsideTheRouteFolder) {
    QTemporaryDir tmp;
    const QString base = tmp.filePath("sp");
    QStringList written;
    // The plan replaces the separators, and even ".." ends up between "fin_" and the time stamp,
    // where it no longer means the parent folder.
    for (const char* name : {"../../escape", "..\\..\\up", "..", "a/../../b", "/etc/x"}) {
        const auto n = plan_teams_notice(record(name, "Viro Rodav", "Recette"), "fin", false, base,
                                         "", "admin");
        ASSERT_TRUE(n.has_value()) << name;
        EXPECT_TRUE(write_teams_notice(*n)) << name;
        written << n->file_name;
    }
    // Every file landed directly in the route folder, nothing anywhere else.
    written.sort();
    EXPECT_EQ(QDir(base + "/fl_horsprod").entryList(QDir::Files, QDir::Name), written);
    // A file written one level too high would show in this list, two levels too high in the next.
    EXPECT_EQ(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"fl_horsprod"});
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"sp"});

    // A file name that still tries to leave the folder is refused.
    EXPECT_FALSE(write_teams_notice(TeamsNotice{base + "/fl_bst", "../out.txt", "m"}));
    EXPECT_FALSE(QFile::exists(base + "/out.txt"));
}

TEST(TeamsWrite, FailuresAreSilent) {
    QTemporaryDir tmp;
    // A regular file in the path makes folder creation fail whatever the user's rights, even for
    // root.
    QFile blocker(tmp.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The base "folder" is a file: no folder can be made, nothing is thrown.
    EXPECT_FALSE(write_teams_notice(TeamsNotice{tmp.filePath("file/peage"), "a.txt", "m"}));
}

} // namespace
