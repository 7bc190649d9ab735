/*
 * Marks patched servers in a planning workbook by painting their rows in a temporary copy, then
 * putting the copy's bytes back over the workbook or, when that cannot be done, into a dated file
 * beside it. A marking starts from a list of records, which is grouped into one target per
 * workbook and sheet; each target then goes through mark_workbook_rows, which relies on
 * paint_patched_rows for the edit itself. A row is painted only if its server cell still holds the
 * expected name, so a sheet that moved since it was read loses marks instead of gaining wrong
 * ones. Failures found here surface as WorkbookError with a French message.
 */
#include "core/workbook/mark_patched.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <set>

#include "core/base/whole_file.h"
#include "core/workbook/excel_reader_detail.h"
#include "core/workbook/server_record.h"
#include "core/xlsx/package_writer.h"
#include "core/xlsx/row_painter.h"
#include "core/xlsx/xlsx_workbook.h"
#include "core/xlsx/xlsx_xml.h"
#include "core/xlsx/xml_scanner.h"

namespace {

// Being noreturn, it lets callers test for a bad case and carry on below without an else branch.
// The message is stored as UTF-8, which is what toStdString produces, so accents survive.
[[noreturn]] void fail(const QString& reason) {
    throw WorkbookError(reason.toStdString());
}

// The match is exact, letter case included. The pointer leads into `info.sheets`, so it must not
// outlive `info`; it is null when no sheet has the name.
const SheetEntry* sheet_entry(const WorkbookInfo& info, const QString& sheet) {
    const std::string wanted = sheet.toStdString();
    for (const SheetEntry& s : info.sheets) {
        if (s.name == wanted)
            return &s;
    }
    return nullptr;
}

// False when the workbook refuses to be opened for writing (locked by another program, or
// read-only), or when another program says it has it open. Opened without truncation, and
// closed at once: nothing is changed here.
bool accepts_writes(const QString& path) {
    // The owner files are looked at first because opening can succeed even while another program
    // holds the workbook.
    if (open_elsewhere(path))
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadWrite);
}

// The painted workbook beside the original under the dated name; never over another file.
QString write_backup(const QString& filepath, const QByteArray& bytes, const QDateTime& now) {
    // Every numbered name is built from this first one, so suffixes do not pile up: after
    // plan_patched_20250304_1432.xlsx come ..._1432_2.xlsx and ..._1432_3.xlsx.
    const QString first = patched_backup_path(filepath, now);
    QString backup = first;
    // Two markings within the same minute keep both copies.
    for (int n = 2; QFileInfo::exists(backup); ++n) {
        // completeBaseName stops at the last dot only, so a name with several dots keeps all of
        // them before the number.
        const QFileInfo fi(first);
        backup = fi.dir().filePath(fi.completeBaseName() + QStringLiteral("_%1").arg(n) +
                                   (fi.suffix().isEmpty() ? QString() : "." + fi.suffix()));
    }
    // NewOnly makes the open fail if a file took this name after the loop tested it, which keeps
    // the promise never to overwrite. The explicit flush brings a late write error, such as a full
    // disk, to light here while it can still be reported.
    QFile out(backup);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(bytes) != bytes.size() ||
        !out.flush())
        fail(QStringLiteral("Copie de sauvegarde %1 impossible : %2")
                 .arg(backup, out.errorString()));
    return backup;
}

} // namespace

