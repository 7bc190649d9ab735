#pragma once
// Pieces shared by the administrators' tabs (audit, users).
#include <QMessageBox>
#include <QString>

#include "core/accounts/database.h"

class QHBoxLayout;
class QVBoxLayout;

// Adds the tab's header bar to `column`: the title on the left, in a dark band; returns the
// bar's row for buttons on the right.
QHBoxLayout* add_tab_header(QVBoxLayout* column, const QString& object_name, const QString& title);

// Runs a store operation; a store failure is shown in an error box and gives false.
template <class Fn> bool store_op(QWidget* parent, Fn&& fn) {
    try {
        fn();
        return true;
    } catch (const DatabaseError& e) {
        QMessageBox::critical(parent, QStringLiteral("Erreur"), e.message());
        return false;
    }
}
