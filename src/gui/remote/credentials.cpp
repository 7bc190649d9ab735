// The desk's side of the remote layer: the vault password, the vCenter account and the small
// modal password prompt.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/base/settings.h"
#include "gui/remote/credentials.h"
#include "gui/widgets/placement.h"
#include "gui/widgets/style.h"

namespace {
constexpr int PROMPT_WIDTH = 400;
constexpr int PROMPT_HEIGHT = 140;
} // namespace

Credentials::Credentials(Settings& settings, std::optional<QString>& cyb_pwd, QWidget* window)
    : settings_(settings), cyb_pwd_(cyb_pwd), window_(window) {}

// The dialog lives on the stack and owns its widgets, so the text is copied out before it goes.
// Accepting an empty entry gives an empty string, not nullopt; callers therefore test for both.
std::optional<QString> Credentials::_prompt_password(const QString& title, const QString& label) {
    QDialog dlg(window_);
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

    // Enter in the field counts as "OK".
    QObject::connect(entry, &QLineEdit::returnPressed, &dlg, &QDialog::accept);
    QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);

    // 400 by 140, or wider when the label needs it (a long CyberArk account name).
    const int width = std::max(PROMPT_WIDTH, layout->sizeHint().width());
    // The layout is already filled, so its size hint covers the label: a hint of 460 gives a width
    // of 460, one of 300 stays at 400. The height does not adapt.
    dlg.setFixedSize(width, PROMPT_HEIGHT);
    center_window(&dlg, width, PROMPT_HEIGHT, window_);
    entry->setFocus();
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    return entry->text().trimmed();
}

// Looks in three places in turn: the session's password, the patch tab's field, then the prompt.
// The field is read only while the session holds none, and what is found is stored in the session,
// so later calls return at once.
bool Credentials::_ensure_psmp_pwd() {
    std::optional<QString>& cyb_pwd = cyb_pwd_;
    if (cyb_pwd && !cyb_pwd->isEmpty())
        return true;
    if (vault_field_) {
        const QString typed = vault_field_->text().trimmed();
        if (!typed.isEmpty()) {
            cyb_pwd = typed;
            return true;
        }
    }
    const std::optional<QString> answer = _prompt_password(
        QStringLiteral("CyberArk PSMP"), QStringLiteral("Mot de passe CyberArk (%1) :")
                                             .arg(settings_.text(QStringLiteral("cybr_user"))));
    // Cancelling and confirming an empty entry both count as refusal, and nothing is stored.
    if (!answer || answer->isEmpty())
        return false;
    cyb_pwd = *answer;
    if (vault_field_)
        vault_field_->setText(*answer);
    return true;
}

// Each missing half is asked for on its own and stored as soon as it is given. If the operator
// enters the user name and then cancels the password, the name stays in the settings and the next
// call asks for the password alone.
std::optional<std::pair<QString, QString>> Credentials::_ensure_vcenter_pwd() {
    Settings& settings = settings_;
    QString user = settings.text(QStringLiteral("vs_user")).trimmed();
    QString password = settings.text(QStringLiteral("_vs_pwd_session")).trimmed();
    if (!user.isEmpty() && !password.isEmpty())
        return std::make_pair(user, password);
    if (user.isEmpty()) {
        const auto answer =
            _prompt_password(QStringLiteral("vCenter"), QStringLiteral("Utilisateur vCenter :"));
        if (!answer || answer->isEmpty())
            return std::nullopt;
        user = *answer;
        settings.set(QStringLiteral("vs_user"), user);
    }
    if (password.isEmpty()) {
        const auto answer = _prompt_password(
            QStringLiteral("vCenter"), QStringLiteral("Mot de passe vCenter (%1) :").arg(user));
        if (!answer || answer->isEmpty())
            return std::nullopt;
        password = *answer;
        settings.set(QStringLiteral("_vs_pwd_session"), password);
    }
    return std::make_pair(user, password);
}
