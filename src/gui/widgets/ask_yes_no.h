#pragma once
#include <QMessageBox>
#include <QString>

class QWidget;

// A modal yes/no question with French buttons ("Oui", "Non"); true for "Oui". Closing the box
// through its frame or with Escape answers "Non". With `default_no`, Return answers "Non".
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                QMessageBox::Icon icon = QMessageBox::Question, bool default_no = false);
