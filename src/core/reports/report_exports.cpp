#include "core/reports/report_exports.h"
#include "core/base/csv_field.h"
#include "core/base/whole_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <filesystem>
#include <system_error>

#include "core/reports/report_model.h"

namespace {

const QString CRLF = QStringLiteral("\r\n");

QString bool_text(bool b) {
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

QString yes_no(bool b) {
    return b ? QStringLiteral("OUI") : QStringLiteral("NON");
}

QString wiki_row(const QStringList& cells) {
    QStringList written;
    for (const QString& c : cells)
        written << wiki_cell(c);
    return QStringLiteral("| ") + written.join(QStringLiteral(" | ")) + QStringLiteral(" |");
}

} // namespace

QString export_folder(const QString& home) {
    return QDir(home).filePath(QStringLiteral("Documents/patch_reports"));
}

QString csv_file_name(int week, const QDateTime& now, bool dry_run) {
    return QStringLiteral("patch_S%1_%2%3.csv")
        .arg(week)
        .arg(now.toString(QStringLiteral("yyyyMMdd_HHmmss")))
        .arg(dry_run ? QStringLiteral("_simulation") : QString());
}

QString wiki_file_name(int week, const QDateTime& now) {
    return QStringLiteral("patch_wiki_S%1_%2.txt")
        .arg(week)
        .arg(now.toString(QStringLiteral("yyyyMMdd")));
}

QByteArray results_csv(const ResultList& results) {
    static const QStringList header{
        QStringLiteral("server"),          QStringLiteral("env"),
        QStringLiteral("domain"),          QStringLiteral("app"),
        QStringLiteral("accord"),          QStringLiteral("status"),
        QStringLiteral("patch_status"),    QStringLiteral("patch_detail"),
        QStringLiteral("reboot_required"), QStringLiteral("snap_done"),
        QStringLiteral("is_physical")};
    QString text = csv_line(header, QLatin1Char(','));
    for (const ServerRecord& r : results) {
        const QStringList row{r.server,
                              r.env,
                              r.domain,
                              r.app,
                              r.accord,
                              r.status,
                              r.patch_status,
                              r.patch_detail,
                              bool_text(r.reboot_required),
                              bool_text(r.snap_done),
                              bool_text(r.is_physical)};
        text += csv_line(row, QLatin1Char(','));
    }
    return text.toUtf8();
}

QString wiki_cell(const QString& value) {
    // A line break would end the table row in the middle of it.
    static const QRegularExpression LINE_BREAK(QStringLiteral("\r\n|\r|\n"));
    QString text = value;
    text.replace(LINE_BREAK, QStringLiteral(" "));
    const QString NOMARKUP = QStringLiteral("%%");
    if (!text.contains(QLatin1Char('|')) && !text.contains(QLatin1Char('^')) &&
        !text.contains(NOMARKUP))
        return text;
    // %%…%% is DokuWiki's inline "no markup" span. A "%%" of the value itself would end it early,
    // so the value is cut at each of them and every "%%" goes into a <nowiki> span of its own.
    QStringList spans;
    for (const QString& piece : text.split(NOMARKUP))
        spans << (piece.isEmpty() ? QString() : NOMARKUP + piece + NOMARKUP);
    return spans.join(QStringLiteral("<nowiki>%%</nowiki>"));
}

QByteArray wiki_page(const ResultList& results, int week, const QDateTime& now, bool dry_run) {
    // The same counts as the summary box and the report tab.
    const ReportCounters c = count_report(results);

    QStringList lines{
        QStringLiteral("====== Rapport Patching — Semaine %1%2 ======")
            .arg(week)
            .arg(dry_run ? QStringLiteral(" — simulation") : QString()),
        QString(),
        QStringLiteral("//Généré le %1 — Torviq / VARNOR DSI-SOC//")
            .arg(now.toString(QStringLiteral("dd/MM/yyyy HH:mm"))),
        QString(),
        QStringLiteral("===== Résumé ====="),
        QString(),
        QStringLiteral("^ Serveurs traités ^ Patchés ^ Reboot requis ^ KO ^"),
        QStringLiteral("| %1 | %2 | %3 | %4 |").arg(c.total).arg(c.patched).arg(c.reboot).arg(c.ko),
        QString(),
        QStringLiteral("===== Détail ====="),
        QString(),
        QStringLiteral("^ Serveur ^ Env ^ Statut ^ Patch ^ Reboot ^ Accord ^ Snapshot ^"),
    };
    for (const ServerRecord& r : results)
        lines << wiki_row({r.server, r.env, status_or_unknown(r), patch_status_or_unknown(r),
                           r.reboot_required ? QStringLiteral("⚠ OUI") : QStringLiteral("NON"),
                           yes_no(r.accord == QLatin1String("oui")), yes_no(r.snap_done)});
    // Servers a run cut short left in the middle: the detail the table has no room for.
    QStringList interrupted;
    for (const ServerRecord& r : results)
        if (r.status == QLatin1String(STATUS_INTERRUPTED))
            interrupted << QStringLiteral("  * %1 : %2")
                               .arg(wiki_cell(r.server), wiki_cell(r.patch_detail));
    if (!interrupted.isEmpty())
        lines << QString() << interrupted;
    return (lines.join(CRLF) + CRLF).toUtf8();
}

QString numbered_export_name(const QString& name, int n) {
    if (n <= 1)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return QStringLiteral("%1_%2").arg(name).arg(n);
    return QStringLiteral("%1_%2%3").arg(name.left(dot)).arg(n).arg(name.mid(dot));
}

namespace {

// Far more exports of one run in one day than anybody makes; past it something else is wrong.
constexpr int MAX_NUMBERED_NAMES = 999;

// Creates the first free name of `name`'s series in `folder`, empty, so that nobody else takes
// it; `out` gets its path, or the path tried and the reason when none could be created.
bool claim_export_name(const QString& folder, const QString& name, ExportOutcome& out) {
    const QDir dir(folder);
    for (int n = 1; n <= MAX_NUMBERED_NAMES; ++n) {
        const QString path = dir.filePath(numbered_export_name(name, n));
        out.path = QDir::toNativeSeparators(path);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (n > 1)
                out.kept = name;
            return true;
        }
        if (!QFileInfo::exists(path)) {
            out.error = file.errorString();
            return false;
        }
    }
    out.path = QDir::toNativeSeparators(dir.filePath(name));
    out.error =
        QStringLiteral("Aucun nom libre après %1 exports du même nom").arg(MAX_NUMBERED_NAMES);
    return false;
}

} // namespace

ExportOutcome write_export(const QString& folder, const QString& name, const QByteArray& data) {
    ExportOutcome out;
    out.path = QDir::toNativeSeparators(QDir(folder).filePath(name));

    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), ec);
    if (ec) {
        out.error = QStringLiteral("Dossier impossible à créer (%1)")
                        .arg(QString::fromLocal8Bit(ec.message()));
        return out;
    }
    if (!claim_export_name(folder, name, out))
        return out;
    const QString path = QDir::fromNativeSeparators(out.path);
    if (!write_whole_file(path, data, &out.error))
        QFile::remove(path); // the empty file that held the name
    return out;
}
