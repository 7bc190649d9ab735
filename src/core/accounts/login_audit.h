#pragma once
// What the audit log keeps of a refused password: who was tried, why it was refused, and the
// attempt that locked an account.
#include <QString>

class Database;
struct AuthResult;

// Longest user name kept of a refused login, in characters.
inline constexpr int FAILED_LOGIN_NAME_MAX = 64;

// The name a refused login is recorded under: as typed, without its control characters (line
// breaks, escapes), cut to FAILED_LOGIN_NAME_MAX characters.
QString failed_login_name(const QString& typed);

// Records a refused attempt: "LOGIN_FAILED" under the name as typed, with the refusal as details
// (after "{where} : " when `where` is given), then "ACCOUNT_LOCKED" under the account's stored
// name when this attempt locked it. Store only, as the login itself.
void record_refused_password(Database& db, const QString& typed, const AuthResult& refusal,
                             const QString& where = QString());
