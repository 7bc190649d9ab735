// Reads planning workbooks written by openpyxl, by LibreOffice and by hand, and bad files of
// every kind. Every read must leave the temporary folder as it found it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/workbook/excel_reader.h"
#include "core/workbook/excel_reader_detail.h"
#include "core/xlsx/xlsx_package.h"
#include "support/temp_home.h"

namespace {

// Fixture workbooks, written once for the whole run.
class Fixtures : public ::testing::Environment {
public:
    static QString dir() { return dir_->path(); }
    static QString file(const QString& name) { return dir_->filePath(name); }
    // The temporary folder the reader sees; it must be empty after every read.
    static QString temp() { return dir_->filePath(QStringLiteral("tmp")); }

    // The order matters: the folder comes first, then the script that fills it, then the reader's
    // own temporary folder, and TMPDIR last. Until that last step this process and the script it
    // starts use the ordinary temporary folder, so nothing they put there can show up in
    // leftovers(). A failed assertion returns from here at once, and googletest then runs none of
    // the tests.
    void SetUp() override {
        dir_ = new QTemporaryDir();
        ASSERT_TRUE(dir_->isValid());
        QString python = QString::fromLocal8Bit(qgetenv("QUILLON_PYTHON"));
        if (python.isEmpty())
            python = QStringLiteral("python3");
        QProcess p;
        // The script writes straight to the test's own output, so its error text is in the log
        // when one of the checks below fails.
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(python, {test_source_dir() + QStringLiteral("/tests/workbook/make_fixtures.py"),
                         dir_->path()});
        // Five minutes, in milliseconds. The wait also fails when the interpreter could not be
        // started. The exit status is checked before the exit code because the code means nothing
        // after a crash.
        ASSERT_TRUE(p.waitForFinished(300'000));
        ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(p.exitCode(), 0);
        ASSERT_TRUE(QDir().mkpath(temp()));
        qputenv("TMPDIR", QFile::encodeName(temp()));
    }
    // QTemporaryDir removes its folder when it is destroyed, so the fixtures and the reader's
    // temporary folder go together.
    void TearDown() override { delete dir_; }

private:
    // Static because test bodies call the accessors without a Fixtures object. It is null until
    // SetUp has run, and googletest builds the parameter lists before that, so the case tables
    // hold bare file names and the tests turn them into paths.
    static inline QTemporaryDir* dir_ = nullptr;
};

// googletest owns the object and deletes it. The variable is there to make the registration run
// during static initialisation, before the tests start.
const auto* const fixtures_env = ::testing::AddGlobalTestEnvironment(new Fixtures);

QStringList leftovers() {
    return QDir(Fixtures::temp()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

// One expected record, filled by position, so the field order must match the rows of the tables
// below. The texts are UTF-8, and row is the sheet's own row number, counted from 1.
struct Expected {
    const char* server;
    const char* os;
    const char* env;
    const char* domain;
    const char* app;
    const char* accord;
    const char* date; // "YYYY-MM-DD" or nullptr
    const char* patcher;
    bool patched;
    int row;
};

// A case expects either records or a list of sheet names, and the test picks its branch by whether
// sheet_names is empty. The name becomes part of the test's name, so it must be unique and made of
// ASCII letters, digits and underscores.
struct SheetCase {
    const char* name;
    const char* file;
    const char* sheet;
    std::vector<Expected> records;
    std::vector<const char*> sheet_names; // non-empty when no header row is expected
};

// googletest finds this overload through the argument's namespace and uses it to describe the
// parameter in its messages; without it the struct would be shown as raw bytes.
void PrintTo(const SheetCase& c, std::ostream* os) {
    *os << c.file << " / " << c.sheet;
}

// The planning sheet of the openpyxl workbook. LibreOffice rewrites two fills: it keeps no alpha
// (0000B050 becomes FF00B050) and drops a fill without a pattern type.
std::vector<Expected> planning_s10(bool libreoffice) {
    // The flag turns two records round. With LibreOffice, srv06 in row 9 counts as patched because
    // its fill has become FF00B050, while srv08 in row 11 no longer does because its fill is gone.
    // srv06 is listed twice, for rows 9 and 13: a repeated server stays two records with their own
    // dates and colours.
    return {
        {"srv01", "Red Hat Enterprise Linux 8", "PROD", "Viro Rodav", "Billing", "oui",
         "2025-03-04", "alice", true, 3},
        {"srv02", "LINUX", "REC", "Finance", "CRM", "oui", "2025-03-04", "bob", true, 4},
        {"srv06", "linux", "DEV", "", "", "oui", "2025-03-04", "alice", libreoffice, 9},
        {"srv07", "Oracle Linux 9", "", "", "", "non", "2025-03-04", "", false, 10},
        {"srv08", "linux", "", "", "", "non", nullptr, "", !libreoffice, 11},
        {"srv09", "linux", "", "", "", "non", nullptr, "", false, 12},
        {"srv06", "linux", "DEV", "", "", "non", "2025-03-04", "", false, 13},
        {"srv10", "Debian GNU/Linux 12", "PROD", "", "", "non", nullptr, "carol", false, 15},
        {"srv11", "linux", "42", "", "", "non", nullptr, "", false, 16},
        {"srv12", "linux", "1.5", "", "", "oui", "2025-03-04", "", false, 17},
    };
}

// Rows 5 to 7 must come back without a date, yet their records are kept with the other fields
// filled in. The same table serves the openpyxl file and its LibreOffice counterpart.
std::vector<Expected> dates_1904() {
    return {
        {"d-date", "linux", "", "", "", "oui", "2025-03-04", "", false, 2},
        {"d-datetime", "linux", "", "", "", "oui", "2025-03-04", "", false, 3},
        // Day 44000 counted from 1 January 1904 (it would be 2020-06-18 from 1900).
        {"d-serial", "linux", "", "", "", "oui", "2024-06-19", "", false, 4},
        {"d-time", "linux", "", "", "", "oui", nullptr, "", false, 5},
        {"d-quoted", "linux", "", "", "", "oui", nullptr, "", false, 6},
        {"d-elapsed", "linux", "", "", "", "oui", nullptr, "", false, 7},
        {"d-builtin", "linux", "", "", "", "oui", "2024-06-19", "", false, 8},
        {"d-custom", "linux", "", "", "", "oui", "2024-06-19", "", false, 9},
    };
}

std::vector<Expected> formulas() {
    return {
        {"srv-f1", "Red Hat Linux", "", "", "", "oui", "2025-03-04", "EVE", false, 2},
        {"srv-f2", "linux", "", "", "", "oui", nullptr, "", false, 3},
    };
}

// The order counts, since the test compares whole lists. The sheet that was asked for is in the
// list too.
const std::vector<const char*> PLANNING_SHEETS = {"Semaine 09", "S10", "S11", "Vide"};

std::vector<SheetCase> sheet_cases() {
    // S11 and Semaine 09 stand on either side of a limit: a header in row 5 is found and gives the
    // record in row 6, while a header in row 6 is not, and the sheet names come back instead. The
    // cases starting with lo_ hold the LibreOffice files to the same expectations, apart from the
    // two fills in planning_s10.
    std::vector<SheetCase> cases = {
        {"title_row_then_rules", "planning.xlsx", "S10", planning_s10(false), {}},
        {"header_in_row_5",
         "planning.xlsx",
         "S11",
         {{"srv20", "linux", "PROD", "", "", "oui", nullptr, "bob", false, 6}},
         {}},
        {"header_in_row_6", "planning.xlsx", "Semaine 09", {}, PLANNING_SHEETS},
        {"empty_sheet", "planning.xlsx", "Vide", {}, PLANNING_SHEETS},
        {"asset_name_first_rightmost_duplicate",
         "synonymes.xlsx",
         "Asset",
         {{"asset-01", "Linux", "envG", "", "App", "oui", "2025-03-03", "tech", false, 2}},
         {}},
        {"nom_complet_left_of_nom_du_serveur",
         "synonymes.xlsx",
         "Noms",
         {{"paie-lx01", "CentOS Linux 7", "", "", "Application Paie", "oui", nullptr, "dan", false,
           2}},
         {}},
        {"hostname_holds_os",
         "synonymes.xlsx",
         "Piege",
         {{"linux-web01", "linux-web01", "", "", "", "oui", nullptr, "", false, 2}},
         {}},
        {"dates_1904", "dates1904.xlsx", "S10", dates_1904(), {}},
        {"formula_values", "formules.xlsx", "S10", formulas(), {}},
        {"handmade_corners",
         "fait_main.xlsx",
         "Semaine 10 – équipe",
         {
             {"hx-01", "Linux", "", "R&D <infra>", "", "oui", "2025-03-04", "", false, 2},
             {"hx-02", "linux", "", "#REF!", "", "non", "2025-03-04", "", true, 4},
             {"12345", "linux", "", "", "", "oui", nullptr, "", false, 5},
             {"hx-04", "linux", "", "", "", "non", nullptr, "", false, 7},
             {"hx-05", "linux", "", "", "", "oui", nullptr, "", false, 8},
         },
         {}},
        {"lo_planning", "libreoffice/planning.xlsx", "S10", planning_s10(true), {}},
        {"lo_header_in_row_6", "libreoffice/planning.xlsx", "Semaine 09", {}, PLANNING_SHEETS},
        {"lo_synonyms",
         "libreoffice/synonymes.xlsx",
         "Asset",
         {{"asset-01", "Linux", "envG", "", "App", "oui", "2025-03-03", "tech", false, 2}},
         {}},
        {"lo_hostname",
         "libreoffice/synonymes.xlsx",
         "Piege",
         {{"linux-web01", "linux-web01", "", "", "", "oui", nullptr, "", false, 2}},
         {}},
        {"lo_formulas", "libreoffice/formules.xlsx", "S10", formulas(), {}},
        {"lo_dates_1904", "libreoffice/dates1904.xlsx", "S10", dates_1904(), {}},
    };
    return cases;
}

class ReadSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(ReadSheet, GivesTheExpectedRecords) {
    const SheetCase& c = GetParam();
    const SheetReadResult result =
        read_excel_servers(Fixtures::file(QString::fromUtf8(c.file)), QString::fromUtf8(c.sheet));
    // Checked before the branch below, which returns early, so that both kinds of case are
    // covered.
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();

    if (!c.sheet_names.empty()) {
        EXPECT_TRUE(result.records.isEmpty());
        // Fatal, because the optional is dereferenced below.
        ASSERT_TRUE(result.sheet_names.has_value());
        QStringList expected;
        for (const char* n : c.sheet_names)
            expected << QString::fromUtf8(n);
        EXPECT_EQ(*result.sheet_names, expected);
        return;
    }
    EXPECT_FALSE(result.sheet_names.has_value());
    // Fatal, because the loop indexes both lists with the same i and a shorter result would be
    // read past its end.
    ASSERT_EQ(result.records.size(), qsizetype(c.records.size()));
    for (std::size_t i = 0; i < c.records.size(); ++i) {
        const Expected& e = c.records[i];
        const ServerRecord& r = *result.records[qsizetype(i)];
        // Adds the index and the server to each failure in this pass; otherwise a wrong field
        // would not tell which record it belongs to.
        SCOPED_TRACE(std::string("record ") + std::to_string(i) + " " + e.server);
        EXPECT_EQ(r.server.toStdString(), e.server);
        EXPECT_EQ(r.os.toStdString(), e.os);
        EXPECT_EQ(r.env.toStdString(), e.env);
        EXPECT_EQ(r.domain.toStdString(), e.domain);
        EXPECT_EQ(r.app.toStdString(), e.app);
        EXPECT_EQ(r.accord.toStdString(), e.accord);
        EXPECT_EQ(r.patcher.toStdString(), e.patcher);
        EXPECT_EQ(r.excel_row, e.row);
        if (e.date) {
            ASSERT_TRUE(r.date_patch.has_value());
            EXPECT_EQ(r.date_patch->toString(Qt::ISODate).toStdString(), e.date);
        } else {
            // The streamed text is evaluated only when the expectation fails, which is when the
            // optional holds a value.
            EXPECT_FALSE(r.date_patch.has_value()) << r.date_patch->toString().toStdString();
        }
        // The colour found in the sheet settles four fields at once. srv01 is patched and gets the
        // three texts; srv07 is not and gets two dashes and an empty detail. A null QString
        // compares equal to an empty one, so either will do for the detail.
        EXPECT_EQ(r.already_patched, e.patched);
        EXPECT_EQ(r.status, e.patched ? QStringLiteral("✅ DÉJÀ PATCHÉ") : QStringLiteral("—"));
        EXPECT_EQ(r.patch_status, e.patched ? QStringLiteral("PATCHED") : QStringLiteral("—"));
        EXPECT_EQ(r.patch_detail, e.patched ? QStringLiteral("Fond vert Excel") : QString());
        EXPECT_FALSE(r.selected);
        EXPECT_FALSE(r._iid.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Workbooks, ReadSheet, ::testing::ValuesIn(sheet_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    const char* file;
    const char* sheet;
    const char* reason; // a fragment of the French reason
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.file;
}

class BadWorkbook : public ::testing::TestWithParam<BadCase> {};

// Only WorkbookError is caught. An exception of another type leaves the body, and googletest
// reports it as a failure.
TEST_P(BadWorkbook, FailsWithAFrenchReasonAndLeavesNoCopy) {
    const BadCase& c = GetParam();
    try {
        read_excel_servers(Fixtures::file(QString::fromUtf8(c.file)), QString::fromUtf8(c.sheet));
        // Not fatal, so the check for leftovers still runs when the reader accepts the file.
        ADD_FAILURE() << "no error";
    } catch (const WorkbookError& e) {
        // Looks for a fragment, so the wording around it may change without touching the table.
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
}

// Two cases use workbooks that are otherwise readable. planning.xlsx is refused for « s10 »
// because sheet names are matched with their case, and fait_main.xlsx fails for « Autre » although
// its first sheet is read without error in the table above: a broken sheet matters when it is the
// one asked for.
INSTANTIATE_TEST_SUITE_P(
    Files, BadWorkbook,
    ::testing::Values(
        BadCase{"missing_file", "absent.xlsx", "S10", "introuvable ou illisible"},
        BadCase{"empty_file", "vide.xlsx", "S10", "vide"},
        BadCase{"not_a_zip", "pas_un_zip.xlsx", "S10", "n'est pas un classeur Excel"},
        BadCase{"old_xls", "ancien.xls", "S10", "Ancien format Excel (.xls)"},
        BadCase{"zip_without_workbook", "zip_sans_classeur.xlsx", "S10",
                "ne contient pas de classeur"},
        BadCase{"truncated", "tronque.xlsx", "S10", "tronqué ou endommagé"},
        BadCase{"damaged_deflate", "donnees_corrompues.xlsx", "S10", "endommagée"},
        BadCase{"missing_sheet", "planning.xlsx", "S99", "Feuille « S99 » introuvable"},
        BadCase{"sheet_name_is_exact", "planning.xlsx", "s10", "introuvable"},
        BadCase{"sheet_part_missing", "feuille_absente.xlsx", "Semaine 10 – équipe",
                "contenu absent"},
        BadCase{"mismatched_tags", "xml_invalide.xlsx", "Semaine 10 – équipe",
                "XML invalide dans « xl/worksheets/feuille.xml »"},
        BadCase{"truncated_xml", "xml_tronque.xlsx", "Semaine 10 – équipe", "XML invalide"},
        BadCase{"entity_expansion", "entites.xlsx", "Semaine 10 – équipe",
                "type de document refusée"},
        BadCase{"deep_nesting", "imbrication.xlsx", "Semaine 10 – équipe", "imbrication"},
        BadCase{"malformed_workbook_part", "classeur_invalide.xlsx", "x",
                "XML invalide dans « xl/classeur.xml »"},
        BadCase{"zip_bomb", "bombe.xlsx", "Semaine 10 – équipe", "taux de compression"},
        BadCase{"announced_huge", "annonce_enorme.xlsx", "Semaine 10 – équipe", "trop volumineuse"},
        BadCase{"broken_sheet_when_asked", "fait_main.xlsx", "Autre", "XML invalide"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExcelReader, FallsBackToMemoryWhenNoTemporaryFolderCanBeMade) {
    // This is the folder set by Fixtures. It is put back after the read because the other tests
    // and leftovers() depend on it.
    const QByteArray saved = qgetenv("TMPDIR");
    // A temporary folder below a plain file cannot be created.
    qputenv("TMPDIR", QFile::encodeName(Fixtures::file(QStringLiteral("vide.xlsx"))));
    const SheetReadResult result =
        read_excel_servers(Fixtures::file(QStringLiteral("planning.xlsx")), QStringLiteral("S10"));
    qputenv("TMPDIR", saved);
    // Ten is the length of planning_s10, so the read from memory must find the same number of
    // records as the ordinary one.
    EXPECT_EQ(result.records.size(), 10);
}

TEST(ExcelReader, ListsSheetNamesInWorkbookOrder) {
    EXPECT_EQ(list_sheet_names(Fixtures::file(QStringLiteral("planning.xlsx"))),
              QStringList({"Semaine 09", "S10", "S11", "Vide"}));
    // « Autre » is listed although reading it fails with invalid XML, so listing the names must
    // not depend on the sheets' contents.
    EXPECT_EQ(list_sheet_names(Fixtures::file(QStringLiteral("fait_main.xlsx"))),
              QStringList({QStringLiteral("Semaine 10 – équipe"), QStringLiteral("Autre")}));
    // A file that cannot be read must throw; an empty list would look like a workbook without
    // sheets.
    EXPECT_THROW(list_sheet_names(Fixtures::file(QStringLiteral("ancien.xls"))), WorkbookError);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST(ExcelReader, ReadingLeavesTheWorkbookUnchanged) {
    const QString path = Fixtures::file(QStringLiteral("planning.xlsx"));
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray bytes = before.readAll();
    before.close();
    // Taken before the reader runs and compared afterwards through a new QFileInfo, since an
    // existing one may return the time it has cached. The time also reveals a rewrite with
    // identical bytes, which the comparison of contents would miss.
    const QDateTime modified = QFileInfo(path).lastModified();
    read_excel_servers(path, QStringLiteral("S10"));
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), bytes);
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);
}

TEST(XlsxPackage, RefusesAPartBeyondItsSizeLimitWhileInflating) {
    QFile f(Fixtures::file(QStringLiteral("planning.xlsx")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    PackageLimits limits;
    limits.max_part_size = 2000; // the S10 sheet inflates to several kilobytes
    const auto package = XlsxPackage::open_buffer(f.readAll(), limits);
    // The limit applies to each part by itself and does not stop the package from being opened:
    // the workbook part fits within 2000 bytes, and only the sheet read next goes beyond them.
    EXPECT_NO_THROW(package->read_part("xl/workbook.xml"));
    try {
        package->read_part("xl/worksheets/sheet2.xml");
        ADD_FAILURE() << "no error";
    } catch (const WorkbookError& e) {
        EXPECT_NE(std::string(e.what()).find("trop volumineuse"), std::string::npos);
    }
}

} // namespace
