#pragma once
// What the settings dialog decides, apart from its widgets: the values a save stores and the
// dialog's height on a given screen.
#include <QHash>
#include <QString>
#include <QStringList>

#include "core/base/settings.h"

// The keys of the dialog's text fields, in the order a save stores them. `splunk_token` is the
// token field, trimmed; `journal_url` the team journal's address.
extern const QStringList SETTINGS_FORM_KEYS;

// The dialog's fields as typed.
struct SettingsForm {
    QHash<QString, QString> texts; // by key of SETTINGS_FORM_KEYS
    bool splunk_enabled = false;
    QString vs_password;   // the vCenter password field
    QString token;         // the token field
    QString team_password; // the team journal's password field
};

// Why the form cannot be saved, in French; empty when it can. The team journal's address must
// be a libpq URI (postgresql://...) without a password, or empty.
QString settings_form_refusal(const SettingsForm& form);

// The updated copy: every text field trimmed into its key; `timeout` and `parallelism` as whole
// numbers, or the value of `startup` (the settings the program started with, else 20 and 3) when
// the field does not hold one; `splunk_enabled` "true" or "false"; the vCenter password and the
// token and the team journal's password as typed into the session-only keys. Keys without a field
// pass through unchanged.
Settings apply_settings_form(Settings copy, const SettingsForm& form, const Settings& startup);

// The smaller of 780 px and 85 % of the screen height, rounded down.
int settings_dialog_height(int screen_height);
inline constexpr int SETTINGS_DIALOG_WIDTH = 600;
