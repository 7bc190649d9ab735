// The views that read the team's journal, on a desk of their own over a real PostgreSQL server
// that another desk ("poste-B") already filled: the run chooser lists every desk's runs for an
// administrator and the operator's own for an operator, a report of the other desk's run shows
// its entries, the server history holds the other desk's entries for anyone, the servers tab
// marks this week's servers patched elsewhere, the weeks count every desk; and with the
// database stopped, each view says so and shows this desk's journal.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <QTreeWidget>
#include <condition_variable>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

#include "core/journal/run_journal.h"
#include "core/team/team_sender.h"
#include "core/workbook/server_filter.h"
#include "gui/desk/servers_tree_model.h"
#include "gui/journal/journal_desk.h"
#include "gui/reports/report_tab.h"
#include "gui/reports/run_chooser.h"
#include "gui/reports/weeks_view.h"
#include "gui/team/patched_elsewhere_marks.h"
#include "gui/team/team_desk.h"
#include "patching/patch_fixture.h"
#include "reports/report_test_entries.h"
#include "support/desk_fixture.h"
#include "support/postgres_suite.h"
#include "support/stall_relay.h"
#include "support/vcenter_prompt.h"

namespace {

const QString PASSWORD = QStringLiteral("vues-équipe");

ServerRecord result(const char* server, const char* patch) {
    return entry(QString::fromLatin1(server), QStringLiteral("OK"), QString::fromLatin1(patch),
                 QString());
}

qint64 record_run(RunJournal& j, const char* user, const char* patcher, const QDateTime& at,
                  const ResultList& results, bool dry_run = false) {
    RunStart s;
    s.username = QString::fromLatin1(user);
    s.patcher = QString::fromLatin1(patcher);
    s.started_at = at;
    s.week = at.date().weekNumber();
    s.dry_run = dry_run;
    s.planned = int(results.size());
    const qint64 id = j.open_run(s);
    for (int i = 0; i < results.size(); ++i)
        j.record_result(id, results[i], at.addSecs(10 * (i + 1)), i);
    j.close_run(id, RunEnd::Finished, at.addSecs(10 * (results.size() + 1)));
    return id;
}

// What the other desk did this week: jean ("oPS-B") patched srv01 and found srv02 up to date,
// and simulated srv04; the administrator there ("chef-B") patched srv03.
struct OtherDesk {
    QDateTime started = QDateTime::currentDateTime();
    QDateTime srv01_at = started.addSecs(10);
};

// A store of its own, forwarded as "poste-B" until everything is sent.
OtherDesk fill_other_desk(const TeamTarget& target) {
    OtherDesk other;
    TempHome home;
    const QString path = home.file(QStringLiteral(".quillon.db"));
    Database db(path, test_deployment().admin_seed_password);
    RunJournal journal(path);
    TeamSender sender(journal, target, QStringLiteral("poste-B"));
    record_run(journal, "jean", "oPS-B", other.started,
               {result("srv01", "PATCHED"), result("srv02", "UP_TO_DATE")});
    record_run(journal, "admin", "chef-B", other.started.addSecs(60), {result("srv03", "PATCHED")});
    record_run(journal, "jean", "oPS-B", other.started.addSecs(120), {result("srv04", "PATCHED")},
               true);
    EXPECT_TRUE(sender.wait_idle(60000)) << sender.status().detail.toStdString();
    return other;
}

// This desk, on the team's database; `own` runs written to its journal once it forwards.
struct TeamDeskFixture {
    TeamDeskFixture(const char* role, const char* user, const TeamTarget& target)
        : fx(QString::fromLatin1(role), QString::fromLatin1(user)) {
        fx.session.settings.set(QStringLiteral("journal_url"), target.url);
        fx.session.settings.set(QString::fromLatin1(TEAM_PASSWORD_KEY), target.password);
        fx.desk.team.apply();
    }
    RunJournal& journal() { return *fx.desk.journal.store(); }
    DeskFixture fx;
};

struct ChooserItem {
    QString text;
    bool team;
};

QList<ChooserItem> chooser_items(QComboBox* combo) {
    QList<ChooserItem> out;
    for (int i = 0; i < combo->count(); ++i)
        out << ChooserItem{combo->itemText(i),
                           combo->itemData(i, RunChooser::TEAM_RUN_ROLE).toBool()};
    return out;
}

QStringList column_texts(QTreeWidget* table, int column) {
    QStringList out;
    for (int i = 0; i < table->topLevelItemCount(); ++i)
        out << table->topLevelItem(i)->text(column);
    return out;
}

// The dialog once its entries came ("chargement…" until then).
QDialog* open_history(DeskFixture& fx, const QString& server) {
    for (QDialog* old : fx.window.findChildren<QDialog*>(QStringLiteral("server_history")))
        delete old;
    fx.desk.journal.open_history(server);
    QDialog* shown = nullptr;
    wait_until(
        [&] {
            for (QDialog* d : fx.window.findChildren<QDialog*>(QStringLiteral("server_history")))
                if (d->isVisible() &&
                    d->findChild<QTreeWidget*>(QStringLiteral("server_history_table")))
                    shown = d;
            return shown != nullptr;
        },
        30000);
    return shown;
}

// The team's answers the report tab waits for have come. Reads of a silent database wait their
// turn on one connection, each up to its own bounds: a busy machine needs the margin.
void settle(ReportTab* tab) {
    EXPECT_TRUE(wait_until(
        [&] { return !tab->chooser->reading_team() && !tab->weeks->reading_team(); }, 120000));
    drain_events();
}

class TeamViews : public PostgresSuite {
protected:
    void SetUp() override {
        ASSERT_TRUE(pg_->ok()) << pg_->error().toStdString();
        const QString name = fresh_database(QStringLiteral("views"), PASSWORD);
        target_ = TeamTarget{pg_->url(name, name), PASSWORD};
        other_ = fill_other_desk(target_);
    }

