#pragma once
// The audit tab (administrators only): the newest entries of the audit log and the export of
// the whole log. UI thread.
#include <QFrame>
#include <functional>

class QTreeWidget;
class Session;
struct Desk;

class AuditTab : public QFrame {
public:
    AuditTab(Session& session, const Desk& desk, QWidget* parent = nullptr);

    // Creates the tab's widgets; the shell calls it once the tabs are in the window.
    void build();

    // Set by the shell: "Changer mon mot de passe".
    std::function<void()> change_password;

    QTreeWidget* audit_tree = nullptr;

    void _refresh_audit();
    void _export_audit_csv();

private:
    Session& session_;
    const Desk& desk_;
};
