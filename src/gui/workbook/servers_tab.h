#pragma once
// The servers tab: choosing the workbook and the week's sheet, filtering, the server tree and
// the selection every later operation acts on, and the prerequisite check started from it.
// UI thread.
#include <QFrame>
#include <QString>
#include <functional>
#include <memory>

#include "core/workbook/server_record.h"
#include "core/workbook/workbook_selection.h"

class PatchedElsewhereMarks;
class PrereqCheck;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;
class ServersTreeModel;
class ServersTreeView;
class Session;
class SnapshotDesk;
struct Desk;

class ServersTab : public QFrame, public WorkbookSelection {
public:
    ServersTab(Session& session, const Desk& desk, SnapshotDesk& snapshots,
               QWidget* parent = nullptr);
    ~ServersTab() override;

    // Creates the tab's widgets; the shell calls it once the tabs are in the window.
    void build();

    // Set by the shell: a sheet was shown (the GO button follows its week); "Aller au Patch".
    std::function<void()> sheet_shown;
    std::function<void()> go_to_patch;

    QLineEdit* excel_path_entry = nullptr;
    QComboBox* sheet_combo = nullptr;
    QLabel* week_mode_label = nullptr;
    QCheckBox* today_only_check = nullptr;
    QComboBox* patcher_combo = nullptr; // administrators only
    QComboBox* env_combo = nullptr;
    QComboBox* domain_combo = nullptr;
    QComboBox* app_combo = nullptr;
    QLabel* sel_count_label = nullptr;
    QTreeView* tree = nullptr;
    QPushButton* btn_prereq = nullptr;
    QLabel* prereq_status_label = nullptr;
    QPushButton* btn_snap = nullptr;
    QPushButton* btn_goto_patch = nullptr;
    // The tree's rows (the model the tree shows): per row its record, id, values and tag.
    ServersTreeModel* tree_rows;
    // The prerequisite check of the selected servers ("Verifier prerequis").
    std::unique_ptr<PrereqCheck> prereq;
    // The rows of this week's sheet another desk of the team patched.
    std::unique_ptr<PatchedElsewhereMarks> elsewhere;

    void _browse_excel();
    void _load_excel();
    void _load_sheet();
    void _read_sheet(const QString& path, const QString& sheet); // throws WorkbookError
    void _apply_filters();
    void _populate_tree(const ServerList& shown);
    void _toggle_srv(int x, int y); // a point of the tree's viewport
    void _select_all_ok();
    void _select_none();
    void _invert();
    void _prev_week();
    void _next_week();
    void _goto_current_week();
    ServerPtr _get_server(const QString& name) const;
    ServerPtr _get_server_by_iid(const QString& iid) const;
    // Puts the sheet combo box back on the sheet on display, after a sheet failed to load.
    void _show_displayed_sheet();
    void _schedule_snapshot_check();

    QString current_sheet() const override;
    QString excel_path() const override;
    QString excel_path_text() const override;

private:
    void remember_workbook(const QString& path);

    Session& session_;
    const Desk& desk_;
    SnapshotDesk& snapshots_;
    ServersTreeView* view_ = nullptr; // the tree, owned by the tab's layout
};
