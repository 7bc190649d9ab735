// The users tab (administrators only): the accounts and their creation, deletion, unlocking and
// password reset.
#include <QComboBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/accounts/database.h"
#include "gui/accounts/admin_tab_parts.h"
#include "gui/accounts/auditor.h"
#include "gui/accounts/users_tab.h"
#include "gui/desk/desk.h"
#include "gui/widgets/ask_yes_no.h"
#include "gui/widgets/style.h"

namespace {

// Turns a numeric flag column into a table cell: 1 gives "OUI", 0 gives an empty cell. A value
// that is null or not a number converts to 0 and also shows as empty.
QString flag_text(const AccountRow& row, const char* column) {
    return row.value(QString::fromLatin1(column)).toLongLong() != 0 ? QStringLiteral("OUI")
                                                                    : QString();
}

} // namespace

// `store_` is a reference to the session's pointer, not a copy of it, so a store set or replaced
// later is seen at the next use. That pointer and the desk must both outlive the tab.
UsersTab::UsersTab(Database* const& store, const Desk& desk, QWidget* parent)
    : QFrame(parent), store_(store), desk_(desk) {
    setObjectName(QStringLiteral("tab_frame"));
}

// Must run before the other methods, which use the widgets created here without testing for null.
// It installs the tab's layout, so it runs once per tab.
void UsersTab::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    add_tab_header(column, QStringLiteral("users_header"),
                   QStringLiteral("Gestion des utilisateurs"));

    // Creation row.
    auto* create_row = new QHBoxLayout;
    create_row->setContentsMargins(12, 6, 12, 6);
    create_row->setSpacing(8);
    // The entries are created without a parent; adding their row to `column`, the tab's own
    // layout, makes them children of the tab, which then owns them.
    new_user_var = make_entry(10, 15);
    new_user_var->setObjectName(QStringLiteral("new_user"));
    new_pwd_var = make_entry(10, 15, true);
    new_pwd_var->setObjectName(QStringLiteral("new_pwd"));
    new_role_var = new QComboBox;
    new_role_var->addItems(
        {QStringLiteral("admin"), QStringLiteral("operator"), QStringLiteral("viewer")});
    // Preselected so that an account created without touching the box gets neither the first role
    // in the list, admin, nor the last.
    new_role_var->setCurrentText(QStringLiteral("operator"));
    new_role_var->setFont(ui_font(10));
    auto* create_button = make_button(QStringLiteral("Creer"), CONFIRM_BTN, BUTTON_TEXT, 9, true);
    create_row->addWidget(make_label(QStringLiteral("Utilisateur :"), FG, 10));
    create_row->addWidget(new_user_var);
    create_row->addWidget(make_label(QStringLiteral("MDP :"), FG, 10));
    create_row->addWidget(new_pwd_var);
    create_row->addWidget(make_label(QStringLiteral("Role :"), FG, 10));
    create_row->addWidget(new_role_var);
    create_row->addWidget(create_button);
    create_row->addStretch(1);
    column->addLayout(create_row);
    connect(create_button, &QPushButton::clicked, this, [this] { _create_user(); });

    users_tree = new QTreeWidget;
    users_tree->setObjectName(QStringLiteral("users_tree"));
    users_tree->setRootIsDecorated(false);
    // Several rows can be highlighted, but the actions below go through _selected_user() and
    // handle one account per click.
    users_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    users_tree->setHeaderLabels({QStringLiteral("Utilisateur"), QStringLiteral("Role"),
                                 QStringLiteral("Verrouille"), QStringLiteral("Chg. MDP"),
                                 QStringLiteral("Derniere connexion")});
    // One width per header label above; adding a column means extending the labels, this array,
    // the loop bound and the cells built in _refresh_users().
    const int widths[] = {150, 100, 100, 100, 180};
    for (int c = 0; c < 5; ++c)
        users_tree->setColumnWidth(c, widths[c]);
    auto* box = new QVBoxLayout;
    box->setContentsMargins(12, 6, 12, 6);
    box->addWidget(users_tree);
    column->addLayout(box, 1);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(12, 6, 12, 6);
    actions->setSpacing(4);
    auto* delete_button = make_button(QStringLiteral("Supprimer"), RED, BG, 9, true);
    auto* unlock_button = make_button(QStringLiteral("Deverrouiller"), ORANGE, BG, 9, true);
    auto* reset_button = make_button(QStringLiteral("Reset MDP"), BTN, FG, 9);
    auto* refresh_button = make_button(QStringLiteral("Rafraichir"), BTN, FG, 9);
    actions->addWidget(delete_button);
    actions->addWidget(unlock_button);
    actions->addWidget(reset_button);
    actions->addStretch(1);
    actions->addWidget(refresh_button);
    column->addLayout(actions);
    connect(delete_button, &QPushButton::clicked, this, [this] { _delete_user(); });
    connect(unlock_button, &QPushButton::clicked, this, [this] { _unlock_user(); });
    connect(reset_button, &QPushButton::clicked, this, [this] { _reset_user_pwd(); });
    connect(refresh_button, &QPushButton::clicked, this, [this] { _refresh_users(); });

    // Fills the table at once. A store failure may therefore be reported while the tab is still
    // being built, which is why boxes take the desk's window as parent.
    _refresh_users();
}

