#pragma once
// The result a patch worker records for one server, built from the worker's own copy of the
// record and what it learned: the same values the results list receives.
#include <QString>

#include "patching/patch_outcome.h"
#include "workbook/server_record.h"

// A server that went through every step. `seconds` as the run writes it, without the "s".
ServerRecord completed_result(ServerRecord rec, bool physical, const PatchOutcome& outcome,
                              bool reboot, const QString& seconds);
// A server the run could not connect to.
ServerRecord unreachable_result(ServerRecord rec, const QString& seconds);
