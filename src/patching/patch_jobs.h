#pragma once
// What the UI thread hands a patch or prerequisite worker: copies of everything the worker
// reads, so that it never looks at a widget, a setting or a record the UI thread may change.
#include <QList>
#include <optional>

#include "app/settings.h"
#include "patching/patch_outcome.h"
#include "remote/ssh.h"
#include "workbook/server_record.h"

struct WorkerAccess {
    Settings settings;
    SshKeyPtr pkey;
    SshKeyPtr pkey2;
    std::optional<QString> cyb_pwd;
    SshOptions ssh_options;
};

// A connection to the record's server with these keys and vault password, never asking for one.
inline ConnectResult connect_record(const ServerRecord& rec, const WorkerAccess& a) {
    return ssh_connect(rec.server, rec.env, a.settings, a.pkey, a.pkey2, a.cyb_pwd, a.ssh_options);
}

struct PatchJob {
    ServerList live;             // the records the run writes back to, on the UI thread
    QList<ServerRecord> records; // their values when GO was pressed, read by the worker
    QString packages;            // the packages field, trimmed
    bool exclude_kernel = true;
    bool dryrun = true;
    int cmd_timeout = 180;
    int parallelism = 1; // servers patched at once once the command is approved for all
    WorkerAccess access;
};

// How one server of a patch run ended, as its worker saw it.
struct PatchServerResult {
    enum class End { Skipped, NoConnection, Done };
    End end = End::Skipped;
    QString duration;      // seconds with one decimal, without the unit
    bool physical = false; // the rest only when Done
    PatchOutcome outcome;
    bool reboot = false;
};

struct PrereqJob {
    ServerList selected;
    QList<ServerRecord> records;
    WorkerAccess access;
    int parallelism = 1; // servers checked at once
};
