/*
 * Merges the servers' readings in two passes. The first folds each advisory into a hash keyed by
 * its id, so that one met on several servers becomes a single entry. The second turns the
 * collected sets into sorted lists and moves the entries out. The hash gives no stable order, so
 * the sort at the end alone decides the order of the result.
 */
#include "core/advisories/estate_advisories.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace {

// The entry's own lists stay empty while gathering; the two sets drop repeats and fill those lists
// in the second pass.
struct Gathered {
    EstateAdvisory entry;
    QSet<QString> cves;
    QSet<QString> servers;
};

QStringList sorted(const QSet<QString>& set) {
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

} // namespace

EstateAdvisories estate_advisories(const QList<ServerAdvisories>& servers, bool security_only) {
    QHash<QString, Gathered> by_id;
    QSet<QString> unreadable;
    for (const ServerAdvisories& s : servers) {
        // An unreadable reading is noted apart, and whatever advisories it holds are still merged
        // below.
        if (!s.reading.readable())
            unreadable.insert(s.server);
        for (const Advisory& a : s.reading.advisories) {
            if (security_only && a.type != AdvisoryType::Security)
                continue;
            auto it = by_id.find(a.id);
            if (it == by_id.end())
                it = by_id.insert(a.id, Gathered{{a.id, a.type, a.severity, {}, {}}, {}, {}});
            EstateAdvisory& e = it->entry;
            // One server calling it Security is enough, whichever server comes first.
            if (a.type == AdvisoryType::Security && e.type != AdvisoryType::Security)
                e.type = AdvisoryType::Security;
            if (more_urgent(a.severity, e.severity))
                e.severity = a.severity;
            for (const QString& c : a.cves)
                it->cves.insert(c);
            it->servers.insert(s.server);
        }
    }
    EstateAdvisories out;
    out.advisories.reserve(by_id.size());
    for (auto it = by_id.begin(); it != by_id.end(); ++it) {
        it->entry.cves = sorted(it->cves);
        it->entry.servers = sorted(it->servers);
        out.advisories.append(std::move(it->entry));
    }
    std::sort(out.advisories.begin(), out.advisories.end(),
              [](const EstateAdvisory& a, const EstateAdvisory& b) {
                  if (a.severity != b.severity)
                      return more_urgent(a.severity, b.severity);
                  if (a.servers.size() != b.servers.size())
                      return a.servers.size() > b.servers.size();
                  // Ids are unique here, being the hash's keys, so no two entries tie.
                  return a.id < b.id;
              });
    out.unreadable = sorted(unreadable);
    return out;
}
