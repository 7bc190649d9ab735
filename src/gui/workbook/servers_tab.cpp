// The servers tab: choosing the workbook and the week's sheet, filtering, the server tree and
// the selection every later operation acts on. Everything here runs on the UI thread; the
// decisions come from workbook/server_filter.
#include <QAccessible>
#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include "core/base/settings.h"
#include "core/session/session.h"
#include "core/snapshots/vcenter_endpoints.h"
#include "core/workbook/excel_reader.h"
#include "core/workbook/server_filter.h"
#include "gui/accounts/auditor.h"
#include "gui/desk/desk.h"
#include "gui/desk/servers_tree_model.h"
#include "gui/journal/journal_desk.h"
#include "gui/patching/prereq_check.h"
#include "gui/snapshots/snapshot_desk.h"
#include "gui/team/patched_elsewhere_marks.h"
#include "gui/widgets/style.h"
#include "gui/workbook/servers_tab.h"

namespace {

constexpr int TREE_ROWS_HIGH = 22;
constexpr int TREE_ROW_PX = 22;

// Style of a label whose colour changes after it was made.
QString label_style(const char* colour, bool bold) {
    return QStringLiteral("QLabel { background: %1; color: %2; font-family: \"%3\"; "
                          "font-size: 10pt; font-weight: %4; }")
        .arg(QLatin1String(BG), QLatin1String(colour), font_family(),
             bold ? QStringLiteral("bold") : QStringLiteral("normal"));
}

QLabel* tab_label(const QString& text, const char* colour, bool bold = false) {
    return make_label(text, colour, 10, bold);
}

QPushButton* tab_button(const QString& text, const char* fg, const char* bg, bool bold = false) {
    return make_button(text, bg, fg, 10, bold);
}

// A width of `chars` average characters of the widget's font, as an entry sized in characters.
int char_width(const QWidget* widget, int chars) {
    return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0')) * chars + 24;
}

// `chars` characters wide when the row has room; on a narrow screen (a laptop at 150 %) it gives
// way down to 8, so that the row stays within the window.
QComboBox* make_readonly_combo(int chars) {
    auto* combo = new QComboBox;
    combo->setEditable(false);
    combo->setFont(ui_font(10));
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(chars);
    combo->setMinimumWidth(char_width(combo, std::min(chars, 8)));
    return combo;
}

void fill_combo(QComboBox* combo, const QStringList& values, const QString& current) {
    combo->clear();
    combo->addItem(FILTER_ALL);
    combo->addItems(values);
    const int index = combo->findText(current, Qt::MatchExactly);
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

QString combo_value(const QComboBox* combo) {
    return combo ? combo->currentText() : FILTER_ALL;
}

// Runs `on_release` when the left mouse button is released over the watched widget.
class ReleaseWatcher : public QObject {
public:
    ReleaseWatcher(QObject* parent, std::function<void(const QPoint&)> on_release)
        : QObject(parent), on_release_(std::move(on_release)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton)
                on_release_(mouse->position().toPoint());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(const QPoint&)> on_release_;
};

} // namespace

// The server tree's view. A change over many rows (a bulk selection) repaints the viewport
// at once: the base view would first work out the screen rectangle of every changed row, which
// on a sheet of a hundred thousand rows costs far more than the repaint itself.
//
// The view keeps the width of each text it has measured: a measure is a text layout, and a sheet
// shows as many server names as it has rows, which each return to the whole list would
// otherwise measure again. What it keeps goes when its font, style or direction change.
class ServersTreeView : public QTreeView {
public:
    static constexpr int WIDE_CHANGE_ROWS = 256;

    // The width a cell needs to show `text` whole, margins included, as the view lays its cells
    // out.
    int cell_width(const QString& text) {
        auto it = widths_.constFind(text);
        if (it == widths_.constEnd())
            it = widths_.insert(text, measure(text));
        return *it;
    }
    // Forgets the widths kept so far (a new sheet shows other texts).
    void forget_widths() { widths_.clear(); }

protected:
    void changeEvent(QEvent* event) override {
        switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LayoutDirectionChange:
            widths_.clear();
            break;
        default:
            break;
        }
        QTreeView::changeEvent(event);
    }

