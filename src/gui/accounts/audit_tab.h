#pragma once
// The audit tab (administrators only): the newest entries of the audit log and the export of
// the whole log. UI thread.
#include <QFrame>
#include <functional>

class QTreeWidget;
class Database;
struct Desk;

class AuditTab : public QFrame {
public:
    // `store` is the session's account store, followed as it is (null in a window without one).
    AuditTab(Database* const& store, const Desk& desk, QWidget* parent = nullptr);

    // Creates the tab's widgets; the shell calls it once the tabs are in the window.
    void build();

    // Set by the shell: "Changer mon mot de passe".
    std::function<void()> change_password;

    QTreeWidget* audit_tree = nullptr;

    void _refresh_audit();
    void _export_audit_csv();

private:
    Database* const& store_;
    const Desk& desk_;
};
