#include "app/desk_services.h"

#include <QMainWindow>

#include "core/session/session.h"
#include "gui/accounts/auditor.h"
#include "gui/desk/log_panes.h"
#include "gui/desk/servers_tree_model.h"
#include "gui/journal/journal_desk.h"
#include "gui/notify/notices.h"
#include "gui/remote/credentials.h"
#include "gui/scheduling/run_panes.h"
#include "gui/team/team_desk.h"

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
    journal_->set_team_reader([team = team_.get()] { return team->reader(); });
}

DeskServices::~DeskServices() = default;
