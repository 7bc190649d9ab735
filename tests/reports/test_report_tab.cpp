// The report tab driven on a real main window, offscreen: the report on the widgets, and the CSV
// and DokuWiki buttons with their boxes and files.
#include <QBrush>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/fsuid.h>
#endif

#include "core/reports/report_exports.h"
#include "gui/widgets/style.h"
#include "patching/patch_fixture.h"
#include "reports/report_test_entries.h"
#include "support/desk_fixture.h"
#include "support/test_files.h"

namespace {

// Wednesday 15 January 2025, ISO week 3.
const QDateTime NOW(QDate(2025, 1, 15), QTime(9, 5, 7));

// The icon and texts are copied out while the box is still open, because the tests read them after
// the box has been answered.
struct Box {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// A main window for the logged-in administrator in a fresh home, with a fixed week and clock;
// every message box is recorded and answered "OK".
// The report tab on an administrator's desk, by itself.
struct ReportWindow {
    // fx stands first because members are built in declaration order: home and session are
    // references into it.
    DeskFixture fx{QStringLiteral("admin"), QStringLiteral("jdupont")};
    TempHome& home = fx.home;
    Session& session = fx.session;
    ReportTab* tab = nullptr;
    QList<Box> boxes;
    // The clock below reads this member at each call, so a test moves time by assigning it, before
    // or between clicks.
    QDateTime now = NOW;
    // A message box is recorded first and answered after, so its texts are read before the click
    // ends it. Other widgets handed to the callback are closed and leave no trace in boxes. The
    // lambda holds this, so a ReportWindow has to stay where it was built.
    ModalDriver driver{[this](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            boxes << Box{box->icon(), box->windowTitle(), box->text()};
            click_box(box, QMessageBox::Ok);
            return;
        }
        w->close();
    }};

    ReportWindow() {
        // The week is a constant of its own and does not follow now: a test that moves the date
        // would still get S3 in the file names.
        session.clock.week = [] { return 3; };
        session.clock.now = [this] { return now; };
        // The tab is made once the clock is in place, so a time or week read while it is being
        // built is the fixed one too.
        tab = fx.make<ReportTab>();
    }

