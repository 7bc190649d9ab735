#pragma once
// The secrets the desk asks the operator for while it runs: the vault (CyberArk) password of the
// production servers and the vCenter account. Kept in the session for this run only, never
// written anywhere. UI thread.
#include <QString>
#include <optional>
#include <utility>

class QLineEdit;
class QWidget;
class Settings;

class Credentials {
public:
    // `settings` (the vCenter account goes there) and `cyb_pwd` (the vault password) are the
    // session's own. `window`: parent of the prompts.
    Credentials(Settings& settings, std::optional<QString>& cyb_pwd, QWidget* window);

    // The patch tab's vault password field, read before prompting and filled after.
    void set_vault_field(QLineEdit* field) { vault_field_ = field; }

    // The small modal password prompt; nothing when it is closed without "OK".
    std::optional<QString> _prompt_password(const QString& title, const QString& label);
    // True once the vault password is known, prompting for it when the field is empty.
    bool _ensure_psmp_pwd();
    // The vCenter user name and password, prompting for what is missing; nothing when a prompt
    // is cancelled.
    std::optional<std::pair<QString, QString>> _ensure_vcenter_pwd();

private:
    Settings& settings_;
    std::optional<QString>& cyb_pwd_;
    QWidget* window_;
    QLineEdit* vault_field_ = nullptr;
};
