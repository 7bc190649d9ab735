#pragma once
// The four shell scripts run on the managed servers around a patch, as the remote commands that
// carry them: each command writes its script to a file in /tmp through a quoted here-document
// (so the remote shell expands nothing in it) and runs that file with bash. The scripts
// themselves live in patching/scripts/*.sh and are compiled in.
//
// Markers printed by the scripts, one per line, which callers look for in the output:
//   pre-patch        "PRE_PATCH_OK" (last line)
//   post-patch       report lines "OK - ...", "ALERTE ...", "WARN ...", then
//                    "RAPPORT: {file}" and "POST_PATCH_OK" (last line)
//   Viro Rodav pre   "FL_NO_PODS" (and nothing else), or "FL_USER={account}",
//                    "FL_PODS_SAVED={count}", "FL_PRE_OK" (last line)
//   Viro Rodav post  "FL_NO_PODS", or "FL_USER={account}" then either "FL_NO_SNAPSHOT", or
//                    "FL_RESTART={container}"..., "FL_ALL_OK" | "FL_RESTARTED={count}",
//                    "FL_POST_OK" (last line)
#include <QString>

enum class RemoteScript { PrePatch, PostPatch, FlPrePatch, FlPostPatch };

// The script as it stands in its source file.
QString remote_script_text(RemoteScript script);
// Where the script is written on the server, e.g. "/tmp/brevik_pre_patching.sh".
QString remote_script_file(RemoteScript script);
// "EOF" for the service-and-port scripts, "FLEOF" for the Viro Rodav ones.
QString remote_script_delimiter(RemoteScript script);

// "\ncat > {file} << '{delimiter}'\n{body lines}\n{delimiter}\nbash {file}\n". The body gets a
// final line break when it has none.
QString heredoc_command(const QString& file, const QString& delimiter, const QString& body);

// The command to pass to run_cmd for a script.
QString remote_script_command(RemoteScript script);

// The four commands, built once (time-outs of the callers: 30 s for the pre-patch ones, 60 s
// for the post-patch ones).
extern const QString PRE_PATCH_SCRIPT;
extern const QString POST_PATCH_SCRIPT;
extern const QString FL_PRE_PATCH_SCRIPT;
extern const QString FL_POST_PATCH_SCRIPT;
