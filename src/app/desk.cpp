/*
 * Creates the services in dependency order and gathers references to them in one Desk.
 * worker_access() then draws on the session and that Desk to equip a worker.
 */
#include "app/desk.h"

#include <QMainWindow>

#include "accounts/auditor.h"
#include "app/log_panes.h"
#include "app/session.h"
#include "app/ui_thread.h"
#include "journal/journal_desk.h"
#include "notify/notices.h"
#include "patching/patch_jobs.h"
#include "remote/credentials.h"
#include "scheduling/run_panes.h"
#include "team/team_desk.h"
#include "team/team_journal.h"
#include "workbook/servers_tree_model.h"

WorkerAccess worker_access(Session& session, const Desk& desk) {
    // The closure may run on a worker thread, so it posts the call and copies both strings. It
    // holds the auditor by reference, which must therefore outlive any posted task.
    auto audit = [&auditor = desk.auditor](const QString& action, const QString& details) {
        post([&auditor, action, details] { auditor.audit(action, details); });
    };
    return {session.settings, session.pkey,        session.pkey2,
            session.cyb_pwd,  session.ssh_options, audit};
}

// Members are initialised in the order the class declares them, and each uses only earlier ones.
// Keep both orders in step.
DeskServices::DeskServices(Session& session, QMainWindow* window)
    : logs_(std::make_unique<LogPanes>()), runs_(std::make_unique<RunPanes>(*logs_, session)),
      notices_(std::make_unique<Notices>(session, *logs_, window)),
      auditor_(std::make_unique<Auditor>(session, *notices_, window)),
      credentials_(std::make_unique<Credentials>(session, window)),
      rows_(std::make_unique<ServersTreeModel>()),
      journal_(std::make_unique<JournalDesk>(session, *logs_, *rows_, window)),
      team_(std::make_unique<TeamDesk>(session, *logs_, *journal_)),
      desk_(std::make_unique<Desk>(Desk{window, *logs_, *runs_, *notices_, *auditor_, *credentials_,
                                        *rows_, *journal_, *team_})) {
    // The team desk is built from the journal, so the journal can only get its reader afterwards.
    journal_->set_team_reader([team = team_.get()] { return team->reader(); });
}

DeskServices::~DeskServices() = default;