    TeamTarget target_;
    OtherDesk other_;
};

} // namespace

TEST_F(TeamViews, ChooserListsEveryDesksRunsForAnAdministratorAndOwnRunsForAnOperator) {
    struct Case {
        const char* role;
        const char* user;
        int local;      // this desk's runs
        int others;     // poste-B's the account may see
        bool team_tick; // "Équipe" offered
    };
    const Case cases[] = {
        {"admin", "admin", 1, 3, true},
        {"operator", "jean", 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        TeamDeskFixture desk(c.role, c.user, target_);
        record_run(desk.journal(), c.user, "ici", QDateTime::currentDateTime(),
                   {result("srv03", "PATCHED")});
        ASSERT_TRUE(desk.fx.desk.team.wait_sent(30000));
        auto* tab = desk.fx.make<ReportTab>();
        settle(tab);
        auto* combo = tab->findChild<QComboBox*>(QStringLiteral("run_chooser"));
        auto* tick = tab->findChild<QCheckBox*>(QStringLiteral("run_chooser_team"));
        ASSERT_NE(combo, nullptr);
        ASSERT_NE(tick, nullptr);
        EXPECT_EQ(tick->isVisibleTo(tab), c.team_tick);

        const QList<ChooserItem> items = chooser_items(combo);
        int local = 0, others = 0;
        for (const ChooserItem& item : items) {
            if (item.team) {
                ++others;
                EXPECT_TRUE(item.text.endsWith(QStringLiteral(" — sur poste-B")))
                    << item.text.toStdString();
                if (c.role == std::string("operator")) {
                    EXPECT_TRUE(item.text.contains(QStringLiteral(" — jean — ")))
                        << item.text.toStdString();
                }
            } else {
                ++local;
            }
        }
        EXPECT_EQ(local, c.local);
        EXPECT_EQ(others, c.others);
        EXPECT_FALSE(
            tab->findChild<QLabel*>(QStringLiteral("run_chooser_team_line"))->isVisibleTo(tab));

        // Jean's real run of poste-B: its report shows that run's entries.
        int pick = -1;
        for (int i = 0; i < items.size(); ++i)
            if (items[i].team && items[i].text.contains(QStringLiteral(" — jean — ")) &&
                !items[i].text.contains(QStringLiteral("simulation")))
                pick = i;
        ASSERT_GE(pick, 0);
        emit combo->activated(pick);
        settle(tab);
        EXPECT_EQ(column_texts(tab->report_tree, 0), (QStringList{"srv01", "srv02"}));
        EXPECT_EQ(combo->currentIndex(), pick);
        // Taken up by the post-patching tab only when of this desk.
        EXPECT_NE(desk.fx.desk.journal.post_run(), combo->itemData(pick).toLongLong());

        if (c.team_tick) {
            // Unticked: this desk's runs alone, as without a team.
            tick->setChecked(false);
            const QList<ChooserItem> own = chooser_items(combo);
            ASSERT_EQ(own.size(), c.local);
            EXPECT_FALSE(own[0].team);
            tick->setChecked(true);
            settle(tab);
            EXPECT_EQ(chooser_items(combo).size(), c.local + c.others);
        }
    }
}

TEST_F(TeamViews, HistoryHoldsEveryDesksEntriesEvenForAnOperator) {
    TeamDeskFixture desk("operator", "jean", target_);
    record_run(desk.journal(), "jean", "jean-A", QDateTime::currentDateTime().addSecs(600),
               {result("srv03", "UP_TO_DATE")});
    ASSERT_TRUE(desk.fx.desk.team.wait_sent(30000));
    QDialog* dlg = open_history(desk.fx, QStringLiteral("srv03"));
    ASSERT_NE(dlg, nullptr);
    auto* table = dlg->findChild<QTreeWidget*>(QStringLiteral("server_history_table"));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->headerItem()->text(2), QStringLiteral("Poste"));
    ASSERT_EQ(table->topLevelItemCount(), 2);
    // Newest first: this desk's, then the administrator's of poste-B.
    EXPECT_EQ(column_texts(table, 1), (QStringList{"jean-A (jean)", "chef-B (admin)"}));
    EXPECT_EQ(table->topLevelItem(1)->text(2), QStringLiteral("poste-B"));
    EXPECT_EQ(column_texts(table, 3), (QStringList{"UP_TO_DATE", "PATCHED"}));
    QStringList captions;
    for (QLabel* l : dlg->findChildren<QLabel*>())
        captions << l->text();
    EXPECT_TRUE(captions.contains(QStringLiteral("srv03 : 2 entree(s) au journal de l'équipe")))
        << captions.join(" | ").toStdString();
}

