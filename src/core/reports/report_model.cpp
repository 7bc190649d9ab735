/*
 * Derives the views of a patch run from one list of records: totals, table rows for the servers
 * and a fixed-width text. Whether a server failed is decided by result_ok, and the totals come
 * from summarize_results, so the report follows the run's own summary; the up-to-date count alone
 * is made here. Table and text share the "?" shown for an empty status, but each picks its tag by
 * its own precedence. Nothing is kept between calls.
 */
#include "core/reports/report_model.h"

#include "core/patching/patch_outcome.h"
#include "core/patching/patch_plan.h"

namespace {

const QString PATCHED = QStringLiteral("PATCHED");
const QString UP_TO_DATE = QStringLiteral("UP_TO_DATE");
// Limits handed to cut() for patch_detail: the table cell gets the shorter one, the separate line
// of the text report the longer.
constexpr int TABLE_DETAIL_CHARS = 60;
constexpr int TEXT_DETAIL_CHARS = 80;

QString or_unknown(const QString& value) {
    return value.isEmpty() ? QStringLiteral("?") : value;
}

// Pads with spaces to `width`; a longer value is kept whole and pushes what follows.
QString pad(const QString& value, int width) {
    return value.leftJustified(width, QLatin1Char(' '), false);
}

QString rule(QChar c, int n) {
    return QString(n, c);
}

// First rule that applies: a failure, then patched, reboot, up to date.
QString row_tag(const ServerRecord& r) {
    if (report_ko(r))
        return QStringLiteral("ko");
    // A patched server that also waits for a reboot stops here and is tagged "patched"; line_tag
    // gives the same record "warn".
    if (r.patch_status == PATCHED)
        return QStringLiteral("patched");
    if (r.reboot_required)
        return QStringLiteral("reboot");
    if (r.patch_status == UP_TO_DATE)
        return QStringLiteral("uptodate");
    // Left for a record that did not fail, needs no reboot and has some other patch_status, an
    // empty one for instance.
    return QStringLiteral("ok");
}

// Last rule that applies: a pending reboot outranks everything in the text.
QString line_tag(const ServerRecord& r) {
    QString tag = report_ko(r) ? QStringLiteral("ko") : QStringLiteral("ok");
    // Replaces a "ko" set just above, whereas row_tag would keep it: here the later test wins.
    if (r.patch_status == PATCHED)
        tag = QStringLiteral("ok");
    if (r.reboot_required)
        tag = QStringLiteral("warn");
    return tag;
}

} // namespace

// Counted and shown as the patch run's summary does.
bool report_ko(const ServerRecord& r) {
    return !result_ok(r);
}

QString status_or_unknown(const ServerRecord& r) {
    return or_unknown(r.status);
}

QString patch_status_or_unknown(const ServerRecord& r) {
    return or_unknown(r.patch_status);
}

// The same counts as the summary box the operator has just closed.
ReportCounters count_report(const ResultList& results) {
    const PatchSummary sum = summarize_results(results);
    ReportCounters c;
    c.total = sum.total;
    c.ok = sum.ok;
    c.patched = sum.patched;
    c.reboot = sum.reboot;
    c.ko = sum.ko;
    c.blocked = sum.blocked;
    c.elsewhere = sum.elsewhere;
    // Read from patch_status alone. This figure overlaps the others and is no term of the total,
    // so it must not be added to ok or ko.
    for (const ServerRecord& r : results)
        if (r.patch_status == UP_TO_DATE)
            ++c.uptodate;
    return c;
}

QString apart_counts_text(const ReportCounters& c) {
    // Zero counts are left out and the line break is put only between entries: 2 blocked and 0
    // elsewhere give "Bloqués : 2" with no empty line after it.
    QStringList apart;
    if (c.blocked > 0)
        apart << QStringLiteral("Bloqués : %1").arg(c.blocked);
    if (c.elsewhere > 0)
        apart << QStringLiteral("Déjà patchés : %1").arg(c.elsewhere);
    return apart.join(QLatin1Char('\n'));
}

