#pragma once
// The services every tab of the desk works with, handed to each tab through its constructor.
// The desk holds services only, never a tab or a tab's widget; `window` is the parent of every
// dialog (a tab may show a box while it is being built, before it has a window of its own).
#include <functional>

class Auditor;
class Credentials;
class JournalDesk;
class LogPanes;
class Notices;
class QMainWindow;
class RunPanes;
class ServersTreeModel;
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
    // What a worker that connects to servers is handed, read when called (UI thread): the
    // settings, keys and vault password as they are then, and the audit of what its
    // connections meet.
    std::function<WorkerAccess()> worker_access;
    // Reads the private keys the settings name again. UI thread.
    std::function<void()> reload_keys;
};
