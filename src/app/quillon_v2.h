#pragma once
// The main window's shell: it holds the session and the desk's services, builds the header and
// the tabs, and connects the tabs to one another. Each tab owns its widgets and operations.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "core/accounts/account_row.h"
#include "core/session/session.h"

class AuditTab;
class Database;
class DeskServices;
class MarkPatched;
class PatchTab;
class PostTab;
class QMainWindow;
class QTabWidget;
class ReportTab;
class ServersTab;
class SnapshotDesk;
class UsersTab;
struct Desk;

class QuillonV2 : public QObject {
    Q_OBJECT
public:
    // `deployment`: the deployment file read at start, handed to the session.
    QuillonV2(QMainWindow* root, Database* db, AccountRow current_user,
              const Deployment& deployment);
    ~QuillonV2() override;

    QMainWindow* root;
    Session session;
    const Desk& desk() const;

    QTabWidget* nb = nullptr;
    ServersTab* tab_servers = nullptr;
    PatchTab* tab_patch = nullptr;
    PostTab* tab_post = nullptr;
    ReportTab* tab_report = nullptr;
    AuditTab* tab_audit = nullptr; // administrators only
    UsersTab* tab_users = nullptr; // administrators only

    void _build_ui();
    void _place_window();
    QWidget* _build_header();
    void _show_about();
    // The settings dialog; a save replaces the session's settings and reloads the SSH keys.
    void _open_settings();
    void _change_my_password();

private:
    void _connect_tabs();

    std::unique_ptr<DeskServices> services_;
    // The window's central widget, which holds the tabs.
    QPointer<QWidget> central_;

public:
    // Parts that several tabs use: the snapshot runs (servers and post-patching tabs) and the
    // marking of the workbook (post-patching tab, on the servers tab's sheet).
    std::unique_ptr<SnapshotDesk> snapshots;
    std::unique_ptr<MarkPatched> marking;
};
