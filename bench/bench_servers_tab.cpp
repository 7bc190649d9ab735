// The servers tab on a very large sheet, offscreen: writes a workbook of 100,000 rows and 14
// columns (85% of them Linux), loads it through the tab's own "Charger", then times each bulk
// selection button and a filter change, with and without a filter, each followed by the repaint
// it causes. The same steps then run on the QTreeWidget tree the tab had before (a copy of its
// code, over copies of the same records), for a ratio measured in the same run.
//   bench_servers_tab [ROWS] [--no-legacy] [--workbook PATH] [--repeat N]
// Each step of today's tab is the best of N runs (3 by default); the tree of before runs each
// step once (its slow steps take seconds).
// A return from a filtered view to every row is then timed against the previous build's
// rebuild of the tree (a copy of its code, over the tab's own model and view), the two taking
// turns from the same filtered view, best of N each.
// With --workbook, the workbook is written to PATH, or taken from there when it exists.
// Each time is wall-clock, with the CPU time of the UI thread beside it: on a loaded machine
// the first grows with the load, the second much less.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>
#include <zip.h>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "core/workbook/excel_reader.h"
#include "core/workbook/server_filter.h"
#include "gui/desk/servers_tree_model.h"
#include "gui/workbook/servers_tab.h"
#include "legacy_servers_tree.h"
#include "prior_servers_tab.h"
#include "support/desk_parts.h"
#include "support/temp_home.h"
#include "support/vcenter_prompt.h"

