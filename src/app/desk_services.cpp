/*
 * Creates the services a desk is made of, handing each the parts of the session it works with
 * instead of the session itself. The finished Desk refers to all of them and also carries two
 * callables, one that equips a worker and one that reloads the keys. The session must outlive this
 * object, because those callables keep a reference to it.
 */
#include "app/desk_services.h"

#include <QMainWindow>

#include "core/base/ui_thread.h"
#include "core/patching/patch_jobs.h"
#include "core/session/session.h"
#include "gui/accounts/auditor.h"
#include "gui/desk/log_panes.h"
#include "gui/desk/servers_tree_model.h"
#include "gui/journal/journal_desk.h"
#include "gui/notify/notices.h"
#include "gui/remote/credentials.h"
#include "gui/scheduling/run_panes.h"
#include "gui/team/team_desk.h"

namespace {

// What a worker that connects to servers is handed, taken from the session on the UI thread:
// how servers are named and reached, the keys and vault password, and the audit of what its
// connections meet (recorded on the UI thread).
WorkerAccess worker_access(const Session& session, const Auditor& auditor) {
    // Workers may call this from their own thread: the strings are copied and the auditor is
    // reached only in the posted task.
    auto audit = [&auditor](const QString& action, const QString& details) {
        post([&auditor, action, details] { auditor.audit(action, details); });
    };
    return {remote_options(session.settings, session.deployment),
            session.pkey,
            session.pkey2,
            session.cyb_pwd,
            session.ssh_options,
            audit};
}

} // namespace

// The class declares its members in this same order, and that declaration decides the real order
// of construction. desk_ comes last because it dereferences all the others. Its worker callable
// reads the session when called, so a worker started after a settings change gets the settings of
// that moment.
DeskServices::DeskServices(Session& session, QMainWindow* window)
    : logs_(std::make_unique<LogPanes>()),
      runs_(std::make_unique<RunPanes>(*logs_, session.settings)),
      notices_(
          std::make_unique<Notices>(Notices::Fields{session.settings, session.current_user,
                                                    session._dryrun_active, session.deployment},
                                    *logs_, window)),
      auditor_(std::make_unique<Auditor>(session.db, session.current_user, *notices_, window)),
      credentials_(std::make_unique<Credentials>(session.settings, session.cyb_pwd, window)),
      rows_(std::make_unique<ServersTreeModel>()),
      journal_(std::make_unique<JournalDesk>(
          JournalDesk::Fields{session.db, session.current_user, session.settings, session.clock,
                              session.displayed_path, session.displayed_sheet, session.servers,
                              session.results},
          *logs_, *rows_, window)),
      team_(std::make_unique<TeamDesk>(session.settings, session.current_user, session.deployment,
                                       *logs_, *journal_)),
      desk_(std::make_unique<Desk>(Desk{
          window, *logs_, *runs_, *notices_, *auditor_, *credentials_, *rows_, *journal_, *team_,
          [&session, auditor = auditor_.get()] { return worker_access(session, *auditor); },
          [&session] { session._reload_keys(); }})) {
    // Journal and team desk need each other: the team desk takes the journal in its constructor,
    // and the journal gets its reader here, once both exist.
    journal_->set_team_reader([team = team_.get()] { return team->reader(); });
}

// Defined here because the header only forward-declares the services, and unique_ptr needs the
// complete types to delete them.
DeskServices::~DeskServices() = default;
