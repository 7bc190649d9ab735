#pragma once
// How the writing of an export file went, told to the operator.
#include <QString>

class QWidget;

// An empty `error`: the information box `title` with "Fichier : {path}". Otherwise the error box
// "Erreur" with the path and the reason. `path` is shown as given.
void tell_export_outcome(QWidget* parent, const QString& title, const QString& path,
                         const QString& error);