namespace {

// Goals are in seconds, the unit that timed returns; print multiplies by 1000 when it shows them,
// so 0.150 appears as 150. Each is compared with wall time, not CPU time.
constexpr double STEP_GOAL_S = 0.150;
constexpr double LOAD_GOAL_S = 1.5;
const char* const FILTER_ENV = "DEV";

// ---- the workbook ------------------------------------------------------------------------------

std::string column_name(int c) {
    // Turns a 0-based column number into its letters. There is no zero digit in this numbering, so
    // c is raised by one first and lowered again before each division: 13 gives N, 25 gives Z, and
    // 27 becomes 28, which yields B, then A in front of it, so AB.
    std::string s;
    for (++c; c > 0; c = (c - 1) / 26)
        s.insert(s.begin(), char('A' + (c - 1) % 26));
    return s;
}

// Cell text goes between element tags and never into an attribute, so quotes can stay as they are;
// a raw & or < would end the XML parse.
std::string xml_escape(const std::string& s) {
    std::string out;
    for (char ch : s) {
        if (ch == '&')
            out += "&amp;";
        else if (ch == '<')
            out += "&lt;";
        else
            out += ch;
    }
    return out;
}

// The workbook's table of distinct texts. Cells hold only an index into it, so the position of a
// string in list_ has to be the number handed out for it, and entries can't be reordered or
// removed once a cell has been written.
class SharedStrings {
public:
    int index(const std::string& s) {
        // The candidate index is the current list size. For a text already known, emplace leaves
        // the map alone and gives back the first index: adding "Paris", "Lyon", "Paris" returns 0,
        // 1, 0.
        auto [it, added] = ids_.emplace(s, static_cast<int>(list_.size()));
        if (added)
            list_.push_back(s);
        // Counts references, repeats included, because the sst element carries both totals: three
        // cells over two texts give count 3 and uniqueCount 2.
        ++uses_;
        return it->second;
    }
    // Both totals come first in the output, so this is called only once the last cell has been
    // written.
    std::string xml() const {
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                          "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                          "main\" count=\"" +
                          std::to_string(uses_) + "\" uniqueCount=\"" +
                          std::to_string(list_.size()) + "\">";
        for (const std::string& s : list_)
            out += "<si><t>" + xml_escape(s) + "</t></si>";
        return out + "</sst>";
    }

private:
    std::unordered_map<std::string, int> ids_;
    std::vector<std::string> list_;
    long long uses_ = 0;
};

struct Workbook {
    std::string sheet;
    std::string strings;
};

// Row i (0-based) of the planning: 85% Linux, five environments in equal parts, 80% approved,
// one server cell in seven green, a duplicate name now and then.
Workbook make_planning(int rows) {
    // Fourteen titles, matching columns A to N of the dimension element and the loop that writes
    // row 1; a column added here needs both changed, and a cell in the row loop as well.
    static const char* const HEADER[] = {"Serveur",     "OS",     "Environnement", "Domaine",
                                         "Application", "Accord", "Date du patch", "Intervenant",
                                         "Commentaire", "Site",   "Cluster",       "Version",
                                         "Contact",     "Ticket"};
    static const char* const LINUX[] = {"Red Hat Enterprise Linux 8", "Red Hat Enterprise Linux 9",
                                        "Oracle Linux 8", "CentOS Linux 7"};
    static const char* const OTHER[] = {"Windows Server 2019", "Windows Server 2022", "AIX 7.2"};
    static const char* const ENVS[] = {"PROD", "REC", "DEV", "QUAL", "PREPROD"};
    static const char* const OPERATORS[] = {"jdupont", "Jean", "Paul", "alice", "bob", "carol"};
    static const char* const SITES[] = {"Paris", "Lyon", "Lille"};
    // A date cell holds a day count. Counting from 30 December 1899 matches the spreadsheet
    // serials for dates after February 1900; 2 March 2026, a Monday, is 46083.
    const int monday = static_cast<int>(QDate(1899, 12, 30).daysTo(QDate(2026, 3, 2)));

    SharedStrings sst;
    std::string x;
    // Room for about 860 bytes a row, 86 MB at 100,000 rows, taken at once so that the string
    // isn't copied again and again as it grows.
    x.reserve(static_cast<size_t>(rows) * 860);
    x += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<dimension ref=\"A1:N" +
         std::to_string(rows + 1) + "\"/><sheetData>";
    // Writes one shared-string cell; c is 0-based while r is the sheet's own 1-based row number.
    // The style attribute is left out for 0, the default format.
    const auto text_cell = [&](int c, int r, const std::string& v, int style = 0) {
        x += "<c r=\"" + column_name(c) + std::to_string(r) + "\"";
        if (style)
            x += " s=\"" + std::to_string(style) + "\"";
        x += " t=\"s\"><v>" + std::to_string(sst.index(v)) + "</v></c>";
    };
    x += "<row r=\"1\">";
    for (int c = 0; c < 14; ++c)
        text_cell(c, 1, HEADER[c]);
    x += "</row>";
    for (int i = 0; i < rows; ++i) {
        // Row 1 holds the titles, so record 0 goes on sheet row 2 and the last one on rows + 1, as
        // the dimension element states.
        const int r = i + 2;
        char name[32];
        // The last row of each 500 takes the name of the row before it: record 499 is srv-000498
        // again. A sheet of 100,000 rows holds 200 such pairs.
        std::snprintf(name, sizeof name, "srv-%06d", i % 500 == 499 ? i - 1 : i);
        x += "<row r=\"" + std::to_string(r) + "\">";
        // Style 1 is the green fill of styles.xml, on records 0, 7, 14 and so on.
        text_cell(0, r, name, i % 7 == 0 ? 1 : 0);
        // Remainders 0 to 16 of 20 are Linux, 17 of 20 or 85%; 17, 18 and 19 take one of the other
        // systems.
        text_cell(1, r, i % 20 < 17 ? LINUX[i % 4] : OTHER[i % 3]);
        // The environment changes every three rows, so a cycle is 15 rows and records 6, 7 and 8
        // are the first in DEV. Of each 60 rows 12 are in DEV, and 10 of those are Linux, which
        // sets the size of the filtered view.
        text_cell(2, r, ENVS[(i / 3) % 5]);
        text_cell(3, r, "Domaine " + std::to_string(i % 12));
        text_cell(4, r, "Application " + std::to_string(i % 250));
        text_cell(5, r, i % 10 < 8 ? "oui" : "non");
        // A plain number shown as a date by style 2. Adding 0 to 4 keeps each date between Monday
        // and Friday of the same week, 46083 to 46087.
        x += "<c r=\"G" + std::to_string(r) + "\" s=\"2\"><v>" + std::to_string(monday + i % 5) +
             "</v></c>";
        text_cell(7, r, OPERATORS[i % 6]);
        text_cell(8, r, "Mise a jour mensuelle, lot " + std::to_string(i % 40));
        text_cell(9, r, SITES[i % 3]);
        text_cell(10, r, "CL" + std::to_string(i % 60));
        text_cell(11, r, "v" + std::to_string(i % 9) + "." + std::to_string(i % 4));
        text_cell(12, r, std::string("equipe-") + OPERATORS[(i + 2) % 6] + "@varnor.example");
        // Written as a number, without t="s": the value differs on every row, so as text it would
        // add one shared string per record.
        x += "<c r=\"N" + std::to_string(r) + "\"><v>" + std::to_string(4000000 + i) + "</v></c>";
        x += "</row>";
    }
    x += "</sheetData></worksheet>";
    return {std::move(x), sst.xml()};
}

bool write_xlsx(const QString& path, const Workbook& wb) {
    // The package's fixed parts. The order of the cellXfs entries matters, since the sheet refers
    // to them by position: 0 plain, 1 green fill, 2 date format. The fill is the third in its list
    // because the first two places are reserved for none and gray125. The sheet name S10 is the
    // one that main asks the reader for.
    const std::vector<std::pair<const char*, std::string>> parts = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
         "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
         "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<sheets><sheet name=\"S10\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/styles\" Target=\"styles.xml\"/>"
         "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/styles.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
         "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill>"
         "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF00B050\"/>"
         "<bgColor indexed=\"64\"/></patternFill></fill></fills>"
         "<borders count=\"1\"><border/></borders>"
         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
         "borderId=\"0\"/></cellStyleXfs>"
         "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" borderId=\"0\" applyFill=\"1\"/>"
         "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
         "applyNumberFormat=\"1\"/></cellXfs></styleSheet>"},
    };
    int err = 0;
    // Truncating drops whatever an existing archive at this path holds, so no earlier entry is
    // left beside the new ones.
    zip_t* zip = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip)
        return false;
    const auto add = [zip](const char* name, const std::string& data) {
        // The last argument, 0, leaves the buffer with the caller and libzip does not copy it. The
        // data is read only in zip_close, so parts and wb have to stay alive and unchanged until
        // then; a temporary string passed to add would be gone by that time.
        zip_source_t* src = zip_source_buffer(zip, data.data(), data.size(), 0);
        return src && zip_file_add(zip, name, src, ZIP_FL_OVERWRITE) >= 0;
    };
    bool ok = true;
    // After a first failure the && skips the remaining parts, and ok stays false up to the return.
    for (const auto& [name, data] : parts)
        ok = ok && add(name, data);
    ok = ok && add("xl/worksheets/sheet1.xml", wb.sheet) && add("xl/sharedStrings.xml", wb.strings);
    // The compression and the writing happen in this call, so its result counts as much as those
    // of the additions. It stands left of && so that the archive is closed even when ok is already
    // false.
    return zip_close(zip) == 0 && ok;
}

