#include <QMessageBox>
#include <QtGlobal>

#include "core/accounts/audit_event.h"
#include "core/accounts/database.h"
#include "core/base/ui_thread.h"
#include "gui/accounts/auditor.h"
#include "gui/notify/notices.h"

Auditor::Auditor(Database* const& db, const AccountRow& user, Notices& notices, QWidget* window)
    : db_(db), user_(user), notices_(notices), window_(window) {}

void Auditor::audit(const QString& action, const QString& details) const {
    const QString user = account_username(user_);
    // Stamped at the call; the store stamps its own row to the second.
    const AuditEvent event = make_audit_event(action, user, details);
    try {
        if (db_)
            db_->log_action(user, action, details);
    } catch (const DatabaseError& e) {
        qWarning("audit %s: %s", qUtf8Printable(action), e.what());
        if (!failure_shown_.exchange(true)) {
            const QString text =
                QStringLiteral("Le journal d'audit ne peut pas etre ecrit :\n%1").arg(e.message());
            post([w = window_, text] {
                QMessageBox::warning(w, QStringLiteral("Attention"), text);
            });
        }
        return; // an event the store did not take is not forwarded either
    }
    notices_._forward_audit_event(event);
}
