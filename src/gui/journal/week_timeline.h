#pragma once
// A server's last weeks on one line: a cell per week, coloured by how the server ended the weeks
// it was in a run, blank for the others; each cell tells its week in its tooltip. UI thread.
#include <QString>

#include "core/reports/week_stats.h"

class QFrame;

// The colour an outcome is painted with in the weeks chart and the timeline: that of the
// report's counter of the same kind ("Patchés", "Déjà à jour", "KO / Auth"), orange for a server
// that could not be reached and grey for one never finished.
const char* week_outcome_colour(WeekOutcome outcome);

// The line, named "server_timeline"; its cells are labels named "timeline_week" holding the
// week's Monday in the property "monday" and the outcome's key in "outcome" (empty when the
// server was in no run that week). `error` replaces the cells when the weeks could not be read.
QFrame* make_week_timeline(const Timeline& timeline, const QString& error = QString());