TEST_F(TeamViews, ServersTabMarksThisWeeksServersPatchedElsewhere) {
    TeamDeskFixture desk("admin", "admin", target_);
    record_run(desk.journal(), "admin", "chef-A", QDateTime::currentDateTime(),
               {result("srv03", "PATCHED")});
    ASSERT_TRUE(desk.fx.desk.team.wait_sent(30000));

    // This week's sheet and another week's, the same five servers on each.
    const int week = desk.fx.session._week_number();
    const QString this_week = QStringLiteral("S%1").arg(week, 2, 10, QLatin1Char('0'));
    const QString other_week = QStringLiteral("S%1").arg(week % 52 + 1, 2, 10, QLatin1Char('0'));
    const QString path = desk.fx.home.file(QStringLiteral("planning.xlsx"));
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import sys
from openpyxl import Workbook
wb = Workbook()
wb.remove(wb.active)
for name in sys.argv[2:]:
    ws = wb.create_sheet(name)
    ws.append(["Serveur", "OS", "Environnement", "Domaine", "Application", "Accord",
               "Date du patch", "Intervenant"])
    for s in ["srv01", "srv02", "srv03", "srv04", "srv05"]:
        ws.append([s, "Red Hat Enterprise Linux 8", "REC", "Finance", "Compta", "oui", None,
                   "admin"])
wb.save(sys.argv[1])
)"),
                                                  path, other_week, this_week});
    ASSERT_TRUE(py.waitForFinished(60000) && py.exitCode() == 0)
        << py.readAllStandardError().toStdString();

    VcenterPromptCloser no_vcenter;
    auto* tab = desk.fx.make<ServersTab>();
    tab->excel_path_entry->setText(path);
    tab->_load_excel();
    ASSERT_EQ(tab->current_sheet(), this_week);
    ASSERT_TRUE(wait_until([&] { return tab->elsewhere->pending() == 0; }, 30000));
    drain_events();

    const ServersTreeModel& rows = *tab->tree_rows;
    const auto status_of = [&](const char* server) {
        for (int r = 0; r < rows.size(); ++r)
            if (rows.at(r).record->server == QLatin1String(server))
                return rows.text(r, STATUS_COLUMN);
        return QStringLiteral("(absent)");
    };
    const auto background_of = [&](const char* server) {
        for (int r = 0; r < rows.size(); ++r)
            if (rows.at(r).record->server == QLatin1String(server))
                return rows.data(rows.index(r, STATUS_COLUMN), Qt::BackgroundRole);
        return QVariant();
    };
    const QString none = QString::fromUtf8(STATUS_NONE);
    struct Case {
        const char* server;
        QString status;
        bool patched_look;
    };
    const Case cases[] = {
        {"srv01",
         QStringLiteral("Patché par oPS-B à %1")
             .arg(other_.srv01_at.toString(QStringLiteral("HH:mm"))),
         true},
        {"srv02", none, false}, // up to date there
        {"srv03", none, false}, // this desk patched it too
        {"srv04", none, false}, // a dry run
        {"srv05", none, false}, // nobody
    };
    const QVariant patched_look = background_of("srv01");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(status_of(c.server), c.status);
        if (!c.patched_look) {
            EXPECT_NE(background_of(c.server), patched_look);
        }
    }
    // The look of a row the workbook says is patched.
    EXPECT_EQ(patched_look.value<QBrush>().color(),
              QColor(tag_colours(QStringLiteral("already_patched")).background));

    // Another week's sheet: nothing from the team.
    tab->sheet_combo->setCurrentIndex(tab->sheet_combo->findText(other_week));
    tab->_load_sheet();
    ASSERT_TRUE(wait_until([&] { return tab->elsewhere->pending() == 0; }, 30000));
    drain_events();
    EXPECT_EQ(status_of("srv01"), none);
}

