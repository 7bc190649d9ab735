// The main window's side of the remote layer: the two private keys, the vault password and the
// small modal password prompt.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/placement.h"
#include "app/quillon_v2.h"
#include "app/style.h"
#include "app/ui_thread.h"

namespace {
constexpr int PROMPT_WIDTH = 400;
constexpr int PROMPT_HEIGHT = 140;
} // namespace

// worker_access() passes pkey and pkey2 on as they are, without looking at the two paths, so a
// changed path needs this call first.
void QuillonV2::_reload_keys() {
    pkey = load_key(settings.text(QStringLiteral("keyfile")));
    pkey2 = load_key(settings.text(QStringLiteral("keyfile2")));
}

// Gives nullopt when the dialog is dismissed and an empty string when it is accepted with nothing
// typed; the callers here treat both as a refusal. The vCenter user name is asked through it too.
// exec() blocks in its own event loop, so this belongs on the UI thread.
std::optional<QString> QuillonV2::_prompt_password(const QString& title, const QString& label) {
    // On the stack: the widgets and the layout are its children and go with it, so the text must
    // be read before returning.
    QDialog dlg(root);
    dlg.setWindowTitle(title);
    dlg.setModal(true);
    dlg.setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(QLatin1String(BG)));

    auto* text = make_label(label, FG, 11, false, BG, &dlg);
    auto* entry = make_entry(10, 30, true, &dlg);
    entry->setObjectName(QStringLiteral("password_entry"));
    auto* ok = make_button(QStringLiteral("OK"), CONFIRM_BTN, BUTTON_TEXT, 10, true, 12, 4, &dlg);

    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addWidget(entry, 0, Qt::AlignHCenter);
    layout->addWidget(ok, 0, Qt::AlignHCenter);

    QObject::connect(entry, &QLineEdit::returnPressed, &dlg, &QDialog::accept);
    QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);

    // 400 by 140, or wider when the label needs it (a long CyberArk account name).
    const int width = std::max(PROMPT_WIDTH, layout->sizeHint().width());
    dlg.setFixedSize(width, PROMPT_HEIGHT);
    center_window(&dlg, width, PROMPT_HEIGHT, root);
    entry->setFocus();
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    return entry->text().trimmed();
}

// Tries the password already held, then the one typed in the window's field, and opens the prompt
// only when both are empty.
bool QuillonV2::_ensure_psmp_pwd() {
    if (cyb_pwd && !cyb_pwd->isEmpty())
        return true;
    if (cyb_pwd_entry) {
        const QString typed = cyb_pwd_entry->text().trimmed();
        if (!typed.isEmpty()) {
            cyb_pwd = typed;
            return true;
        }
    }
    const std::optional<QString> answer = _prompt_password(
        QStringLiteral("CyberArk PSMP"), QStringLiteral("Mot de passe CyberArk (%1) :")
                                             .arg(settings.text(QStringLiteral("cybr_user"))));
    if (!answer || answer->isEmpty())
        return false;
    cyb_pwd = *answer;
    // The field may not exist; when it does, it shows the same password as cyb_pwd.
    if (cyb_pwd_entry)
        cyb_pwd_entry->setText(*answer);
    return true;
}

WorkerAccess worker_access(QuillonV2& app) {
    auto audit = [&app](const QString& action, const QString& details) {
        // Both strings are copied, since the posted call may run after the caller's own are gone;
        // `app` is held by reference and must outlive it.
        post([&app, action, details] { app.audit(action, details); });
    };
    return {app.settings, app.pkey, app.pkey2, app.cyb_pwd, app.ssh_options, audit};
}