    // Finds a button by its exact text, first match first. A missing one is recorded as a
    // non-fatal failure and gives null, which click() checks before using it, so the test goes on
    // to its later checks.
    QPushButton* button(const QString& text) const {
        for (QPushButton* b : tab->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    // The pending events are run after the click, so that what it left in the queue is settled
    // before the test looks at the widgets.
    void click(const QString& text) {
        if (QPushButton* b = button(text))
            b->click();
        drain_events();
    }

    // An unknown key gives a null label from value(). The placeholder turns that into a readable
    // mismatch in the comparison instead of a crash.
    QString card(const char* key) const {
        QLabel* l = tab->report_cards.value(QLatin1String(key));
        return l ? l->text() : QStringLiteral("<no card>");
    }
    // The order of the keys here is the order of the expected lists in the tests: {"4", "1", "1",
    // "0", "0", "1"} reads as 4 in total, 1 OK, 1 patched, 0 up to date, 0 to reboot and 1 KO.
    QStringList cards() const {
        QStringList out;
        for (const char* key : {"total", "ok", "patched", "uptodate", "reboot", "ko"})
            out << card(key);
        return out;
    }
    // A row that does not exist gives an empty list: topLevelItem() returns null out of range and
    // the loop condition tests item before using it.
    QStringList row(int i) const {
        QStringList out;
        const QTreeWidgetItem* item = tab->report_tree->topLevelItem(i);
        for (int c = 0; item && c < tab->report_tree->columnCount(); ++c)
            out << item->text(c);
        return out;
    }
    // The text report's lines (the last line break leaves an empty block, dropped).
    QList<QTextBlock> blocks() const {
        QList<QTextBlock> out;
        for (QTextBlock b = tab->report_text->document()->begin(); b.isValid(); b = b.next())
            out << b;
        // One block at most is dropped, so a report ending with two line breaks would still show
        // an empty line here and fail the line count.
        if (!out.isEmpty() && out.last().text().isEmpty())
            out.removeLast();
        return out;
    }

    QString folder() const { return home.file(QStringLiteral("Documents/patch_reports")); }
    // Hidden entries and subfolders are listed too, so a temporary file left behind by an export
    // would break the comparisons. The sort is by name: "..._090507.csv" comes before
    // "..._090507_2.csv" because a dot sorts before an underscore.
    QStringList files() const {
        return QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                        QDir::Name);
    }
};

// Forty characters, more than the name column of the text report is wide: the name is expected
// whole there, followed by a single space before the status.
const QString NAME_40 = QStringLiteral("srv-a-very-long-server-name-0123456789ab");
// The two halves differ so that a cut shows where it fell: the table stops at 60 characters and
// the text at 80, both inside the x part, while the tooltip has to reach the y part.
const QString DETAIL_200 = QString(100, QLatin1Char('x')) + QString(100, QLatin1Char('y'));

// The cases the operators meet, in run order.
ResultList mixed_run() {
    // This record differs from the others by its accord and its last flag, which show up in row 2
    // of the table as NON and PHY where row 0 has OUI and OK.
    ServerRecord phys = entry("srv-phy", "OK", "UP_TO_DATE", "Deja a jour", false, false, true);
    phys.accord = QStringLiteral("non");
    // The counters expected from this run: 6 servers, 1 failed connection and 5 OK. Of those 5, 2
    // are patched, 1 is up to date and 2 are UPDATE_AVAIL, which has no card. The reboot flag is
    // set on srv-down, srv-web and srv-dry, hence 3: it is counted whatever the outcome.
    return {entry("srv-down", "AUTH_KO", "KO", "Connexion impossible", true),
            entry("srv-web", "OK", "PATCHED", "Packages mis a jour", true),
            phys,
            entry(NAME_40, "OK", "PATCHED", DETAIL_200),
            entry("srv-dry", "OK", "UPDATE_AVAIL", "", true),
            entry("srv-avail", "OK", "UPDATE_AVAIL", "")};
}

struct RowLook {
    QString fg;
    QString bg; // empty: the table's own
};

// The brush style is tested because an unset background still carries a colour, black: without the
// test it would read as "#000000" instead of the table's own.
RowLook look(const QTreeWidgetItem* item, int column) {
    const QBrush bg = item->background(column);
    return {item->foreground(column).color().name(),
            bg.style() == Qt::NoBrush ? QString() : bg.color().name()};
}

TEST(ReportTab, GenerateFillsCardsTableAndText) {
    ReportWindow w;
    EXPECT_EQ(w.cards(), QStringList(6, QStringLiteral("—")));
    EXPECT_EQ(w.tab->report_tree->topLevelItemCount(), 0);
    EXPECT_TRUE(w.tab->report_text->toPlainText().isEmpty());

    w.session.results = mixed_run();
    // The spaces around the path are there on purpose: the text report is expected to show the
    // path as it stands, spaces included.
    w.fx.workbook.path = QStringLiteral(" C:/Planning/patch.xlsx ");
    w.session.settings.set(QStringLiteral("patcher"), QStringLiteral("Ops-nord"));
    w.click(QStringLiteral("Generer"));
    EXPECT_TRUE(w.boxes.isEmpty());

    // total, connection OK, patched, up to date, reboot, KO: OK + KO = total.
    EXPECT_EQ(w.cards(), (QStringList{"6", "5", "2", "1", "3", "1"}));

    QTreeWidget* t = w.tab->report_tree;
    // Fatal on a mismatch, because the checks below use the items by index without testing them
    // for null.
    ASSERT_EQ(t->topLevelItemCount(), 6);
    EXPECT_EQ(t->headerItem()->text(8), "Detail packages");
    // After the run's own columns, the post-patching outcomes: none known for these results.
    ASSERT_EQ(t->columnCount(), 15);
    EXPECT_EQ(t->headerItem()->text(9), "Verification");
    EXPECT_EQ(t->headerItem()->text(13), "Excel");
    EXPECT_EQ(t->headerItem()->text(14), "Retour snapshot");
    // Columns 9 to 14, the six that follow the detail.
    const QStringList no_outcome(6, QStringLiteral("—"));
    EXPECT_EQ(w.row(0), (QStringList{"srv-down", "Recette", "Infra", "OUI", "OK", "AUTH_KO", "KO",
                                     "OUI", "Connexion impossible"} +
                         no_outcome));
    EXPECT_EQ(w.row(2), (QStringList{"srv-phy", "Recette", "Infra", "NON", "PHY", "OK",
                                     "UP_TO_DATE", "—", "Deja a jour"} +
                         no_outcome));
    EXPECT_EQ(w.row(3).value(0), NAME_40);
    EXPECT_EQ(w.row(3).value(8), QString(60, QLatin1Char('x')));
    const struct {
        int row;
        RowLook look;
    } looks[] = {
        {0, {RED, ""}},           // failed connection, even with a reboot flag left over
        {1, {GREEN, "#1a2e1a"}},  // patched wins over reboot in the table
        {2, {ACCENT, ""}},        // up to date
        {3, {GREEN, "#1a2e1a"}},  // patched
        {4, {YELLOW, "#2e2a00"}}, // reboot
        {5, {GREEN, ""}},         // anything else
    };
    // The first column, the connection status and the detail stand for the whole row: a colour put
    // on a single cell would fail here.
    for (const auto& l : looks)
        for (int c : {0, 5, 8}) {
            const RowLook got = look(t->topLevelItem(l.row), c);
            EXPECT_EQ(got.fg, l.look.fg) << "row " << l.row << " column " << c;
            EXPECT_EQ(got.bg, l.look.bg) << "row " << l.row << " column " << c;
        }
    // The alignment value also carries vertical bits, so the mask keeps the horizontal part for
    // the comparison.
    EXPECT_EQ(t->topLevelItem(0)->textAlignment(0) & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    EXPECT_EQ(t->topLevelItem(0)->textAlignment(5) & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    // The text: each line with its colour; titles bold in size 9, the rest size 8.
    const QList<QTextBlock> b = w.blocks();
    // The colours follow another rule than the table's: a server line is yellow as soon as the
    // reboot flag is set, else green. So srv-down is red in the table and yellow here, and srv-web
    // green there and yellow here. An arrow line follows a server that has a detail; srv-dry and
    // srv-avail have none. A null colour marks an empty line.
    const struct {
        QString text;
        const char* colour;
    } lines[] = {
        {QString(70, '='), CMD_FG},
        {"  RAPPORT PATCHING — Semaine 3 — 2025-01-15 09:05:07", CMD_FG},
        {"  Fichier :  C:/Planning/patch.xlsx ", ACCENT},
        {"  Intervenant : Ops-nord", ACCENT},
        {QString(70, '='), CMD_FG},
        {"", nullptr},
        {"  RESUME : 6 traites | 5 OK | 2 patches | 3 reboot | 1 KO", ACCENT},
        {"", nullptr},
        {"  SERVEUR                             STATUT       PATCH            REBOOT", CMD_FG},
        {"  " + QString(66, '-'), ACCENT},
        {"  srv-down                            AUTH_KO      KO               REBOOT", YELLOW},
        {"    → Connexion impossible", ACCENT},
        {"  srv-web                             OK           PATCHED          REBOOT", YELLOW},
        {"    → Packages mis a jour", ACCENT},
        {"  srv-phy                             OK           UP_TO_DATE       ", GREEN},
        {"    → Deja a jour", ACCENT},
        {"  " + NAME_40 + " OK           PATCHED          ", GREEN},
        {"    → " + QString(80, 'x'), ACCENT},
        {"  srv-dry                             OK           UPDATE_AVAIL     REBOOT", YELLOW},
        {"  srv-avail                           OK           UPDATE_AVAIL     ", GREEN},
        {"", nullptr},
        {QString(70, '='), CMD_FG},
    };
    // Fatal, since the loop below uses one index for both lists. The whole text is printed to show
    // which line is missing or extra.
    ASSERT_EQ(b.size(), static_cast<qsizetype>(std::size(lines)))
        << w.tab->report_text->toPlainText().toStdString();
    for (qsizetype i = 0; i < b.size(); ++i) {
        EXPECT_EQ(b[i].text(), lines[i].text) << "line " << i;
        // An empty block holds no fragment, so there is no character format to read.
        if (!lines[i].colour)
            continue;
        // The format is taken from the first fragment of the line, so a change of style further
        // along it would not be noticed.
        const QTextCharFormat f = b[i].begin().fragment().charFormat();
        EXPECT_EQ(f.foreground().color().name(), QLatin1String(lines[i].colour)) << "line " << i;
        // In the table above CMD_FG marks the titles, the "=" rules and the column headings, so
        // the colour alone tells which size and weight to expect. The "-" rule is in ACCENT and
        // counts as ordinary text.
        const bool title = QLatin1String(lines[i].colour) == QLatin1String(CMD_FG);
        EXPECT_EQ(f.fontPointSize(), title ? 9 : 8) << "line " << i;
        EXPECT_EQ(f.fontWeight() == QFont::Bold, title) << "line " << i;
    }
    EXPECT_TRUE(w.tab->report_text->isReadOnly());
}

// "Detail packages" takes the width the table leaves free, and as much as its longest text needs;
// each cell's tooltip holds the whole detail, beyond the 60 characters the column shows.
TEST(ReportTab, DetailColumnShowsItsTextsWholeAndTheirTooltips) {
    // 40 characters, under the limit of 60: the cell and its tooltip hold the same text.
    const QString unfinished = QStringLiteral("interrompu pendant le patch — à vérifier");
    // 76 characters: the cell stops after "déb", the 60th character, and the rest can be read in
    // the tooltip alone.
    const QString held = QStringLiteral("En cours sur poste-b par bpetit depuis 14:02 (réservé "
                                        "au début de son patch)");
    const struct {
        int width;
        int height;
    } screens[] = {{1920, 1080}, {1366, 768}};
    for (const auto& s : screens) {
        SCOPED_TRACE(s.width);
        // A new window for each size, so that no column width is carried over from the previous
        // one.
        ReportWindow w;
        w.fx.window.resize(s.width, s.height);
        // The window is shown because its layouts give the table its real width only then, and the
        // checks below compare widths.
        w.fx.window.show();
        w.session.results = {entry("srv-a", "INTERROMPU", "À VÉRIFIER", unfinished),
                             entry("srv-b", "BLOQUE", "BLOQUE", held),
                             entry("srv-c", "OK", "PATCHED", DETAIL_200)};
        w.click(QStringLiteral("Generer"));
        QTreeWidget* t = w.tab->report_tree;
        ASSERT_EQ(t->topLevelItemCount(), 3);
        const int detail = 8;
        // A function and not a stored value, because the width needed is measured again after the
        // window is resized.
        const auto needed = [t, detail] {
            // QTreeView makes this method protected while its base class has it public. The call
            // is virtual, so the tree's own version still runs.
            return static_cast<const QAbstractItemView*>(t)->sizeHintForColumn(detail);
        };
        // The widest cell fits: nothing is cut.
        EXPECT_GE(t->columnWidth(detail), needed());
        // No free width is left to the right of the last column.
        EXPECT_GE(t->header()->length(), t->viewport()->width());
        EXPECT_EQ(t->topLevelItem(0)->text(detail), unfinished);
        EXPECT_EQ(t->topLevelItem(1)->text(detail), held.left(60));
        EXPECT_EQ(t->topLevelItem(2)->text(detail), DETAIL_200.left(60));
        EXPECT_EQ(t->topLevelItem(0)->toolTip(detail), unfinished);
        EXPECT_EQ(t->topLevelItem(1)->toolTip(detail), held);
        EXPECT_EQ(t->topLevelItem(2)->toolTip(detail), DETAIL_200);

        // A narrower window: the column keeps what its texts need.
        w.fx.window.resize(s.width / 2, s.height);
        drain_events();
        EXPECT_GE(t->columnWidth(detail), needed());
    }
}

TEST(ReportTab, EachReportReplacesThePreviousAndAnEmptyRunChangesNothing) {
    ReportWindow w;
    w.session.results = mixed_run();
    w.click(QStringLiteral("Generer"));
    w.session.results = {entry("srv-one", "OK", "UP_TO_DATE", "")};
    // One minute later, 09:05:07 becomes 09:06:07, which tells the second report's title from the
    // first one's.
    w.now = NOW.addSecs(60);
    w.click(QStringLiteral("Generer"));
    EXPECT_EQ(w.cards(), (QStringList{"1", "1", "0", "1", "0", "0"}));
    ASSERT_EQ(w.tab->report_tree->topLevelItemCount(), 1);
    EXPECT_EQ(w.row(0).value(0), "srv-one");
    const QString text = w.tab->report_text->toPlainText();
    // A count and not a mere search: a report appended to the previous one would give 2.
    EXPECT_EQ(text.count("RAPPORT PATCHING"), 1);
    EXPECT_TRUE(text.contains("2025-01-15 09:06:07"));
    EXPECT_FALSE(text.contains("srv-down"));

    w.session.results.clear();
    w.click(QStringLiteral("Generer"));
    // The first box of the whole test: the two reports before it were made without a message.
    ASSERT_EQ(w.boxes.size(), 1);
    EXPECT_EQ(w.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(w.boxes[0].title, "Attention");
    EXPECT_EQ(w.boxes[0].text, "Aucun résultat de patch disponible.");
    EXPECT_EQ(w.cards(), (QStringList{"1", "1", "0", "1", "0", "0"}));
    EXPECT_EQ(w.tab->report_tree->topLevelItemCount(), 1);
    EXPECT_EQ(w.tab->report_text->toPlainText(), text);
}

// Servers another desk held are neither done nor failed here: the KO card leaves them out and
// tells them apart, and the line goes once a report holds none.
TEST(ReportTab, BlockedServersAreToldApartFromTheFailures) {
    ReportWindow w;
    ASSERT_TRUE(w.tab->report_apart);
    // isVisibleTo() asks whether the label would show if the tab did, so the answer does not
    // depend on the window being on screen.
    EXPECT_FALSE(w.tab->report_apart->isVisibleTo(w.tab));
    // 1 OK, 1 KO and 2 held make the total of 4, so OK + KO equals the total only when no server
    // is held.
    w.session.results = {entry("srv-down", "AUTH_KO", "KO", "Connexion impossible"),
                         entry("srv-web", "OK", "PATCHED", "Packages mis a jour"),
                         entry("srv-held", "BLOQUE", "BLOQUE", "En cours sur poste-b"),
                         entry("srv-held2", "BLOQUE", "BLOQUE", "En cours sur poste-c")};
    w.click(QStringLiteral("Generer"));
    EXPECT_EQ(w.cards(), (QStringList{"4", "1", "1", "0", "0", "1"}));
    EXPECT_EQ(w.tab->report_apart->text(), QStringLiteral("Bloqués : 2"));
    EXPECT_TRUE(w.tab->report_apart->isVisibleTo(w.tab));
    // The line break at the end pins the count of held servers as the last item of the summary
    // line.
    EXPECT_TRUE(w.tab->report_text->toPlainText().contains(
        "  RESUME : 4 traites | 1 OK | 1 patches | 0 reboot | 1 KO | 2 bloques\n"));

    w.session.results = {entry("srv-one", "OK", "UP_TO_DATE", "")};
    w.click(QStringLiteral("Generer"));
    EXPECT_FALSE(w.tab->report_apart->isVisibleTo(w.tab));
    EXPECT_FALSE(w.tab->report_text->toPlainText().contains("bloques"));
}

// ---- exports ---------------------------------------------------------------------------------

TEST(ReportExports, CsvFileEachSecondAndTheSameNameWithinOne) {
    ReportWindow w;
    // No report is generated first: the export works from the session's results and not from what
    // the widgets show.
    w.session.results = mixed_run();
    w.click(QStringLiteral("CSV"));
    // S3 is the fixed week, 20250115 the date and 090507 the time, down to the second.
    const QString first = w.folder() + "/patch_S3_20250115_090507.csv";
    ASSERT_EQ(w.boxes.size(), 1);
    EXPECT_EQ(w.boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(w.boxes[0].title, "Export CSV");
    EXPECT_EQ(w.boxes[0].text, "Fichier : " + QDir::toNativeSeparators(first));
    EXPECT_EQ(read_file(first), results_csv(w.session.results));

    // Same second: the first file is kept, the second export goes beside it and says so.
    w.session.results = {entry("srv-after", "OK", "PATCHED", "")};
    // The results were replaced before this click, so srv-down and srv-after tell below which
    // export wrote which file.
    w.click(QStringLiteral("CSV"));
    const QString second = w.folder() + "/patch_S3_20250115_090507_2.csv";
    EXPECT_EQ(w.files(),
              (QStringList{"patch_S3_20250115_090507.csv", "patch_S3_20250115_090507_2.csv"}));
    ASSERT_EQ(w.boxes.size(), 2);
    EXPECT_EQ(w.boxes[1].text, "Fichier : " + QDir::toNativeSeparators(second) +
                                   "\n\npatch_S3_20250115_090507.csv existait déjà : il est "
                                   "conservé.");
    EXPECT_TRUE(read_file(second).contains("srv-after"));
    EXPECT_TRUE(read_file(first).contains("srv-down"));
    EXPECT_FALSE(read_file(first).contains("srv-after"));

    // A new second makes a name that is free again: no number is added, and the box has no note
    // about a file kept.
    w.now = NOW.addSecs(1);
    w.click(QStringLiteral("CSV"));
    EXPECT_EQ(w.files(),
              (QStringList{"patch_S3_20250115_090507.csv", "patch_S3_20250115_090507_2.csv",
                           "patch_S3_20250115_090508.csv"}));
    ASSERT_EQ(w.boxes.size(), 3);
    EXPECT_EQ(w.boxes[2].text, "Fichier : " + QDir::toNativeSeparators(
                                                  w.folder() + "/patch_S3_20250115_090508.csv"));
}

TEST(ReportExports, WikiPageOncePerDay) {
    ReportWindow w;
    w.session.results = mixed_run();
    w.click(QStringLiteral("DokuWiki"));
    // The name stops at the day, so a second export on the same date meets an existing page
    // whatever the hour.
    const QString page = w.folder() + "/patch_wiki_S3_20250115.txt";
    ASSERT_EQ(w.boxes.size(), 1);
    EXPECT_EQ(w.boxes[0].title, "Export DokuWiki");
    EXPECT_EQ(w.boxes[0].text, "Fichier : " + QDir::toNativeSeparators(page));
    EXPECT_TRUE(read_file(page).contains("//Généré le 15/01/2025 09:05 — Torviq"));

    // Later the same day: the morning's page is kept, each new one is numbered.
    w.now = QDateTime(NOW.date(), QTime(17, 40));
    // Two exports in a row: the first takes _2, and the second has to step over both names to
    // reach _3.
    w.click(QStringLiteral("DokuWiki"));
    w.click(QStringLiteral("DokuWiki"));
    EXPECT_EQ(w.files(), (QStringList{"patch_wiki_S3_20250115.txt", "patch_wiki_S3_20250115_2.txt",
                                      "patch_wiki_S3_20250115_3.txt"}));
    EXPECT_TRUE(read_file(page).contains("//Généré le 15/01/2025 09:05 — Torviq"));
    const QString third = w.folder() + "/patch_wiki_S3_20250115_3.txt";
    ASSERT_EQ(w.boxes.size(), 3);
    EXPECT_EQ(w.boxes[2].title, "Export DokuWiki");
    // The note names the page whose plain name was already taken, not the _2 page written just
    // before.
    EXPECT_EQ(w.boxes[2].text,
              "Fichier : " + QDir::toNativeSeparators(third) +
                  "\n\npatch_wiki_S3_20250115.txt existait déjà : il est conservé.");
    const QString text = QString::fromUtf8(read_file(third));
    EXPECT_TRUE(text.contains("//Généré le 15/01/2025 17:40 — Torviq"));
    // The file is read as raw bytes, so the CR LF line ending is part of what is checked.
    EXPECT_TRUE(text.contains("| srv-down | Recette | AUTH_KO | KO | ⚠ OUI | OUI | OUI |\r\n"));
}

TEST(ReportExports, NothingToExport) {
    ReportWindow w;
    w.click(QStringLiteral("CSV"));
    w.click(QStringLiteral("DokuWiki"));
    ASSERT_EQ(w.boxes.size(), 2);
    for (const Box& b : w.boxes) {
        EXPECT_EQ(b.icon, QMessageBox::Warning);
        EXPECT_EQ(b.title, "Attention");
        EXPECT_EQ(b.text, "Aucun résultat.");
    }
    // Even the parent folder is absent: with no results, the exports stop before they create
    // anything on the disk.
    EXPECT_FALSE(QDir(w.home.file("Documents")).exists());
}

// Makes the export folder's parent or the folder itself unwritable for this thread. As root,
// whom permissions do not stop, the thread's file-system identity becomes nobody's meanwhile.
class Unwritable {
public:
    // As root, the folder's permissions are left alone: root owns it, and nobody may not write
    // there. Otherwise the folder loses its write permission and keeps read and execute, so it can
    // still be listed and entered.
    Unwritable(const QString& home, const QString& dir) : dir_(dir) {
#ifdef __linux__
        if (geteuid() == 0) {
            // The identity taken next is neither the owner nor in the group of the home, so
            // without these two rights it could not get into it, and the error would come from the
            // path instead of the folder.
            QFile::setPermissions(home,
                                  QFile::permissions(home) | QFile::ReadOther | QFile::ExeOther);
            setfsuid(65534);
            // setfsuid() returns the previous identity whether it worked or not. A second call
            // with -1, which is no valid identity, changes nothing and returns the current one,
            // which shows whether the first call took effect.
            as_nobody_ = setfsuid(static_cast<uid_t>(-1)) == 65534;
            return;
        }
#endif
        (void)home;
        old_ = QFile::permissions(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner);
    }
    // Undoes whichever of the two ways was taken. It has to run on the thread that built the
    // object, because the file-system identity belongs to a thread.
    ~Unwritable() {
#ifdef __linux__
        if (as_nobody_) {
            setfsuid(0);
            return;
        }
#endif
        // Empty when the permissions could not be read, in which case there is nothing to put
        // back.
        if (old_)
            QFile::setPermissions(dir_, old_);
    }
    // True when the identity did change, or when the earlier permissions could be read. The tests
    // stop on false, since an export that succeeds would then prove nothing.
    bool ok() const {
        return as_nobody_ || old_;
    }
    // A copy would undo the change a second time, or too early, when the first of the two is
    // destroyed.
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;

private:
    QString dir_;
    bool as_nobody_ = false;
    QFileDevice::Permissions old_;
};

TEST(ReportExports, ReadOnlyFolderGivesAnErrorBoxAndNoFile) {
    ReportWindow w;
    w.session.results = mixed_run();
    // The folder is made beforehand, so that the step that fails is writing the file and not
    // creating the folder.
    ASSERT_TRUE(QDir().mkpath(w.folder()));
    {
        // The inner block ends the lock before the folder is read and before the home is cleaned
        // up. An ASSERT that leaves the test early still runs the destructor.
        Unwritable lock(w.home.path(), w.folder());
        ASSERT_TRUE(lock.ok());
        w.click(QStringLiteral("CSV"));
        w.click(QStringLiteral("DokuWiki"));
    }
    ASSERT_EQ(w.boxes.size(), 2);
    // In the order of the clicks, so that paths[i] goes with boxes[i].
    const QString paths[] = {w.folder() + "/patch_S3_20250115_090507.csv",
                             w.folder() + "/patch_wiki_S3_20250115.txt"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(w.boxes[i].icon, QMessageBox::Critical);
        EXPECT_EQ(w.boxes[i].title, "Erreur");
        EXPECT_TRUE(w.boxes[i].text.contains(QDir::toNativeSeparators(paths[i])))
            << w.boxes[i].text.toStdString();
        // The system's own reason has to reach the user, along with the path. Its letter case is
        // left open.
        EXPECT_TRUE(w.boxes[i].text.contains("Permission denied", Qt::CaseInsensitive))
            << w.boxes[i].text.toStdString();
    }
    // Not even a partial or hidden file remains after the two failures.
    EXPECT_EQ(w.files(), QStringList());
}

TEST(ReportExports, FolderThatCannotBeCreatedGivesAnErrorBox) {
    ReportWindow w;
    w.session.results = mixed_run();
    const QString documents = w.home.file("Documents");
    ASSERT_TRUE(QDir().mkpath(documents));
    {
        // The lock is on the parent this time: patch_reports does not exist yet and cannot be
        // created in it.
        Unwritable lock(w.home.path(), documents);
        ASSERT_TRUE(lock.ok());
        w.click(QStringLiteral("CSV"));
    }
    ASSERT_EQ(w.boxes.size(), 1);
    EXPECT_EQ(w.boxes[0].title, "Erreur");
    // The box names the full path of the file that was to be written, although the step that
    // failed was creating its folder.
    EXPECT_TRUE(w.boxes[0].text.contains(
        QDir::toNativeSeparators(w.folder() + "/patch_S3_20250115_090507.csv")))
        << w.boxes[0].text.toStdString();
    EXPECT_FALSE(QDir(w.folder()).exists());
}

} // namespace
