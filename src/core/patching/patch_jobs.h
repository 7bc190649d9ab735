#pragma once
// What the UI thread hands a patch or prerequisite worker: copies of everything the worker
// reads, so that it never looks at a widget, a setting or a record the UI thread may change.
#include <QDateTime>
#include <QList>
#include <functional>
#include <memory>
#include <optional>

#include "core/patching/patch_outcome.h"
#include "core/remote/ssh.h"
#include "core/workbook/server_record.h"

class Settings;
class TeamClaims;
class TeamJournal;
struct Deployment;

// How servers are named and reached, from the operator's settings (account, time-out, bastion
// and vault account) and the installation's DNS suffixes. Every connection to a managed server
// takes its options from here.
RemoteOptions remote_options(const Settings& settings, const Deployment& deployment);

struct WorkerAccess {
    RemoteOptions remote;
    SshKeyPtr pkey;
    SshKeyPtr pkey2;
    std::optional<QString> cyb_pwd;
    SshOptions ssh_options;
    // Records an audit event (action, details) from the worker's thread; may be unset.
    std::function<void(const QString&, const QString&)> audit;
};

inline QString host_key_refused_line(const QString& host) {
    return QStringLiteral("  ⛔ Clé d'hôte changée pour %1 : connexion refusée").arg(host);
}

// A connection to the record's server with these keys and vault password, never asking for one.
// Each host key the store refused on the way leaves a trace: a line in `log` (called as
// log(text, tag)) and a "HOSTKEY_MISMATCH" audit event with the host and the key type.
template <typename Log>
ConnectResult connect_record(const ServerRecord& rec, const WorkerAccess& a, Log&& log) {
    ConnectResult r =
        ssh_connect(rec.server, rec.env, a.remote, a.pkey, a.pkey2, a.cyb_pwd, a.ssh_options);
    for (const HostKeyRefusal& k : r.refused_host_keys) {
        log(host_key_refused_line(k.host), QStringLiteral("ko"));
        if (a.audit)
            a.audit(QStringLiteral("HOSTKEY_MISMATCH"),
                    QStringLiteral("%1 | %2").arg(k.host, k.key_type));
    }
    return r;
}

struct PatchJob {
    ServerList live;             // the records the run writes back to, on the UI thread
    QList<ServerRecord> records; // their values when GO was pressed, read by the worker
    QString packages;            // the packages field, trimmed
    QString preset;              // the preset chosen, as listed
    bool exclude_kernel = true;
    bool dryrun = true;
    int cmd_timeout = 180;
    int parallelism = 1; // servers patched at once once the command is approved for all
    WorkerAccess access;
    // The team's claims, so that no other desk patches a server at the same time; null when
    // the desk works alone, for a dry run, or when the operator chose to go without them.
    std::shared_ptr<TeamClaims> claims;
    // When GO was pressed: a server another desk patched since then is not patched again.
    QDateTime go_at;
    // With the claims: the team's journal, read for the servers other desks patched earlier
    // this week (the confirmation says so), and this desk's store there.
    std::shared_ptr<TeamJournal> team_reader;
    QString store_id;
};

// How one server of a patch run ended, as its worker saw it.
struct PatchServerResult {
    // Elsewhere: another desk patched it since GO (`refusal` says who and when).
    enum class End { Skipped, Blocked, Elsewhere, NoConnection, Done };
    End end = End::Skipped;
    QString refusal;       // Blocked: which desk has it, and since when
    bool claimed = false;  // this desk holds the server's claim until its result is written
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
