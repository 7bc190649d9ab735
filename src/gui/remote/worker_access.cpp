/*
 * Gathers the session's connection settings and an audit callback into the one value a worker
 * connects with.
 */
#include "gui/remote/worker_access.h"

#include "core/base/ui_thread.h"
#include "core/session/session.h"
#include "gui/accounts/auditor.h"
#include "gui/desk/desk.h"

WorkerAccess worker_access(Session& session, const Desk& desk) {
    auto audit = [&auditor = desk.auditor](const QString& action, const QString& details) {
        // Both strings are copied, since the references may be gone when the posted call runs.
        post([&auditor, action, details] { auditor.audit(action, details); });
    };
    return {remote_options(session.settings, session.deployment),
            session.pkey,
            session.pkey2,
            session.cyb_pwd,
            session.ssh_options,
            audit};
}
