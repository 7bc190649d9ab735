#pragma once
// What the patch run shows of the two pre-patch scripts: the service-and-port picture and, on
// Viro Rodav podman hosts, the container snapshot.
#include <QList>

#include "core/patching/script_runner.h"

// "  Pre-patch OK" when the script stored its files; otherwise why not (a script that was never
// started, the files it could not store) and "  Pre-patch incomplet".
QList<LogLine> pre_patch_log_lines(const ScriptRun& run);

// The account and count lines after "FL_PRE_OK", "Pas de pods Podman detectes" after
// "FL_NO_PODS", otherwise why not and "Snapshot pods incomplet".
QList<LogLine> fl_pre_log_lines(const ScriptRun& run);
