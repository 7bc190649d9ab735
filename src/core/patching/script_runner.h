#pragma once
// Runs one of the remote scripts on a connection and tells apart the three ways it can go: the
// script ran (its output is in `result`), the script was never started because it could not be
// put on the server whole, or the command itself failed (time-out, channel error).
#include <QList>
#include <QString>

#include "core/patching/patch_outcome.h"
#include "core/patching/remote_scripts.h"
#include "core/remote/ssh.h"

struct ScriptRun {
    CmdResult result;
    // Why the script was not started, in the operator's words; empty when it was.
    QString not_started;
};

ScriptRun run_remote_script(SshConnection& client, RemoteScript script, int timeout_seconds);

// Reads a finished command of remote_script_command(): the reason the script was not started,
// or an empty text.
QString script_not_started_reason(const CmdResult& r);

// "  ❌ Script {label} non lance : {reason}" (ko), for a script that was not started.
LogLine script_not_started_line(const QString& label, const ScriptRun& run);
