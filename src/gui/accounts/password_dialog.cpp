/*
 * Builds the password-change form and carries the change through to the account store.
 * `current_entry` is created only in the voluntary form, and its presence then decides the first
 * focus and which checks apply. _change() goes from the local checks to those that need the store
 * and writes only when all have passed; a refusal leaves the dialog open with its reason in
 * `msg_label`. `success` turns true just before the dialog accepts, so any other way out leaves it
 * false.
 */
#include "gui/accounts/password_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/accounts/database.h"
#include "core/accounts/login_audit.h"
#include "gui/widgets/placement.h"
#include "gui/widgets/style.h"

namespace {
constexpr int WIDTH = 420;
constexpr int HEIGHT = 300;
constexpr int BANNER_SIDE = 10; // room beside the banner's text
} // namespace

ChangePasswordDialog::ChangePasswordDialog(QWidget* parent, Database* db, const QString& username_,
                                           bool forced_)
    : QDialog(parent), username(username_), forced(forced_), db_(db) {
    setWindowTitle(QStringLiteral("Changement de mot de passe"));
    setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(QLatin1String(BG)));
    setModal(true);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* banner =
        make_label(forced ? QStringLiteral("Premier login : vous devez changer votre mot de passe")
                          : QStringLiteral("Changement de mot de passe"),
                   ACCENT, 11, true, HEADER_BG, this);
    banner->setAlignment(Qt::AlignCenter);
    banner->setContentsMargins(BANNER_SIDE, 10, BANNER_SIDE, 10);
    col->addWidget(banner);

    new_entry = make_entry(10, 22, true, this);
    confirm_entry = make_entry(10, 22, true, this);
    QList<QPair<QString, QLineEdit*>> rows{{QStringLiteral("Nouveau mdp :"), new_entry},
                                           {QStringLiteral("Confirmer :"), confirm_entry}};
    // Without a current-password field, `current_entry` stays null, which is what _change() tests
    // later. When it exists, its row goes above the two others.
    if (!forced) {
        current_entry = make_entry(10, 22, true, this);
        current_entry->setObjectName(QStringLiteral("current_entry"));
        rows.prepend({QStringLiteral("Mdp actuel :"), current_entry});
    }
    add_entry_form(col, this, 10, 16, 15, rows);

    msg_label = make_label(QString(), RED, 10, false, BG, this);
    msg_label->setAlignment(Qt::AlignCenter);
    msg_label->setWordWrap(true); // the longest refusals take two lines at 420 px
    msg_label->setContentsMargins(10, 5, 10, 5);
    col->addWidget(msg_label);

    ok_button =
        make_button(QStringLiteral("Valider"), CONFIRM_BTN, BUTTON_TEXT, 11, true, 20, 4, this);
    connect(ok_button, &QPushButton::clicked, this, &ChangePasswordDialog::_change);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 10, 0, 10);
    buttons->addStretch(1);
    buttons->addWidget(ok_button);
    buttons->addStretch(1);
    col->addLayout(buttons);
    col->addStretch(1);

    // 420 px wide, or wider when the banner needs it to stay on one line with the font at hand.
    const int width = std::max(WIDTH, banner->sizeHint().width());
    // The larger width wins: a banner hint of 380 gives 420, one of 450 gives 450. The placement
    // below takes the same width, so it matches the size fixed here.
    setFixedSize(width, HEIGHT);
    center_window(this, width, HEIGHT, parent);
    (current_entry ? current_entry : new_entry)->setFocus();
}

void ChangePasswordDialog::_change() {
    const QString first = new_entry->text();
    const QString second = confirm_entry->text();
    // Characters, not UTF-16 units: a character outside the BMP counts once.
    if (first.toUcs4().size() < MIN_LENGTH) {
        // The text spells out the value of MIN_LENGTH, so the two must change together. "abc" is
        // refused and "abcd" passes; two emoji outside the BMP fill four UTF-16 units but count as
        // 2 and are refused.
        msg_label->setText(QStringLiteral("Minimum 4 caracteres"));
        return;
    }
    if (first != second) {
        msg_label->setText(QStringLiteral("Les mots de passe ne correspondent pas"));
        return;
    }
    try {
        // Comes before the comparison below: once the store has confirmed the current password,
        // the text in `current_entry` is known to be right and comparing strings is enough. The
        // forced form has no such text and must ask the store.
        if (current_entry && !current_password_confirmed())
            return;
        // The forced change exists to retire a password someone else knew (the seed, a reset):
        // keeping it is no change.
        const bool same = current_entry ? first == current_entry->text()
                                        : db_->is_current_password(username, first);
        if (same) {
            msg_label->setText(
                QStringLiteral("Le nouveau mot de passe doit être différent de l'actuel."));
            return;
        }
        db_->change_password(username, first);
        db_->log_action(username, QStringLiteral("CHANGE_PASSWORD"));
    } catch (const DatabaseError& e) {
        QMessageBox::critical(this, QStringLiteral("Erreur"), e.message());
        return;
    }
    // Reached only when both store calls have returned; a DatabaseError shows its box and leaves
    // the form open.
    success = true;
    accept();
}

// Returns true only when the store hands back a row. Each false return has already put its reason
// in `msg_label`, so _change() just stops.
bool ChangePasswordDialog::current_password_confirmed() {
    const QString current = current_entry->text();
    // An empty field is answered here without asking the store, so it does not count as a failed
    // attempt.
    if (current.isEmpty()) {
        msg_label->setText(QStringLiteral("Saisir le mot de passe actuel"));
        return false;
    }
    const AuthResult check = db_->confirm_password(username, current);
    if (check.row)
        return true;
    msg_label->setText(check.message);
    // Only the wrong password is cleared; the new one, typed twice, stays for the next try.
    current_entry->clear();
    record_refused_password(*db_, username, check, QStringLiteral("Mon MDP"));
    return false;
}

// Blocks Escape and the close control in forced mode. accept() does not pass through here, so a
// successful change still closes the dialog.
void ChangePasswordDialog::reject() {
    if (forced)
        return; // ends only with a successful change
    QDialog::reject();
}

// Return and the keypad's Enter submit from whichever entry has the focus; other keys, Escape
// among them, keep QDialog's handling.
void ChangePasswordDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        _change();
        return;
    }
    QDialog::keyPressEvent(event);
}
