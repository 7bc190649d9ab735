#pragma once
// What a save of the settings changed, as the audit log records it: the names of the keys, never
// their values (the vCenter password and the collector token are among them).
#include <QString>
#include <QStringList>

#include "core/base/settings.h"

// The keys whose value, read as text, differs between the two maps: those of `after` in its
// order, then those only `before` has. A key that is absent reads as empty.
QStringList changed_setting_keys(const Settings& before, const Settings& after);

// The details of "SETTINGS_CHANGED": the key names, separated by ", ".
QString settings_changed_details(const QStringList& keys);
