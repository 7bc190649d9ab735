/*
 * Decides in which order the vCenters are tried for a server, shortens their addresses to labels
 * and turns a connection error into a log line. These are independent functions without shared
 * state, working on the text they are given.
 */
#include "core/snapshots/vcenter_endpoints.h"

#include "core/base/deployment.h"
#include "core/base/network_error.h"

QStringList vsphere_hosts(const Deployment& deployment) {
    return deployment.vsphere_hosts;
}

QStringList get_vcenter_order_for_server(const QString& server_name, const QStringList& hosts) {
    const QString prefix = server_name.size() < 2 ? QString() : server_name.left(2).toLower();
    QStringList order = hosts;
    // With hosts {A, B, C}, "VPAPP1" gives the prefix "vp" and the order B, A, C; the size check
    // keeps the swap within a shorter list.
    if (order.size() >= 2 && PREFIXES_METIER.contains(prefix))
        order.swapItemsAt(0, 1);
    return order;
}

QString endpoint_label(const QString& endpoint) {
    QString host = endpoint;
    // "[::1]:443" gives "::1", whereas cutting at the first colon would leave only the bracket.
    if (host.startsWith(QLatin1Char('['))) // an IPv6 literal keeps its colons
        return host.mid(1, host.indexOf(QLatin1Char(']')) - 1);
    host = host.section(QLatin1Char(':'), 0, 0);
    return host.section(QLatin1Char('.'), 0, 0);
}

QString classify_vcenter_failure(const QString& vc, const QString& error, VcenterRun run) {
    const QString lower = error.toLower();
    const QString head = QStringLiteral("  vCenter %1 : ").arg(vc);
    // The first match wins, so an error that mentions both a time-out and the login is reported as
    // a time-out. The French causes are compared with the lower-cased text, so they match only if
    // written in lower case.
    if (error.contains(QLatin1String("10060")) || lower.contains(QLatin1String("timed out")) ||
        lower.contains(QString::fromUtf8(CAUSE_TIMED_OUT)))
        return head + QStringLiteral("INJOIGNABLE (timeout)");
    if (error.contains(QLatin1String("10061")) || lower.contains(QLatin1String("refused")) ||
        lower.contains(QString::fromUtf8(CAUSE_REFUSED)))
        return head + QStringLiteral("CONNEXION REFUSEE");
    if (lower.contains(QLatin1String("auth")) || lower.contains(QLatin1String("login")) ||
        (run == VcenterRun::Check && error.contains(QLatin1String("401"))))
        return head + QStringLiteral("AUTHENTIFICATION ECHOUEE");
    return head + QStringLiteral("ERREUR — ") + error;
}
