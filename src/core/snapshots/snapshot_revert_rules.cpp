// Which servers may go back to their snapshot, and to which one, without any network.
#include "core/snapshots/snapshot_naming.h"
#include "core/snapshots/snapshot_revert.h"

#include <QSet>

#include "core/team/team_claims.h"

namespace {

// The local date and time of a tool snapshot name's stamp; invalid when it has none.
QDateTime name_stamp(const QString& name) {
    // 8 digits, an underscore and 4 digits make the 13 characters. Text that does not parse gives
    // an invalid date, which equals no real day.
    const QString stamp = name.right(13); // YYYYmmdd_HHMM
    return QDateTime::fromString(stamp, QStringLiteral("yyyyMMdd_HHmm"));
}

// True when `a` is the more recent. The stamp only goes down to the minute, so two snapshots of
// the same minute are told apart by the vCenter's creation time.
bool later(const SnapshotNode& a, const SnapshotNode& b) {
    const QDateTime sa = name_stamp(a.name);
    const QDateTime sb = name_stamp(b.name);
    if (sa != sb)
        return sa > sb;
    return a.create_time.value_or(QDateTime()) > b.create_time.value_or(QDateTime());
}

// Call it only once no snapshot was found: the last return takes that for granted. The physical
// test comes first because such a server has an empty lookup and would otherwise be reported as a
// machine not found.
QString skip_reason(const RevertTarget& target, const MachineLookup& lookup,
                    const QString& identifier) {
    if (target.record.is_physical)
        return QStringLiteral("serveur physique");
    if (lookup.vcenter.isEmpty())
        return lookup.unreachable.isEmpty()
                   ? QStringLiteral("VM non trouvée sur aucun vCenter")
                   : QStringLiteral("VM non trouvée (vCenter injoignable : %1)")
                         .arg(lookup.unreachable.join(QStringLiteral(", ")));
    if (!lookup.error.isEmpty())
        return QStringLiteral("snapshots illisibles : %1").arg(lookup.error);
    return QStringLiteral("aucun snapshot %1%2 du jour")
        .arg(QLatin1String(TOOL_SNAPSHOT_PREFIX), identifier);
}

} // namespace

std::optional<SnapshotNode> todays_tool_snapshot(const SnapshotTree& tree,
                                                 const QString& identifier, const QDate& today) {
    std::optional<SnapshotNode> best;
    for (const SnapshotNode& s : preorder(tree)) {
        // Ownership is tested first, so the stamp is only read from names known to end with one.
        if (!is_own_tool_snapshot(s.name, identifier) || name_stamp(s.name).date() != today)
            continue;
        // On a full tie `later` is false and the first in preorder is kept.
        if (!best || later(s, *best))
            best = s;
    }
    return best;
}

void plan_revert(RevertPlan& plan, int index, const RevertTarget& target,
                 const MachineLookup& lookup, const QString& identifier, const QString& me,
                 const QDateTime& now) {
    const QString& server = target.record.server;
    std::optional<SnapshotNode> snap;
    // The stamps are in local time, so "today" must be the local date too, whatever time zone
    // `now` comes in. These conditions mirror the cases of skip_reason.
    if (!target.record.is_physical && !lookup.vcenter.isEmpty() && lookup.error.isEmpty())
        snap = todays_tool_snapshot(lookup.snapshots, identifier, now.toLocalTime().date());
    if (!snap) {
        plan.left_out.append({index, server, skip_reason(target, lookup, identifier)});
        return;
    }
    RevertChoice c;
    // The index, not the record, is kept: the run looks the server's record up again in the same
    // list of targets.
    c.target = index;
    c.server = server;
    c.vcenter = lookup.vcenter;
    c.vm = lookup.vm;
    c.snapshot = *snap;
    const QString owner = target.latest_run_owner.trimmed();
    // An unknown owner, or one differing from `me` only in case or outer spaces, leaves
    // `other_owner` empty and the question then shows no warning.
    if (!owner.isEmpty() && owner.compare(me.trimmed(), Qt::CaseInsensitive) != 0)
        c.other_owner = owner;
    plan.chosen.append(c);
}

QList<RevertTarget> distinct_targets(const QList<RevertTarget>& targets,
                                     const QStringList& dns_suffixes) {
    // Remove duplicates before planning, not after: a plan's indexes point into the list it was
    // made from, and this list is numbered anew.
    QList<RevertTarget> out;
    QSet<QString> seen;
    for (const RevertTarget& t : targets) {
        const QString key = claim_key(t.record.server, dns_suffixes);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out << t;
    }
    return out;
}

QString revert_age_text(const std::optional<QDateTime>& created_utc, const QDateTime& now) {
    if (!created_utc || !created_utc->isValid())
        return QStringLiteral("?");
    // secsTo compares instants, so a UTC creation time and a local `now` can be mixed. Whole
    // minutes are kept and the rest dropped: 7530 s gives 125 min.
    const qint64 minutes = std::max<qint64>(0, created_utc->secsTo(now) / 60);
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    // 125 min gives 2 and 5, the latter padded to two digits: "2 h 05". Hours are not turned into
    // days, so 1500 min reads "25 h 00".
    return QStringLiteral("%1 h %2").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString revert_question(const RevertPlan& plan, const QDateTime& now) {
    QStringList lines;
    // The empty strings added here and below become blank lines once everything is joined.
    lines << QStringLiteral("Revenir au snapshot sur %1 serveur(s) ?").arg(plan.chosen.size())
          << QString();
    for (const RevertChoice& c : plan.chosen) {
        QString line =
            QStringLiteral("%1 : %2 (il y a %3)")
                .arg(c.server, c.snapshot.name, revert_age_text(c.snapshot.create_time, now));
        if (!c.other_owner.isEmpty())
            line += QStringLiteral(" — dernier run de %1").arg(c.other_owner);
        lines << line;
    }
    lines << QString()
          << QStringLiteral("Tout ce qui a changé sur ces VMs depuis le snapshot sera perdu.");
    if (!plan.left_out.isEmpty()) {
        lines << QString() << QStringLiteral("Laissés de côté :");
        for (const RevertSkip& s : plan.left_out)
            lines << QStringLiteral("%1 : %2").arg(s.server, s.reason);
    }
    return lines.join(QLatin1Char('\n'));
}
