#pragma once
// Which collector token the settings hold, and where a token kept between runs goes.
#include <QString>

#include "core/base/settings.h"

// Forwarding is on: `splunk_enabled` is neither absent, empty nor "false".
bool splunk_forwarding_on(const Settings& settings);

// The token the forwarder sends, trimmed: `_splunk_token_session` when the map has that key at
// all (even empty), `splunk_token` otherwise.
QString splunk_token_in_use(const Settings& settings);

// Forwarding is on and no token is known: every audit event would be dropped.
bool splunk_token_missing(const Settings& settings);

// Puts a token read from the credential store where the settings dialog and the forwarder find
// it, unless a token was typed during this run already. False when it was left out.
bool adopt_kept_token(Settings& settings, const QString& token);