// ---- timing ------------------------------------------------------------------------------------

// Lets the window take the change in: posted events, layout and repaint.
void settle() {
    QApplication::sendPostedEvents();
    QApplication::processEvents();
}

// Seconds of CPU used by the calling thread alone. Work handed to another thread shows in the wall
// time but not here, and time spent waiting adds nothing.
double thread_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Time {
    double wall = 0;
    double cpu = 0;
    Time operator-(double s) const { return {wall - s, cpu - s}; }
    // Lets main add the reader's time to the rebuild of the earlier tree, wall to wall and CPU to
    // CPU.
    Time operator+(const Time& o) const { return {wall + o.wall, cpu + o.cpu}; }
};

template <class F> Time timed(F&& step) {
    QElapsedTimer t;
    const double cpu0 = thread_cpu_s();
    t.start();
    step();
    // Inside the measured span, so that the layout and repaint a step leaves pending are charged
    // to that step and not to the next one.
    settle();
    return {double(t.nsecsElapsed()) / 1e9, thread_cpu_s() - cpu0};
}

// The best wall time and the best CPU time of `repeat` runs of the step.
int g_repeat = 3;
template <class F> Time best_of(F&& step) {
    // A start value of 1e9 seconds is above any real run, so the first one replaces it; this
    // relies on g_repeat being at least 1.
    Time best{1e9, 1e9};
    for (int i = 0; i < g_repeat; ++i) {
        const Time t = timed(step);
        // The two minima are taken apart and may come from different runs: 10 ms wall with 4 ms
        // CPU, then 8 with 5, gives 8 and 4.
        best = {std::min(best.wall, t.wall), std::min(best.cpu, t.cpu)};
    }
    return best;
}

