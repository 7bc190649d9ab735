#pragma once
// How the writing of an export file went, told to the operator.
#include <QString>

class QWidget;

// An empty `error`: the information box `title` with "Fichier : {path}", and when `kept` names
// an earlier file of the name asked for, a line saying it was kept. Otherwise the error box
// "Erreur" with the path and the reason. `path` is shown as given.
void tell_export_outcome(QWidget* parent, const QString& title, const QString& path,
                         const QString& error, const QString& kept = QString());
// The information box's text.
QString export_done_text(const QString& path, const QString& kept = QString());
