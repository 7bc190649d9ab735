// Counting, table rows, text lines and the two export formats, computed without widgets.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "core/base/csv_field.h"
#include "core/reports/report_exports.h"
#include "core/reports/report_model.h"
#include "patching/qt_print.h"
#include "reports/report_test_entries.h"
#include "support/test_files.h"

namespace {

// ---- table rows and text lines --------------------------------------------------------------

struct RowCase {
    // Printed by PrintTo to tell which case failed.
    const char* label;
    ServerRecord entry;
    QStringList row;   // the table row's values
    // May disagree with the text report's tag: a patched server awaiting a reboot is "patched" in
    // the table but "warn" in the text.
    QString row_tag;   // its tag
    // One line for the server, plus a second one when the record has a detail.
    QStringList lines; // the entry's lines in the text report
    QStringList tags;  // their tags
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RowCase; otherwise a failure would dump the bytes of the struct.
void PrintTo(const RowCase& c, std::ostream* os) {
    *os << c.label;
}

// Both cuts, at 60 and at 80 characters, fall within the first 150 letters, so the expected texts
// are plain runs of "a".
const QString DETAIL_200 = QString(150, QLatin1Char('a')) + QString(50, QLatin1Char('b'));
// Like DETAIL_200, it must stay above ROW_CASES: globals of one source file are initialised in the
// order they are written, and the table reads both.
const QString NAME_40 = QStringLiteral("srv-a-very-long-server-name-0123456789ab");

// The cases pin two different orders of precedence. In the table a failure wins, then patched, up
// to date, pending reboot, and "ok" for the rest. In the text a pending reboot wins and gives
// "warn", even on a failed connection, then failure gives "ko", and the rest "ok". A text line is
// two spaces, the name padded to 35, the status to 12 and the patch status to 16, each followed by
// a space, then REBOOT or nothing, so lines without a reboot keep their trailing spaces.
const RowCase ROW_CASES[] = {
    {"connection failed, reboot flag left from an earlier run",
     entry("srv-down", "AUTH_KO", "KO", "Connexion impossible", true),
     {"srv-down", "Recette", "Infra", "OUI", "OK", "AUTH_KO", "KO", "OUI", "Connexion impossible"},
     "ko",
     {"  srv-down                            AUTH_KO      KO               REBOOT",
      "    → Connexion impossible"},
     {"warn", "info"}},
    {"connection failed",
     entry("srv-down", "AUTH_KO", "KO", "Connexion impossible"),
     {"srv-down", "Recette", "Infra", "OUI", "OK", "AUTH_KO", "KO", "—", "Connexion impossible"},
     "ko",
     {"  srv-down                            AUTH_KO      KO               ",
      "    → Connexion impossible"},
     {"ko", "info"}},
    {"patched with reboot: patched in the table, reboot in the text",
     entry("srv-p", "OK", "PATCHED", "Packages mis a jour", true),
     {"srv-p", "Recette", "Infra", "OUI", "OK", "OK", "PATCHED", "OUI", "Packages mis a jour"},
     "patched",
     {"  srv-p                               OK           PATCHED          REBOOT",
      "    → Packages mis a jour"},
     {"warn", "info"}},
    {"patched",
     entry("srv-p", "OK", "PATCHED", "Packages mis a jour"),
     {"srv-p", "Recette", "Infra", "OUI", "OK", "OK", "PATCHED", "—", "Packages mis a jour"},
     "patched",
     {"  srv-p                               OK           PATCHED          ",
      "    → Packages mis a jour"},
     {"ok", "info"}},
    {"up to date on a physical machine without snapshot",
     entry("srv-u", "OK", "UP_TO_DATE", "Deja a jour", false, false, true),
     {"srv-u", "Recette", "Infra", "OUI", "PHY", "OK", "UP_TO_DATE", "—", "Deja a jour"},
     "uptodate",
     {"  srv-u                               OK           UP_TO_DATE       ", "    → Deja a jour"},
     {"ok", "info"}},
    {"updates available and a reboot pending, no snapshot, no approval, no detail",
     [] {
         // The approval has no parameter in entry(), so it is set afterwards. The empty detail
         // must leave out the arrow line altogether, not print an empty one.
         ServerRecord r = entry("srv-d", "OK", "UPDATE_AVAIL", "", true, false);
         r.accord = QStringLiteral("non");
         return r;
     }(),
     {"srv-d", "Recette", "Infra", "NON", "—", "OK", "UPDATE_AVAIL", "OUI", ""},
     "reboot",
     {"  srv-d                               OK           UPDATE_AVAIL     REBOOT"},
     {"warn"}},
    {"updates available",
     entry("srv-d", "OK", "UPDATE_AVAIL", "openssl.x86_64 1:1.0.2k"),
     {"srv-d", "Recette", "Infra", "OUI", "OK", "OK", "UPDATE_AVAIL", "—",
      "openssl.x86_64 1:1.0.2k"},
     "ok",
     {"  srv-d                               OK           UPDATE_AVAIL     ",
      "    → openssl.x86_64 1:1.0.2k"},
     {"ok", "info"}},
    {"reached, update failed: shown as a failure, as the run's summary counts it",
     entry("srv-t", "OK", "KO", "TIMEOUT"),
     {"srv-t", "Recette", "Infra", "OUI", "OK", "OK", "KO", "—", "TIMEOUT"},
     "ko",
     {"  srv-t                               OK           KO               ", "    → TIMEOUT"},
     {"ko", "info"}},
    {"a 40-character name pushes the other columns 5 characters to the right",
     entry(NAME_40, "OK", "UP_TO_DATE", ""),
     {NAME_40, "Recette", "Infra", "OUI", "OK", "OK", "UP_TO_DATE", "—", ""},
     "uptodate",
     {"  " + NAME_40 + " OK           UP_TO_DATE       "},
     {"ok"}},
    {"a 200-character detail: 60 in the table, 80 in the text",
     entry("srv-l", "OK", "PATCHED", DETAIL_200),
     {"srv-l", "Recette", "Infra", "OUI", "OK", "OK", "PATCHED", "—", QString(60, 'a')},
     "patched",
     {"  srv-l                               OK           PATCHED          ",
      "    → " + QString(80, 'a')},
     {"ok", "info"}},
    {"empty fields show as empty or ?",
     [] {
         // Both statuses are cleared explicitly so that the case does not depend on what a new
         // record starts with. A missing status shows as ? and is tagged as a failure, and a
         // missing approval reads as NON.
         ServerRecord r;
         r.status.clear();
         r.patch_status.clear();
         return r;
     }(),
     {"", "", "", "NON", "—", "?", "?", "—", ""},
     "ko",
     {"                                      ?            ?                "},
     {"ko"}},
};

// Needs no state of its own; it exists to carry the case as the test's parameter.
class ReportRows : public testing::TestWithParam<RowCase> {};

// Checks one record through both views, the table row and the text report, so that their separate
// rules for tags are seen side by side.
TEST_P(ReportRows, TableRowAndTextLines) {
    const RowCase& c = GetParam();
    const ReportRow row = report_row(c.entry);
    EXPECT_EQ(row.values, c.row);
    EXPECT_EQ(row.tag, c.row_tag);

    // The entry's lines sit between the column rule and the closing empty line.
    const QList<ReportLine> all = report_lines({c.entry}, {});
    // Ten lines come first: six of heading, the summary, an empty line, the column titles and
    // their rule. Two close the report, an empty line and the double rule. A record with a detail
    // thus gives 10 + 2 + 2 = 14 lines. It has to be an ASSERT, because the loop below indexes by
    // this count.
    ASSERT_EQ(all.size(), 10 + c.lines.size() + 2);
    QStringList texts, tags;
    for (qsizetype i = 10; i < 10 + c.lines.size(); ++i) {
        texts << all[i].text;
        tags << all[i].tag;
    }
    EXPECT_EQ(texts, c.lines);
    EXPECT_EQ(tags, c.tags);
}

// Each case becomes a test of its own under the name Entries/ReportRows, which is why the plain
// TEST below can reuse the suite name.
INSTANTIATE_TEST_SUITE_P(Entries, ReportRows, testing::ValuesIn(ROW_CASES));

TEST(ReportRows, FortyCharacterNameMovesTheStatusColumn) {
    const QList<ReportLine> lines = report_lines(
        {entry("srv-x", "OK", "PATCHED", ""), entry(NAME_40, "OK", "PATCHED", "")}, {});
    // Two spaces, the name padded to 35 and one space put the status at 2 + 35 + 1 = 38.
    EXPECT_EQ(lines[10].text.indexOf("OK"), 38);
    // The name is longer than its column and is not cut, so the status starts at 2 + 40 + 1 = 43.
    EXPECT_EQ(lines[11].text.indexOf(" OK ") + 1, 43);
    // The whole difference is the 5 characters the name overflows by, so the columns after it keep
    // their widths.
    EXPECT_EQ(lines[11].text.size(), lines[10].text.size() + 5);
}

// The whole text report of a small run, line by line with its tags.
TEST(ReportText, SmallRun) {
    // The last record has no detail and so adds one line where the others add two.
    const ResultList results{entry("srv-web01", "OK", "PATCHED", "Packages mis a jour", true),
                             entry("srv-db02", "AUTH_KO", "KO", "Connexion impossible"),
                             entry("srv-app03", "OK", "UP_TO_DATE", "")};
    // The file name has a space at each end on purpose: the report must print it as given, without
    // trimming.
    const ReportHeading heading{7, QDateTime(QDate(2025, 2, 12), QTime(14, 35, 2)),
                                QStringLiteral(" C:/Planning/patch 2025.xlsx "),
                                QStringLiteral("Ops-nord")};
    const QString eq(70, '=');
    const QList<std::pair<QString, QString>> expected{
        {eq, "title"},
        {"  RAPPORT PATCHING — Semaine 7 — 2025-02-12 14:35:02", "title"},
        {"  Fichier :  C:/Planning/patch 2025.xlsx ", "info"},
        {"  Intervenant : Ops-nord", "info"},
        {eq, "title"},
        {"", "info"},
        {"  RESUME : 3 traites | 2 OK | 1 patches | 1 reboot | 1 KO", "info"},
        {"", "info"},
        {"  SERVEUR                             STATUT       PATCH            REBOOT", "title"},
        {"  " + QString(66, '-'), "info"},
        {"  srv-web01                           OK           PATCHED          REBOOT", "warn"},
        {"    → Packages mis a jour", "info"},
        {"  srv-db02                            AUTH_KO      KO               ", "ko"},
        {"    → Connexion impossible", "info"},
        {"  srv-app03                           OK           UP_TO_DATE       ", "ok"},
        {"", "info"},
        {eq, "title"},
    };
    // Text and tag are paired so that a single comparison covers wording, tags, order and number
    // of lines.
    QList<std::pair<QString, QString>> got;
    for (const ReportLine& l : report_lines(results, heading))
        got.append({l.text, l.tag});
    EXPECT_EQ(got, expected);
}

// ---- counters --------------------------------------------------------------------------------

TEST(ReportCounters, CountsOverAMixedRun) {
    // Reached and not failed are a, b, c and f, which makes 4. The failures are d, never reached,
    // and e, reached but with a failed update. The reboot count takes a, d and f, so a flag on a
    // failed connection still counts.
    const ResultList results{entry("a", "OK", "PATCHED", "", true),
                             entry("b", "OK", "PATCHED", ""),
                             entry("c", "OK", "UP_TO_DATE", ""),
                             entry("d", "AUTH_KO", "KO", "Connexion impossible", true),
                             entry("e", "OK", "KO", "TIMEOUT"),
                             entry("f", "OK", "UPDATE_AVAIL", "x", true)};
    const ReportCounters c = count_report(results);
    EXPECT_EQ(c.total, 6);
    EXPECT_EQ(c.ok, 4);
    EXPECT_EQ(c.patched, 2);
    EXPECT_EQ(c.uptodate, 1);
    EXPECT_EQ(c.reboot, 3);
    EXPECT_EQ(c.ko, 2);
    // Holds because a server with status OK and patch status KO, like e, counts as a failure and
    // not as OK as well.
    EXPECT_EQ(c.ok + c.ko, c.total);
    // An empty run must give zeros and not fail.
    const ReportCounters none = count_report({});
    EXPECT_EQ(none.total + none.ok + none.ko + none.reboot, 0);
}

// ---- CSV -------------------------------------------------------------------------------------

TEST(ResultsCsv, ExactBytes) {
    // The comma in the application name forces quotes around that field alone; its neighbours stay
    // bare.
    ServerRecord phys = entry("srv-b", "OK", "UP_TO_DATE", "Deja a jour", false, false, true);
    phys.app = QStringLiteral("Caisse, Web");
    phys.accord = QStringLiteral("non");
    // The detail of the first record holds quotes, so it is wrapped and each inner quote doubled,
    // while its colon and bar need nothing. Row order follows the list, and the last row ends with
    // a line break too.
    const QByteArray csv = results_csv(
        {entry("srv-a", "OK", "PATCHED", "openssl: 1.0 -> 2.0 | curl: \"7\" -> 8", true), phys,
         entry("srv-c", "AUTH_KO", "KO", "Connexion impossible")});
    EXPECT_EQ(csv, QByteArray("server,env,domain,app,accord,status,patch_status,patch_detail,"
                              "reboot_required,snap_done,is_physical\r\n"
                              "srv-a,Recette,Infra,Portail,oui,OK,PATCHED,"
                              "\"openssl: 1.0 -> 2.0 | curl: \"\"7\"\" -> 8\",True,True,False\r\n"
                              "srv-b,Recette,Infra,\"Caisse, Web\",non,OK,UP_TO_DATE,Deja a jour,"
                              "False,False,True\r\n"
                              "srv-c,Recette,Infra,Portail,oui,AUTH_KO,KO,Connexion impossible,"
                              "False,True,False\r\n"));
}

// Two steps show in these cases. A first character of =, +, -, @, tab or carriage return gets an
// apostrophe in front; then a field holding the separator, a quote or a line break is wrapped in
// quotes. Hence "\r=1" ends up with the apostrophe inside the quotes, whereas a tab alone brings
// none. Just the first character matters: " =1" and "a=1-2+3@b" pass unchanged.
TEST(ResultsCsv, FieldQuoting) {
    const std::pair<QString, QString> cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {" spaced ; semi ", " spaced ; semi "},
        {"Péage ⚠", "Péage ⚠"},
        // What a spreadsheet would run as a formula is kept as text.
        {"=1+1", "'=1+1"},
        {"+33 1", "'+33 1"},
        {"-2", "'-2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\r=1", "\"'\r=1\""},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"a=1-2+3@b", "a=1-2+3@b"},
        {" =1", " =1"},
    };
    // The separator is an argument; with a comma, the field with semicolons stays unquoted.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(csv_field(in, QLatin1Char(',')), out) << in.toStdString();
}

