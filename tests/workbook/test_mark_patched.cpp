// Marking patched rows in workbooks written by openpyxl and by LibreOffice: what changes, what
// must not, what other programs see afterwards, and the locked workbook.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zip.h>

#include "core/workbook/excel_reader.h"
#include "core/workbook/mark_patched.h"
#include "support/read_only_file.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace {

QString python() {
    const QString p = QString::fromLocal8Bit(qgetenv("QUILLON_PYTHON"));
    return p.isEmpty() ? QStringLiteral("python3") : p;
}

// Returns what the script printed, or an empty string when it could not start, ran for more than
// five minutes, crashed or exited with an error. A script that prints nothing gives the same
// result, so callers have to check for the output or the files they expect.
QString run_python(const QStringList& args) {
    QProcess p;
    p.start(python(), args);
    if (!p.waitForFinished(300'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The unnamed namespace keeps this class apart from the one of the same name in
// test_excel_reader.cpp. Its folder must exist before file() or temp() is called, so the
// parameters below are bare names that the tests resolve later.
class Fixtures : public ::testing::Environment {
public:
    static QString file(const QString& name) { return dir_->filePath(name); }
    static QString temp() { return dir_->filePath(QStringLiteral("tmp")); }
    void SetUp() override {
        dir_ = new QTemporaryDir();
        ASSERT_TRUE(dir_->isValid());
        run_python({test_source_dir() + QStringLiteral("/tests/workbook/make_mark_fixtures.py"),
                    dir_->path()});
        // The script's result is not looked at, so a failed run shows up here as a missing file.
        // The LibreOffice copy is checked separately because half of the parameterised tests start
        // from it.
        ASSERT_TRUE(QFile::exists(file(QStringLiteral("marquage.xlsx"))));
        ASSERT_TRUE(QFile::exists(file(QStringLiteral("libreoffice/marquage.xlsx"))));
        ASSERT_TRUE(QDir().mkpath(temp()));
        // Set after the script has run. From here on the QTemporaryDir objects of the tests are
        // created in this folder too, which is why leftovers() has to filter by name.
        qputenv("TMPDIR", QFile::encodeName(temp()));
    }
    void TearDown() override { delete dir_; }

private:
    static inline QTemporaryDir* dir_ = nullptr;
};

const auto* const fixtures_env = ::testing::AddGlobalTestEnvironment(new Fixtures);

// What openpyxl (optionally after LibreOffice opened and saved the file) reads in the sheet.
QJsonObject seen_by_others(const QString& path, bool libreoffice = false) {
    QStringList args{test_source_dir() + QStringLiteral("/tests/workbook/read_fills.py")};
    if (libreoffice)
        args << QStringLiteral("--libreoffice");
    args << path << QStringLiteral("S10");
    // When the script fails, its empty output does not parse and an empty object comes back.
    // Callers must test for that, or for a value that has to be there, before they compare two
    // results with each other.
    return QJsonDocument::fromJson(run_python(args).toUtf8()).object();
}

// The rows are keyed by their number written as text. A missing row gives an empty array and no
// error, so callers check the size before they index the cells.
QJsonArray row_of(const QJsonObject& seen, int row) {
    return seen.value(QStringLiteral("rows")).toObject().value(QString::number(row)).toArray();
}

struct ZipEntry {
    std::string name;
    int method = 0;
    QByteArray stored; // the compressed bytes as they are in the file
};

// Lists the entries in archive order, which the caller relies on to compare two packages index by
// index. A package that cannot be opened gives an empty list.
std::vector<ZipEntry> zip_entries(const QString& path) {
    std::vector<ZipEntry> out;
    int code = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!z)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, zip_uint64_t(i), 0, &st);
        // The buffer has the compressed size because the entry is read below with
        // ZIP_FL_COMPRESSED, which returns the stored bytes without inflating them. An entry that
        // was unpacked and compressed again could then differ even though its contents are the
        // same.
        ZipEntry e{st.name, int(st.comp_method), QByteArray(qsizetype(st.comp_size), '\0')};
        zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), ZIP_FL_COMPRESSED);
        zip_fread(f, e.stored.data(), st.comp_size);
        zip_fclose(f);
        out.push_back(std::move(e));
    }
    // Discarding closes the archive without writing anything, so looking at a package cannot
    // change it.
    zip_discard(z);
    return out;
}

