#pragma once
// The services handed to every tab, made by the shell.
#include <memory>

#include "gui/desk/desk.h"

class QMainWindow;
class Session;

// Owns the services of one desk, made in the order they depend on each other.
class DeskServices {
public:
    DeskServices(Session& session, QMainWindow* window);
    ~DeskServices();
    DeskServices(const DeskServices&) = delete;
    DeskServices& operator=(const DeskServices&) = delete;

    const Desk& desk() const { return *desk_; }

private:
    std::unique_ptr<LogPanes> logs_;
    std::unique_ptr<RunPanes> runs_;
    std::unique_ptr<Notices> notices_;
    std::unique_ptr<Auditor> auditor_;
    std::unique_ptr<Credentials> credentials_;
    std::unique_ptr<ServersTreeModel> rows_;
    std::unique_ptr<JournalDesk> journal_;
    std::unique_ptr<TeamDesk> team_;
    std::unique_ptr<Desk> desk_;
};
