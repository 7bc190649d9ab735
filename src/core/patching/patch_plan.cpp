/*
 * Chooses the records a patch run takes, words what the operator reads before, during and after
 * it, and counts how it went. The list from patch_selection is meant for lacking_snapshot, whose
 * result missing_snapshot_question then words. Once records hold their results, result_kind puts a
 * record in a single class; summarize_results and result_ok both go through it, so the totals and
 * the verdict on one record agree. The functions keep no state between calls and change no record.
 */
#include "core/patching/patch_plan.h"

#include <cmath>

#include "core/patching/result_entry.h"
#include "core/workbook/server_filter.h"

ServerList patch_selection(const ServerList& servers) {
    ServerList out;
    for (const ServerPtr& s : servers)
        if (s->selected && is_approved(*s))
            out << s;
    return out;
}

// A physical machine is left out whatever its snap_done says, so it never shows up in the question
// about missing snapshots.
ServerList lacking_snapshot(const ServerList& selection) {
    ServerList out;
    for (const ServerPtr& s : selection)
        if (!s->snap_done && !s->is_physical)
            out << s;
    return out;
}

QString week_refused_text() {
    return QStringLiteral("Vous consultez une autre semaine que la semaine courante.\n\n"
                          "Le patch n'est autorise que sur la semaine en cours.\n"
                          "Utilisez le bouton ↺ pour revenir a la semaine courante.");
}

// With 12 records the first line says 12 and the first 8 names follow. The joined names go in
// last, so a "%1" inside a name is not taken for a placeholder by a later arg().
QString missing_snapshot_question(const ServerList& lacking) {
    QStringList names;
    for (qsizetype i = 0; i < lacking.size() && i < 8; ++i)
        names << lacking.at(i)->server;
    return QStringLiteral("%1 serveur(s) sans snapshot :\n%2\n\nContinuer SANS snapshot ?")
        .arg(lacking.size())
        .arg(names.join(QLatin1Char('\n')));
}

QString real_patch_question(qsizetype n) {
    return QStringLiteral(
               "Lancer le PATCH RÉEL sur %1 serveur(s) ?\n\nCette action est irréversible !")
        .arg(n);
}

// A total of zero or less gives 0 and avoids the division. The 100.0 keeps the computation in
// floating point and lround rounds halves up: 1 of 3 gives 33, 1 of 8 (12.5) gives 13. The result
// stays within 0..100 as long as done lies between 0 and total.
int progress_percent(int done, int total) {
    if (total <= 0)
        return 0;
    return static_cast<int>(std::lround(100.0 * done / total));
}

QString progress_text(int done, int total) {
    return QStringLiteral("%1/%2 (%3%)").arg(done).arg(total).arg(progress_percent(done, total));
}

// A status outside the tested ones, an empty one included, gives "normal"; result_kind has no such
// neutral class and ends in Ko for it.
QString tree_tag_for(const ServerRecord& s) {
    if (s.status == QLatin1String("OK"))
        return s.patch_status == QLatin1String("KO") ? QStringLiteral("ko") : QStringLiteral("ok");
    if (s.status == QLatin1String(STATUS_AUTH_KO) || s.status == QLatin1String(STATUS_BLOCKED))
        return QStringLiteral("ko");
    return QStringLiteral("normal");
}

QString tree_status_text(const ServerRecord& s) {
    return s.status.isEmpty() ? QStringLiteral("—") : s.status;
}

// The order of the tests decides: a blocked or elsewhere-patched record is settled before its "OK"
// status is looked at, so a reachable server another desk patched is not counted as Ok here.
ResultKind result_kind(const ServerRecord& r) {
    if (r.status == QLatin1String(STATUS_BLOCKED))
        return ResultKind::Blocked;
    if (r.patch_status == QLatin1String(PATCH_STATUS_ELSEWHERE))
        return ResultKind::Elsewhere;
    // An update that failed on a reachable server counts with the failures, not as OK.
    if (r.status == QLatin1String("OK") && r.patch_status != QLatin1String("KO"))
        return ResultKind::Ok;
    return ResultKind::Ko;
}

PatchSummary summarize_results(const ResultList& results) {
    PatchSummary sum;
    sum.total = static_cast<int>(results.size());
    for (const ServerRecord& r : results) {
        switch (result_kind(r)) {
        case ResultKind::Ok:
            ++sum.ok;
            break;
        case ResultKind::Ko:
            ++sum.ko;
            break;
        case ResultKind::Blocked:
            ++sum.blocked;
            break;
        case ResultKind::Elsewhere:
            ++sum.elsewhere;
            break;
        }
        // These two counts cut across the four classes: a patched server that needs a reboot adds
        // one to ok, patched and reboot. Only ok, ko, blocked and elsewhere add up to total.
        sum.patched += r.patch_status == QLatin1String("PATCHED") ? 1 : 0;
        sum.reboot += r.reboot_required ? 1 : 0;
    }
    return sum;
}

bool result_ok(const ServerRecord& r) {
    return result_kind(r) == ResultKind::Ok;
}

// Zero takes the singular, as French does: 0 gives "0 serveur", 1 "1 serveur", 2 "2 serveurs".
QString stopped_text(int handled, int total) {
    return QStringLiteral("Arrêté après %1 %2 sur %3")
        .arg(handled)
        .arg(handled > 1 ? QStringLiteral("serveurs") : QStringLiteral("serveur"))
        .arg(total);
}

QString PatchSummary::text() const {
    QString text = QStringLiteral("%1\n\nTotal traite : %2\nOK           : %3\nPatche       : "
                                  "%4\nReboot requis: %5\nKO/Auth      : %6")
                       .arg(stopped.isEmpty() ? QStringLiteral("Patch termine !") : stopped)
                       .arg(total)
                       .arg(ok)
                       .arg(patched)
                       .arg(reboot)
                       .arg(ko);
    // Servers another desk held were neither patched nor failed here.
    if (blocked > 0)
        text += QStringLiteral("\nBloqués      : %1").arg(blocked);
    if (elsewhere > 0)
        text += QStringLiteral("\nDéjà patchés : %1").arg(elsewhere);
    return text;
}

QString PatchSummary::reboot_text() const {
    if (reboot <= 0)
        return {};
    return QStringLiteral(
               "%1 serveur(s) necessitent un reboot.\nUtiliser l'onglet Post-patching > Reboot.")
        .arg(reboot);
}

// The server name is filled in last, so that nothing in it can be read as a placeholder.
QString server_header(int i, int total, const QString& server) {
    return QStringLiteral("\n[%1/%2] ── %3 ──").arg(i).arg(total).arg(server);
}

// Zero is possible while a run is on, for instance when its servers wait for confirmation; the
// question then leaves the count out.
QString quit_during_run_question(int servers) {
    if (servers == 0)
        return QStringLiteral("Un patch est en cours. Quitter quand même ?");
    if (servers == 1)
        return QStringLiteral("Un patch est en cours sur 1 serveur. Quitter quand même ?");
    return QStringLiteral("Un patch est en cours sur %1 serveurs. Quitter quand même ?")
        .arg(servers);
}

QString closing_after_text(const QStringList& in_flight) {
    return QStringLiteral("Fermeture après les serveurs en cours : %1")
        .arg(in_flight.join(QStringLiteral(", ")));
}
