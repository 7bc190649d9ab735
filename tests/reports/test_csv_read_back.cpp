// The CSV export read back by other programs: Python's csv module and LibreOffice.
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/reports/report_exports.h"
#include "patching/qt_print.h"
#include "reports/report_test_entries.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace {

// A variable that is set but empty counts as unset, because both come back as an empty string.
QString env_or(const char* name, const QString& fallback) {
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? fallback : v;
}

// The rows another program read, or an error text.
struct ReadBack {
    QList<QStringList> rows;
    QString error;
};

// Runs the script in a child process and takes its standard output as a JSON array of rows, each
// an array of strings. Rows are filled in only after a normal exit with code 0; on failure the
// error text is set and rows stay empty.
ReadBack read_back(const QStringList& args) {
    QProcess p;
    p.start(env_or("QUILLON_PYTHON", QStringLiteral("python3")),
            QStringList{test_source_dir() + QStringLiteral("/tests/reports/read_back_csv.py")} +
                args);
    ReadBack out;
    // A program that cannot be started also lands here, since the wait then returns false. The
    // fixed prefix keeps the error non-empty even when nothing came on standard error, and the
    // tests rely on that to tell failure from success.
    if (!p.waitForFinished(270000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        out.error = QStringLiteral("reader failed: ") + QString::fromUtf8(p.readAllStandardError());
        return out;
    }
    // Output that is not valid JSON yields no rows and no error, so it shows up as a mismatch with
    // the expected rows.
    for (const QJsonValue& row : QJsonDocument::fromJson(p.readAllStandardOutput()).array()) {
        QStringList cells;
        for (const QJsonValue& cell : row.toArray())
            cells << cell.toString();
        out.rows << cells;
    }
    return out;
}

class CsvReadBack : public testing::Test {
protected:
    void SetUp() override {
        ServerRecord a = entry("srv-web01", "OK", "PATCHED",
                               "openssl: \"1.0.2k\" -> \"3.0.7\", curl: 7.29 -> 7.61", true);
        a.app = QStringLiteral("Caisse, Web");
        a.env = QStringLiteral("Péage ⚠");
        ServerRecord b = entry("srv-db02", "AUTH_KO", "KO", "Connexion impossible", false, false);
        b.accord = QStringLiteral("non");
        ServerRecord c = entry("srv-phy03", "OK", "UP_TO_DATE", "Deja a jour", false, false, true);
        // Texts that a spreadsheet would take for formulas, as servers' output may hold.
        ServerRecord d = entry("srv-app04", "OK", "KO", "-1+2 paquets en erreur", false);
        // The leading characters =, +, @ and tab, with the minus of the detail above, each come
        // back behind an apostrophe in the expected rows.
        d.env = QStringLiteral("=2*3");
        d.domain = QStringLiteral("+33 1 23");
        d.app = QStringLiteral("@SUM(1+1)");
        d.accord = QStringLiteral("\t=4+4");
        results = {a, b, c, d};
        // Everything is compared as text, flags included, with the header as the first row.
        expected = {
            {"server", "env", "domain", "app", "accord", "status", "patch_status", "patch_detail",
             "reboot_required", "snap_done", "is_physical"},
            {"srv-web01", "Péage ⚠", "Infra", "Caisse, Web", "oui", "OK", "PATCHED",
             "openssl: \"1.0.2k\" -> \"3.0.7\", curl: 7.29 -> 7.61", "True", "True", "False"},
            {"srv-db02", "Recette", "Infra", "Portail", "non", "AUTH_KO", "KO",
             "Connexion impossible", "False", "False", "False"},
            {"srv-phy03", "Recette", "Infra", "Portail", "oui", "OK", "UP_TO_DATE", "Deja a jour",
             "False", "False", "True"},
            {"srv-app04", "'=2*3", "'+33 1 23", "'@SUM(1+1)", "'\t=4+4", "OK", "KO",
             "'-1+2 paquets en erreur", "False", "True", "False"},
        };
        // The folder does not exist yet in the fresh temporary directory, so this also needs
        // write_export to create it.
        const ExportOutcome out =
            write_export(dir.filePath("patch_reports"),
                         QStringLiteral("patch_S3_20250115_090507.csv"), results_csv(results));
        ASSERT_TRUE(out.ok()) << out.error.toStdString();
        // Taken from the outcome because write_export may pick another name than the one asked
        // for.
        path = out.path;
    }

    // Deletes the exported file with the fixture, so a reader must finish before the test ends.
    QTemporaryDir dir;
    ResultList results;
    QList<QStringList> expected;
    QString path;
};

TEST_F(CsvReadBack, BytesHaveNoBomAndCrLfEverywhere) {
    const QByteArray bytes = read_file(path);
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    // One header and four records make five line ends. The same count for each character alone
    // shows that no bare line feed or carriage return slipped in.
    EXPECT_EQ(bytes.count("\r\n"), 5);
    EXPECT_EQ(bytes.count('\n'), 5);
    EXPECT_EQ(bytes.count('\r'), 5);
}

TEST_F(CsvReadBack, PythonCsvModule) {
    const ReadBack got = read_back({QStringLiteral("python"), path});
    ASSERT_TRUE(got.error.isEmpty()) << got.error.toStdString();
    EXPECT_EQ(got.rows, expected);
}

TEST_F(CsvReadBack, LibreOfficeHeadless) {
    const QString soffice = env_or("QUILLON_SOFFICE", QStringLiteral("soffice"));
    const ReadBack got =
        read_back({QStringLiteral("libreoffice"), path, soffice, dir.filePath("lo")});
    ASSERT_TRUE(got.error.isEmpty()) << got.error.toStdString();
    EXPECT_EQ(got.rows, expected);
}

} // namespace
