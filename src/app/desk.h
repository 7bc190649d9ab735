#pragma once
// The services every tab of the desk works with, handed to each tab through its constructor.
// The desk holds services only, never a tab or a tab's widget; `window` is the parent of every
// dialog (a tab may show a box while it is being built, before it has a window of its own).
#include <memory>

class Auditor;
class Credentials;
class JournalDesk;
class LogPanes;
class Notices;
class QMainWindow;
class RunPanes;
class ServersTreeModel;
class Session;
class TeamDesk;
struct WorkerAccess;

struct Desk {
    QMainWindow* window;
    LogPanes& logs;
    RunPanes& runs;
    Notices& notices;
    Auditor& auditor;
    Credentials& credentials;
    // The rows of the server tree: the servers tab shows them, the runs repaint them.
    ServersTreeModel& rows;
    JournalDesk& journal;
    // The team journal when one is set: its sender, claims and reader.
    TeamDesk& team;
};

// What a worker that connects to servers is handed, taken from the session on the UI thread:
// the settings, keys and vault password, and the audit of what its connections meet (recorded
// on the UI thread).
WorkerAccess worker_access(Session& session, const Desk& desk);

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
