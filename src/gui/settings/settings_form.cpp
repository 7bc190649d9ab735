/*
 * Turns what was typed in the settings dialog into a Settings object, without touching a widget.
 * apply_settings_form walks the key list over a copy it received by value, so the caller's
 * settings change only if it keeps the result. settings_form_refusal looks at one field only, the
 * team journal's address, and leaves it to the caller to hold back the save.
 */
#include "gui/settings/settings_form.h"

#include <algorithm>

#include "core/team/team_link.h"

const QStringList SETTINGS_FORM_KEYS = {
    QStringLiteral("keyfile"),      QStringLiteral("keyfile2"),
    QStringLiteral("cybr_user"),    QStringLiteral("target_user"),
    QStringLiteral("psmp"),         QStringLiteral("timeout"),
    QStringLiteral("parallelism"),  QStringLiteral("patcher"),
    QStringLiteral("vs_user"),      QStringLiteral("splunk_url"),
    QStringLiteral("splunk_token"), QStringLiteral("splunk_index"),
    QStringLiteral("proxy_url"),    QStringLiteral("sharepoint_notif_path"),
    QStringLiteral("journal_url"),
};

namespace {
// A value the startup settings lack, or cannot read as a number, falls back to the default.
int startup_number(const Settings& startup, const QString& key) {
    // Two fallbacks in a row: the startup value, then that of a default-constructed Settings, and
    // 0 only if neither holds a number.
    return startup.number(key, Settings().number(key, 0));
}
} // namespace

Settings apply_settings_form(Settings copy, const SettingsForm& form, const Settings& startup) {
    for (const QString& key : SETTINGS_FORM_KEYS) {
        // The token has its own member in the form and is not looked up in `texts`. A key that
        // `texts` lacks yields an empty string, which is stored like an emptied field.
        const QString text =
            (key == QLatin1String("splunk_token") ? form.token : form.texts.value(key)).trimmed();
        if (key == QLatin1String("timeout") || key == QLatin1String("parallelism")) {
            bool ok = false;
            const int n = text.toInt(&ok);
            // " 45 " is trimmed and stored as 45; an empty field, "4.5" or a number too big for an
            // int clears `ok` and brings back the startup value.
            copy.set(key, ok ? n : startup_number(startup, key));
        } else {
            copy.set(key, text);
        }
    }
    copy.set(QStringLiteral("splunk_enabled"),
             form.splunk_enabled ? QStringLiteral("true") : QStringLiteral("false"));
    // Stored untrimmed, unlike the texts above: a space can be part of a password.
    copy.set(QStringLiteral("_vs_pwd_session"), form.vs_password);
    copy.set(QStringLiteral("_splunk_token_session"), form.token);
    copy.set(QString::fromLatin1(TEAM_PASSWORD_KEY), form.team_password);
    return copy;
}

QString settings_form_refusal(const SettingsForm& form) {
    const QString url = form.texts.value(QStringLiteral("journal_url")).trimmed();
    if (url.isEmpty())
        return QString();
    return team_url_problem(url).detail;
}

int settings_dialog_height(int screen_height) {
    // Multiplying before dividing matters, as 85 / 100 alone is 0 in whole numbers. A height of
    // 800 gives 680; 1080 gives 918, cut to 780.
    return std::min(780, screen_height * 85 / 100);
}
