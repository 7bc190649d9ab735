#pragma once
// The main window: shared state of the program and the operations of every tab. The member
// functions are defined in the subsystem folders (workbook/servers_tab.cpp defines the servers
// tab's operations, and so on), so no single file carries the whole program.
#include <QHash>
#include <QObject>
#include <QString>
#include <atomic>
#include <optional>

#include "accounts/account_row.h"
#include "app/settings.h"
#include "remote/ssh.h"
#include "workbook/server_record.h"

class Database;
class QMainWindow;
class QTabWidget;
class QWidget;
class QTextEdit;
class QLineEdit;
class QComboBox;
class QCheckBox;
class QPushButton;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class QProgressBar;
struct PatchJob;
struct PrereqJob;
struct PrereqResult;

class QuillonV2 : public QObject {
    Q_OBJECT
public:
    QuillonV2(QMainWindow* root, Database* db, AccountRow current_user);
    ~QuillonV2() override;

    // ---- shared state -------------------------------------------------------------------
    QMainWindow* root;
    Database* db;
    AccountRow current_user;
    Settings settings;
    ServerList servers;
    ResultList results;
    std::atomic<bool> running{false};
    std::atomic<bool> apply_all_cmd{false};
    bool is_current_week = true;
    SshKeyPtr pkey;
    SshKeyPtr pkey2;
    std::optional<QString> cyb_pwd;
    // Seams for tests: where SSH candidates are really reached.
    SshOptions ssh_options;

    QString username() const;
    QString role() const;

    // ---- application shell (app/) -------------------------------------------------------
    QTabWidget* nb = nullptr;
    QWidget* tab_servers = nullptr;
    QWidget* tab_patch = nullptr;
    QWidget* tab_post = nullptr;
    QWidget* tab_report = nullptr;
    QWidget* tab_audit = nullptr;
    QWidget* tab_users = nullptr;
    // Created by _build_ui before the tab builders run; the patch and post-patching tabs place
    // them in their layouts.
    QTextEdit* patch_log = nullptr;
    QTextEdit* post_log = nullptr;

    void _build_ui();
    void _place_window();
    QWidget* _build_header();
    void _log(QTextEdit* pane, const QString& msg, const QString& tag = QStringLiteral("info"));
    void _log_patch(const QString& msg, const QString& tag = QStringLiteral("info"));
    void _log_post(const QString& msg, const QString& tag = QStringLiteral("info"));
    void _show_about();
    void _open_settings();

    // ---- accounts (accounts/) -----------------------------------------------------------
    void audit(const QString& action, const QString& details = QString());
    void _change_my_password();
    void _build_tab_audit();
    void _build_tab_users();

    // ---- servers tab (workbook/) --------------------------------------------------------
    QLineEdit* excel_path_entry = nullptr;
    QComboBox* sheet_combo = nullptr;
    QLabel* week_mode_label = nullptr;
    QCheckBox* today_only_check = nullptr;
    QComboBox* patcher_combo = nullptr; // administrators only
    QComboBox* env_combo = nullptr;
    QComboBox* domain_combo = nullptr;
    QComboBox* app_combo = nullptr;
    QLabel* sel_count_label = nullptr;
    QTreeWidget* tree = nullptr;
    QPushButton* btn_prereq = nullptr;
    QLabel* prereq_status_label = nullptr;
    QPushButton* btn_snap = nullptr;
    QPushButton* btn_goto_patch = nullptr;
    // Tree rows by id, and the record each row shows.
    QHash<QString, QTreeWidgetItem*> tree_rows;
    QHash<QString, ServerPtr> tree_row_records;
    // Seams for tests: the week number and the date the tab works with (today's by default).
    std::function<int()> week_provider;
    std::function<QDate()> today_provider;

    void _build_tab_servers();
    void _browse_excel();
    void _load_excel();
    void _load_sheet();
    void _read_sheet(const QString& path, const QString& sheet); // throws WorkbookError
    void _apply_filters();
    void _populate_tree(const ServerList& shown);
    void _toggle_srv(int x, int y); // a point of the tree's viewport
    void _refresh_tree_item(const ServerPtr& srv);
    void _select_all_ok();
    void _select_none();
    void _invert();
    void _prev_week();
    void _next_week();
    void _goto_current_week();
    ServerPtr _get_server(const QString& name) const;
    ServerPtr _get_server_by_iid(const QString& iid) const;
    // The tree row that shows `srv`, or null when it is not displayed.
    QTreeWidgetItem* _tree_row_of(const ServerPtr& srv) const;
    void _set_row_tag(QTreeWidgetItem* item, const QString& tag);
    void _write_tree_row(QTreeWidgetItem* item, const QStringList& values, const QString& tag);
    void _restyle_go_button();
    void _schedule_snapshot_check();
    int _week_number() const;
    QDate _today() const;
    QString current_sheet() const;
    QString excel_path() const;
    // Marking patched rows green in the workbook (button of the post-patching tab).
    void _ask_mark_patched();
    void _mark_patched_excel(const QList<ServerRecord>& servers_to_mark);

    // ---- remote (remote/) ---------------------------------------------------------------
    void _reload_keys();
    std::optional<QString> _prompt_password(const QString& title, const QString& label);
    bool _ensure_psmp_pwd();

    // ---- patching (patching/) -----------------------------------------------------------
    QPushButton* go_btn = nullptr;
    QComboBox* preset_combo = nullptr;
    QLineEdit* pkg_entry = nullptr;
    QLineEdit* excl_entry = nullptr;
    QLineEdit* cmd_preview = nullptr;
    QCheckBox* kernel_check = nullptr;
    QCheckBox* dryrun_check = nullptr;
    QLineEdit* cyb_pwd_entry = nullptr; // vault password field of the patch tab
    QPushButton* stop_btn = nullptr;
    QLabel* progress_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    // Time-out of the yum command in seconds; tests shorten it.
    int patch_cmd_timeout = 180;

    void _build_tab_patch();
    void _on_preset();
    void _preview_cmd();
    void _go_patch();
    void _stop();
    // The run over the records of one GO; `job` holds copies of everything it reads.
    void _patch_worker(PatchJob job);
    void _update_tree_status(const ServerPtr& s);
    void _update_progress(int done, int total);
    void _patch_done_summary();
    void _check_prerequisites();
    void _prereq_worker(PrereqJob job);
    void _show_prereq_results(const QHash<QString, PrereqResult>& results,
                              const ServerList& selected);

    // ---- post-patching (postpatch/) -----------------------------------------------------
    void _build_tab_post();

    // ---- snapshots (snapshots/) ---------------------------------------------------------
    // Deletion of this operator's old snapshots (button of the post-patching tab).
    void _delete_old_snapshots();

    // ---- report (reports/) --------------------------------------------------------------
    void _build_tab_report();

    // ---- notices (notify/) --------------------------------------------------------------
    // Copy of the patch tab's dry-run check box (ticked at start), readable from any thread;
    // the patch tab keeps it in step with the box. No notice is written while it is set.
    std::atomic<bool> _dryrun_active{true};
    // Drops a Teams notice ("debut", "fin", "reboot") for the record; returns at once, callable
    // from any thread, silent on every failure.
    void _send_teams_notification(const ServerRecord& server_info, const QString& msg_type);
};
