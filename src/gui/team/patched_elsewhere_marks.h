#pragma once
// The servers tab's word on what the rest of the team did this week: the rows of this week's
// sheet whose server another desk patched since Monday show "Patché par {patcher} à {HH:MM}"
// in the patched look; a server this desk patched this week too keeps this desk's word. The team's
// database is read on a thread of its own after each sheet is shown and after the team's parts
// changed; the marks come back to the UI thread. A sheet of another week shows none, nor does a
// desk without a team journal. UI thread.
#include <QDate>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

struct Clock;
class JournalDesk;
class ServersTreeModel;
class TeamDesk;

class PatchedElsewhereMarks : public QObject {
public:
    // `clock`: the session's, whose date names the week.
    PatchedElsewhereMarks(const Clock& clock, TeamDesk& team, JournalDesk& journal,
                          ServersTreeModel& rows, QObject* parent = nullptr);

    // A sheet was shown: this week's sheet has its marks read again, another loses them.
    void sheet_shown(bool current_week);
    // Reads still going on; tests wait for 0.
    int pending() const { return pending_; }

    // Called after new marks were put on the rows (the tab widens its status column).
    std::function<void()> marks_shown;

private:
    void read();
    void clear();
    void show(QHash<QString, QString> texts, const QDate& monday);

    const Clock& clock_;
    TeamDesk& team_;
    JournalDesk& journal_;
    ServersTreeModel& rows_;
    bool current_week_ = false;
    int generation_ = 0; // a read answered after a newer one began is dropped
    int pending_ = 0;
};
