#pragma once
// The users tab (administrators only): the accounts and their creation, deletion, unlocking and
// password reset. UI thread.
#include <QFrame>
#include <QString>

class QComboBox;
class QLineEdit;
class QTreeWidget;
class Database;
struct Desk;

class UsersTab : public QFrame {
public:
    // `store` is the session's account store, followed as it is (null in a window without one).
    UsersTab(Database* const& store, const Desk& desk, QWidget* parent = nullptr);

    // Creates the tab's widgets; the shell calls it once the tabs are in the window.
    void build();

    QTreeWidget* users_tree = nullptr;
    QLineEdit* new_user_var = nullptr;
    QLineEdit* new_pwd_var = nullptr;
    QComboBox* new_role_var = nullptr;

    void _refresh_users();
    void _create_user();
    void _delete_user();
    void _unlock_user();
    void _reset_user_pwd();
    // The user name of the first selected row of the users table; empty when none is selected.
    QString _selected_user() const;

private:
    Database* const& store_;
    const Desk& desk_;
};