    void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                     const QList<int>& roles) override {
        if (bottom_right.row() - top_left.row() < WIDE_CHANGE_ROWS) {
            QTreeView::dataChanged(top_left, bottom_right, roles);
            return;
        }
        viewport()->update();
#if QT_CONFIG(accessibility)
        if (QAccessible::isActive()) {
            QAccessibleTableModelChangeEvent event(this,
                                                   QAccessibleTableModelChangeEvent::DataChanged);
            event.setFirstRow(top_left.row());
            event.setFirstColumn(top_left.column());
            event.setLastRow(bottom_right.row());
            event.setLastColumn(bottom_right.column());
            QAccessible::updateAccessibility(&event);
        }
#endif
    }

private:
    int measure(const QString& text) const {
        QStyleOptionViewItem option;
        option.initFrom(this);
        option.font = font();
        option.fontMetrics = QFontMetrics(option.font);
        option.features = QStyleOptionViewItem::HasDisplay;
        option.text = text;
        return style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width();
    }

    QHash<QString, int> widths_;
};

namespace {

constexpr qsizetype WIDEST_SLACK = 4;

// The widest cell of `column` among the displayed rows, looking only at the texts that may be
// the widest: within a few characters of the longest (the font has a fixed pitch, but not every
// emoji or accent follows it).
int widest_cell(ServersTreeView* tree, const ServersTreeModel* rows, int column) {
    qsizetype longest = 0;
    for (int r = 0; r < rows->size(); ++r)
        longest = std::max(longest, rows->text(r, column).size());
    int widest = 0;
    for (int r = 0; r < rows->size(); ++r) {
        const QString text = rows->text(r, column);
        if (text.size() + WIDEST_SLACK >= longest)
            widest = std::max(widest, tree->cell_width(text));
    }
    return widest;
}

// The same for the columns that show a field of the record as it stands, all at once: each
// record is read twice in all, its fields in place. A field shares its text with the other
// records that hold the same value, so the last widths found are kept by the address of their
// text (and its length), which stay put while the records are read.
void widest_fields(ServersTreeView* tree, const ServersTreeModel* rows,
                   const std::vector<int>& columns, std::array<int, TREE_COLUMN_COUNT>& widths) {
    std::vector<RecordText> fields;
    for (const int c : columns)
        fields.push_back(record_cell_field(c));
    std::vector<qsizetype> longest(fields.size(), 0);
    for (int r = 0; r < rows->size(); ++r) {
        const ServerRecord& record = *rows->at(r).record;
        for (size_t f = 0; f < fields.size(); ++f)
            longest[f] = std::max(longest[f], (record.*fields[f]).size());
    }
    struct Recent {
        const QChar* text = nullptr;
        qsizetype size = 0;
        int width = 0;
    };
    constexpr size_t RECENT = 512;
    std::vector<Recent> recent(RECENT * fields.size());
    for (int r = 0; r < rows->size(); ++r) {
        const ServerRecord& record = *rows->at(r).record;
        for (size_t f = 0; f < fields.size(); ++f) {
            const QString& text = record.*fields[f];
            if (text.size() + WIDEST_SLACK < longest[f])
                continue;
            const QChar* key = text.constData();
            Recent& slot = recent[f * RECENT + (reinterpret_cast<quintptr>(key) >> 4) % RECENT];
            if (slot.text != key || slot.size != text.size())
                slot = {key, text.size(), tree->cell_width(text)};
            int& width = widths[static_cast<size_t>(columns[f])];
            width = std::max(width, slot.width);
        }
    }
}

// Each column as wide as its nominal width, its heading and every text it may show: the fixed
// texts of its kind, or the widest of the displayed rows.
void fit_tree_columns(ServersTreeView* tree, const ServersTreeModel* rows) {
    std::array<int, TREE_COLUMN_COUNT> widths{};
    std::vector<int> field_columns;
    for (int c = 0; c < TREE_COLUMN_COUNT; ++c) {
        const QStringList fixed = tree_column_fixed_texts(c);
        int& width = widths[static_cast<size_t>(c)];
        width = std::max(tree_columns()[static_cast<size_t>(c)].width,
                         tree->header()->sectionSizeHint(c));
        for (const QString& text : fixed)
            width = std::max(width, tree->cell_width(text));
        if (!fixed.isEmpty() && !(c == STATUS_COLUMN && rows->has_elsewhere()))
            continue;
        if (record_cell_field(c))
            field_columns.push_back(c);
        else
            width = std::max(width, widest_cell(tree, rows, c));
    }
    widest_fields(tree, rows, field_columns, widths);
    for (int c = 0; c < TREE_COLUMN_COUNT; ++c)
        tree->setColumnWidth(c, widths[static_cast<size_t>(c)]);
}

} // namespace

