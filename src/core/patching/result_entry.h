#pragma once
// The result of one server of a patch run: what the record and the results list receive, and
// what the journal keeps, built from a copy of the record and what the run learned.
#include <QString>

#include "core/patching/patch_outcome.h"
#include "core/workbook/server_record.h"

// The `patch_status` of a server another desk patched during this run (its `status` is
// STATUS_ALREADY_PATCHED): this run left it alone.
inline constexpr char PATCH_STATUS_ELSEWHERE[] = "DEJA_PATCHE";

// A server that went through every step. `seconds` as the run writes it, without the "s".
ServerRecord completed_result(ServerRecord rec, bool physical, const PatchOutcome& outcome,
                              bool reboot, const QString& seconds);
// A server the run could not connect to.
ServerRecord unreachable_result(ServerRecord rec, const QString& seconds);
// A server another desk was patching: `refusal` says which desk and since when.
ServerRecord blocked_result(ServerRecord rec, const QString& refusal);
// A server a real run of another desk patched since this run began: `text` says who and when.
ServerRecord patched_elsewhere_result(ServerRecord rec, const QString& text);
