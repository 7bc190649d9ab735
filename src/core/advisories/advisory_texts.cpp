/*
 * Turns a reading into the French texts for a log line and a table column, and into a number that
 * sorts such readings by urgency. Each of the three first sets aside a reading whose advisories
 * are unreadable, and uses the security counts only after that. The counts are taken as they
 * stand, so finish_reading() must have run before.
 */
#include "core/advisories/advisory_texts.h"

#include <QStringList>
#include <algorithm>

namespace {

// Only exactly 1 takes the `one` form. fromUtf8 is needed because the words passed in carry
// accents.
QString agreed(int n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
}

QString updates_text(int n) {
    return agreed(n, "mise à jour", "mises à jour");
}

// How many of the pending security updates have the most urgent severity.
int worst_count(const SecurityCounts& c) {
    switch (c.worst()) {
    case Severity::Critical:
        return c.critical;
    case Severity::Important:
        return c.important;
    case Severity::Moderate:
        return c.moderate;
    case Severity::Low:
        return c.low;
    case Severity::Unknown:
        return c.unknown;
    default:
        return 0;
    }
}

} // namespace

QString advisories_unreadable_text(const QString& cause) {
    return QStringLiteral("avis illisibles : %1").arg(cause);
}

QString advisories_log_line(const AdvisoryReading& r) {
    const QString box = QStringLiteral("📦 ");
    if (!r.readable()) {
        // The pending count can be known even when the advisories are not, so it is still shown in
        // front of the cause.
        const QString count =
            r.pending ? updates_text(*r.pending) + QStringLiteral(" — ") : QString();
        return box + count + advisories_unreadable_text(r.unreadable);
    }
    const int pending = r.pending.value_or(0);
    // An absent count is treated as 0 and ends the line here, without the security, CVE or kernel
    // parts.
    if (pending == 0)
        return box + QStringLiteral("aucune mise à jour");
    QString line = box + updates_text(pending);
    const SecurityCounts& s = r.security;
    if (s.total() > 0) {
        line += QStringLiteral(" dont %1 de sécurité").arg(s.total());
        // Only critical and important are detailed: 1 critical and 2 low give "dont 3 de sécurité
        // (1 critique)".
        QStringList parts;
        if (s.critical)
            parts << agreed(s.critical, "critique", "critiques");
        if (s.important)
            parts << agreed(s.important, "importante", "importantes");
        if (!parts.isEmpty())
            line += QStringLiteral(" (%1)").arg(parts.join(QStringLiteral(", ")));
    }
    if (const int cves = r.cve_count(); cves > 0)
        line += QStringLiteral(" — %1 CVE").arg(cves);
    if (r.kernel_pending)
        line += QStringLiteral(" — noyau");
    return line;
}

QString advisories_column_text(const std::optional<AdvisoryReading>& reading) {
    if (!reading)
        return {};
    const AdvisoryReading& r = *reading;
    if (!r.readable())
        return r.pending ? QStringLiteral("%1 · avis illisibles").arg(*r.pending)
                         : QStringLiteral("avis illisibles");
    QString text = QString::number(r.pending.value_or(0));
    if (r.security.total() > 0) {
        text += QStringLiteral(" · 🔒 %1").arg(r.security.total());
        if (r.security.critical > 0)
            text += QStringLiteral(" (%1 crit.)").arg(r.security.critical);
    }
    return text;
}

// Larger means more urgent. Readable readings start at 0, so no reading (-2) and unreadable
// advisories (-1) sort below them all.
qint64 advisories_sort_key(const std::optional<AdvisoryReading>& reading) {
    if (!reading)
        return -2;
    if (!reading->readable())
        return -1;
    const SecurityCounts& s = reading->security;
    // Ranks 5 (critical) down to 1 (unknown severity), 0 without security update.
    const qint64 rank = 5 - std::min(static_cast<int>(s.worst()), 5);
    // The limit is cap - 1, here 99999, so a field can never carry into the one above it.
    const auto capped = [](qint64 n, qint64 cap) { return std::clamp<qint64>(n, 0, cap - 1); };
    constexpr qint64 M = 100000; // counts above this many read as this many
    // Builds the key as base-100000 digits: rank, count at the worst severity, security total,
    // pending. With 2 critical, 3 security and 10 pending updates it is 5000020000300010. The
    // highest rank, 5, keeps it under 6 × 10^15, well within qint64.
    qint64 key = rank;
    key = key * M + capped(worst_count(s), M);
    key = key * M + capped(s.total(), M);
    key = key * M + capped(reading->pending.value_or(0), M);
    return key;
}