// ---- building ------------------------------------------------------------------------------

ServersTab::ServersTab(Session& session, const Desk& desk, SnapshotDesk& snapshots, QWidget* parent)
    : QFrame(parent), tree_rows(&desk.rows), session_(session), desk_(desk), snapshots_(snapshots) {
    setObjectName(QStringLiteral("tab_frame"));
}

ServersTab::~ServersTab() = default;

void ServersTab::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(6);

    // Workbook row.
    auto* row1 = new QHBoxLayout;
    row1->addWidget(tab_label(QStringLiteral("📊 Fichier Excel :"), FG));
    // 55 characters when the row has room; on a narrow screen the path gives way first, since
    // it scrolls within its field.
    excel_path_entry = make_entry(10, 55);
    excel_path_entry->setMinimumWidth(char_width(excel_path_entry, 16));
    excel_path_entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    excel_path_entry->setText(session_.settings.text(QStringLiteral("excel_file")));
    row1->addWidget(excel_path_entry, 1);
    auto* browse = tab_button(QStringLiteral("Parcourir"), FG, BTN);
    connect(browse, &QPushButton::clicked, this, [this] { _browse_excel(); });
    row1->addWidget(browse);
    row1->addWidget(tab_label(QStringLiteral("Feuille :"), FG));
    sheet_combo = make_readonly_combo(10);
    connect(sheet_combo, &QComboBox::activated, this, [this](int) { _load_sheet(); });
    row1->addWidget(sheet_combo);
    auto* prev = tab_button(QStringLiteral("◀"), FG, BTN);
    connect(prev, &QPushButton::clicked, this, [this] { _prev_week(); });
    row1->addWidget(prev);
    auto* next = tab_button(QStringLiteral("▶"), FG, BTN);
    connect(next, &QPushButton::clicked, this, [this] { _next_week(); });
    row1->addWidget(next);
    row1->addWidget(tab_label(QStringLiteral("S. courante"), MUTED));
    auto* current = tab_button(QStringLiteral("↺"), ACCENT, BTN);
    connect(current, &QPushButton::clicked, this, [this] { _goto_current_week(); });
    row1->addWidget(current);
    auto* load = tab_button(QStringLiteral("Charger"), BUTTON_TEXT, ACTION_BTN, true);
    connect(load, &QPushButton::clicked, this, [this] { _load_excel(); });
    row1->addWidget(load);
    week_mode_label = tab_label(QString(), FG, true);
    row1->addWidget(week_mode_label);
    row1->addStretch(0);
    outer->addLayout(row1);

    // Filter row. The environment, domain and application choices and the check box wait for
    // "Rechercher"; the administrator's operator choice applies at once.
    auto* row2 = new QHBoxLayout;
    row2->addWidget(tab_label(QStringLiteral("Filtres :"), ACCENT, true));
    today_only_check = new QCheckBox(QStringLiteral("📅 Aujourd'hui uniquement"));
    today_only_check->setFont(ui_font(10));
    today_only_check->setStyleSheet(QStringLiteral("QCheckBox { background: %1; color: %2; }")
                                        .arg(QLatin1String(BG), QLatin1String(YELLOW)));
    row2->addWidget(today_only_check);
    if (is_admin_role(session_.role())) {
        row2->addWidget(tab_label(QStringLiteral("Intervenant :"), YELLOW, true));
        patcher_combo = make_readonly_combo(14);
        fill_combo(patcher_combo, {}, FILTER_ALL);
        connect(patcher_combo, &QComboBox::activated, this, [this](int) { _apply_filters(); });
        row2->addWidget(patcher_combo);
    }
    const auto add_filter = [&](const QString& text) {
        row2->addWidget(tab_label(text, FG));
        QComboBox* combo = make_readonly_combo(14);
        fill_combo(combo, {}, FILTER_ALL);
        row2->addWidget(combo);
        return combo;
    };
    env_combo = add_filter(QStringLiteral("Env:"));
    domain_combo = add_filter(QStringLiteral("Domaine:"));
    app_combo = add_filter(QStringLiteral("Application:"));
    auto* search = tab_button(QStringLiteral("Rechercher"), ACCENT, BTN, true);
    connect(search, &QPushButton::clicked, this, [this] { _apply_filters(); });
    row2->addWidget(search);
    row2->addStretch(1);
    outer->addLayout(row2);

    // Selection row.
    auto* row3 = new QHBoxLayout;
    auto* all = tab_button(QStringLiteral("✓ Tout (accordé)"), FG, BTN);
    connect(all, &QPushButton::clicked, this, [this] { _select_all_ok(); });
    row3->addWidget(all);
    auto* none = tab_button(QStringLiteral("✗ Aucun"), FG, BTN);
    connect(none, &QPushButton::clicked, this, [this] { _select_none(); });
    row3->addWidget(none);
    auto* invert = tab_button(QStringLiteral("↕ Inverser"), FG, BTN);
    connect(invert, &QPushButton::clicked, this, [this] { _invert(); });
    row3->addWidget(invert);
    row3->addStretch(1);
    sel_count_label = tab_label(QString(), YELLOW);
    row3->addWidget(sel_count_label);
    outer->addLayout(row3);

    // The server tree: headings only, no branches, one row per displayed record.
    view_ = new ServersTreeView;
    tree = view_;
    tree->setModel(tree_rows);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionsMovable(false);
    tree->setFont(ui_font(9));
    tree->viewport()->installEventFilter(
        new ReleaseWatcher(tree, [this](const QPoint& pos) { _toggle_srv(pos.x(), pos.y()); }));
    desk_.journal.add_history_menu(tree);
    outer->addWidget(tree, 1);
    // In the window, so that the headings are measured in the fonts they are drawn with.
    tree->ensurePolished();
    tree->header()->ensurePolished();
    fit_tree_columns(view_, tree_rows);
    tree->setMinimumHeight(TREE_ROWS_HIGH * TREE_ROW_PX + tree->header()->sizeHint().height());

    // Action row. The prerequisite check and the snapshot button belong to their own features,
    // which wire them up; the snapshot button waits disabled until the check enables it.
    auto* row5 = new QHBoxLayout;
    btn_prereq = tab_button(QStringLiteral("Verifier prerequis"), BUTTON_TEXT, HEAVY_BTN, true);
    row5->addWidget(btn_prereq);
    prereq_status_label = tab_label(QString(), FG);
    row5->addWidget(prereq_status_label);
    btn_snap = tab_button(QStringLiteral("Prendre snapshot vSphere"), MUTED, BTN);
    btn_snap->setEnabled(false);
    connect(btn_snap, &QPushButton::clicked, this, [this] { snapshots_._take_snapshots(); });
    row5->addWidget(btn_snap);
    row5->addStretch(1);
    btn_goto_patch =
        tab_button(QStringLiteral("▶  Aller au Patch →"), BUTTON_TEXT, CONFIRM_BTN, true);
    connect(btn_goto_patch, &QPushButton::clicked, this, [this] {
        if (go_to_patch)
            go_to_patch();
    });
    row5->addWidget(btn_goto_patch);
    outer->addLayout(row5);

    prereq = std::make_unique<PrereqCheck>(
        session_.servers, desk_,
        PrereqView{btn_prereq, prereq_status_label, btn_snap, [this] { _apply_filters(); }});
    connect(btn_prereq, &QPushButton::clicked, this, [this] { prereq->_check_prerequisites(); });

    elsewhere = std::make_unique<PatchedElsewhereMarks>(session_.clock, desk_.team, desk_.journal,
                                                        *tree_rows);
    elsewhere->marks_shown = [this] { fit_tree_columns(view_, tree_rows); };
}

