#pragma once
// The remote command that reads a server's pending updates and advisories in one go, on a
// connection already open. It writes everything on standard output, between marker lines, and
// echoes each tool's exit status there, so that the outcome can be read from the output alone:
// some bastions relay no exit status, and a cut output shows by its missing end markers.
//
//     @@quillon-advisories begin 1
//     @@quillon-advisories tool dnf            (dnf, yum, or none)
//     @@quillon-advisories section check-update
//     ... the tool's output, its error output merged ...
//     @@quillon-advisories end check-update 100
//     @@quillon-advisories section list       (every advisory: id, type/severity, package)
//     @@quillon-advisories section cves       (security advisories by CVE id)
//     @@quillon-advisories finished
#include <QString>
#include <QStringView>

inline constexpr QLatin1StringView ADVISORY_MARKER("@@quillon-advisories");

// Seconds each tool may take before `timeout` ends it; the first run may refresh the
// repositories' metadata.
inline constexpr int ADVISORY_TOOL_SECONDS = 60;

// One POSIX sh command line: dnf when the server has it, yum otherwise, each call of it bounded by
// `tool_seconds`, under the C locale, through password-less sudo.
QString advisory_command(int tool_seconds = ADVISORY_TOOL_SECONDS);

// The time-out to give run_cmd for that command: the command prints its markers between tools,
// so the longest silence is one tool's bound and the grace `timeout` gives it before killing.
int advisory_command_timeout(int tool_seconds = ADVISORY_TOOL_SECONDS);
