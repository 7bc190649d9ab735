/*
 * Tells the end of an export in one modal box; the error text alone decides which, and a kept file
 * is mentioned only on success.
 */
#include "gui/widgets/export_outcome.h"

#include <QMessageBox>

QString export_done_text(const QString& path, const QString& kept) {
    QString text = QStringLiteral("Fichier : %1").arg(path);
    if (!kept.isEmpty())
        text += QStringLiteral("\n\n%1 existait déjà : il est conservé.").arg(kept);
    return text;
}

void tell_export_outcome(QWidget* parent, const QString& title, const QString& path,
                         const QString& error, const QString& kept) {
    if (error.isEmpty()) {
        QMessageBox::information(parent, title, export_done_text(path, kept));
        return;
    }
    // Both values go in through one arg call, so a "%2" inside the path is not taken for the place
    // of the error.
    QMessageBox::critical(parent, QStringLiteral("Erreur"),
                          QStringLiteral("Export impossible :\n%1\n\n%2").arg(path, error));
}
