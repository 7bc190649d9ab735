// "What did we do to this server, and when": a right-click on a row of the servers tree opens
// the server's journal entries, newest first, under a line of its last weeks. A left click still
// toggles the selection.
#include <QAction>
#include <QDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/base/clock.h"
#include "core/journal/journal_texts.h"
#include "core/journal/run_journal.h"
#include "core/reports/week_stats.h"
#include "core/team/team_journal.h"
#include "core/team/team_read_later.h"
#include "core/team/team_week_source.h"
#include "gui/desk/servers_tree_model.h"
#include "gui/journal/journal_desk.h"
#include "gui/journal/week_timeline.h"
#include "gui/widgets/fit_columns.h"
#include "gui/widgets/style.h"

namespace {

// Starting widths by column. The team table has one more column ahead of the detail, so the wide
// 360 sits at index 3 here and at index 4 in the team list; history_dialog shifts
// HISTORY_DETAIL_COLUMN by one to match.
const int HISTORY_WIDTHS[] = {120, 100, 110, 360, 150, 90, 150};
const int TEAM_HISTORY_WIDTHS[] = {120, 140, 110, 110, 360, 150, 90, 150};
constexpr int HISTORY_DETAIL_COLUMN = 3;
// The least width the finished dialog takes, and the width of the loading one.
constexpr int HISTORY_WIDTH = 980;
constexpr int HISTORY_HEIGHT = 420;

// What the dialog shows: the entries, from which journal, and what went wrong reading them.
struct HistoryRead {
    QList<JournalEntry> entries;
    bool team = false;  // every desk's entries, from the team's journal
    QString error;      // the entries could not be read
    QString team_error; // the team's journal could not be read: this desk's entries instead
    Timeline weeks;
    QString weeks_error;
};

// Builds the dialog without showing it; the caller shows it, and it deletes itself when closed.
// Adding the timeline to the layout hands its ownership to the dialog, so each call needs a new
// one.
QDialog* history_dialog(QWidget* parent, const QString& server, const HistoryRead& read,
                        QFrame* timeline) {
    const QList<JournalEntry>& entries = read.entries;
    const int detail_column = HISTORY_DETAIL_COLUMN + (read.team ? 1 : 0);
    auto* dlg = new QDialog(parent);
    dlg->setObjectName(QStringLiteral("server_history"));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(QStringLiteral("Historique du serveur — %1").arg(server));
    auto* column = new QVBoxLayout(dlg);
    QString caption =
        read.team ? QStringLiteral("%1 : %2 entree(s) au journal de l'équipe")
                        .arg(server)
                        .arg(entries.size())
                  : QStringLiteral("%1 : %2 entree(s) au journal").arg(server).arg(entries.size());
    // An unreadable journal would otherwise read as "0 entree(s)", as if the server had no
    // history.
    if (!read.error.isEmpty())
        caption = read.error;
    column->addWidget(make_label(caption, ACCENT, 10, true));
    if (!read.team_error.isEmpty()) {
        QLabel* fallback = make_label(read.team_error, ORANGE, 9);
        fallback->setObjectName(QStringLiteral("server_history_team_line"));
        fallback->setWordWrap(true);
        column->addWidget(fallback);
    }
    column->addWidget(timeline);

    auto* table = new QTreeWidget;
    table->setObjectName(QStringLiteral("server_history_table"));
    table->setRootIsDecorated(false);
    table->setFont(ui_font(9));
    table->setHeaderLabels(history_headings(read.team));
    if (read.team)
        for (int c = 0; c < static_cast<int>(std::size(TEAM_HISTORY_WIDTHS)); ++c)
            table->setColumnWidth(c, TEAM_HISTORY_WIDTHS[c]);
    else
        for (int c = 0; c < static_cast<int>(std::size(HISTORY_WIDTHS)); ++c)
            table->setColumnWidth(c, HISTORY_WIDTHS[c]);
    QList<QTreeWidgetItem*> items;
    for (const JournalEntry& e : entries)
        items << new QTreeWidgetItem(history_row(e, read.team));
    table->addTopLevelItems(items);
    column->addWidget(table, 1);
    // Dates, reboot outcomes and headings whole; the detail, free text, keeps its width and
    // shows itself whole in its tooltip.
    QList<int> whole;
    for (int c = 0; c < table->columnCount(); ++c)
        if (c != detail_column)
            whole << c;
    fit_columns(table, whole);
    for (QTreeWidgetItem* item : items)
        item->setToolTip(detail_column, item->text(detail_column));
    // Wide enough for every column, within the screen.
    const int margins = column->contentsMargins().left() + column->contentsMargins().right();
    // Measured after fit_columns, since header()->length() sums the final column widths. With 1100
    // of columns, a frame of 1, a scroll bar of 16 and margins of 22 in all, the dialog wants 1100
    // + 2 + 16 + 22 = 1140.
    const int wanted = table->header()->length() + 2 * table->frameWidth() +
                       table->verticalScrollBar()->sizeHint().width() + margins;
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().width() - 40 : wanted;
    // On a screen with 1920 available the room is 1880, so a wanted 1140 is taken as it is; a
    // wanted 700 is raised to 980.
    dlg->resize(std::max(HISTORY_WIDTH, std::min(wanted, room)), HISTORY_HEIGHT);
    return dlg;
}

} // namespace