// The inflated text of one part of the package; empty when absent.
QByteArray part_text(const QString& path, const char* name) {
    int code = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!z)
        return {};
    QByteArray out;
    zip_stat_t st;
    if (zip_stat(z, name, 0, &st) == 0) {
        // Sized to the inflated length, because this read, unlike the one in zip_entries, asks for
        // the unpacked data.
        out.resize(qsizetype(st.size));
        zip_file_t* f = zip_fopen(z, name, 0);
        // A part that cannot be opened or is cut short gives an empty result and never half a
        // text. The null test comes first so that zip_fread is not called without a file.
        if (!f || zip_fread(f, out.data(), st.size) != zip_int64_t(st.size))
            out.clear();
        if (f)
            zip_fclose(f);
    }
    zip_discard(z);
    return out;
}

// The time is passed in rather than read from the clock, so the dated names can be written out in
// the tests: 14:32:10 on 4 March 2025 gives 20250304_1432, without the seconds.
const QDateTime NOW(QDate(2025, 3, 4), QTime(14, 32, 10));

// The result follows the order of the names given, not that of the sheet. A name given twice
// yields its row twice, a server with several records yields one entry for each, and an unknown
// server yields nothing, without an error.
QList<RowToMark> rows_of(const ServerList& records, const QStringList& servers) {
    QList<RowToMark> out;
    for (const QString& s : servers) {
        for (const ServerPtr& r : records) {
            if (r->server == s)
                out.append({r->server, r->excel_row});
        }
    }
    return out;
}

// The marker's temporary folders still there (the tests' own folders live there too).
QStringList leftovers() {
    return QDir(Fixtures::temp())
        .entryList({QLatin1String(MARK_TEMP_PREFIX) + QLatin1Char('*')},
                   QDir::AllEntries | QDir::NoDotAndDotDot);
}

// Runs each test on both fixtures, each time on a fresh copy in a folder of its own. The copy
// disappears with the fixture object, so tests may change it freely.
class MarkPatched : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        path = work.filePath(QStringLiteral("plan.xlsx"));
        ASSERT_TRUE(QFile::copy(Fixtures::file(QString::fromUtf8(GetParam())), path));
        // QFile::copy takes over the permissions of the source. They are set here so that the
        // workbook can be written and marking does not turn to a dated copy.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        records = read_excel_servers(path, QStringLiteral("S10")).records;
        // The six records stand in rows 3 to 8, below the header in row 2. The tests rely on this:
        // srv02 is in row 4, srv03 in row 5, srv05 in row 7, and srv06 comes last.
        ASSERT_EQ(records.size(), 6);
    }
    QTemporaryDir work;
    QString path;
    ServerList records;
};