TEST_F(TeamViews, WeeksCountEveryDesk) {
    TeamDeskFixture desk("admin", "admin", target_);
    record_run(desk.journal(), "admin", "chef-A", QDateTime::currentDateTime().addSecs(300),
               {result("srv05", "UP_TO_DATE")});
    ASSERT_TRUE(desk.fx.desk.team.wait_sent(30000));
    auto* tab = desk.fx.make<ReportTab>();
    tab->weeks->refresh();
    settle(tab);
    const WeekRow now = tab->weeks->rows().last();
    // srv01 and srv03 patched, srv02 and srv05 up to date; the dry run counts nothing.
    EXPECT_EQ(now.count(WeekOutcome::Patched), 2);
    EXPECT_EQ(now.count(WeekOutcome::UpToDate), 2);
    EXPECT_EQ(now.total(), 4);
}

TEST_F(TeamViews, StoppedDatabaseFallsBackToThisDesksJournalAndSaysSo) {
    TeamDeskFixture desk("admin", "admin", target_);
    record_run(desk.journal(), "admin", "chef-A", QDateTime::currentDateTime(),
               {result("srv03", "UP_TO_DATE")});
    ASSERT_TRUE(desk.fx.desk.team.wait_sent(30000));
    auto* tab = desk.fx.make<ReportTab>();
    settle(tab);
    auto* combo = tab->findChild<QComboBox*>(QStringLiteral("run_chooser"));
    ASSERT_EQ(combo->count(), 4);

    ASSERT_TRUE(pg_->stop_immediate());
    tab->chooser->refresh_chooser();
    settle(tab);
    auto* line = tab->findChild<QLabel*>(QStringLiteral("run_chooser_team_line"));
    EXPECT_TRUE(line->isVisibleTo(tab));
    EXPECT_TRUE(line->text().startsWith(
        QStringLiteral("Journal d'équipe illisible, runs de ce poste seulement : ")))
        << line->text().toStdString();
    const QList<ChooserItem> items = chooser_items(combo);
    ASSERT_EQ(items.size(), 1);
    EXPECT_FALSE(items[0].team);

    QDialog* dlg = open_history(desk.fx, QStringLiteral("srv03"));
    ASSERT_NE(dlg, nullptr);
    auto* table = dlg->findChild<QTreeWidget*>(QStringLiteral("server_history_table"));
    EXPECT_EQ(table->columnCount(), 7); // no desk column: this desk's entries
    EXPECT_EQ(column_texts(table, 1), QStringList{"admin"});
    auto* fallback = dlg->findChild<QLabel*>(QStringLiteral("server_history_team_line"));
    ASSERT_NE(fallback, nullptr);
    EXPECT_TRUE(fallback->text().startsWith(
        QStringLiteral("Journal d'équipe illisible, entrées de ce poste seulement : ")));

    tab->weeks->refresh();
    settle(tab);
    EXPECT_EQ(tab->weeks->rows().last().total(), 1);
    EXPECT_TRUE(tab->weeks->hover_line->text().startsWith(
        QStringLiteral("Journal d'équipe illisible, semaines de ce poste seulement : ")));

    // Back again: the team's runs return with the next refresh.
    ASSERT_TRUE(pg_->start());
    tab->chooser->refresh_chooser();
    settle(tab);
    EXPECT_EQ(combo->count(), 4);
    EXPECT_FALSE(line->isVisibleTo(tab));
}

