/*
 * Turns a refused password attempt into audit entries: one for the refusal, and a second when that
 * same attempt locked the account.
 */
#include "core/accounts/login_audit.h"

#include "core/accounts/database.h"

QString failed_login_name(const QString& typed) {
    QString name;
    int kept = 0;
    for (const char32_t c : typed.toUcs4()) {
        // Only kept characters count towards the limit, and they are whole code points, so the cut
        // never splits a surrogate pair.
        if (kept == FAILED_LOGIN_NAME_MAX)
            break;
        if (QChar::category(c) == QChar::Other_Control)
            continue;
        name += QString::fromUcs4(&c, 1);
        ++kept;
    }
    return name;
}

void record_refused_password(Database& db, const QString& typed, const AuthResult& refusal,
                             const QString& where) {
    const QString details =
        where.isEmpty() ? refusal.message : QStringLiteral("%1 : %2").arg(where, refusal.message);
    db.log_action(failed_login_name(typed), QStringLiteral("LOGIN_FAILED"), details);
    // Tests `locked_now`, not `locked`: further tries on an account already locked add no second
    // entry.
    if (refusal.locked_now) {
        QString locked = QStringLiteral("%1 echecs").arg(Database::MAX_ATTEMPTS);
        if (!where.isEmpty())
            locked += QStringLiteral(" (%1)").arg(where);
        db.log_action(refusal.account, QStringLiteral("ACCOUNT_LOCKED"), locked);
    }
}