PaintOutcome paint_patched_rows(const QString& path, const QString& sheet,
                                const QList<RowToMark>& rows) {
    // These strings outlive the block below on purpose: the package object is destroyed at its
    // end, before replace_package_parts rewrites the file at the same path.
    std::string sheet_part, styles_part, sheet_xml, styles_xml;
    std::map<std::uint32_t, QString> held;
    {
        const std::unique_ptr<XlsxPackage> package = XlsxPackage::open_file(path);
        const WorkbookInfo info = read_workbook_info(*package);
        const SheetEntry* entry = sheet_entry(info, sheet);
        if (!entry)
            fail(QStringLiteral("Feuille « %1 » introuvable dans le classeur").arg(sheet));
        if (info.styles_part.empty() || !package->has_part(info.styles_part))
            fail(QStringLiteral("Le classeur n'a pas de feuille de styles"));
        sheet_part = entry->part;
        styles_part = info.styles_part;
        std::set<std::uint32_t> wanted;
        // Row numbers of zero or less are left out before the cast, which would turn -1 into
        // 4294967295. They are not lost: the loop further down puts them among the skipped rows.
        for (const RowToMark& r : rows) {
            if (r.excel_row > 0)
                wanted.insert(std::uint32_t(r.excel_row));
        }
        // If the sheet's part is not in the package, its XML simply stays empty and is passed on
        // as such.
        if (!sheet_part.empty() && package->has_part(sheet_part))
            sheet_xml = package->read_part(sheet_part);
        held = server_cells_of_rows(*package, info, sheet, sheet_xml, wanted);
        styles_xml = package->read_part(styles_part);
    }

    PaintOutcome outcome;
    std::set<std::uint32_t> paint;
    // Each request is judged on its own. With {A,5}, {A,5} and {B,7} asked for and row 7 now
    // holding C, `marked` ends at 2, `paint` holds just row 5, and {B,7} is skipped.
    for (const RowToMark& r : rows) {
        const auto it = r.excel_row > 0 ? held.find(std::uint32_t(r.excel_row)) : held.end();
        // A row without an entry is treated like one holding another name. The comparison is exact
        // and the held text is already trimmed, so `r.server` must carry no outer spaces to match.
        if (it == held.end() || it->second != r.server) {
            outcome.skipped.append(r);
            continue;
        }
        paint.insert(std::uint32_t(r.excel_row));
        ++outcome.marked;
    }
    // Leaving here means the file at `path` has not been touched.
    if (paint.empty())
        return outcome;

    // `formats` takes over the styles text and is then handed to the painting, so it can be asked
    // whether it changed only after paint_sheet_rows has run.
    FillFormats formats(std::move(styles_xml), styles_part, EXCEL_GREEN);
    std::string painted;
    try {
        painted = paint_sheet_rows(sheet_xml, paint, formats);
    } catch (const XmlError& e) {
        // Translated so that callers have one exception type to handle, with the name of the
        // damaged part in the message.
        throw WorkbookError(malformed_part_reason(sheet_part, e.what()));
    }
    std::vector<std::pair<std::string, std::string>> parts;
    parts.emplace_back(sheet_part, std::move(painted));
    // The styles part is replaced only when painting altered it; otherwise the sheet is the only
    // part handed over.
    if (formats.changed())
        parts.emplace_back(styles_part, formats.result());
    replace_package_parts(path, parts);
    return outcome;
}

// Both names are built on the full file name, extension included: plan.xlsx gives
// ".~lock.plan.xlsx#" and "~$plan.xlsx".
QStringList owner_file_names(const QString& filepath) {
    const QString name = QFileInfo(filepath).fileName();
    return {QStringLiteral(".~lock.%1#").arg(name), QStringLiteral("~$%1").arg(name)};
}

// Presence alone decides and the content is not read, so an owner file left behind by a crash also
// counts as open.
bool open_elsewhere(const QString& filepath) {
    const QDir dir = QFileInfo(filepath).dir();
    for (const QString& owner : owner_file_names(filepath)) {
        if (QFileInfo::exists(dir.filePath(owner)))
            return true;
    }
    return false;
}

QString patched_backup_path(const QString& filepath, const QDateTime& now) {
    // The stamp stops at the minute, which is why write_backup has to number names that are
    // already taken.
    const QString stamp =
        QStringLiteral("_patched_") + now.toString(QStringLiteral("yyyyMMdd_HHmm"));
    static const QString EXT = QStringLiteral(".xlsx");
    if (filepath.endsWith(EXT, Qt::CaseInsensitive))
        return filepath.left(filepath.size() - EXT.size()) + stamp + EXT;
    const QFileInfo fi(filepath);
    const QString suffix = fi.suffix();
    // For a name such as ".plan", QFileInfo reports "plan" as the suffix; cutting it off would
    // leave nothing in front of the stamp, so dotted names get the stamp at their end.
    if (suffix.isEmpty() || fi.fileName().startsWith(QLatin1Char('.')))
        return filepath + stamp;
    // The extra 1 removes the dot, which is added again after the stamp: plan.xlsm keeps its first
    // 9 - 4 - 1 = 4 characters and becomes plan_patched_20250304_1432.xlsm.
    return filepath.left(filepath.size() - suffix.size() - 1) + stamp + QLatin1Char('.') + suffix;
}

QString mark_audit_text(int marked, const QString& sheet, const QString& backup_path) {
    // An empty path is how MarkResult says that the workbook itself was replaced.
    if (backup_path.isEmpty())
        return QStringLiteral("%1 serveurs marques, sheet=%2").arg(marked).arg(sheet);
    return QStringLiteral("Excel verrouille, copie datee ecrite : %1 (%2 ligne(s) en vert, "
                          "sheet=%3)")
        .arg(backup_path)
        .arg(marked)
        .arg(sheet);
}