// One row of the printed table. The position in the list matters too: the run on the earlier tree
// fills old by index, in the order the rows were added.
struct Line {
    std::string what;
    double goal;
    Time ours;
    // Negative means the earlier tree has no figure for this step; print then leaves out the old
    // times and the ratio.
    Time old{-1, -1};
    // Number of rows in the view after the step; -1 prints as blank.
    int rows = -1;
};

// Finds a button by its exact visible label and ends the program when there is none, so a label
// changed in the tab has to be changed here too.
QPushButton* button(QWidget* tab, const QString& text) {
    for (QPushButton* b : tab->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    std::fprintf(stderr, "no button %s\n", qPrintable(text));
    std::exit(1);
}

// The list holds shared pointers, so copying it alone would leave both trees working on the same
// records. Each record is copied into a new object, with its selection and _iid cleared, so that
// the earlier tree starts from unselected records and its clicks don't alter those of the tab.
ServerList deep_copy(const ServerList& list) {
    ServerList out;
    out.reserve(list.size());
    for (const ServerPtr& s : list) {
        ServerRecord copy = *s;
        copy._iid.reset();
        copy.selected = false;
        out.append(std::make_shared<ServerRecord>(std::move(copy)));
    }
    return out;
}

void print(const std::vector<Line>& lines, bool legacy) {
    std::printf("\n%-40s %6s %19s %8s", "step (ms: wall / UI-thread CPU)", "rows", "ours", "goal");
    if (legacy)
        std::printf(" %21s %13s", "before", "ratio");
    std::printf("\n");
    for (const Line& l : lines) {
        // The verdict looks at wall time only, so a loaded machine can turn an ok into OVER while
        // the CPU figure hardly moves.
        std::printf("%-40s %6s %8.1f / %8.1f %6.0f %s", l.what.c_str(),
                    l.rows >= 0 ? std::to_string(l.rows).c_str() : "", l.ours.wall * 1000,
                    l.ours.cpu * 1000, l.goal * 1000, l.ours.wall <= l.goal ? "ok  " : "OVER");
        // The ratio is old over new: above 1, today's tab is the faster one.
        if (legacy && l.old.wall >= 0)
            std::printf(" %9.1f / %9.1f %5.1fx/%5.1fx", l.old.wall * 1000, l.old.cpu * 1000,
                        l.old.wall / l.ours.wall, l.old.cpu / l.ours.cpu);
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv) {
    // Set only when the variable is empty, so a real display can still be chosen from outside. It
    // has to come before QApplication, which picks its platform when constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    int rows = 100000;
    bool legacy = true;
    QString path;
    // QApplication has already taken its own options out of argc and argv. An argument that
    // matches no option below is read as the number of rows.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-legacy")
            legacy = false;
        else if (std::string(argv[i]) == "--repeat" && i + 1 < argc)
            g_repeat = std::max(1, std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "--workbook" && i + 1 < argc)
            path = QString::fromLocal8Bit(argv[++i]);
        else
            rows = std::atoi(argv[i]);
    }

    TempHome home;
    if (path.isEmpty())
        path = home.file(QStringLiteral("planning_big.xlsx"));
    // A file already there is used as it stands, so ROWS has no effect on it. It needs a sheet
    // named S10.
    if (QFileInfo::exists(path)) {
        std::printf("Workbook: %s (kept from an earlier run)\n", qPrintable(path));
    } else {
        QElapsedTimer t;
        t.start();
        const Workbook wb = make_planning(rows);
        if (!write_xlsx(path, wb)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("Workbook: %d rows x 14 columns, sheet XML %.1f MB, shared strings %.1f MB, "
                    "written in %.1f s\n",
                    rows, double(wb.sheet.size()) / 1e6, double(wb.strings.size()) / 1e6,
                    double(t.elapsed()) / 1000);
    }

    // The reader alone, for reference: the tab's load includes it.
    Time read{1e9, 1e9};
    qsizetype records = 0;
    for (int i = 0; i < 2; ++i) {
        // Goes through timed as the tab's steps do, so the cost of settling is in both figures.
        const Time t = timed(
            [&] { records = read_excel_servers(path, QStringLiteral("S10")).records.size(); });
        // Unlike best_of, this keeps both figures of the run with the lower wall time. They are
        // used again below, as the reading part of the earlier tree's load.
        read = t.wall < read.wall ? t : read;
    }
    std::printf("Reader alone: %.0f ms wall, %.0f ms CPU, for %lld Linux records (best of 2)\n",
                read.wall * 1000, read.cpu * 1000, static_cast<long long>(records));

    // A benchmark has no vCenter: the prompt that each load schedules is cancelled.
    const VcenterPromptCloser vcenter_prompt_closer;

    Database db(home.file(QStringLiteral(".quillon.db")), test_deployment().admin_seed_password);
    AccountRow user;
    // The session is an administrator's, and the criteria for the earlier tree set is_admin too,
    // so that both sides filter under the same role.
    user.insert(QStringLiteral("username"), QStringLiteral("admin"));
    user.insert(QStringLiteral("role"), QStringLiteral("admin"));
    QMainWindow root;
    auto* app = new QuillonV2(&root, &db, user, test_deployment());
    // Pins the session to week 10, the week of the generated dates and the number in the sheet's
    // name, whatever the day of the run.
    app->session.clock.week = [] { return 10; };
    root.show();
    settle();
    // Clears a maximised state first, so that the size below takes effect. The earlier tree gets a
    // window of 1600 by 900 as well, since the cost of a repaint depends on the area.
    root.setWindowState(Qt::WindowNoState);
    root.resize(1600, 900);
    // The tab has to be the visible page: Qt doesn't paint hidden widgets, and the timings would
    // then miss the repaint.
    app->nb->setCurrentWidget(app->tab_servers);
    settle();
    app->tab_servers->excel_path_entry->setText(path);

    QWidget* tab = app->tab_servers;
    // Looked up once before any timing, so the search through the child widgets is in none of the
    // figures.
    QPushButton* all = button(tab, QStringLiteral("✓ Tout (accordé)"));
    QPushButton* none = button(tab, QStringLiteral("✗ Aucun"));
    QPushButton* invert = button(tab, QStringLiteral("↕ Inverser"));
    QPushButton* search = button(tab, QStringLiteral("Rechercher"));
    const auto shown = [app] { return app->tab_servers->tree_rows->rowCount(); };
    // findText gives -1 for a value not in the list, which empties the combo box instead of
    // choosing one, so a workbook given by path needs rows in FILTER_ENV.
    const auto choose_env = [app](const QString& value) {
        app->tab_servers->env_combo->setCurrentIndex(app->tab_servers->env_combo->findText(value));
    };

    std::vector<Line> lines;
    // The load, each time right after a read of the same sheet alone: the difference of each
    // pair is what the tab adds to the reader (the median of the pairs, the times being noisy).
    {
        Time load{1e9, 1e9};
        std::vector<double> added_wall, added_cpu;
        for (int i = 0; i < g_repeat; ++i) {
            const Time alone =
                timed([&] { (void)read_excel_servers(path, QStringLiteral("S10")); });
            const Time t = timed([&] { app->tab_servers->_load_excel(); });
            load = {std::min(load.wall, t.wall), std::min(load.cpu, t.cpu)};
            added_wall.push_back(t.wall - alone.wall);
            added_cpu.push_back(t.cpu - alone.cpu);
        }
        // Takes a copy, so sorting leaves the caller's list alone. With an even count it returns
        // the upper of the two middle values: the third of four.
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        lines.push_back({"load: Charger (read, filters, tree)", LOAD_GOAL_S, load});
        lines.back().rows = shown();
        lines.push_back({"load beyond the reader (median)",
                         LOAD_GOAL_S,
                         {median(added_wall), median(added_cpu)}});
    }
    // The three buttons run in this order in both views, ending on the one that clears, so the
    // filter change that follows starts with nothing selected.
    lines.push_back({"✓ Tout (accordé), no filter", STEP_GOAL_S, best_of([&] { all->click(); })});
    lines.push_back({"↕ Inverser, no filter", STEP_GOAL_S, best_of([&] { invert->click(); })});
    lines.push_back({"✗ Aucun, no filter", STEP_GOAL_S, best_of([&] { none->click(); })});
    choose_env(QString::fromLatin1(FILTER_ENV));
    lines.push_back(
        {"filter change: Env DEV, Rechercher", STEP_GOAL_S, best_of([&] { search->click(); })});
    // Kept for the check further down, where the earlier tree has to show the same number of rows
    // under the same filter.
    lines.back().rows = shown();
    lines.push_back({"✓ Tout (accordé), filtered", STEP_GOAL_S, best_of([&] { all->click(); })});
    lines.push_back({"↕ Inverser, filtered", STEP_GOAL_S, best_of([&] { invert->click(); })});
    lines.push_back({"✗ Aucun, filtered", STEP_GOAL_S, best_of([&] { none->click(); })});
    choose_env(FILTER_ALL);
    lines.push_back({"filter change: back to Tous, Rechercher", STEP_GOAL_S,
                     best_of([&] { search->click(); })});
    lines.back().rows = shown();
    // Read now because the comparison below rebuilds the view several more times and writes to
    // this label.
    const QString counter = app->tab_servers->sel_count_label->text();

    // From the filtered view back to every row, today's tab and the previous build's rebuild in
    // turn, each from the same filtered view.
    Time back_ours{1e9, 1e9}, back_prior{1e9, 1e9};
    {
        ServersTab* servers_tab = app->tab_servers;
        // Does the previous build's whole step: reads the criteria from the tab's own widgets,
        // filters, then rebuilds. The filtering is thus inside its time, as it is for a click on
        // the search button.
        const auto prior_apply_filters = [&] {
            FilterCriteria criteria;
            criteria.env = servers_tab->env_combo->currentText();
            criteria.domain = servers_tab->domain_combo->currentText();
            criteria.app = servers_tab->app_combo->currentText();
            // The patcher box can be null; the criterion is then FILTER_ALL.
            criteria.patcher =
                servers_tab->patcher_combo ? servers_tab->patcher_combo->currentText() : FILTER_ALL;
            criteria.today_only = servers_tab->today_only_check->isChecked();
            criteria.today = app->session._today();
            criteria.is_admin = is_admin_role(app->session.role());
            criteria.user_lower = app->session.username().toLower();
            prior_populate_tree(servers_tab->tree, servers_tab->tree_rows,
                                servers_tab->sel_count_label,
                                filter_servers(app->session.servers, criteria));
        };
        // Restores the same start before each timed return. It settles here so that the repaint of
        // the filtered view isn't charged to the next step, and sets the box back to FILTER_ALL in
        // advance so that the timed part is the rebuild alone.
        const auto filtered_view = [&] {
            choose_env(QString::fromLatin1(FILTER_ENV));
            search->click();
            settle();
            choose_env(FILTER_ALL);
        };
        for (int i = 0; i < g_repeat; ++i) {
            filtered_view();
            const Time prior = timed(prior_apply_filters);
            // Rows, counter and column widths are noted before the tab's turn, because both sides
            // write to the same tree, model and label.
            const int prior_rows = shown();
            const QString prior_counter = servers_tab->sel_count_label->text();
            const auto column_widths = [servers_tab] {
                QList<int> widths;
                for (int c = 0; c < TREE_COLUMN_COUNT; ++c)
                    widths.append(servers_tab->tree->columnWidth(c));
                return widths;
            };
            const QList<int> prior_widths = column_widths();
            filtered_view();
            const Time ours = timed([&] { search->click(); });
            // The ratio means something only if both sides end in the same view. A difference is
            // reported on stderr and the run goes on.
            if (prior_rows != shown() || prior_counter != servers_tab->sel_count_label->text() ||
                prior_widths != column_widths())
                std::fprintf(stderr, "the two rebuilds differ: %d rows against %d\n", prior_rows,
                             shown());
            back_prior = {std::min(back_prior.wall, prior.wall),
                          std::min(back_prior.cpu, prior.cpu)};
            back_ours = {std::min(back_ours.wall, ours.wall), std::min(back_ours.cpu, ours.cpu)};
        }
    }

    if (legacy) {
        // The tree of before, over copies of the same records, in a window of the same size.
        ServerList servers = deep_copy(app->session.servers);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // Created without a parent; addWidget hands both widgets to the window. That window is a
        // local declared before old, so old is destroyed first, while they still exist.
        auto* tree = new QTreeWidget;
        auto* label = new QLabel;
        layout->addWidget(label);
        layout->addWidget(tree);
        // The same style sheet as the main window, so that both sides pay for the same styling.
        window.setStyleSheet(root.styleSheet());
        window.resize(1600, 900);
        window.show();
        settle();
        LegacyServersTree old(tree, label, &servers);
        FilterCriteria criteria;
        criteria.is_admin = true;
        criteria.today = QDate::currentDate();
        // The result of filter_choices is thrown away: it is called for its cost, since the load
        // it is compared with includes working out the filters.
        const auto rebuild = [&] {
            (void)filter_choices(servers);
            old.populate(filter_servers(servers, criteria));
        };
        // Walks the lines in the order they were added above, ten steps on each side. A step
        // added, removed or moved there needs the same change here, or the times land on the wrong
        // rows.
        size_t i = 0;
        const Time rebuilt = timed(rebuild);
        // The first row includes reading the sheet, so the reader's time is added to the rebuild;
        // the second is the load beyond the reader, so the rebuild stands alone.
        lines[i++].old = rebuilt + read;
        lines[i++].old = rebuilt;
        lines[i++].old = timed([&] { old.select_all_ok(); });
        lines[i++].old = timed([&] { old.invert(); });
        lines[i++].old = timed([&] { old.select_none(); });
        criteria.env = QString::fromLatin1(FILTER_ENV);
        lines[i++].old = timed([&] { old.populate(filter_servers(servers, criteria)); });
        // i has already moved on, so i - 1 is the filter change whose row count was stored from
        // the tab.
        if (old.row_count() != lines[i - 1].rows)
            std::fprintf(stderr, "the two trees differ: %d rows against %d\n", old.row_count(),
                         lines[i - 1].rows);
        lines[i++].old = timed([&] { old.select_all_ok(); });
        lines[i++].old = timed([&] { old.invert(); });
        lines[i++].old = timed([&] { old.select_none(); });
        criteria.env = FILTER_ALL;
        lines[i++].old = timed([&] { old.populate(filter_servers(servers, criteria)); });
        std::printf("(the tree of before: the same steps over copies of the records; its load is "
                    "the reader's time plus its filters and tree)\n");
    }
    print(lines, legacy);
    std::printf("\nBack to Tous from Env %s (%d rows), the two in turn, best of %d "
                "(ms: wall / UI-thread CPU):\n",
                FILTER_ENV, shown(), g_repeat);
    std::printf("  previous build %8.1f / %8.1f\n", back_prior.wall * 1000, back_prior.cpu * 1000);
    std::printf("  today          %8.1f / %8.1f   goal %.0f %s\n", back_ours.wall * 1000,
                back_ours.cpu * 1000, STEP_GOAL_S * 1000,
                back_ours.wall <= STEP_GOAL_S ? "ok" : "OVER");
    std::printf("  ratio          %7.1fx / %7.1fx\n", back_prior.wall / back_ours.wall,
                back_prior.cpu / back_ours.cpu);
    std::printf("\nCounter after the run: %s\n", qPrintable(counter));
    // A missed goal shows only in the printed text and leaves the exit status at 0; 1 means the
    // workbook couldn't be written or a button wasn't found.
    return 0;
}