ReportRow report_row(const ServerRecord& r) {
    // A snapshot that was taken wins over the kind of machine: "PHY" appears only for a physical
    // server without one, and the dash for any other server without one.
    QString snap = QStringLiteral("—");
    if (r.snap_done)
        snap = QStringLiteral("OK");
    else if (r.is_physical)
        snap = QStringLiteral("PHY");
    // The values must stay in the order of the table's columns. Only the exact text "oui" counts
    // as an agreement; an empty or differently written value shows "NON".
    return {{r.server, r.env, r.domain,
             r.accord == QLatin1String("oui") ? QStringLiteral("OUI") : QStringLiteral("NON"), snap,
             status_or_unknown(r), patch_status_or_unknown(r),
             r.reboot_required ? QStringLiteral("OUI") : QStringLiteral("—"),
             cut(r.patch_detail, TABLE_DETAIL_CHARS)},
            row_tag(r)};
}

namespace {

// The counts on one line; the servers another desk held, when there are any, at its end.
QString resume_text(const ReportCounters& c) {
    // The up-to-date count is not printed: of the eight counters, five are on the line in any case
    // and two more when they are not zero.
    QString text = QStringLiteral("  RESUME : %1 traites | %2 OK | %3 patches | %4 reboot | %5 KO")
                       .arg(c.total)
                       .arg(c.ok)
                       .arg(c.patched)
                       .arg(c.reboot)
                       .arg(c.ko);
    if (c.blocked > 0)
        text += QStringLiteral(" | %1 bloques").arg(c.blocked);
    if (c.elsewhere > 0)
        text += QStringLiteral(" | %1 deja patches").arg(c.elsewhere);
    return text;
}

} // namespace

// With no results the frame alone remains: ten lines before the servers and two after. Each server
// then adds one line, or two when it has a detail.
QList<ReportLine> report_lines(const ResultList& results, const ReportHeading& heading) {
    const ReportCounters c = count_report(results);
    const QString title = QStringLiteral("title");
    const QString info = QStringLiteral("info");
    const QString equals = rule(QLatin1Char('='), 70);

    QList<ReportLine> lines{
        {equals, title},
        {QStringLiteral("  RAPPORT PATCHING — Semaine %1 — %2")
                 .arg(heading.week)
                 .arg(heading.now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) +
             (heading.dry_run ? QStringLiteral(" — simulation") : QString()),
         title},
        {QStringLiteral("  Fichier : ") + heading.workbook_path, info},
        {QStringLiteral("  Intervenant : ") + heading.patcher, info},
        {equals, title},
        {QString(), info},
        {resume_text(c), info},
        {QString(), info},
        {QStringLiteral("  ") + pad(QStringLiteral("SERVEUR"), 35) + QLatin1Char(' ') +
             pad(QStringLiteral("STATUT"), 12) + QLatin1Char(' ') +
             pad(QStringLiteral("PATCH"), 16) + QStringLiteral(" REBOOT"),
         title},
        {QStringLiteral("  ") + rule(QLatin1Char('-'), 66), info},
    };
    for (const ServerRecord& r : results) {
        // The widths 35, 12 and 16 repeat those of the heading row and must change together with
        // them. Counted from 0, the status starts at column 38, the patch status at 51 and the
        // reboot at 68; a server name of 40 characters moves the last three right by 5.
        lines.append({QStringLiteral("  ") + pad(r.server, 35) + QLatin1Char(' ') +
                          pad(status_or_unknown(r), 12) + QLatin1Char(' ') +
                          pad(patch_status_or_unknown(r), 16) + QLatin1Char(' ') +
                          (r.reboot_required ? QStringLiteral("REBOOT") : QString()),
                      line_tag(r)});
        // The detail is tagged "info" whatever the tag of its server's line, and an empty one adds
        // no line.
        if (!r.patch_detail.isEmpty())
            lines.append({QStringLiteral("    → ") + cut(r.patch_detail, TEXT_DETAIL_CHARS), info});
    }
    lines.append({QString(), info});
    lines.append({equals, title});
    return lines;
}
