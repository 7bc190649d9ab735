/*
 * Asks a modal question and reduces its end to a bool, true for the Yes button alone.
 */
#include "gui/widgets/ask_yes_no.h"

#include <QPushButton>

bool ask_yes_no(QWidget* parent, const QString& title, const QString& text, QMessageBox::Icon icon,
                bool default_no) {
    QMessageBox box(icon, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    // Only the captions change: the buttons keep their standard roles, by which Escape finds
    // "Non".
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Oui"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Non"));
    if (default_no)
        box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}
