/*
 * Builds one server record with the same descriptive fields for each caller, so that a test spells
 * out just the statuses, detail and flags it checks.
 */
#pragma once
// Result entries for the report and export tests: a record as a patch run leaves it.
#include <QString>

#include "core/workbook/server_record.h"

// The flags are positional: a physical machine needs the three written out, as in false, false,
// true for no reboot, no snapshot, physical.
inline ServerRecord entry(const QString& server, const QString& status, const QString& patch_status,
                          const QString& detail, bool reboot = false, bool snap = true,
                          bool physical = false) {
    ServerRecord r;
    r.server = server;
    r.os = QStringLiteral("RHEL 8");
    r.env = QStringLiteral("Recette");
    r.domain = QStringLiteral("Infra");
    r.app = QStringLiteral("Portail");
    r.accord = QStringLiteral("oui");
    r.patcher = QStringLiteral("jdupont");
    r.selected = true;
    r.status = status;
    r.patch_status = patch_status;
    r.patch_detail = detail;
    r.reboot_required = reboot;
    r.snap_done = snap;
    r.is_physical = physical;
    r.duration = QStringLiteral("3.2s");
    return r;
}
