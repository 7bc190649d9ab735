/*
 * Picks one of two message boxes by whether `error` is empty; either one blocks the caller until
 * the operator closes it.
 */
#include "app/export_outcome.h"

#include <QMessageBox>

void tell_export_outcome(QWidget* parent, const QString& title, const QString& path,
                         const QString& error) {
    if (error.isEmpty()) {
        QMessageBox::information(parent, title, QStringLiteral("Fichier : %1").arg(path));
        return;
    }
    QMessageBox::critical(parent, QStringLiteral("Erreur"),
                          QStringLiteral("Export impossible :\n%1\n\n%2").arg(path, error));
}
