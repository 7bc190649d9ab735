#pragma once
// The password-change dialog, forced (at start-up, cannot be dismissed) or voluntary (from the
// main window, closed by its close control). The caller runs it with exec() and reads `success`.
// The voluntary form asks for the current password first: whoever sits at an unlocked desk must
// still know it, and a wrong one counts as a failed attempt of the account.
#include <QDialog>

class Database;
class QLabel;
class QLineEdit;
class QPushButton;

class ChangePasswordDialog : public QDialog {
    Q_OBJECT
public:
    ChangePasswordDialog(QWidget* parent, Database* db, const QString& username,
                         bool forced = false);

    bool success = false;
    const QString username;
    const bool forced;

    QLineEdit* current_entry = nullptr; // voluntary form only
    QLineEdit* new_entry = nullptr;
    QLineEdit* confirm_entry = nullptr;
    QLabel* msg_label = nullptr;
    QPushButton* ok_button = nullptr;

    void _change();

    static constexpr int MIN_LENGTH = 4;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override; // ignored in forced mode

private:
    // The current password typed in the voluntary form is right; a wrong one is counted and
    // recorded, and the refusal shown.
    bool current_password_confirmed();
    Database* db_;
};
