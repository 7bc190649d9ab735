#pragma once
// The settings dialog: edits a copy of the main window's settings; "Sauvegarder" writes the copy
// and hands it back in `result`, "Annuler" and the close control change nothing. The vCenter
// password and the collector token typed here live for this run of the program only.
#include <QDialog>
#include <QHash>
#include <optional>

#include "core/base/settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // `startup`: the settings the program started with, whose time-out and parallelism stand in
    // for a field that does not hold a whole number.
    // `token_kept`, `team_password_kept`: the credential store holds the collector token, the
    // team journal's password (the box that keeps it starts ticked).
    SettingsDialog(QWidget* parent, const Settings& settings, const Settings& startup,
                   bool token_kept = false, bool team_password_kept = false);
    ~SettingsDialog() override;

    Settings settings;              // the copy being edited
    std::optional<Settings> result; // the updated copy after a save

    QHash<QString, QLineEdit*> fields; // text fields by settings key; "splunk_token": the token
    QLineEdit* vs_pwd_entry = nullptr;
    QLineEdit* token_entry = nullptr;
    QCheckBox* splunk_check = nullptr;
    // Keep the token in the system's credential store (read at the next start), never in the
    // settings file.
    QCheckBox* keep_token_check = nullptr;
    // "(non stocke)" beside the token field, hidden while the token is kept.
    QLabel* token_note = nullptr;
    // The team journal: its address is `fields["journal_url"]`; its password lives for this
    // run, or in the credential store when the box is ticked.
    QLineEdit* team_password_entry = nullptr;
    QCheckBox* keep_team_password_check = nullptr;
    QLabel* team_password_note = nullptr;
    QScrollArea* scroll = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

    void _save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void add_section(QVBoxLayout* form, const QString& title);
    // `note`, for a masked field: the "(non stocke)" label that follows it.
    QLineEdit* add_field(QVBoxLayout* form, const QString& label, const QString& value,
                         bool masked = false, QLabel** note = nullptr);
    // The box that keeps a secret in the credential store; `note`, the "(non stocke)" beside
    // the secret's field, shows while the box is not ticked.
    QCheckBox* add_keep_check(QVBoxLayout* form, const QString& text, bool kept, QLabel* note);

    Settings startup_;
};