// ---- DokuWiki --------------------------------------------------------------------------------

TEST(WikiPage, SmallRunExactText) {
    // The default snapshot and approval are turned off so that NON appears in both columns.
    ServerRecord nosnap = entry("srv-b", "OK", "UP_TO_DATE", "Deja a jour");
    nosnap.snap_done = false;
    nosnap.accord = QStringLiteral("non");
    // The time is passed in, which keeps the page fixed; its seconds are dropped in the generated
    // line. The detail texts given here must not reach the page.
    const QByteArray page = wiki_page({entry("srv-a", "OK", "PATCHED", "x", true), nosnap,
                                       entry("srv-c", "AUTH_KO", "KO", "Connexion impossible")},
                                      10, QDateTime(QDate(2025, 3, 4), QTime(14, 35, 2)));
    EXPECT_EQ(QString::fromUtf8(page),
              "====== Rapport Patching — Semaine 10 ======\r\n"
              "\r\n"
              "//Généré le 04/03/2025 14:35 — Torviq / VARNOR DSI-SOC//\r\n"
              "\r\n"
              "===== Résumé =====\r\n"
              "\r\n"
              "^ Serveurs traités ^ Patchés ^ Reboot requis ^ KO ^\r\n"
              "| 3 | 1 | 1 | 1 |\r\n"
              "\r\n"
              "===== Détail =====\r\n"
              "\r\n"
              "^ Serveur ^ Env ^ Statut ^ Patch ^ Reboot ^ Accord ^ Snapshot ^\r\n"
              "| srv-a | Recette | OK | PATCHED | ⚠ OUI | OUI | OUI |\r\n"
              "| srv-b | Recette | OK | UP_TO_DATE | NON | NON | NON |\r\n"
              "| srv-c | Recette | AUTH_KO | KO | NON | OUI | OUI |\r\n");
    // The page holds accented letters and symbols in UTF-8, yet must start directly with its
    // heading.
    EXPECT_FALSE(page.startsWith("\xEF\xBB\xBF"));
}

