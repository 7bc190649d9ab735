/*
 * Builds the modal login form and runs its exchange with the account store. The Connexion button
 * and the Return key both lead to _login(), which checks the two fields, asks the store to
 * authenticate, then either shows the refusal in the form or leaves the account's row in `result`
 * and accepts. Leaving without an account goes through _quit(), which empties `result` before
 * closing, so a caller reading it after exec() finds a row only after a successful login.
 */
#include "gui/accounts/login_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/accounts/database.h"
#include "core/accounts/login_audit.h"
#include "core/accounts/unlock_command.h"
#include "core/base/version.h"
#include "gui/widgets/placement.h"
#include "gui/widgets/style.h"

LoginDialog::LoginDialog(QWidget* parent, Database* db) : QDialog(parent), db_(db) {
    setWindowTitle(QStringLiteral("VARNOR Quillon - Connexion"));
    setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(QLatin1String(BG)));
    setFixedSize(420, 340);
    setModal(true);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* banner = make_label(QStringLiteral("VARNOR QUILLON"), ACCENT, 14, true, HEADER_BG, this);
    banner->setAlignment(Qt::AlignCenter);
    banner->setContentsMargins(0, 10, 0, 10);
    col->addWidget(banner);

    col->addSpacing(10);
    auto* subtitle =
        make_label(QStringLiteral("Authentification requise"), MUTED, 10, false, BG, this);
    subtitle->setAlignment(Qt::AlignCenter);
    col->addWidget(subtitle);
    col->addSpacing(15);

    user_entry = make_entry(11, 22, false, this);
    pwd_entry = make_entry(11, 22, true, this);
    add_entry_form(col, this, 11, 14, 5, QStringLiteral("Utilisateur :"), user_entry,
                   QStringLiteral("Mot de passe :"), pwd_entry);

    msg_label = make_label(QString(), RED, 10, false, BG, this);
    msg_label->setAlignment(Qt::AlignCenter);
    msg_label->setContentsMargins(0, 8, 0, 8);
    col->addWidget(msg_label);
    unlock_hint = make_label(unlock_hint_text(), MUTED, 8, false, BG, this);
    unlock_hint->setObjectName(QStringLiteral("unlock_hint"));
    unlock_hint->setAlignment(Qt::AlignCenter);
    unlock_hint->setToolTip(unlock_help_text());
    // Stays hidden until _login() meets a refusal that reports a lock.
    unlock_hint->hide();
    col->addWidget(unlock_hint);

    login_button =
        make_button(QStringLiteral("Connexion"), CONFIRM_BTN, BUTTON_TEXT, 11, true, 20, 4, this);
    quit_button = make_button(QStringLiteral("Quitter"), BTN, FG, 10, false, 12, 4, this);
    connect(login_button, &QPushButton::clicked, this, &LoginDialog::_login);
    connect(quit_button, &QPushButton::clicked, this, &LoginDialog::_quit);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 10, 0, 10);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(login_button);
    buttons->addWidget(quit_button);
    buttons->addStretch(1);
    col->addLayout(buttons);

    col->addStretch(1);
    auto* footer = make_label(QStringLiteral("Tulka Quillon v%1").arg(QLatin1String(VERSION)),
                              SELECTED_ROW, 9, false, BG, this);
    footer->setAlignment(Qt::AlignCenter);
    footer->setContentsMargins(0, 5, 0, 5);
    col->addWidget(footer);

    // No parent for the placement: the dialog opens on the monitor under the pointer.
    center_window(this, 420, 340, nullptr);
    user_entry->setFocus();
}

void LoginDialog::_login() {
    // Only the name is trimmed: " bob " is looked up as "bob", while blanks in the password are
    // part of it and reach the store as typed.
    const QString user = user_entry->text().trimmed();
    const QString password = pwd_entry->text();
    if (user.isEmpty() || password.isEmpty()) {
        msg_label->setText(QStringLiteral("Saisir utilisateur et mot de passe"));
        unlock_hint->hide();
        return;
    }
    try {
        // A refusal is a normal return with an empty `row` and a message to show; an exception
        // means the store itself failed.
        const AuthResult auth = db_->authenticate(user, password);
        if (!auth.row) {
            msg_label->setText(auth.message);
            // Set on each refusal, so a hint left by a locked account disappears when the next
            // refusal has another cause.
            unlock_hint->setVisible(auth.locked);
            pwd_entry->clear();
            record_refused_password(*db_, user, auth);
            return;
        }
        // Recorded under the name as typed; later events use the stored name.
        db_->log_action(
            user, QStringLiteral("LOGIN"),
            QStringLiteral("role=%1").arg(auth.row->value(QStringLiteral("role")).toString()));
        // Assigned after the LOGIN entry is written: if log_action() throws, `result` stays empty
        // and the dialog stays open for another try.
        result = auth.row;
    } catch (const DatabaseError& e) {
        QMessageBox::critical(this, QStringLiteral("Erreur"), e.message());
        return;
    }
    accept();
}

// Calls QDialog::reject() by its qualified name because this class's reject() calls _quit(); an
// unqualified call would recurse without end.
void LoginDialog::_quit() {
    result.reset();
    QDialog::reject();
}

// QDialog sends Escape and the close control here, so they clear `result` exactly as the Quitter
// button does.
void LoginDialog::reject() {
    _quit();
}

// Handles Return and the keypad's Enter itself, so submitting from an entry does not depend on
// which button QDialog takes as its default.
void LoginDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        _login();
        return;
    }
    QDialog::keyPressEvent(event);
}