TEST_P(MarkPatched, PaintsTheRowsAndLeavesEverythingElseAsItWas) {
    const QJsonObject before = seen_by_others(path);
    ASSERT_FALSE(before.isEmpty());
    const auto entries_before = zip_entries(path);

    // srv02 twice: painted once, counted twice.
    const MarkResult result =
        mark_workbook_rows(path, QStringLiteral("S10"),
                           rows_of(records, {QStringLiteral("srv02"), QStringLiteral("srv05"),
                                             QStringLiteral("srv02")}),
                           NOW);
    EXPECT_EQ(result.paint.marked, 3);
    EXPECT_TRUE(result.paint.skipped.isEmpty());
    // An empty path means that the workbook itself was written and no dated copy was made.
    EXPECT_TRUE(result.backup_path.isEmpty());
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();

    // Only the sheet and styles parts changed; every other entry has the same stored bytes.
    const auto entries_after = zip_entries(path);
    // Fatal, because both lists are indexed together below. The names are then compared pair by
    // pair, so the order of the entries must be kept as well.
    ASSERT_EQ(entries_after.size(), entries_before.size());
    int changed = 0;
    for (std::size_t i = 0; i < entries_before.size(); ++i) {
        const ZipEntry& b = entries_before[i];
        const ZipEntry& a = entries_after[i];
        ASSERT_EQ(a.name, b.name);
        if (b.name == "xl/worksheets/sheet1.xml" || b.name == "xl/styles.xml") {
            // These two parts are counted but not compared. The total of 2 checked after the loop
            // shows that both names were met in the package, so a renamed part cannot slip
            // through.
            ++changed;
            continue;
        }
        EXPECT_EQ(a.method, b.method) << b.name;
        EXPECT_TRUE(a.stored == b.stored) << b.name;
    }
    EXPECT_EQ(changed, 2);

    // Our reader sees the rows as already patched, and only them.
    for (const ServerPtr& p : read_excel_servers(path, QStringLiteral("S10")).records) {
        const ServerRecord& r = *p;
        const bool painted =
            r.server == QLatin1String("srv02") || r.server == QLatin1String("srv05");
        EXPECT_EQ(r.already_patched, painted) << r.server.toStdString();
    }

    // openpyxl, and LibreOffice, see green across the painted rows, everything else as before.
    const QJsonObject after = seen_by_others(path);
    const QJsonObject after_lo = seen_by_others(path, true);
    ASSERT_FALSE(after.isEmpty());
    ASSERT_FALSE(after_lo.isEmpty());
    // The width comes from the workbook before marking, so cells painted beyond the last used
    // column would show up as a wider sheet.
    const int columns = before.value(QStringLiteral("max_column")).toInt();
    EXPECT_EQ(after.value(QStringLiteral("max_column")).toInt(), columns);
    for (const char* key : {"merged", "comment", "conditional"}) {
        EXPECT_EQ(after.value(QLatin1String(key)), before.value(QLatin1String(key))) << key;
        EXPECT_EQ(after_lo.value(QLatin1String(key)), before.value(QLatin1String(key))) << key;
    }
    for (int row = 1; row <= 8; ++row) {
        // Rows 4 and 7 hold srv02 and srv05. Rows 1 and 2, above the data, are compared too and
        // must keep their look.
        const bool painted = row == 4 || row == 7;
        const QJsonArray b = row_of(before, row), a = row_of(after, row),
                         lo = row_of(after_lo, row);
        // Guards the indexing below, since row_of gives an empty array for a row the script did
        // not report.
        ASSERT_EQ(a.size(), columns);
        for (int c = 0; c < columns; ++c) {
            // The expected cell is the one seen before marking with nothing but its fill replaced.
            // Whatever else the script reports about a cell must therefore be unchanged for
            // openpyxl; in the LibreOffice view the fill alone is compared.
            QJsonObject expected = b[c].toObject();
            if (painted)
                expected[QStringLiteral("fill")] = QStringLiteral("FF00B050");
            EXPECT_EQ(a[c].toObject(), expected) << "row " << row << " column " << c + 1;
            EXPECT_EQ(lo[c].toObject().value(QStringLiteral("fill")),
                      expected.value(QStringLiteral("fill")))
                << "LibreOffice: row " << row << " column " << c + 1;
        }
    }
    // The formula is still a formula.
    EXPECT_EQ(row_of(after, 4)[8].toObject().value(QStringLiteral("value")).toString(),
              QStringLiteral("=G4-DATE(2025,3,1)"));
}

TEST_P(MarkPatched, MarkingAgainKeepsTheStylesAsTheyAre) {
    const auto rows = rows_of(records, {QStringLiteral("srv01")});
    const QByteArray before = part_text(path, "xl/styles.xml");
    mark_workbook_rows(path, QStringLiteral("S10"), rows, NOW);
    const QByteArray once = part_text(path, "xl/styles.xml");
    // part_text gives an empty result on failure, and two failed reads would make the last
    // comparison below succeed for nothing.
    ASSERT_FALSE(once.isEmpty());
    EXPECT_NE(once, before); // the first marking added the fill and its formats
    const MarkResult again = mark_workbook_rows(path, QStringLiteral("S10"), rows, NOW);
    // A row that is already green still counts as marked. The second marking has to find the fill
    // and formats left by the first, because adding them again would make the styles part grow
    // each time.
    EXPECT_EQ(again.paint.marked, 1);
    EXPECT_EQ(part_text(path, "xl/styles.xml"), once);
}

TEST_P(MarkPatched, RowsThatNoLongerHoldTheirServerAreSkipped) {
    // Four requests, one of them valid. srv03 and srv04 both point at row 5, so the decision must
    // be taken for each request and not for each row: the first paints the row and the second is
    // refused.
    QList<RowToMark> rows = rows_of(records, {QStringLiteral("srv03")});
    rows.append({QStringLiteral("srv04"), rows.first().excel_row}); // row moved: srv03 is there now
    rows.append({QStringLiteral("srv09"), 40});                     // beyond the sheet
    rows.append({QStringLiteral("Serveur"), 2});                    // the header is no data row
    const MarkResult result = mark_workbook_rows(path, QStringLiteral("S10"), rows, NOW);
    EXPECT_EQ(result.paint.marked, 1);
    // Fatal because the entries are indexed below. Refused requests are reported in the order they
    // were given.
    ASSERT_EQ(result.paint.skipped.size(), 3);
    EXPECT_EQ(result.paint.skipped[0].server, QStringLiteral("srv04"));
    EXPECT_EQ(result.paint.skipped[0].excel_row, rows.first().excel_row);
    EXPECT_EQ(result.paint.skipped[1].excel_row, 40);
    // Row 5 is green because of the valid request for srv03, and none of the refused ones has
    // coloured another record.
    for (const ServerPtr& r : read_excel_servers(path, QStringLiteral("S10")).records)
        EXPECT_EQ(r->already_patched, r->server == QLatin1String("srv03"))
            << r->server.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Writers, MarkPatched,
                         ::testing::Values("marquage.xlsx", "libreoffice/marquage.xlsx"),
                         [](const auto& info) {
                             // The file names contain dots and a slash, which googletest does not
                             // accept in test names. The label depends on the position, so it must
                             // be kept in step with the order of the values above.
                             return std::string(info.index == 0 ? "openpyxl" : "LibreOffice");
                         });

