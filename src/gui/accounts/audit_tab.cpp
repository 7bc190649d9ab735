// The audit tab (administrators only): the newest entries of the audit log and its export.
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/accounts/audit_export.h"
#include "core/accounts/database.h"
#include "gui/accounts/admin_tab_parts.h"
#include "gui/accounts/audit_tab.h"
#include "gui/accounts/auditor.h"
#include "gui/desk/desk.h"
#include "gui/widgets/export_outcome.h"
#include "gui/widgets/style.h"

namespace {
constexpr int AUDIT_SHOWN = 500;
constexpr int AUDIT_EXPORTED = 5000;
} // namespace

AuditTab::AuditTab(Database* const& store, const Desk& desk, QWidget* parent)
    : QFrame(parent), store_(store), desk_(desk) {
    setObjectName(QStringLiteral("tab_frame"));
}

void AuditTab::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QHBoxLayout* bar =
        add_tab_header(column, QStringLiteral("audit_header"), QStringLiteral("Journal d'audit"));
    auto* password_button =
        make_button(QStringLiteral("Changer mon mot de passe"), ORANGE, BG, 9, false);
    auto* export_button = make_button(QStringLiteral("Exporter CSV"), BTN, FG, 9, false);
    auto* refresh_button = make_button(QStringLiteral("Rafraichir"), BTN, FG, 9, false);
    bar->addWidget(password_button);
    bar->addSpacing(4);
    bar->addWidget(export_button);
    bar->addSpacing(4);
    bar->addWidget(refresh_button);
    connect(password_button, &QPushButton::clicked, this, [this] {
        if (change_password)
            change_password();
    });
    connect(export_button, &QPushButton::clicked, this, [this] { _export_audit_csv(); });
    connect(refresh_button, &QPushButton::clicked, this, [this] { _refresh_audit(); });

    audit_tree = new QTreeWidget;
    audit_tree->setObjectName(QStringLiteral("audit_tree"));
    audit_tree->setRootIsDecorated(false);
    audit_tree->setUniformRowHeights(true);
    audit_tree->setHeaderLabels({QStringLiteral("Date/Heure"), QStringLiteral("Utilisateur"),
                                 QStringLiteral("Action"), QStringLiteral("Details")});
    const int widths[] = {160, 120, 150, 500};
    for (int c = 0; c < 4; ++c)
        audit_tree->setColumnWidth(c, widths[c]);
    audit_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* box = new QVBoxLayout;
    box->setContentsMargins(6, 4, 6, 4);
    box->addWidget(audit_tree);
    column->addLayout(box, 1);

    _refresh_audit();
}

void AuditTab::_refresh_audit() {
    audit_tree->clear();
    if (!store_)
        return; // a window without a store (tests of other tabs) shows an empty table
    QList<QVariantMap> logs;
    if (!store_op(desk_.window, [&] { logs = store_->get_logs(AUDIT_SHOWN); }))
        return;
    QList<QTreeWidgetItem*> rows;
    rows.reserve(logs.size());
    for (const QVariantMap& entry : logs) // newest first, as read
        rows << new QTreeWidgetItem(audit_fields(entry));
    audit_tree->addTopLevelItems(rows);
}

void AuditTab::_export_audit_csv() {
    QList<QVariantMap> logs;
    if (!store_op(desk_.window, [&] { logs = store_->get_logs(AUDIT_EXPORTED); }))
        return;
    if (logs.isEmpty()) {
        QMessageBox::information(desk_.window, QStringLiteral("Info"), QStringLiteral("Aucun log"));
        return;
    }
    QFileDialog ask(desk_.window);
    ask.setAcceptMode(QFileDialog::AcceptSave);
    ask.setFileMode(QFileDialog::AnyFile);
    ask.setDefaultSuffix(QStringLiteral("csv"));
    ask.setNameFilter(QStringLiteral("CSV (*.csv)"));
    ask.selectFile(audit_export_file_name());
    if (ask.exec() != QDialog::Accepted || ask.selectedFiles().isEmpty())
        return;
    const QString path = ask.selectedFiles().first();

    QString why;
    const bool written = write_audit_csv(path, logs, &why);
    if (written)
        desk_.auditor.audit(QStringLiteral("EXPORT_AUDIT"),
                            QStringLiteral("%1 entries -> %2").arg(logs.size()).arg(path));
    tell_export_outcome(desk_.window, QStringLiteral("Export CSV"), QDir::toNativeSeparators(path),
                        written ? QString() : why);
}
