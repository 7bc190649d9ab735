#pragma once
// The French texts of a reading: its line in the patch log, its cell in the servers' list and
// the key that sorts that column.
#include <QString>
#include <optional>

#include "core/advisories/advisory_reading.h"

// "avis illisibles : {cause}"
QString advisories_unreadable_text(const QString& cause);

// "📦 42 mises à jour dont 5 de sécurité (1 critique, 3 importantes) — 17 CVE — noyau".
// Parts that would say nothing are left out: the security part without security updates, the
// parenthesis without critical or important ones, the CVE part without CVE, "noyau" without a
// kernel. "📦 aucune mise à jour" when nothing is pending; an unreadable reading gives
// "📦 {n} mises à jour — avis illisibles : {cause}", or without the count when it is unknown.
QString advisories_log_line(const AdvisoryReading& reading);

// "42 · 🔒 5 (1 crit.)": pending updates, then the security ones and the critical ones when there
// are some ("42", "42 · 🔒 5", "0"); "42 · avis illisibles" or "avis illisibles" for an unreadable
// reading; empty before any reading.
QString advisories_column_text(const std::optional<AdvisoryReading>& reading);

// Orders the column: the larger key is the more urgent server. The most urgent severity among
// the pending security updates first, then how many updates have that severity, then how many
// security updates, then how many updates in all. Unreadable readings come after every readable
// one, servers not read yet last.
qint64 advisories_sort_key(const std::optional<AdvisoryReading>& reading);