// A text holding a bar, a caret or %% is wrapped in %% marks so that DokuWiki reads it literally.
// Since %% would end that wrapping, each one inside is moved into a nowiki element between two
// wrapped pieces: "|%%|" gives a wrapped bar, the nowiki element, and another wrapped bar. Empty
// pieces are left out, as after "50%%". A line break becomes one space, with \r\n counted once and
// \n\n twice.
TEST(WikiPage, CellValues) {
    const std::pair<QString, QString> cases[] = {
        {"srv-a", "srv-a"},
        {"", ""},
        {"Péage ⚠", "Péage ⚠"},
        {"a|b", "%%a|b%%"},
        {"^head", "%%^head%%"},
        {"100%|", "%%100%|%%"},
        {"|%%|", "%%|%%<nowiki>%%</nowiki>%%|%%"},
        {"50%%", "%%50%%<nowiki>%%</nowiki>"},
        {"%%x%%", "<nowiki>%%</nowiki>%%x%%<nowiki>%%</nowiki>"},
        {"two\nlines", "two lines"},
        {"cr\rlf\r\nlf\n", "cr lf lf "},
        {"a\n\nb", "a  b"},
        {"</nowiki>%%|", "%%</nowiki>%%<nowiki>%%</nowiki>%%|%%"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(wiki_cell(in), out) << in.toStdString();
}

// The cells of one table row the way DokuWiki's lexer cuts them: "|" and "^" open cells,
// except inside %%…%% and <nowiki>…</nowiki>.
QStringList wiki_cells(const QString& line) {
    QStringList cells;
    QString cur;
    // Set at the first separator, which opens the row and closes no cell. Text before it is
    // dropped, and so is text after the last one, so eight separators give seven cells.
    bool started = false;
    for (qsizetype i = 0; i < line.size();) {
        // The marks count as an opening only when a closing pair follows; otherwise they are read
        // as ordinary characters. Comparing with 0 is enough, as a match cannot lie before i + 2
        // and a miss gives -1.
        if (line.mid(i, 2) == "%%" && line.indexOf("%%", i + 2) > 0) {
            const qsizetype end = line.indexOf("%%", i + 2);
            cur += line.mid(i + 2, end - i - 2);
            // Jumps past the closing pair, so separators between the marks are never seen as cell
            // borders.
            i = end + 2;
        } else if (line.mid(i, 8) == "<nowiki>" && line.indexOf("</nowiki>", i) > 0) {
            const qsizetype end = line.indexOf("</nowiki>", i);
            // 8 is the length of the opening tag, and the 9 below that of the closing one. The
            // content is copied as it stands, so %% inside is text here and opens nothing.
            cur += line.mid(i + 8, end - i - 8);
            i = end + 9;
        } else if (line[i] == '|' || line[i] == '^') {
            // Trimming removes the padding around each value, and with it any space the value
            // itself ended with.
            if (started)
                cells << cur.trimmed();
            started = true;
            cur.clear();
            ++i;
        } else {
            cur += line[i++];
        }
    }
    return cells;
}

// Writes awkward names and environments, then cuts the page back into cells with wiki_cells: a
// separator that escaped its wrapping would change the number of cells or shift their contents.
TEST(WikiPage, EveryRowHasTheHeadersCells) {
    ServerRecord odd = entry("srv|a", "OK", "PATCHED", "");
    odd.env = QStringLiteral("Re^cette|2");
    ServerRecord worse = entry("srv|%%b", "AUTH_KO", "KO", "");
    ServerRecord percent = entry("50%% disque", "OK", "PATCHED", "");
    percent.env = QStringLiteral("Pré|prod %%");
    // Mixes the three kinds of line break over three columns; each must become a space, or the row
    // would be cut in two.
    ServerRecord broken = entry("srv-d\r\nligne 2", "OK", "KO", "");
    broken.env = QStringLiteral("Recette\nbis\rter");
    broken.status = QStringLiteral("ÉCHEC\n");
    // The current time will do here, because the lines checked start at the table's header and
    // hold no date.
    const QString page =
        QString::fromUtf8(wiki_page({odd, worse, percent, broken, entry("srv-é", "OK", "KO", "")},
                                    3, QDateTime::currentDateTime()));
    // DokuWiki ends a table row at any line break.
    const QStringList lines = page.split(QRegularExpression("\r\n|\r|\n"));
    const qsizetype head =
        lines.indexOf("^ Serveur ^ Env ^ Statut ^ Patch ^ Reboot ^ Accord ^ Snapshot ^");
    ASSERT_GT(head, 0);
    // The header is at head, the rows at head + 1 to head + 5, and the empty string after the last
    // break at head + 6, hence a size of head + 7. A line break left in a value would raise it.
    // Later indexes depend on this check.
    ASSERT_EQ(lines.size(), head + 7) << page.toStdString(); // five rows, then the final break
    const QStringList header = wiki_cells(lines[head]);
    ASSERT_EQ(header.size(), 7);
    // One row is compared in its raw form, so that the escaping itself is pinned and not just what
    // wiki_cells makes of it.
    EXPECT_EQ(lines[head + 1], "| %%srv|a%% | %%Re^cette|2%% | OK | PATCHED | NON | OUI | OUI |");
    // These are the values as a reader sees them. For the second row the page holds "srv|"
    // wrapped, %% in a nowiki element, then "b" wrapped, and wiki_cells joins the three pieces
    // into srv|%%b again. The status with a final line break comes back without the space that
    // replaced it, because cells are trimmed.
    const QList<QStringList> rows{
        {"srv|a", "Re^cette|2", "OK", "PATCHED", "NON", "OUI", "OUI"},
        {"srv|%%b", "Recette", "AUTH_KO", "KO", "NON", "OUI", "OUI"},
        {"50%% disque", "Pré|prod %%", "OK", "PATCHED", "NON", "OUI", "OUI"},
        {"srv-d ligne 2", "Recette bis ter", "ÉCHEC", "KO", "NON", "OUI", "OUI"},
        {"srv-é", "Recette", "OK", "KO", "NON", "OUI", "OUI"},
    };
    for (qsizetype i = 0; i < rows.size(); ++i)
        EXPECT_EQ(wiki_cells(lines[head + 1 + i]), rows[i]) << lines[head + 1 + i].toStdString();
}

// ---- file names and writing ------------------------------------------------------------------

TEST(ExportFiles, NamesCarryTheWeekWithoutLeadingZero) {
    // Single-digit hour, minute and second show that the time is padded, 9:05:07 giving 090507,
    // while week 3 stays S3.
    const QDateTime t(QDate(2025, 1, 15), QTime(9, 5, 7));
    EXPECT_EQ(csv_file_name(3, t), "patch_S3_20250115_090507.csv");
    // The wiki name carries the day but no time, so two exports of the same week and day ask for
    // the same name and depend on numbering to stay apart.
    EXPECT_EQ(wiki_file_name(3, t), "patch_wiki_S3_20250115.txt");
    const QDateTime u(QDate(2025, 3, 4), QTime(14, 35, 2));
    EXPECT_EQ(csv_file_name(10, u), "patch_S10_20250304_143502.csv");
    // A dry run's table says so in its name only.
    EXPECT_EQ(csv_file_name(10, u, true), "patch_S10_20250304_143502_simulation.csv");
    // Leaving the flag out must mean a real run.
    EXPECT_EQ(csv_file_name(10, u, false), csv_file_name(10, u));
    EXPECT_EQ(wiki_file_name(10, u), "patch_wiki_S10_20250304.txt");
    // The path is cleaned first, so the check does not depend on doubled or trailing slashes.
    EXPECT_EQ(QDir::cleanPath(export_folder("/home/op")), "/home/op/Documents/patch_reports");
}

// Number 1 is the name itself and suffixes start at _2. The suffix goes before the last dot,
// except that a dot at the very start, as in .hidden, does not begin an extension.
TEST(ExportFiles, NumberedNamesKeepTheExtension) {
    const struct {
        const char* name;
        int n;
        const char* expected;
    } cases[] = {
        {"a.csv", 1, "a.csv"},
        {"a.csv", 2, "a_2.csv"},
        {"patch_wiki_S3_20250115.txt", 3, "patch_wiki_S3_20250115_3.txt"},
        {"patch_S3_20250115_090507.csv", 2, "patch_S3_20250115_090507_2.csv"},
        {"notes", 2, "notes_2"},
        {".hidden", 2, ".hidden_2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbered_export_name(c.name, c.n), c.expected) << c.name << " " << c.n;
}

TEST(ExportFiles, WritesWholeFileAndKeepsAnEarlierOneOfTheSameName) {
    QTemporaryDir home;
    const QString folder = export_folder(home.path());
    // Longer than the texts written later, so that even a partial overwrite of this file would
    // show in the final comparison.
    ExportOutcome first = write_export(folder, "a.csv", "first version, longer than the second");
    ASSERT_TRUE(first.ok()) << first.error.toStdString();
    EXPECT_EQ(QDir::fromNativeSeparators(first.path), folder + "/a.csv");
    EXPECT_TRUE(first.kept.isEmpty());
    // On the second pass both a.csv and a_2.csv are taken, so the search must go on to 3.
    for (const char* expected : {"a_2.csv", "a_3.csv"}) {
        const ExportOutcome again = write_export(folder, "a.csv", expected);
        ASSERT_TRUE(again.ok()) << again.error.toStdString();
        EXPECT_EQ(QDir::fromNativeSeparators(again.path), folder + "/" + expected);
        // Names the file first asked for, on both passes, and not the last numbered one that was
        // found taken.
        EXPECT_EQ(again.kept, "a.csv");
        EXPECT_EQ(read_file(folder + "/" + expected), expected);
    }
    EXPECT_EQ(read_file(folder + "/a.csv"), "first version, longer than the second");
    // Hidden files are listed too, so a working file left behind by an export would fail the test.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"a.csv", "a_2.csv", "a_3.csv"}));
}

// Exports started at the same moment each get a name of their own, and each file is whole.
TEST(ExportFiles, ExportsAtOnceNeverShareAName) {
    QTemporaryDir home;
    const QString folder = export_folder(home.path());
    constexpr int N = 8;
    // Sized before the threads start: each thread writes its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<ExportOutcome> outcomes(N);
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i)
        threads.emplace_back([&, i] {
            // Each thread writes its own digit 1000 times, so a file that was cut short or mixed
            // with another's data can be recognised.
            outcomes[i] = write_export(folder, "a.csv", QByteArray::number(i).repeated(1000));
        });
    // All threads are joined before the first ASSERT, since returning from the test with a
    // joinable thread would end the program. The join also makes the outcomes ready to read here.
    for (std::thread& t : threads)
        t.join();
    QSet<QString> paths;
    for (int i = 0; i < N; ++i) {
        ASSERT_TRUE(outcomes[i].ok()) << outcomes[i].error.toStdString();
        paths.insert(outcomes[i].path);
        EXPECT_EQ(read_file(QDir::fromNativeSeparators(outcomes[i].path)),
                  QByteArray::number(i).repeated(1000));
    }
    // A set drops duplicates, so N entries mean N different names.
    EXPECT_EQ(paths.size(), N);
    // N entries on disk, hidden ones and folders included, mean that nothing was left besides the
    // exports.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
              N);
}

TEST(ExportFiles, FolderThatCannotBeCreated) {
    QTemporaryDir home;
    // "Documents" is a file: the folder under it cannot exist.
    ASSERT_TRUE(write_file(home.filePath("Documents"), "not a folder"));
    const ExportOutcome out = write_export(export_folder(home.path()), "a.csv", "data");
    EXPECT_FALSE(out.ok());
    // The outcome keeps the path it tried even on failure, so that a message can name it.
    EXPECT_TRUE(out.path.endsWith("a.csv"));
    EXPECT_FALSE(out.error.isEmpty());
    // The obstacle must be neither replaced nor emptied by the attempt to create the folder.
    EXPECT_EQ(read_file(home.filePath("Documents")), "not a folder");
}

TEST(ExportFiles, AFolderOfTheNameIsLeftAlone) {
    QTemporaryDir home;
    const QString folder = export_folder(home.path());
    // mkpath creates the parents as well, so the export folder already exists with a directory
    // under the name the export will ask for.
    ASSERT_TRUE(QDir().mkpath(folder + "/a.csv"));
    const ExportOutcome out = write_export(folder, "a.csv", "data");
    ASSERT_TRUE(out.ok()) << out.error.toStdString();
    // A directory takes up a name just as a file does, so the export moves on to the next number.
    EXPECT_EQ(QDir::fromNativeSeparators(out.path), folder + "/a_2.csv");
    EXPECT_TRUE(QFileInfo(folder + "/a.csv").isDir());
    EXPECT_EQ(
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
        (QStringList{"a.csv", "a_2.csv"}));
}

} // namespace

// A dry run says so at the end of the report's title and of the wiki page's heading; a run cut
// short lists, under the wiki table, the servers it left in the middle with their detail.
TEST(ReportText, DryRunTitleAndWikiHeading) {
    // One record is enough, as the cases below look at the title lines alone.
    const ResultList results{entry("srv-a", "OK", "UPDATE_AVAIL", "3 paquet(s)")};
    const QDateTime now(QDate(2025, 2, 12), QTime(14, 35, 2));
    ReportHeading heading{7, now, QStringLiteral("p.xlsx"), QStringLiteral("Ops-nord")};
    EXPECT_EQ(report_lines(results, heading)[1].text,
              QStringLiteral("  RAPPORT PATCHING — Semaine 7 — 2025-02-12 14:35:02"));
    // The same heading is used again with this flag as the sole change, so the added ending can
    // come from nothing else.
    heading.dry_run = true;
    EXPECT_EQ(report_lines(results, heading)[1].text,
              QStringLiteral("  RAPPORT PATCHING — Semaine 7 — 2025-02-12 14:35:02 — simulation"));

    EXPECT_TRUE(wiki_page(results, 7, now, true)
                    .startsWith("====== Rapport Patching — Semaine 7 — simulation ======\r\n"));
    // Comparing whole pages shows that the default for the flag is a real run.
    EXPECT_EQ(wiki_page(results, 7, now, false), wiki_page(results, 7, now));
    EXPECT_TRUE(
        wiki_page(results, 7, now).startsWith("====== Rapport Patching — Semaine 7 ======"));
}

TEST(WikiPage, ServersLeftInTheMiddleAreListedUnderTheTable) {
    // The first record has a detail too, but it was patched, so it must not appear in the list
    // under the table.
    const ResultList results{
        entry("srv-a", "OK", "PATCHED", "x"),
        entry("srv|b", "INTERROMPU", "À VÉRIFIER", "interrompu pendant le patch — à vérifier")};
    const QString page = QString::fromUtf8(wiki_page(results, 7, QDateTime::currentDateTime()));
    // Just the end of the page is compared, because its generated line holds the current time. The
    // name is escaped in the list as it is in the table, and an empty line separates the two.
    EXPECT_TRUE(page.endsWith(
        QStringLiteral("| srv-a | Recette | OK | PATCHED | NON | OUI | OUI |\r\n"
                       "| %%srv|b%% | Recette | INTERROMPU | À VÉRIFIER | NON | OUI | OUI |\r\n"
                       "\r\n"
                       "  * %%srv|b%% : interrompu pendant le patch — à vérifier\r\n")))
        << page.toStdString();
}
