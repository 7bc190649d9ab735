#pragma once
// The main window: shared state of the program and the operations of every tab. The member
// functions are defined in the subsystem folders (workbook/servers_tab.cpp defines the servers
// tab's operations, and so on), so no single file carries the whole program.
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
    QTextEdit* patch_log = nullptr;
    QTextEdit* post_log = nullptr;

    void _build_ui();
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
    void _build_tab_servers();

    // ---- remote (remote/) ---------------------------------------------------------------
    void _reload_keys();
    std::optional<QString> _prompt_password(const QString& title, const QString& label);
    bool _ensure_psmp_pwd();

    // ---- patching (patching/) -----------------------------------------------------------
    void _build_tab_patch();

    // ---- post-patching (postpatch/) -----------------------------------------------------
    void _build_tab_post();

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
