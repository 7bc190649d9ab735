/*
 * Resolves the collector token from two settings keys, where the session key wins by mere
 * presence.
 */
#include "core/notify/splunk_token.h"

namespace {
const QString SESSION_KEY = QStringLiteral("_splunk_token_session");
const QString TOKEN_KEY = QStringLiteral("splunk_token");
} // namespace

bool splunk_forwarding_on(const Settings& settings) {
    const QString enabled = settings.text(QStringLiteral("splunk_enabled"));
    return !enabled.isEmpty() && enabled != QLatin1String("false");
}

QString splunk_token_in_use(const Settings& settings) {
    return settings.text(settings.contains(SESSION_KEY) ? SESSION_KEY : TOKEN_KEY).trimmed();
}

bool splunk_token_missing(const Settings& settings) {
    return splunk_forwarding_on(settings) && splunk_token_in_use(settings).isEmpty();
}

bool adopt_kept_token(Settings& settings, const QString& token) {
    // A session key that is present but blank counts as no token, so the kept one may replace it.
    if (token.trimmed().isEmpty() || !splunk_token_in_use(settings).isEmpty())
        return false;
    // Setting `splunk_token` alone would leave it hidden behind a blank session key.
    settings.set(SESSION_KEY, token);
    settings.set(TOKEN_KEY, token.trimmed());
    return true;
}
