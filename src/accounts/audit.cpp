#include <QMainWindow>
#include <QMessageBox>
#include <QtGlobal>
#include <atomic>

#include "accounts/audit_event.h"
#include "accounts/database.h"
#include "app/quillon_v2.h"
#include "app/ui_thread.h"

namespace {
// A store that cannot record is told once per run, not once per event.
std::atomic<bool> audit_failure_shown{false};
} // namespace

// Callable from any thread; returns at once.
void QuillonV2::audit(const QString& action, const QString& details) {
    const QString user = username();
    // Stamped at the call; the store stamps its own row to the second.
    const AuditEvent event = make_audit_event(action, user, details);
    try {
        if (db)
            db->log_action(user, action, details);
    } catch (const DatabaseError& e) {
        qWarning("audit %s: %s", qUtf8Printable(action), e.what());
        if (!audit_failure_shown.exchange(true)) {
            const QString text =
                QStringLiteral("Le journal d'audit ne peut pas etre ecrit :\n%1").arg(e.message());
            post([w = root, text] { QMessageBox::warning(w, QStringLiteral("Attention"), text); });
        }
        return; // an event the store did not take is not forwarded either
    }
    _forward_audit_event(event);
}
