/*
 * Compares two settings maps by their text, so the number 20 and the string "20" count as equal.
 */
#include "core/base/settings_changes.h"

QStringList changed_setting_keys(const Settings& before, const Settings& after) {
    QStringList changed;
    for (const QString& key : after.keys())
        if (after.text(key) != before.text(key))
            changed << key;
    // The contains test keeps a key present in both maps from being listed twice.
    for (const QString& key : before.keys())
        if (!after.contains(key) && !before.text(key).isEmpty())
            changed << key;
    return changed;
}

QString settings_changed_details(const QStringList& keys) {
    return keys.join(QStringLiteral(", "));
}