// ---- small accessors -------------------------------------------------------------------------

QString ServersTab::excel_path() const {
    return excel_path_entry ? excel_path_entry->text().trimmed() : QString();
}

QString ServersTab::excel_path_text() const {
    return excel_path_entry ? excel_path_entry->text() : QString();
}

// The name exactly as listed: a sheet name may begin or end with a blank.
QString ServersTab::current_sheet() const {
    return sheet_combo ? sheet_combo->currentText() : QString();
}

ServerPtr ServersTab::_get_server(const QString& name) const {
    for (const ServerPtr& s : session_.servers)
        if (s->server == name)
            return s;
    return nullptr;
}

ServerPtr ServersTab::_get_server_by_iid(const QString& iid) const {
    for (const ServerPtr& s : session_.servers)
        if (s->_iid && *s->_iid == iid)
            return s;
    return _get_server(iid);
}

// ---- loading ---------------------------------------------------------------------------------

void ServersTab::_browse_excel() {
    const QString path = QFileDialog::getOpenFileName(
        desk_.window, QStringLiteral("Fichier Excel"), QFileInfo(excel_path()).absolutePath(),
        QStringLiteral("Excel (*.xlsx *.xls);;All (*.*)"));
    if (path.isEmpty())
        return;
    excel_path_entry->setText(path);
    session_.settings.set(QStringLiteral("excel_file"), path);
    save_settings(session_.settings);
    _load_excel();
}