void JournalDesk::add_history_menu(QTreeView* tree) {
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QTreeView::customContextMenuRequested, this, [this, tree](const QPoint& pos) {
        const QModelIndex index = tree->indexAt(pos);
        if (!index.isValid())
            return;
        // The name is copied out of the row now: the menu does not block, and the rows may be
        // replaced while it is open.
        const QString server = rows_.text(index.row(), SERVER_COLUMN);
        auto* menu = new QMenu(tree);
        menu->setObjectName(QStringLiteral("server_menu"));
        // popup returns at once, so the menu lives on the heap and deletes itself when closed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        connect(menu->addAction(QStringLiteral("Historique du serveur")), &QAction::triggered, this,
                [this, server] { open_history(server); });
        // The position comes in the viewport's coordinates, which indexAt expects too; mapping it
        // from the tree itself would be off by the header and frame.
        menu->popup(tree->viewport()->mapToGlobal(pos));
    });
}

namespace {

// This desk's own entries of the server and its weeks.
HistoryRead local_history(RunJournal* store, const QString& open_error,
                          const std::optional<QString>& owner,
                          const std::function<QDateTime()>& now, const QString& server) {
    HistoryRead read;
    read.error = open_error;
    read.weeks_error = open_error;
    if (!store)
        return read;
    try {
        read.entries = store->server_history(server, owner);
    } catch (const JournalError& e) {
        read.error = QString::fromUtf8(e.what());
    }
    // A try of its own: when the entries cannot be read the weeks may still be, and the other way
    // round.
    try {
        JournalWeekSource source(*store);
        const WeekStats stats(source, owner, now);
        read.weeks = stats.server_timeline(server);
    } catch (const JournalError& e) {
        read.weeks_error = QString::fromUtf8(e.what());
    }
    return read;
}

} // namespace

// With no team journal the local read and its dialog come at once, on the UI thread. With one, a
// loading dialog stands in until the read ends, then gives way to the real one at the same place;
// a failed team read ends in the local entries.
void JournalDesk::open_history(const QString& server) {
    const auto now = [this] { return session_.clock.report_now(); };
    const std::shared_ptr<TeamJournal> team = team_reader_ ? team_reader_() : nullptr;
    // Returns the dialog so that the team path can move it. The lambda is copied into the later
    // callback, hence the server name captured by value.
    const auto show = [this, server](const HistoryRead& read) {
        QDialog* dlg =
            history_dialog(window_, server, read, make_week_timeline(read.weeks, read.weeks_error));
        dlg->show();
        return dlg;
    };
    if (!team) {
        show(local_history(store_.get(), open_error_, visible_owner_(), now, server));
        return;
    }
    // Every desk's entries, whoever made them, and the weeks above them likewise: read away
    // from the UI thread while the dialog says "chargement…".
    auto* waiting = new QDialog(window_);
    waiting->setObjectName(QStringLiteral("server_history"));
    waiting->setAttribute(Qt::WA_DeleteOnClose);
    waiting->setWindowTitle(QStringLiteral("Historique du serveur — %1").arg(server));
    auto* column = new QVBoxLayout(waiting);
    QLabel* loading = make_label(QStringLiteral("chargement…"), ACCENT, 10, true);
    loading->setObjectName(QStringLiteral("server_history_loading"));
    column->addWidget(loading);
    column->addStretch(1);
    waiting->resize(HISTORY_WIDTH, HISTORY_HEIGHT);
    waiting->show();
    // The operator may close the waiting dialog, which deletes it; the QPointer then turns null,
    // where a plain pointer would dangle.
    QPointer<QDialog> still_open(waiting);
    // The time is taken here on the UI thread and copied, so the read away from it does not touch
    // the session's clock.
    const QDateTime at = now();
    read_team_later<HistoryRead>(
        this,
        [team, server, at] {
            // Works on copies only; the shared_ptr keeps the team journal alive until the read is
            // over.
            HistoryRead read;
            read.entries = team->server_history(server, std::nullopt);
            TeamWeekSource source(team);
            read.weeks =
                WeekStats(source, std::nullopt, [at] { return at; }).server_timeline(server);
            read.team = true;
            return read;
        },
        [this, server, still_open, show, now](std::optional<HistoryRead> read,
                                              const QString& error) {
            if (!still_open)
                return; // closed by the operator meanwhile
            // No result means the team read failed. Unlike that read, the fallback is filtered by
            // visible_owner_: an operator gets their own runs, an administrator everyone's.
            if (!read) {
                read = local_history(store_.get(), open_error_, visible_owner_(), now, server);
                read->team_error =
                    QStringLiteral("Journal d'équipe illisible, entrées de ce poste seulement : %1")
                        .arg(error);
            }
            // Taken before close(), after which the dialog is on its way to deletion.
            const QPoint where = still_open->pos();
            still_open->close();
            show(*read)->move(where);
        });
}
