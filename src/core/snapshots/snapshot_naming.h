#pragma once
// Names of the tool's own snapshots, "TEKO_{identifier}_{YYYYmmdd_HHMM}", and how a snapshot is
// recognised as one of this operator's.
#include <QDate>
#include <QDateTime>
#include <QString>

inline constexpr const char* TOOL_SNAPSHOT_PREFIX = "TEKO_";

// The operator's identifier: the `patcher` setting, trimmed, else the user name, else "brevik".
QString snap_identifier(const QString& patcher_setting, const QString& username);

// The name of every snapshot of a creation run started at `start` (local time).
QString tool_snapshot_name(const QString& identifier, const QDateTime& start);
// "Pre-patch automatique YYYY-MM-DD".
QString snapshot_description(const QDate& today);

// Begins with "TEKO_" (exact case).
bool is_tool_snapshot(const QString& name);
// "TEKO_" + identifier + "_" + a YYYYmmdd_HHMM stamp, the identifier compared whole and without
// regard to case: "TEKO_JEANNE_20260101_1010" is not jean's.
bool is_own_tool_snapshot(const QString& name, const QString& identifier);