void ServersTab::_load_excel() {
    const QString path = excel_path();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        QMessageBox::critical(desk_.window, QStringLiteral("Erreur"),
                              QStringLiteral("Fichier introuvable :\n%1").arg(path));
        return;
    }
    desk_.auditor.audit(QStringLiteral("LOAD_EXCEL"), path);
    try {
        const QStringList names = list_sheet_names(path);
        sheet_combo->clear();
        sheet_combo->addItems(names);
        sheet_combo->setCurrentIndex(
            names.indexOf(choose_week_sheet(names, session_._week_number())));
        _read_sheet(path, current_sheet());
        remember_workbook(path);
    } catch (const std::exception& e) {
        // The names listed stay; when they are those of the workbook on display, the combo box
        // names the sheet whose records are shown, not the one that failed.
        if (path == session_.displayed_path)
            _show_displayed_sheet();
        QMessageBox::critical(desk_.window, QStringLiteral("Erreur Excel"),
                              QString::fromUtf8(e.what()));
    }
}

// The workbook loaded is the one the next start offers, whether it was chosen with "Parcourir" or
// typed and loaded with "Charger".
void ServersTab::remember_workbook(const QString& path) {
    if (session_.settings.text(QStringLiteral("excel_file")) == path)
        return;
    session_.settings.set(QStringLiteral("excel_file"), path);
    save_settings(session_.settings);
}

void ServersTab::_load_sheet() {
    // Moving between sheets fails quietly: what was displayed stays displayed, and the combo
    // box goes back to it, since later work (marking) acts on the sheet it names.
    try {
        _read_sheet(excel_path(), current_sheet());
    } catch (const std::exception&) {
        _show_displayed_sheet();
    }
}

void ServersTab::_show_displayed_sheet() {
    if (session_.displayed_sheet.isEmpty())
        return;
    const int index = sheet_combo->findText(session_.displayed_sheet, Qt::MatchExactly);
    if (index >= 0)
        sheet_combo->setCurrentIndex(index);
}

void ServersTab::_read_sheet(const QString& path, const QString& sheet) {
    if (path.isEmpty() || sheet.isEmpty())
        return;
    // Read first: a failure must leave the displayed sheet untouched.
    SheetReadResult read = read_excel_servers(path, sheet);
    session_.displayed_path = path;
    session_.displayed_sheet = sheet;

    const bool is_current_week = sheet_matches_week(sheet, session_._week_number());
    session_.is_current_week = is_current_week;
    week_mode_label->setText(week_mode_text(is_current_week, sheet));
    week_mode_label->setStyleSheet(label_style(is_current_week ? GREEN : YELLOW, true));

    session_.servers = std::move(read.records);
    view_->forget_widths();

    const FilterChoices choices = filter_choices(session_.servers);
    fill_combo(env_combo, choices.envs, FILTER_ALL);
    fill_combo(domain_combo, choices.domains, FILTER_ALL);
    fill_combo(app_combo, choices.apps, FILTER_ALL);
    if (patcher_combo)
        fill_combo(patcher_combo, choices.patchers,
                   initial_patcher_filter(is_admin_role(session_.role()),
                                          session_.settings.text(QStringLiteral("patcher")),
                                          choices.patchers));

    _apply_filters();
    if (elsewhere)
        elsewhere->sheet_shown(is_current_week);
    if (sheet_shown)
        sheet_shown();
    _schedule_snapshot_check();
}

void ServersTab::_schedule_snapshot_check() {
    if (!VSPHERE_OK || !wants_snapshot_check(session_.servers))
        return;
    QTimer::singleShot(200, this, [this] { snapshots_._prompt_vcenter_and_check_snaps(); });
}

// ---- week navigation -------------------------------------------------------------------------

namespace {

QStringList combo_items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}

} // namespace

void ServersTab::_prev_week() {
    const auto target =
        neighbour_sheet_index(combo_items(sheet_combo), sheet_combo->currentText(), -1);
    if (!target)
        return;
    sheet_combo->setCurrentIndex(*target);
    _load_sheet();
}

