#pragma once
// The four shell scripts run on the managed servers around a patch, as the remote commands that
// carry them. /tmp is shared by every account of a server, so a command never trusts a fixed
// name there: it makes a new private file (mktemp, mode 600), writes the script into it through
// a quoted here-document (so the remote shell expands nothing in it), runs it with bash only when
// it was written whole, and removes it afterwards. The scripts themselves live in
// patching/scripts/*.sh and are compiled in.
//
// Markers printed by the scripts, one per line, which callers look for in the output:
//   pre-patch        "PRE_PATCH_OK" (last line), only when this run stored its before files
//   post-patch       report lines "OK - ...", "ALERTE ...", "WARN ...", then
//                    "RAPPORT: {file}" and "POST_PATCH_OK" (last line)
//   Viro Rodav pre   "FL_NO_PODS" (and nothing else), or "FL_USER={account}",
//                    "FL_PODS_SAVED={count}", "FL_PRE_OK" (last line)
//   Viro Rodav post  "FL_NO_PODS", or "FL_USER={account}" then either "FL_NO_SNAPSHOT", or
//                    "FL_RESTART={container}"..., "FL_ALL_OK" | "FL_RESTARTED={count}",
//                    "FL_POST_OK" (last line)
// and by the command around them, instead of running the script:
//   "SCRIPT_NON_ECRIT=mktemp"    no private file could be made in /tmp
//   "SCRIPT_NON_ECRIT=ecriture"  the script could not be written whole
#include <QString>

enum class RemoteScript { PrePatch, PostPatch, FlPrePatch, FlPostPatch };

// The script as it stands in its source file.
QString remote_script_text(RemoteScript script);
// The name the script's private file starts with on the server, e.g.
// "/tmp/brevik_pre_patching.sh" (the file is that name followed by a random suffix).
QString remote_script_file(RemoteScript script);
// "EOF" for the service-and-port scripts, "FLEOF" for the Viro Rodav ones.
QString remote_script_delimiter(RemoteScript script);

// The command that makes a private file from the template `file`.XXXXXXXXXX, writes `body` into
// it through a here-document ended by `delimiter`, checks that the file holds every byte of it,
// runs it with bash and removes it. The body gets a final line break when it has none.
QString private_script_command(const QString& file, const QString& delimiter, const QString& body);

// The command to pass to run_cmd for a script.
QString remote_script_command(RemoteScript script);

// The four commands, built once (time-outs of the callers: 30 s for the pre-patch ones, 60 s
// for the post-patch ones).
extern const QString PRE_PATCH_SCRIPT;
extern const QString POST_PATCH_SCRIPT;
extern const QString FL_PRE_PATCH_SCRIPT;
extern const QString FL_POST_PATCH_SCRIPT;