namespace {

// Ends the relay's process after `ms` unless destroyed first: a view that blocks the UI thread
// on the silent relay then gets its answer (connection lost), and the test fails instead of
// hanging.
class RelayWatchdog {
public:
    RelayWatchdog(qint64 pid, int ms)
        : thread_([this, pid, ms] {
              std::unique_lock lock(lock_);
              if (!changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; }))
                  ::kill(pid_t(pid), SIGKILL);
          }) {}
    ~RelayWatchdog() {
        {
            std::lock_guard lock(lock_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace

// Through a relay that stops relaying: the chooser, the weeks and the server history say
// "chargement…" at once and the window goes on handling its events while the team is silent; a
// settings save that replaces the sender comes back too; then each view falls back on this
// desk's journal and says why. Relaying again, the team's runs come back.
TEST_F(TeamViews, SilentDatabaseLeavesTheWindowLive) {
    StallRelay relay(pg_->port());
    ASSERT_TRUE(relay.ok());
    TeamTarget through = target_;
    through.url = QStringLiteral("postgresql://%1@127.0.0.1:%2/%1")
                      .arg(target_.url.section(QLatin1Char('/'), -1))
                      .arg(relay.port());
    through.statement_timeout_ms = 1000;
    through.connect_timeout_s = 2;
    TeamDeskFixture desk("admin", "admin", through);
    record_run(desk.journal(), "admin", "chef-A", QDateTime::currentDateTime(),
               {result("srv03", "UP_TO_DATE")});
    ASSERT_TRUE(desk.fx.desk.team.wait_sent(30000));
    auto* tab = desk.fx.make<ReportTab>();
    settle(tab);
    auto* combo = tab->findChild<QComboBox*>(QStringLiteral("run_chooser"));
    auto* line = tab->findChild<QLabel*>(QStringLiteral("run_chooser_team_line"));
    ASSERT_EQ(combo->count(), 4);

    ASSERT_TRUE(relay.stall());
    {
        const RelayWatchdog watchdog(relay.pid(), 60000);
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);

        tab->chooser->refresh_chooser();
        EXPECT_EQ(line->text(), QStringLiteral("chargement…"));
        tab->weeks->refresh();
        EXPECT_EQ(tab->weeks->hover_line->text(), QStringLiteral("chargement…"));
        desk.fx.desk.journal.open_history(QStringLiteral("srv03"));
        auto* loading = desk.fx.window.findChild<QLabel*>(QStringLiteral("server_history_loading"));
        ASSERT_NE(loading, nullptr);
        EXPECT_EQ(loading->text(), QStringLiteral("chargement…"));
        // The sender, busy on the silent line, is replaced by a save of the settings.
        record_run(desk.journal(), "admin", "chef-A", QDateTime::currentDateTime(),
                   {result("srv05", "UP_TO_DATE")});
        desk.fx.session.settings.set(QStringLiteral("patcher"), QStringLiteral("chef-A2"));
        desk.fx.desk.team.apply();

        const int before = ticks;
        EXPECT_TRUE(wait_until([&] { return ticks > before + 5; }, 30000));
        settle(tab);
    }
    EXPECT_TRUE(line->text().startsWith(
        QStringLiteral("Journal d'équipe illisible, runs de ce poste seulement : Journal "
                       "d'équipe injoignable")))
        << line->text().toStdString();
    EXPECT_EQ(combo->count(), 2);
    EXPECT_TRUE(tab->weeks->hover_line->text().startsWith(
        QStringLiteral("Journal d'équipe illisible, semaines de ce poste seulement : ")));
    QDialog* dlg = nullptr;
    wait_until(
        [&] {
            for (QDialog* d :
                 desk.fx.window.findChildren<QDialog*>(QStringLiteral("server_history")))
                if (d->isVisible() &&
                    d->findChild<QTreeWidget*>(QStringLiteral("server_history_table")))
                    dlg = d;
            return dlg != nullptr;
        },
        30000);
    ASSERT_NE(dlg, nullptr);
    EXPECT_NE(dlg->findChild<QLabel*>(QStringLiteral("server_history_team_line")), nullptr);

    ASSERT_TRUE(relay.flow());
    tab->chooser->refresh_chooser();
    settle(tab);
    EXPECT_EQ(combo->count(), 5);
    EXPECT_FALSE(line->isVisibleTo(tab));
}