void ServersTab::_next_week() {
    const auto target =
        neighbour_sheet_index(combo_items(sheet_combo), sheet_combo->currentText(), 1);
    if (!target)
        return;
    sheet_combo->setCurrentIndex(*target);
    _load_sheet();
}

void ServersTab::_goto_current_week() {
    const QStringList names = combo_items(sheet_combo);
    const auto name = current_week_sheet(names, session_._week_number());
    if (!name)
        return;
    sheet_combo->setCurrentIndex(names.indexOf(*name));
    _load_sheet();
}

// ---- filters and tree ------------------------------------------------------------------------

void ServersTab::_apply_filters() {
    FilterCriteria criteria;
    criteria.env = combo_value(env_combo);
    criteria.domain = combo_value(domain_combo);
    criteria.app = combo_value(app_combo);
    criteria.patcher = combo_value(patcher_combo);
    criteria.today_only = today_only_check && today_only_check->isChecked();
    criteria.today = session_._today();
    criteria.is_admin = is_admin_role(session_.role());
    criteria.user_lower = session_.username().toLower();
    _populate_tree(filter_servers(session_.servers, criteria));
}

void ServersTab::_populate_tree(const ServerList& shown) {
    QHash<QString, int> rows_by_id;
    const QStringList ids = assign_row_ids(shown, &rows_by_id);
    std::vector<TreeRow> rows;
    rows.reserve(static_cast<size_t>(shown.size()));
    for (qsizetype i = 0; i < shown.size(); ++i)
        rows.push_back(ServersTreeModel::make_row(shown[i], ids[i], selection_mark(*shown[i]),
                                                  row_tag(*shown[i])));
    // A record that has no row keeps no row id: a stale id would point at another record's row
    // once duplicates or filters move the ids around. Only records of the rows being replaced
    // can hold one.
    for (int r = 0; r < tree_rows->size(); ++r)
        tree_rows->at(r).record->_iid.reset();
    for (qsizetype i = 0; i < shown.size(); ++i)
        shown[i]->_iid = ids[i];
    tree_rows->set_rows(std::move(rows), std::move(rows_by_id));
    fit_tree_columns(view_, tree_rows);

    sel_count_label->setText(
        shown_counter_text(static_cast<int>(shown.size()), count_selected_approved(shown)));
}

// ---- selection -------------------------------------------------------------------------------

void ServersTab::_toggle_srv(int x, int y) {
    // Only a release over a cell counts: not the headings, not the empty area below or beside.
    const QModelIndex index = tree->indexAt(QPoint(x, y));
    if (!index.isValid() || tree->columnAt(x) < 0)
        return;
    const ServerPtr srv = _get_server_by_iid(tree_rows->at(index.row()).id);
    if (!srv || !is_approved(*srv))
        return;
    srv->selected = !srv->selected;
    tree_rows->_refresh_tree_item(srv);
    sel_count_label->setText(selected_counter_text(count_selected_approved(session_.servers)));
}

// The bulk selections walk the displayed rows (each shows one record) and repaint once.
void ServersTab::_select_all_ok() {
    {
        ServersTreeModel::Batch batch(tree_rows);
        for (int row = 0; row < tree_rows->size(); ++row) {
            const TreeRow& shown = tree_rows->at(row);
            if (!shown.approved)
                continue;
            shown.record->selected = true;
            tree_rows->_redraw_selection_row(row);
        }
    }
    sel_count_label->setText(selected_counter_text(count_selected(session_.servers)));
}

void ServersTab::_select_none() {
    for (const ServerPtr& srv : session_.servers)
        srv->selected = false;
    {
        ServersTreeModel::Batch batch(tree_rows);
        for (int row = 0; row < tree_rows->size(); ++row)
            tree_rows->_redraw_selection_row(row);
    }
    sel_count_label->setText(selected_counter_text(0));
}

void ServersTab::_invert() {
    {
        ServersTreeModel::Batch batch(tree_rows);
        for (int row = 0; row < tree_rows->size(); ++row) {
            const TreeRow& shown = tree_rows->at(row);
            if (!shown.approved)
                continue;
            shown.record->selected = !shown.record->selected;
            tree_rows->_redraw_selection_row(row);
        }
    }
    sel_count_label->setText(selected_counter_text(count_selected(session_.servers)));
}