TEST(MarkPatchedLocked, ALockedWorkbookGetsADatedCopyBesideIt) {
    // The second name checks that an extension in capitals is recognised when the copy is named.
    for (const char* name : {"plan.xlsx", "PLAN.XLSX"}) {
        QTemporaryDir work;
        const QString path = work.filePath(QString::fromUtf8(name));
        ASSERT_TRUE(QFile::copy(Fixtures::file(QStringLiteral("marquage.xlsx")), path));
        const QByteArray original = read_file(path);
        // Read before the file is locked. srv06 is the last record, which is why copy.last() is
        // the one examined below.
        const auto rows = rows_of(read_excel_servers(path, QStringLiteral("S10")).records,
                                  {QStringLiteral("srv06")});
        // Declared after work, so it is destroyed first, while the folder still exists.
        ReadOnlyFile lock(path);
        if (!lock.refuses_writes())
            GTEST_SKIP() << "this file system lets the test user write a read-only file";

        const MarkResult first = mark_workbook_rows(path, QStringLiteral("S10"), rows, NOW);
        // The first four letters, plan or PLAN, keep their case in the copy's name, while the
        // extension comes out in small letters for both.
        const QString stem = QString::fromUtf8(name).left(4);
        EXPECT_EQ(first.backup_path, work.filePath(stem + "_patched_20250304_1432.xlsx")) << name;
        EXPECT_EQ(first.paint.marked, 1);
        EXPECT_EQ(read_file(path), original) << name;
        const auto copy = read_excel_servers(first.backup_path, QStringLiteral("S10")).records;
        // Fatal, because last() must not be called on an empty list.
        ASSERT_EQ(copy.size(), 6);
        EXPECT_TRUE(copy.last()->already_patched);

        // A second marking in the same minute keeps the first copy.
        const MarkResult second = mark_workbook_rows(path, QStringLiteral("S10"), rows, NOW);
        // The time is the same, so the same name would be chosen again; since it is taken, _2 is
        // added.
        EXPECT_EQ(second.backup_path, work.filePath(stem + "_patched_20250304_1432_2.xlsx"));
        EXPECT_TRUE(QFile::exists(first.backup_path));
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

// LibreOffice and Excel leave an owner file beside a workbook they have open, and need not lock
// the workbook itself: it is then treated as locked. Another workbook's owner file plays no part.
TEST(MarkPatchedLocked, AWorkbookOpenInAnotherProgramGetsADatedCopy) {
    // Both programs build the owner file's name from the workbook's: LibreOffice puts it between «
    // .~lock. » and « # », Excel puts « ~$ » before it. Each pattern is tried with this workbook's
    // name and with another one.
    const struct {
        const char* owner_file;
        bool open_elsewhere;
    } cases[] = {
        {".~lock.plan.xlsx#", true},
        {"~$plan.xlsx", true},
        {".~lock.autre.xlsx#", false},
        {"~$autre.xlsx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner_file);
        QTemporaryDir work;
        const QString path = work.filePath(QStringLiteral("plan.xlsx"));
        ASSERT_TRUE(QFile::copy(Fixtures::file(QStringLiteral("marquage.xlsx")), path));
        // The workbook stays writable, so a dated copy can only be due to the owner file.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString owner = work.filePath(QString::fromUtf8(c.owner_file));
        // The same text goes into all four files, so the differing results can only come from
        // their names.
        ASSERT_TRUE(write_file(owner, ",jdupont,PC-042,15.12.2026 20:41,file:///C:/Users;"));
        const QByteArray original = read_file(path);
        const auto rows = rows_of(read_excel_servers(path, QStringLiteral("S10")).records,
                                  {QStringLiteral("srv06")});
        // Asks the detection directly first, so a failure shows whether the detection or the
        // marking is at fault.
        EXPECT_EQ(open_elsewhere(path), c.open_elsewhere);

        const MarkResult result = mark_workbook_rows(path, QStringLiteral("S10"), rows, NOW);
        EXPECT_EQ(result.paint.marked, 1);
        if (c.open_elsewhere) {
            EXPECT_EQ(result.backup_path, work.filePath("plan_patched_20250304_1432.xlsx"));
            EXPECT_EQ(read_file(path), original);
            const auto copy = read_excel_servers(result.backup_path, QStringLiteral("S10")).records;
            ASSERT_EQ(copy.size(), 6);
            EXPECT_TRUE(copy.last()->already_patched);
        } else {
            EXPECT_TRUE(result.backup_path.isEmpty());
            EXPECT_TRUE(
                read_excel_servers(path, QStringLiteral("S10")).records.last()->already_patched);
        }
        // The owner file belongs to the other program, so marking must neither change nor remove
        // it.
        EXPECT_EQ(read_file(owner), ",jdupont,PC-042,15.12.2026 20:41,file:///C:/Users;");
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST(MarkPatchedMerged, RowsArePaintedAcrossTheMergedRangeOfTheLastColumn) {
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("plan.xlsx"));
    ASSERT_TRUE(QFile::copy(Fixtures::file(QStringLiteral("fusion.xlsx")), path));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const auto rows = rows_of(read_excel_servers(path, QStringLiteral("S10")).records,
                              {QStringLiteral("srv01"), QStringLiteral("srv03")});
    // rows_of leaves out servers it does not find, so this makes sure that both rows are really
    // requested.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(mark_workbook_rows(path, QStringLiteral("S10"), rows, NOW).paint.marked, 2);

    const QJsonObject seen = seen_by_others(path);
    ASSERT_EQ(seen.value(QStringLiteral("max_column")).toInt(), 11); // K
    for (int row = 1; row <= 4; ++row) {
        const QJsonArray cells = row_of(seen, row);
        ASSERT_EQ(cells.size(), 11);
        // srv01 and srv03 are in rows 2 and 4. For the other rows a missing fill reads as an empty
        // string, which equals the null QString expected here.
        const QString expected = row == 2 || row == 4 ? QStringLiteral("FF00B050") : QString();
        // Index 10 is column K. K2 is the one cell to leave out, because J3 and K3 lie in row 3,
        // which is not painted and expects no fill anyway.
        for (int c = 0; c < 11; ++c) {
            // openpyxl gives the range's hidden cells (K2, J3, K3) no style of their own.
            if (c == 10 && row == 2)
                continue;
            EXPECT_EQ(cells[c].toObject().value(QStringLiteral("fill")).toString(), expected)
                << "row " << row << " column " << c + 1;
        }
    }
}

TEST(MarkPatchedWrite, TheWorkbookIsReplacedInOneStep) {
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("plan.xlsx"));
    ASSERT_TRUE(QFile::copy(Fixtures::file(QStringLiteral("marquage.xlsx")), path));
    // The group's read permission is included so that a new file created for its owner alone would
    // be noticed.
    const QFileDevice::Permissions perms =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QFile::setPermissions(path, perms);
    const QByteArray original = read_file(path);
    const auto rows =
        rows_of(read_excel_servers(path, QStringLiteral("S10")).records, {QStringLiteral("srv02")});
    // A reader that has the workbook open (a sync client) sees the old file whole, never a
    // mixture: the new file takes the old one's place, it is not written over it.
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

    const MarkResult result = mark_workbook_rows(path, QStringLiteral("S10"), rows, NOW);
    EXPECT_EQ(result.paint.marked, 1);
    EXPECT_TRUE(result.backup_path.isEmpty());
    // The handle was opened before the marking and is read only now. It still gives the old
    // contents in full, while the path, read next, already leads to the new file.
    EXPECT_EQ(reader.readAll(), original);
    EXPECT_NE(read_file(path), original);
    EXPECT_TRUE(read_excel_servers(path, QStringLiteral("S10")).records[1]->already_patched);
    // Keeps Qt's owner, group and other bits and drops the user bits (0x0700), which describe the
    // current user's access and may be set on reading without having been asked for. Here 0x6040
    // was set; read back as 0x6640 it is masked to 0x6040 again.
    const auto unix_bits = [](QFileDevice::Permissions p) { return int(p) & 0x7077; };
    EXPECT_EQ(unix_bits(QFile::permissions(path)), unix_bits(perms));
    // Nothing else is left beside the workbook.
    EXPECT_EQ(QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("plan.xlsx")});
}

TEST(MarkPatchedWrite, NothingIsWrittenWhenNoRowIsPainted) {
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("plan.xlsx"));
    ASSERT_TRUE(QFile::copy(Fixtures::file(QStringLiteral("marquage.xlsx")), path));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QDateTime old(QDate(2024, 1, 2), QTime(3, 4, 5));
    {
        // setFileTime needs an open file. The block closes it before marking starts, and with a
        // date in the past a later write would be visible as a jump to the present.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    const QByteArray original = read_file(path);
    // Rows moved since the sheet was read: none holds its server any more.
    const QList<RowToMark> moved{{QStringLiteral("srv04"), 5}, {QStringLiteral("srv09"), 40}};

    const MarkResult result = mark_workbook_rows(path, QStringLiteral("S10"), moved, NOW);
    EXPECT_EQ(result.paint.marked, 0);
    EXPECT_EQ(result.paint.skipped.size(), 2);
    EXPECT_TRUE(result.backup_path.isEmpty());
    // Contents and time are both checked, since writing the same bytes again would change the time
    // alone.
    EXPECT_EQ(read_file(path), original);
    EXPECT_EQ(QFileInfo(path).lastModified(), old);

    // Locked: still nothing written, no dated copy either.
    ReadOnlyFile lock(path);
    // The checks on the unlocked workbook have already run at this point, so a skip concerns the
    // locked half alone.
    if (!lock.refuses_writes())
        GTEST_SKIP() << "this file system lets the test user write a read-only file";
    const MarkResult locked = mark_workbook_rows(path, QStringLiteral("S10"), moved, NOW);
    EXPECT_EQ(locked.paint.marked, 0);
    // A lock by itself must not produce a copy: a copy made here would hold no newly painted row.
    EXPECT_TRUE(locked.backup_path.isEmpty());
    // Hidden entries are listed as well, so a temporary file whose name starts with a dot would be
    // found.
    EXPECT_EQ(QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("plan.xlsx")});
}

TEST(MarkPatchedErrors, FailuresLeaveTheWorkbookAsItWas) {
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("plan.xlsx"));
    ASSERT_TRUE(QFile::copy(Fixtures::file(QStringLiteral("marquage.xlsx")), path));
    const QByteArray original = read_file(path);
    // This row is a valid request, since srv01 does stand in row 3. The first call can therefore
    // only fail because of the missing sheet.
    const QList<RowToMark> rows{{QStringLiteral("srv01"), 3}};
    EXPECT_THROW(mark_workbook_rows(path, QStringLiteral("S99"), rows, NOW), WorkbookError);
    EXPECT_EQ(read_file(path), original);

    const QString text = work.filePath(QStringLiteral("notes.xlsx"));
    // Has the right extension but is plain text, so it must be refused for its contents and left
    // as it is.
    ASSERT_TRUE(write_file(text, "Serveur;OS\n"));
    EXPECT_THROW(mark_workbook_rows(text, QStringLiteral("S10"), rows, NOW), WorkbookError);
    EXPECT_EQ(read_file(text), QByteArray("Serveur;OS\n"));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST(PatchedBackupPath, ReplacesTheExtensionInAnyCase) {
    // The paths are handled as plain text and none of these files has to exist. The folder named
    // Plans.xlsx shows that only the end of the file name is replaced. Another extension such as
    // .xlsm is kept, and a name without one simply gets the date added.
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"C:/Plans/plan.xlsx", "C:/Plans/plan_patched_20250304_1432.xlsx"},
        {"C:/Plans/PLAN.XLSX", "C:/Plans/PLAN_patched_20250304_1432.xlsx"},
        {"C:/Plans/plan.Xlsx", "C:/Plans/plan_patched_20250304_1432.xlsx"},
        {"C:/Plans.xlsx/plan.xlsx", "C:/Plans.xlsx/plan_patched_20250304_1432.xlsx"},
        {"/srv/plan.xlsm", "/srv/plan_patched_20250304_1432.xlsm"},
        {"/srv/plan", "/srv/plan_patched_20250304_1432"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(patched_backup_path(QString::fromUtf8(c.path), NOW),
                  QString::fromUtf8(c.expected))
            << c.path;
}

} // namespace