MarkResult mark_workbook_rows(const QString& filepath, const QString& sheet,
                              const QList<RowToMark>& rows, const QDateTime& now) {
    // The folder goes with everything in it on every path out of here.
    QTemporaryDir dir(QDir::tempPath() + QLatin1Char('/') + QLatin1String(MARK_TEMP_PREFIX) +
                      QStringLiteral("XXXXXX"));
    if (!dir.isValid())
        fail(QStringLiteral("Dossier temporaire impossible à créer"));
    const QString copy = dir.filePath(QFileInfo(filepath).fileName());
    if (!QFile::copy(filepath, copy))
        fail(QStringLiteral("Copie du classeur impossible"));
    // The copy keeps the workbook's permissions; a read-only workbook must still be editable here.
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::WriteOwner);

    MarkResult result;
    // All editing happens on the copy, so an exception from here leaves the workbook as it was.
    result.paint = paint_patched_rows(copy, sheet, rows);
    if (result.paint.marked == 0)
        return result; // nothing painted: nothing to write

    QFile saved(copy);
    if (!saved.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Copie modifiée illisible : %1").arg(saved.errorString()));
    const QByteArray bytes = saved.readAll();
    saved.close();
    // The new workbook is written beside the old one and takes its place in one step: whatever
    // fails on the way, the workbook is either the old one or the new one, whole.
    if (accepts_writes(filepath) && write_whole_file(filepath, bytes))
        return result;
    // Reached both when the workbook refuses writing and when replacing it failed. If this copy
    // cannot be written either, write_backup throws and the caller gets no result.
    result.backup_path = write_backup(filepath, bytes, now);
    return result;
}

QList<ServerRecord> patched_candidates(const ServerList& servers, const ResultList& results) {
    static const QString PATCHED = QStringLiteral("PATCHED");
    QList<ServerRecord> out;
    for (const ServerPtr& s : servers) {
        if (s->selected && s->patch_status == PATCHED)
            out.append(*s);
    }
    // The two sources are never mixed: a single selected patched record is enough for the last
    // results to be ignored. The results are taken without looking at `selected`.
    if (!out.isEmpty())
        return out;
    for (const ServerRecord& r : results) {
        if (r.patch_status == PATCHED)
            out.append(r);
    }
    return out;
}

QList<ServerRecord> selected_approved(const ServerList& servers) {
    QList<ServerRecord> out;
    for (const ServerPtr& s : servers) {
        // "oui" is the spelling approval_from_text produces. `patch_status` plays no part here, so
        // a record can be chosen by hand whatever its patch result.
        if (s->selected && s->accord == QLatin1String("oui"))
            out.append(*s);
    }
    return out;
}

QString mark_question_text(const QList<ServerRecord>& candidates) {
    constexpr int SHOWN = 10;
    QStringList names;
    // With 12 candidates the question lists ten names and then "... et 2 autres", while the count
    // in its first sentence remains 12.
    for (int i = 0; i < candidates.size() && i < SHOWN; ++i)
        names << candidates[i].server;
    if (candidates.size() > SHOWN)
        names << QStringLiteral("... et %1 autres").arg(candidates.size() - SHOWN);
    return QStringLiteral("Marquer %1 serveur(s) en VERT dans le fichier Excel ?\n\n%2\n\n"
                          "Cette action modifie le fichier Excel original.")
        .arg(candidates.size())
        .arg(names.join(QLatin1Char('\n')));
}

QList<MarkTarget> mark_targets(const QList<ServerRecord>& candidates, const QString& shown_path,
                               const QString& shown_sheet) {
    QList<MarkTarget> targets;
    for (const ServerRecord& r : candidates) {
        // Path and sheet fall back together, depending on `excel_file` alone. A record that knows
        // its file but has an empty sheet name keeps that empty name instead of borrowing the
        // shown sheet.
        const QString path = (r.excel_file.isEmpty() ? shown_path : r.excel_file).trimmed();
        const QString sheet = r.excel_file.isEmpty() ? shown_sheet : r.excel_sheet;
        auto it = std::find_if(targets.begin(), targets.end(), [&](const MarkTarget& t) {
            return t.path == path && t.sheet == sheet;
        });
        if (it == targets.end()) {
            targets.append({path, sheet, {}});
            // Appending may move the list's storage, so the iterator is taken afresh before it is
            // used.
            it = targets.end() - 1;
        }
        it->rows.append({r.server, r.excel_row});
    }
    return targets;
}

QStringList painted_servers(const QList<RowToMark>& asked, const QList<RowToMark>& skipped) {
    // A working copy used up as matches are found: each skipped entry cancels one equal request,
    // compared by name and row number together.
    QList<RowToMark> left = skipped;
    QStringList out;
    for (const RowToMark& row : asked) {
        const auto it = std::find_if(left.begin(), left.end(), [&row](const RowToMark& s) {
            return s.server == row.server && s.excel_row == row.excel_row;
        });
        if (it != left.end())
            left.erase(it);
        else
            out << row.server;
    }
    return out;
}
