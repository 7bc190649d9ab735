/*
 * Turns journal records into the French texts and table cells shown to the user. These functions
 * read only their arguments and touch no journal or widget. The headings and the row functions are
 * separate lists matched by position alone: post_column_headings with post_column_values,
 * history_headings with history_row. A column added to one must go at the same place in the other.
 * Outcomes not yet known come out as a dash, so they stay distinct from failures.
 */
#include "journal/journal_texts.h"

namespace {

const QString DASH = QStringLiteral("—");

QString when(const QDateTime& t) {
    return t.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QString yes_or_dash(bool v) {
    return v ? QStringLiteral("OUI") : DASH;
}

// Three states, not two: an absent value gives the dash, so a check without an outcome is not read
// as KO.
QString ok_ko(const std::optional<bool>& v) {
    if (!v)
        return DASH;
    return *v ? QStringLiteral("OK") : QStringLiteral("KO");
}

} // namespace

// The caller's flag wins: while it is true, `run.end` is not looked at.
QString run_state_text(const RunInfo& run, bool running_here) {
    if (running_here)
        return QStringLiteral("en cours");
    switch (run.end) {
    case RunEnd::Finished:
        return QStringLiteral("terminé");
    case RunEnd::Stopped:
        return QStringLiteral("arrêté");
    // Leaves the switch for the shared return below, which also gives any value outside the
    // enumerators a text.
    case RunEnd::Interrupted:
        break;
    }
    return QStringLiteral("interrompu");
}

QString run_choice_text(const RunInfo& run, bool running_here) {
    // Each later `arg` fills the lowest marker left, so the calls must stay in marker order: week,
    // planned, state.
    return QStringLiteral("%1 — %2 — S%3 — %4 serveurs — %5")
        .arg(when(run.start.started_at), run.start.username)
        .arg(run.start.week)
        .arg(run.start.planned)
        .arg(run_state_text(run, running_here));
}

QString run_details_text(const RunInfo& run) {
    const QString packages =
        run.start.packages.isEmpty() ? QStringLiteral("(systeme complet)") : run.start.packages;
    return QStringLiteral("Fichier : %1\nFeuille : %2\n%3\nPreset : %4\nPackages : %5\n"
                          "Resultats enregistres : %6 / %7")
        .arg(run.start.workbook, run.start.sheet,
             run.start.dry_run ? QStringLiteral("Dry run (simulation)")
                               : QStringLiteral("Patch reel"),
             run.start.preset, packages)
        .arg(run.recorded)
        .arg(run.start.planned);
}

// The result fits the `username` filter of RunJournal's `runs` and `server_history`, where an
// absent name means every user's entries. The comparison is exact: "Admin" would see only its own.
std::optional<QString> visible_owner(const QString& username, const QString& role) {
    if (role == QLatin1String("admin"))
        return std::nullopt;
    return username;
}

QStringList post_column_headings() {
    return {QStringLiteral("Verification"), QStringLiteral("Reboot lance"),
            QStringLiteral("Revenu"), QStringLiteral("Kernel"), QStringLiteral("Excel")};
}

QStringList post_column_values(const PostOutcomes& p) {
    QString back = DASH;
    if (p.back)
        back = *p.back ? QStringLiteral("OUI") : QStringLiteral("NON");
    return {ok_ko(p.verified_ok), yes_or_dash(p.reboot_asked), back,
            p.kernel.isEmpty() ? DASH : p.kernel, p.marked ? QStringLiteral("Marque") : DASH};
}

QStringList history_headings() {
    return {QStringLiteral("Date"),   QStringLiteral("Intervenant"),
            QStringLiteral("Patch"),  QStringLiteral("Detail"),
            QStringLiteral("Reboot"), QStringLiteral("Verification")};
}

// The furthest step known wins in the reboot cell: "requis", then "lance", then the return. With a
// reboot asked, `back` true and kernel 5.14, it reads "revenu (5.14)". `back` counts only once a
// reboot was asked.
QStringList history_row(const JournalEntry& e) {
    QString reboot = e.record.reboot_required ? QStringLiteral("requis") : DASH;
    if (e.post.reboot_asked) {
        reboot = QStringLiteral("lance");
        if (e.post.back)
            reboot = *e.post.back ? QStringLiteral("revenu (%1)").arg(e.post.kernel)
                                  : QStringLiteral("non revenu");
    }
    return {e.recorded_at.toString(QStringLiteral("dd/MM/yyyy HH:mm")),
            e.username,
            e.record.patch_status,
            e.record.patch_detail,
            reboot,
            ok_ko(e.post.verified_ok)};
}

QString interrupted_run_text(const RunInfo& run) {
    return QStringLiteral("⚠ Votre dernier run (%1 — S%2) a ete interrompu : %3 serveur(s) "
                          "sur %4 enregistre(s).")
        .arg(when(run.start.started_at))
        .arg(run.start.week)
        .arg(run.recorded)
        .arg(run.start.planned);
}

ResultList entry_records(const QList<JournalEntry>& entries) {
    ResultList out;
    out.reserve(entries.size());
    for (const JournalEntry& e : entries)
        out << e.record;
    return out;
}
