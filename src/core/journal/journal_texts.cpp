/*
 * Turns journal rows into the French texts shown to the operator. The functions only format: a
 * run, an entry or its outcomes go in, a string or a list of cells comes out, and a missing
 * outcome becomes a dash. Headings and values come from separate functions and match by position
 * alone, so a column added to one needs the same index in the other. history_row and entry_records
 * both go through entry_record, which rewrites the record of an unfinished server before it is
 * shown.
 */
#include "core/journal/journal_texts.h"

#include "core/base/count_text.h"

namespace {

const QString DASH = QStringLiteral("—");

QString when(const QDateTime& t) {
    return t.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

// The first names and how many more: a chooser line stays one line.
QString some_names(const QStringList& names) {
    // Five names a to e give "a, b, c +2"; three or fewer get no suffix.
    constexpr int SHOWN = 3;
    QString text = names.mid(0, SHOWN).join(QStringLiteral(", "));
    if (names.size() > SHOWN)
        text += QStringLiteral(" +%1").arg(names.size() - SHOWN);
    return text;
}

QString unfinished_text(const QString& names) {
    return QStringLiteral("%1 : %2").arg(names, QString::fromUtf8(UNFINISHED_TEXT));
}

QString yes_or_dash(bool v) {
    return v ? QStringLiteral("OUI") : DASH;
}

// Three states: an absent value means not checked and gives the dash, never "KO".
QString ok_ko(const std::optional<bool>& v) {
    if (!v)
        return DASH;
    return *v ? QStringLiteral("OK") : QStringLiteral("KO");
}

} // namespace

QString restored_text(const PostOutcomes& p) {
    if (!p.restored_at)
        return DASH;
    // Once there is a restore date, an absent restored_ok reads "KO", not a dash.
    return QStringLiteral("restauré %1 — %2")
        .arg(p.restored_at->toString(QStringLiteral("dd/MM HH:mm")),
             p.restored_ok.value_or(false) ? QStringLiteral("OK") : QStringLiteral("KO"));
}

QString run_state_text(const RunInfo& run, bool running_here) {
    // Tested before run.end, which is Interrupted by default: a run still going would otherwise
    // read "interrompu".
    if (running_here)
        return QStringLiteral("en cours");
    switch (run.end) {
    case RunEnd::Finished:
        return QStringLiteral("terminé");
    case RunEnd::Stopped:
        return QStringLiteral("arrêté");
    case RunEnd::Interrupted:
        break;
    }
    return QStringLiteral("interrompu");
}

QString run_choice_text(const RunInfo& run, bool running_here) {
    // Each arg call fills the lowest markers left: the first takes %1 and %2, the week %3, the
    // last %4 and %5.
    QString text = QStringLiteral("%1 — %2 — S%3 — %4 — %5")
                       .arg(when(run.start.started_at), run.start.username)
                       .arg(run.start.week)
                       .arg(servers_text(run.start.planned), run_state_text(run, running_here));
    if (run.start.dry_run)
        text += QStringLiteral(" — simulation");
    // While the run goes on here, a server without a result is merely in progress, so none is
    // named.
    if (!running_here && !run.unfinished.isEmpty())
        text += QStringLiteral(" — ") + unfinished_text(some_names(run.unfinished));
    return text;
}

QString run_details_text(const RunInfo& run) {
    const QString packages =
        run.start.packages.isEmpty() ? QStringLiteral("(systeme complet)") : run.start.packages;
    QString text = QStringLiteral("Fichier : %1\nFeuille : %2\n%3\nPreset : %4\nPackages : %5\n"
                                  "Resultats enregistres : %6 / %7")
                       .arg(run.start.workbook, run.start.sheet,
                            run.start.dry_run ? QStringLiteral("Dry run (simulation)")
                                              : QStringLiteral("Patch reel"),
                            run.start.preset, packages)
                       .arg(run.recorded)
                       .arg(run.start.planned);
    // Every name is listed here, where the chooser line stops at three.
    if (!run.unfinished.isEmpty())
        text += QLatin1Char('\n') + unfinished_text(run.unfinished.join(QStringLiteral(", ")));
    return text;
}

std::optional<QString> visible_owner(const QString& username, const QString& role) {
    // The match is exact and case-sensitive: any other role, an empty one included, is limited to
    // its own user name.
    if (role == QLatin1String("admin"))
        return std::nullopt;
    return username;
}

QStringList post_column_headings() {
    return {QStringLiteral("Verification"), QStringLiteral("Reboot lance"),
            QStringLiteral("Revenu"),       QStringLiteral("Kernel"),
            QStringLiteral("Excel"),        QStringLiteral("Retour snapshot")};
}

QStringList post_column_values(const PostOutcomes& p) {
    QString back = DASH;
    if (p.back)
        back = *p.back ? QStringLiteral("OUI") : QStringLiteral("NON");
    return {ok_ko(p.verified_ok),
            yes_or_dash(p.reboot_asked),
            back,
            p.kernel.isEmpty() ? DASH : p.kernel,
            p.marked ? QStringLiteral("Marque") : DASH,
            restored_text(p)};
}

QStringList history_headings(bool team) {
    QStringList headings{QStringLiteral("Date"),           QStringLiteral("Intervenant"),
                         QStringLiteral("Patch"),          QStringLiteral("Detail"),
                         QStringLiteral("Reboot"),         QStringLiteral("Verification"),
                         QStringLiteral("Retour snapshot")};
    // Index 2 is just after "Intervenant"; history_row inserts the workstation at the same index.
    if (team)
        headings.insert(2, QStringLiteral("Poste"));
    return headings;
}

QStringList history_row(const JournalEntry& e, bool team) {
    const ServerRecord record = entry_record(e);
    // Later facts replace earlier ones: "requis", then "lance" once a reboot was asked, then
    // "revenu (kernel)" or "non revenu" once the outcome is known. Without a reboot asked,
    // post.back is not looked at.
    QString reboot = record.reboot_required ? QStringLiteral("requis") : DASH;
    if (e.post.reboot_asked) {
        reboot = QStringLiteral("lance");
        if (e.post.back)
            reboot = *e.post.back ? QStringLiteral("revenu (%1)").arg(e.post.kernel)
                                  : QStringLiteral("non revenu");
    }
    QStringList row{e.recorded_at.toString(QStringLiteral("dd/MM/yyyy HH:mm")),
                    e.username,
                    record.patch_status,
                    record.patch_detail,
                    reboot,
                    ok_ko(e.post.verified_ok),
                    restored_text(e.post)};
    if (team) {
        // Patcher "Jean" on account "admin" reads "Jean (admin)"; an empty or identical patcher
        // leaves the account name alone.
        if (!e.patcher.isEmpty() && e.patcher != e.username)
            row[1] = QStringLiteral("%1 (%2)").arg(e.patcher, e.username);
        row.insert(2, e.workstation);
    }
    return row;
}

QString interrupted_run_text(const RunInfo& run) {
    QString text = QStringLiteral("⚠ Votre dernier run (%1 — S%2) a ete interrompu : %3 serveur(s) "
                                  "sur %4 enregistre(s).")
                       .arg(when(run.start.started_at))
                       .arg(run.start.week)
                       .arg(run.recorded)
                       .arg(run.start.planned);
    if (!run.unfinished.isEmpty())
        text += QLatin1Char(' ') + unfinished_text(some_names(run.unfinished)) + QLatin1Char('.');
    return text;
}

ServerRecord entry_record(const JournalEntry& e) {
    if (e.finished)
        return e.record;
    // Works on a copy, so the entry keeps what was recorded. The fields that would pass for a
    // result are overwritten or cleared; the others stay as they were before the server was
    // started.
    ServerRecord r = e.record;
    r.status = QString::fromUtf8(STATUS_INTERRUPTED);
    r.patch_status = QString::fromUtf8(UNFINISHED_PATCH_STATUS);
    r.patch_detail = QString::fromUtf8(UNFINISHED_TEXT);
    r.reboot_required = false;
    r.duration.reset();
    return r;
}

ResultList entry_records(const QList<JournalEntry>& entries) {
    ResultList out;
    out.reserve(entries.size());
    for (const JournalEntry& e : entries)
        out << entry_record(e);
    return out;
}
