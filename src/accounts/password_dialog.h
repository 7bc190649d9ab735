#pragma once
// The password-change dialog, forced (at start-up, cannot be dismissed) or voluntary (from the
// main window, closed by its close control). The caller runs it with exec() and reads `success`.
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
    Database* db_;
};
