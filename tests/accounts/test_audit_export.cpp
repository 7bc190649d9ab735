/*
 * Checks the audit log's CSV export from the single field up to the file on disk. One set of
 * sample entries goes through audit_csv, whose bytes are compared in full, and through
 * write_audit_csv, whose file must hold those same bytes. Writing is also tried where it must
 * fail, to show that it gives a reason and leaves earlier files alone.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/accounts/audit_export.h"
#include "core/base/csv_field.h"
#include "support/test_files.h"

namespace {

// User and details are QVariant so that a null can stand for a database NULL. The id is the same
// throughout, as it does not appear in the CSV.
QVariantMap entry(const char* ts, const QVariant& user, const char* action,
                  const QVariant& details) {
    return {
        {"id", 1}, {"timestamp", ts}, {"username", user}, {"action", action}, {"details", details}};
}

const QList<QVariantMap> LOGS = {
    entry("2026-01-15 10:00:02", "admin", "EXPORT_AUDIT", "3 entries -> C:/x;y.csv"),
    entry("2026-01-15 10:00:01", QVariant(), "LOGIN", QVariant()), // NULL user and details
    entry("2026-01-15 10:00:00", "opé", "PATCH_CMD", "srv | yum \"update\"\nsecond line"),
};

} // namespace

TEST(AuditCsv, FieldQuoting) {
    // Text that starts with =, - or @ gets an apostrophe, so a spreadsheet does not take it for a
    // formula. Quotes are put around afterwards: -rf;x becomes '-rf;x and is then quoted for its
    // semicolon.
    const std::pair<const char*, const char*> cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"comma, stays", "comma, stays"},
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
        {"-rf;x", "\"'-rf;x\""},
        {"@admin", "'@admin"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(csv_field(QString::fromUtf8(in), QLatin1Char(';')), QString::fromUtf8(out)) << in;
}

TEST(AuditCsv, WholeFileBytes) {
    // Nulls become empty fields. The line feed inside the last field stays bare, while records end
    // in CR LF.
    const QByteArray expected =
        "\xEF\xBB\xBF"
        "Timestamp;Utilisateur;Action;Details\r\n"
        "2026-01-15 10:00:02;admin;EXPORT_AUDIT;\"3 entries -> C:/x;y.csv\"\r\n"
        "2026-01-15 10:00:01;;LOGIN;\r\n"
        "2026-01-15 10:00:00;op\xC3\xA9;PATCH_CMD;"
        "\"srv | yum \"\"update\"\"\nsecond line\"\r\n";
    EXPECT_EQ(audit_csv(LOGS), expected);
    EXPECT_EQ(audit_export_file_name(QDateTime(QDate(2026, 1, 5), QTime(7, 8, 9))),
              "audit_patch_20260105_070809.csv");
}

TEST(AuditCsv, WriteReplacesOrLeavesNothingBehind) {
    QTemporaryDir dir;
    const QString target = dir.filePath("audit.csv");
    ASSERT_TRUE(write_file(target, "old content"));
    QString why;
    ASSERT_TRUE(write_audit_csv(target, LOGS, &why)) << why.toStdString();
    EXPECT_EQ(read_file(target), audit_csv(LOGS));

    // Failures: a folder stands where the file should go; the folder does not exist.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.csv"));
    const QString cases[] = {dir.filePath("taken.csv"), dir.filePath("missing/audit.csv")};
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        // Cleared so that each failure has to supply its own reason.
        why.clear();
        EXPECT_FALSE(write_audit_csv(path, LOGS, &why));
        EXPECT_FALSE(why.isEmpty());
    }
    EXPECT_TRUE(QFileInfo(dir.filePath("taken.csv")).isDir());
    // Nothing half-written anywhere: only the first file and the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"audit.csv", "taken.csv"}));
    // The failed attempts did not disturb the earlier export.
    EXPECT_EQ(read_file(target), audit_csv(LOGS));
}
