/*
 * Builds the names of the tool's snapshots and reads them back to tell whose they are. The
 * identifier that goes into a name is the one that must be passed again to recognise it. Prefix,
 * underscore and minute stamp are written in one function and parsed in another, so a change of
 * format has to be made in both.
 */
#include "core/snapshots/snapshot_naming.h"

#include <QRegularExpression>

QString snap_identifier(const QString& patcher_setting, const QString& username) {
    const QString patcher = patcher_setting.trimmed();
    if (!patcher.isEmpty())
        return patcher;
    // Unlike the setting, the user name is taken untrimmed.
    return username.isEmpty() ? QStringLiteral("brevik") : username;
}

QString tool_snapshot_name(const QString& identifier, const QDateTime& start) {
    return QLatin1String(TOOL_SNAPSHOT_PREFIX) + identifier + QLatin1Char('_') +
           start.toString(QStringLiteral("yyyyMMdd_HHmm"));
}

QString snapshot_description(const QDate& today) {
    return QStringLiteral("Pre-patch automatique %1").arg(today.toString(Qt::ISODate));
}

bool is_tool_snapshot(const QString& name) {
    return name.startsWith(QLatin1String(TOOL_SNAPSHOT_PREFIX));
}

bool is_own_tool_snapshot(const QString& name, const QString& identifier) {
    static const QRegularExpression stamp(QStringLiteral("_\\d{8}_\\d{4}$"));
    if (!is_tool_snapshot(name) || identifier.isEmpty())
        return false;
    const QRegularExpressionMatch m = stamp.match(name);
    if (!m.hasMatch())
        return false;
    // What lies between prefix and stamp is the owner. In "TEKO_JEANNE_20260101_1010" the prefix
    // is 5 long and the stamp match starts at 11, so 6 characters from 5 give "JEANNE". The stamp
    // is anchored at the end, so an identifier may itself hold underscores.
    const qsizetype start = qsizetype(qstrlen(TOOL_SNAPSHOT_PREFIX));
    const QString owner = name.mid(start, m.capturedStart() - start);
    return owner.compare(identifier, Qt::CaseInsensitive) == 0;
}
