/*
 * Keeps the rows' "patched elsewhere" marks in step with the team's database. A shown sheet or a
 * change of the team's parts leads to read(), which queries the database on a detached thread and
 * posts the answer back to show(), where this desk's own successes are taken out before the rows
 * are updated. A generation number, raised by each read and each clear, lets an answer that comes
 * too late be recognised.
 */
#include "gui/team/patched_elsewhere_marks.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <thread>

#include "core/base/clock.h"
#include "core/base/ui_thread.h"
#include "core/journal/run_journal.h"
#include "core/team/team_journal.h"
#include "gui/desk/servers_tree_model.h"
#include "gui/journal/journal_desk.h"
#include "gui/team/team_desk.h"

PatchedElsewhereMarks::PatchedElsewhereMarks(const Clock& clock, TeamDesk& team,
                                             JournalDesk& journal, ServersTreeModel& rows,
                                             QObject* parent)
    : QObject(parent), clock_(clock), team_(team), journal_(journal), rows_(rows) {
    connect(&team_, &TeamDesk::parts_changed, this, [this] { read(); });
}

void PatchedElsewhereMarks::sheet_shown(bool current_week) {
    current_week_ = current_week;
    read();
}

void PatchedElsewhereMarks::clear() {
    // Without this step, a read still under way would put its marks back on rows just cleared.
    ++generation_;
    rows_.set_elsewhere({});
}

void PatchedElsewhereMarks::read() {
    // The shared pointer keeps the reader alive for the thread even if the team desk replaces it
    // meanwhile.
    const std::shared_ptr<TeamJournal> reader = team_.on() ? team_.reader() : nullptr;
    if (!current_week_ || !reader) {
        clear();
        return;
    }
    // The marks on display stay until the new ones come: a sheet of this week read again
    // mostly shows the same.
    const int generation = ++generation_;
    const QString own_store = team_.store_id();
    const QDate today = clock_.today_date();
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday: a Wednesday adds 1 - 3 = -2 days, a
    // Sunday -6.
    const QDate monday = today.addDays(1 - today.dayOfWeek());
    const QDateTime from = monday.startOfDay();
    const QDateTime until = from.addDays(7);
    ++pending_;
    // The thread only carries this pointer along; it is tested in the posted call, on the UI
    // thread, as the object may be gone by then.
    QPointer<PatchedElsewhereMarks> self(this);
    std::thread([self, reader, own_store, from, until, monday, generation] {
        QHash<QString, QString> texts;
        bool read_ok = true;
        try {
            // Keys are in lower case, to match the removal in show(). When a server comes up
            // twice, the later entry replaces the earlier one.
            for (const PatchedElsewhere& p : reader->patched_elsewhere(own_store, from, until))
                texts.insert(p.server.toLower(), patched_elsewhere_text(p));
        } catch (const JournalError&) {
            read_ok = false; // the header tells the team's state; the rows stay as they are
        }
        post([self, texts = std::move(texts), read_ok, monday, generation]() mutable {
            if (!self)
                return;
            // Counted down before the tests below, so a failed or outdated read does not stay
            // pending.
            --self->pending_;
            if (read_ok && generation == self->generation_)
                self->show(std::move(texts), monday);
        });
    }).detach();
}

void PatchedElsewhereMarks::show(QHash<QString, QString> texts, const QDate& monday) {
    // This desk's own journal has its runs first: a server it patched this week is its own.
    if (RunJournal* store = journal_.store()) {
        try {
            // Only a finished run with status OK and PATCHED removes the team's mark; a server
            // whose run failed here still shows who patched it.
            for (const WeekEntry& e :
                 store->last_entries_by_week(monday, monday.addDays(7), std::nullopt, std::nullopt))
                if (e.finished && e.status == QLatin1String("OK") &&
                    e.patch_status == QLatin1String("PATCHED"))
                    texts.remove(e.server.toLower());
        } catch (const JournalError&) {
            // Unreadable here: the team's word stands.
        }
    }
    rows_.set_elsewhere(std::move(texts));
    if (marks_shown)
        marks_shown();
}
