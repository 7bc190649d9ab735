#pragma once
// The login dialog: authenticates against the account store. The caller runs it with exec() and
// then reads `result`: the account's row, or nothing when the user quit.
#include <QDialog>
#include <optional>

#include "core/accounts/account_row.h"

class Database;
class QLabel;
class QLineEdit;
class QPushButton;

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    LoginDialog(QWidget* parent, Database* db);

    std::optional<AccountRow> result;

    QLineEdit* user_entry = nullptr;
    QLineEdit* pwd_entry = nullptr;
    QLabel* msg_label = nullptr;
    // Shown under a lock message: how the owner of the store unlocks an account without an
    // administrator.
    QLabel* unlock_hint = nullptr;
    QPushButton* login_button = nullptr;
    QPushButton* quit_button = nullptr;

    void _login();
    void _quit();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override; // close control and Escape quit

private:
    Database* db_;
};
