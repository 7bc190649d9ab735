#pragma once
// The main window: shared state of the program and the operations of every tab. The member
// functions are defined in the subsystem folders (workbook/servers_tab.cpp defines the servers
// tab's operations, and so on), so no single file carries the whole program.
#include <QHash>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

#include "accounts/account_row.h"
#include "app/settings.h"
#include "postpatch/post_job.h"
#include "remote/ssh.h"
#include "snapshots/vsphere_options.h"
#include "workbook/server_record.h"

class Database;
class JournalDesk;
class QMainWindow;
class QTabWidget;
class QWidget;
class QTextEdit;
class QLineEdit;
class QComboBox;
class QCheckBox;
class QPushButton;
class QLabel;
class QTreeView;
class QTreeWidget;
class ServersTreeModel;
class QProgressBar;
struct PatchJob;
struct PrereqJob;
struct PrereqResult;
struct SnapJob;
struct SnapRunHooks;
struct AuditEvent;
struct SplunkOutcome;
class SplunkTokenStore;
class RunPanes;
enum class NoticeRequest;
class RunCloseGuard;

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
    // Runs over several servers at once: each server's block of log lines, the status lines
    // of the servers in progress.
    std::unique_ptr<RunPanes> runs;
    // The run journal and what the tabs show of it (owned by the window).
    JournalDesk* journal = nullptr;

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
    // The settings dialog; a save replaces `settings` and reloads the SSH keys.
    void _open_settings();
    // The settings as loaded at construction: the dialog falls back to their time-out and
    // parallelism when a field does not hold a whole number.
    Settings startup_settings;

    // ---- accounts (accounts/) -----------------------------------------------------------
    void audit(const QString& action, const QString& details = QString());
    void _change_my_password();
    // Audit tab (administrators only): the newest entries, export of the whole log.
    QTreeWidget* audit_tree = nullptr;
    void _build_tab_audit();
    void _refresh_audit();
    void _export_audit_csv();
    // Users tab (administrators only).
    QTreeWidget* users_tree = nullptr;
    QLineEdit* new_user_var = nullptr;
    QLineEdit* new_pwd_var = nullptr;
    QComboBox* new_role_var = nullptr;
    void _build_tab_users();
    void _refresh_users();
    void _create_user();
    void _delete_user();
    void _unlock_user();
    void _reset_user_pwd();
    // The user name of the first selected row of the users table; empty when none is selected.
    QString _selected_user() const;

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
    QTreeView* tree = nullptr;
    QPushButton* btn_prereq = nullptr;
    QLabel* prereq_status_label = nullptr;
    QPushButton* btn_snap = nullptr;
    QPushButton* btn_goto_patch = nullptr;
    // The tree's rows (the model the tree shows): per row its record, id, values and tag.
    ServersTreeModel* tree_rows = nullptr;
    // The sheet on display, of which `servers` holds the records: empty before the first load.
    QString displayed_path;
    QString displayed_sheet;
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
    // The tree row (in `tree_rows`) that shows `srv`, or -1 when it is not displayed.
    int _tree_row_of(const ServerPtr& srv) const;
    // Redraws a row from its record with the plain selection look; `_refresh_tree_item` and the
    // bulk selections share it.
    void _redraw_selection_row(int row);
    // Puts the sheet combo box back on the sheet on display, after a sheet failed to load.
    void _show_displayed_sheet();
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
    // The end-of-run box; `stopped` (stopped_text) when STOP ended the run early.
    void _patch_done_summary(const QString& stopped = QString());
    void _check_prerequisites();
    void _prereq_worker(PrereqJob job);
    void _show_prereq_results(const QHash<QString, PrereqResult>& results,
                              const ServerList& selected);

    // ---- post-patching (postpatch/) -----------------------------------------------------
    // Time-out of the comparison scripts in seconds, and the wait for rebooted servers; tests
    // shorten them.
    int post_script_timeout = 60;
    RebootWaitTimes reboot_wait;
    // Operations of the tab still at work (workers, waits, the undo prompt); tests wait for 0.
    std::atomic<int> _post_running{0};

    void _build_tab_post();
    PostJob _post_job(const ServerList& records);
    // Runs `worker` on a detached thread over copies of `records`.
    void _start_post_worker(void (QuillonV2::*worker)(PostJob), const ServerList& records);
    // False, after the "Attention" warning with `text`, when `targets` is empty.
    bool _post_has_targets(const ServerList& targets, const QString& text);
    void _post_patch_check();
    void _post_worker(PostJob job);
    void _reboot_servers();
    void _reboot_worker(PostJob job);
    // Waits on its own thread for one rebooted server and logs whether it came back.
    void _wait_for_return(ServerRecord rec, PostJob job, QString boot_before);
    void _remove_old_kernels();
    void _kernel_worker(PostJob job);
    void _undo_yum();
    void _undo_history_worker(PostJob job);
    void _ask_undo_tid(PostJob job, const QString& history); // UI thread
    void _undo_worker(PostJob job, QString tid);

    // ---- snapshots (snapshots/) ---------------------------------------------------------
    // Seams for tests: name resolution and waits of the vSphere client. An empty CA file means
    // the deployment's.
    VsphereOptions vsphere_options;
    // Snapshot runs still working; each run's end comes back to the UI thread after its lines.
    std::atomic<int> snapshot_runs{0};

    // The vCenter user name and password, prompting for what is missing; nothing when a prompt
    // is cancelled. UI thread.
    std::optional<std::pair<QString, QString>> _ensure_vcenter_pwd();
    QString _get_snap_identifier() const;
    // The check scheduled after a sheet load, and its worker.
    void _prompt_vcenter_and_check_snaps();
    void _check_snap_worker(const SnapJob& job);
    // "Prendre snapshot vSphere", and its worker.
    void _take_snapshots();
    void _snap_worker(const SnapJob& job);
    // Deletion of this operator's old snapshots (button of the post-patching tab).
    void _delete_old_snapshots();
    void _snap_delete_worker(const SnapJob& job, int max_days);
    SnapJob _snap_job(const ServerList& records,
                      const std::pair<QString, QString>& credentials) const;
    SnapRunHooks _snap_hooks(const ServerList& live, bool post_pane);
    void _start_snap_worker(std::function<void()> work);

    // ---- report (reports/) --------------------------------------------------------------
    // Value labels of the six counter cards, by counter key ("total", "ok", "patched", ...).
    QHash<QString, QLabel*> report_cards;
    QTreeWidget* report_tree = nullptr;
    QTextEdit* report_text = nullptr;
    // Seam for tests: the local date and time reports and exports are stamped with.
    std::function<QDateTime()> report_clock;

    void _build_tab_report();
    void _generate_report();
    void _export_csv();
    void _export_dokuwiki();
    // End of a patch run, once its summary was shown: the report, then its tab in front.
    void _schedule_report();
    QDateTime _report_now() const;

    // ---- notices (notify/) --------------------------------------------------------------
    // Copy of the patch tab's dry-run check box (ticked at start), readable from any thread;
    // the patch tab keeps it in step with the box. No notice is written while it is set.
    std::atomic<bool> _dryrun_active{true};
    // Drops a Teams notice ("debut", "fin", "reboot") for the record; returns at once, callable
    // from any thread, silent on every failure. Says whether the dry-run box held it back.
    NoticeRequest _send_teams_notification(const ServerRecord& server_info,
                                           const QString& msg_type);
    // Offers a recorded audit event to the Splunk collector on a thread of its own; returns at
    // once, callable from any thread. `splunk_done` (tests) hears how each attempt ended.
    void _forward_audit_event(const AuditEvent& event);
    std::function<void(const SplunkOutcome&)> splunk_done;
    // The collector token kept between runs in the system's credential store, when the operator
    // asks for it in the settings dialog; read at start.
    SplunkTokenStore* token_store = nullptr;

private:
    // Asks before the window closes during a patch run; GO and the run's end tell it.
    RunCloseGuard* close_guard_ = nullptr;
    void _install_close_guard();
};

// What a worker that connects to servers is handed, taken from the window on the UI thread: the
// settings, keys and vault password, and the audit of what its connections meet (recorded on
// the UI thread).
WorkerAccess worker_access(QuillonV2& app);