// Rebuilds the whole table from the store. Clearing comes first, so a failed read leaves an empty
// table rather than outdated accounts; the selection is lost as well.
void UsersTab::_refresh_users() {
    users_tree->clear();
    if (!store_)
        return; // a window without a store (tests of other tabs) shows an empty table
    QList<AccountRow> accounts;
    if (!store_op(desk_.window, [&] { accounts = store_->list_users(); }))
        return;
    for (const AccountRow& a : accounts) // by user name, as listed
        users_tree->addTopLevelItem(new QTreeWidgetItem(QStringList{
            // The cells follow the order of the header labels. The user name must stay in column
            // 0, where _selected_user() reads it.
            a.value(QStringLiteral("username")).toString(),
            a.value(QStringLiteral("role")).toString(), flag_text(a, "locked"),
            flag_text(a, "must_change_pwd"), a.value(QStringLiteral("last_login")).toString()}));
}

void UsersTab::_create_user() {
    // Trimmed as the login dialog trims the name typed there, so " bob " is created as "bob". A
    // field holding only blanks counts as empty and is refused below.
    const QString un = new_user_var->text().trimmed();
    const QString pwd = new_pwd_var->text().trimmed();
    const QString role = new_role_var->currentText();
    if (un.isEmpty() || pwd.isEmpty()) {
        QMessageBox::warning(desk_.window, QStringLiteral("Erreur"),
                             QStringLiteral("Saisir un nom et un mot de passe"));
        return;
    }
    // Two separate answers: store_op() returning false means the operation did not go through,
    // while `created` left false means the store ran it and found the name taken.
    bool created = false;
    if (!store_op(desk_.window, [&] { created = store_->create_user(un, pwd, role); }))
        return;
    if (!created) {
        // Names the account that is in the way, which may differ from `un` in letter case.
        QString existing = un;
        // The outcome is ignored because the lookup only improves the message: with "Bob" stored
        // and "bob" typed, the box names 'Bob'; if the lookup fails, it names 'bob'.
        store_op(desk_.window, [&] { existing = store_->find_username(un).value_or(un); });
        QMessageBox::critical(desk_.window, QStringLiteral("Erreur"),
                              QStringLiteral("L'utilisateur '%1' existe deja").arg(existing));
        return;
    }
    // Recorded only once the account exists, with its name and role but not the password.
    desk_.auditor.audit(QStringLiteral("CREATE_USER"),
                        QStringLiteral("%1 (role=%2)").arg(un, role));
    // The fields are emptied only on success; after a refusal the entries stay, ready to be
    // corrected.
    new_user_var->clear();
    new_pwd_var->clear();
    _refresh_users();
}

QString UsersTab::_selected_user() const {
    // The first selected row in the table's order, whatever order the rows were selected in.
    for (int i = 0; i < users_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = users_tree->topLevelItem(i);
        if (item->isSelected())
            return item->text(0);
    }
    // An empty name tells the callers that nothing is selected, and they return without a message.
    return QString();
}

// Checks, asks, deletes, records, then reloads; leaving at any step skips all those after it, so a
// refused or failed deletion leaves no DELETE_USER entry.
void UsersTab::_delete_user() {
    const QString un = _selected_user();
    if (un.isEmpty())
        return;
    // The test is on the account's name, not on its role, and comes before the question so that
    // the user is not asked to confirm something that will be refused.
    if (un == QLatin1String("admin")) {
        QMessageBox::warning(desk_.window, QStringLiteral("Erreur"),
                             QStringLiteral("Impossible de supprimer admin"));
        return;
    }
    if (!ask_yes_no(desk_.window, QStringLiteral("Confirmer"),
                    QStringLiteral("Supprimer '%1' ?").arg(un)))
        return;
    // `un` is a copy of the cell's text, so the question, the deletion and the audit entry name
    // the same account even if the table is refilled while the box is open.
    if (!store_op(desk_.window, [&] { store_->delete_user(un); }))
        return;
    desk_.auditor.audit(QStringLiteral("DELETE_USER"), un);
    _refresh_users();
}

// Asks for no confirmation. The lock column is updated by reading the accounts again rather than
// by editing the cell, so it shows what the store holds.
void UsersTab::_unlock_user() {
    const QString un = _selected_user();
    if (un.isEmpty())
        return;
    if (!store_op(desk_.window, [&] { store_->unlock_user(un); }))
        return;
    desk_.auditor.audit(QStringLiteral("UNLOCK_USER"), un);
    _refresh_users();
}

// Asks for the new password in a masked input box; cancelling it or leaving it empty changes
// nothing and records nothing.
void UsersTab::_reset_user_pwd() {
    const QString un = _selected_user();
    if (un.isEmpty())
        return;
    QInputDialog ask(desk_.window);
    ask.setWindowTitle(QStringLiteral("Reset"));
    ask.setLabelText(QStringLiteral("Nouveau mot de passe pour %1 :").arg(un));
    ask.setTextEchoMode(QLineEdit::Password);
    if (ask.exec() != QDialog::Accepted)
        return;
    const QString pwd = ask.textValue(); // exactly as typed, blanks included
    if (pwd.isEmpty())
        return;
    if (!store_op(desk_.window, [&] { store_->reset_password(un, pwd); }))
        return;
    // The details carry the account's name only; the new password stays out of the audit log.
    desk_.auditor.audit(QStringLiteral("RESET_PASSWORD"), un);
    // Reloads the row so that its lock and password-change flags appear as the store has them
    // after the reset.
    _refresh_users();
}
